// Boundary conditions: the kind and variable of a condition statement, its value turned into
// shared condition records and placed into the condition lists of the path, the region's
// surfaces or a layer, NOBC and FREEZE, MERGE in a path, and the point conditions.

#include <cstdint>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/records/bcrec.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// Whether variable n moves a coordinate of the mesh.
bool moves_mesh(parse_pde &r, int32_t n) {
    const variablerec *variable = declared_of(r).variables.at(n);
    return variable && variable->moving_coordinate > 0;
}

// The kind part of a condition: its variable, the kind and the keyword's place.
void bc_kind(parse_pde &r, parsevalue &keyword, const parsevalue &name, int32_t kind) {
    domain_work &w = domain_work_of(r);
    w.bc_variable = rdomain::varnum(r, name);
    w.bc_entry = name.entry;
    w.bc_entry_kind = name.entry->kind;
    w.bc_kind = kind;
    w.bc_where = keyword.where;
}

void natbc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::natbc");
    bc_kind(r, v[0], v[2], bckind::natural);
}

void valbc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::valbc");
    bc_kind(r, v[0], v[2], bckind::value);
}

void contactbc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::contactbc");
    bc_kind(r, v[0], v[2], bckind::contact);
}

// VELOCITY of a variable that moves the mesh: the velocity of that boundary.
void velocity(parse_pde &r, parsevalue &keyword, const parsevalue &name) {
    const int32_t n = rdomain::varnum(r, name);
    if (!moves_mesh(r, n)) Thrower::parse_error(name.where, "Variable is not a Mesh Mover");
    bc_kind(r, keyword, name, bckind::velocity);
    declared_of(r).variables.at(n)->velocity_bc = 1;
}

void velocitybc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::velocitybc");
    velocity(r, v[0], v[2]);
}

// dt(v) = e says VELOCITY(v) = e; no other function may stand there.
void dtbc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::dtbc");
    const idrec *f = v[0].entry;
    const bool time_derivative = f && f->kind == idkind::DifferentialOp &&
                                 f->code == static_cast<uint16_t>(treeops::deriv) &&
                                 f->attribute1 == 4 && f->attribute2 == 0 && f->arg_mask == 1;
    if (!time_derivative) Thrower::parse_error(v[0].where, "Illegal Symbol");
    if (!moves_mesh(r, rdomain::varnum(r, v[2])))
        Thrower::parse_error(v[0].where, "Illegal Symbol");
    velocity(r, v[0], v[2]);
}

// name [ e ]: the element of a variable array.
void varindex(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::varindex");
    if (!rdexpr::indexed_var(r, v[0], v[2]))
        Thrower::parse_error(v[0].where, "Variable Array name required");
}

// The BC lists hold 16-bit record numbers.
uint16_t record_number(int32_t record, const textlocator &where) {
    if (record < 0 || record > 65535) Thrower::parse_error(where, "Too many boundary conditions");
    return static_cast<uint16_t>(record);
}

// Places record `record` for variable n where the statement stands: on the selected surface
// (of the open path, else of the region), else in the open path, on the selected layer or on
// every layer.
void setbc(parse_pde &r, int32_t n, int32_t record, const textlocator &where) {
    traced trace("rdomain::setbc");
    domain_work &w = domain_work_of(r);
    const uint16_t entry = record_number(record, where);
    const int32_t rows = w.surface_count;
    // A condition on a surface goes to that surface's list.
    if (w.surface > 0) {
        nvector2 &lists = w.loop > 0 ? w.path_surface_bcs : w.region_surface_bcs;
        if (w.surface > rows || n < 1 || n > lists[w.surface].length()) return;
        lists[w.surface][n] = entry;
        return;
    }
    if (w.loop <= 0)
        Thrower::parse_error(where, "Boundary conditions must be placed\ninside the boundary "
                                    "path\n(after START)");
    if (n < 1 || n > w.variable_count) return;
    // A condition in a layer goes to that layer alone, else to every layer.
    if (r.layer > 0) {
        if (r.layer <= rows) w.path_bcs[r.layer][n] = entry;
        return;
    }
    for (int32_t j = 1; j <= rows; ++j)
        w.path_bcs[j][n] = entry;
}

