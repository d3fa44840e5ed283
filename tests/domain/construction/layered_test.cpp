#include <gtest/gtest.h>

#include <algorithm>

#include "domain/construction/layerfixture.h"
#include "expr/formulation/domainview.h"

using namespace domaintest;

namespace {

const std::vector<dpoint> unit_square = rectangle(0, 0, 1, 1);

TEST(LayeredDomain, UnitSquareOverTwoLayers) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    f.build_all();
    domain &w = f.w();
    EXPECT_EQ(f.live_joints(), 12);
    EXPECT_EQ(f.live_edges(), 20);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 8);
    EXPECT_EQ(w.faces.nfaces, 11);
    EXPECT_EQ(f.faces_of_kind(facekind::surface), 3);
    EXPECT_EQ(f.faces_of_kind(facekind::sidewall), 8);
    ASSERT_EQ(w.regions.count, 2);
    for (int32_t m = 1; m <= 2; ++m) {
        const regionrec &brick = w.regions[m];
        EXPECT_EQ(brick.kind, includereg);
        EXPECT_EQ(brick.layer, m);
        EXPECT_EQ(brick.base, 1);
        brick_faces faces = faces_of(w, m);
        ASSERT_EQ(faces.bottom.size(), 1u);
        ASSERT_EQ(faces.top.size(), 1u);
        EXPECT_EQ(faces.sides.size(), 4u);
        // The bottom face has the region above it, the top one below it.
        EXPECT_EQ(w.faces[-faces.bottom[0]].level, m);
        EXPECT_EQ(w.faces[-faces.bottom[0]].regions[1], m);
        EXPECT_EQ(w.faces[faces.top[0]].level, m + 1);
        EXPECT_EQ(w.faces[faces.top[0]].regions[0], m);
        for (int32_t side : faces.sides) {
            const facerec &wall = w.faces[std::abs(side)];
            EXPECT_EQ(wall.level, m);
            // A sidewall's loop: bottom edge, vertical, top edge, vertical.
            ASSERT_EQ(wall.loops.length(), 1);
            EXPECT_EQ(w.loops[wall.loops[1]].edge_list.length(), 4);
            EXPECT_TRUE(closed_chain(w, wall.loops[1]));
            EXPECT_EQ(side > 0 ? wall.regions[0] : wall.regions[1], m);
        }
    }
    // Every face is live and the formulation sees its sides.
    domain_view &view = w;
    EXPECT_EQ(view.face_count(), 11);
    for (int32_t k = 1; k <= 11; ++k) {
        EXPECT_TRUE(w.faces[k].live);
        int32_t left = -1, right = -1;
        view.face_sides(k, left, right);
        EXPECT_EQ(left, w.faces[k].regions[0]);
        EXPECT_EQ(right, w.faces[k].regions[1]);
    }
    compartment_info info;
    ASSERT_TRUE(view.compartment(2, info));
    EXPECT_EQ(info.base_region, 1);
    EXPECT_EQ(info.layer, 2);
    // The middle surface face lies between the two bricks.
    const int32_t middle = f.spec->face_map[2][1];
    EXPECT_EQ(w.faces[middle].regions[0], 1);
    EXPECT_EQ(w.faces[middle].regions[1], 2);
    expect_maps_round_trip(*f.spec);
    EXPECT_TRUE(f.run.entries("stop").empty());
}

TEST(LayeredDomain, VoidLayerListsFacesButBoundsNone) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    f.void_layer(2, 1);
    f.build_all();
    domain &w = f.w();
    ASSERT_EQ(w.regions.count, 2);
    EXPECT_EQ(w.regions[1].kind, includereg);
    EXPECT_EQ(w.regions[2].kind, voidreg);
    EXPECT_TRUE(w.regions[2].is_void);
    EXPECT_EQ(w.regions[2].faces.length(), 6);
    for (int32_t k = 1; k <= w.faces.nfaces; ++k)
        for (int32_t side : w.faces[k].regions)
            EXPECT_NE(side, 2) << "face " << k;
    // The top face and the walls of the void layer bound no material: dead.
    const int32_t top = f.spec->face_map[3][1];
    EXPECT_FALSE(w.faces[top].live);
    EXPECT_TRUE(w.faces[f.spec->face_map[2][1]].live);
    expect_maps_round_trip(*f.spec);
}

