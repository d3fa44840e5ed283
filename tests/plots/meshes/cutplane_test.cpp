#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fem/femfixture.h"
#include "mesh/meshfixture.h"
#include "plots/meshes/plotbase3.h"
#include "plots/plotfixture.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::error_of;
using recordtest::place;
using recordtest::problem_fixture;

// The unit cube in n^3 grid cubes of six tetrahedra (tet4, or tet10 with straight edges) as
// the problem's mesh, material 1, outer faces on boundary 1, the domain's point tolerance
// 1e-9.
compmesh &cube_mesh(problem_fixture &f, int32_t n, uint8_t basis) {
    f.pd.mesh.reset(new compmesh(&f.pd, basisfun::tet4, false, false));
    compmesh &m = *f.pd.mesh;
    m.attach_domain(&f.geometry.d);
    f.geometry.d.bounds.gridlock = 1e-9;
    if (basis == basisfun::tet10)
        meshtest::build_tet10(m, n);
    else
        meshtest::build_tet4(m, n);
    for (int32_t node = 1; node <= m.NODES; ++node)
        m.POS[node] = dpoint3{m.POS[node].x / n, m.POS[node].y / n, m.POS[node].z / n};
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.CELLMAT[c] = 1;
        for (int32_t k = 1; k <= 4; ++k)
            if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
    }
    m.find_bounds();
    return m;
}

// A cut record on the problem's mesh through the plane a x + b y + c z + d = 0, unsampled.
plotbasestate &cut_record(problem_fixture &f, double a, double b, double c, double d) {
    plotbase &base = place(f);
    base.cut = 1;
    base.sampled = 0;
    base.points[0] = 0;
    plotbasestate &s = plot::state_of(base);
    s.refmesh = f.pd.mesh.get();
    s.pdedat = &f.pd;
    plotbase3::plane_axes(s, a, b, c, d);
    return s;
}

double area_of(const plotmesh &m) {
    dvector ones;
    ones.create(m.NODES, m.NODES);
    ones.fill(1);
    return m.plot_integrate(ones);
}

// Every live triangle once: no two share their vertex set.
int32_t repeated_triangles(const plotmesh &m) {
    std::set<std::vector<int32_t>> seen;
    int32_t repeats = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        std::vector<int32_t> v{m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3)};
        std::sort(v.begin(), v.end());
        if (!seen.insert(v).second) ++repeats;
    }
    return repeats;
}

int32_t live_cells(const coremesh &m) {
    int32_t count = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        count += m.cell_live(c) ? 1 : 0;
    return count;
}

