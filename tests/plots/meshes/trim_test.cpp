// Trimming to a zoom window: what is kept lies in the window and covers exactly the part of
// the mesh inside it, cells wholly inside stay as they were, the mesh stays conforming, and
// every new node's source is where it stands in its source cell.
#include <algorithm>
#include <array>
#include <cmath>

#include "plots/plotfixture.h"

using plottest::xy;

namespace {

rangeinfo window_of(double x0, double y0, double x1, double y1) {
    rangeinfo r;
    r.xmin = x0;
    r.ymin = y0;
    r.xmax = x1;
    r.ymax = y1;
    return r;
}

// The area of the window's part of the unit square.
double overlap(const rangeinfo &r) {
    const double w = std::min(r.xmax, 1.0) - std::max(r.xmin, 0.0);
    const double h = std::min(r.ymax, 1.0) - std::max(r.ymin, 0.0);
    return w > 0 && h > 0 ? w * h : 0;
}

struct original_mesh {
    std::vector<std::array<dpoint, 3>> cells;
    std::vector<std::array<int32_t, 3>> rows;
    std::vector<bool> inside;
};

original_mesh remember(const plotmesh &m, const rangeinfo &window) {
    original_mesh o;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        std::array<dpoint, 3> p;
        std::array<int32_t, 3> row;
        bool in = true;
        for (int32_t k = 0; k < 3; ++k) {
            row[size_t(k)] = m.NODIX(c, k + 1);
            p[size_t(k)] = xy(m.POS[row[size_t(k)]]);
            in = in && window.contains(p[size_t(k)]);
        }
        o.cells.push_back(p);
        o.rows.push_back(row);
        o.inside.push_back(in);
    }
    return o;
}

// The properties of a trimmed mesh whose sources were its positions before the trim.
void expect_trimmed(plotmesh &m, const original_mesh &o, const rangeinfo &window) {
    const double scale = std::max({1.0, window.xmax - window.xmin, window.ymax - window.ymin});
    const double e = 1e-12 * scale;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint centre{0, 0};
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint p = xy(m.POS[m.NODIX(c, k)]);
            EXPECT_TRUE(p.x >= window.xmin - e && p.x <= window.xmax + e &&
                        p.y >= window.ymin - e && p.y <= window.ymax + e)
                << "cell " << c << " reaches outside";
            centre.x += p.x / 3;
            centre.y += p.y / 3;
        }
        const int32_t source = m.SRCCELL[c];
        ASSERT_TRUE(source >= 1 && source <= int32_t(o.cells.size())) << "cell " << c;
        const auto &p = o.cells[size_t(source) - 1];
        // Every piece turns as its source cell does: the jittered grid may hold a folded cell,
        // whose pieces are folded alike.
        const double turn =
            (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
        EXPECT_GT(plottest::cell_area(m, c) * turn, 0) << "cell " << c;
        EXPECT_TRUE(plottest::in_triangle(p[0], p[1], p[2], centre, 1e-9))
            << "cell " << c << " outside its source cell " << source;
    }
    for (size_t i = 0; i < o.cells.size(); ++i) {
        if (!o.inside[i]) continue;
        const int32_t c = int32_t(i) + 1;
        ASSERT_TRUE(m.cell_live(c)) << "inner cell " << c << " lost";
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = m.NODIX(c, k);
            EXPECT_EQ(n, o.rows[i][size_t(k) - 1]);
            EXPECT_EQ(m.POS[n].x, o.cells[i][size_t(k) - 1].x);
            EXPECT_EQ(m.POS[n].y, o.cells[i][size_t(k) - 1].y);
        }
    }
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        EXPECT_NEAR(m.SRCPOS[n].x, m.POS[n].x, 1e-12) << "node " << n;
        EXPECT_NEAR(m.SRCPOS[n].y, m.POS[n].y, 1e-12) << "node " << n;
    }
    // Conforming: a side without a neighbour lies on the window's border or the square's.
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    auto on_border = [&](const dpoint &p, const dpoint &q) {
        for (double x : {window.xmin, window.xmax, 0.0, 1.0})
            if (std::fabs(p.x - x) <= e && std::fabs(q.x - x) <= e) return true;
        for (double y : {window.ymin, window.ymax, 0.0, 1.0})
            if (std::fabs(p.y - y) <= e && std::fabs(q.y - y) <= e) return true;
        return false;
    };
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) == 0) {
                EXPECT_TRUE(
                    on_border(xy(m.POS[m.NODIX(c, rot[k][2])]), xy(m.POS[m.NODIX(c, rot[k][3])])))
                    << "cell " << c << " side " << k << " has no neighbour";
            }
    }
    EXPECT_NEAR(plottest::live_area(m), overlap(window), 1e-12 * scale * scale);
    EXPECT_EQ(meshtest::mesh_faults(m), "");
    EXPECT_TRUE(
        meshtest::eek_messages(meshtest::check_written(m, basisfun::tri3, meshcheck::shared_nodes))
            .empty());
}

} // namespace

