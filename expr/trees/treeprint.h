#pragma once
#include <cstdint>
#include <cstdio>

class tree;
class bstring;

namespace trees {
// The tree sideways: root at the left, one column of `width` per level, the last child on
// its parent's line. Writes the caption first when there is one, the rule last.
void print_tree(tree *node, FILE *stream, const char *caption);
void print_node(tree *node, int32_t indent, int32_t width, FILE *stream);
void label_node(tree *node, int32_t width, int32_t number, const char *name, FILE *stream);
// prefix followed by the names of the three directions and of the variable that are set.
void derivative_suffix(bstring &out, const char *prefix, int32_t s1, int32_t s2, int32_t s3,
                       int32_t variable);
} // namespace trees
