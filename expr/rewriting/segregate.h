#pragma once
#include <cstdint>

class modifier;
class tree;

// Splits an expression into the parts the formulation treats apart, gathering them under one
// segregation node at the top (each such node stands for the sum of its children; an empty
// child is zero): kkkrhs (terms with unknowns, the rest), kkktime (time-dependent terms, the
// rest), kkkord (second and higher order, first order, zero order). The tree must be
// classified (RHS, TIME or ORDER) first. Each takes the tree and returns the new root.
namespace treemods {
tree *segregate_rhs(modifier &context, tree *node);
tree *segregate_rhs_addop(modifier &context, tree *node);
tree *segregate_time(modifier &context, tree *node);
tree *segregate_time_addop(modifier &context, tree *node);
tree *segregate_order(modifier &context, tree *node);
tree *segregate_order_addop(modifier &context, tree *node);
// Adds the terms of the tree to the x, y and z accumulators of a kkkxyz target by the
// direction of each term's derivative factor (sign 0 adds, 1 subtracts); terms without a
// spatial direction are dropped. Takes the tree.
void segregate_coord(modifier &context, tree *node, tree *target, int32_t key, int32_t sign);
// A segregation node turned back into an ordinary sum.
tree *merge_segregation(tree *node);
} // namespace treemods
