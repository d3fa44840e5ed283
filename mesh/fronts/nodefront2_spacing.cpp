// The 2D front's record and its mesh spacing: the spacing function with its boundary,
// curvature and feature terms, the spacing of interior front nodes, and the walk of one local
// spacing along a direction.

#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "domain/queries/levelfield.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/treevector.h"
#include "graphics/drawing.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// The discarded end point of integrate_scale.
dpoint3 scratch_end;

// Whether an exception of an evaluation is its failure, rather than the user stopping the run.
bool evaluation_failure(const rt_exception &e) {
    return e.kind != rt_close && e.kind != rt_end_run && e.kind != rt_edit;
}

} // namespace

nodefront2::nodefront2() = default;

nodefront2::~nodefront2() {
    pending_hold hold;
    normal.release();
    advance_dir.release();
    target_size.release();
    angle_cos.release();
    node_edges.Release(true);
    pickable.release();
    destruct();
}

void nodefront2::construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain,
                           double first, double second) {
    traced trace("nodefront2::construct");
    nodefront::construct(owner, target_mesh, owner_domain, basisfun::lin2, first, second);
    pickable.release();
    node_edges.Release(true);
    angle_cos.release();
    target_size.release();
    advance_dir.release();
    normal.release();
    has_domain = owner_domain ? 1 : 0;
    resolve_curvature = 0;
    over_plan = false;
    lens = 1.0;
    set_mapping(dpoint3{0, 0, 1}, dpoint3{0, 1, 0});
    // The settings as run control left them; a value it has not set asks for its default.
    grow = 0.3;
    curve_factor = 0;
    curvature = 30;
    picture = nullptr;
    if (owner) {
        const selectrec &s = owner->select;
        if (s.grow2 > 0) grow = s.grow2;
        curve_factor = s.curvefactor;
        if (s.curvature > 0) curvature = s.curvature;
        if (owner->drawings[0]) picture = owner->drawings[0].get();
    }
    size_controls = owner_domain ? owner_domain->size_controls : nullptr;
    trvnTLS *thread_record = trvnTLS::current();
    if (thread_record) {
        ev = &thread_record->evaluators[0];
    } else {
        if (!own_ev_) own_ev_ = std::make_unique<evaluator>();
        ev = own_ev_.get();
    }
    // The front reads and writes the spacing of every target node.
    if (target && !target->scaled) {
        target->scaled = 1;
        const int32_t had = target->SCALE.length();
        target->SCALE.resize(target->NODES, target->node_capacity);
        for (int32_t i = had + 1; i <= target->NODES; ++i)
            target->SCALE[i] = 0;
    }
    layout_changed();
    stop_indexes();
}

void nodefront2::node_resize() {
    const int32_t count = front->NODES, capacity = front->node_capacity;
    auto fit = [count, capacity](auto &list) {
        if (list.length() == count && list.capacity() >= capacity) return;
        const int32_t had = list.length();
        list.resize(count, capacity);
        for (int32_t i = had + 1; i <= count; ++i)
            list[i] = {};
    };
    fit(target_of);
    fit(advance_dir);
    fit(normal);
    fit(angle_cos);
    fit(target_size);
    fit(pickable);
}

int32_t nodefront2::new_frontnode(dpoint3 &point, double h) {
    push_to_surface(point, h);
    const int32_t n = front->new_node(point, region);
    node_resize();
    front->SCALE[n] = 0;
    touch_node(n);
    if (indexed_) ++live_nodes_;
    return n;
}

void nodefront2::push_to_surface(dpoint3 &p, double scale) {
    if (!surface || !surface_grad) return;
    tree_level_field field(*ev, surface, surface_grad);
    domain::push_to_level(p, field, scale);
}

double nodefront2::floor_spacing() const {
    const double reference = size_limit > 0 && size_limit < 1e30 ? size_limit : 1.0;
    return spacing_floor * reference;
}

// ---- the boundary term ----------------------------------------------------------------------

void nodefront2::layout_changed() {
    layout_trees_.reset();
    layout_tree_count_ = 0;
}

layout_tree *nodefront2::layout_index(int32_t row) {
    if (row < 1 || row > layout_nodes.count()) return nullptr;
    if (layout_tree_count_ < layout_nodes.count()) {
        const int32_t count = layout_nodes.count();
        std::unique_ptr<layout_tree[]> grown(new layout_tree[size_t(count)]);
        // Trees already built would only be moved; building them again is as good.
        layout_trees_ = std::move(grown);
        layout_tree_count_ = count;
    }
    layout_tree &tree_of_row = layout_trees_[size_t(row - 1)];
    const lvector &nodes = layout_nodes[row];
    if (!tree_of_row.matches(nodes))
        tree_of_row.build(nodes, target->POS, target->SCALE, map_u, map_v);
    return &tree_of_row;
}

void nodefront2::set_layout_size(int32_t node, double value) {
    if (node < 1 || node > target->SCALE.length()) return;
    target->SCALE[node] = value;
    if (!layout_trees_) return;
    for (int32_t r = 0; r < layout_tree_count_; ++r)
        if (layout_trees_[size_t(r)].built()) layout_trees_[size_t(r)].size_changed(node);
}

