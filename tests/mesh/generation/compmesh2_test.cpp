// The 2D mesh build: whole plane domains through the front with their boundary ids, and the
// midside nodes of tri6 and tri9 meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "mesh/fronts/front2fixture.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/model/compmesh1.h"
#include "mesh/model/compmeshfixture.h"

namespace {

using domaintest::plane_domain;
using domaintest::polygon_region;

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<dpoint> lshape() {
    return {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}};
}

// A plane domain built and gridded as the 2D driver does, its mesh of the given target basis.
struct built_domain {
    plane_domain p;
    front2test::target_mesh m;

    void build(int32_t ngrid, uint8_t target_basis) {
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        p.d.phoney_sheets();
        p.d.build_2d_domain(build);
        p.d.build_features(build, ngrid);
        m.target_basis = target_basis;
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
    }
};

double vertex_area(const coremesh &m, int32_t c) {
    const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &d = m.POS[m.NODIX(c, 3)];
    return ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
}

// The L-shape, with and without a square hole, meshes without an unclosed front into positive
// triangles whose areas sum to the domain's; every open side carries the edge it lies on, and
// a cell with fewer than two boundary vertices carries no boundary id.
TEST(CompMesh2, LShapesMeshWithTheirBoundaryIds) {
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "with a hole" : "plain");
        built_domain b;
        polygon_region(b.p, lshape());
        if (hole) polygon_region(b.p, rectangle(0.1, 0.1, 0.3, 0.3), excludereg);
        b.build(10, basisfun::tri3);
        const std::string written = meshtest::debug_written(
            [&] { ASSERT_TRUE(compmesh2::newmesh(b.m, true, "Grid", 3, 1, 0)); });
        EXPECT_TRUE(meshtest::eek_messages(written).empty()) << written;
        for (const std::string &pause : b.m.pauses)
            EXPECT_EQ(std::string::npos, pause.find("Frontal Mesh not Closed!"));
        compmesh &m = b.m;
        double sum = 0;
        int32_t cells = 0;
        const int32_t(&rot)[4][10] = basisfun::tri_rotation;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            ++cells;
            const double area = vertex_area(m, c);
            EXPECT_GT(area, 0) << c;
            sum += area;
            int32_t on_boundary = 0;
            for (int32_t k = 1; k <= 3; ++k)
                if (m.NODEKIND[m.NODIX(c, k)] != meshbits::interior) ++on_boundary;
            for (int32_t k = 1; k <= 3; ++k) {
                if (on_boundary < 2) {
                    EXPECT_EQ(0, m.BDID(c, k)) << c;
                }
                if (m.NABOR(c, k) != 0) continue;
                const int32_t id = m.BDID(c, k);
                ASSERT_GT(id, 0) << c << " " << k;
                const edgerec &e = b.p.d.edge_list[id];
                const dpoint3 &s = b.p.d.joints[e.first].position,
                              &t = b.p.d.joints[e.second].position;
                for (int32_t v : {rot[k][2], rot[k][3]})
                    EXPECT_LT(meshtest::segment_distance(m.POS[m.NODIX(c, v)], s, t), 1e-12);
            }
        }
        EXPECT_GT(cells, 50);
        const double area = hole ? 0.75 - 0.04 : 0.75;
        EXPECT_NEAR(area, sum, 1e-12 * area);
        EXPECT_TRUE(
            meshtest::eek_messages(meshtest::check_written(m, basisfun::tri3, 127)).empty());
    }
}

// The nodes along each side, in the cell's order from the side's first vertex to its second.
std::vector<int32_t> side_nodes(const coremesh &m, int32_t c, int32_t j, bool thirds) {
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    if (thirds)
        return {m.NODIX(c, rot[j][2]), m.NODIX(c, 3 + j), m.NODIX(c, 6 + j), m.NODIX(c, rot[j][3])};
    return {m.NODIX(c, rot[j][2]), m.NODIX(c, 3 + j), m.NODIX(c, rot[j][3])};
}