// The plane's axes by the dominant component of its normal: x first on ties, y negated.
TEST(CutPlane, AxesFollowTheDominantComponent) {
    problem_fixture f(3);
    const struct {
        double a, b, c;
        int32_t tag;
        dpoint3 normal, u, v;
    } cases[] = {
        {1, 0, 0, 1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {0, 1, 0, 2, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {0, 0, 1, 3, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {0, 0, -2, 3, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const auto &c : cases) {
        plotbasestate &s = cut_record(f, c.a, c.b, c.c, 0.5);
        EXPECT_EQ(s.normaltag, c.tag) << c.a << c.b << c.c;
        EXPECT_EQ((dpoint3{s.pcoef[1], s.pcoef[2], s.pcoef[3]}.distance(c.normal)), 0);
        EXPECT_NEAR((dpoint3{s.pmatrix[1], s.pmatrix[2], s.pmatrix[3]}.distance(c.u)), 0, 1e-15);
        EXPECT_NEAR((dpoint3{s.pmatrix[4], s.pmatrix[5], s.pmatrix[6]}.distance(c.v)), 0, 1e-15);
    }
    // |a| = |b| >= |c| counts as x-dominant, and so does |a| = |c| > |b|.
    for (const dpoint3 &n : {dpoint3{1, -1, 0.5}, dpoint3{2, 2, 2}, dpoint3{-1, 0.5, 1}}) {
        EXPECT_EQ(cut_record(f, n.x, n.y, n.z, 0).normaltag, 1) << n.x << n.y << n.z;
    }
    EXPECT_EQ(cut_record(f, 0.5, 1, -1, 0).normaltag, 3);
    // The plane stays the one given, whatever the sign of pcoef.
    plotbasestate &s = cut_record(f, 0, 2, 0, -1);
    EXPECT_EQ(s.cutplane.distance(dpoint3{7, 0.5, -3}), 0);
    EXPECT_GT(s.cutplane.distance(dpoint3{0, 1, 0}), 0);
}

// For random planes, unproject undoes project on the plane, and project_box spans the box.
TEST(CutPlane, ProjectionRoundTrip) {
    problem_fixture f(3);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> any(-10, 10);
    for (int32_t trial = 0; trial < 200; ++trial) {
        plotbasestate &s = cut_record(f, any(random), any(random), any(random), any(random));
        for (int32_t k = 0; k < 5; ++k) {
            dpoint3 p;
            s.cutplane.project(p, dpoint3{any(random), any(random), any(random)});
            dpoint3 st{0, 0, 42}, back;
            plotbase3::project(s, st, p);
            EXPECT_EQ(st.z, 42);
            plotbase3::unproject(s, back, st.x, st.y);
            ASSERT_NEAR(back.distance(p), 0, 1e-12) << trial;
        }
    }
    plotbasestate &s = cut_record(f, 0, 0, 1, -0.5);
    s.spec->bounds[2] = -7;
    dbox box;
    box.min = dpoint3{-1, 2, 0};
    box.max = dpoint3{3, 5, 1};
    plotbase3::project_box(s, box);
    // x and y span the corners' plot coordinates; z stays as it was.
    const double expected[5] = {-1, 2, -7, 3, 5};
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(s.spec->bounds[k], expected[k]) << k;
    }
}

// The two entries without a build: the cut of one face stops with an internal error naming
// it, and unprojectx changes nothing of the plane it reads.
TEST(CutPlane, FaceCutAndDroppedUnprojection) {
    problem_fixture f(3);
    plotbasestate &s = cut_record(f, 1, 2, 3, -4);
    const std::vector<double> before(s.bmatrix, s.bmatrix + 7);
    plotbase3::unprojectx(s, 0, 2.5, -1);
    EXPECT_EQ(std::vector<double>(s.bmatrix, s.bmatrix + 7), before);
    const recordtest::raised_error e = error_of([&] { plotbase3::face_cut_3d(s); });
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(e.message.find("Face_cut_3d is not implemented"), std::string::npos) << e.message;
}

// A normal of no length is a script error at the plot, not a plane of NaNs.
TEST(CutPlane, ZeroNormalIsAScriptError) {
    problem_fixture f(3);
    plotbase &base = place(f);
    plotbasestate &s = plot::state_of(base);
    // Named, so that the normals outlive the loop's range (array literals would end with it).
    const double normals[2][3] = {{0, 0, 0}, {NAN, 1, 0}};
    for (const double *n : normals) {
        const recordtest::raised_error e =
            error_of([&] { plotbase3::plane_axes(s, n[0], n[1], n[2], 1); });
        EXPECT_EQ(e.message, "Cut plane has no normal");
        EXPECT_EQ(e.line, 4);
        EXPECT_EQ(e.column, 7);
    }
}

// The plane from the record's cut equation, evaluated by the problem's evaluator at the origin.
TEST(CutPlane, PlaneFromTheCutEquation) {
    femtest::solver_record thread;
    problem_fixture f(3);
    compmesh &mesh = cube_mesh(f, 1, basisfun::tet4);
    trvnTLS::bind(trvnTLS::current(), &f.pd);
    plotbase &base = place(f);
    base.cut = 1;
    // 2 y - 1 = 0, with its derivatives.
    base.cut_equation =
        compose(treeops::subop,
                compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(new tree(2))),
                tree_ptr(new tree(1.0)))
            .release();
    base.cut_coeffs.resize(3, 3);
    base.cut_coeffs.replace(1, new tree(0.0));
    base.cut_coeffs.replace(2, new tree(2.0));
    base.cut_coeffs.replace(3, new tree(0.0));
    plotbasestate &s = plot::state_of(base);
    s.refmesh = &mesh;
    s.pdedat = &f.pd;
    plotbase3::infer_cutplane(s);
    EXPECT_EQ(s.normaltag, 2);
    EXPECT_EQ(s.cutplane.distance(dpoint3{0.3, 0.5, 0.9}), 0);
    EXPECT_DOUBLE_EQ(s.pcoef[4], 0.5);

    // Validation builds the whole cut: the window is the domain box's projection.
    base.points[0] = 0;
    base.sampled = 0;
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_NEAR(area_of(*s.pmesh), 1, 1e-10);
    EXPECT_EQ(base.bounds[0], 0);
    EXPECT_EQ(base.bounds[3], 1);
}

// Cuts of unit cubes: the plot mesh covers the section's area, each face triangle once, its
// nodes shared, source positions on the plane, and plot positions its plot coordinates.
TEST(CutPlane, SectionsOfUnitCubes) {
    const double hexagon = 3 * std::sqrt(3.0) / 4;
    const struct {
        double a, b, c, d, area;
    } planes[] = {
        {0, 0, 1, -0.5, 1},            // through mesh faces when n is even
        {1, 1, 1, -1.5, hexagon},      // a regular hexagon
        {1, -1, 0, 0, std::sqrt(2.0)}, // along the tetrahedra's diagonal faces
        {0.2, 0.3, 1, -0.61, 0},       // a tilted plane, area from its normal
    };
    for (uint8_t basis : {basisfun::tet4, basisfun::tet10})
        for (int32_t n : {1, 2, 3})
            for (const auto &p : planes) {
                problem_fixture f(3);
                compmesh &mesh = cube_mesh(f, n, basis);
                plotbasestate &s = cut_record(f, p.a, p.b, p.c, p.d);
                plotbase3::cut_3d_cells(s);
                const plotmesh &flat = *s.pmesh;
                SCOPED_TRACE(testing::Message() << int(basis) << " n=" << n << " plane " << p.a
                                                << "," << p.b << "," << p.c << "," << p.d);
                ASSERT_EQ(flat.basis, basisfun::tri3);
                const double area = p.area > 0 ? p.area : std::hypot(p.a, p.b, p.c) / p.c;
                EXPECT_NEAR(area_of(flat), area, 1e-10);
                EXPECT_EQ(repeated_triangles(flat), 0);
                EXPECT_EQ(meshtest::mesh_faults(flat), "");
                for (int32_t node = 1; node <= flat.NODES; ++node) {
                    const dpoint3 &source = flat.SRCPOS[node];
                    EXPECT_NEAR(s.cutplane.distance(source), 0, 1e-12);
                    dpoint3 st{0, 0, 0};
                    plotbase3::project(s, st, source);
                    EXPECT_EQ(flat.POS[node].distance(st), 0);
                }
                // Every triangle turns the same way in plot coordinates and knows its source.
                for (int32_t c = 1; c <= flat.NCELLS; ++c) {
                    EXPECT_GT(plottest::cell_area(flat, c), 0) << c;
                    const int32_t source = flat.SRCCELL[c];
                    ASSERT_TRUE(source >= 1 && source <= mesh.NCELLS) << c;
                }
            }
}

// The z = 1/2 plane through the faces of a cube of 2^3 grid cubes gives each face triangle
// once: two per grid square (eight sub-triangles of each for tet10, which is split linear).
TEST(CutPlane, PlaneAlongMeshFaces) {
    for (uint8_t basis : {basisfun::tet4, basisfun::tet10}) {
        problem_fixture f(3);
        cube_mesh(f, 2, basis);
        plotbasestate &s = cut_record(f, 0, 0, 1, -0.5);
        plotbase3::cut_3d_cells(s);
        EXPECT_EQ(live_cells(*s.pmesh), basis == basisfun::tet4 ? 8 : 32);
        EXPECT_EQ(s.pmesh->NODES, basis == basisfun::tet4 ? 9 : 25);
        // Marks lie on the outline of the section only.
        for (int32_t c = 1; c <= s.pmesh->NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                if (s.pmesh->BDID(c, k) != 0) {
                    EXPECT_EQ(s.pmesh->NABOR(c, k), 0) << c << " " << k;
                }
    }
}

// A plane that only touches an edge or a corner of the cube adds nothing.
TEST(CutPlane, TouchingPlanesAddNothing) {
    const double planes[][4] = {{1, 1, 0, -2}, {1, 1, 1, -3}, {1, 0, 0, 1}};
    for (const auto &p : planes) {
        problem_fixture f(3);
        cube_mesh(f, 2, basisfun::tet4);
        plotbasestate &s = cut_record(f, p[0], p[1], p[2], p[3]);
        plotbase3::cut_3d_cells(s);
        EXPECT_EQ(live_cells(*s.pmesh), 0) << p[0] << p[1] << p[2] << p[3];
    }
}

// Without a sample count the target cell size is the diagonal of the cut cells' box / 100;
// with one, refinement makes the slice finer without changing its area.
TEST(CutPlane, SampleCountSetsTheCellSize) {
    for (int32_t points : {0, 1, 11}) {
        problem_fixture f(3);
        cube_mesh(f, 1, basisfun::tet4);
        plotbasestate &s = cut_record(f, 0, 0, 1, -0.5);
        s.spec->points[0] = points;
        s.spec->sampled = points == 11 ? 1 : 0;
        plotbase3::cut_3d_cells(s);
        EXPECT_DOUBLE_EQ(s.cellsize, std::sqrt(3.0) / (points > 1 ? points - 1 : 100)) << points;
        EXPECT_NEAR(area_of(*s.pmesh), 1, 1e-10);
        if (points == 11) {
            EXPECT_GT(live_cells(*s.pmesh), 8);
            EXPECT_EQ(repeated_triangles(*s.pmesh), 0);
        }
    }
}

// Regions, layers and a zoom window select the cut cells.
TEST(CutPlane, SelectionByRegionAndWindow) {
    problem_fixture f(3);
    compmesh &mesh = cube_mesh(f, 2, basisfun::tet4);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        const dpoint3 centre = mesh.cell_centre(c, basisfun::tet4);
        mesh.CELLREG[c] = mesh.CELLMAT[c] = centre.x < 0.5 ? 1 : 2;
    }
    plotbasestate &s = cut_record(f, 0, 0, 1, -0.25);
    s.spec->regions.append(2);
    plotbase3::cut_3d_cells(s);
    EXPECT_NEAR(area_of(*s.pmesh), 0.5, 1e-12);
    for (int32_t c = 1; c <= s.pmesh->NCELLS; ++c)
        EXPECT_EQ(s.pmesh->CELLREG[c], 2);

    // A window in the far corner selects the cut cells with a node in it.
    plotbasestate &w = cut_record(f, 0, 0, 1, -0.25);
    w.spec->zoom = 1;
    w.keepbox.xmin = w.keepbox.ymin = 0.6;
    w.keepbox.xmax = w.keepbox.ymax = 1.1;
    plotbase3::map_3dcut_cells(w);
    EXPECT_GT(w.marked_cells.count(), 0);
    for (int32_t c = w.marked_cells.next_set(0, 0); c > 0; c = w.marked_cells.next_set(c, 0))
        for (int32_t k = 1; k <= 4; ++k) {
            const dpoint3 &p = mesh.POS[mesh.NODIX(c, k)];
            EXPECT_GE(p.x, 0.5);
            EXPECT_GE(p.y, 0.5);
        }
}

// Material interfaces are marked on the slice and their nodes split.
TEST(CutPlane, MaterialInterfaces) {
    problem_fixture f(3);
    compmesh &mesh = cube_mesh(f, 2, basisfun::tet4);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        const dpoint3 centre = mesh.cell_centre(c, basisfun::tet4);
        mesh.CELLREG[c] = mesh.CELLMAT[c] = centre.x < 0.5 ? 1 : 2;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t nabor = mesh.NABOR(c, k);
            if (nabor <= 0) continue;
            const dpoint3 other = mesh.cell_centre(nabor, basisfun::tet4);
            if ((centre.x < 0.5) != (other.x < 0.5)) mesh.BDID(c, k) = 2;
        }
    }
    plotbasestate &s = cut_record(f, 0, 0, 1, -0.3);
    s.spec->sampled = 1;
    s.spec->points[0] = 3;
    plotbase3::cut_3d_cells(s);
    const plotmesh &flat = *s.pmesh;
    EXPECT_NEAR(area_of(flat), 1, 1e-10);
    int32_t interface_sides = 0;
    for (int32_t c = 1; c <= flat.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (flat.NABOR(c, k) < 0) {
                ++interface_sides;
                EXPECT_EQ(flat.BDID(c, k), 1);
            }
    EXPECT_GT(interface_sides, 0);
}

// The hash finds what the scan finds: the first live node within the tolerance on every axis.
TEST(NodeHash, AgreesWithTheScan) {
    std::mt19937 random(11);
    for (double tolerance : {0.0, 1e-9, 0.01, 0.3}) {
        plotmesh scanned(basisfun::tri3, nullptr), hashed(basisfun::tri3, nullptr);
        plotbase3::node_hash hash(tolerance);
        std::uniform_int_distribution<int32_t> grid(-3, 3);
        std::uniform_real_distribution<double> jitter(-1.5, 1.5);
        for (int32_t i = 0; i < 3000; ++i) {
            // Points on a coarse grid, shifted by about the tolerance, so that many fall near
            // cell borders and within reach of several nodes.
            const double step = tolerance > 0 ? 2 * tolerance : 0.1;
            const dpoint3 p{grid(random) * step + jitter(random) * tolerance,
                            grid(random) * step + jitter(random) * tolerance,
                            grid(random) * step + jitter(random) * tolerance};
            bool made = false;
            const int32_t before = scanned.NODES;
            const int32_t expected = scanned.match_node(p, tolerance, 0);
            ASSERT_EQ(hash.match(hashed, p, made), expected) << tolerance << " " << i;
            EXPECT_EQ(made, scanned.NODES > before);
        }
    }
}

} // namespace
