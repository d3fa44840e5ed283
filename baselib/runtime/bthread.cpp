/*
 * Ties a thread table slot, a context and a trace table to the life of a thread object: the
 * constructor reserves, run claims on the new thread, the destructor frees.
 */
#include "baselib/runtime/bthread.h"

#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tsan.h"

BThread::BThread(FILE *debug_stream, FILE *log_stream) {
    TBtable *creator = current_context()->trace;
    auto *table = creator ? new TBtable(*creator) : new TBtable();
    context = new ThreadContext(debug_stream, log_stream, table, 0);
    // A constructor that throws gets no destructor call, so both objects are freed here.
    try {
        slot = threadtable::reserve_slot(context);
    } catch (...) {
        delete context;
        delete table;
        throw;
    }
    table->slot = slot;
}

BThread::~BThread() {
    threadtable::free_slot(slot);
    delete context->trace;
    delete context;
}

void BThread::run() {
    threadtable::claim_slot(slot);
    platform::set_signals();
    xrun();
    // Comes after the body, so that the acquire in wait or isFinished covers all of xrun's work.
    tsan_release(this);
}

bool BThread::wait(QDeadlineTimer deadline) {
    if (!QThread::wait(deadline)) return false;
    tsan_acquire(this);
    return true;
}

bool BThread::wait(unsigned long milliseconds) {
    return wait(QDeadlineTimer(milliseconds));
}

bool BThread::isFinished() const {
    if (!QThread::isFinished()) return false;
    tsan_acquire(this);
    return true;
}
