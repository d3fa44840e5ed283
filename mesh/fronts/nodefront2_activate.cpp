// Building the 2D front from a region's boundary: one front edge per boundary segment, boundary
// points within the tolerance joined into one front node, and the nodes that the boundary
// passes more than once split into copies that pair each incoming edge with the outgoing edge
// of the narrowest wedge.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"

namespace {

// Whether an exception of an evaluation is its failure, rather than the user stopping the run.
bool evaluation_failure(const rt_exception &e) {
    return e.kind != rt_close && e.kind != rt_end_run && e.kind != rt_edit;
}

// Bins further out than this many tolerances from the origin would lose their integer keys.
constexpr double bin_reach = 1e15;

uint64_t bin_key(int64_t i, int64_t j, int64_t k) {
    // Twenty-one bits of each index mixed; bins that share a key only share a list.
    auto part = [](int64_t v) { return static_cast<uint64_t>(v) & 0x1fffffu; };
    return part(i) | part(j) << 21 | part(k) << 42;
}

} // namespace

// ---- matching boundary points -------------------------------------------------------------

void nodefront2::forget_matches() {
    match_bins_.clear();
    match_by_x_.clear();
    match_count_ = 0;
    match_last_node_ = 0;
    match_kmin_ = 0;
    match_kmax_ = -1;
}

// The lowest-numbered live front node within the tolerance of p on every axis (as the mesh's
// match_node finds it), or a new node there. The bins are one tolerance wide, so the node lies
// in a bin that the box of the tolerance about p reaches; beyond the bins' reach it lies among
// the nodes whose x is within the tolerance of p's.
int32_t nodefront2::match_front_node(const dpoint3 &p, double tolerance) {
    if (!(tolerance > 0)) return front->match_node(p, tolerance, 0);
    if (tolerance != match_tolerance_ || front->NODES < match_count_) {
        forget_matches();
        match_tolerance_ = tolerance;
    }
    // Nodes made since have higher numbers: the node found last for this very point stays the
    // lowest-numbered within the tolerance while it lives.
    if (const int32_t last = match_last_node_;
        last && last <= front->NODES && front->node_live(last) && p.x == match_last_point_.x &&
        p.y == match_last_point_.y && p.z == match_last_point_.z)
        return last;
    const int32_t found = match_new_point(p, tolerance);
    match_last_point_ = p;
    match_last_node_ = found;
    return found;
}

int32_t nodefront2::match_new_point(const dpoint3 &p, double tolerance) {
    const bool binned = std::fabs(p.x) < bin_reach * tolerance &&
                        std::fabs(p.y) < bin_reach * tolerance &&
                        std::fabs(p.z) < bin_reach * tolerance;
    auto index_of = [tolerance](double v) {
        return static_cast<int64_t>(std::floor(v / tolerance));
    };
    auto enter = [&](int32_t n) {
        const dpoint3 &q = front->POS[n];
        if (!std::isnan(q.x)) match_by_x_.emplace(q.x, n);
        if (!(std::fabs(q.x) < bin_reach * tolerance && std::fabs(q.y) < bin_reach * tolerance &&
              std::fabs(q.z) < bin_reach * tolerance))
            return;
        const int64_t k = index_of(q.z);
        if (match_kmax_ < match_kmin_) {
            match_kmin_ = match_kmax_ = k;
        } else {
            match_kmin_ = std::min(match_kmin_, k);
            match_kmax_ = std::max(match_kmax_, k);
        }
        match_bins_[bin_key(index_of(q.x), index_of(q.y), k)].push_back(n);
    };
    // Nodes made since the last match (by anyone) join the bins.
    for (int32_t n = match_count_ + 1; n <= front->NODES; ++n)
        if (front->node_live(n)) enter(n);
    match_count_ = front->NODES;
    int32_t best = 0;
    auto consider = [&](int32_t n) {
        if (n > front->NODES || !front->node_live(n) || (best && n >= best)) return;
        const dpoint3 &q = front->POS[n];
        if (std::fabs(q.x - p.x) < tolerance && std::fabs(q.y - p.y) < tolerance &&
            std::fabs(q.z - p.z) < tolerance)
            best = n;
    };
    if (!binned) {
        // Far out the nodes within the tolerance are searched among those of nearly equal x.
        const auto last = match_by_x_.upper_bound(p.x + tolerance);
        for (auto it = match_by_x_.lower_bound(p.x - tolerance); it != last; ++it)
            consider(it->second);
        if (best) return best;
        const int32_t n = front->new_node(p, 0);
        enter(n);
        match_count_ = front->NODES;
        return n;
    }
    // Only the bins that the box of the tolerance about p reaches: mostly two along each axis
    // (three where the box's ends fall on bin edges, as at a plane mesh's z of 0).
    const int64_t i0 = index_of(p.x - tolerance), i1 = index_of(p.x + tolerance);
    const int64_t j0 = index_of(p.y - tolerance), j1 = index_of(p.y + tolerance);
    // No bins beyond the z bins entered.
    const int64_t k0 = std::max(index_of(p.z - tolerance), match_kmin_),
                  k1 = std::min(index_of(p.z + tolerance), match_kmax_);
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t k = k0; k <= k1; ++k) {
                auto bin = match_bins_.find(bin_key(i, j, k));
                if (bin == match_bins_.end()) continue;
                for (int32_t n : bin->second)
                    consider(n);
            }
    if (best) return best;
    const int32_t n = front->new_node(p, 0);
    enter(n);
    match_count_ = front->NODES;
    return n;
}

