#include "mesh/model/compmesh.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"

void compmesh::pause_quit(const char *message) {
    if (FILE *f = current_context()->debug) fprintf(f, "%s\n", message);
}