TEST(Trim, RandomWindowsOverRandomMeshes) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> corner(-0.3, 1.3), size(0.002, 1.2);
        for (int32_t trial = 0; trial < 6; ++trial) {
            plotmesh m(basisfun::tri3, nullptr);
            plottest::build_grid(m, 6, &random, 0.35);
            // Drawn one by one: the order of a call's arguments differs by compiler.
            const double x0 = corner(random), y0 = corner(random);
            const double height = size(random), width = size(random);
            const rangeinfo window = window_of(x0, y0, x0 + width, y0 + height);
            SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
            const original_mesh o = remember(m, window);
            m.trimbox(window);
            expect_trimmed(m, o, window);
            // What the plot builder does next: the compressed mesh keeps every property.
            m.compress_cells();
            m.compress_nodes();
            EXPECT_EQ(meshtest::mesh_faults(m), "");
            EXPECT_EQ(m.SRCPOS.length(), m.NODES);
            EXPECT_EQ(m.SRCCELL.length(), m.NCELLS);
        }
    }
}

// Windows whose borders run through nodes and along sides of a regular grid.
TEST(Trim, WindowsOnGridLines) {
    const rangeinfo windows[] = {window_of(0.25, 0.25, 0.75, 0.75), window_of(0, 0, 0.5, 1),
                                 window_of(0.25, 0.125, 0.625, 0.5), window_of(-1, -1, 2, 2),
                                 window_of(0.5, 0.5, 0.5 + 1.0 / 64, 0.5 + 1.0 / 64)};
    for (const rangeinfo &window : windows) {
        plotmesh m(basisfun::tri3, nullptr);
        plottest::build_grid(m, 8);
        const original_mesh o = remember(m, window);
        m.trimbox(window);
        expect_trimmed(m, o, window);
    }
}

// A zoom window smaller than one cell, inside it: the plot keeps the cell's part in the
// window, as triangles of that cell.
TEST(Trim, WindowInsideOneCellKeepsItsPart) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 2);
    // The first cell has the corners (0,0), (0.5,0), (0.5,0.5).
    const rangeinfo window = window_of(0.3, 0.05, 0.4, 0.1);
    const original_mesh o = remember(m, window);
    m.trimbox(window);
    expect_trimmed(m, o, window);
    int32_t pieces = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        ++pieces;
        EXPECT_EQ(m.SRCCELL[c], 1);
        EXPECT_EQ(m.CELLREG[c], 1);
    }
    EXPECT_GE(pieces, 2);
}

TEST(Trim, WindowBesideTheMeshLeavesNothing) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 3);
    m.trimbox(window_of(1.5, 0.2, 2, 0.8));
    EXPECT_EQ(plottest::live_area(m), 0);
    m.compress_cells();
    m.compress_nodes();
    EXPECT_EQ(m.NCELLS, 0);
    EXPECT_EQ(m.NODES, 0);
}

// A cut side keeps its boundary id on the piece along it; the border of the window carries
// none.
TEST(Trim, PiecesKeepTheBoundaryOfTheirSide) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 4);
    m.trimbox(window_of(-0.5, -0.5, 0.6, 0.6));
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint p = xy(m.POS[m.NODIX(c, rot[k][2])]), q = xy(m.POS[m.NODIX(c, rot[k][3])]);
            const bool outer = (p.x == 0 && q.x == 0) || (p.y == 0 && q.y == 0);
            EXPECT_EQ(m.BDID(c, k), outer ? 1 : 0) << "cell " << c << " side " << k;
            EXPECT_EQ(m.NABOR(c, k) == 0,
                      outer || (p.x == 0.6 && q.x == 0.6) || (p.y == 0.6 && q.y == 0.6))
                << "cell " << c << " side " << k;
        }
    }
}
