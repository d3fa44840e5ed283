#include "script/domain/rdomain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/formulation/formulas.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "baselib/text/bstringvector.h"
#include "problem/pderec.h"
#include "script/parsevector.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

const char *const conflict_message = "Boundary Condition Conflict!\nMore than one definition of "
                                     "the BC\nfor a variable at a point or on a boundary.";

void zero_entries(lvector &list, int32_t n) {
    list.resize(n, n);
    list.fill(0);
}

// The 16-bit lists hold spacing indexes and variable numbers; 0 is never a member.
void enlist16(nvector &list, int32_t value) {
    if (value >= 1 && value <= 65535) list.enlist(static_cast<uint16_t>(value));
}

} // namespace

domain_work::domain_work() = default;

domain_work::~domain_work() {
    trees::destroy_tree(own_halt);
    own_spacings.release(true);
}

domain_work &domain_work_of(parse_pde &r) {
    if (!r.domain_state) r.domain_state = new domain_work();
    return *r.domain_state;
}

void release_domain_work(parse_pde &r) {
    delete r.domain_state;
    r.domain_state = nullptr;
}

namespace rdomain {

time_fields time_of(parse_pde &r) {
    time_fields t;
    if (pderec *p = r.problem) {
        t.start = &p->start_time;
        t.end = &p->end_time;
        t.step = &p->select.deltat;
        t.halt_step = &p->halt_step;
        t.step_limit = &p->step_limit;
        t.critical = &p->critical_times;
        t.halt = &p->halt_condition;
        t.stagegrid = &p->select.stagegrid;
        return t;
    }
    domain_work &w = domain_work_of(r);
    t.start = &w.own_start;
    t.end = &w.own_end;
    t.step = &w.own_step;
    t.halt_step = &w.own_halt_step;
    t.step_limit = &w.own_limit;
    t.critical = &w.own_critical;
    t.halt = &w.own_halt;
    t.stagegrid = &w.own_stagegrid;
    return t;
}

domainspec &domain_of(parse_pde &r) {
    domainspec *d = nullptr;
    if (pderec *p = r.problem) {
        if (!p->domain3) p->domain3.reset(new domainspec(p));
        d = p->domain3.get();
    } else {
        domain_work &w = domain_work_of(r);
        if (!w.own_domain) w.own_domain = std::make_unique<domainspec>(nullptr);
        d = w.own_domain.get();
    }
    const int32_t dimension = *rdexpr::fields_of(r).dimension;
    if (dimension >= 1 && dimension <= 3) d->dimension = static_cast<uint8_t>(dimension);
    if (!d->size_controls) d->size_controls = &spacings_of(r);
    return *d;
}

bcvector &bcs_of(parse_pde &r) {
    if (r.problem && r.problem->formulation) return r.problem->formulation->bcs;
    return domain_work_of(r).own_bcs;
}

treevector &spacings_of(parse_pde &r) {
    if (r.problem && r.problem->formulation) return r.problem->formulation->spacings;
    return domain_work_of(r).own_spacings;
}

int32_t merged_tag(parse_pde &r, int32_t existing, const nvector &incoming,
                   const textlocator &where) {
    bcvector &bcs = bcs_of(r);
    if (existing <= 0) return bcs::find_tag(bcs, incoming);
    domain_work &w = domain_work_of(r);
    w.merge_work.assign(bcs.tag(existing));
    if (bcs::merge_tag_lists(bcs, w.merge_work, incoming) > 0)
        Thrower::parse_error(where, conflict_message);
    return bcs::find_tag(bcs, w.merge_work);
}

void mark_staged(parse_pde &r, tree *node) {
    if (!node) return;
    modifier &context = *r.tree_modifier;
    if (treemods::find_op(context, node, treeops::stageval) ||
        treemods::find_op(context, node, treeops::stageparam))
        *time_of(r).stagegrid = 1;
}

tree *coord_leaf(parse_pde &r, int32_t axis, const textlocator &where) {
    static const treeops axes[] = {treeops::realzero, treeops::xcoord, treeops::ycoord,
                                   treeops::zcoord};
    if (axis < 1 || axis > 3) Thrower::internal_error("rdomain::coord_leaf: no such axis");
    auto *node = new tree(axes[axis], static_cast<int16_t>(axis));
    bstringvector &names = *rdexpr::fields_of(r).coord_names;
    node->name = axis <= names.length ? &names.data[axis] : nullptr;
    node->where = where;
    return node;
}

void const_point(parse_pde &r, parsevalue &point) {
    traced trace("rdomain::const_point");
    tree_ptr node(std::exchange(point.node, nullptr));
    if (!node) Thrower::parse_error(point.where, "A Constant value is required");
    double xyz[3] = {0, 0, 0};
    for (int32_t k = 1; k <= 3 && k <= node->arity; ++k) {
        tree_ptr coordinate(std::exchange(node->child(k), nullptr));
        // A coordinate written here is reported where it stands; one of a named point, whose
        // tree comes from its definition, where the name is used.
        const bool own_place = point.integer == 0 && coordinate && coordinate->where.file;
        const textlocator where = own_place ? coordinate->where : point.where;
        xyz[k - 1] = stageize(r, std::move(coordinate), where);
    }
    node.reset();
    point.x = xyz[0];
    point.y = xyz[1];
    point.z = xyz[2];
}

double stageize(parse_pde &r, tree_ptr node, const textlocator &where) {
    traced trace("rdomain::stageize");
    mark_staged(r, node.get());
    return rdexpr::constize(r, std::move(node), where);
}

double stageize(parse_pde &r, parsevalue &value) {
    return stageize(r, tree_ptr(std::exchange(value.node, nullptr)), value.where);
}

double stageize(parse_pde &r, tree_ptr node) {
    const textlocator where = node ? node->where : textlocator{};
    return stageize(r, std::move(node), where);
}

int32_t varnum(parse_pde &, const parsevalue &name) {
    const idrec *e = name.entry;
    if (!e || (e->kind != idkind::Variable && e->kind != idkind::VariableArray &&
               e->kind != idkind::ComplexVariable && e->kind != idkind::VectorVariable))
        Thrower::parse_error(name.where, "The name of a VARIABLE is required");
    return e->code;
}

void check_joint(parse_pde &r, const parsevalue &point, const textlocator &where) {
    const problem_fields f = rdexpr::fields_of(r);
    // A line has one coordinate: a second one would be dropped, or set two ends of a segment
    // at one place.
    if (f.dimension && *f.dimension == 1 && point.dimension > 1)
        Thrower::parse_error(where, "Geometry is 1D: a point has one coordinate");
    // The plane has two: a third would be dropped from a path's point, and would make a node
    // point a point in space, which no mesh of the plane meets, and its conditions with it.
    if (f.dimension && *f.dimension == 2 && point.dimension > 2)
        Thrower::parse_error(where, "Geometry is 2D: a point has two coordinates");
    const metricrec *m = f.metric;
    if (!m) return;
    // The 2D cylindrical systems: Z, R has its radius second, R, Z first.
    const bool negative = (m->system == 5 && point.y < 0) || (m->system == 6 && point.x < 0);
    if (negative)
        Thrower::parse_error(where, "Negative Radius is Illegal in Cylindrical Geometry.");
}

namespace {

// An arc whose ends pass the radius test may still swing across the axis of a body of
// revolution (half a circle about a centre on the axis turns the way its angles fall), and
// the part of the body beyond it would count with a negative volume: refused as a joint there
// would be. The arc's box holds its extreme points; a touch of the axis is allowed.
void check_curve(parse_pde &r, const edgerec &e, const textlocator &where) {
    const metricrec *m = rdexpr::fields_of(r).metric;
    if (!m || (m->system != 5 && m->system != 6) || !e.is_arc()) return;
    const double slack = 1e-9 * std::max(e.arc.rx, e.arc.ry) + domain_of(r).bounds.fuzz;
    const double least = m->system == 5 ? e.box.min.y : e.box.min.x;
    if (least < -slack)
        Thrower::parse_error(where, "Negative Radius is Illegal in Cylindrical Geometry.");
}

} // namespace

void log_seg(parse_pde &r, int32_t edge, const textlocator &where) {
    traced trace("rdomain::log_seg");
    domain_work &w = domain_work_of(r);
    domainspec &d = domain_of(r);
    const int32_t k = std::abs(edge);
    if (k < 1 || k > d.edge_list.count) Thrower::internal_error("rdomain::log_seg: no such edge");
    check_curve(r, d.edge_list[k], where);
    if (w.loop > 0) d.loops.add_edge(w.loop, edge);
    edgerec &e = d.edge_list[k];
    if (w.loop > 0) e.bloops.enlist(w.loop);
    if (w.feature) e.flags |= edgeflag::feature;
    e.where = where;
    if (w.periodic > 0 && w.periodic <= d.periodic_records.count) {
        e.periodic = w.periodic;
        enlist16(d.periodic_records[w.periodic].to_edges, k);
    }
    const int32_t rows = w.surface_count;
    // A single sheet takes the path's condition and spacing directly.
    if (rows <= 1) {
        e.sheet = 1;
        e.bctag = merged_tag(r, e.bctag, w.path_bcs[1], where);
        enlist16(e.spaces, w.path_spacing);
        return;
    }
    // Otherwise each layer's side and each surface's top take their own spacing, else the path's.
    d.size_rows(rows, d.edge_list.count);
    for (int32_t j = 1; j <= rows; ++j) {
        const int32_t side = w.layer_path_spacing[j] > 0 ? w.layer_path_spacing[j] : w.path_spacing;
        const int32_t top =
            w.surface_path_spacing[j] > 0 ? w.surface_path_spacing[j] : w.path_spacing;
        enlist16(d.sidewall_spacing[j][k], side);
        enlist16(d.surface_edge_spacing[j][k], top);
        d.sidewall_tags[j][k] = merged_tag(r, d.sidewall_tags[j][k], w.path_bcs[j], where);
        d.surface_tags[j][k] = merged_tag(r, d.surface_tags[j][k], w.path_surface_bcs[j], where);
    }
    // Sidewalls exist in layers 1..S-1 only.
    for (int32_t i = 1; i <= w.merge_layers.length(); ++i) {
        const int32_t layer = w.merge_layers[i];
        if (layer < 1 || layer >= rows) continue;
        d.merge_marks[layer].set(k);
        d.merged = 1;
    }
}

void zero_rows(nvector2 &rows, int32_t count, int32_t entries) {
    rows.Resize(count, count);
    for (int32_t i = 1; i <= count; ++i) {
        rows[i].resize(entries, entries);
        rows[i].fill(0);
    }
}

void clear_bc(parse_pde &r, int32_t rows) {
    traced trace("rdomain::clear_bc");
    domain_work &w = domain_work_of(r);
    const int32_t v = w.variable_count;
    zero_rows(w.path_bcs, rows, v);
    zero_rows(w.path_surface_bcs, rows, v);
    w.region_surface_bcs.Resize(rows, rows);
    for (int32_t i = 1; i <= rows; ++i)
        w.region_surface_bcs[i].assign(w.global_surface_bcs[i]);
    w.path_spacing = 0;
    zero_entries(w.layer_path_spacing, rows);
    zero_entries(w.surface_path_spacing, rows);
    w.merge_layers.resize(0, 0);
}

int32_t nextregion(parse_pde &r, int32_t kind, const textlocator &where) {
    traced trace("rdomain::nextregion");
    domain_work &w = domain_work_of(r);
    domainspec &d = domain_of(r);
    const int32_t rows = w.surface_count > 0 ? w.surface_count : 1;
    const int32_t n = d.regions.new_region(kind, 0, 1);
    r.region = n;
    r.tree_modifier->compartment = n;
    w.region_where = where;
    d.regions[n].where = where;
    if (kind == excludereg) d.exclude_list.append(n);
    w.feature = kind == featurereg ? 1 : 0;
    w.limited = 0;
    clear_bc(r, rows);
    r.layer = 0;
    w.surface = 0;
    w.loop = 0;
    // A new region lies in every layer and on every surface until told otherwise.
    d.region_layers.Resize(n, n);
    d.region_surfaces.Resize(n, n);
    for (int32_t i = 1; i <= rows; ++i) {
        if (i < rows) d.region_layers[n].set(i);
        d.region_surfaces[n].set(i);
    }
    if (d.global_spacing > 0) enlist16(d.regions[n].spaces, d.global_spacing);
    while (d.region_names.length < n)
        d.region_names.append("");
    d.size_rows(rows, d.edge_list.count);
    if (d.inactive_lists.count() < n) d.inactive_lists.Resize(n, n);
    for (int32_t i = 1; i <= rows; ++i) {
        const int32_t old = d.region_surface_tags[i].length();
        if (old < n) {
            d.region_surface_tags[i].resize(n, n);
            for (int32_t k = old + 1; k <= n; ++k)
                d.region_surface_tags[i][k] = 0;
        }
        for (nvector3 *table :
             {&d.layer_region_spacing, &d.surface_region_spacing, &d.layer_inactive_lists})
            if ((*table)[i].count() < n) (*table)[i].Resize(n, n);
    }
    // Every variable is active in a new region.
    bvector &active = d.regions[n].active;
    active.resize(w.variable_count, w.variable_count);
    active.fill(1);
    return n;
}

namespace {

// Whether the coordinate system's factor of INTEGRAL, which a point load carries, is 0 at the
// point: at r = 0 of a cylinder, a sphere or a body of revolution, and on the polar axis of a
// sphere in two or three dimensions.
bool factor_vanishes(const metricrec &m, const dpoint3 &p, double fuzz) {
    switch (m.system) {
    case 4:
    case 6:
    case 8:
        return std::fabs(p.x) <= fuzz;
    case 5:
        return std::fabs(p.y) <= fuzz;
    case 9:
    case 10:
        return std::fabs(p.x) <= fuzz || std::fabs(std::sin(p.y)) <= 1e-12;
    default:
        return false;
    }
}

} // namespace

void apply_pointbcs(parse_pde &r, int32_t joint) {
    traced trace("rdomain::apply_pointbcs");
    domain_work &w = domain_work_of(r);
    if (w.point_bc_count <= 0) return;
    domainspec &d = domain_of(r);
    if (joint < 1 || joint > d.joints.count) return;
    // A load there would put in nothing, and the problem solved would be another than the one
    // written, without a word.
    const metricrec *m = rdexpr::fields_of(r).metric;
    if (w.point_load_where.line > 0 && m &&
        factor_vanishes(*m, d.joints[joint].position, d.bounds.fuzz))
        Thrower::parse_error(
            w.point_load_where,
            "A POINT LOAD at the centre or on the axis of the coordinate system puts in nothing:\n"
            "it carries the factor of INTEGRAL at its point (r, r^2, 2 pi r), which is 0 there.\n"
            "Spread the load as a source over a small ball or ring about the point,\n"
            "or give it as a flux (NATURAL) on a small boundary around it.");
    w.point_load_where = textlocator{};
    // A layered domain meets a point of the plan once on every surface and along every
    // vertical edge; no one node there could carry the condition, and dropping it would
    // leave a problem other than the one written. Only a node point placed in space has one.
    if (d.dimension == 3 && d.joints[joint].kind != jointkind::fixpoint3)
        Thrower::parse_error(w.point_bc_where, "3D scripts support POINT conditions only\n"
                                               "at a NODE POINT with three coordinates.");
    d.joints[joint].bctag = bcs::find_tag(bcs_of(r), w.point_bcs);
    w.point_bcs.fill(0);
    w.point_bc_count = 0;
}

} // namespace rdomain
