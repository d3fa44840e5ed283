#pragma once
#include <cstdint>

class modifier;
class tree;
class treevector;
class treevector2;

namespace treemods {
// The element trees of an array expression, operators applied element by element; returns
// Array, or BADVALUE for a null tree (the result untouched). Consumes the tree, also when it
// fails; the result then holds what was built so far.
uint8_t expand_array(modifier &context, treevector &result, tree *node);
// The same for matrices, row by row; returns Matrix, or BADVALUE for a null tree.
uint8_t expand_matrix(modifier &context, treevector2 &result, tree *node);
} // namespace treemods
