#pragma once
#include <atomic>
#include <setjmp.h>
#include <cstdint>
#include <cstdio>

class TBtable;
struct trvnTLS;
class dmworkspace;
class dnurbworkspace;

// Everything a thread of the system owns: its output streams, scratch text, trace table,
// the bytes it holds in containers, its lazily made workspaces and its recovery point.
struct ThreadContext {
    static constexpr int scratch_size = 1024;

    int32_t slot;
    FILE *debug;
    FILE *log;
    char *scratch;
    TBtable *trace;
    uint64_t bytes_in_use;
    trvnTLS *tls = nullptr;
    dmworkspace *dmwork = nullptr;
    dnurbworkspace *nurbwork = nullptr;
    sigjmp_buf jump;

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

ThreadContext *current_context();
int32_t thread_slot();
bool is_thread_slot(int32_t slot);
void check_thread(const char *what);
int32_t memory_in_use(int32_t *kb, int32_t n);

FILE *debug_open(const char *path);
void debug_close(FILE *stream);
