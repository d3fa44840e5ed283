#include <gtest/gtest.h>

#include <functional>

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
    };
    for (const extruded_case &c : cases) {
        SCOPED_TRACE(c.name);
        layered_fixture f{c.heights()};
        c.plan(f);
        meshed_layers t{f};
        t.build();
        EXPECT_EQ("", layer_faults(t));
    }
}
