// Boundary paths: START, NODE POINT, the points of LINE and SPLINE segments and their LIST
// forms, CLOSE, USE and labels, and the end of each segment.

#include <cstdlib>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/formulation/formulas.h"
#include "expr/records/paramtable.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

int32_t dimension_of(parse_pde &r) {
    return *rdexpr::fields_of(r).dimension;
}

// The joint of a path point at (x, y), placed where the point is written.
int32_t path_joint(parse_pde &r, const parsevalue &point) {
    rdomain::check_joint(r, point, point.where);
    // A layered domain's paths are drawn in its plan, which the layers then extrude: a height
    // given to a path's point would be dropped without a word.
    if (dimension_of(r) == 3 && point.dimension > 2)
        Thrower::parse_error(point.where, "A path of a layered domain lies in the plan: its "
                                          "points have two coordinates");
    domainspec &d = rdomain::domain_of(r);
    const int32_t j = d.joints.get_joint2(point.x, point.y, d.bounds);
    d.joints[j].where = point.where;
    return j;
}

// The joint of a node point placed in space in a layered domain: another such point at the
// place, else a new joint. The joints of the plan lie at height 0, and the corner (0, 0) of an
// outline is a vertical line through the layers: taken for the point (0, 0, 0), its kind and
// conditions would go to every surface it crosses.
int32_t space_joint(domainspec &d, const parsevalue &point) {
    const dpoint3 place{point.x, point.y, point.z};
    for (int32_t j = 1; j <= d.joints.count; ++j)
        if (d.joints[j].kind == jointkind::fixpoint3 &&
            d.joints[j].near_point(place, d.bounds.axisgridlock))
            return j;
    check_bounds(d.bounds, place);
    return d.joints.new_joint(place);
}

// START: a new path from the point. `start` receives the joint.
void start_path(parse_pde &r, parsevalue &start, const parsevalue &point, bstring *name) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    // A new loop starts at the given point.
    w.loop = d.loops.new_loop();
    const int32_t j = path_joint(r, point);
    w.start_joint = w.joint = j;
    start.integer = j;
    start.where = point.where;
    r.layer = 0;
    w.surface = 0;
    w.precedence = 0;
    looprec &loop = d.loops[w.loop];
    if (w.feature && r.region >= 1 && r.region <= d.region_names.length)
        loop.name.copy(d.region_names.data[r.region]);
    if (name) loop.name.move(*name);
}

void startpoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startpoint");
    start_path(r, v[0], v[1], nullptr);
}

void namestart(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::namestart");
    start_path(r, v[0], v[2], &v[1].string);
}

void nodepoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::nodepoint");
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const parsevalue &point = v[2];
    rdomain::check_joint(r, point, point.where);
    const int32_t j = point.dimension == 3 && d.dimension == 3
                          ? space_joint(d, point)
                          : d.joints.get_joint3(point.x, point.y, point.z, d.bounds);
    jointrec &joint = d.joints[j];
    joint.kind = point.dimension == 3 ? jointkind::fixpoint3 : jointkind::fixpoint;
    joint.where = point.where;
    // Point conditions after the node point, a POINT PERIODIC among them, are the node's.
    w.start_joint = w.joint = j;
    w.loop = 0;
    v[0].integer = j;
    v[0].where = point.where;
}

void pointbcs(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointbcs");
    rdomain::apply_pointbcs(r, v[0].integer);
}

void fixedpoint(parse_pde &, parsevalue *v) {
    traced trace("rdomain::fixedpoint");
    Thrower::parse_error(v[0].where, "FIXED POINT has been renamed NODE POINT");
}

// LINE, SPLINE, ARC: conditions written after a point belong to that point. A path on a line
// runs straight from point to point: an ARC, in any of its forms, is refused where it stands.
void segment_keyword(parse_pde &r, parsevalue *v) {
    if (v[0].symbol == kw_arc && dimension_of(r) == 1)
        Thrower::parse_error(v[0].where, "1D paths can only be LINE segments.\nARC needs a "
                                         "two-dimensional domain.");
    rdomain::apply_pointbcs(r, domain_work_of(r).joint);
}

void topoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::topoint");
    v[0].integer = path_joint(r, v[1]);
    v[0].where = v[1].where;
}

void tofinish(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tofinish");
    if (dimension_of(r) == 1)
        Thrower::parse_error(v[0].where, "1D Layout should not retrace to start.");
    v[0].integer = domain_work_of(r).start_joint;
}