// A shared record of the kind for variable n, at the precedence of the statement's place.
// The formula goes to the record, or is freed when an equal record already holds one.
int32_t shared_record(parse_pde &r, tree *formula, int32_t kind, int32_t n) {
    bcvector &bcs = rdomain::bcs_of(r);
    const int32_t record = bcs::share_bc(bcs, formula, kind, n, domain_work_of(r).precedence);
    if (bcs[record].formula != formula) trees::destroy_tree(formula);
    return record;
}

void place(parse_pde &r, tree *formula, int32_t kind, int32_t n, const textlocator &where) {
    setbc(r, n, shared_record(r, formula, kind, n), where);
}

// One scalar part of a complex or vector value. The part is a scalar whatever its operand is:
// the simplifier folds a part of a zero value to a constant that keeps the node's class.
tree_ptr part_of(tree_ptr value, treeops part) {
    tree_ptr node = trees::unary_node(std::move(value), part);
    node->value_class = Scalar;
    return node;
}

void applybc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::applybc");
    domain_work &w = domain_work_of(r);
    tree_ptr value(take(v[2]));
    const textlocator where = w.bc_where;
    if (*rdexpr::fields_of(r).dimension == 1)
        Thrower::parse_error(where, "1D scripts support only POINT boundary "
                                    "conditions.\nDid you omit the POINT qualifier?");
    const int32_t n = w.bc_variable;
    if (n <= 0 || !value.get()) return;
    const uint8_t kind_of_value = treeclas::classify_value(*r.tree_modifier, value.get(), Scalar);
    const int32_t kind = w.bc_kind;
    switch (w.bc_entry_kind) {
    case idkind::ComplexVariable: {
        // A complex condition is placed as its real and imaginary parts.
        if (kind_of_value != Complex) Thrower::parse_error(where, "Complex value required");
        tree_ptr imaginary = part_of(trees::copy_tree(value.get()), treeops::imagpart);
        tree_ptr real = part_of(std::move(value), treeops::realpart);
        place(r, real.release(), kind, n, where);
        place(r, imaginary.release(), kind, n + 1, where);
        return;
    }
    case idkind::VectorVariable: {
        if (kind_of_value != Vector) Thrower::parse_error(where, "Vector value required");
        static const treeops parts[4] = {treeops::undef, treeops::vxcomp, treeops::vycomp,
                                         treeops::vzcomp};
        const uint8_t *components = w.bc_entry->components;
        // The first component takes the value itself, the later ones copies of it.
        int32_t first = 0;
        for (int32_t k = 3; k >= 1; --k)
            if (components[k] > 0) first = k;
        if (first == 0) return;
        tree_ptr copies[4];
        for (int32_t k = first + 1; k <= 3; ++k)
            if (components[k] > 0) copies[k] = part_of(trees::copy_tree(value.get()), parts[k]);
        copies[first] = part_of(std::move(value), parts[first]);
        for (int32_t k = first; k <= 3; ++k)
            if (components[k] > 0) place(r, copies[k].release(), kind, components[k], where);
        return;
    }
    case idkind::Variable:
        if (kind_of_value != Scalar) Thrower::parse_error(where, "Scalar value required");
        place(r, value.release(), kind, n, where);
        return;
    default:
        Thrower::parse_error(where, "Cannot generate BC for this variable type");
    }
}

void bcoff(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::bcoff");
    setbc(r, rdomain::varnum(r, v[2]), 0, v[0].where);
}

void bcfreeze(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::bcfreeze");
    const int32_t n = rdomain::varnum(r, v[2]);
    if (!moves_mesh(r, n)) Thrower::parse_error(v[2].where, "Variable is not a Mesh Mover");
    place(r, new tree(0.0, v[0].where), bckind::fixed, n, v[0].where);
}

// MERGE in a path: the sidewalls of the segments after it have no height in the selected
// layer.
void bmerge(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::bmerge");
    if (r.layer < 1) {
        // Only the layered domain has sidewalls to merge, and only in a named layer.
        if (rdomain::domain_of(r).dimension == 3)
            Thrower::parse_error(v[0].where, "MERGE requires a LAYER selection");
        return;
    }
    if (r.layer <= 65535) domain_work_of(r).merge_layers.append(static_cast<uint16_t>(r.layer));
}

