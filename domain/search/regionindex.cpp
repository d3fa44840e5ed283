#include "domain/search/regionindex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "domain/records/domain.h"

namespace {

constexpr double unbounded = std::numeric_limits<double>::infinity();
// A region has about one band per edge of its outline, and never more than this many.
constexpr int32_t most_bands = 1 << 16;
// An edge across more bands than this would be listed too many times: it is measured at
// every height its own range allows instead.
constexpr int32_t widest = 32;

// The heights at which the edge's ray test can answer anything but "no crossing"; false for
// an edge that may answer at any height. A line answers only between its joints' heights. An
// arc's pieces end at its joints or on its circle, and a ray that touches the circle within
// a millionth of the radius is taken for the touch: a thousandth more is room to spare. An
// elliptic arc may call a point level with nothing of it a touch, and a spline's pieces are
// cut where its own cubic turns: those are measured at every height.
bool ray_heights(const edgerec &e, const jointvec &joints, double &low, double &high) {
    const double ya = joints[e.first].xy().y, yb = joints[e.second].xy().y;
    if (!std::isfinite(ya) || !std::isfinite(yb)) return false;
    low = std::min(ya, yb);
    high = std::max(ya, yb);
    if (e.shape == edgeshape::line) return true;
    if (e.shape != edgeshape::arc) return false;
    const double r = std::fmax(std::fabs(e.arc.rx), std::fabs(e.arc.ry));
    const double pad = 1e-3 * r + 1e-9 * (std::fabs(e.arc.cy) + r);
    const double below = e.arc.cy - r - pad, above = e.arc.cy + r + pad;
    if (!std::isfinite(below) || !std::isfinite(above)) return false;
    low = std::min(low, below);
    high = std::max(high, above);
    return true;
}

} // namespace

int32_t region_index::bands::band(double y) const {
    // Rounding keeps the order of heights, so an edge's band range holds the band of any
    // height between its low and high.
    const double k = std::floor((y - y0) / step);
    if (!(k > 0)) return 0;
    return k >= count - 1 ? count - 1 : int32_t(k);
}

region_index::region_index(const domain &d) : d_(d) {
    regions_.resize(size_t(std::max(d.regions.count, 0)) + 1);
    for (int32_t r = 1; r <= d.regions.count; ++r)
        build(r, regions_[size_t(r)]);
    for (int32_t r = d.regions.count; r >= 1; --r)
        if (d.regions[r].kind == includereg) included_.push_back(r);
}

void region_index::build(int32_t region, bands &b) {
    const regionrec &r = d_.regions[region];
    std::vector<entry> banded;
    for (int32_t loop : r.loops) {
        for (int32_t signed_edge : d_.loops[std::abs(loop)].edge_list) {
            const int32_t e = std::abs(signed_edge);
            double low, high;
            if (ray_heights(d_.edge_list[e], d_.joints, low, high))
                banded.push_back({e, low, high});
            else
                b.everywhere.push_back({e, -unbounded, unbounded});
        }
    }
    b.count = int32_t(std::clamp<size_t>(banded.size(), 1, most_bands));
    b.y0 = r.box.min.y;
    b.step = (r.box.max.y - r.box.min.y) / b.count;
    // A region of no height, or without an outline, is one band.
    if (!(b.step > 0) || !std::isfinite(b.step)) {
        b.count = 1;
        b.step = 1;
    }
    std::vector<int32_t> sizes(size_t(b.count) + 1, 0);
    std::vector<entry> kept;
    kept.reserve(banded.size());
    for (const entry &x : banded) {
        const int32_t k0 = b.band(x.low), k1 = b.band(x.high);
        if (k1 - k0 + 1 > widest) {
            b.everywhere.push_back(x);
            continue;
        }
        kept.push_back(x);
        for (int32_t k = k0; k <= k1; ++k)
            ++sizes[size_t(k) + 1];
    }
    b.start.assign(size_t(b.count) + 1, 0);
    for (int32_t k = 1; k <= b.count; ++k)
        b.start[size_t(k)] = b.start[size_t(k) - 1] + sizes[size_t(k)];
    b.items.resize(size_t(b.start[size_t(b.count)]));
    std::vector<int32_t> fill(b.start.begin(), b.start.end() - 1);
    for (const entry &x : kept)
        for (int32_t k = b.band(x.low), k1 = b.band(x.high); k <= k1; ++k)
            b.items[size_t(fill[size_t(k)]++)] = x;
}

int8_t region_index::test_region(const dpoint &p, int32_t region) const {
    const regionrec &r = d_.regions[region];
    if (p.x < r.box.min.x || p.x > r.box.max.x || p.y < r.box.min.y || p.y > r.box.max.y) return -1;
    // No band holds a height that is not a number.
    if (std::isnan(p.y)) return d_.test_region(p, region);
    const bands &b = regions_[size_t(region)];
    // The edges not measured say "no crossing": the count and any "on the outline" are the
    // whole outline's, whatever the order they are met in.
    int32_t crossings = 0;
    auto measure = [&](const entry &x) {
        if (p.y < x.low || p.y > x.high) return int8_t(-1);
        return edges::cross_yline(d_.edge_list[x.edge], d_.joints, p);
    };
    for (const entry &x : b.everywhere) {
        const int8_t k = measure(x);
        if (k == 0) return 0;
        if (k > 0) ++crossings;
    }
    const int32_t band = b.band(p.y);
    for (int32_t i = b.start[size_t(band)]; i < b.start[size_t(band) + 1]; ++i) {
        const int8_t k = measure(b.items[size_t(i)]);
        if (k == 0) return 0;
        if (k > 0) ++crossings;
    }
    return crossings % 2 == 1 ? 1 : -1;
}

int8_t region_index::exclude_point(const dpoint &p) const {
    for (int32_t r : d_.exclude_list) {
        const int8_t k = test_region(p, r);
        if (k >= 0) return k;
    }
    return -1;
}

int32_t region_index::find_region(const dpoint &p) const {
    if (d_.exclude_list.length() > 0 && exclude_point(p) > 0) return 0;
    for (int32_t r : included_)
        if (test_region(p, r) >= 0) return r;
    return 0;
}
