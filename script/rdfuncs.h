#pragma once
#include <cstdint>

#include "script/pdeactions.h"

// The grammar actions of calls in script expressions: built-in functions by the pattern of
// their arguments, CONST, SIZEOF, JUMP and the calls of user functions.
extern const pde_handlerrec rdfuncs_handlers[];
extern const int32_t rdfuncs_handler_count;