// h becomes min(h, least of d x GROW2 + spacing over the region's boundary nodes); d1 <= d2
// are the two smallest distances.
void nodefront2::boundary_term(const dpoint3 &p, double &h, double &d1, double &d2) {
    d1 = d2 = 1e37;
    if (region < 1 || region > layout_nodes.count()) return;
    double best = h;
    if (!plain_scans) {
        layout_tree *index = layout_index(region);
        index->query(p, grow, best, resolve_curvature != 0, d1, d2);
        h = best;
        return;
    }
    const dvector &sizes = target->SCALE;
    for (int32_t n : layout_nodes[region]) {
        if (n < 1 || n > target->NODES) continue;
        const double d = p.distance(target->POS[n]);
        if (d < d1) {
            d2 = d1;
            d1 = d;
        } else if (d < d2) {
            d2 = d;
        }
        const double candidate = d * grow + (n <= sizes.length() ? sizes[n] : 0.0);
        if (candidate < best) best = candidate;
    }
    h = best;
}

// ---- the curvature-resolution term ----------------------------------------------------------

double nodefront2::surface_height(double x, double y) {
    return -ev->value_at_point(surface, x, y);
}

// The spacing that keeps the surface's turn per cell within the CURVATURE angle, or h when the
// surface cannot be evaluated around p.
double nodefront2::curvature_resolution(const dpoint3 &p, double h, double radius) {
    const double angle = curvature * M_PI / 180;
    const double r = 0.01 * h;
    try {
        const double z0 = surface_height(p.x, p.y);
        dpoint3 n;
        ev->vector_at_point3(n, surface_grad, dpoint3{p.x, p.y, z0});
        n.normalize();
        double largest = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const double theta = i * M_PI / 4;
            const double c = std::cos(theta), s = std::sin(theta);
            const double below = surface_height(p.x - r * c, p.y - r * s);
            const double above = surface_height(p.x + r * c, p.y + r * s);
            const double slope = (above - below) / (2 * r);
            const double along = n.x * c + n.y * s;
            const double k = std::fabs(below - 2 * z0 + above) / (r * r) /
                             std::pow(1 + slope * slope, 1.5) *
                             std::sqrt(n.z * n.z + along * along);
            if (k > largest) largest = k;
        }
        if (largest > angle / radius) h = std::fmin(h, angle / largest);
    } catch (const rt_exception &e) {
        if (!evaluation_failure(e)) throw;
    }
    return h;
}

// ---- the spacing function -------------------------------------------------------------------

double nodefront2::bspace_feature(const dpoint3 &p) {
    double h = size_limit;
    double d1, d2;
    boundary_term(p, h, d1, d2);
    // The curvature-factor term.
    double radius = size_limit;
    if (surface_curv && surface_grad && curve_factor > 0) {
        dpoint3 g, c;
        ev->vector_at_point3(g, surface_grad, p);
        ev->vector_at_point3(c, surface_curv, p);
        const double kx = std::fabs(c.x) / std::pow(1 + g.x * g.x, 1.5);
        const double ky = std::fabs(c.z) / std::pow(1 + g.y * g.y, 1.5);
        const double k = std::fmax(kx, ky);
        if (k > 0) {
            radius = 1 / k;
            if (radius < h) h = (curve_factor + 1) / (1 / h + curve_factor / radius);
        }
    }
    if (resolve_curvature && surface && surface_grad && (d1 + d2) / 2 > 0.55 * h)
        h = curvature_resolution(p, h, radius);
    // A size expression may give 0 or a negative size; the front needs a positive one to
    // walk and to stop, so such a value counts as the floor (one that is no number says
    // nothing). The floor holds
    // for what the expressions give only: the spacing the boundary sets may lie far below it
    // (unit features in a domain a thousand million across), and raising that would make the
    // front step across the features it must follow.
    if (size_limit < h) h = size_limit;
    const double least = floor_spacing();
    if (features && size_controls)
        for (uint16_t index : *features) {
            if (index < 1 || index > size_controls->count) continue;
            tree *expression = (*size_controls)[index];
            if (!expression) continue;
            double value = ev->value_at_point3(expression, p);
            if (value < least) value = least;
            if (value < h) h = value;
        }
    if (!(h > 0)) h = least;
    return h;
}

void nodefront2::build_scales() {
    traced trace("nodefront2::build_scales");
    for (int32_t k = 1; k <= front->NODES; ++k) {
        if (!front->node_live(k) || front->NODEKIND[k] != meshbits::interior ||
            front->KINDEX[k] != region)
            continue;
        set_size(k, bspace_feature(front->POS[k]));
    }
}

double nodefront2::integrate_scale(const dpoint3 &p, const dpoint3 &u, double h0, dpoint3 *end) {
    dpoint3 &out = end ? *end : scratch_end;
    dpoint3 q = p;
    double h = h0, s = 0;
    // Twenty steps of a twentieth make one spacing; the sum of their rounded lengths may fall
    // short of 1 by a few units in the last place, which must not cost a twenty-first step.
    for (int32_t step = 0; step < scale_steps; ++step) {
        const dpoint3 q0 = q;
        q = dpoint3{q0.x + 0.05 * h * u.x, q0.y + 0.05 * h * u.y, q0.z + 0.05 * h * u.z};
        const double h1 = bspace_feature(q);
        push_to_surface(q, h1);
        s += q.distance(q0) / ((h + h1) / 2);
        h = h1;
        if (!(s < 1 - 1e-12)) break;
    }
    out = q;
    return q.distance(p);
}
