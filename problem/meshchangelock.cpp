/*
 * Holds the problem's plot mutex from construction to destruction.
 */
#include "problem/meshchangelock.h"

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/progress.h"
#include "problem/pderec.h"

mesh_change_lock::mesh_change_lock(pderec &problem) : mutex_(problem.plot_mutex) {
    // Zero means the mutex was free and is now held; otherwise the wait is announced before
    // blocking.
    if (mutex_.tryLock("regrid") != 0) return;
    if (Progress *progress = problem.progress()) progress->start("Wait for Plot Action", 1, false);
    mutex_.lock("regrid");
}

mesh_change_lock::~mesh_change_lock() {
    mutex_.unlock();
}
