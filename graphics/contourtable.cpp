#include "graphics/contourtable.h"

#include <algorithm>
#include <cstdlib>

#include "baselib/runtime/tbtable.h"

namespace {

// The grid of a table, read through grid points (column x, row y).
class grid {
public:
    explicit grid(const dlintab &table) : t_(table), nx_(table.X.length()), ny_(table.Y.length()) {}

    // Two-dimensional, with a value at every grid point and at least one cell.
    bool usable() const {
        if (t_.dimension != 2 || nx_ < 2 || ny_ < 2 || t_.F2.count() < ny_) return false;
        for (int32_t j = 1; j <= ny_; ++j)
            if (t_.F2[j].length() < nx_) return false;
        return true;
    }
    int32_t columns() const { return nx_; }
    int32_t rows() const { return ny_; }
    bool contains(const lpoint &p) const {
        return p.x >= 1 && p.x <= nx_ && p.y >= 1 && p.y <= ny_;
    }
    double value(const lpoint &p) const { return t_.F2[p.y][p.x]; }
    // The point a fraction s of the way from grid point p to grid point q.
    dpoint between(const lpoint &p, const lpoint &q, double s) const {
        const double x = t_.X[p.x], y = t_.Y[p.y];
        return {x + s * (t_.X[q.x] - x), y + s * (t_.Y[q.y] - y)};
    }

private:
    const dlintab &t_;
    int32_t nx_, ny_;
};

// One rule for which side of the level a value lies on, for choosing the edges to start from
// and for following a line: with two rules a level through a grid value would start a piece
// that the tracing then refuses.
bool below(double v, double level) {
    return v < level;
}

// The mark of the grid edge p-q: a bit in the byte of its lower-left end.
uint8_t &mark_byte(bvector2 &marks, const lpoint &p, const lpoint &q) {
    return marks[std::min(p.y, q.y)][std::min(p.x, q.x)];
}

uint8_t mark_bit(const lpoint &p, const lpoint &q) {
    return p.y == q.y ? 1 : 2;
}

// Appends the crossing of the level on the edge p-q. The side rule never lets a line cross
// between two equal values; should it, the middle is as good a place as any.
void append_crossing(dpointvector &points, const grid &g, const lpoint &p, const lpoint &q,
                     double level) {
    const double d = g.value(p), e = g.value(q);
    const double s = d == e ? 0.5 : (level - d) / (e - d);
    points.append(g.between(p, q, s));
}

// A new last polyline, empty whatever the array kept in that place before.
void add_empty_row(dpointvector2 &polylines) {
    polylines[polylines.AddRow()].resize(0, 0);
}

// The tracing itself, on a usable grid with marks of its size and an edge of it.
int32_t trace_piece(dpointvector &points, const grid &g, bvector2 &marks, const lpoint &p_start,
                    const lpoint &q_start, double level) {
    points.resize(0, 16);
    lpoint p = p_start, q = q_start;
    if (mark_byte(marks, p, q) & mark_bit(p, q)) return 0;
    if (below(g.value(p), level) == below(g.value(q), level)) return 0;
    append_crossing(points, g, p, q, level);
    // Each round crosses an edge not crossed before, so the walk ends.
    while (!(mark_byte(marks, p, q) & mark_bit(p, q))) {
        mark_byte(marks, p, q) |= mark_bit(p, q);
        // The cell on the left of p->q: r beside p, s beside q.
        const lpoint normal{-(q.y - p.y), q.x - p.x};
        const lpoint r{p.x + normal.x, p.y + normal.y};
        const lpoint s{q.x + normal.x, q.y + normal.y};
        if (!g.contains(r)) break;
        // The edge where the line leaves the cell, directed so that the next cell lies on
        // its left.
        const double d = g.value(p), e = g.value(q), o = g.value(r), t = g.value(s);
        const bool p_below = below(d, level), r_below = below(o, level);
        bool through_pr;
        if (r_below == below(t, level)) {
            through_pr = p_below != r_below;
        } else if (p_below == r_below) {
            p = r;
            q = s;
            append_crossing(points, g, p, q, level);
            continue;
        } else {
            // All four edges are crossed: the bilinear surface's saddle value tells whether p
            // is cut off from the diagonal through it or q is. A surface without a saddle
            // point takes the corners' mean.
            const double denominator = d + t - e - o;
            const double saddle =
                denominator != 0 ? (d * t - e * o) / denominator : (d + t + e + o) / 4;
            through_pr = p_below != below(saddle, level);
        }
        if (through_pr) {
            q = r;
        } else {
            p = s;
        }
        append_crossing(points, g, p, q, level);
    }
    return points.length();
}

} // namespace

int32_t trace_contour(dpointvector &points, const dlintab &table, bvector2 &marks, const lpoint &p,
                      const lpoint &q, double level) {
    traced trace("contourtable::trace_contour");
    points.resize(0, 16);
    const grid g(table);
    if (!g.usable() || !g.contains(p) || !g.contains(q)) return 0;
    if (std::abs(p.x - q.x) + std::abs(p.y - q.y) != 1) return 0;
    if (marks.count() < g.rows()) return 0;
    for (int32_t j = 1; j <= g.rows(); ++j)
        if (marks[j].length() < g.columns()) return 0;
    return trace_piece(points, g, marks, p, q, level);
}

int32_t contour_table(dpointvector2 &polylines, const dlintab &table, double level) {
    traced trace("contourtable::contour_table");
    polylines.Resize(0, 0);
    const grid g(table);
    if (!g.usable()) return 0;
    const int32_t nx = g.columns(), ny = g.rows();
    bvector2 marks;
    marks.ResizeAll(ny, nx);
    marks.Fill(uint8_t(0));
    add_empty_row(polylines);
    // A piece that was traced leaves its points in the last polyline, which a new empty
    // one then follows.
    auto start = [&](const lpoint &p, const lpoint &q) {
        if (below(g.value(p), level) == below(g.value(q), level)) return;
        if (trace_piece(polylines[polylines.count()], g, marks, p, q, level) > 0)
            add_empty_row(polylines);
    };
    // Pieces that reach the border, from every border edge, each directed so that the
    // table lies on its left.
    for (int32_t i = 1; i < nx; ++i)
        start({i, 1}, {i + 1, 1});
    for (int32_t j = 1; j < ny; ++j)
        start({1, j + 1}, {1, j});
    for (int32_t i = 1; i < nx; ++i)
        start({i + 1, ny}, {i, ny});
    for (int32_t j = 1; j < ny; ++j)
        start({nx, j}, {nx, j + 1});
    // Closed pieces: what is left crosses only inner edges.
    for (int32_t j = 1; j < ny; ++j)
        for (int32_t i = 1; i < nx; ++i) {
            start({i, j}, {i + 1, j});
            start({i, j + 1}, {i, j});
        }
    if (polylines[polylines.count()].length() == 0) polylines.DropRow();
    return polylines.count();
}