// FINISH is read as CLOSE; the first script ever to use it is told of the new name.
void finish_notice(parse_pde &r, const textlocator &where) {
    if (!r.problem || !r.problem->thread || !r.problem->thread->finish_notice()) return;
    Thrower::parse_error(where, "\"FINISH\" has been renamed \"CLOSE\"\nto clarify its "
                                "meaning.\nFINISH will still be accepted for compatibility.\n(this "
                                "warning will not be repeated)");
}

void tofinisherr(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tofinisherr");
    finish_notice(r, v[0].where);
}

void tofinisherr2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tofinisherr2");
    v[0].where = v[1].where;
    finish_notice(r, v[1].where);
}

// One straight segment from the current joint to the target joint; none to itself.
void line_to(parse_pde &r, int32_t target, const textlocator &where) {
    domain_work &w = domain_work_of(r);
    if (target == w.joint || target < 1 || w.joint < 1) return;
    domainspec &d = rdomain::domain_of(r);
    const int32_t e = d.edge_list.make_line_edge(d.joints, w.joint, target, d.bounds);
    rdomain::log_seg(r, e, where);
    w.joint = target;
}

void startline(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startline");
    line_to(r, v[1].integer, v[1].where);
}

void moreline(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::moreline");
    line_to(r, v[1].integer, v[1].where);
}

// One spline piece from the current joint to the target: an edge of its own, which the end
// of the spline shapes.
void spline_to(parse_pde &r, int32_t target, const textlocator &where) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const int32_t e = d.edge_list.new_edge(w.joint, target);
    rdomain::log_seg(r, e, where);
    w.spline_joints.append(target);
    w.spline_edges.append(e);
    w.joint = target;
}

void startspline(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startspline");
    domain_work &w = domain_work_of(r);
    const int32_t target = v[1].integer;
    // The spline's joint list must begin at its start: a first point on the start itself
    // would leave it a joint short of its edges.
    if (target == w.joint || target < 1 || w.joint < 1)
        Thrower::parse_error(v[1].where, "The first SPLINE point repeats the point before it");
    w.spline_joints.resize(0, 0);
    w.spline_edges.resize(0, 0);
    w.spline_joints.append(w.joint);
    spline_to(r, target, v[1].where);
    v[0].integer = w.spline_edges[1];
}

void morespline(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::morespline");
    domain_work &w = domain_work_of(r);
    const int32_t target = v[1].integer;
    if (target == w.joint || target < 1) return;
    spline_to(r, target, v[1].where);
}

void endspline(parse_pde &r, parsevalue *) {
    traced trace("rdomain::endspline");
    domain_work &w = domain_work_of(r);
    if (w.spline_joints.length() >= 2)
        rdomain::domain_of(r).make_spline_edges(w.spline_joints, w.spline_edges);
    w.spline_joints.resize(0, 0);
    w.spline_edges.resize(0, 0);
}

// The parameter record of an array (matrix) name, its element values fixed from now on;
// `refusal` at the name when it names no such parameter.
paramrec &locked_param(parse_pde &r, const parsevalue &name, int32_t kind, const char *refusal) {
    const idrec *e = name.entry;
    paramtable &params = rdexpr::params_of(r);
    if (!e || e->kind != kind || e->code < 1 || e->code > params.count)
        Thrower::parse_error(name.where, refusal);
    paramrec &p = params[e->code];
    if (r.problem && r.problem->formulation) {
        formulas &f = *r.problem->formulation;
        if (kind == idkind::ArrayName)
            f.lock_array_param(p);
        else
            f.lock_matrix_param(p);
    }
    return p;
}

// The element values as they hold in the region being read.
treevector &array_values(parse_pde &r, paramrec &p) {
    if (p.regional && r.region >= 1 && r.region <= p.array_by_compartment.count)
        return p.array_by_compartment[r.region];
    return p.array_elements;
}

treevector2 &matrix_values(parse_pde &r, paramrec &p) {
    if (p.regional && r.region >= 1 && r.region <= p.matrix_by_compartment.count)
        return p.matrix_by_compartment[r.region];
    return p.matrix_elements;
}

double element_value(parse_pde &r, tree *&element, const textlocator &where) {
    double value = 0;
    if (!element || !rdexpr::if_constant(r, element, &value))
        Thrower::parse_error(where, "A Constant value is required");
    return value;
}

