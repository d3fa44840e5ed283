#pragma once
#include <cstdint>

#include "script/pdeactions.h"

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
