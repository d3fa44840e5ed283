/*
 * Keeps one process-wide hook table, replaced whole at each registration.
 */
#include "script/readerhooks.h"

namespace {
// Every hook is null until then.
reader_hooks installed;
}

void set_reader_hooks(const reader_hooks &hooks) {
    installed = hooks;
}

const reader_hooks &get_reader_hooks() {
    return installed;
}
