#pragma once
#include <cstdint>

#include "baselib/text/textlocator.h"
#include "expr/trees/treeptr.h"

class modifier;
class tree;

// Symbolic derivatives of expression trees. A selector names what to differentiate by: 1, 2,
// 3 the coordinates x, y, z, 4 time, -k field variable k (the Jacobian with respect to its
// nodal values: a variable leaf becomes a FEM-basis leaf), 0 nothing (the derivative is 0).
// Every result is simplified. The rules never change the tree they read: they build the
// derivative from copies, so that a script error part way leaves nothing half rewritten.
namespace treedif {
// Takes the tree (a caller that needs it afterwards passes a copy) and returns its
// derivative. On an error the tree is freed. Jacobians read the RHS classes of operands: the
// tree must be RHS-classified first.
tree_ptr differ(modifier &context, tree_ptr node, int32_t selector);
// The same in the caller's slot: on success the slot holds the derivative, on an error it
// still holds the tree it held.
void differ_in_place(modifier &context, tree *&slot, int32_t selector);
void differ_in_place(modifier &context, tree_ptr &slot, int32_t selector);
// Replaces every deriv node (except those over function arguments) by the derivative of its
// operand along its directions (slots 3, 2, 1) and then by its variable (slot 4). Returns
// the new root; after an error the tree is whole but may be partly expanded.
tree_ptr differ_tree(modifier &context, tree_ptr node);
void differ_tree_in_place(modifier &context, tree *&slot);
void differ_tree_in_place(modifier &context, tree_ptr &slot);

tree_ptr differ_arg(modifier &context, int32_t code, int32_t selector, const textlocator &where);
tree_ptr differ_table(modifier &context, tree *node, int32_t selector);
// Records a derivative on a leaf that cannot be expanded: a direction in the first free of
// slots 1-3, a variable in slot 4; a fourth direction is a script error at the leaf's place,
// a second variable an internal error.
void add_derivative(tree *node, int32_t selector);

// The vector of the x, y and z derivatives of f, and of (dx a, dy a, dy b) for a vector
// (a, b); classified. The argument is not taken.
tree_ptr gradient3(modifier &context, const tree *f);
tree_ptr hessian3(modifier &context, const tree *v);

// The rules of single operators: each reads the node (lent, left as it is) and hands over its
// derivative, unsimplified.
tree_ptr differ_power(modifier &context, tree *node, int32_t selector);
tree_ptr differ_intpower(modifier &context, tree *node, int32_t selector);
tree_ptr differ_bes(modifier &context, tree *node, int32_t selector);
tree_ptr differ_cexp(modifier &context, tree *node, int32_t selector);
tree_ptr differ_erf(modifier &context, tree *node, int32_t selector);
tree_ptr differ_ln(modifier &context, tree *node, int32_t selector);
tree_ptr differ_asin(modifier &context, tree *node, int32_t selector);
tree_ptr differ_tan(modifier &context, tree *node, int32_t selector);
tree_ptr differ_vlength(modifier &context, tree *node, int32_t selector);
tree_ptr differ_sqrt(modifier &context, tree *node, int32_t selector);
tree_ptr differ_fuzz(modifier &context, tree *node, int32_t selector);
tree_ptr differ_switch(modifier &context, tree *node, int32_t selector);
} // namespace treedif
