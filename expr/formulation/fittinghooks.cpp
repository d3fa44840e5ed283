/*
 * Keeps a single hook table for the program, replaced whole at registration.
 */
#include "expr/formulation/fittinghooks.h"

namespace {
fitting_hooks hooks;
}

void set_fitting_hooks(const fitting_hooks &h) {
    hooks = h;
}

const fitting_hooks &current_fitting_hooks() {
    return hooks;
}