// tri6 and tri9: every side gets its own nodes once, shared by the cells on either side (in
// opposite orders), at its middle or its thirds; those on the boundary are edge nodes.
TEST(CompMesh2, MidsideNodesAreSharedAcrossSides) {
    for (uint8_t basis : {basisfun::tri6, basisfun::tri9}) {
        const bool thirds = basis == basisfun::tri9;
        SCOPED_TRACE(thirds ? "tri9" : "tri6");
        built_domain b;
        polygon_region(b.p, lshape());
        b.build(6, basis);
        ASSERT_TRUE(compmesh2::newmesh(b.m, true, "Grid", 3, 1, 0));
        const compmesh &m = b.m;
        EXPECT_EQ(basis, m.basis);
        EXPECT_GT(m.NCELLS, 20);
        std::set<int32_t> vertices;
        int32_t sides = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k) {
                vertices.insert(m.NODIX(c, k));
                if (m.NABOR(c, k) <= 0 || m.NABOR(c, k) > c) ++sides;
            }
        EXPECT_EQ(int32_t(vertices.size()) + (thirds ? 2 : 1) * sides, m.NODES);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t j = 1; j <= 3; ++j) {
                const std::vector<int32_t> mine = side_nodes(m, c, j, thirds);
                for (size_t q = 1; q + 1 < mine.size(); ++q) {
                    const double u = double(q) / (mine.size() - 1);
                    const dpoint3 &g = m.POS[mine.front()], &h = m.POS[mine.back()],
                                  &n = m.POS[mine[q]];
                    EXPECT_NEAR(g.x + u * (h.x - g.x), n.x, 1e-14);
                    EXPECT_NEAR(g.y + u * (h.y - g.y), n.y, 1e-14);
                }
                const int32_t f = m.NABOR(c, j);
                if (f <= 0) {
                    for (size_t q = 1; q + 1 < mine.size(); ++q)
                        EXPECT_EQ(meshbits::edge, m.NODEKIND[mine[q]]);
                    continue;
                }
                std::vector<int32_t> theirs = side_nodes(m, f, m.nabor_index(f, c), thirds);
                std::reverse(theirs.begin(), theirs.end());
                EXPECT_EQ(mine, theirs) << c << " " << j;
            }
        EXPECT_TRUE(meshtest::eek_messages(meshtest::check_written(b.m, basis, 127 | 256)).empty());
    }
}

// The midside nodes are numbered on from the vertices in cell order, side by side, each side
// in the lower-numbered of its two cells, and the vertices stay as they were.
TEST(CompMesh2, MidsideNodesAreNumberedInCellOrder) {
    for (uint8_t basis : {basisfun::tri6, basisfun::tri9}) {
        const bool thirds = basis == basisfun::tri9;
        SCOPED_TRACE(thirds ? "tri9" : "tri6");
        built_domain b;
        polygon_region(b.p, lshape());
        b.build(12, basisfun::tri3);
        ASSERT_TRUE(compmesh2::newmesh(b.m, true, "Grid", 3, 1, 0));
        compmesh &m = b.m;
        const int32_t vertices = m.NODES;
        std::vector<dpoint3> positions;
        for (int32_t n = 1; n <= vertices; ++n)
            positions.push_back(m.POS[n]);
        compmesh2::midsides2(m, basis);
        int32_t next = vertices;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t f = m.NABOR(c, j);
                if (f > 0 && f < c) continue;
                ASSERT_EQ(++next, m.NODIX(c, 3 + j)) << c << " " << j;
                if (thirds) {
                    ASSERT_EQ(++next, m.NODIX(c, 6 + j)) << c << " " << j;
                }
            }
        EXPECT_EQ(next, m.NODES);
        for (int32_t n = 1; n <= vertices; ++n) {
            EXPECT_EQ(positions[size_t(n) - 1].x, m.POS[n].x);
            EXPECT_EQ(positions[size_t(n) - 1].y, m.POS[n].y);
        }
        EXPECT_TRUE(meshtest::eek_messages(meshtest::check_written(m, basis, 127 | 256)).empty());
    }
}

