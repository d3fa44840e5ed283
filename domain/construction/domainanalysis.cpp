// The topology analysis of a 2D domain: which regions lie beside each edge, which edges and
// joints remain, the boundary tags at the joints and the materials; and the checks that fixed
// and history points lie in the domain.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/editing/edgegrid.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/bcrec.h"
#include "expr/records/paramtable.h"
#include "expr/records/plotrec.h"
#include "expr/trees/treecompare.h"

namespace {

const char *const click_domain = "\nClick 'Domain'";

// The probes of an edge's sides stand beside a point a little short of its middle, out by a
// small fraction of the edge's length or of its distance to the nearest other edge, whichever
// is smaller: near the middle, the sides are the edge's own and not a neighbour's.
constexpr double probe_base = 0.4971;
constexpr double probe_step = 0.03801;

// Entry (v, r) of the activity matrix; a row too short for the region reads 0.
uint8_t activity_at(const bvector2 &activity, int32_t v, int32_t r) {
    const bvector &row = activity[v];
    return r <= row.length() ? row[r] : 0;
}

bool same_definitions(const paramtable &params, const regionrec &a, const regionrec &b) {
    for (int32_t p = 1; p <= params.count; ++p) {
        // Arrays and matrices listed element by element have no one tree to compare.
        if (params.items[p]->explicit_elements) continue;
        const tree *ta = params.element_tree(p, a.base, a.layer);
        const tree *tb = params.element_tree(p, b.base, b.layer);
        if (ta != tb && !trees::same_tree(ta, tb)) return false;
    }
    return true;
}

} // namespace

void domain::domain_analysis2(domainbuild &build) {
    traced trace("domain::domain_analysis2");
    bcvector none;
    bcvector &bcs = build.bcs ? *build.bcs : none;
    exclude_list.resize(0, exclude_list.capacity());
    for (int32_t r = 1; r <= regions.count; ++r)
        if (regions[r].kind == excludereg) exclude_list.append(r);
    get_transforms(2, build.evaluate());
    if (feature_induction > 0) split_edges(host().progress());
    merge_edges(bcs, build.variable_count);
    edge_list.joinings(joints);
    bound_regions();
    tag_edges(build.ghost_boundaries != 0);
    joint_bcs(bcs, build.variable_count);
    // The activity matrix as it stands: a 2D build fills it only afterwards, and run
    // control numbers the materials again once it is filled.
    sort_materials(build.params, build.data ? &build.data->activity : nullptr);
    find_reglist();
    tag_joints();
}

void domain::tag_edges(bool ghost_boundaries) {
    traced trace("domain::tag_edges");
    // Only the edges whose boxes come within the edge's length of its probe base can
    // shorten the reach.
    edge_grid grid(*this);
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        edgerec &e = edge_list[i];
        e.flags |= edgeflag::live;
        e.regions.resize(0, e.regions.capacity());
        dpoint m;
        edges::move_dist(e, joints, probe_base * e.length, m);
        double reach = e.length;
        const double l = e.length;
        const std::vector<int32_t> near =
            std::isfinite(l) ? grid.near(edge_box{m.x - l, m.y - l, m.x + l, m.y + l}, 0)
                             : grid.near(edge_box{-1e300, -1e300, 1e300, 1e300}, 0);
        for (int32_t j : near) {
            if (j == i) continue;
            dpoint nearest;
            reach = std::fmin(reach,
                              edges::edge_distance(edge_list[j], joints, m, nearest, bounds.fuzz));
        }
        dpoint q;
        edges::move_dist(e, joints, probe_step * reach + probe_base * e.length, q);
        const dpoint d{q.x - m.x, q.y - m.y};
        e.left_region = find_region(dpoint{q.x - d.y, q.y + d.x});
        e.right_region = find_region(dpoint{q.x + d.y, q.y - d.x});
        if (e.left_region > 0) e.regions.enlist(e.left_region);
        if (e.right_region > 0) e.regions.enlist(e.right_region);
        if (e.left_region != e.right_region) continue;
        if (e.left_region != 0 && ghost_boundaries) e.flags |= edgeflag::feature;
        if (e.left_region == 0 || !(e.flags & edgeflag::feature)) e.flags &= ~edgeflag::live;
    }
    // An edge of a region's outline with another region on both sides is hidden under it.
    for (int32_t j = 1; j <= regions.count; ++j)
        for (int32_t loop : regions[j].loops)
            for (int32_t signed_edge : loops[std::abs(loop)].edge_list) {
                edgerec &e = edge_list[std::abs(signed_edge)];
                if (e.flags & edgeflag::feature) continue;
                if (e.left_region == e.right_region && e.left_region != j)
                    e.flags &= ~edgeflag::live;
            }
}

