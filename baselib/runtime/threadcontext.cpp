/*
 * Finds the context of the calling thread and keeps the process-wide table of thread slots. A
 * thread object's slot is reserved under the lock, then claimed by the running thread, whose
 * identity stored there is what lookups match. current_context tries the cheap per-thread answers
 * first, then scans the table, and makes an adopted context only when the thread is in no slot.
 * The remaining functions build on these lookups or on the table: thread checks, memory figures
 * and log output.
 */
#include "baselib/runtime/threadcontext.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// A slot is free when its identity is 0 and its context null. It holds reserved_mark between
// reservation and claim, and the thread's own identity after that.
struct thread_table_rec {
    std::atomic<uintptr_t> identity[threadtable::slot_count];
    std::atomic<ThreadContext *> context[threadtable::slot_count];
    std::atomic<int32_t> count;
};

// Zero-initialised before any dynamic initialiser runs, so that code running during static
// initialisation in other modules finds the table ready once init_runtime has run.
constinit thread_table_rec table{};
// Serialises reserving and freeing. Lookups do not take it, which is why the table's fields are
// atomic.
std::mutex slot_lock;
std::once_flag runtime_once;

// Must not call current_context: slot 0 is not filled yet, so the lookup would come back to the
// call_once that is still running.
void init_runtime() {
    message_buffer = static_cast<char *>(calloc(1024, 1));
    default_debug_stream = stdout;
    // The main table and context live for the whole process.
    auto *main_table = new TBtable();
    auto *main_context = new ThreadContext(stdout, stdout, main_table, 0);
    // The count is stored last, so a reader that sees slot 0 counted finds its context and
    // identity in place.
    table.context[0].store(main_context);
    table.identity[0].store(threadtable::self_identity());
    table.count.store(1);
}

void ensure_runtime() {
    std::call_once(runtime_once, init_runtime);
}

// Runs before main on the thread that initialises the program: that thread is slot 0.
struct runtime_initialiser {
    runtime_initialiser() { ensure_runtime(); }
} initialise_runtime;

// Only a hint: a lookup trusts it after checking that the slot still carries the caller's
// identity.
thread_local int32_t cached_slot = -1;
thread_local ThreadContext *lent_context = nullptr;

// The context of a thread the system did not start, made at its first call and freed when
// the thread ends; its own trace table lives with it.
struct adopted_context {
    TBtable table;
    ThreadContext context;
    adopted_context() : context(default_debug_stream, default_debug_stream, &table, 0) {}
};

// These two have no destructor, so they can still be read while other thread-exit destructors run,
// after the holder has gone.
thread_local ThreadContext *adopted_fast = nullptr;
thread_local bool adoption_over = false;

struct adopted_holder {
    adopted_context *adopted = nullptr;
    ~adopted_holder() {
        // Cleared before the delete, so that a lookup made from here on gets the main context and
        // not the one being freed.
        adopted_fast = nullptr;
        adoption_over = true;
        delete adopted;
    }
};

ThreadContext *adopt_thread() {
    // Code that runs after the thread's own context was freed (a later thread-exit
    // destructor) falls back on the main context, as every such thread once did.
    if (adoption_over) return table.context[0].load();
    // Constructed at the first adoption, so a thread that has a slot registers no exit destructor
    // for it.
    static thread_local adopted_holder holder;
    if (!holder.adopted) holder.adopted = new adopted_context();
    adopted_fast = &holder.adopted->context;
    return adopted_fast;
}

// The relaxed identity load is enough because a thread looks for a value it stored itself.
// Reserved and freed slots match no caller, and -1 means the thread is in no slot.
int32_t find_slot(uintptr_t self) {
    int32_t count = table.count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i)
        if (table.identity[i].load(std::memory_order_relaxed) == self) return i;
    return -1;
}

} // namespace

int32_t gui_slot = 0;
// Constant initialisers here and below take effect before initialise_runtime runs; dynamic ones
// would run after it and overwrite what init_runtime has set.
FILE *default_debug_stream = nullptr;
char *message_buffer = nullptr;

// The byte count starts at the size of the scratch buffer, so that buffer shows in the memory
// figures. The trace table is borrowed: the destructor frees the scratch buffer and leaves the
// table alone.
ThreadContext::ThreadContext(FILE *debug_stream, FILE *log_stream, TBtable *table_,
                             int32_t slot_index)
    : slot(slot_index), debug(debug_stream), log(log_stream), trace(table_),
      bytes_in_use(scratch_size) {
    scratch = static_cast<char *>(calloc(scratch_size, 1));
}

ThreadContext::~ThreadContext() {
    free(scratch);
}

uintptr_t threadtable::self_identity() {
    return static_cast<uintptr_t>(pthread_self());
}

