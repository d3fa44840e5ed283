// Contour tracing: every traced point lies where the mesh's linear values reach the level,
// a line runs from cell to neighbouring cell, open lines are traced whole from their ends,
// closed ones come back to their start, and across a material interface a line goes on only
// where the other material's values reach the level too.
#include <cstdlib>
#include <functional>

#include "baselib/containers/dvector.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "plots/plotfixture.h"

using plottest::xy;

namespace {

struct traced_level {
    std::vector<std::vector<dpoint>> lines;
    int32_t drawn = 0; // polylines the picture received
};

// The contour lines of the level, from the debug trace, with the polylines drawn.
traced_level trace_level(plotmesh &m, const dvector &values, double level) {
    drawing picture;
    rangeinfo unit;
    unit.xmax = unit.ymax = 1;
    picture.set_window(unit, false);
    dpointvector labels;
    char *text = nullptr;
    size_t size = 0;
    FILE *debug = open_memstream(&text, &size);
    m.start_contour(picture, values, level, labels, nullptr, debug);
    fclose(debug);
    traced_level result;
    result.lines = plottest::traced_polylines(std::string(text, size));
    free(text);
    result.drawn = plottest::count_items(plottest::load_items(picture.current), DLpoly);
    return result;
}

dvector node_values(const plotmesh &m, const std::function<double(const dpoint3 &)> &f) {
    dvector values;
    values.create(m.NODES, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n)
        values[n] = f(m.POS[n]);
    return values;
}

// Whether the point lies on a side of a live cell where the linear interpolant of the values
// along the side reaches the level.
bool on_level_side(const plotmesh &m, const dvector &values, const dpoint &p, double level) {
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t a = m.NODIX(c, rot[k][2]), b = m.NODIX(c, rot[k][3]);
            const dpoint pa = xy(m.POS[a]), pb = xy(m.POS[b]);
            const double length = pa.distance(pb);
            const double t = pa.distance(p) / length;
            if (std::fabs(plottest::area(pa, pb, p)) > 1e-12 * length || t > 1 + 1e-12) continue;
            if (std::fabs(values[a] + t * (values[b] - values[a]) - level) <= 1e-9) return true;
        }
    }
    return false;
}

bool share_a_cell(const plotmesh &m, const dpoint &p, const dpoint &q) {
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && plottest::in_cell(m, c, p, 1e-9) && plottest::in_cell(m, c, q, 1e-9))
            return true;
    return false;
}

bool on_outline(const dpoint &p) {
    const double e = 1e-12;
    return std::fabs(p.x) <= e || std::fabs(p.x - 1) <= e || std::fabs(p.y) <= e ||
           std::fabs(p.y - 1) <= e;
}

} // namespace

TEST(Contour, StraightLevelsOfALinearField) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        std::mt19937 random(seed);
        plotmesh m(basisfun::tri3, nullptr);
        plottest::build_grid(m, 7, &random, 0.3);
        const dvector u = node_values(m, [](const dpoint3 &p) { return p.x + 2 * p.y; });
        for (double level : {0.05, 0.3, 0.77, 1.5, 2.2, 2.93}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " level " + std::to_string(level));
            const traced_level traced = trace_level(m, u, level);
            // A straight line across the convex square: one piece, traced from end to end.
            ASSERT_EQ(traced.lines.size(), 1u);
            EXPECT_EQ(traced.drawn, 1);
            const std::vector<dpoint> &line = traced.lines[0];
            ASSERT_GE(line.size(), 2u);
            // A cell is crossed at most once: one point where the line starts, one per cell.
            EXPECT_LE(line.size(), size_t(m.NCELLS) + 1);
            EXPECT_TRUE(on_outline(line.front()));
            EXPECT_TRUE(on_outline(line.back()));
            for (size_t i = 0; i < line.size(); ++i) {
                EXPECT_NEAR(line[i].x + 2 * line[i].y, level, 1e-12) << "point " << i;
                if (i > 0) {
                    EXPECT_TRUE(share_a_cell(m, line[i - 1], line[i])) << "point " << i;
                }
            }
        }
    }
}