// ---- activation -----------------------------------------------------------------------------

void nodefront2::activate(int32_t m1, int32_t m2, double tolerance, int32_t edge) {
    // The front nodes at the segment's two ends.
    const int32_t b = match_front_node(target->POS[m1], tolerance);
    const int32_t c = match_front_node(target->POS[m2], tolerance);
    const int32_t had = node_edges.count();
    if (had < front->NODES) {
        node_edges.Resize(front->NODES, front->node_capacity);
        for (int32_t k = had + 1; k <= front->NODES; ++k)
            node_edges[k].resize(0, -1);
    }
    const dvector &sizes = target->SCALE;
    front->SCALE[b] = m1 <= sizes.length() ? sizes[m1] : 0;
    front->SCALE[c] = m2 <= sizes.length() ? sizes[m2] : 0;
    node_resize();
    target_of[b] = m1;
    target_of[c] = m2;
    // Two points within the tolerance are one node: the segment between them vanishes and
    // the edges on either side join there.
    if (b == c) return;
    const int32_t e = new_frontcell();
    front->CELLREG[e] = edge;
    front->NODIX(e, 1) = b;
    front->NODIX(e, 2) = c;
    node_edges[b].enlist(e);
    node_edges[c].enlist(e);
}

// ---- splitting ------------------------------------------------------------------------------

void nodefront2::legangle2(int32_t k, int32_t in, int32_t out, double &cosine, double &sine) const {
    const int32_t p = front->NODIX(in, 1) == k ? front->NODIX(in, 2) : front->NODIX(in, 1);
    const int32_t q = front->NODIX(out, 1) == k ? front->NODIX(out, 2) : front->NODIX(out, 1);
    if (p != 0 && front->image_of(p) == q) {
        cosine = -1;
        sine = 0;
        return;
    }
    const dpoint3 &pk = front->POS[k];
    dpoint u{front->POS[p].x - pk.x, front->POS[p].y - pk.y};
    dpoint v{front->POS[q].x - pk.x, front->POS[q].y - pk.y};
    const double lu = std::hypot(u.x, u.y), lv = std::hypot(v.x, v.y);
    if (lu > 0) u = dpoint{u.x / lu, u.y / lu};
    if (lv > 0) v = dpoint{v.x / lv, v.y / lv};
    cosine = u.x * v.x + u.y * v.y;
    sine = v.x * u.y - u.x * v.y;
}

