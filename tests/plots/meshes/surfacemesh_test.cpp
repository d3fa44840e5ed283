#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "mesh/model/domain3fixture.h"
#include "plots/meshes/plotbase3.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::error_of;

// A box of two layers, each one region: layer 1 (region 1) for 0 < z < 1 and layer 2
// (region 2) for 1 < z < 2, over the unit square in x and y, meshed in unit grid cubes of six
// tetrahedra. Surface 1 is the bottom, surface 2 the face between the layers (face 11), surface
// 3 the top; the other faces are sidewalls.
struct layered_box {
    // Built as two slabs along x, then turned (x, y, z) -> (y, z, x), which keeps every
    // tetrahedron's orientation.
    meshtest::box_domain box{2, 1, 1, {1}};
    plotbase spec;

    layered_box() {
        compmesh &m = box.m;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const dpoint3 p = m.POS[n];
            m.POS[n] = dpoint3{p.y, p.z, p.x};
        }
        m.find_bounds();
        domain &d = box.p.d;
        d.bounds.gridlock = 1e-9;
        d.regions[1].layer = 1;
        d.regions[2].layer = 2;
        for (int32_t f = 1; f <= 8; ++f) {
            d.faces[f].kind = facekind::sidewall;
            d.faces[f].level = (f - 1) / 4 + 1;
        }
        d.faces[9].level = 1;
        d.faces[10].level = 3;
        d.faces[11].level = 2;
        for (int32_t f = 9; f <= 11; ++f)
            d.faces[f].source = 1; // all over base region 1
        spec.setup(1, 0, 0, textlocator{meshtest::script, 9, 2});
        spec.surface = 2;
    }

    plotbasestate &state() {
        plotbasestate &s = plot::state_of(spec);
        s.refmesh = &box.m;
        return s;
    }
};

double area_of(const plotmesh &m) {
    dvector ones;
    ones.create(m.NODES, m.NODES);
    ones.fill(1);
    return m.plot_integrate(ones);
}

std::vector<int32_t> members(const lvector &list) {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= list.length(); ++i)
        out.push_back(list[i]);
    return out;
}

// A surface face is evaluated in the larger region, or the smaller when the larger one is a
// void brick; OnLayer chooses by layer; OnRegion by the faces' base region.
TEST(SurfaceMesh, RegionToEvaluateIn) {
    const struct {
        std::vector<int32_t> layers, regions;
        bool void_top;
        std::vector<int32_t> faces, evaluated;
    } cases[] = {
        {{}, {}, false, {11}, {2}}, {{}, {}, true, {11}, {1}},         {{1}, {}, false, {11}, {1}},
        {{2}, {}, true, {11}, {2}}, {{1, 2}, {}, false, {11}, {1, 2}}, {{}, {1}, false, {11}, {2}},
        {{}, {3}, false, {}, {}},
    };
    for (const auto &c : cases) {
        layered_box b;
        for (int32_t layer : c.layers)
            b.spec.layers.append(layer);
        for (int32_t region : c.regions)
            b.spec.regions.append(region);
        b.box.p.d.regions[2].is_void = c.void_top ? 1 : 0;
        plotbasestate &s = b.state();
        plotbase3::map_3dsurface_cells(s);
        EXPECT_EQ(members(s.plotfaces), c.faces);
        EXPECT_EQ(members(s.plotregions), c.evaluated);
        for (int32_t cell = s.marked_cells.next_set(0, 0); cell > 0;
             cell = s.marked_cells.next_set(cell, 0))
            EXPECT_TRUE(s.plotregions.find(b.box.m.CELLREG[cell]));
    }
}

