/*
 * Builds extruded domains from flat regions and a list of surface heights, then checks the bricks,
 * faces, edges and joints that come out. Regions, void or merged layers, tags and spacings go into
 * the fixture before build_all, because the build reads them. Results are read from the working
 * domain f.w() and from the surface and layer copies in f.record, whose maps lead from a surface
 * or layer number and an item's number in that copy to the three-dimensional item. Numbers start
 * at 1, and 0 stands for no item. Several tests change a finished record and run one later step
 * again, and messages are looked up in the log of f.run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "domain/construction/layerfixture.h"
#include "expr/formulation/domainview.h"
#include "expr/records/bcrec.h"
#include "expr/trees/modifier.h"
#include "expr/formulation/formulas.h"
#include "expr/records/paramtable.h"
#include "problem/pderec.h"

using namespace domaintest;

namespace {

// One region with four joints and four edges, from which most of the counts below follow: each
// further distinct surface adds four joints and each layer with thickness adds four walls.
const std::vector<dpoint> unit_square = rectangle(0, 0, 1, 1);

TEST(LayeredDomain, UnitSquareOverTwoLayers) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    f.build_all();
    domain &w = f.w();
    // Three surfaces of 4 joints give 12. Their 3 x 4 edges and the 2 x 4 verticals between them
    // give 20. Three surface faces and 2 x 4 sidewalls give 11.
    EXPECT_EQ(f.live_joints(), 12);
    EXPECT_EQ(f.live_edges(), 20);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 8);
    EXPECT_EQ(w.faces.nfaces, 11);
    EXPECT_EQ(f.faces_of_kind(facekind::surface), 3);
    EXPECT_EQ(f.faces_of_kind(facekind::sidewall), 8);
    ASSERT_EQ(w.regions.count, 2);
    // With one region in each layer, the brick number equals the layer number, so m serves as both
    // here.
    for (int32_t m = 1; m <= 2; ++m) {
        const regionrec &brick = w.regions[m];
        EXPECT_EQ(brick.kind, includereg);
        EXPECT_EQ(brick.layer, m);
        EXPECT_EQ(brick.base, 1);
        // The face numbers come back signed. A negative one means the brick is in regions[1] of
        // that face, a positive one that it is in regions[0], which is why the bottom is negated
        // below and the top is not.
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
            // A wall may face either way, so the sign decides which of its two slots must name
            // this brick.
            EXPECT_EQ(side > 0 ? wall.regions[0] : wall.regions[1], m);
        }
    }
    // Every face is live and the formulation sees its sides.
    domain_view &view = w;
    EXPECT_EQ(view.face_count(), 11);
    for (int32_t k = 1; k <= 11; ++k) {
        EXPECT_TRUE(w.faces[k].live);
        // Starting at -1 keeps an unwritten result from passing as a region number or as the 0 of
        // the outside.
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
    const int32_t middle = f.record->face_map[2][1];
    EXPECT_EQ(w.faces[middle].regions[0], 1);
    EXPECT_EQ(w.faces[middle].regions[1], 2);
    expect_maps_round_trip(*f.record);
    EXPECT_TRUE(f.run.entries("stop").empty());
    // The run is asked after every surface face and every surface.
    EXPECT_GE(f.run.polls, 6);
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
    // The void brick still lists its bottom, its top and four walls, although the loop below finds
    // no face that names region 2 as a side. The two directions of the relation differ on purpose
    // for void regions.
    EXPECT_EQ(w.regions[2].faces.length(), 6);
    for (int32_t k = 1; k <= w.faces.nfaces; ++k)
        for (int32_t side : w.faces[k].regions)
            EXPECT_NE(side, 2) << "face " << k;
    // The top face and the walls of the void layer bound no material: dead.
    const int32_t top = f.record->face_map[3][1];
    EXPECT_FALSE(w.faces[top].live);
    // The face between the layers stays live because the brick of layer 1 lies under it.
    EXPECT_TRUE(w.faces[f.record->face_map[2][1]].live);
    expect_maps_round_trip(*f.record);
}

TEST(LayeredDomain, MergedLayerAddsNothingOfItsOwn) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    f.merge_layer(1, 1);
    f.build_all();
    domain &w = f.w();
    // Surfaces 1 and 2 coincide: their joints and edges are one.
    EXPECT_EQ(f.live_joints(), 8);
    // Two distinct heights are left, so there are 2 x 4 joints and a single set of four verticals
    // and four walls, all numbered for layer 2.
    EXPECT_EQ(f.live_edges(edgeshape::vline), 4);
    EXPECT_EQ(f.faces_of_kind(facekind::sidewall), 4);
    for (int32_t k = 1; k <= w.faces.nfaces; ++k)
        if (w.faces[k].kind == facekind::sidewall) {
            EXPECT_EQ(w.faces[k].level, 2);
        }
    for (int32_t e = 1; e <= w.edge_list.count; ++e)
        if (w.edge_list[e].shape == edgeshape::vline) {
            EXPECT_EQ(w.edge_list[e].layer, 2);
        }
    // Surface 2 takes surface 1's height in the merged region.
    const domain &second = f.record->surface_domain(2);
    for (int32_t j = 1; j <= second.joints.count; ++j) {
        EXPECT_DOUBLE_EQ(second.joints[j].position.z, 0);
        EXPECT_EQ(second.joints[j].merged_region, 1);
    }
    EXPECT_EQ(second.merged_regions.length(), 1);
    // The merged layer's region is void.
    EXPECT_EQ(w.regions[1].kind, voidreg);
    expect_maps_round_trip(*f.record);
}

// The merges have to chain: surface 2 takes its height from surface 1, and surface 3 must then
// take that height. If surface 3 took the value of surface 2's own formula, its joints would stand
// at 1 instead of 0. Thickness is left in layer 3 alone, from 0 to 3.
TEST(LayeredDomain, StackedMergesReachTheLowestSurface) {
    layered_fixture f({number(0), number(1), number(2), number(3)});
    f.region(unit_square);
    f.merge_layer(1, 1);
    f.merge_layer(2, 1);
    f.build_all();
    // Surface 3 lies on surface 1: merged layers 1 and 2 get no thickness.
    const domain &third = f.record->surface_domain(3);
    for (int32_t j = 1; j <= third.joints.count; ++j)
        EXPECT_DOUBLE_EQ(third.joints[j].position.z, 0);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 4);
    for (int32_t k = 1; k <= f.w().faces.nfaces; ++k)
        if (f.w().faces[k].kind == facekind::sidewall) {
            EXPECT_EQ(f.w().faces[k].level, 3);
        }
    expect_maps_round_trip(*f.record);
}

TEST(LayeredDomain, RegionsOnlyWhereTheirLayersAre) {
    layered_fixture f({number(0), number(1), number(2), number(3)});
    f.region(rectangle(0, 0, 4, 4));
    // With the third argument true the region appears just where a layer or surface is set for it.
    // Layer 2 lies between surfaces 2 and 3, so this region is expected on both of them and in
    // that layer; the one called nowhere gets no setting and must not turn up in the lists below.
    const int32_t middle = f.region(rectangle(1, 1, 2, 2), includereg, true);
    f.record->region_layers[middle].set(2);
    const int32_t nowhere = f.region(rectangle(2.5, 2.5, 3.5, 3.5), includereg, true);
    // Declared on surface 3 only: in neither layer 2 nor layer 3.
    const int32_t on_three = f.region(rectangle(0.5, 2.5, 1.5, 3.5), includereg, true);
    f.record->region_surfaces[on_three].set(3);
    f.build_all();
    // Lists the base region behind each region of a copy, in the copy's own order. This shows that
    // copies renumber: a region keeps its base number only if the ones before it are present too.
    auto bases = [](const domain &d) {
        std::vector<int32_t> out;
        for (int32_t r = 1; r <= d.regions.count; ++r)
            out.push_back(d.regions[r].base);
        return out;
    };
    const std::vector<int32_t> both{1, middle}, base_only{1};
    EXPECT_EQ(bases(f.record->surface_domain(1)), base_only);
    EXPECT_EQ(bases(f.record->surface_domain(2)), both);
    EXPECT_EQ(bases(f.record->surface_domain(3)), (std::vector<int32_t>{1, middle, on_three}));
    EXPECT_EQ(bases(f.record->surface_domain(4)), base_only);
    EXPECT_EQ(bases(f.record->layer_domain(1)), base_only);
    EXPECT_EQ(bases(f.record->layer_domain(2)), both);
    EXPECT_EQ(bases(f.record->layer_domain(3)), base_only);
    domain &w = f.w();
    for (int32_t m = 1; m <= w.regions.count; ++m) {
        EXPECT_NE(w.regions[m].base, nowhere);
        if (w.regions[m].base == middle) {
            EXPECT_EQ(w.regions[m].layer, 2);
        }
    }
    // Surface 2 over the middle region lies on the brick of the outer region in layer 1, which
    // the probes find; the brick has both top faces.
    const int32_t lower = f.record->brick_map[1][1];
    // The second index is the region's number in the layer's copy, not its base number. Layer 2
    // holds the outer region as 1 and the middle one as 2.
    const int32_t upper = f.record->brick_map[2][2];
    ASSERT_EQ(w.regions[upper].base, middle);
    const int32_t inner = f.record->face_map[2][2], outer = f.record->face_map[2][1];
    EXPECT_EQ(w.faces[inner].regions[0], lower);
    EXPECT_EQ(w.faces[inner].regions[1], upper);
    EXPECT_EQ(w.faces[outer].regions[0], lower);
    brick_faces faces = faces_of(w, lower);
    // The order in which the top faces are listed is not part of the check, so both sides are
    // sorted.
    std::sort(faces.top.begin(), faces.top.end());
    EXPECT_EQ(faces.top, (std::vector<int32_t>{std::min(inner, outer), std::max(inner, outer)}));
    // The middle region's walls in layer 2 stand between its brick and the outer one.
    int32_t walls = 0;
    for (int32_t k = 1; k <= w.faces.nfaces; ++k) {
        const facerec &face = w.faces[k];
        // Sources 1 to 4 are the edges of the outer square. Skipping them leaves the walls over
        // the inner square, of which four are expected.
        if (face.kind != facekind::sidewall || face.level != 2 || face.source < 5) continue;
        ++walls;
        // The smaller and larger number are compared because a wall may have either brick on
        // either side.
        EXPECT_EQ(std::min(face.regions[0], face.regions[1]), f.record->brick_map[2][1]);
        EXPECT_EQ(std::max(face.regions[0], face.regions[1]), upper);
    }
    EXPECT_EQ(walls, 4);
    expect_maps_round_trip(*f.record);
}

// A hole kept to one layer of two (LIMITED EXCLUDE with a LAYER tag), drawn after the block or
// before it: the outer surface beside that layer has the hole, the middle surface has a face
// there, over every region under the hole, that bounds the brick of the other layer only.
// Every layer and surface was given the hole, the middle surface too, which left the other
// layer's brick open ("Incomplete Bounding Mesh").
TEST(LayeredDomain, AHoleInOneLayerIsAFaceOfTheSurfaceBetween) {
    // Drawing the hole first swaps the base numbers: the hole becomes 1 and the block 2. The
    // checks below therefore go by the variables hole and block and not by fixed base numbers.
    struct hole_case {
        int32_t layer;
        bool drawn_first;
    };
    for (const hole_case &c : {hole_case{2, false}, hole_case{1, false}, hole_case{2, true}}) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << (c.drawn_first ? " first" : ""));
        layered_fixture f({number(0), number(1), number(2)});
        const std::vector<dpoint> square = rectangle(0.25, 0.25, 0.75, 0.75);
        int32_t hole = c.drawn_first ? f.region(square, excludereg, true) : 0;
        const int32_t block = f.region(unit_square);
        if (!c.drawn_first) hole = f.region(square, excludereg, true);
        f.record->region_layers[hole].set(c.layer);
        f.build_all();
        const domain &middle = f.record->surface_domain(2);
        ASSERT_EQ(middle.regions.count, 2);
        // This holds for the hole drawn first as well, where its base number is the lower one: on
        // the middle surface its region still comes after the block's. The point lookups below
        // depend on that, since (0.5, 0.5) lies inside both outlines and must give region 2.
        EXPECT_EQ(middle.regions[2].base, hole);
        // The base region is an exclude, but on the middle surface its area is a real face, so the
        // copy there has to be an include.
        EXPECT_EQ(middle.regions[2].kind, includereg);
        EXPECT_EQ(middle.find_region(dpoint{0.5, 0.5}), 2);
        EXPECT_EQ(middle.find_region(dpoint{0.1, 0.5}), 1);
        for (int32_t j = 1; j <= middle.joints.count; ++j)
            if (middle.joints[j].live) {
                EXPECT_DOUBLE_EQ(middle.joints[j].position.z, 1) << "joint " << j;
            }
        // Layer 2 lies between surfaces 2 and 3 and layer 1 between 1 and 2, so the surface away
        // from the middle is 3 or 1. That one has a true hole, and a point inside it gives region
        // 0.
        const int32_t outer = c.layer == 2 ? 3 : 1;
        const domain &beside = f.record->surface_domain(outer);
        EXPECT_EQ(beside.find_region(dpoint{0.5, 0.5}), 0);
        const int32_t around = beside.find_region(dpoint{0.1, 0.5});
        ASSERT_GE(around, 1);
        EXPECT_EQ(beside.regions[around].base, block);
        // The block's brick in each layer.
        auto brick_of = [&](int32_t a) {
            // The block's number can differ from layer to layer, so it is searched by base region.
            // The result is 0 if the layer does not contain the block.
            const domain &l = f.record->layer_domain(a);
            for (int32_t r = 1; r <= l.regions.count; ++r)
                if (l.regions[r].base == block) return f.record->brick_map[a][r];
            return 0;
        };
        // With layers 1 and 2, the expression 3 - layer gives the other one.
        const int32_t holed = brick_of(c.layer), solid = brick_of(3 - c.layer);
        domain &w = f.w();
        const facerec &face = w.faces[f.record->face_map[2][2]];
        // In a surface face, regions[0] is the brick below and regions[1] the brick above. With
        // the hole in layer 2 the solid brick is the one of layer 1, hence slot 0, and the slot
        // towards the hole must be 0.
        const int below = c.layer == 2 ? 0 : 1;
        EXPECT_EQ(face.regions[below], solid);
        EXPECT_EQ(face.regions[1 - below], 0);
        // The block's four outer walls and four around the hole make 8. The layer without the hole
        // has just the outer four, as its brick runs through under or over the hole.
        EXPECT_EQ(faces_of(w, holed).sides.size(), 8u);
        EXPECT_EQ(faces_of(w, solid).sides.size(), 4u);
        const brick_faces faces = faces_of(w, solid);
        const std::vector<int32_t> &toward = c.layer == 2 ? faces.top : faces.bottom;
        // The face closes the solid brick from above when the hole is in layer 2 and from below
        // when it is in layer 1; a bottom face is listed with a negative number.
        const int32_t signed_face =
            c.layer == 2 ? f.record->face_map[2][2] : -f.record->face_map[2][2];
        EXPECT_NE(std::find(toward.begin(), toward.end(), signed_face), toward.end());
        expect_maps_round_trip(*f.record);
    }
}

TEST(LayeredDomain, IllegalRegionReferenceBeforeAValidOne) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.region(rectangle(2, 0, 3, 1), excludereg);
    domain &d = *f.record;
    const textlocator at{nullptr, 12, 4};
    auto refs = [&](std::vector<int32_t> values) {
        lvector list;
        for (int32_t v : values)
            list.append(v);
        return domainspec::check_region_refs(d, list, "Joint", 7, at);
    };
    // The answer is true once an included region is met. Region 2 is an exclude and does not
    // count, so {2} and the empty list give false. Order matters for numbers beyond the two
    // regions: {1, 9} is accepted because 1 comes first, while {9, 1} and {2, 3, 1} throw although
    // a valid 1 follows.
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
    // Taken before the fixture exists and compared after its scope has closed, so that the record,
    // the working domain and the trees handed to the fixture are all within the measured span.
    const uint64_t before = bytes_now();
    {
        layered_fixture f({number(0), plus(number(1), times(x_leaf(), number(0.1))), number(2)});
        f.region(unit_square);
        f.region(rectangle(0.25, 0.25, 0.75, 0.75));
        f.void_layer(2, 2);
        f.build_all();
        EXPECT_GT(bytes_now(), before);
        // The working domain outlives the layered record.
        f.record.reset();
        // Two regions in two layers give four bricks; the void one keeps its number and is
        // counted.
        EXPECT_EQ(f.w().regions.count, 4);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace

namespace {

// The layer edge over the base edge.
int32_t layer_edge_over(const domain &layer, int32_t base_edge) {
    // Edges are renumbered in a copy, and a layer edge keeps a list of base edges, so the list is
    // searched. The first match is returned, and 0 if no edge of the layer lies over the base
    // edge.
    for (int32_t k = 1; k <= layer.edge_list.count; ++k)
        if (layer.edge_list[k].bases.find(base_edge)) return k;
    return 0;
}

TEST(LayeredDomain, InterruptedChainStopsTheSidewalls) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.build_all();
    domain &top = f.record->surface_domain(2);
    // Taking the live mark from one edge of the upper surface leaves a gap in the outline that the
    // wall there has to follow.
    top.edge_list[3].flags &= ~edgeflag::live;
    // The message names the segment by its number in the layer, so the surface edge is led back to
    // its base edge and from there to the layer edge.
    const int32_t k = layer_edge_over(f.record->layer_domain(1), top.edge_list[3].bases[1]);
    ASSERT_GT(k, 0);
    modifier context(nullptr, 0, 0);
    // The sidewall step is run once more by itself on the finished record, now with the broken
    // outline, so the throw comes from this step and not from an earlier one.
    rt_exception e = thrown([&] { f.record->sidewalls(2, context); });
    const std::string expected = "Failed Tracing Boundary of Sidewall\non Layer 1 Surface 2 "
                                 "Segment " +
                                 std::to_string(k) + "\n";
    EXPECT_EQ(e.kind, rt_error);
    // The prefix "Error: " has 7 characters, hence the + 7. Just the start of the message is
    // compared, so text may follow it. The entry in the log has no such prefix.
    EXPECT_EQ(message_of(e).substr(0, expected.size() + 7), "Error: " + expected);
    ASSERT_EQ(f.run.entries("stop").size(), 1u);
    EXPECT_EQ(f.run.entries("stop")[0], "stop " + expected);
}

TEST(LayeredDomain, SidewallWithTwoLoops) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.build_all();
    domain &w = f.w();
    const int32_t wall = f.record->sidewall_map[1][1];
    ASSERT_GT(wall, 0);
    // Listing the same loop twice gives a wall with two loops without any new geometry. The brick
    // search is then repeated for layer 1 and must refuse the wall.
    w.faces[wall].loops.append(w.faces[wall].loops[1]);
    rt_exception e = thrown([&] { f.record->find_bricks(1); });
    EXPECT_EQ(internal_message(e), "Error: Multi-loop Sidewall");
}

// The 3D edges running between the two joints of the working domain, either way.
std::vector<int32_t> edges_between(const domain &w, int32_t a, int32_t b) {
    std::vector<int32_t> found;
    // Edges are counted whether they are live or not, so a dead duplicate between the two joints
    // would also change the result.
    for (int32_t e = 1; e <= w.edge_list.count; ++e) {
        const edgerec &edge = w.edge_list[e];
        if ((edge.first == a && edge.second == b) || (edge.first == b && edge.second == a))
            found.push_back(e);
    }
    return found;
}

// The field upper is a function and not a tree, so that each case makes its own new tree for its
// fixture. The numbers are the expected counts, with edges_on_front the edges between the two
// front corners.
struct touching_case {
    const char *name;
    tree *(*upper)();
    int32_t joints, edges_on_front, sidewalls, verticals;
};

// Two separate squares would have 8 joints, 4 walls and 4 verticals. Both upper surfaces meet z =
// 0 at the two front corners, which leaves 6 joints and 2 verticals. With z = y the whole front
// edge is shared, so one edge remains and no wall stands there: 3 walls. With z = y + x (1 - x)
// the gap at x = 0.5 is 0.25, so both front edges stay and the wall between them makes the fourth.
TEST(LayeredDomain, SurfacesMeetingAlongAnEdge) {
    // The front edge runs along y = 0 from (0, 0) to (1, 0).
    const touching_case cases[] = {
        {"equal along the edge", [] { return y_leaf(); }, 6, 1, 3, 2},
        {"touching at the joints only",
         [] { return plus(y_leaf(), times(x_leaf(), minus(number(1), x_leaf()))); }, 6, 2, 4, 2},
    };
    for (const touching_case &c : cases) {
        SCOPED_TRACE(c.name);
        layered_fixture f({number(0), c.upper()});
        f.region(unit_square);
        f.build_all();
        domain &w = f.w();
        EXPECT_EQ(f.live_joints(), c.joints);
        const int32_t a = w.joints.find_joint3({0, 0, 0}, w.bounds.axisgridlock);
        const int32_t b = w.joints.find_joint3({1, 0, 0}, w.bounds.axisgridlock);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        EXPECT_EQ(int32_t(edges_between(w, a, b).size()), c.edges_on_front);
        EXPECT_EQ(f.faces_of_kind(facekind::sidewall), c.sidewalls);
        EXPECT_EQ(f.live_edges(edgeshape::vline), c.verticals);
        // Touching is allowed and must not be reported as a crossing or a merge.
        EXPECT_TRUE(f.run.entries("pause Surfaces").empty());
        for (int32_t k = 1; k <= w.faces.nfaces; ++k)
            if (w.faces[k].kind == facekind::sidewall) {
                // Walls ending at a shared corner have fewer sides but must still close. The left
                // one has a bottom edge, the vertical at the back and a top edge; the front one,
                // where there is a wall, has two edges and no vertical.
                EXPECT_TRUE(closed_chain(w, w.faces[k].loops[1]));
            }
        expect_maps_round_trip(*f.record);
    }
}

TEST(LayeredDomain, CrossingSurfacesAreReported) {
    layered_fixture f({number(0), minus(y_leaf(), times(x_leaf(), minus(number(1), x_leaf())))});
    f.region(unit_square);
    f.build_all();
    std::vector<std::string> reports = f.run.entries("pause Surfaces 1 and 2 are crossed at");
    // On the front edge the upper surface is at -x (1 - x), below 0 everywhere but at the ends.
    // The first report is at 0.03125 = 1/32, and steps of that size leave 31 points between the
    // two ends.
    EXPECT_EQ(reports.size(), 31u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], "pause Surfaces 1 and 2 are crossed at (0.03125,0)\n");
    EXPECT_TRUE(f.run.entries("pause Surfaces 1 and 2 merge").empty());
}

TEST(LayeredDomain, VariablesInactiveByRegionAndLayer) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    domainspec &d = *f.record;
    // The first list holds for region 1 in every layer, the second just for region 1 in layer 2.
    // Brick 1 therefore loses variable 1, and brick 2 loses variables 1 and 3, as in the rows of
    // the table below.
    d.inactive_lists[1].append(1);
    d.layer_inactive_lists[2][1].append(3);
    f.build.variable_count = 3;
    f.build_all();
    domain &w = f.w();
    ASSERT_EQ(w.regions.count, 2);
    const int32_t expected[2][3] = {{0, 1, 1}, {0, 1, 0}};
    for (int32_t m = 1; m <= 2; ++m)
        for (int32_t v = 1; v <= 3; ++v)
            EXPECT_EQ(w.regions[m].active[v], expected[m - 1][v - 1]) << m << " " << v;
}

// z' = z - 2: the top surface of a unit square extruded from 0 to 2 onto the bottom one.
void periodic_extrusion(layered_fixture &f) {
    // Call this before build_all, since the surfaces are paired, or found not to match, during the
    // build.
    domainspec &d = *f.record;
    d.periodic_extrusion = 1;
    const int32_t n = d.periodic_records.one_more();
    periodrec &p = d.periodic_records[n];
    p.kind = periodkind::top_to_bottom;
    p.factor = 1;
    auto *map = new tree(treeops::vector, textlocator{});
    map->child(1) = x_leaf();
    map->child(2) = y_leaf();
    // The shift of 2 suits surfaces at 0 and 2. The tests that use it with a top at 1 expect the
    // build to stop because the outlines do not match.
    map->child(3) = minus(new tree(3), number(2));
    map->arity = 3;
    p.map = map;
}

TEST(LayeredDomain, PeriodicExtrusionPairsTopWithBottom) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    periodic_extrusion(f);
    f.build_all();
    domain &w = f.w();
    const int32_t bottom = f.record->face_map[1][1], top = f.record->face_map[3][1];
    // The links run both ways: pimage leads from the top item to its bottom one and rimage leads
    // back.
    EXPECT_EQ(w.faces[top].pimage, bottom);
    EXPECT_EQ(w.faces[bottom].rimage, top);
    EXPECT_EQ(w.faces[top].periodic, 1);
    const lvector &upper = w.loops[w.faces[top].loops[1]].edge_list;
    const lvector &lower = w.loops[w.faces[bottom].loops[1]].edge_list;
    // The two loops are expected to list their edges in the same order, so the m-th edge above
    // pairs with the m-th below. The sign of an entry is dropped because the links are stored by
    // plain edge number.
    for (int32_t m = 1; m <= upper.length(); ++m) {
        const edgerec &t = w.edge_list[std::abs(upper[m])];
        EXPECT_EQ(t.pimage, std::abs(lower[m]));
        EXPECT_EQ(w.edge_list[std::abs(lower[m])].rimage, std::abs(upper[m]));
        const dpoint3 &a = w.joints[t.first].position;
        const dpoint3 &b = w.joints[w.joints[t.first].pimage].position;
        EXPECT_DOUBLE_EQ(a.x, b.x);
        EXPECT_DOUBLE_EQ(a.y, b.y);
        EXPECT_DOUBLE_EQ(a.z - 2, b.z);
    }
}

TEST(LayeredDomain, PeriodicSurfacesThatDoNotMatch) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    // A region on the top surface only.
    const int32_t r = f.region(rectangle(0.25, 0.25, 0.75, 0.75), includereg, true);
    // Surface 2 then has two regions and surface 1 has one, so they cannot be paired.
    f.record->region_surfaces[r].set(2);
    periodic_extrusion(f);
    rt_exception e = thrown([&] { f.build_all(); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(message_of(e), "Periodic top and bottom surfaces don't match!");
}

} // namespace

namespace {

// A BC table of two variables with three records; the tag of each row.
struct two_variable_bcs {
    bcvector bcs;
    two_variable_bcs() {
        for (int i = 0; i < 3; ++i)
            bcs[bcs::new_bc(bcs)].kind = bckind::value;
    }
    // A row holds one record number for each variable, with 0 for none: tag(1, 0) gives record 1
    // to variable 1 and nothing to variable 2. The tag stands for the whole row, and the bcindex
    // calls below turn tag and variable back into the record number.
    int32_t tag(uint16_t first, uint16_t second) {
        nvector row;
        row.append(first);
        row.append(second);
        return bcs::find_tag(bcs, row);
    }
};

TEST(LayeredDomain, TagsAndSizeControlsReachTheirFaces) {
    two_variable_bcs table;
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    domainspec &d = *f.record;
    const int32_t bottom_tag = table.tag(1, 0), wall_tag = table.tag(0, 2);
    d.region_surface_tags[1][1] = bottom_tag;
    d.sidewall_tags[1][1] = wall_tag;
    // The four numbers differ so that each can be followed to where it lands: 4 to the walls and
    // brick of layer 1, 5 to the wall over edge 2 alone, 6 to the face on the middle surface and 7
    // to the region's brick.
    d.layer_spacing[1].append(4);
    d.sidewall_spacing[1][2].append(5);
    d.surface_region_spacing[2][1].append(6);
    d.regions[1].spaces.append(7);
    f.build.bcs = &table.bcs;
    f.build.variable_count = 2;
    f.build_all();
    domain &w = f.w();
    const int32_t floor = d.face_map[1][1];
    EXPECT_EQ(w.faces[floor].bctag, bottom_tag);
    EXPECT_EQ(w.face_bcindex(floor, 1, table.bcs), 1);
    const domain &layer = d.layer_domain(1);
    // The wall map is indexed by layer and by edge number within that layer, so the base edge is
    // translated first.
    const int32_t wall1 = d.sidewall_map[1][layer_edge_over(layer, 1)];
    const int32_t wall2 = d.sidewall_map[1][layer_edge_over(layer, 2)];
    EXPECT_EQ(w.faces[wall1].bctag, wall_tag);
    EXPECT_EQ(w.face_bcindex(wall1, 2, table.bcs), 2);
    EXPECT_EQ(w.faces[wall2].bctag, 0);
    EXPECT_TRUE(w.faces[wall2].spaces.find(4));
    EXPECT_TRUE(w.faces[wall2].spaces.find(5));
    EXPECT_FALSE(w.faces[wall1].spaces.find(5));
    EXPECT_TRUE(w.regions[d.brick_map[1][1]].spaces.find(4));
    EXPECT_TRUE(w.regions[d.brick_map[1][1]].spaces.find(7));
    EXPECT_FALSE(w.regions[d.brick_map[2][1]].spaces.find(4));
    EXPECT_TRUE(w.faces[d.face_map[2][1]].spaces.find(6));
    EXPECT_FALSE(w.faces[d.face_map[3][1]].spaces.find(6));
    // The joints of the bottom face take its condition.
    const int32_t corner = w.joints.find_joint3({0, 0, 0}, w.bounds.axisgridlock);
    // The tagged wall's row has nothing for variable 1, so record 1 at this corner must come from
    // the bottom face.
    EXPECT_EQ(w.joint_bcindex(corner, 1, table.bcs), 1);
}

TEST(LayeredDomain, MergedSidewallPinchesTheLayerOut) {
    two_variable_bcs table;
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    domainspec &d = *f.record;
    const int32_t wall_tag = table.tag(0, 2);
    d.sidewall_tags[1][1] = wall_tag;
    // The mark closes the wall over edge 1, although the surfaces are 1 apart elsewhere. The two
    // ends of that edge are then shared by both surfaces.
    d.merge_marks[1].set(1);
    d.merged = 1;
    f.build.bcs = &table.bcs;
    f.build.variable_count = 2;
    f.build_all();
    domain &w = f.w();
    // Two shared corners take 8 joints down to 6 and 4 verticals down to 2, and the pinched wall
    // takes 4 walls down to 3.
    EXPECT_EQ(f.live_joints(), 6);
    EXPECT_EQ(f.live_edges(edgeshape::vline), 2);
    EXPECT_EQ(f.faces_of_kind(facekind::sidewall), 3);
    const domain &layer = d.layer_domain(1);
    const int32_t k = layer_edge_over(layer, 1);
    EXPECT_EQ(d.sidewall_map[1][k], 0);
    // The edge both surfaces share carries the wall's condition.
    const int32_t shared = d.edge_map[1][k];
    EXPECT_EQ(shared, d.edge_map[2][k]);
    // There is no wall face left to hold the condition, so without this step record 2 for variable
    // 2 would be lost.
    EXPECT_EQ(w.edge_bcindex(shared, 2, table.bcs), 2);
    for (int32_t f2 = 1; f2 <= w.faces.nfaces; ++f2)
        if (w.faces[f2].kind == facekind::sidewall) {
            EXPECT_TRUE(closed_chain(w, w.faces[f2].loops[1]));
        }
    expect_maps_round_trip(*f.record);
}

TEST(LayeredDomain, MatchesKeepTheirOrientation) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.build_all();
    const domain &bottom = f.record->surface_domain(1), &top = f.record->surface_domain(2);
    for (int32_t e = 1; e <= top.edge_list.count; ++e) {
        const edgerec &edge = top.edge_list[e];
        // The edge's joint numbers belong to the top surface, so its joint table is passed along
        // to give them meaning. Both surfaces copy the same square, so the match has the same
        // number.
        EXPECT_EQ(f.record->match_edge(bottom, edge, top.joints), e);
        edgerec reversed;
        reversed.first = edge.second;
        reversed.second = edge.first;
        // The same two joints in the opposite order must not match: an edge is found in its own
        // direction or not at all, and 0 is the answer.
        EXPECT_EQ(f.record->match_edge(bottom, reversed, top.joints), 0);
    }
    EXPECT_EQ(domainspec::match_region(top.regions, bottom.regions[1]), 1);
}

} // namespace

namespace {

TEST(LayeredDomain, ReviewShowsEveryLayerAndSurface) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    // Layer 1 alone gets a name, so its pause shows the name in quotes and that of layer 2 leaves
    // it out.
    f.record->layer_names.data[1].copy(bstring("sand"));
    f.build.domain_review = 1;
    f.build_all();
    const std::vector<std::string> pauses = f.run.entries("pause");
    // The order counts as well: surfaces and layers take turns from the bottom up, which makes 3 +
    // 2 = 5 pauses and as many titles.
    const std::vector<std::string> expected{"pause Surface 1 Domain", "pause Layer 1 'sand' Domain",
                                            "pause Surface 2 Domain", "pause Layer 2 Domain",
                                            "pause Surface 3 Domain"};
    EXPECT_EQ(pauses, expected);
    const std::vector<std::string> titles = f.run.entries("text Raw");
    EXPECT_EQ(titles.size(), 5u);
}

TEST(LayeredDomain, AlignedAndMergedRegionLists) {
    layered_fixture f({number(0), number(1), number(2)});
    f.region(unit_square);
    const int32_t inner = f.region(rectangle(0.25, 0.25, 0.75, 0.75));
    // The list belongs to layer 2 and takes effect on the surface above it, surface 3, not on
    // surface 2 beneath it.
    f.record->align_lists[2].append(inner);
    f.build_all();
    EXPECT_EQ(f.record->surface_domain(2).aligned_regions.length(), 0);
    const lvector &aligned = f.record->surface_domain(3).aligned_regions;
    ASSERT_EQ(aligned.length(), 1);
    // The aligned list holds region numbers of the surface's copy, so the base number is reached
    // through that region.
    EXPECT_EQ(f.record->surface_domain(3).regions[aligned[1]].base, inner);

    layered_fixture all({number(0), number(1), number(2)});
    all.region(unit_square);
    all.build.align_all = 1;
    all.build_all();
    // Surface 1 has no layer beneath it, so even with align_all set its list stays empty.
    EXPECT_EQ(all.record->surface_domain(1).aligned_regions.length(), 0);
    EXPECT_EQ(all.record->surface_domain(2).aligned_regions.length(), 1);
    EXPECT_EQ(all.record->surface_domain(3).aligned_regions.length(), 1);
}

TEST(LayeredDomain, AlignWarningNamesTheEdge) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    f.build_all();
    const domain &top = f.record->surface_domain(2);
    f.record->align_warning(top, 1, 1);
    // The warning names the last base edge in the edge's list, not the edge's number in the copy,
    // and gives the ends by their x and y alone.
    const edgerec &e = top.edge_list[1];
    char expected[200];
    snprintf(expected, sizeof expected,
             "pause Can't Align Edge %d in Layer 1\n(%g,%g) to (%g,%g)\nClick 'Domain' to "
             "examine boundaries.",
             e.bases[e.bases.length()], top.joints[e.first].position.x,
             top.joints[e.first].position.y, top.joints[e.second].position.x,
             top.joints[e.second].position.y);
    // Exactly one pause shows that the build before it made none.
    ASSERT_EQ(f.run.entries("pause").size(), 1u);
    EXPECT_EQ(f.run.entries("pause")[0], expected);
}

TEST(LayeredDomain, DiscontinuousSurfaceIsReportedAtEachJoint) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    const int32_t right = f.region(rectangle(1, 0, 2, 1));
    f.build_all();
    EXPECT_TRUE(f.run.entries("pause Surface").empty());
    // Surface 1 steps up by a half over the right region.
    domain &bottom = f.record->surface_domain(1);
    const int32_t r = domainspec::match_region(bottom.regions, f.record->regions[right]);
    ASSERT_GT(r, 0);
    // The slot holds a plain pointer to a tree it owns. The old tree is destroyed before the slot
    // is overwritten, and release() below hands over the new one, so neither is leaked or freed
    // twice.
    trees::destroy_tree(bottom.surface_functions[0][r]);
    bottom.surface_functions[0][r] =
        compose(treeops::subop, tree_ptr(new tree(3)), tree_ptr(number(0.5))).release();
    f.record->sheet_continuity(f.build);
    // The joints keep z = 0 from the build while the changed function now gives 0.5 over the right
    // region, so the check finds a difference of 0.5 at each of that region's four corners,
    // including the two it shares with the left square.
    const std::vector<std::string> reports = f.run.entries("pause Surface 1 is discontinuous");
    // Every joint of the right region: all took their heights before the step.
    ASSERT_EQ(reports.size(), 4u);
    const std::string shared = "pause Surface 1 is discontinuous at (1,0,0)\nJoint Z=0 Region " +
                               std::to_string(r) + " Z=0.5, Err=0.5";
    EXPECT_NE(std::find(reports.begin(), reports.end(), shared), reports.end()) << reports[0];
}

// A base domain beyond 16-bit numbers: the copies keep their joints apart.
TEST(LayeredDomain, CopiesBeyondSixteenBitNumbers) {
    layered_fixture f({number(0), number(1)});
    domainspec &d = *f.record;
    // Above 65535, the largest 16-bit number. Cut to 16 bits, 70000 would become 4464 and be taken
    // for another joint that also exists.
    const int32_t n = 70000;
    for (int32_t j = 1; j <= n; ++j)
        d.joints.new_joint(double(j), 0, 0);
    const int32_t e = d.edge_list.new_edge(n - 1, n);
    domain target(nullptr);
    // The copy takes the joints and edges named in the target's lists. With all joints listed in
    // order, each keeps its number, so the edge ends and the periodic image can be compared with n
    // and n - 1 directly.
    for (int32_t j = 1; j <= n; ++j)
        target.included_joints.append(j);
    target.included_edges.append(e);
    d.joints[n].pimage = n - 1;
    d.domain_copy(target, 0, 1, f.build);
    ASSERT_EQ(target.joints.count, n);
    EXPECT_EQ(target.joints[n].base, n);
    EXPECT_EQ(target.edge_list[1].first, n - 1);
    EXPECT_EQ(target.edge_list[1].second, n);
    EXPECT_EQ(target.joints[n].pimage, n - 1);
}

} // namespace

namespace {

TEST(LayeredDomain, SurfaceDefinitionsThroughParameters) {
    pderec problem{nullptr, bstring("job"), bstring(""), 1, false};
    paramtable &params = problem.formulation->params;
    const int32_t thickness = params.new_param(nullptr);
    // The two zeros give the value no particular region or layer. A later test passes 2 in the
    // first place to define a value for region 2 alone.
    params::define_param(params, thickness, 0, 0, number(1.5));
    {
        layered_fixture f({number(0), new tree(treeops::param, int16_t(thickness))});
        // Must be set before the build, which evaluates the parameter through the problem's table.
        f.record->problem = &problem;
        f.region(unit_square);
        f.build_all();
        // Use in a surface height alone must mark the parameter as used.
        EXPECT_TRUE(params.used.find(uint16_t(thickness)));
        const domain &top = f.record->surface_domain(2);
        for (int32_t j = 1; j <= top.joints.count; ++j)
            EXPECT_DOUBLE_EQ(top.joints[j].position.z, 1.5);
    }
    // The same parameter and the same surfaces as before; the layered mark alone turns the build
    // into a script error.
    params[thickness].layered = 1;
    layered_fixture f({number(0), new tree(treeops::param, int16_t(thickness))});
    f.record->problem = &problem;
    f.region(unit_square);
    rt_exception e = thrown([&] { f.build_all(); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(message_of(e), "Layer-dependent surface definition is illegal");
}

} // namespace

namespace {

TEST(LayeredDomain, BottomAboveTopAtJointsStillGetsVerticals) {
    layered_fixture f({number(0), minus(y_leaf(), number(0.5))});
    f.region(unit_square);
    f.build_all();
    // At y = 0 the upper surface is at -0.5 and at y = 1 at 0.5. Neither equals 0, so all four
    // corners have two joints apart and need a vertical, even where the order of the surfaces is
    // reversed.
    EXPECT_EQ(f.live_edges(edgeshape::vline), 4);
    const std::vector<std::string> at_joints{"pause Surfaces 1 and 2 are crossed at (0,0)\n",
                                             "pause Surfaces 1 and 2 are crossed at (1,0)\n"};
    // Further reports along the edges may be in the list, so the two corners are searched for and
    // the total is not fixed.
    std::vector<std::string> reports = f.run.entries("pause Surfaces 1 and 2 are crossed at (");
    for (const std::string &expected : at_joints)
        EXPECT_NE(std::find(reports.begin(), reports.end(), expected), reports.end()) << expected;
}

TEST(LayeredDomain, FixedPointsAndSharedEdgeSurfaces) {
    layered_fixture f({number(0), number(0), number(1)});
    f.region(unit_square);
    // This joint belongs to no edge, so it reaches the surfaces just by its kind, set in the next
    // line.
    const int32_t fixed = f.record->joints.new_joint(0.5, 0.5, 0);
    f.record->joints[fixed].kind = jointkind::fixpoint;
    f.merge_layer(1, 1);
    f.build_all();
    domain &w = f.w();
    // The fixed point on the two coincident surfaces is one joint, and one more on the top.
    int32_t fixed_joints = 0;
    // Three surfaces carry the point, but the two at z = 0 have to share one joint, which leaves
    // 2.
    for (int32_t j = 1; j <= w.joints.count; ++j)
        if (w.joints[j].kind == jointkind::fixpoint) {
            ++fixed_joints;
            EXPECT_TRUE(w.joints[j].live);
        }
    EXPECT_EQ(fixed_joints, 2);
    // The edges of the merged surfaces carry the higher surface's number.
    const int32_t shared = f.record->edge_map[1][1];
    EXPECT_EQ(shared, f.record->edge_map[2][1]);
    EXPECT_EQ(w.edge_list[shared].sheet, 2);
    expect_maps_round_trip(*f.record);
}

} // namespace

namespace {

TEST(LayeredDomain, SurfacesMeetingMidSegment) {
    // Along y = 0 the upper surface stands x (1 - x) (x - 1/2)^2 above the lower one: it
    // touches it at both ends and in the middle.
    tree *half = minus(x_leaf(), number(0.5));
    // The factor is needed twice, and a tree must not hang under two parents that would both free
    // it, so the second use is a copy.
    tree *gap = times(times(x_leaf(), minus(number(1), x_leaf())),
                      times(half, trees::copy_tree(half).release()));
    // The factor 100 makes the gap plain to see between the contacts without moving them: at x =
    // 0.25 it is about 1.17 instead of 0.0117.
    layered_fixture f({number(0), plus(y_leaf(), times(number(100), gap))});
    f.region(unit_square);
    f.build_all();
    domain &w = f.w();
    EXPECT_EQ(f.run.entries("pause Surfaces 1 and 2 merge mid-segment at").size(), 2u);
    EXPECT_TRUE(f.run.entries("pause Surfaces 1 and 2 are crossed").empty());
    const int32_t a = w.joints.find_joint3({0, 0, 0}, w.bounds.axisgridlock);
    const int32_t b = w.joints.find_joint3({1, 0, 0}, w.bounds.axisgridlock);
    // Contact in the middle does not join the edges: both surfaces keep their own edge between the
    // same two corners.
    EXPECT_EQ(edges_between(w, a, b).size(), 2u);
    expect_maps_round_trip(*f.record);
}

} // namespace

namespace {

TEST(LayeredDomain, HeightFunctionsMoveWithTheirRegions) {
    pderec problem{nullptr, bstring("job"), bstring(""), 1, false};
    paramtable &params = problem.formulation->params;
    const int32_t top = params.new_param(nullptr);
    params::define_param(params, top, 0, 0, number(2));
    // Region 2 gets its own value 3 beside the general 2, so the height tells which region's
    // definition was used.
    params::define_param(params, top, 2, 0, number(3));
    layered_fixture f({number(0), number(1), new tree(treeops::param, int16_t(top))});
    f.record->problem = &problem;
    // The left square lies in layer 1 only; the right one, with its own top, everywhere.
    const int32_t left = f.region(rectangle(0, 0, 1, 1), includereg, true);
    f.record->region_layers[left].set(1);
    f.region(rectangle(1, 0, 2, 1));
    f.build_all();
    const domain &third = f.record->surface_domain(3);
    ASSERT_EQ(third.regions.count, 1);
    // Base region 2 becomes region 1 on this surface, since the left one is absent. A height
    // function left under the old number would give these joints 2, or nothing, instead of 3.
    EXPECT_EQ(third.regions[1].base, 2);
    for (int32_t j = 1; j <= third.joints.count; ++j)
        if (third.joints[j].live) {
            EXPECT_DOUBLE_EQ(third.joints[j].position.z, 3);
        }
    // Layer 1 has both squares and layer 2 the right one alone: three bricks.
    EXPECT_EQ(f.w().regions.count, 3);
    expect_maps_round_trip(*f.record);
}

} // namespace

namespace {

TEST(LayeredDomain, PeriodicLoopsOfAnotherLength) {
    layered_fixture f({number(0), number(1)});
    f.region(unit_square);
    // On the top only, a region whose corner splits the square's front edge; on the bottom
    // only, one apart from it: the counts agree, the square's outlines do not.
    const int32_t top_only = f.region(rectangle(0.5, 0, 1.5, 1), includereg, true);
    f.record->region_surfaces[top_only].set(2);
    const int32_t bottom_only = f.region(rectangle(3, 3, 4, 4), includereg, true);
    f.record->region_surfaces[bottom_only].set(1);
    periodic_extrusion(f);
    rt_exception e = thrown([&] { f.build_all(); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(message_of(e), "Periodic top and bottom surfaces don't match!");
    const domain &top = f.record->surface_domain(2), &bottom = f.record->surface_domain(1);
    // Both surfaces have two regions, so comparing the counts would not stop the build. The
    // outlines of the square differ in their number of edges, and it is this that must be caught.
    // The copies can still be read after the throw.
    ASSERT_EQ(top.regions.count, bottom.regions.count);
    EXPECT_NE(top.loops[top.regions[1].loops[1]].edge_list.length(),
              bottom.loops[bottom.regions[1].loops[1]].edge_list.length());
}

} // namespace
