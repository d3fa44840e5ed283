#pragma once
#include <cstdint>

class parse_pde;
struct parsevalue;

// A grammar action's handler: the reader and the values of the production's right side
// (v[0] first); the handler leaves its result in v[0] and may take over what the others
// hold.
using pde_handler = void (*)(parse_pde &reader, parsevalue *v);

struct pde_handlerrec {
    int32_t code; // the action code (pdegrammar.h)
    pde_handler handler;
};

// The handler of an action code, or null while the part of the language it belongs to is
// not built.
pde_handler pde_handler_of(int32_t code);
// Puts a handler in place of the one an action code has (null takes it out) and returns the
// one it had. For tests that drive the grammar with handlers of their own; the reader's
// handlers come from the group lists in pdeactions.cpp.
pde_handler set_pde_handler(int32_t code, pde_handler handler);