// A table surface: grid points outside every region make no nodes (and the grid cells
// touching them no triangles), those within a thousandth of the cell diagonal of a joint or
// edge node reuse it with its kind and spacing, and the rest become nodes at the table's
// heights.
TEST(CompMesh2, ATableSurfaceIsMeshedOnItsGrid) {
    built_domain b;
    polygon_region(b.p, rectangle(0, 0, 1, 1));
    b.build(4, basisfun::tri3);
    compmesh &m = b.m;
    const int32_t edge_nodes = m.NODES;
    // The grid's inner lines run through the edge nodes nearest the middles of the sides.
    double xm = 0, ym = 0;
    for (int32_t n = 1; n <= edge_nodes; ++n) {
        const dpoint3 &p = m.POS[n];
        if (p.y == 0 && std::fabs(p.x - 0.5) < std::fabs(xm - 0.5)) xm = p.x;
        if (p.x == 0 && std::fabs(p.y - 0.5) < std::fabs(ym - 0.5)) ym = p.y;
    }
    ASSERT_GT(xm, 0);
    ASSERT_GT(ym, 0);
    dlintab &table = b.p.d.sheet_table;
    table.dimension = 2;
    table.X.resize(4, 4);
    table.Y.resize(3, 3);
    table.resize(4, 3, 0);
    const double xs[] = {-0.5, 1e-5, xm, 1}, ys[] = {0, ym, 1};
    for (int32_t k = 1; k <= 4; ++k)
        table.X[k] = xs[k - 1];
    for (int32_t j = 1; j <= 3; ++j) {
        table.Y[j] = ys[j - 1];
        for (int32_t k = 1; k <= 4; ++k)
            table.F2[j][k] = 0.25 * j + k;
    }
    b.p.d.table_surface = 1;
    std::vector<double> scales(m.SCALE.begin(), m.SCALE.end());
    ASSERT_TRUE(compmesh2::newmesh(m, false, "Grid", 3, 1, 0));
    ASSERT_EQ(edge_nodes + 1, m.NODES);
    const dpoint3 &made = m.POS[m.NODES];
    EXPECT_EQ(xm, made.x);
    EXPECT_EQ(ym, made.y);
    EXPECT_EQ(0.25 * 2 + 3, made.z);
    EXPECT_EQ(meshbits::interior, m.NODEKIND[m.NODES]);
    EXPECT_EQ(1, m.KINDEX[m.NODES]);
    for (int32_t n = 1; n <= edge_nodes; ++n) {
        EXPECT_NE(meshbits::interior, m.NODEKIND[n]);
        EXPECT_EQ(scales[size_t(n - 1)], m.SCALE[n]);
        EXPECT_GE(m.POS[n].x, 0);
    }
    EXPECT_EQ(8, m.NCELLS);
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        EXPECT_GT(vertex_area(m, c), 0);
        sum += vertex_area(m, c);
    }
    EXPECT_NEAR(1, sum, 1e-15);
}

// A surface of a layered domain: its mesh never takes midside nodes, and the surface domain's
// bounds take in every node.
TEST(CompMesh2, ASurfaceIsMeshedWithoutMidsides) {
    built_domain b;
    polygon_region(b.p, rectangle(0, 0, 1, 1));
    b.build(4, basisfun::tri6);
    ASSERT_TRUE(compmesh2::grid_surface(b.m, 1, nullptr));
    EXPECT_EQ(basisfun::tri3, b.m.basis);
    EXPECT_GT(b.m.NCELLS, 10);
    const dbox &box = b.p.d.bounds.BOX;
    for (int32_t n = 1; n <= b.m.NODES; ++n)
        EXPECT_TRUE(box.contains(b.m.POS[n])) << n;
}

TEST(CompMesh2, OnlyTri6AndTri9HaveMidsides) {
    built_domain b;
    polygon_region(b.p, rectangle(0, 0, 1, 1));
    b.build(3, basisfun::tri3);
    ASSERT_TRUE(compmesh2::newmesh(b.m, false, "Grid", 3, 1, 0));
    EXPECT_EQ("Error: ILLEGAL ORDER", meshtest::first_line(meshtest::error_of(
                                          [&] { compmesh2::midsides2(b.m, basisfun::tet10); })));
}

} // namespace
