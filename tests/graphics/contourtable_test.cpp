// The contour tracer of tables: pieces that reach the border and closed ones, saddle cells,
// levels through grid values, and on random tables the properties every tracing keeps: each
// point lies on a grid edge where the edge's interpolant is the level, every crossed edge is
// met exactly once, and each piece is closed or ends on the border at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/functions/dlintab.h"
#include "graphics/contourtable.h"

namespace {

void make_table(dlintab &t, const std::vector<double> &xs, const std::vector<double> &ys,
                const std::function<double(double, double)> &f) {
    t.dimension = 2;
    t.X.create(0, int32_t(xs.size()));
    for (double x : xs)
        t.X.append(x);
    t.Y.create(0, int32_t(ys.size()));
    for (double y : ys)
        t.Y.append(y);
    t.resize(int32_t(xs.size()), int32_t(ys.size()), 0);
    for (int32_t j = 1; j <= t.Y.length(); ++j)
        for (int32_t i = 1; i <= t.X.length(); ++i)
            t.F2[j][i] = f(t.X[i], t.Y[j]);
}

std::vector<double> steps(double from, double step, int32_t n) {
    std::vector<double> v;
    for (int32_t i = 0; i < n; ++i)
        v.push_back(from + step * i);
    return v;
}

// A grid edge: its lower-left grid point and 1 (to the next column) or 2 (to the next row).
using edge = std::pair<std::pair<int32_t, int32_t>, int32_t>;

// The grid edges a point of a line lies on (one, or up to four at a grid point), each with
// its linear interpolant there.
struct on_edge {
    edge where;
    double value = 0;
};

std::vector<on_edge> edges_at(const dlintab &t, const dpoint &p) {
    std::vector<on_edge> out;
    const int32_t nx = t.X.length(), ny = t.Y.length();
    for (int32_t j = 1; j <= ny; ++j) {
        if (t.Y[j] != p.y) continue;
        for (int32_t c = 1; c < nx; ++c)
            if (t.X[c] <= p.x && p.x <= t.X[c + 1]) {
                double s = (p.x - t.X[c]) / (t.X[c + 1] - t.X[c]);
                out.push_back({{{c, j}, 1}, t.F2[j][c] + s * (t.F2[j][c + 1] - t.F2[j][c])});
            }
    }
    for (int32_t i = 1; i <= nx; ++i) {
        if (t.X[i] != p.x) continue;
        for (int32_t r = 1; r < ny; ++r)
            if (t.Y[r] <= p.y && p.y <= t.Y[r + 1]) {
                double s = (p.y - t.Y[r]) / (t.Y[r + 1] - t.Y[r]);
                out.push_back({{{i, r}, 2}, t.F2[r][i] + s * (t.F2[r + 1][i] - t.F2[r][i])});
            }
    }
    return out;
}

// Whether the point lies on a grid edge whose interpolant there is the level.
bool on_level(const dlintab &t, const dpoint &p, double level, double tolerance) {
    for (const on_edge &e : edges_at(t, p))
        if (std::fabs(e.value - level) <= tolerance) return true;
    return false;
}

bool border_point(const dlintab &t, const dpoint &p) {
    return p.x == t.X[1] || p.x == t.X[t.X.length()] || p.y == t.Y[1] || p.y == t.Y[t.Y.length()];
}

bool share_cell(const dlintab &t, const dpoint &a, const dpoint &b) {
    for (int32_t j = 1; j < t.Y.length(); ++j)
        for (int32_t i = 1; i < t.X.length(); ++i) {
            auto in = [&](const dpoint &p) {
                return t.X[i] <= p.x && p.x <= t.X[i + 1] && t.Y[j] <= p.y && p.y <= t.Y[j + 1];
            };
            if (in(a) && in(b)) return true;
        }
    return false;
}

bool same(const dpoint &a, const dpoint &b) {
    return a.x == b.x && a.y == b.y;
}

TEST(ContourTable, LevelsOutsideTheValuesHaveNoLines) {
    dlintab t;
    make_table(t, steps(0, 1, 5), steps(0, 1, 4), [](double x, double y) { return x * y; });
    dpointvector2 lines;
    EXPECT_EQ(contour_table(lines, t, -1), 0);
    EXPECT_EQ(lines.count(), 0);
    EXPECT_EQ(contour_table(lines, t, 13), 0);
    // The top value itself is not below the level: nothing lies above it.
    EXPECT_EQ(contour_table(lines, t, 12.000001), 0);
}

TEST(ContourTable, ASingleMaximumGivesOneClosedLine) {
    dlintab t;
    make_table(t, steps(-2, 0.5, 9), steps(-2, 0.5, 9),
               [](double x, double y) { return -(x * x + y * y); });
    dpointvector2 lines;
    ASSERT_EQ(contour_table(lines, t, -1.3), 1);
    const dpointvector &l = lines[1];
    ASSERT_GE(l.length(), 5);
    EXPECT_TRUE(same(l[1], l[l.length()]));
    for (const dpoint &p : l) {
        EXPECT_TRUE(on_level(t, p, -1.3, 1e-12)) << p.x << " " << p.y;
        EXPECT_FALSE(border_point(t, p));
    }
}

TEST(ContourTable, ALevelFromBottomToTopGivesOneOpenLine) {
    dlintab t;
    make_table(t, {0, 1, 2.5, 3, 4.5, 6}, steps(0, 1, 5),
               [](double x, double y) { return x + 0.3 * y; });
    dpointvector2 lines;
    ASSERT_EQ(contour_table(lines, t, 2.8), 1);
    const dpointvector &l = lines[1];
    EXPECT_EQ(l[1].y, 0);          // it starts on the bottom row
    EXPECT_EQ(l[l.length()].y, 4); // and ends on the top row
    for (const dpoint &p : l)
        EXPECT_TRUE(on_level(t, p, 2.8, 1e-12)) << p.x << " " << p.y;
}

TEST(ContourTable, ALevelThroughGridValuesFollowsThem) {
    // Values equal to the level count as above it, when edges are chosen and when they are
    // followed: the line runs through the grid points at x = 3, from the bottom to the top.
    // Choosing and following by two rules left such a line out.
    dlintab t;
    make_table(t, steps(1, 1, 5), steps(0, 1, 4), [](double x, double) { return x; });
    dpointvector2 lines;
    ASSERT_EQ(contour_table(lines, t, 3), 1);
    const dpointvector &l = lines[1];
    ASSERT_EQ(l.length(), 4);
    for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(l[k].x, 3);
        EXPECT_EQ(l[k].y, k - 1);
    }
}