// Steps 5 - 7 of the point lists: joints through the points, joined from the current joint
// on, a point on the current joint skipped.
void list_points(parse_pde &r, const std::vector<double> &x, const std::vector<double> &y,
                 const textlocator &where, bool spline) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (spline) {
        w.spline_joints.resize(0, 0);
        w.spline_edges.resize(0, 0);
        w.spline_joints.append(w.joint);
    }
    parsevalue point;
    point.where = where;
    for (size_t i = 0; i < x.size(); ++i) {
        point.x = x[i];
        point.y = y[i];
        rdomain::check_joint(r, point, where);
        const int32_t j = d.joints.get_joint2(x[i], y[i], d.bounds);
        if (j == w.joint) continue;
        d.joints[j].where = where;
        if (spline) {
            spline_to(r, j, where);
            continue;
        }
        line_to(r, j, where);
    }
    // A spline list ends as a spline segment does, when the grammar closes the segment.
}

void bdryarray(parse_pde &r, parsevalue &xs, parsevalue &ys, bool spline) {
    traced trace("rdomain::bdryarray");
    paramrec &px = locked_param(r, xs, idkind::ArrayName, "Array Required");
    paramrec &py = locked_param(r, ys, idkind::ArrayName, "Array Required");
    treevector &ex = array_values(r, px);
    treevector &ey = array_values(r, py);
    if (ex.count != ey.count) Thrower::parse_error(ys.where, "ARRAY lengths don't match");
    domainspec &d = rdomain::domain_of(r);
    std::vector<double> x(ex.count), y(ex.count);
    for (int32_t i = 1; i <= ex.count; ++i) {
        x[i - 1] = element_value(r, ex.items[i], xs.where);
        y[i - 1] = element_value(r, ey.items[i], ys.where);
        check_bounds(d.bounds, x[i - 1], y[i - 1]);
    }
    list_points(r, x, y, ys.where, spline);
}

void bdrymatrix(parse_pde &r, parsevalue &m, bool spline) {
    traced trace("rdomain::bdrymatrix");
    paramrec &p = locked_param(r, m, idkind::MatrixName, "Matrix Required");
    treevector2 &rows = matrix_values(r, p);
    if (rows.count != 2) Thrower::parse_error(m.where, "Position Matrix must have two rows");
    const int32_t n = rows[1].count;
    if (rows[2].count != n) Thrower::parse_error(m.where, "ARRAY lengths don't match");
    domainspec &d = rdomain::domain_of(r);
    std::vector<double> x(n), y(n);
    for (int32_t i = 1; i <= n; ++i) {
        x[i - 1] = element_value(r, rows[1].items[i], m.where);
        y[i - 1] = element_value(r, rows[2].items[i], m.where);
        check_bounds(d.bounds, x[i - 1], y[i - 1]);
    }
    list_points(r, x, y, m.where, spline);
}

void linearray(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::linearray");
    bdryarray(r, v[3], v[5], false);
}

void splinearray(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::splinearray");
    bdryarray(r, v[3], v[5], true);
}

void linematrix(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::linematrix");
    bdrymatrix(r, v[3], false);
}

void splinematrix(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::splinematrix");
    bdrymatrix(r, v[3], true);
}

// USE names a loop label, and no statement defines one.
void oldname(parse_pde &, parsevalue *v) {
    traced trace("rdomain::oldname");
    Thrower::parse_error(v[1].where, "Label does not exist");
}

void loop_label(parse_pde &, parsevalue *) {}

void endsegment(parse_pde &r, parsevalue *) {
    traced trace("rdomain::endsegment");
    domain_work &w = domain_work_of(r);
    r.layer = 0;
    w.surface = 0;
    w.periodic = 0;
    w.precedence = 0;
}

} // namespace

const pde_handlerrec rdomain_path_handlers[] = {
    {act_rdomain_startpoint, startpoint},
    {act_rdomain_namestart, namestart},
    {act_rdomain_nodepoint, nodepoint},
    {act_rdomain_pointbcs, pointbcs},
    {act_rdomain_fixedpoint, fixedpoint},
    {act_segment_keyword, segment_keyword},
    {act_rdomain_topoint, topoint},
    {act_rdomain_tofinish, tofinish},
    {act_rdomain_tofinisherr, tofinisherr},
    {act_rdomain_tofinisherr2, tofinisherr2},
    {act_rdomain_startline, startline},
    {act_rdomain_moreline, moreline},
    {act_rdomain_startspline, startspline},
    {act_rdomain_morespline, morespline},
    {act_rdomain_endspline, endspline},
    {act_rdomain_linearray, linearray},
    {act_rdomain_splinearray, splinearray},
    {act_rdomain_linematrix, linematrix},
    {act_rdomain_splinematrix, splinematrix},
    {act_rdomain_oldname, oldname},
    {act_loop_label, loop_label},
    {act_loop_endlabel, loop_label},
    {act_rdomain_endsegment, endsegment},
};
const int32_t rdomain_path_handler_count =
    sizeof(rdomain_path_handlers) / sizeof(rdomain_path_handlers[0]);
