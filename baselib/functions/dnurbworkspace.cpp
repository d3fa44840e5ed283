/*
 * Creates a thread's scratch vectors on first request and keeps them in its context's nurbwork
 * slot; clearing the slot after deletion lets a later request build a fresh workspace.
 */
#include "baselib/functions/dnurbworkspace.h"

#include "baselib/runtime/threadcontext.h"

dnurbworkspace::~dnurbworkspace() {
    dvalues.release();
    ddsums.release();
    dsums.release();
    sums.release();
}

dnurbworkspace *dnurbworkspace::current() {
    ThreadContext *context = current_context();
    if (!context->nurbwork) context->nurbwork = new dnurbworkspace;
    return context->nurbwork;
}

void dnurbworkspace::free_current() {
    ThreadContext *context = current_context();
    delete context->nurbwork;
    context->nurbwork = nullptr;
}