// Whether a load is 0: written so, or a constant of the definitions that is 0 (L = 0). In a
// staged run only a written 0 counts, as a definition may be 0 in one stage and not the next.
bool zero_load(parse_pde &r, const tree *amount) {
    if (!amount) return false;
    if (amount->is(treeops::realzero) || (amount->is_constant() && amount->value == 0)) return true;
    if (*rdexpr::fields_of(r).stage_count > 0 || declared_of(r).shortest_staged > 0) return false;
    tree *copy = trees::copy_tree(amount).release();
    double value = 1;
    const bool constant = rdexpr::if_constant(r, copy, &value);
    trees::destroy_tree(copy);
    return constant && value == 0;
}

// A point condition of the kind: a record of its own for the point the path reaches next
// (or the node point), never shared.
void point_condition(parse_pde &r, const parsevalue &keyword, const parsevalue &name,
                     parsevalue &value, int32_t kind) {
    domain_work &w = domain_work_of(r);
    const int32_t n = rdomain::varnum(r, name);
    if (n < 1 || n > w.point_bcs.length()) {
        trees::destroy_tree(value.node);
        return;
    }
    // A load of 0 puts in nothing wherever it stands (the usual condition at a centre or on an
    // axis); where any other lands is checked when its point is known.
    if (kind == bckind::point_load && !zero_load(r, value.node) && w.point_load_where.line == 0)
        w.point_load_where = keyword.where;
    bcvector &bcs = rdomain::bcs_of(r);
    const uint16_t entry = record_number(bcs.count + 1, value.where);
    const int32_t record = bcs::new_bc(bcs);
    bcs::set_bc(bcs, record, take(value), kind, n, 3);
    w.point_bcs[n] = entry;
    if (w.point_bc_count == 0) w.point_bc_where = keyword.where;
    ++w.point_bc_count;
}

void pointvalue(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointvalue");
    point_condition(r, v[0], v[3], v[6], bckind::point_value);
}

void pointload(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointload");
    point_condition(r, v[0], v[3], v[6], bckind::point_load);
}

void pointvelocity(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointvelocity");
    point_condition(r, v[0], v[3], v[6], bckind::point_velocity);
}

void pointcontact(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointcontact");
    point_condition(r, v[0], v[3], v[6], bckind::contact);
}

void pointvalue1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointvalue1");
    point_condition(r, v[0], v[2], v[5], bckind::point_value);
}

void pointload1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointload1");
    point_condition(r, v[0], v[2], v[5], bckind::point_load);
}

void pointvelocity1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointvelocity1");
    point_condition(r, v[0], v[2], v[5], bckind::point_velocity);
}

void pointcontact1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::pointcontact1");
    point_condition(r, v[0], v[2], v[5], bckind::contact);
}

} // namespace

const pde_handlerrec rdomain_bc_handlers[] = {
    {act_rdomain_natbc, natbc},
    {act_rdomain_valbc, valbc},
    {act_rdomain_contactbc, contactbc},
    {act_rdomain_velocitybc, velocitybc},
    {act_rdomain_dtbc, dtbc},
    {act_rdomain_varindex, varindex},
    {act_rdomain_applybc, applybc},
    {act_rdomain_bcoff, bcoff},
    {act_rdomain_bcfreeze, bcfreeze},
    {act_rdomain_bmerge, bmerge},
    {act_rdomain_pointvalue, pointvalue},
    {act_rdomain_pointload, pointload},
    {act_rdomain_pointvelocity, pointvelocity},
    {act_rdomain_pointcontact, pointcontact},
    {act_rdomain_pointvalue1, pointvalue1},
    {act_rdomain_pointload1, pointload1},
    {act_rdomain_pointvelocity1, pointvelocity1},
    {act_rdomain_pointcontact1, pointcontact1},
};
const int32_t rdomain_bc_handler_count =
    sizeof(rdomain_bc_handlers) / sizeof(rdomain_bc_handlers[0]);
