// What the features say at a point: the size other boundaries allow, the user's spacing, the
// surface's slope, and the size anywhere from the finished tables; and the passes that thin
// the tables and make periodic pairs agree.

#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/editing/edgegrid.h"
#include "domain/records/domain.h"
#include "domain/search/regionindex.h"
#include "expr/trees/tree.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/treevector.h"

namespace {

bool shares_joint(const edgerec &a, const edgerec &b) {
    return a.first == b.first || a.first == b.second || a.second == b.first || a.second == b.second;
}

bool has_table(const edgerec &e) {
    return e.feature_sizes.length() > 0;
}

// Whether an exception of an evaluation is its failure, rather than the user stopping the
// run.
bool evaluation_failure(const rt_exception &e) {
    return e.kind != rt_close && e.kind != rt_end_run && e.kind != rt_edit;
}

} // namespace

namespace {

// The size the boundaries among the candidates (ascending edge numbers) allow at p; the
// region search is the domain's or an index of it, which answer alike.
template <class Candidates, class Search>
double boundary_size(const domain &d, const Candidates &candidates, const Search &search,
                     const dpoint3 &p, int32_t edge, double size, double growth) {
    const dpoint at{p.x, p.y};
    double r = size;
    for (int32_t i : candidates) {
        const edgerec &q = d.edge_list[i];
        if (i == edge || !q.is_live() || !has_table(q)) continue;
        dpoint nearest;
        const double dist = edges::edge_distance(q, d.joints, at, nearest, d.bounds.fuzz);
        // The cheap test first: only a boundary near enough to matter is probed.
        if (dist * growth >= r) continue;
        if (search.find_region(
                dpoint{0.99 * at.x + 0.01 * nearest.x, 0.99 * at.y + 0.01 * nearest.y}) == 0)
            continue;
        double v = edges::feature_size(q, d.joints, nearest) + dist * growth;
        // Across a gap to an unconnected boundary cells are at most its width times the
        // proximity ratio.
        if (edge == 0 || !shares_joint(q, d.edge_list[edge])) v = std::fmin(v, dist * d.aspect);
        r = std::fmin(r, v);
    }
    return r;
}

// The edge numbers 1 .. count.
struct all_edges {
    int32_t count;
    struct iterator {
        int32_t i;
        int32_t operator*() const { return i; }
        iterator &operator++() {
            ++i;
            return *this;
        }
        bool operator!=(const iterator &o) const { return i != o.i; }
    };
    iterator begin() const { return {1}; }
    iterator end() const { return {count + 1}; }
};

} // namespace

double domain::bdry_feature(const dpoint3 &p, int32_t edge, double size, double growth) const {
    return boundary_size(*this, all_edges{edge_list.count}, *this, p, edge, size, growth);
}

double near_boundary_size(const domain &d, edge_grid &grid, const region_index &search,
                          const dpoint3 &p, int32_t edge, double size, double growth) {
    // A boundary farther than size / growth is passed over by the cheap test whatever the
    // size found so far: the others are those whose boxes meet the square of that reach.
    const double reach = size / growth;
    if (!(growth > 0) || !std::isfinite(reach))
        return boundary_size(d, all_edges{d.edge_list.count}, search, p, edge, size, growth);
    const std::vector<int32_t> near =
        grid.near(edge_box{p.x - reach, p.y - reach, p.x + reach, p.y + reach}, 0);
    return boundary_size(d, near, search, p, edge, size, growth);
}

double domain::user_feature(const dpoint3 &p, int32_t region, int32_t edge, evaluator &ev) const {
    const double threshold = 1e-6 * default_size;
    double result = 1e300;
    auto spacing = [&](int32_t index) {
        if (!size_controls || index < 1 || index > size_controls->count) return;
        tree *expression = (*size_controls)[index];
        if (!expression) return;
        const double v = region > 0 ? ev.value_in_region(expression, p, region)
                                    : ev.value_at_point3(expression, p);
        if (!(v >= threshold)) Thrower::reader_error(expression, "Mesh Control Size is too small!");
        result = std::fmin(result, v);
    };
    if (edge > 0)
        for (uint16_t index : edge_list[edge].spaces)
            spacing(index);
    if (global_spacing > 0) spacing(global_spacing);
    if (region > 0 && region <= regions.count)
        for (uint16_t index : regions[region].spaces)
            spacing(index);
    return result;
}

