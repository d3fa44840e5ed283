#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class modifier;
class tree;
class bstring;
class nvector;
enum class treeops : int32_t;

// Small single-purpose rewrites and checks of expression trees.
namespace treemods {
// The rewrites that take a tree give back the new root; after a script error the tree they
// took is freed.
// Every node of the operator becomes the constant v; the rest is simplified.
tree_ptr substitute(modifier &context, tree_ptr node, treeops op, double v);
// The same on a copy; the given tree is untouched.
tree_ptr copy_substitute(modifier &context, const tree *node, treeops op, double v);
// Every node of operator a becomes operator b; the rest is simplified.
tree_ptr substitute(modifier &context, tree_ptr node, treeops a, treeops b);
// Every node of operator a becomes a leaf b with the index and name; nothing is simplified.
void substitute(modifier &context, tree *node, treeops a, treeops b, int16_t index, bstring *name);
// Every time derivative of variable k (a deriv node with direction t over its leaf) becomes
// a copy of the replacement.
tree_ptr floatdt(modifier &context, tree_ptr node, int32_t variable, const tree *replacement);
// The coordinates x, y, z become the mesh-motion variables the list names (0: none); names
// are 1-based by variable number.
void motion_convert(modifier &context, tree *node, const nvector &motion, bstring *const *names);
// Removes what a problem of dimension d cannot have: derivatives along higher coordinates,
// and in 2D the plane components of three-component vectors.
tree_ptr dimensionalize(modifier &context, tree_ptr node, int32_t d);
// Real() or Imag() of an explicit complex value becomes that part; context.changed says
// whether it did.
tree_ptr complex_branch(modifier &context, tree_ptr node);
// "a vector must have scalar components" at the first vector that has another.
void check_vectors(modifier &context, tree *node);
// Whether the two trees share a node (listing the first one shared to the debug stream).
bool crosslinked(modifier &context, const tree *a, const tree *b);
// The boundary flux vector of a sum of boundary integrals, one component per dimension.
tree_ptr find_gflux(modifier &context, const tree *node);
// Adds the fluxes of node to the components of the vector, which stays the caller's.
void follow_gflux(modifier &context, tree *vector, const tree *node, int32_t sign);
// Refuses conditionals that depend on the solution ("A conditional expression appears in
// ...").
void check_conditional(modifier &context, tree *node, const char *text);
} // namespace treemods
