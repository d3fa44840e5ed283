#include <gtest/gtest.h>

#include <functional>

#include "baselib/runtime/rtexception.h"
#include "mesh/layered/layerfixture3.h"

using namespace domaintest;
using namespace layertest;

namespace {

// An extruded fixture: its surfaces and its plan.
struct extruded_case {
    const char *name;
    std::function<std::vector<tree *>()> heights;
    std::function<void(layered_fixture &)> plan;
};

} // namespace

// Over extruded fixtures the assembly's mesh holds the properties of layer_faults: positive
// tetrahedra summing to the stored layer volume, a conforming mesh, and boundary sides on the
// faces their ids name.
TEST(LayerMeshProperty, ExtrudedFixtures) {
    const extruded_case cases[] = {
        {"one slab",
         [] {
             return std::vector<tree *>{number(0), number(1)};
         },
         [](layered_fixture &f) { f.region(rectangle(0, 0, 2, 1)); }},
        {"two regions side by side",
         [] {
             return std::vector<tree *>{number(0), number(0.4), number(1)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             f.region(rectangle(1, 0, 2, 1));
         }},
        {"curved surfaces",
         [] {
             return std::vector<tree *>{times(number(0.1), x_leaf()),
                                        plus(number(0.5), times(number(0.1), y_leaf())),
                                        plus(number(1), times(number(0.2), x_leaf()))};
         },
         [](layered_fixture &f) { f.region(rectangle(0, 0, 1, 1)); }},
        {"a void region in the lower layer",
         [] {
             return std::vector<tree *>{number(0), number(0.5), number(1)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             const int32_t r = f.region(rectangle(1, 0, 2, 1));
             f.void_layer(1, r);
         }},
        {"an L-shaped plan",
         [] {
             return std::vector<tree *>{number(0), number(0.3)};
         },
         [](layered_fixture &f) {
             f.region({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
         }},
        {"a merged layer",
         [] {
             return std::vector<tree *>{number(0), number(1), number(2)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             f.merge_layer(1, 1);
         }},
        // The walls' own nodes lie on their planes, not within the front's push tolerance of
        // them (which left a few hundred-millionths of the volume out).
        {"slanted sides",
         [] {
             return std::vector<tree *>{number(0), number(0.5), number(0.8)};
         },
         [](layered_fixture &f) {
             f.region({{1, 0}, {2, 0}, {1.5, 1.5}, {0, 2}, {0, 1}, {0.7, 0.7}});
         }},
        {"two regions, one with a hole",
         [] {
             return std::vector<tree *>{number(0), number(0.6)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             f.region(rectangle(1, 0, 2, 1));
             f.region(rectangle(1.4, 0.3, 1.6, 0.7), excludereg);
         }},
        {"a fixed point inside",
         [] {
             return std::vector<tree *>{number(0), number(1)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             const int32_t j = f.record->joints.new_joint(0.5, 0.5, 0);
             f.record->joints[j].kind = jointkind::fixpoint;
         }},
    };
    for (const extruded_case &c : cases) {
        SCOPED_TRACE(c.name);
        layered_fixture f{c.heights()};
        c.plan(f);
        meshed_layers t{f};
        try {
            t.build();
        } catch (const rt_exception &e) {
            ADD_FAILURE() << e.message << e.traceback;
            continue;
        }
        EXPECT_EQ("", layer_faults(t));
    }
}

// A hole through every layer leaves each layer region a ring.
TEST(LayerMeshProperty, AHoleThroughTheLayers) {
    layered_fixture f{{number(0), number(0.5)}};
    f.region(rectangle(0, 0, 3, 3));
    f.region(rectangle(1, 1, 2, 2), excludereg);
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_NEAR(4.0, t.volume(), 1e-9);
}

// A disk of three arcs with two round holes over two layers: curved sidewalls and rings.
TEST(LayerMeshProperty, ADiskWithTwoHolesOverTwoLayers) {
    layered_fixture f{{number(0), number(0.4), number(0.8)}};
    arc_region(f, 0, 0, 1, includereg);
    arc_region(f, -0.45, 0, 0.3, excludereg);
    arc_region(f, 0.45, 0.1, 0.25, excludereg);
    meshed_layers t{f};
    t.build();
    // The walls' nodes lie between the chords of the surface meshes and the arcs: within
    // the sagitta of a cell (about 0.02 here) of them, the volume within one percent.
    EXPECT_EQ("", layer_faults(t, 0.01, 0.02));
    EXPECT_NEAR(0.8 * M_PI * (1 - 0.09 - 0.0625), t.volume(), 0.02);
}

// Periodic fixtures: the mesh holds the properties of layer_faults, and every declared
// periodic face is matched, triangle for triangle and node for node, by its image face
// carried over by the map, the cells on the two sides linked across (periodic_faults). The
// size controls of one layer make the top surface's own mesh differ from the bottom one's.
TEST(LayerMeshProperty, PeriodicFixtures) {
    size_controls controls{0.06};
    const extruded_case cases[] = {
        {"a periodic extrusion finer in its upper layer",
         [] {
             return std::vector<tree *>{number(0), number(0.5), number(1)};
         },
         [&controls](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             periodic_extrusion(f, 1);
             f.record->size_controls = &controls.list;
             f.record->layer_region_spacing[2][1].append(1);
         }},
        {"a periodic extrusion of two regions, one with a hole",
         [] {
             return std::vector<tree *>{number(0), number(0.6)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             f.region(rectangle(1, 0, 2, 1));
             f.region(rectangle(1.4, 0.3, 1.6, 0.7), excludereg);
             periodic_extrusion(f, 0.6);
         }},
        {"an antiperiodic extrusion between tilted surfaces",
         [] {
             return std::vector<tree *>{times(number(0.2), x_leaf()),
                                        plus(number(0.7), times(number(0.2), x_leaf()))};
         },
         [](layered_fixture &f) {
             f.region({{0, 0}, {1.5, 0}, {1.5, 1}, {0.5, 1}});
             periodic_extrusion(f, 0.7, -1);
         }},
        {"periodic sidewalls in x",
         [] {
             return std::vector<tree *>{number(0), number(0.4), number(1)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             periodic_side(f, {0, 0}, {0, 1}, 1, 0);
         }},
        {"a wall carried onto its image by a half turn, which runs the other way",
         [] {
             return std::vector<tree *>{number(0), number(0.5), number(0.8)};
         },
         [](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             periodic_side(f, {0, 0}, {1, 0}, half_turn());
         }},
        {"periodic sidewalls of two regions, finer on one side",
         [] {
             return std::vector<tree *>{number(0), number(0.6)};
         },
         [&controls](layered_fixture &f) {
             f.region(rectangle(0, 0, 1, 1));
             f.region(rectangle(1, 0, 2, 1));
             periodic_side(f, {2, 0}, {2, 1}, -2, 0);
             f.record->size_controls = &controls.list;
             f.record->layer_region_spacing[1][1].append(1);
         }},
    };
    for (const extruded_case &c : cases) {
        SCOPED_TRACE(c.name);
        layered_fixture f{c.heights()};
        c.plan(f);
        meshed_layers t{f};
        try {
            t.build();
        } catch (const rt_exception &e) {
            ADD_FAILURE() << e.message << e.traceback;
            continue;
        }
        EXPECT_EQ("", layer_faults(t));
        EXPECT_EQ("", periodic_faults(t));
    }
}

// With proximity refinement the surfaces are split where a finer one comes near, each by its
// own neighbour (here the top by the middle surface): the top of a periodic extrusion is made the
// bottom's image again after it, so that the two stay images node for node.
TEST(LayerMeshProperty, APeriodicExtrusionRefinedByProximity) {
    size_controls controls{0.04};
    layered_fixture f{{number(0), plus(number(0.97), times(number(0.02), x_leaf())), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    periodic_extrusion(f, 1);
    // The middle surface is fine, and close under the top.
    f.record->size_controls = &controls.list;
    f.record->surface_region_spacing[2][1].append(1);
    meshed_layers t{f};
    t.own_settings = true;
    t.set.proximity = true;
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_EQ("", periodic_faults(t));
}

// Walls laid out in columns (REGULAR_MESH): the image wall is still its source's columns
// moved across.
TEST(LayerMeshProperty, PeriodicWallsLaidOutInColumns) {
    layered_fixture f{{number(0), number(0.4), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    periodic_side(f, {0, 0}, {0, 1}, 1, 0);
    meshed_layers t{f};
    t.own_settings = true;
    t.set.regular = true;
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_EQ("", periodic_faults(t));
}
