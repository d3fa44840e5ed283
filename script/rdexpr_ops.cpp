#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"

// Expression trees are built exactly as written: no folding of the trees, no type checks.
// Beside each tree travels a number, the value of the expression when it is a constant,
// which statements that need a constant read. Every action that links a value's tree into
// a new node takes it from the value, so that a value owns exactly the tree it points at.

namespace {

tree *take_tree(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// Moves the whole value `from` into `to`.
void take_value(parsevalue &to, parsevalue &from) {
    trees::destroy_tree(to.node);
    to.reset();
    to.move_from(from);
}

// a op b: the node at the operator's place; the result takes b's place.
void binary(parsevalue *v, treeops code) {
    auto *node = new tree(code, v[1].where);
    node->child(1) = take_tree(v[0]);
    node->child(2) = take_tree(v[2]);
    v[0].node = node;
    v[0].where = v[2].where;
}

void plus(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::plus");
    binary(v, treeops::addop);
    v[0].number = v[0].number + v[2].number;
}

void minus(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::minus");
    binary(v, treeops::subop);
    v[0].number = v[0].number - v[2].number;
}

void times(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::times");
    binary(v, treeops::mulop);
    v[0].number = v[0].number * v[2].number;
}

// A zero divisor leaves the number as it was: the division is done, and reported, only
// when the tree is evaluated.
void fold_quotient(parsevalue *v) {
    if (v[2].number != 0) v[0].number = v[0].number / v[2].number;
}

void divide(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::divide");
    binary(v, treeops::divop);
    fold_quotient(v);
}

// a *+ b is the dot product written as an operator: read as DOT(a, b), it is classified,
// expanded, differentiated and evaluated as the function is.
void timesplus(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::timesplus");
    binary(v, treeops::vdot);
    v[0].node->index = static_cast<int32_t>(treeops::vdot);
    v[0].number = v[0].number * v[2].number;
}

void timestimes(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::timestimes");
    binary(v, treeops::mulmulop);
    v[0].number = v[0].number * v[2].number;
}

void divdiv(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::divdiv");
    binary(v, treeops::divdivop);
    fold_quotient(v);
}

// The number of a power is folded too, so that a constant power can serve where a
// statement needs a constant.
void power(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::power");
    binary(v, treeops::powerop);
    v[0].number = std::pow(v[0].number, v[2].number);
}

void minusterm(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::minusterm");
    auto *node = new tree(treeops::negateop, v[0].where);
    node->child(1) = take_tree(v[1]);
    v[0].node = node;
    v[0].where = v[1].where;
    v[0].number = -v[1].number;
}

void plusterm(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::plusterm");
    take_value(v[0], v[1]);
}

// "(" x ")": x with the place of the closing bracket.
void groupex(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::groupex");
    textlocator closing = v[2].where;
    take_value(v[0], v[1]);
    v[0].where = closing;
}

void groupif(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::groupif");
    textlocator closing = v[2].where;
    take_value(v[0], v[1]);
    v[0].where = closing;
}

void relation1(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::relation1");
    treeops code;
    switch (v[1].symbol) {
    case sym_ltn:
        code = treeops::ltnop;
        break;
    case sym_leq:
        code = treeops::leqop;
        break;
    case sym_equal:
        code = treeops::equop;
        break;
    case sym_neq:
        code = treeops::neqop;
        break;
    case sym_geq:
        code = treeops::geqop;
        break;
    case sym_gtr:
        code = treeops::gtrop;
        break;
    default:
        Thrower::parse_error(v[1].where, "Illegal relational operator");
    }
    binary(v, code);
}

void reland(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::reland");
    binary(v, treeops::logand);
}

void relor(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::relor");
    binary(v, treeops::logor);
}

void relnot(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::relnot");
    auto *node = new tree(treeops::lognot, v[0].where);
    node->child(1) = take_tree(v[1]);
    v[0].node = node;
    v[0].where = v[1].where;
    v[0].number = v[1].number;
}

// IF c: the condition is the third child; THEN and ELSE fill the first two.
void ifex(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ifex");
    auto *node = new tree(treeops::ifthen, v[0].where);
    node->child(3) = take_tree(v[1]);
    v[0].node = node;
    v[0].where = v[1].where;
}

void ifthenelse(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ifthenelse");
    tree *node = v[0].node;
    node->child(1) = take_tree(v[2]);
    node->child(2) = take_tree(v[4]);
    v[0].where = v[4].where;
}

void ifthenex(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ifthenex");
    Thrower::parse_error(v[2].where, "'ELSE' Clause Required.");
}

// COMPLEX ( a , b )
void cxprimary(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::cxprimary");
    auto *node = new tree(treeops::complexval, v[0].where);
    node->child(1) = take_tree(v[2]);
    node->child(2) = take_tree(v[3]);
    v[0].node = node;
    v[0].where = v[4].where;
}

// TENSOR (row, row[, row]): each row's point node becomes a vector; a missing third row is
// a zero vector. The tensor always has three rows: a third row beyond its arity would be a
// child that copies leave out and that the tree's destruction never frees.
void tensor_rows(parsevalue *v, int32_t rows) {
    auto *node = new tree(treeops::tensor, v[0].where);
    node->arity = 3;
    for (int32_t r = 1; r <= rows; ++r) {
        tree *row = take_tree(v[2 * r]);
        if (row) trees::set_op(row, treeops::vector);
        node->child(r) = row;
    }
    if (rows == 2) node->child(3) = new tree(0.0, 0.0, 0.0);
    v[0].node = node;
    v[0].where = v[2 * rows + 1].where;
}

// VECTOR (a[, b[, c]]): missing components are zeros.
void vector_of(parsevalue *v, int32_t components) {
    auto *node = new tree(treeops::vector, v[0].where);
    for (int32_t c = 1; c <= 3; ++c)
        node->child(c) = c <= components ? take_tree(v[1 + c]) : new tree(0.0);
    v[0].node = node;
    v[0].where = v[components + 2].where;
}

void vec1(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::vec1");
    vector_of(v, 1);
}

void vec2(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::vec2");
    if (v[0].symbol == kw_tensor)
        tensor_rows(v, 2);
    else
        vector_of(v, 2);
}

void vec3(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::vec3");
    if (v[0].symbol == kw_tensor)
        tensor_rows(v, 3);
    else
        vector_of(v, 3);
}

void unormal(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::unormal");
    auto *node = new tree(treeops::vector, v[0].where);
    node->child(1) = new tree(treeops::unormx, v[0].where);
    node->child(2) = new tree(treeops::unormy, v[0].where);
    node->child(3) = new tree(treeops::unormz, v[0].where);
    v[0].node = node;
}

void litint(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::litint");
    v[0].number = v[0].integer;
}

void litflt(parse_pde &, parsevalue *) {
    traced trace("rdexpr::litflt");
}

void literal(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::literal");
    trees::destroy_tree(v[0].node);
    v[0].node = new tree(v[0].number, v[0].where);
}

void keyword_leaf(parsevalue *v, treeops code) {
    trees::destroy_tree(v[0].node);
    v[0].node = new tree(code, v[0].where);
}

void lambdavar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::lambdavar");
    keyword_leaf(v, treeops::lambda);
}

void modevar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::modevar");
    keyword_leaf(v, treeops::mode);
}

