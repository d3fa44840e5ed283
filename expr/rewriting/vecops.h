#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class modifier;
class tree;

// Vector calculus written in scripts, rewritten into derivatives of components with the
// scale factors of the problem's coordinate system.
//
// Two kinds of functions: those that take a tree_ptr take the tree and give back the new
// root, freeing the tree they took after a script error. Those that take a raw node are the
// rewrite rules of the simplifier and of the expansion: the node stays in its owner's slot
// while the rule runs, the rule returns the node that the owner puts in its place, frees
// the nodes it drops, and raises its errors before it changes anything, so that after an
// error the slot still holds a whole tree.
namespace treemods {
tree_ptr expand_vecops(modifier &context, tree_ptr node);
// The same in the caller's slot, kept current: after a script error it holds a whole tree.
void expand_vecops_in_place(modifier &context, tree *&slot);
void expand_vecops_in_place(modifier &context, tree_ptr &slot);
// Rules.
tree *expand_grad(modifier &context, tree *node);
tree *expand_vdiv(modifier &context, tree *node);
tree *expand_vcurl(modifier &context, tree *node);
} // namespace treemods

namespace treesimp {
// The derivative of a vector: a rule for a deriv node over a vector.
tree *dervec(modifier &context, tree *node);
// The derivative along direction j of a vector-valued tree, which it takes.
tree_ptr dervec(modifier &context, tree_ptr node, int32_t j);
tree *del2vec(modifier &context, tree *node);

// The vector, tensor and complex operator rules of the simplifier.
tree *v_products(modifier &context, tree *node, uint8_t *pass);
tree *vtdot(modifier &context, tree *node, tree *v, tree *t, bool transpose);
tree *ttdot(modifier &context, tree *node, tree *a, tree *b);
// The tree in explicit vector or tensor form where the rules allow, else the tree itself.
tree_ptr vectorize(modifier &context, tree_ptr node);
tree_ptr tensorize(modifier &context, tree_ptr node);
// The same in the caller's slot, kept current: after a script error it holds a whole tree.
void vectorize_in_place(modifier &context, tree *&slot);
void tensorize_in_place(modifier &context, tree *&slot);
void vectorize_in_place(modifier &context, tree_ptr &slot);
void tensorize_in_place(modifier &context, tree_ptr &slot);
tree *v_select(modifier &context, tree *node, uint8_t *pass);
tree *t_select(modifier &context, tree *node, uint8_t *pass);
tree *lengths(modifier &context, tree *node, uint8_t *pass);
tree *complex_rules(modifier &context, tree *node, uint8_t *pass);
} // namespace treesimp
