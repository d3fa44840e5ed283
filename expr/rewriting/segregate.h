#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class modifier;
class tree;

// Splits an expression into the parts the formulation treats apart, gathering them under one
// segregation node at the top (each such node stands for the sum of its children; an empty
// child is zero): kkkrhs (terms with unknowns, the rest), kkktime (time-dependent terms, the
// rest), kkkord (second and higher order, first order, zero order). The tree must be
// classified (RHS, TIME or ORDER) first. Each takes the tree and gives back the new root;
// after a script error the tree it took is freed.
namespace treemods {
tree_ptr segregate_rhs(modifier &context, tree_ptr node);
tree_ptr segregate_rhs_addop(modifier &context, tree_ptr node);
tree_ptr segregate_time(modifier &context, tree_ptr node);
tree_ptr segregate_time_addop(modifier &context, tree_ptr node);
tree_ptr segregate_order(modifier &context, tree_ptr node);
tree_ptr segregate_order_addop(modifier &context, tree_ptr node);
// Adds the terms of the tree to the x, y and z accumulators of a kkkxyz target (lent) by the
// direction of each term's derivative factor (sign 0 adds, 1 subtracts); terms without a
// spatial direction are dropped. Takes the tree.
void segregate_coord(modifier &context, tree_ptr node, tree *target, int32_t key, int32_t sign);
// A segregation node turned back into an ordinary sum.
tree_ptr merge_segregation(tree_ptr node);
// An equation of an eigenvalue problem rewritten as A + lambda * B, with lambda in neither A
// nor B, so that the RHS split sees every term lambda multiplies, also where the script writes
// it inside a sum, a product or a derivative: (lambda + 30)*u gives 30*u + lambda*u. An
// equation that is not linear in lambda (lambda inside a function, a quotient's denominator or
// twice in one product) is a script error at that place. The tree must be RHS-classified;
// the result is not. Takes the tree and gives back the new root.
tree_ptr separate_eigenvalue(modifier &context, tree_ptr node);
} // namespace treemods
