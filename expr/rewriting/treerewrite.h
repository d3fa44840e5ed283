#pragma once
#include <cstdint>

class modifier;
class tree;
class bstring;
class nvector;
enum class treeops : int32_t;

// Small single-purpose rewrites and checks of expression trees.
namespace treemods {
// Every node of the operator becomes the constant v; the rest is simplified. Returns the new
// root.
tree *substitute(modifier &context, tree *node, treeops op, double v);
// The same on a copy; the given tree is untouched.
tree *copy_substitute(modifier &context, const tree *node, treeops op, double v);
// Every node of operator a becomes operator b; the rest is simplified.
tree *substitute(modifier &context, tree *node, treeops a, treeops b);
// Every node of operator a becomes a leaf b with the index and name; nothing is simplified.
void substitute(modifier &context, tree *node, treeops a, treeops b, int16_t index, bstring *name);
// Every time derivative of variable k (a deriv node with direction t over its leaf) becomes
// a copy of the replacement. Returns the new root.
tree *floatdt(modifier &context, tree *node, int32_t variable, const tree *replacement);
// The coordinates x, y, z become the mesh-motion variables the list names (0: none); names
// are 1-based by variable number.
void motion_convert(modifier &context, tree *node, const nvector &motion, bstring *const *names);
// Removes what a problem of dimension d cannot have: derivatives along higher coordinates,
// and in 2D the plane components of three-component vectors. Returns the new root.
tree *dimensionalize(modifier &context, tree *node, int32_t d);
// Real() or Imag() of an explicit complex value becomes that part; context.changed says
// whether it did.
tree *complex_branch(modifier &context, tree *node);
// "a vector must have scalar components" at the first vector that has another.
void check_vectors(modifier &context, tree *node);
// Whether the two trees share a node (listing the first one shared to the debug stream).
bool crosslinked(modifier &context, const tree *a, const tree *b);
// The boundary flux vector of a sum of boundary integrals, one component per dimension.
tree *find_gflux(modifier &context, const tree *node);
void follow_gflux(modifier &context, tree *vector, const tree *node, int32_t sign);
// Refuses conditionals that depend on the solution ("A conditional expression appears in
// ...").
void check_conditional(modifier &context, tree *node, const char *text);
} // namespace treemods