// The part of a FEATURE past the outline (or in a hole), with no region on either side, is
// left out of the mesh, and whatever is integrated along the feature misses it: the user is
// told, once for each statement that drew such a part. The part inside stands.
void domain::check_features() const {
    traced trace("domain::check_features");
    std::vector<textlocator> told;
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        const edgerec &e = edge_list[i];
        if (!(e.flags & edgeflag::feature) || e.left_region != 0 || e.right_region != 0) continue;
        bool seen = false;
        for (const textlocator &at : told)
            seen = seen || (at.file == e.where.file && at.line == e.where.line &&
                            at.column == e.where.column);
        if (seen) continue;
        told.push_back(e.where);
        char text[200];
        snprintf(text, sizeof text,
                 "FEATURE at Line %d Col %d runs outside the domain:\n"
                 "the part outside is left out of the mesh.",
                 e.where.line, e.where.column);
        host().pause_quit(text, true);
    }
}

void domain::tag_joints() {
    traced trace("domain::tag_joints");
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        joint.live = 0;
        for (int32_t e : joint.edge_list) {
            const edgerec &edge = edge_list[e];
            if (edge.is_live() && (edge.first == j || edge.second == j)) joint.live = 1;
        }
        if (joint.kind != jointkind::fixpoint) continue;
        joint.live = 1;
        if (find_region(joint.xy()) == 0)
            Thrower::parse_error(joint.where, "Fixed Point is Outside Domain!", click_domain);
    }
}

void domain::sort_materials(const paramtable *params, const bvector2 *activity) {
    traced trace("domain::sort_materials");
    material_list.resize(regions.count, regions.count);
    material_list.fill(0);
    int32_t materials = 0;
    for (int32_t i = 1; i <= regions.count; ++i) {
        const regionrec &ri = regions[i];
        if (ri.kind != includereg) continue;
        int32_t found = 0;
        for (int32_t j = 1; j < i && found == 0; ++j) {
            const regionrec &rj = regions[j];
            if (rj.kind != includereg) continue;
            bool same = true;
            for (int32_t v = 1; activity && v <= activity->count() && same; ++v)
                same = activity_at(*activity, v, i) == activity_at(*activity, v, j);
            if (same && params) same = same_definitions(*params, ri, rj);
            if (same) found = material_list[j];
        }
        material_list[i] = found != 0 ? found : ++materials;
    }
    material_count = materials;
}

void domain::check_history_points(const plotrecvector &plots, evaluator &ev) {
    traced trace("domain::check_history_points");
    for (int32_t p = 1; p <= plots.count; ++p) {
        const plotrec &plot = plots[p];
        if (plot.kind != historyplot) continue;
        for (int32_t i = 1; i <= plot.at_points.count; ++i) {
            dpoint3 at;
            ev.eval_point(at, plot.at_points[i], 2);
            const dpoint q{at.x, at.y};
            if (find_region(q) != 0 || find_region(dpoint{q.x, q.y + bounds.fuzz}) != 0 ||
                find_region(dpoint{q.x, q.y - bounds.fuzz}) != 0)
                continue;
            // A point just off the boundary is taken: within a hundredth of the domain's size.
            double nearest = 1e37;
            for (int32_t e = 1; e <= edge_list.count; ++e) {
                if (!edge_list[e].is_live()) continue;
                dpoint on;
                nearest = std::fmin(nearest,
                                    edges::edge_distance(edge_list[e], joints, q, on, bounds.fuzz));
            }
            if (nearest <= 0.01 * bounds.gridrange) continue;
            char where[100];
            snprintf(where, sizeof where, "\n(%g,%g)", q.x, q.y);
            Thrower::parse_error(plot.statement_location, "History point is outside domain.", where,
                                 click_domain);
        }
    }
}