bool nodefront2::bifurcate() {
    traced trace("nodefront2::bifurcate");
    const int32_t label = domain && region >= 1 && region <= domain->regions.count
                              ? domain->regions[region].base
                              : region;
    auto broken = [&](int32_t i) {
        char message[200];
        snprintf(message, sizeof message, "Region %d Boundary is broken at (%g,%g,%g)", label,
                 front->POS[i].x, front->POS[i].y, front->POS[i].z);
        target->pause_quit(message);
        return false;
    };
    const int32_t count = front->NODES;
    std::vector<int32_t> row;
    for (int32_t i = 1; i <= count; ++i) {
        row.clear();
        if (i <= node_edges.count())
            for (int32_t e : node_edges[i])
                row.push_back(e);
        const size_t c = row.size();
        // A node of no edge stands for nothing the front must close.
        if (c == 0) {
            if (front->node_live(i) && front->NODECELLS[i].length() == 0) front->kill_node(i);
            continue;
        }
        // Two edges that both end or both start here run against each other: the boundary is
        // not one closed way round the region.
        if (c == 2) {
            if ((front->NODIX(row[0], 2) == i) == (front->NODIX(row[1], 2) == i)) return broken(i);
            set_in_out(i, row[0], row[1]);
            continue;
        }
        // An odd count of segments at a node means the boundary is broken there.
        if (c % 2 == 1) return broken(i);
        // The boundary passes through i more than once.
        const int32_t ti = target_of[i];
        bool first = true;
        for (;;) {
            size_t at = 0;
            while (at < row.size() && front->NODIX(row[at], 2) != i)
                ++at;
            if (at == row.size()) {
                // Outgoing edges left over have no incoming edge to pair with.
                if (!row.empty()) return broken(i);
                break;
            }
            const int32_t in = row[at];
            const int32_t p = front->NODIX(in, 1);
            // The outgoing edge of the narrowest wedge.
            double best = -4;
            size_t chosen = row.size();
            for (size_t o = 0; o < row.size(); ++o) {
                const int32_t out = row[o];
                const int32_t start = front->NODIX(out, 1), end = front->NODIX(out, 2);
                if (target_of[start] != ti || target_of[end] == target_of[p]) continue;
                double cosine, sine;
                legangle2(i, in, out, cosine, sine);
                const double key = sine >= 0 ? cosine : -(cosine + 2);
                if (key > best) {
                    best = key;
                    chosen = o;
                }
            }
            // Edge counts are even at every node of a closed boundary; an incoming edge with
            // no way on means the boundary is not closed here after all.
            if (chosen == row.size()) return broken(i);
            const int32_t out = row[chosen];
            const int32_t end = front->NODIX(out, 2);
            // A further pass through the node gets a node of its own.
            int32_t g = i;
            if (!first) {
                g = front->new_node(target->POS[ti], front->KINDEX[i]);
                node_resize();
                front->NODEKIND[g] = meshbits::edge;
                front->SCALE[g] = front->SCALE[i];
                target_of[g] = ti;
                if (front->IMAGE.length() < g) {
                    const int32_t had = front->IMAGE.length();
                    front->IMAGE.resize(g, front->node_capacity);
                    for (int32_t n = had + 1; n <= g; ++n)
                        front->IMAGE[n] = 0;
                }
                front->imaging = 1;
                front->IMAGE[i] = g;
                front->IMAGE[g] = i;
            }
            first = false;
            front->NODIX(in, 2) = g;
            front->NODIX(out, 1) = g;
            set_in_out(g, in, out);
            row.erase(row.begin() + static_cast<std::ptrdiff_t>(std::max(at, chosen)));
            row.erase(row.begin() + static_cast<std::ptrdiff_t>(std::min(at, chosen)));
            // A tiny step into the copy's own wedge, so that later geometric tests tell
            // the copies apart.
            const dpoint3 &from = target->POS[target_of[p]], &to = target->POS[target_of[end]];
            dpoint3 n = map_normal;
            if (surface_grad) {
                dpoint3 q = front->POS[i];
                for (int32_t attempt = 0; attempt < normal_tries; ++attempt) {
                    try {
                        ev->vector_at_point3(n, surface_grad, q);
                        break;
                    } catch (const rt_exception &e) {
                        if (!evaluation_failure(e)) throw;
                        n = map_normal;
                    }
                    q = dpoint3{0.99 * q.x + 0.005 * from.x + 0.005 * to.x,
                                0.99 * q.y + 0.005 * from.y + 0.005 * to.y,
                                0.99 * q.z + 0.005 * from.z + 0.005 * to.z};
                }
            }
            const dpoint3 step = cross3(n, sub3(to, from));
            front->POS[g] =
                dpoint3{front->POS[g].x + 1e-9 * step.x, front->POS[g].y + 1e-9 * step.y,
                        front->POS[g].z + 1e-9 * step.z};
        }
    }
    return true;
}