// The surface plot mesh: the faces on the surface seen from above, evaluated in the chosen
// region, with the 3D points kept as source positions.
TEST(SurfaceMesh, FacesSeenFromAbove) {
    for (bool void_top : {false, true}) {
        layered_box b;
        b.box.p.d.regions[2].is_void = void_top ? 1 : 0;
        plotbasestate &s = b.state();
        plotbase3::copy_3d_surface(s);
        const plotmesh &flat = *s.pmesh;
        ASSERT_EQ(flat.basis, basisfun::tri3);
        EXPECT_NEAR(area_of(flat), 1, 1e-12);
        EXPECT_EQ(flat.NCELLS, 2);
        EXPECT_EQ(flat.NODES, 4);
        for (int32_t n = 1; n <= flat.NODES; ++n) {
            EXPECT_EQ(flat.POS[n].z, 0);
            EXPECT_EQ(flat.SRCPOS[n].z, 1);
            EXPECT_EQ(flat.POS[n].x, flat.SRCPOS[n].x);
        }
        for (int32_t c = 1; c <= flat.NCELLS; ++c) {
            EXPECT_EQ(flat.CELLREG[c], void_top ? 1 : 2);
            EXPECT_EQ(b.box.m.CELLREG[flat.SRCCELL[c]], void_top ? 1 : 2);
        }
    }
}

// With a zoom window, a cell is left out when its surface face has no node inside the window,
// even where the face crosses it.
TEST(SurfaceMesh, ZoomNeedsAFaceNodeInside) {
    const struct {
        double x0, y0, x1, y1;
        bool any;
    } windows[] = {
        {0.3, 0.3, 0.7, 0.7, false}, // inside the faces, no node
        {0.9, 0.9, 1.1, 1.1, true},  // around the corner (1, 1)
        {-1, -1, 2, 2, true},        // everything
    };
    for (const auto &w : windows) {
        layered_box b;
        b.spec.zoom = 1;
        plotbasestate &s = b.state();
        s.keepbox.xmin = w.x0;
        s.keepbox.ymin = w.y0;
        s.keepbox.xmax = w.x1;
        s.keepbox.ymax = w.y1;
        plotbase3::map_3dsurface_cells(s);
        EXPECT_EQ(s.marked_cells.count() > 0, w.any) << w.x0;
        for (int32_t cell = s.marked_cells.next_set(0, 0); cell > 0;
             cell = s.marked_cells.next_set(cell, 0)) {
            bool inside = false;
            for (int32_t k = 1; k <= 4; ++k) {
                const dpoint3 &p = b.box.m.POS[b.box.m.NODIX(cell, k)];
                inside = inside || (p.z == 1 && s.keepbox.contains(p.x, p.y));
            }
            EXPECT_TRUE(inside) << cell;
        }
    }
}

// Refinement to a sample count keeps the surface's area and its cells on the surface.
TEST(SurfaceMesh, RefinedSurface) {
    layered_box b;
    b.spec.sampled = 1;
    b.spec.points[0] = 5;
    plotbasestate &s = b.state();
    plotbase3::copy_3d_surface(s);
    EXPECT_NEAR(area_of(*s.pmesh), 1, 1e-12);
    EXPECT_GT(s.pmesh->NCELLS, 2);
    for (int32_t n = 1; n <= s.pmesh->NODES; ++n)
        EXPECT_NEAR(s.pmesh->SRCPOS[n].z, 1, 1e-12);
}

// A surface chosen by a boundary loop is refused as a script error at the plot; a mesh of
// another basis is the internal error "Illegal Basis".
TEST(SurfaceMesh, Refusals) {
    layered_box b;
    b.spec.surface = 0;
    b.spec.loop = 1;
    plotbasestate &s = b.state();
    const recordtest::raised_error e = error_of([&] { plotbase3::copy_3d_surface(s); });
    EXPECT_EQ(e.message, "Surface plots on boundary loops are not supported");
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.column, 9);

    compmesh flat(nullptr, basisfun::tri3);
    s.refmesh = &flat;
    b.spec.surface = 2;
    EXPECT_EQ(recordtest::first_line(error_of([&] { plotbase3::map_3dsurface_cells(s); }).message),
              "Error: Illegal Basis");
}

} // namespace
