#include "domain/records/facevec.h"

#include "baselib/runtime/threadcontext.h"

void facevec::destruct() {
    ThreadContext *context = current_context();
    for (int32_t i = 1; i <= capacity && faces; ++i) {
        if (!faces[i]) continue;
        delete faces[i];
        faces[i] = nullptr;
        context->bytes_in_use -= sizeof(facerec);
    }
    if (faces) {
        delete[] faces;
        context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(facerec *);
    }
    faces = nullptr;
    nfaces = capacity = 0;
}
