#include <numbers>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdfits.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// A point value is a pointval tree of three coordinates (missing ones are zero leaves), the
// number of coordinates written and, for a named point, the point parameter's number.

namespace {

tree *zero() {
    return new tree(treeops::realzero, int16_t(0));
}

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// The point (x, y, z) left in `result` at the place given; null coordinates become zeros.
void make_point(parsevalue &result, tree *x, tree *y, tree *z, int32_t dimension,
                const textlocator &where) {
    auto *point = new tree(treeops::pointval, where);
    point->arity = 3;
    point->child(1) = x ? x : zero();
    point->child(2) = y ? y : zero();
    point->child(3) = z ? z : zero();
    result.node = point;
    result.dimension = static_cast<uint8_t>(dimension);
    result.integer = 0;
    result.where = where;
}

void one_coordinate(parse_pde &r, parsevalue &result, parsevalue &x) {
    const problem_fields f = rdexpr::fields_of(r);
    if (f.dimension && *f.dimension > 1) Thrower::parse_error(x.where, "Geometry is not 1D");
    const textlocator where = x.where;
    make_point(result, take(x), nullptr, nullptr, 1, where);
}

void barepoint1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::barepoint1");
    one_coordinate(r, v[0], v[0]);
}

void barepoint2(parse_pde &, parsevalue *v) {
    traced trace("rdomain::barepoint2");
    const textlocator where = v[1].where;
    tree *x = take(v[0]);
    make_point(v[0], x, take(v[1]), nullptr, 2, where);
}

void barepoint3(parse_pde &, parsevalue *v) {
    traced trace("rdomain::barepoint3");
    const textlocator where = v[2].where;
    tree *x = take(v[0]);
    tree *y = take(v[1]);
    make_point(v[0], x, y, take(v[2]), 3, where);
}

void defpoint1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::defpoint1");
    one_coordinate(r, v[0], v[1]);
}

void defpoint(parse_pde &, parsevalue *v) {
    traced trace("rdomain::defpoint");
    make_point(v[0], take(v[1]), take(v[2]), nullptr, 2, v[2].where);
}

void defpoint3(parse_pde &, parsevalue *v) {
    traced trace("rdomain::defpoint3");
    make_point(v[0], take(v[1]), take(v[2]), take(v[3]), 3, v[3].where);
}

// A named point: a copy of its definition, numbered by its parameter.
// The name may be the result's own value.
void named_point(parse_pde &r, parsevalue &result, const parsevalue &name) {
    const idrec *entry = name.entry;
    const textlocator where = name.where;
    if (!entry || entry->kind != idkind::PointParameter || !entry->definition)
        Thrower::parse_error(where, "Illegal Argument");
    rdexpr::params_of(r).param_tree(entry->code, 0); // refuses a number outside the table
    result.node = trees::copy_tree(static_cast<const tree *>(entry->definition)).release();
    result.integer = entry->code;
    result.dimension = static_cast<uint8_t>(entry->count);
    result.where = where;
}

void usepoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::usepoint");
    named_point(r, v[0], v[0]);
}

void grouped_point(parse_pde &r, parsevalue *v) {
    named_point(r, v[0], v[1]);
}

void degtorad(parse_pde &, parsevalue *v) {
    traced trace("rdomain::degtorad");
    if (!v[0].node) return;
    constexpr double per_degree = std::numbers::pi / 180;
    auto *factor = new tree(per_degree, v[0].node->where);
    tree *product = trees::unary_node(tree_ptr(v[0].node), treeops::mulop).release();
    product->arity = 2;
    product->child(2) = factor;
    v[0].node = product;
    v[0].number *= per_degree;
}

} // namespace

namespace rdfits {
// The named point of a value for the actions that take a point name directly.
void point_of_name(parse_pde &r, parsevalue &result, const parsevalue &name) {
    named_point(r, result, name);
}
} // namespace rdfits

const pde_handlerrec rdfits_point_handlers[] = {
    {act_rdomain_barepoint1, barepoint1}, {act_rdomain_barepoint2, barepoint2},
    {act_rdomain_barepoint3, barepoint3}, {act_rdomain_defpoint1, defpoint1},
    {act_rdomain_defpoint, defpoint},     {act_rdomain_defpoint3, defpoint3},
    {act_rdomain_usepoint, usepoint},     {act_grouped_point, grouped_point},
    {act_rdomain_degtorad, degtorad},
};
const int32_t rdfits_point_handler_count =
    sizeof(rdfits_point_handlers) / sizeof(rdfits_point_handlers[0]);
