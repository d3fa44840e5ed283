#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "baselib/runtime/threadcontext.h"

// The per-thread trace table: every traced function pushes the address of its own name
// literal on entry and pops it on exit. The stack grows downward from the end of the
// array, so that growing the array keeps the live entries at its old end.
class TBtable {
public:
    static constexpr int32_t grow_step = 64;
    static constexpr int32_t max_entries = 8192;
    static constexpr int32_t text_size = 1024;
    static constexpr int32_t line_size = 80;
    // The message of the internal error raised when a call chain outgrows the table.
    static constexpr const char *overflow_message = "TRACEBACK OVERFLOW.";

    const char **entries = nullptr;
    int32_t top = 0;      // newest entry; top == capacity means empty
    int32_t capacity = 0; // a multiple of 64, at most 8192
    int32_t text_limit = text_size;
    char line[line_size] = {};
    char *text = nullptr; // the last traceback or chain text
    int32_t pending = 0;  // a deferred exception kind, thrown at the next enter
    // What the deferred exception says; empty for none.
    std::string pending_message;
    int32_t slot = 0; // slot of the owning thread
    // Destructors running on the owning thread: while above 0 the pending exception waits,
    // since an exception leaving a destructor would end the process.
    int32_t holding = 0;

    TBtable();
    // The table of a new thread: a copy of its creator's, so tracebacks continue the chain.
    TBtable(const TBtable &creator);
    TBtable &operator=(const TBtable &) = delete;
    ~TBtable();

    void enter(const char *name) {
        if (pending > 0 && holding == 0) throw_pending();
        if (top > 0) {
            entries[--top] = name;
            return;
        }
        grow();
        entries[top] = name;
    }
    void leave(const char *name) {
        if (top < capacity && entries[top] == name) {
            ++top;
            return;
        }
        leave_mismatch(name);
    }

    // Defers an exception of the kind to the next traced call, carrying the message (none
    // when null), so that the failure it ends in says why.
    void defer(int32_t kind, const char *message = nullptr) {
        pending = kind;
        pending_message = message ? message : "";
    }
    void clear_pending() { defer(0); }

    bool empty() const { return top >= capacity; }
    int32_t depth() const { return capacity - top; }

    const char *traceback(int32_t n = 10);
    const char *chain(int32_t n);
    void print_chain(FILE *stream, int32_t n);
    void print_traceback_n(FILE *stream, int32_t n);
    void print_traceback(FILE *stream) { print_traceback_n(stream, 10); }
    void unwind_to(const char *name);
    const char *entry_at(int32_t depth) const;
    const char *name_at(int32_t depth) const;

private:
    void grow();
    [[noreturn]] void throw_pending();
    void leave_mismatch(const char *name);
};

// The tracing guard of a function: enters the name (a string literal of the form
// "module::function") on construction and leaves it at every exit, also when an exception
// passes. One push and one pop; no allocation and no lock.
class traced {
public:
    explicit traced(const char *name) : table_(current_context()->trace), name_(name) {
        if (table_) table_->enter(name);
    }
    ~traced() noexcept(false) {
        if (table_) table_->leave(name_);
    }
    traced(const traced &) = delete;
    traced &operator=(const traced &) = delete;

private:
    TBtable *table_;
    const char *name_;
};

// Keeps a deferred exception pending while a destructor runs: traced calls made from the
// destructor do not raise it; the next traced call after the destruction does. A destructor
// that calls traced code makes one of these first (before its own `traced`).
class pending_hold {
public:
    pending_hold() : table_(current_context()->trace) {
        if (table_) ++table_->holding;
    }
    ~pending_hold() {
        if (table_) --table_->holding;
    }
    pending_hold(const pending_hold &) = delete;
    pending_hold &operator=(const pending_hold &) = delete;

private:
    TBtable *table_;
};