void stagevar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::stagevar");
    keyword_leaf(v, treeops::stageval);
}

void voljvar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::voljvar");
    keyword_leaf(v, treeops::voljac);
}

void dtvar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::dtvar");
    keyword_leaf(v, treeops::deltat);
}

// DELTAT # level: the time step of an earlier level, 0 to 3.
void olddtvar(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::olddtvar");
    double level = std::trunc(v[2].number);
    // A negative or unbounded level names no stored step any more than one above 3.
    if (!(level >= 0 && level <= 3)) Thrower::parse_error(v[2].where, "Illegal time index");
    keyword_leaf(v, treeops::deltat);
    v[0].node->index = static_cast<int32_t>(level);
    v[0].where = v[2].where;
}

void copystring(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::copystring");
    v[0].string.release();
    v[0].string.move(v[1].string);
}

void equalex(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::equalex");
    take_value(v[0], v[1]);
}

void commex(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::commex");
    take_value(v[0], v[1]);
}

} // namespace

const pde_handlerrec rdexpr_operator_handlers[] = {
    {act_rdexpr_plus, plus},           {act_rdexpr_minus, minus},
    {act_rdexpr_times, times},         {act_rdexpr_divide, divide},
    {act_rdexpr_timesplus, timesplus}, {act_rdexpr_timestimes, timestimes},
    {act_rdexpr_divdiv, divdiv},       {act_rdexpr_power, power},
    {act_rdexpr_minusterm, minusterm}, {act_rdexpr_plusterm, plusterm},
    {act_rdexpr_groupex, groupex},     {act_rdexpr_groupif, groupif},
    {act_rdexpr_relation1, relation1}, {act_rdexpr_reland, reland},
    {act_rdexpr_relor, relor},         {act_rdexpr_relnot, relnot},
    {act_rdexpr_ifex, ifex},           {act_rdexpr_ifthenelse, ifthenelse},
    {act_rdexpr_ifthenex, ifthenex},   {act_rdexpr_cxprimary, cxprimary},
    {act_rdexpr_vec1, vec1},           {act_rdexpr_vec2, vec2},
    {act_rdexpr_vec3, vec3},           {act_rdexpr_unormal, unormal},
    {act_rdexpr_litint, litint},       {act_rdexpr_litflt, litflt},
    {act_rdexpr_literal, literal},     {act_rdexpr_lambdavar, lambdavar},
    {act_rdexpr_modevar, modevar},     {act_rdexpr_stagevar, stagevar},
    {act_rdexpr_voljvar, voljvar},     {act_rdexpr_dtvar, dtvar},
    {act_rdexpr_olddtvar, olddtvar},   {act_rdexpr_copystring, copystring},
    {act_rdexpr_equalex, equalex},     {act_rdexpr_commex, commex},
};
const int32_t rdexpr_operator_handler_count =
    static_cast<int32_t>(sizeof(rdexpr_operator_handlers) / sizeof(rdexpr_operator_handlers[0]));
