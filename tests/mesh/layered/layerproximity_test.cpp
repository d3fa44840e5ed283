#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "mesh/layered/layerfixture3.h"

using namespace domaintest;
using namespace layertest;

// The grid's nearest node is the one a scan of every node from the first finds: the nearest,
// the lowest of equally near ones, over meshes of scattered, clustered and lattice nodes
// (whose ties are many), with dead nodes passed over.
TEST(LayerNodeGrid, NearestAsAScanFindsIt) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const struct {
        const char *name;
        int32_t kind; // 0 scattered, 1 clustered, 2 lattice
    } cases[] = {{"scattered", 0}, {"clustered", 1}, {"lattice", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        compmesh m(nullptr, basisfun::tri3, true, false);
        for (int32_t i = 0; i < 400; ++i) {
            dpoint3 p;
            if (c.kind == 0)
                p = {unit(random), unit(random), 0.1 * unit(random)};
            else if (c.kind == 1)
                p = {0.01 * unit(random), 0.01 * unit(random) + (i % 2), 0};
            else
                p = {double(i % 20), double(i / 20), 0};
            m.new_node(p, 0);
        }
        for (int32_t n = 5; n <= m.NODES; n += 37)
            m.NODEFLAGS[n] = 0;
        const layermesh::node_grid grid(m);
        for (int32_t q = 0; q < 300; ++q) {
            const dpoint3 p = c.kind == 2 ? dpoint3{std::floor(unit(random) * 40) / 2 - 0.5,
                                                    std::floor(unit(random) * 40) / 2 - 0.5, 0}
                                          : dpoint3{2 * unit(random) - 0.5, 2 * unit(random) - 0.5,
                                                    unit(random) - 0.5};
            double best = 1e300;
            int32_t scanned = 0;
            for (int32_t n = 1; n <= m.NODES; ++n)
                if (m.node_live(n) && p.distance(m.POS[n]) < best) {
                    best = p.distance(m.POS[n]);
                    scanned = n;
                }
            double d;
            EXPECT_EQ(scanned, grid.nearest(p, d)) << p.x << " " << p.y << " " << p.z;
            EXPECT_EQ(best, d);
        }
    }
    compmesh empty(nullptr, basisfun::tri3, true, false);
    double d;
    EXPECT_EQ(0, layermesh::node_grid(empty).nearest({0, 0, 0}, d));
    EXPECT_EQ(1e300, d);
}

namespace {

// A thin lower layer under a thick one, meshed with the settings given.
struct thin_layers {
    layered_fixture f{{number(0), number(0.04), number(1)}};
    meshed_layers t{f};
    explicit thin_layers(bool proximity, bool align_all = false) {
        f.region(rectangle(0, 0, 1, 1));
        f.record->align_all = align_all ? 1 : 0;
        t.own_settings = true;
        t.set.proximity = proximity;
        t.build();
    }
};

} // namespace

// With proximity refinement the assembly still makes a mesh of every property, its surface
// meshes at least as fine as without; the align-all switch turns the refinement off.
TEST(LayerMeshProximity, CloseSurfacesKeepEveryProperty) {
    thin_layers plain(false), refined(true), aligned(true, true);
    EXPECT_EQ("", layer_faults(plain.t));
    EXPECT_EQ("", layer_faults(refined.t));
    EXPECT_GE(refined.t.m.NODES, plain.t.m.NODES);
    EXPECT_NEAR(1.0, refined.t.volume(), 1e-9);
    EXPECT_EQ("", layer_faults(aligned.t));
}
