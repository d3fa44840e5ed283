// COORDINATES and TIME, and the constant points of the geometry statements.

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

SYMtable *global_scope(parse_pde &r) {
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[1]) Thrower::internal_error("No global scope");
    return d.scopes[1];
}

// A refused system name is told the systems there are: the names given with a system must
// match its dimension.
constexpr char bad_coordinate_specifier[] =
    "BAD COORDINATE SPECIFIER\n"
    "The coordinate systems are CARTESIAN1, CARTESIAN2, CARTESIAN3, CYLINDER1, XCYLINDER, "
    "YCYLINDER, SPHERE1, SPHERE2 and SPHERE3 (the digit is the dimension; XCYLINDER and "
    "YCYLINDER are 2D), each with as many coordinate names as dimensions, if any";

// The common step of the COORDINATES forms: the system named by the value, in the requested
// dimension (0: the system's own).
void dometric(parse_pde &r, parsevalue &name, int32_t dimension) {
    traced trace("rdomain::dometric");
    problem_fields f = rdexpr::fields_of(r);
    if (f.metric->coords_set) Thrower::parse_error(name.where, "SECTION OUT OF ORDER");
    // The system by its name, with the dimension it is asked for.
    const char *text = name.entry && name.entry->name.text ? name.entry->name.text : "";
    const int32_t result = metrics::get_metric(*f.metric, text, dimension, *f.coord_names);
    // A system that takes the requested dimension as it is would take any number.
    if (result < 1 || result > 3 || (dimension > 0 && result != dimension))
        Thrower::parse_error(name.where, bad_coordinate_specifier);
    // A system of the user's own has no scale factors to build the coordinates from.
    if (f.metric->system >= 11) Thrower::parse_error(name.where, "USER METRIC UNIMPLEMENTED");
    // Refused here, where the name is known, so that the run log reports it once and placed.
    if (f.metric->system == 7)
        Thrower::parse_error(name.where, "Three-dimensional cylindrical coordinates are not "
                                         "implemented: use CARTESIAN3");
    domain_work_of(r).coordinates_where = name.where;
    r.section = sections::none;
}

// The coordinates built from the chosen system. A system that cannot be built is reported
// at its name.
void build_at(parse_pde &r, const parsevalue &name) {
    try {
        rdexpr::build_coords(r);
    } catch (const rt_exception &e) {
        if (e.kind != rt_script || (e.location && e.location->line > 0)) throw;
        Thrower::parse_error(name.where, e.message ? e.message : "");
    }
}

void coordspec0(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordspec0");
    dometric(r, v[1], 0);
    build_at(r, v[1]);
}

void coordspec(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordspec");
    dometric(r, v[1], v[3].integer);
    build_at(r, v[1]);
}

// The forms that name the coordinates: one name per dimension.
void named_coordinates(parse_pde &r, parsevalue *v, int32_t count) {
    dometric(r, v[1], count);
    for (int32_t k = 1; k <= count; ++k)
        rdexpr::set_coordname(r, static_cast<uint8_t>(k), v[1 + 2 * k]);
    build_at(r, v[1]);
}

void coordspec1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordspec1");
    named_coordinates(r, v, 1);
}

void coordspec2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordspec2");
    named_coordinates(r, v, 2);
}

void coordspec3(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordspec3");
    named_coordinates(r, v, 3);
}

void coordeq(parse_pde &, parsevalue *v) {
    traced trace("rdomain::coordeq");
    Thrower::parse_error(v[1].where, "This Feature is currently Unimplemented");
}

void coordtime(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::coordtime");
    problem_fields f = rdexpr::fields_of(r);
    rdexpr::set_coordname(r, 4, v[3]);
    metrics::timecoord(*f.metric, global_scope(r), *f.coord_names);
    *f.timedep = 1;
}

// A range start, with FROM or without.
void range_start(parse_pde &r, parsevalue &value) {
    if (declared_of(r).range_complete) Thrower::parse_error(value.where, "TIME RANGE DUPLICATION");
    *rdomain::time_of(r).start = rdexpr::constize(r, value);
    *rdexpr::fields_of(r).timedep = 1;
}

void tstart1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tstart1");
    range_start(r, v[0]);
}

void tstart2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tstart2");
    range_start(r, v[1]);
}

void tend2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tend2");
    const textlocator where = v[1].where;
    const double end = rdexpr::constize(r, v[1]);
    // Time only runs forward: a range that ends before it starts would be found out only by
    // the stepper, as a step that fell below its threshold.
    if (end < *rdomain::time_of(r).start)
        Thrower::parse_error(where, "TIME RANGE ENDS BEFORE ITS START");
    *rdomain::time_of(r).end = end;
    declared_of(r).range_complete = 1;
    rdexpr::set_timedep(r, where);
}

void tby2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tby2");
    *rdomain::time_of(r).step = rdexpr::constize(r, v[1]);
}

void haltdt(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::haltdt");
    *rdomain::time_of(r).halt_step = rdexpr::constize(r, v[2]);
}

void haltcondition(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::haltcondition");
    tree **halt = rdomain::time_of(r).halt;
    trees::destroy_tree(*halt);
    *halt = v[2].node;
    v[2].node = nullptr;
}

void limitdt(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::limitdt");
    *rdomain::time_of(r).step_limit = rdexpr::constize(r, v[2]);
}

void criticaltimes(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::criticaltimes");
    const double time = rdexpr::constize(r, v[1]);
    rdomain::time_of(r).critical->append(time);
}

// A point whose coordinates must be constants: x, y and z of the value; the tree goes.
void constpoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::constpoint");
    rdomain::const_point(r, v[0]);
}

} // namespace

const pde_handlerrec rdomain_time_handlers[] = {
    {act_rdomain_coordspec0, coordspec0},
    {act_rdomain_coordspec, coordspec},
    {act_rdomain_coordspec1, coordspec1},
    {act_rdomain_coordspec2, coordspec2},
    {act_rdomain_coordspec3, coordspec3},
    {act_rdomain_coordeq, coordeq},
    {act_rdomain_coordtime, coordtime},
    {act_rdomain_tstart1, tstart1},
    {act_rdomain_tstart2, tstart2},
    {act_rdomain_tend2, tend2},
    {act_rdomain_tby2, tby2},
    {act_rdomain_haltdt, haltdt},
    {act_rdomain_haltcondition, haltcondition},
    {act_rdomain_limitdt, limitdt},
    {act_rdomain_criticaltimes, criticaltimes},
    {act_rdomain_constpoint, constpoint},
};
const int32_t rdomain_time_handler_count =
    sizeof(rdomain_time_handlers) / sizeof(rdomain_time_handlers[0]);
