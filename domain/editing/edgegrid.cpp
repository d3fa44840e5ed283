/*
 * Sorts the edges and joints of a domain into square arrays of cells laid over the bounding box of
 * the joints, so that a search for neighbours visits a few cells instead of every record. Both
 * grids answer with ascending numbers, and what the edge grid returns are candidates by box only:
 * the caller still does the exact geometry. The frame and cell size are fixed at construction. An
 * edge made later has to be passed to `add` before a query can find it, while a joint stays in the
 * cell of its first position.
 */
#include "domain/editing/edgegrid.h"

#include <algorithm>
#include <cmath>

#include "domain/records/domain.h"

namespace {

double larger_radius(const edgerec &e) {
    return std::fmax(e.arc.rx, e.arc.ry);
}

} // namespace

edge_grid::edge_grid(const domain &d) : d_(d) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const dpoint3 &p = d.joints[j].position;
        x0 = std::fmin(x0, p.x);
        y0 = std::fmin(y0, p.y);
        x1 = std::fmax(x1, p.x);
        y1 = std::fmax(y1, p.y);
    }
    // Without joints the sentinels are still inverted, and the frame collapses to the origin.
    if (!(x0 <= x1 && y0 <= y1)) x0 = y0 = x1 = y1 = 0;
    // About one cell per edge and joint.
    const double items = double(d.edge_list.count) + double(d.joints.count);
    // 60 edges and 40 joints give sqrt(100) = 10, a grid of 10 by 10 cells.
    side_ = std::clamp(int32_t(std::sqrt(items)), 1, 1024);
    x0_ = x0;
    y0_ = y0;
    // The floor keeps the division in `span` defined when all joints share one x or y.
    cell_w_ = std::fmax((x1 - x0) / side_, 1e-300);
    cell_h_ = std::fmax((y1 - y0) / side_, 1e-300);
    cells_.resize(size_t(side_) * size_t(side_));
    const dpoint3 &t = d.bounds.axisgridlock;
    // Has to be set before the edges are added, since `box_of` widens each box by it.
    pad_ = std::fmax(std::fmax(t.x, t.y), std::fmax(d.bounds.gridlock, d.bounds.fuzz));
    for (int32_t e = 1; e <= d.edge_list.count; ++e)
        add(e);
}

void edge_grid::add(int32_t e) {
    if (size_t(e) >= boxes_.size()) {
        boxes_.resize(size_t(e) + 1);
        seen_.resize(size_t(e) + 1, 0);
    }
    const edgerec &edge = d_.edge_list[e];
    const bool simple = edge.shape == edgeshape::line || edge.is_arc();
    const edge_box b = box_of(e);
    boxes_[size_t(e)] = b;
    int32_t i0, j0, i1, j1;
    span(b, i0, j0, i1, j1);
    // An edge over too many cells goes to a list that every query scans: with a side of 10, 8 by 5
    // cells are still filled in, 7 by 6 are not. Shapes without a computed box always go there.
    if (!simple || double(i1 - i0 + 1) * double(j1 - j0 + 1) > 4.0 * side_) {
        wide_.push_back(e);
        return;
    }
    for (int32_t j = j0; j <= j1; ++j)
        for (int32_t i = i0; i <= i1; ++i)
            cells_[size_t(j) * size_t(side_) + size_t(i)].push_back(e);
}

// Edges numbered above `after` whose stored boxes meet b. An edge is listed in each cell it
// covers; the stamp of the current query lets it be taken once, without clearing `seen_` between
// queries.
std::vector<int32_t> edge_grid::near(const edge_box &b, int32_t after) {
    ++stamp_;
    std::vector<int32_t> found;
    auto take = [&](int32_t e) {
        if (e <= after || seen_[size_t(e)] == stamp_) return;
        seen_[size_t(e)] = stamp_;
        if (boxes_[size_t(e)].meets(b)) found.push_back(e);
    };
    int32_t i0, j0, i1, j1;
    span(b, i0, j0, i1, j1);
    for (int32_t j = j0; j <= j1; ++j)
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t e : cells_[size_t(j) * size_t(side_) + size_t(i)])
                take(e);
    for (int32_t e : wide_)
        take(e);
    // The crossing pass of `split_edges` takes pairs in order of their numbers and depends on
    // this.
    std::sort(found.begin(), found.end());
    return found;
}

