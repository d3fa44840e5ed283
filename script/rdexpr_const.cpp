#include <cmath>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"

namespace {

// Simplifies and classifies the tree in place; true when it is a constant.
bool constant_tree(parse_pde &r, tree *&node) {
    modifier &context = *r.tree_modifier;
    uint8_t changed = 0;
    // in the caller's slot: when simplifying fails, the slot holds a whole tree to free
    treesimp::simplify_in_place(context, node, &changed);
    treeclas::classify_rhs(context, node);
    treeclas::classify_value(context, node, 0);
    return node && node->rhs_class == Constex;
}

bool constant_tree(parse_pde &r, tree_ptr &node) {
    bool constant = false;
    rewrite_owned(node, [&](tree *&slot) { constant = constant_tree(r, slot); });
    return constant;
}

double evaluate(parse_pde &r, tree *node) {
    if (paramtable *table = r.tree_modifier->params)
        params::trace_params(*table, node, table->used);
    // A parameter redefined in the region being read takes that region's value.
    return r.constant_evaluator().value_in_region(node, dpoint3{}, r.region);
}

} // namespace

namespace rdexpr {

double constize(parse_pde &r, tree_ptr node, const textlocator &where) {
    traced trace("rdexpr::constize");
    if (!node) Thrower::parse_error(where, "A Constant value is required");
    if (!constant_tree(r, node)) Thrower::parse_error(where, "A Constant value is required");
    return evaluate(r, node.get());
}

double constize(parse_pde &r, parsevalue &value) {
    return constize(r, tree_ptr(std::exchange(value.node, nullptr)), value.where);
}

bool if_constant(parse_pde &r, tree *&node, double *value) {
    traced trace("rdexpr::if_constant");
    if (!node || !constant_tree(r, node)) return false;
    *value = evaluate(r, node);
    return true;
}

} // namespace rdexpr
