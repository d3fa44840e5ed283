#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class modifier;
class tree;

// The simplifier: rewrites a tree into a simpler equivalent one, folding constants, collecting
// signs, cancelling factors and resolving constant conditions. Every rule takes the context,
// the node and the pass flag and returns the node that replaces the given one; nodes a rule
// drops are freed. The node is lent: it stays in its owner's slot while the rule runs, the
// owner puts the result in its place, and a rule raises its errors before it changes
// anything, so that after an error the slot still holds a whole tree.
namespace treesimp {
// Simplifies to a fixed point; sets *changed when anything was rewritten, never clears it.
// The result replaces node, which may be gone; after a script error node may be gone too.
tree_ptr simplify(modifier &context, tree_ptr node, uint8_t *changed);
// The same, keeping the caller's slot current: after a script error the slot holds the whole
// tree as far as the rewrite had come, to be freed or reported.
void simplify_in_place(modifier &context, tree *&slot, uint8_t *changed);
void simplify_in_place(modifier &context, tree_ptr &slot, uint8_t *changed);

tree *negations(modifier &context, tree *node, uint8_t *pass);
tree *intpowers(modifier &context, tree *node, uint8_t *pass);
tree *powerfuns(modifier &context, tree *node, uint8_t *pass);
tree *relations(modifier &context, tree *node, uint8_t *pass);
tree *sums(modifier &context, tree *node, uint8_t *pass);
tree *differences(modifier &context, tree *node, uint8_t *pass);
tree *products(modifier &context, tree *node, uint8_t *pass);
tree *quotients(modifier &context, tree *node, uint8_t *pass);
// Sign hoisting of a product or quotient; true when it rewrote (the result in *node).
bool mult_signs(modifier &context, tree *&node, uint8_t *pass);
// Removes the first factor equal to x from the node's first (left) or second (right)
// operand, a product; true when one was removed.
bool left_cancel(modifier &context, tree *node, const tree *x);
bool right_cancel(modifier &context, tree *node, const tree *x);

// Constant folding of functions of one and two arguments, as evaluation computes them.
double funeval(modifier &context, tree *node, double x);
double funeval2(modifier &context, tree *node, double x, double y);
// Whether evaluation would give a plain value for these arguments: no error and no warning.
// Folding leaves the node to the evaluator otherwise.
bool foldable(const tree *node, double x);
bool foldable2(const tree *node, double x, double y);
} // namespace treesimp