TEST(LayeredDomain, MergedLayerAddsNothingOfItsOwn) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    f.merge_layer(1, 1);
    f.build_all();
    domain &w = f.w();
    // Surfaces 1 and 2 coincide: their joints and edges are one.
    EXPECT_EQ(f.live_joints(), 8);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 4);
    EXPECT_EQ(f.faces_of_kind(facekind::sidewall), 4);
    for (int32_t k = 1; k <= w.faces.nfaces; ++k)
        if (w.faces[k].kind == facekind::sidewall) EXPECT_EQ(w.faces[k].level, 2);
    for (int32_t e = 1; e <= w.edge_list.count; ++e)
        if (w.edge_list[e].shape == edgeshape::vline) EXPECT_EQ(w.edge_list[e].layer, 2);
    // Surface 2 takes surface 1's height in the merged region.
    const domain &second = f.spec->surface_domain(2);
    for (int32_t j = 1; j <= second.joints.count; ++j) {
        EXPECT_DOUBLE_EQ(second.joints[j].position.z, 0);
        EXPECT_EQ(second.joints[j].merged_region, 1);
    }
    EXPECT_EQ(second.merged_regions.length(), 1);
    // The merged layer's region is void.
    EXPECT_EQ(w.regions[1].kind, voidreg);
    expect_maps_round_trip(*f.spec);
}

TEST(LayeredDomain, StackedMergesReachTheLowestSurface) {
    layered_fixture f({number(0), number(1), number(2), number(3)});
    f.region(unit_square);
    f.merge_layer(1, 1);
    f.merge_layer(2, 1);
    f.build_all();
    // Surface 3 lies on surface 1: merged layers 1 and 2 get no thickness.
    const domain &third = f.spec->surface_domain(3);
    for (int32_t j = 1; j <= third.joints.count; ++j)
        EXPECT_DOUBLE_EQ(third.joints[j].position.z, 0);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 4);
    for (int32_t k = 1; k <= f.w().faces.nfaces; ++k)
        if (f.w().faces[k].kind == facekind::sidewall) EXPECT_EQ(f.w().faces[k].level, 3);
    expect_maps_round_trip(*f.spec);
}

TEST(LayeredDomain, RegionsOnlyWhereTheirLayersAre) {
    layered_fixture f({number(0), number(1), number(2), number(3)});
    f.region(rectangle(0, 0, 4, 4));
    const int32_t middle = f.region(rectangle(1, 1, 2, 2), includereg, true);
    f.spec->region_layers[middle].set(2);
    const int32_t nowhere = f.region(rectangle(2.5, 2.5, 3.5, 3.5), includereg, true);
    f.build_all();
    auto bases = [](const domain &d) {
        std::vector<int32_t> out;
        for (int32_t r = 1; r <= d.regions.count; ++r)
            out.push_back(d.regions[r].base);
        return out;
    };
    const std::vector<int32_t> both{1, middle}, base_only{1};
    EXPECT_EQ(bases(f.spec->surface_domain(1)), base_only);
    EXPECT_EQ(bases(f.spec->surface_domain(2)), both);
    EXPECT_EQ(bases(f.spec->surface_domain(3)), both);
    EXPECT_EQ(bases(f.spec->surface_domain(4)), base_only);
    EXPECT_EQ(bases(f.spec->layer_domain(1)), base_only);
    EXPECT_EQ(bases(f.spec->layer_domain(2)), both);
    EXPECT_EQ(bases(f.spec->layer_domain(3)), base_only);
    for (int32_t m = 1; m <= f.w().regions.count; ++m) {
        EXPECT_NE(f.w().regions[m].base, nowhere);
        if (f.w().regions[m].base == middle) EXPECT_EQ(f.w().regions[m].layer, 2);
    }
    expect_maps_round_trip(*f.spec);
}

TEST(LayeredDomain, IllegalRegionReferenceBeforeAValidOne) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.region(rectangle(2, 0, 3, 1), excludereg);
    domain &d = *f.spec;
    const textlocator at{nullptr, 12, 4};
    auto refs = [&](std::vector<int32_t> values) {
        lvector list;
        for (int32_t v : values)
            list.append(v);
        return domainspec::check_region_refs(d, list, "Joint", 7, at);
    };
    EXPECT_TRUE(refs({2, 1}));
    EXPECT_FALSE(refs({2}));
    EXPECT_FALSE(refs({}));
    EXPECT_TRUE(refs({1, 9}));
    for (std::vector<int32_t> list : {std::vector<int32_t>{9, 1}, std::vector<int32_t>{2, 3, 1}}) {
        rt_exception e = thrown([&] { refs(list); });
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_EQ(message_of(e), "Joint 7 has referenced an illegal Region number.\nThis may "
                                 "indicate improper overlaying of regions.");
    }
}

TEST(LayeredDomain, ReleasingLeavesTheByteTotal) {
    const uint64_t before = bytes_now();
    {
        layered_fixture f({number(0), plus(number(1), times(x_leaf(), number(0.1))), number(2)});
        f.region(unit_square);
        f.region(rectangle(0.25, 0.25, 0.75, 0.75));
        f.void_layer(2, 2);
        f.build_all();
        EXPECT_GT(bytes_now(), before);
        // The working domain outlives the layered record.
        f.spec.reset();
        EXPECT_EQ(f.w().regions.count, 4);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
