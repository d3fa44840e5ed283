#pragma once
#include <atomic>
#include <setjmp.h>
#include <cstdint>
#include <cstdio>

class TBtable;
struct trvnTLS;
class dmworkspace;
class dnurbworkspace;

class Mutex;

// The bytes a thread holds in containers. Only the owning thread changes it; other threads
// read it for display (the memory figures, a pool's total). An atomic with relaxed order
// makes those reads sound at the cost of nothing: a change is a plain load and store, not a
// locked read-modify-write.
class byte_count {
public:
    byte_count(uint64_t value = 0) : value_(value) {}
    byte_count(const byte_count &) = delete;
    byte_count &operator=(const byte_count &) = delete;
    operator uint64_t() const { return value_.load(std::memory_order_relaxed); }
    byte_count &operator=(uint64_t value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    byte_count &operator+=(uint64_t n) {
        value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        return *this;
    }
    byte_count &operator-=(uint64_t n) {
        value_.store(value_.load(std::memory_order_relaxed) - n, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<uint64_t> value_;
};

// Everything a thread of the system owns: its output streams, scratch text, trace table,
// the bytes it holds in containers, its lazily made workspaces and its recovery point.
struct ThreadContext {
    static constexpr int scratch_size = 1024;

    int32_t slot;
    FILE *debug;
    FILE *log;
    char *scratch;
    TBtable *trace;
    byte_count bytes_in_use;
    trvnTLS *tls = nullptr;
    // While set, a script error raised on this thread is thrown without being written to the
    // run log: its caller expects it and decides whether it is an error at all (a trial step
    // of a line search whose residual cannot be evaluated is only a step too long).
    bool hold_reports = false;
    // Set while the thread runs a chunk of a pool's dispatch: a script error raised then goes
    // to the debug stream at once but to the run log only through the thread that dispatched,
    // which writes the one error that its dispatch throws. Every chunk that meets the same
    // faulty expression raises it, and each would have written it to the log.
    bool defer_reports = false;
    dmworkspace *dmwork = nullptr;
    dnurbworkspace *nurbwork = nullptr;
    sigjmp_buf jump;
    // The locks this thread holds, oldest first, so that the recovery from a signal can
    // release those that the jump left taken (their guards' destructors never ran). Beyond
    // the array they are counted but not recorded.
    static constexpr int32_t held_lock_slots = 32;
    Mutex *held_locks[held_lock_slots] = {};
    int32_t held_lock_count = 0;

    ThreadContext(FILE *debug_stream, FILE *log_stream, TBtable *table, int32_t slot_index);
    ~ThreadContext();
    ThreadContext(const ThreadContext &) = delete;
    ThreadContext &operator=(const ThreadContext &) = delete;
};

// The process-wide thread table. Slot 0 belongs to the main thread, which is also the GUI
// thread. Identities are read without a lock; slots are handed out under the table's lock.
namespace threadtable {
constexpr int32_t slot_count = 100;
constexpr uintptr_t reserved_mark = 0xDEADBEEF;

// The platform identity of the calling thread.
uintptr_t self_identity();

// Reserves a free slot for a thread object that has not started yet and gives it the
// context; refuses with an error when all 100 slots are taken.
int32_t reserve_slot(ThreadContext *context);
// The starting thread records its own identity in its reserved slot.
void claim_slot(int32_t slot);
// Frees a slot when its thread object is destroyed.
void free_slot(int32_t slot);
// Slots handed out so far (never decreases).
int32_t slots_in_use();
uintptr_t identity(int32_t slot);
ThreadContext *context_at(int32_t slot);
} // namespace threadtable

extern int32_t gui_slot;
extern FILE *default_debug_stream;
extern char *message_buffer; // 1024 characters, for the main routine and the GUI thread

// The caller's context. A thread that the system did not start (Qt's, the standard
// library's) gets a context of its own at its first call, with its own trace table; it is
// in no slot (thread_slot answers 0 for it, as for the main thread) and is freed when the
// thread ends.
ThreadContext *current_context();
// Lends the calling thread another thread's context: until it is lent back, current_context,
// existing_context and thread_slot answer with that one. The pool's dispatcher stands in for a
// worker this way, while that worker waits. Returns the context lent before, null for none;
// lending null gives the thread its own back.
ThreadContext *lend_context(ThreadContext *context);
// The caller's context when it has one already, else null; makes nothing, takes no lock, so
// that a signal handler may call it.
ThreadContext *existing_context();
int32_t thread_slot();
bool is_thread_slot(int32_t slot);
void check_thread(const char *what);
int32_t memory_in_use(int32_t *kb, int32_t n);
// Writes the text to the calling thread's debug file and to its run log where that is another
// file, and flushes both.
void note_in_logs(const char *text);

FILE *debug_open(const char *path);
void debug_close(FILE *stream);