TEST(Contour, ClosedLevelComesBackToItsStart) {
    std::mt19937 random(7);
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 10, &random, 0.3);
    const dvector u = node_values(m, [](const dpoint3 &p) {
        return (p.x - 0.5) * (p.x - 0.5) + (p.y - 0.45) * (p.y - 0.45);
    });
    const double level = 0.06;
    const traced_level traced = trace_level(m, u, level);
    ASSERT_EQ(traced.lines.size(), 1u);
    const std::vector<dpoint> &line = traced.lines[0];
    ASSERT_GE(line.size(), 8u);
    EXPECT_NEAR(line.front().x, line.back().x, 1e-12);
    EXPECT_NEAR(line.front().y, line.back().y, 1e-12);
    for (size_t i = 0; i < line.size(); ++i) {
        EXPECT_FALSE(on_outline(line[i]));
        EXPECT_TRUE(on_level_side(m, u, line[i], level)) << "point " << i;
        if (i > 0) {
            EXPECT_TRUE(share_a_cell(m, line[i - 1], line[i])) << "point " << i;
        }
    }
}

// On a grid whose rows of nodes lie at y = 0, 1/4 ... 1, the level 0 equals both ends of the
// bottom sides, and no value lies below it: no side starts a line.
TEST(Contour, LevelEqualToBothEndsStartsNothing) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 4);
    const dvector u = node_values(m, [](const dpoint3 &p) { return p.y; });
    EXPECT_TRUE(trace_level(m, u, 0).lines.empty());
    EXPECT_EQ(trace_level(m, u, 0.6).lines.size(), 1u);
}

TEST(Contour, DebugTraceNamesTheLevel) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 2);
    const dvector u = node_values(m, [](const dpoint3 &p) { return p.x; });
    drawing picture;
    dpointvector labels;
    char *text = nullptr;
    size_t size = 0;
    FILE *debug = open_memstream(&text, &size);
    m.start_contour(picture, u, 0.25, labels, "c", debug);
    fclose(debug);
    const std::string written(text, size);
    free(text);
    EXPECT_EQ(written.substr(0, written.find('\n') + 1), "CONTOUR c 0.25\n");
    ASSERT_EQ(plottest::traced_polylines(written).size(), 1u);
}

// Left of x = 0.5 material 1 with values y, right of it material 2 with values y + shift: the
// level 0.45 runs at y = 0.45 on the left and at 0.45 - shift on the right.
TEST(Contour, InterfaceIsCrossedOnlyWhereTheOtherSideReachesTheLevel) {
    struct row {
        double shift;
        size_t lines;
    };
    for (const row &r : {row{0.03, 1}, row{0.3, 2}}) {
        SCOPED_TRACE("shift " + std::to_string(r.shift));
        plotmesh m(basisfun::tri3, nullptr);
        plottest::build_grid(m, 8);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            double x = 0;
            for (int32_t k = 1; k <= 3; ++k)
                x += m.POS[m.NODIX(c, k)].x / 3;
            m.CELLMAT[c] = x < 0.5 ? 1 : 2;
        }
        m.replicate2();
        dvector u;
        u.create(m.NODES, m.NODES);
        for (int32_t n = 1; n <= m.NODES; ++n)
            u[n] = m.POS[n].y + (m.CELLMAT[m.NODECELLS[n][1]] == 2 ? r.shift : 0);
        const double level = 0.45;
        const traced_level traced = trace_level(m, u, level);
        ASSERT_EQ(traced.lines.size(), r.lines);
        EXPECT_EQ(traced.drawn, int32_t(r.lines));
        for (const std::vector<dpoint> &line : traced.lines)
            for (size_t i = 0; i < line.size(); ++i) {
                const double own = line[i].x < 0.5 ? level : level - r.shift;
                // A point on the interface carries the level of the material that traced it.
                if (std::fabs(line[i].x - 0.5) > 1e-12) {
                    EXPECT_NEAR(line[i].y, own, 1e-12);
                }
                if (i > 0) {
                    EXPECT_TRUE(share_a_cell(m, line[i - 1], line[i]));
                }
            }
        if (r.lines == 1) {
            const std::vector<dpoint> &line = traced.lines[0];
            EXPECT_NEAR(std::min(line.front().x, line.back().x), 0, 1e-12);
            EXPECT_NEAR(std::max(line.front().x, line.back().x), 1, 1e-12);
        } else {
            for (const std::vector<dpoint> &line : traced.lines) {
                // Each piece runs from the outline to the interface.
                const double near_end =
                    std::min(std::fabs(line.front().x - 0.5), std::fabs(line.back().x - 0.5));
                EXPECT_NEAR(near_end, 0, 1e-12);
            }
        }
    }
}
