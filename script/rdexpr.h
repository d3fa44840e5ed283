#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"
#include "script/pdeactions.h"

class parse_pde;
class tree;
struct parsevalue;
struct textlocator;

// The grammar actions of the expression layer of scripts. Each list gives its handlers by
// action code; the dispatch table in pdeactions.cpp collects the lists.

// Operators, signs, grouping, comparisons, IF, complex, vector and tensor constructors and
// the unit normal; the number literals and the value transfers of lists and "=" forms; the
// leaves of reserved-word quantities.
extern const pde_handlerrec rdexpr_operator_handlers[];
extern const int32_t rdexpr_operator_handler_count;

// Names by the kind of their entry, indexed arrays and matrices, earlier time levels, SUM
// and the string terms.
extern const pde_handlerrec rdexpr_name_handlers[];
extern const int32_t rdexpr_name_handler_count;

namespace rdexpr {
// The constant value of a parse-time expression: simplified, required to be constant ("A
// Constant value is required" at the place given), evaluated. Takes the tree and frees it.
double constize(parse_pde &r, tree_ptr node, const textlocator &where);
// The same for a value's tree, at the value's place.
double constize(parse_pde &r, parsevalue &value);
// The value of a constant tree, which stays (simplified, in place); false when not constant.
bool if_constant(parse_pde &r, tree *&node, double *value);
} // namespace rdexpr
