#include "mesh/model/compmesh.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "mesh/debug/meshdebug.h"
#include "problem/pderec.h"

compmesh::compmesh(pderec *owner, uint8_t selector, bool scaled_mesh, bool imaging_mesh)
    : coremesh(selector) {
    extra_counted_ = sizeof(compmesh) - sizeof(coremesh);
    current_context()->bytes_in_use += extra_counted_;
    problem = owner;
    scaled = scaled_mesh ? 1 : 0;
    imaging = imaging_mesh ? 1 : 0;
}

compmesh::~compmesh() {
    current_context()->bytes_in_use -= extra_counted_;
}

void compmesh::pause_quit(const char *message) {
    if (problem) {
        problem->pause_quit(message, true);
        return;
    }
    if (FILE *f = current_context()->debug) fprintf(f, "%s\n", message);
}

// A broken mesh must not go on where no one can choose: the run ends with the message.
void compmesh::fault_quit(const char *message) {
    if (problem) {
        problem->pause_quit(message, false);
        return;
    }
    coremesh::fault_quit(message);
}

void compmesh::check_mesh(uint8_t selector, int32_t flags) {
    coremesh::check_mesh(selector, flags);
}

void compmesh::debug_cell(int32_t cell, const char *message) {
    if (debug_view) debug_view->show_cell(*this, cell, message);
}

void compmesh::test_interrupt() {
    if (problem) problem->test_interrupt();
}