edge_box edge_grid::box_of(int32_t e) const {
    const edgerec &edge = d_.edge_list[e];
    edge_box b{-1e300, -1e300, 1e300, 1e300};
    if (edge.shape == edgeshape::line) {
        const dpoint3 &p = d_.joints[edge.first].position, &q = d_.joints[edge.second].position;
        b = {std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)};
    } else if (edge.is_arc()) {
        // The box of the whole circle of the larger radius holds the arc whatever its tilt or
        // sweep.
        const dpoint c = edge.arc.centre();
        const double r = larger_radius(edge);
        b = {c.x - r, c.y - r, c.x + r, c.y + r};
    } else {
        return b;
    }
    // The relative part covers rounding far from the origin: at a coordinate of 1e6 it adds 0.001.
    const double reach = pad_ + 1e-9 * std::fmax(std::fmax(std::fabs(b.x0), std::fabs(b.x1)),
                                                 std::fmax(std::fabs(b.y0), std::fabs(b.y1)));
    return {b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
}

void edge_grid::span(const edge_box &b, int32_t &i0, int32_t &j0, int32_t &i1, int32_t &j1) const {
    auto index = [this](double v, double origin, double width) {
        const double k = std::floor((v - origin) / width);
        // Clamping is done in double, before the cast, so the 1e300 bounds of an unbounded box
        // cannot overflow. With origin 0, width 2 and side 10, 5 falls in cell 2, -3 in cell 0 and
        // 25 in cell 9. Boxes outside the frame thus still meet in the border cells.
        if (!(k > 0)) return 0;
        return k >= side_ - 1 ? side_ - 1 : int32_t(k);
    };
    i0 = index(b.x0, x0_, cell_w_);
    i1 = index(b.x1, x0_, cell_w_);
    j0 = index(b.y0, y0_, cell_h_);
    j1 = index(b.y1, y0_, cell_h_);
}

namespace {

// Rounding room for a box that reaches r about coordinates of the given size.
double rounding(double r, double size) {
    return 1e-9 * (std::fabs(r) + size);
}

} // namespace

edge_box reach_box(double x, double y, double r) {
    const double reach = r + rounding(r, std::fabs(x) + std::fabs(y));
    return {x - reach, y - reach, x + reach, y + reach};
}

edge_box widen(const edge_box &b, double r) {
    const double size = std::fmax(std::fmax(std::fabs(b.x0), std::fabs(b.x1)),
                                  std::fmax(std::fabs(b.y0), std::fabs(b.y1)));
    const double reach = r + rounding(r, size);
    return {b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
}

joint_grid::joint_grid(const domain &d) : d_(d) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const dpoint3 &p = d.joints[j].position;
        // One infinite coordinate would stretch the frame until the cell widths were useless.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        x0 = std::fmin(x0, p.x);
        y0 = std::fmin(y0, p.y);
        x1 = std::fmax(x1, p.x);
        y1 = std::fmax(y1, p.y);
    }
    if (!(x0 <= x1 && y0 <= y1)) x0 = y0 = x1 = y1 = 0;
    // About one joint per cell.
    side_ = std::clamp(int32_t(std::sqrt(double(d.joints.count))), 1, 1024);
    x0_ = x0;
    y0_ = y0;
    cell_w_ = std::fmax((x1 - x0) / side_, 1e-300);
    cell_h_ = std::fmax((y1 - y0) / side_, 1e-300);
    cells_.resize(size_t(side_) * size_t(side_));
    auto index = [this](double v, double origin, double width) {
        const double k = std::floor((v - origin) / width);
        if (!(k > 0)) return 0;
        return k >= side_ - 1 ? side_ - 1 : int32_t(k);
    };
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const dpoint3 &p = d.joints[j].position;
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            // A joint without a finite position has no cell; `within` returns it for every box.
            nowhere_.push_back(j);
            continue;
        }
        const size_t i = size_t(index(p.x, x0_, cell_w_)), k = size_t(index(p.y, y0_, cell_h_));
        cells_[k * size_t(side_) + i].push_back(j);
    }
}

std::vector<int32_t> joint_grid::within(const edge_box &b) const {
    auto index = [this](double v, double origin, double width) {
        const double k = std::floor((v - origin) / width);
        if (!(k > 0)) return 0;
        return k >= side_ - 1 ? side_ - 1 : int32_t(k);
    };
    std::vector<int32_t> found(nowhere_);
    const int32_t i0 = index(b.x0, x0_, cell_w_), i1 = index(b.x1, x0_, cell_w_);
    const int32_t j0 = index(b.y0, y0_, cell_h_), j1 = index(b.y1, y0_, cell_h_);
    for (int32_t k = j0; k <= j1; ++k)
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t j : cells_[size_t(k) * size_t(side_) + size_t(i)]) {
                const dpoint3 &p = d_.joints[j].position;
                // The bounds are inclusive. Each joint is in one cell only, so no stamp is needed
                // here.
                if (p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1) found.push_back(j);
            }
    std::sort(found.begin(), found.end());
    return found;
}
