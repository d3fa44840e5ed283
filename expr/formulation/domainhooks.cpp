/*
 * Keeps one shared hook table, replaced whole and read by reference.
 */
#include "expr/formulation/domainhooks.h"

namespace {
domain_hooks hooks;
}

void set_domain_hooks(const domain_hooks &h) {
    hooks = h;
}

const domain_hooks &current_domain_hooks() {
    return hooks;
}