TEST(ContourTable, SaddleCellsJoinTheCornersTheSaddleValueJoins) {
    // One cell; corners (column, row) (1,1), (2,1), (1,2), (2,2).
    struct {
        const char *name;
        double v11, v21, v12, v22;
        double level;
        // The corners each piece cuts off, as (column, row).
        std::set<std::pair<int32_t, int32_t>> cut;
    } cases[] = {
        // The saddle value 0.5 is not below the level: the high corners join across the
        // middle, and the pieces cut off the low ones.
        {"high saddle", 1, 0, 0, 1, 0.5, {{2, 1}, {1, 2}}},
        // Saddle 0.47: the low corners join, the pieces cut off the high ones.
        {"low saddle", 1, 0, 0.1, 0.8, 0.5, {{1, 1}, {2, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dlintab t;
        const double v[2][2] = {{c.v11, c.v21}, {c.v12, c.v22}};
        make_table(t, {0, 1}, {0, 1},
                   [&](double x, double y) { return v[int32_t(y)][int32_t(x)]; });
        dpointvector2 lines;
        ASSERT_EQ(contour_table(lines, t, c.level), 2);
        std::set<std::pair<int32_t, int32_t>> cut;
        for (int32_t k = 1; k <= 2; ++k) {
            const dpointvector &l = lines[k];
            ASSERT_EQ(l.length(), 2);
            // A piece that cuts off a corner has one point on each of its two edges.
            const dpoint &a = l[1], &b = l[2];
            int32_t column = (a.x == 0 || b.x == 0) ? 1 : 2;
            int32_t row = (a.y == 0 || b.y == 0) ? 1 : 2;
            cut.insert({column, row});
            for (const dpoint &p : l)
                EXPECT_TRUE(on_level(t, p, c.level, 1e-12)) << p.x << " " << p.y;
        }
        EXPECT_EQ(cut, c.cut);
    }
}

TEST(ContourTable, RandomTablesKeepTheTracingProperties) {
    std::mt19937 random(5);
    for (int32_t round = 0; round < 400; ++round) {
        std::uniform_int_distribution<int32_t> size(2, 9);
        const int32_t nx = size(random), ny = size(random);
        std::vector<double> xs, ys;
        std::uniform_real_distribution<double> gap(0.1, 2);
        double x = -3, y = 1;
        for (int32_t i = 0; i < nx; ++i)
            xs.push_back(x += gap(random));
        for (int32_t j = 0; j < ny; ++j)
            ys.push_back(y += gap(random));
        // Every other table of small integers, so that levels meet grid values and cells
        // have equal corners.
        const bool integers = round % 2 == 0;
        std::uniform_real_distribution<double> real(-1, 1);
        std::uniform_int_distribution<int32_t> small(0, 3);
        dlintab t;
        make_table(t, xs, ys,
                   [&](double, double) { return integers ? double(small(random)) : real(random); });
        const double level = integers ? double(small(random)) : 0.3 * real(random);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " " << nx << " x " << ny << " level " << level);
        dpointvector2 lines;
        const int32_t n = contour_table(lines, t, level);
        ASSERT_EQ(n, lines.count());

        // The edges the level crosses, by the one side rule.
        std::set<edge> crossed;
        for (int32_t j = 1; j <= ny; ++j)
            for (int32_t i = 1; i <= nx; ++i) {
                const bool below = t.F2[j][i] < level;
                if (i < nx && below != (t.F2[j][i + 1] < level)) crossed.insert({{i, j}, 1});
                if (j < ny && below != (t.F2[j + 1][i] < level)) crossed.insert({{i, j}, 2});
            }

        std::map<edge, int32_t> met;
        for (int32_t k = 1; k <= n; ++k) {
            const dpointvector &l = lines[k];
            ASSERT_GE(l.length(), 1);
            // A piece that does not come back to its start ends on the border at both ends.
            if (!same(l[1], l[l.length()])) {
                EXPECT_TRUE(border_point(t, l[1])) << k;
                EXPECT_TRUE(border_point(t, l[l.length()])) << k;
            }
            for (int32_t m = 1; m <= l.length(); ++m) {
                // The point belongs to a crossed edge through it where the interpolant is
                // the level; equal points (a line through a grid point) share their edges.
                bool found = false;
                for (const on_edge &e : edges_at(t, l[m]))
                    if (crossed.count(e.where) && met[e.where] == 0 &&
                        std::fabs(e.value - level) <= 1e-9) {
                        ++met[e.where];
                        found = true;
                        break;
                    }
                // Only a closed piece's last point, its first again, has no edge of its own.
                EXPECT_TRUE(found || (m == l.length() && m > 1 && same(l[1], l[m])))
                    << l[m].x << " " << l[m].y;
                // Neighbouring points lie on the same cell.
                if (m > 1) {
                    EXPECT_TRUE(share_cell(t, l[m - 1], l[m])) << k << " " << m;
                }
            }
        }
        for (const edge &e : crossed)
            EXPECT_EQ(met[e], 1) << e.first.first << "," << e.first.second << " " << e.second;
    }
}

TEST(ContourTable, TracingRefusesWhatIsNotAnEdgeToFollow) {
    dlintab t;
    make_table(t, steps(0, 1, 3), steps(0, 1, 3), [](double x, double) { return x; });
    bvector2 marks;
    marks.ResizeAll(3, 3);
    marks.Fill(uint8_t(0));
    dpointvector points;
    struct {
        lpoint p, q;
    } refused[] = {
        {{1, 1}, {3, 1}},                   // not neighbours
        {{1, 1}, {1, 1}}, {{0, 1}, {1, 1}}, // outside the table
        {{3, 1}, {4, 1}}, {{1, 1}, {1, 2}}, // the level does not cross it
    };
    for (const auto &r : refused)
        EXPECT_EQ(trace_contour(points, t, marks, r.p, r.q, 0.5), 0);
    // Followed once from the bottom row to the top; the second time the edge is marked.
    EXPECT_EQ(trace_contour(points, t, marks, {1, 1}, {2, 1}, 0.5), 3);
    EXPECT_EQ(points[3].y, 2);
    EXPECT_EQ(trace_contour(points, t, marks, {1, 1}, {2, 1}, 0.5), 0);
    // Marks smaller than the table are refused, not written past.
    bvector2 small;
    small.ResizeAll(2, 2);
    small.Fill(uint8_t(0));
    EXPECT_EQ(trace_contour(points, t, small, {1, 1}, {2, 1}, 0.5), 0);
}

TEST(ContourTable, AnyValuesAndEdgesEndInBoundedLines) {
    // Tables read from files may hold anything: infinities, NaNs, huge and equal values.
    // Whatever they hold, tracing ends, each piece is at most one point per edge (and its
    // closing point) long, and edges outside the table are refused.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1e308,
                               -1e308,
                               0,
                               1,
                               1};
    std::mt19937 random(23);
    std::uniform_int_distribution<int32_t> pick(0, 7);
    std::uniform_int_distribution<int32_t> size(1, 7);
    std::uniform_real_distribution<double> real(-2, 2);
    for (int32_t round = 0; round < 500; ++round) {
        const int32_t nx = size(random), ny = size(random);
        dlintab t;
        make_table(t, steps(0, 1, nx), steps(0, 1, ny), [&](double, double) {
            return pick(random) < 4 ? specials[pick(random)] : real(random);
        });
        const double level = pick(random) == 0 ? specials[pick(random)] : real(random);
        dpointvector2 lines;
        const int32_t n = contour_table(lines, t, level);
        const int32_t edges = (nx - 1) * ny + nx * (ny - 1);
        int32_t points = 0;
        for (int32_t k = 1; k <= n; ++k) {
            EXPECT_GE(lines[k].length(), 1);
            points += lines[k].length();
        }
        EXPECT_LE(points, edges + n);

        bvector2 marks;
        marks.ResizeAll(size(random), size(random));
        marks.Fill(uint8_t(0));
        std::uniform_int_distribution<int32_t> at(-1, 8);
        dpointvector piece;
        for (int32_t k = 0; k < 20; ++k) {
            lpoint p{at(random), at(random)}, q{at(random), at(random)};
            EXPECT_LE(trace_contour(piece, t, marks, p, q, level), edges + 1);
        }
    }
}

} // namespace
