#include <gtest/gtest.h>

#include "mesh/layered/layerfixture3.h"

using namespace domaintest;
using namespace layertest;

namespace {

// The unit square over three flat surfaces.
struct two_slabs {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    meshed_layers t{f};
    two_slabs() {
        f.region(rectangle(0, 0, 1, 1));
        t.build();
    }
};

} // namespace

// Two layers of the unit square: positive tetrahedra filling the unit volume, a conforming
// mesh whose boundary sides lie on the faces they name, both layers meshed, and the region
// lines in the debug file.
TEST(LayerMesh, TwoLayersOfTheUnitSquare) {
    two_slabs s;
    EXPECT_NEAR(1.0, s.t.m.domain_measure, 1e-12);
    EXPECT_NEAR(1.0, s.t.volume(), 1e-9);
    EXPECT_EQ("", layer_faults(s.t));
    const domain &w = s.f.w();
    ASSERT_EQ(2, w.regions.count);
    for (int32_t r = 1; r <= 2; ++r) {
        EXPECT_GT(s.t.cells_in(r), 0) << r;
        for (int32_t c = 1; c <= s.t.m.NCELLS; ++c) {
            if (!s.t.m.cell_live(c) || s.t.m.CELLREG[c] != r) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                const double z = s.t.m.POS[s.t.m.NODIX(c, k)].z;
                EXPECT_TRUE(z >= 0.5 * (r - 1) - 1e-12 && z <= 0.5 * r + 1e-12) << c;
            }
        }
    }
    EXPECT_NE(std::string::npos, s.t.debug.find("MESH GENERATION LAYER 1 REGION 1\n"));
    EXPECT_NE(std::string::npos, s.t.debug.find("MESH GENERATION LAYER 2 REGION 1\n"));
    EXPECT_EQ(std::string::npos, s.t.debug.find("EEK"));
    // The surfaces and faces were freed.
    EXPECT_EQ(nullptr, s.f.record->surface_meshes);
    for (int32_t f = 1; f <= w.faces.nfaces; ++f)
        EXPECT_EQ(nullptr, w.faces[f].mesh) << f;
}

// A fixed point of the extrusion is a node of the mesh when it lies between the surfaces of
// a layer, the surfaces included; one above the top surface is left out.
TEST(LayerMesh, FixedPointsInsideTheLayersBecomeNodes) {
    layered_fixture f{{number(0), number(0.5), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    const dpoint3 points[] = {{0.5, 0.5, 1.0}, {0.3, 0.6, 0.25}, {0.6, 0.4, 1.2}};
    for (const dpoint3 &p : points) {
        const int32_t j = f.record->joints.get_joint2(p.x, p.y, f.record->bounds);
        f.record->joints[j].position.z = p.z;
        f.record->joints[j].kind = jointkind::fixpoint3;
    }
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    auto node_at = [&](const dpoint3 &p) {
        for (int32_t n = 1; n <= t.m.NODES; ++n)
            if (t.m.node_live(n) && t.m.POS[n].distance(p) < 1e-12) return n;
        return 0;
    };
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t n = node_at(points[i]);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(meshbits::joint, t.m.NODEKIND[n]);
        EXPECT_GT(t.m.NODECELLS[n].length(), 0);
    }
    EXPECT_EQ(0, node_at(points[2]));
}

// Two surfaces that lie on each other over the whole plan pinch the layer between them out:
// it gets no cells, its top face merges into its bottom face, and the layer above is meshed
// on the shared surface.
TEST(LayerMesh, APinchedLayerGetsNoCells) {
    layered_fixture f{{number(0), number(0), number(1)}};
    f.region(rectangle(0, 0, 1, 1));
    meshed_layers t{f};
    t.build();
    EXPECT_EQ("", layer_faults(t));
    EXPECT_EQ(pinchedreg, f.record->layer_domain(1).regions[1].kind);
    const domain &w = f.w();
    int32_t lower = 0, upper = 0;
    for (int32_t r = 1; r <= w.regions.count; ++r)
        (w.regions[r].layer == 1 ? lower : upper) += t.cells_in(r);
    EXPECT_EQ(0, lower);
    EXPECT_GT(upper, 0);
    EXPECT_NEAR(1.0, t.volume(), 1e-9);
}
