#pragma once
#include <cstdint>

class tree;
class pvector;

namespace trees {
// Structural equality; commutative operators also match with their operands swapped, and a
// CSE reference equals its own target. Null on either side is never equal.
bool same_tree(const tree *a, const tree *b);
bool same_leaf(const tree *a, const tree *b);
bool same_weird(const tree *a, const tree *b);
// The first subtree of root, in search order, that is node itself or equal to it.
tree *find_equal(tree *root, tree *node);
// Turns every repeated subtree of a classified tree into a reference to its first occurrence;
// callers pass the same tree twice. The operands of VAL, EVAL and the integrals, the branches
// of a conditional and the summand of a SUM are shared as trees of their own: nothing outside
// them refers into them.
void cse_share(tree *root, tree *node);
// Numbers the references of a shared tree from the table and turns each first occurrence
// into a Define.
void cse_define(tree *node, pvector &table);
int32_t node_count(const tree *node);
// The largest arity of the vector nodes in the tree; 0 when there is none.
int32_t vector_dimension(const tree *node);
} // namespace trees
