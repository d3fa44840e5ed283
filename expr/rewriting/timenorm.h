#pragma once
#include "expr/trees/treeptr.h"

class modifier;
class tree;

// The normalisations of trees whose variable leaves may carry a time-derivative selector,
// shared by the builders of equations, boundary conditions, global equations, initial values
// and plots. Each rewrites the tree in the caller's slot and simplifies it there (a pruned
// operand becomes 0 and is folded away); a null slot stays null and holds no term.
namespace timenorm {
// Time derivatives of variables become vardot leaves; a basis leaf with a time selector
// loses it and counts as a time term, and in a sum only the operands with time terms stay.
// True when a time term is present (a residual holds no basis leaves and is only converted).
bool keep_time(modifier &context, tree *&node);
// The same conversion of variables; a basis leaf without a time selector counts as a space
// term, and in a sum only the operands with space terms stay. True when one is present.
bool keep_space(modifier &context, tree *&node);
// Every time selector is dropped and vardot leaves become plain variables; sums keep only
// the operands that held a time term, so the tree reads as the quantities whose rates it
// held. "Illegal Second Time Derivative" and "Illegal Product of Time Derivatives" for what
// has no such reading. True when it dropped a time term.
bool plain(modifier &context, tree *&node);
// The same over an owned tree.
bool keep_time(modifier &context, tree_ptr &node);
bool keep_space(modifier &context, tree_ptr &node);
bool plain(modifier &context, tree_ptr &node);
} // namespace timenorm
