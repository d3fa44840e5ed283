// PERIODIC and ANTIPERIODIC boundaries: a segment declared the image of another boundary
// under a coordinate map, with per-variable maps of the values, and periodic points in one
// dimension.

#include <algorithm>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/trees/tree.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// The map (x, y, z) of the three trees (taken; a null one is the coordinate itself), with as
// many components as the problem has dimensions.
tree *coordinate_map(parse_pde &r, tree *x, tree *y, tree *z, const textlocator &where) {
    const int32_t dimension = std::clamp(*rdexpr::fields_of(r).dimension, 1, 3);
    tree *parts[3] = {x, y, z};
    auto *map = new tree(treeops::vector, where);
    for (int32_t k = 1; k <= 3; ++k) {
        if (k > dimension) {
            trees::destroy_tree(parts[k - 1]);
            continue;
        }
        map->child(k) = parts[k - 1] ? parts[k - 1] : rdomain::coord_leaf(r, k, where);
    }
    map->arity = static_cast<uint8_t>(dimension);
    return map;
}

// A new periodic record with its coordinate map (taken) and an empty map per variable.
periodrec &new_record(parse_pde &r, int32_t sign, tree *map, int32_t &number) {
    domainspec &d = rdomain::domain_of(r);
    number = d.periodic_records.one_more();
    periodrec &p = d.periodic_records[number];
    p.kind = periodkind::edges;
    p.factor = sign;
    p.map = map;
    const int32_t variables = domain_work_of(r).variable_count;
    p.vmaps.resize(variables, variables);
    for (int32_t v = 1; v <= variables; ++v)
        p.vmaps[v] = nullptr;
    return p;
}

void clear_conditions(parse_pde &r) {
    const int32_t rows = domain_work_of(r).surface_count;
    rdomain::clear_bc(r, rows > 0 ? rows : 1);
}

// The record the next segment joins. A periodic segment carries no path conditions, nor do
// the segments after it until conditions are given again.
void new_periodic(parse_pde &r, int32_t sign, tree *x, tree *y, tree *z, const textlocator &where) {
    traced trace("rdomain::new_periodic");
    tree *map = coordinate_map(r, x, y, z, where);
    clear_conditions(r);
    int32_t number = 0;
    periodrec &p = new_record(r, sign, map, number);
    p.point_flag = 0;
    domain_work_of(r).periodic = number;
}

void perflag(parse_pde &, parsevalue *v) {
    traced trace("rdomain::perflag");
    v[0].integer = 1;
}

void aperflag(parse_pde &, parsevalue *v) {
    traced trace("rdomain::aperflag");
    v[0].integer = -1;
}

void periodic1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::periodic1");
    new_periodic(r, v[0].integer, take(v[2]), nullptr, nullptr, v[0].where);
}

void periodic2(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::periodic2");
    tree *x = take(v[2]);
    new_periodic(r, v[0].integer, x, take(v[3]), nullptr, v[0].where);
}

void periodic3(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::periodic3");
    tree *x = take(v[2]);
    tree *y = take(v[3]);
    new_periodic(r, v[0].integer, x, y, take(v[4]), v[0].where);
}

// Whether the tree is the value of variable n itself.
bool is_variable(const tree *e, int32_t n) {
    return e && e->arity == 0 && (e->is(treeops::varble) || e->is(treeops::eigvec)) &&
           e->index == n;
}

// +1 when the map is the variable's value itself, -1 when it is that value negated, else 0.
int32_t map_sign(const tree *e, int32_t n) {
    if (is_variable(e, n)) return 1;
    if (e && e->is(treeops::negateop) && e->arity == 1 && is_variable(e->child(1), n)) return -1;
    return 0;
}

// MAP ( name ) = e: how the variable's value maps across the current periodic boundary. A
// node and its image share one unknown, whose rows are carried over with the record's sign:
// only the map that sign makes can hold, and any other would be solved as if not written.
void periodicmap(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::periodicmap");
    const int32_t n = rdomain::varnum(r, v[2]);
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (w.periodic < 1 || w.periodic > d.periodic_records.count) return;
    periodrec &p = d.periodic_records[w.periodic];
    if (n < 1 || n > p.vmaps.count) return;
    if (p.vmaps[n]) Thrower::parse_error(v[2].where, "Duplicate Periodic Map");
    if (map_sign(v[4].node, n) != p.factor) {
        const char *name = v[2].entry && v[2].entry->name.text ? v[2].entry->name.text : "";
        char text[400];
        std::snprintf(text, sizeof text,
                      "MAP is not supported: a periodic boundary carries every value unchanged\n"
                      "(PERIODIC) or with its sign reversed (ANTIPERIODIC).\n"
                      "Write PERIODIC for MAP(%s) = %s, ANTIPERIODIC for MAP(%s) = -%s "
                      "of every variable.",
                      name, name, name, name);
        Thrower::parse_error(v[0].where, text);
    }
    p.vmaps[n] = take(v[4]);
}

// POINT PERIODIC ( e ): the current joint is the periodic image of its partner. No segment
// joins such a record.
void pointperiodic(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointperiodic");
    tree *map = coordinate_map(r, take(v[3]), nullptr, nullptr, v[1].where);
    clear_conditions(r);
    int32_t number = 0;
    periodrec &p = new_record(r, v[1].integer, map, number);
    p.point_flag = 1;
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (w.joint < 1 || w.joint > d.joints.count) return;
    p.point = w.joint;
    d.joints[w.joint].periodic = number;
}

} // namespace

const pde_handlerrec rdomain_periodic_handlers[] = {
    {act_rdomain_perflag, perflag},
    {act_rdomain_aperflag, aperflag},
    {act_rdomain_periodic1, periodic1},
    {act_rdomain_periodic2, periodic2},
    {act_rdomain_periodic3, periodic3},
    {act_rdomain_periodicmap, periodicmap},
    {act_rdomain_pointperiodic, pointperiodic},
};
const int32_t rdomain_periodic_handler_count =
    sizeof(rdomain_periodic_handlers) / sizeof(rdomain_periodic_handlers[0]);