int32_t threadtable::reserve_slot(ThreadContext *context) {
    ensure_runtime();
    std::lock_guard guard(slot_lock);
    int32_t count = table.count.load();
    int32_t slot = -1;
    // Freed slots are reused before the count grows: with a count of 5 and slot 2 free, 2 is
    // returned and the count stays 5; with none free, 5 is returned and the count becomes 6. The
    // search starts at 1 because slot 0 is the main thread's.
    for (int32_t i = 1; i < count && slot < 0; ++i)
        if (table.identity[i].load() == 0 && table.context[i].load() == nullptr) slot = i;
    if (slot < 0) {
        if (count >= slot_count) uncle_error("Too many threads: all 100 thread slots are in use");
        slot = count;
        table.count.store(count + 1, std::memory_order_release);
    }
    table.context[slot].store(context);
    table.identity[slot].store(reserved_mark);
    if (context) context->slot = slot;
    return slot;
}

// Has to run on the new thread itself, since both the identity and the cached slot are those of
// the caller.
void threadtable::claim_slot(int32_t slot) {
    table.identity[slot].store(self_identity(), std::memory_order_release);
    cached_slot = slot;
}

void threadtable::free_slot(int32_t slot) {
    // Slot 0 is refused as well as numbers out of range, so the main thread's entry stays for the
    // whole process. The context is only detached here, not deleted.
    if (slot <= 0 || slot >= slot_count) return;
    std::lock_guard guard(slot_lock);
    table.identity[slot].store(0);
    table.context[slot].store(nullptr);
}

int32_t threadtable::slots_in_use() {
    return table.count.load();
}
uintptr_t threadtable::identity(int32_t slot) {
    return table.identity[slot].load();
}
ThreadContext *threadtable::context_at(int32_t slot) {
    return table.context[slot].load();
}

ThreadContext *current_context() {
    if (ThreadContext *lent = lent_context) return lent;
    uintptr_t self = threadtable::self_identity();
    int32_t slot = cached_slot;
    if (slot >= 0 && table.identity[slot].load(std::memory_order_relaxed) == self)
        return table.context[slot].load(std::memory_order_relaxed);
    // Comes after the cached slot, so a thread that was adopted early and claims a slot later gets
    // the slot's context.
    if (adopted_fast) return adopted_fast;
    ensure_runtime();
    slot = find_slot(self);
    if (slot < 0) return adopt_thread();
    cached_slot = slot;
    return table.context[slot].load();
}

// Follows the order of current_context but stops at the scan: no runtime set-up, no adoption, and
// the cached slot is left as it was.
ThreadContext *existing_context() {
    if (ThreadContext *lent = lent_context) return lent;
    int32_t slot = cached_slot;
    if (slot >= 0 &&
        table.identity[slot].load(std::memory_order_relaxed) == threadtable::self_identity())
        return table.context[slot].load(std::memory_order_relaxed);
    if (adopted_fast) return adopted_fast;
    slot = find_slot(threadtable::self_identity());
    return slot < 0 ? nullptr : table.context[slot].load(std::memory_order_relaxed);
}

ThreadContext *lend_context(ThreadContext *context) {
    ThreadContext *before = lent_context;
    lent_context = context;
    return before;
}

int32_t thread_slot() {
    return current_context()->slot;
}

// Scans by identity and ignores a lent context, so the answer concerns the real thread. One in no
// slot counts as slot 0.
bool is_thread_slot(int32_t slot) {
    int32_t mine = find_slot(threadtable::self_identity());
    return (mine < 0 ? 0 : mine) == slot;
}

void check_thread(const char *what) {
    if (is_thread_slot(gui_slot)) return;
    char text[256];
    snprintf(text, sizeof text, "Call %s from wrong thread!", what);
    uncle_error(text);
}

// The array kb needs n + 1 elements, and those of slots without a context are left untouched. The
// total is summed in bytes before the shift: two threads with 1536 bytes each show 1 and 1, but a
// total of 3.
int32_t memory_in_use(int32_t *kb, int32_t n) {
    uint64_t total = 0;
    int32_t count = table.count.load();
    for (int32_t i = 0; i < count; ++i) {
        ThreadContext *c = table.context[i].load();
        if (!c) continue;
        total += c->bytes_in_use;
        if (kb && i <= n) kb[i] = static_cast<int32_t>(c->bytes_in_use >> 10);
    }
    return static_cast<int32_t>(total >> 10);
}

void note_in_logs(const char *text) {
    ThreadContext *context = current_context();
    FILE *streams[2] = {context->debug, context->log != context->debug ? context->log : nullptr};
    for (FILE *f : streams) {
        if (!f) continue;
        fprintf(f, "%s", text);
        fflush(f);
    }
}

// Falls back on stdout for a null path or a failed open, so the result is never null; debug_close
// flushes stdout but does not close it.
FILE *debug_open(const char *path) {
    FILE *f = path ? fopen(path, "w") : nullptr;
    return f ? f : stdout;
}

void debug_close(FILE *stream) {
    if (!stream) return;
    fflush(stream);
    if (stream != stdout && stream != stderr) fclose(stream);
}
