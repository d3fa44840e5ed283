#include "baselib/linalg/dmworkspace.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tbtable.h"

// The vectors start empty; the matrices are made 0 x 0 (a failure releases what the members
// made so far as it passes).
dmworkspace::dmworkspace() {
    dmat1.Create(0, 0, 0);
    dmat2.Create(0, 0, 0);
    dmat3.Create(0, 0, 0);
}

// The matrices go first, the last first, then the double and the integer vectors.
dmworkspace::~dmworkspace() {
    pending_hold hold;
    dmat3.Release();
    dmat2.Release();
    dmat1.Release();
    dvec3.release();
    dvec2.release();
    dvec1.release();
    ivec3.release();
    ivec2.release();
    ivec1.release();
}

// Only the owning thread reads or writes its slot, so no lock is needed.
dmworkspace *dmworkspace::current() {
    ThreadContext *context = current_context();
    if (!context->dmwork) context->dmwork = new dmworkspace;
    return context->dmwork;
}

void dmworkspace::free_current() {
    ThreadContext *context = current_context();
    delete context->dmwork;
    context->dmwork = nullptr;
}