double domain::threed_feature(const dpoint3 &p, const dpoint3 &chord, int32_t region,
                              evaluator &ev) const {
    if (region <= 0) return 1;
    const treevector &gradients = surface_functions[1];
    tree *gradient = region <= gradients.count ? gradients[region] : nullptr;
    if (!gradient) return 1;
    // A surface that cannot be evaluated at the point may be beside it.
    const dpoint3 tries[3] = {{p.x, p.y, 0},
                              {p.x + 0.1 * chord.y, p.y - 0.1 * chord.x, 0},
                              {p.x - 0.1 * chord.y, p.y + 0.1 * chord.x, 0}};
    dpoint3 g;
    bool found = false;
    for (const dpoint3 &at : tries) {
        try {
            ev.vector_at_point3(g, gradient, at);
            found = std::isfinite(g.x) && std::isfinite(g.y);
        } catch (const rt_exception &e) {
            if (!evaluation_failure(e)) throw;
        }
        if (found) break;
    }
    if (!found) {
        char at[100];
        snprintf(at, sizeof at, "(%g,%g)", p.x, p.y);
        const treevector &functions = surface_functions[0];
        tree *f = region <= functions.count ? functions[region] : nullptr;
        Thrower::reader_error(f, "Surface function is not computable\nat ", at);
    }
    const double along2 = chord.x * chord.x + chord.y * chord.y;
    if (!(along2 > 0)) return 1;
    const double rise = g.x * chord.x + g.y * chord.y;
    return std::fmax(1 / std::sqrt(rise * rise / along2 + 1), 0.01);
}

double domain::space_feature(const dpoint3 &p, double growth) {
    space_feature_calls.fetch_add(1, std::memory_order_relaxed);
    const dpoint at{p.x, p.y};
    double r = default_size;
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        const edgerec &e = edge_list[i];
        if (!e.is_live() || !has_table(e)) continue;
        if (e.shape != edgeshape::line && !e.is_arc()) continue;
        dpoint nearest;
        const double d = edges::edge_distance(e, joints, at, nearest, bounds.fuzz);
        r = std::fmin(r, edges::feature_size(e, joints, nearest) + growth * d);
    }
    for (int32_t j : size_joints) {
        const jointrec &joint = joints[j];
        r = std::fmin(r, growth * p.distance(joint.position) + joint.size);
    }
    for (int32_t i = 1; i <= surface_points.length() && i <= surface_point_sizes.length(); ++i)
        r = std::fmin(r, growth * p.distance(dpoint{surface_points[i].x, surface_points[i].y}) +
                             surface_point_sizes[i]);
    return r;
}

double domain::gspace_feature(const dpoint3 &p, int32_t region, double growth, evaluator &ev) {
    return std::fmin(space_feature(p, growth), user_feature(p, region, 0, ev));
}

void domain::shrink_features() {
    traced trace("domain::shrink_features");
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        edgerec &e = edge_list[i];
        for (bool removed = true; removed;) {
            removed = false;
            int32_t k = 1;
            while (k + 2 <= e.feature_sizes.length()) {
                const double a = e.feature_sizes[k], b = e.feature_sizes[k + 1],
                             c = e.feature_sizes[k + 2];
                const bool between = (a <= b && b <= c) || (c <= b && b <= a);
                const double span = e.feature_distances[k + 2] - e.feature_distances[k];
                if (between && span < 0.5 * std::fmin(a, c)) {
                    e.feature_points.remove_at(k + 1);
                    e.feature_sizes.remove_at(k + 1);
                    e.feature_distances.remove_at(k + 1);
                    removed = true;
                } else {
                    ++k;
                }
            }
        }
    }
}

void domain::mix_periodics() {
    traced trace("domain::mix_periodics");
    for (int32_t p = 1; p <= periodic_records.count; ++p) {
        const periodrec &record = periodic_records[p];
        if (record.kind == periodkind::top_to_bottom) continue;
        const int32_t pairs = std::min(record.to_edges.length(), record.from_edges.length());
        for (int32_t j = 1; j <= pairs; ++j) {
            const int32_t declared = record.to_edges[j], image = record.from_edges[j];
            if (declared < 1 || declared > edge_list.count || image < 1 || image > edge_list.count)
                continue;
            edgerec &a = edge_list[declared], &b = edge_list[image];
            if (!has_table(a) || !has_table(b)) continue;
            // Each side takes the smaller of its own size and the other side's at its image.
            dpoint3 mapped;
            for (int32_t k = 1; k <= a.feature_sizes.length(); ++k) {
                record.warp_to.apply(mapped, a.feature_points[k]);
                a.feature_sizes[k] = std::fmin(
                    a.feature_sizes[k], edges::feature_size(b, joints, {mapped.x, mapped.y}));
            }
            for (int32_t k = 1; k <= b.feature_sizes.length(); ++k) {
                record.warp_from.apply(mapped, b.feature_points[k]);
                b.feature_sizes[k] = std::fmin(
                    b.feature_sizes[k], edges::feature_size(a, joints, {mapped.x, mapped.y}));
            }
        }
    }
}
