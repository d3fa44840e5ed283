#include "mesh/model/compmesh.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "mesh/debug/meshdebug.h"

void compmesh::pause_quit(const char *message) {
    if (FILE *f = current_context()->debug) fprintf(f, "%s\n", message);
}

void compmesh::check_mesh(uint8_t selector, int32_t flags) {
    coremesh::check_mesh(selector, flags);
}

void compmesh::debug_cell(int32_t cell, const char *message) {
    if (debug_view) debug_view->show_cell(*this, cell, message);
}
