#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class tree;
class nvector;

// Node surgery for the rewrite rules. keep_child and the distributions are rules: the node
// stays in its owner's slot while they run, they return the node the owner puts in its
// place, and they raise their errors before they change anything.
namespace trees {
// The node becomes the constant v in place; its children are freed, its classes, index,
// name and location stay.
void make_constant(tree *node, double v);
// Child k survives; the node and its other children are freed.
tree *keep_child(tree *node, int32_t k);
void drop_children(tree *node);
// The sum of a vector's components, built from the vector node itself, which it takes.
tree_ptr vector_to_sum(tree_ptr node);
// (a1, a2, a3) op B gives (a1 op B, a2 op B', a3 op B''), with copies of B.
tree *distribute_right(tree *node);
// A op (b1, b2, b3) gives (A op b1, A' op b2, A'' op b3).
tree *distribute_left(tree *node);
// The first leaf that refers to one of the listed variables: a node of the given tree, or
// null.
tree *find_var_ref(tree *node, const nvector &variables);
// The derivative factor of a product term, a node of the given tree; a term without one
// has its innermost factor made 0 in place, and that factor is returned.
tree *find_deriv_factor(tree *node, int32_t variable);
void basis_constants(tree *node);
void lambda_constants(tree *node);
// The time-derivative normalisations; each reports whether the part it looks for is there.
bool keep_time(tree *node);
bool keep_space(tree *node);
bool drop_time(tree *node);
// Keeps the terms holding derivative (d1, d2) of variable k, which becomes 1.
bool select_derivative(tree *node, int32_t variable, int32_t d1, int32_t d2);
} // namespace trees
