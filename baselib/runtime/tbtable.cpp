/*
 * Keeps one thread's call chain as an array of name pointers and turns it into text for error
 * reports. The inline enter and leave handle the ordinary push and pop; the code here takes over
 * when the array is full, a deferred exception is due or the name being left is not the top one.
 * Names are compared by address, so a function must enter and leave with the same pointer.
 * traceback and chain share the buffers line and text, so each call overwrites the result of the
 * one before.
 */
#include "baselib/runtime/tbtable.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "baselib/runtime/rtexception.h"

TBtable::TBtable() {
    text = static_cast<char *>(calloc(text_size, 1));
}

// Copies the name pointers into an array of its own, so the two threads push and pop
// independently. A pending exception and the holding count are not copied: they concern the
// creator alone.
TBtable::TBtable(const TBtable &creator) : top(creator.top), capacity(creator.capacity) {
    text = static_cast<char *>(calloc(text_size, 1));
    if (capacity > 0) {
        entries = static_cast<const char **>(calloc(capacity, sizeof(const char *)));
        memcpy(entries, creator.entries, capacity * sizeof(const char *));
    }
}

TBtable::~TBtable() {
    free(entries);
    free(text);
}

void TBtable::grow() {
    // Runs when top is 0, which covers both a full table and a new one without an array. From 64
    // entries, the old 0..63 move to 64..127 and top becomes 63, the free place that enter then
    // fills without another decrement.
    int32_t grown = capacity + grow_step;
    if (grown > max_entries) uncle_error(overflow_message);
    auto fresh = static_cast<const char **>(calloc(grown, sizeof(const char *)));
    if (capacity > 0) memcpy(fresh + grow_step, entries, capacity * sizeof(const char *));
    free(entries);
    entries = fresh;
    capacity = grown;
    top = grow_step - 1;
}

// Kind and message are cleared before the throw, so that traced calls made while the exception is
// handled do not raise it again.
void TBtable::throw_pending() {
    int32_t kind = pending;
    pending = 0;
    std::string message;
    message.swap(pending_message);
    if (message.empty()) throw rt_exception(kind);
    // Where the next traced call happened to be tells nothing of the cause.
    throw rt_exception(message.c_str(), nullptr, kind);
}

void TBtable::leave_mismatch(const char *name) {
    // An exception already on its way out must not be replaced by a second one: report the
    // mismatch and leave the table as it stands.
    if (std::uncaught_exceptions() > 0) {
        fprintf(current_context()->debug, "STACK ERROR LEAVING %p(%p)%s while unwinding\n",
                static_cast<void *>(this), static_cast<const void *>(name), name ? name : "(null)");
        return;
    }
    // An empty table has no top entry to show, so the message built below prints a null one.
    if (top < capacity) {
        ++top; // the pop, which stack_error takes back
        stack_error(this, name);
    }
    char *message = current_context()->scratch;
    snprintf(message, ThreadContext::scratch_size,
             "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s", static_cast<void *>(this),
             static_cast<const void *>(name), name ? name : "(null)", nullptr, "(null)");
    uncle_error(std::string(message).c_str());
}

// Appends the formatted line to the text while the whole stays below the limit; false when
// the line did not fit.
static bool append_line(TBtable &t, int32_t &length) {
    // The terminator is copied too, hence the strict limit: with 1000 of 1024 characters used, a
    // line of 23 still fits and one of 24 is refused.
    auto n = static_cast<int32_t>(strlen(t.line));
    if (length + n >= t.text_limit) return false;
    memcpy(t.text + length, t.line, n + 1);
    length += n;
    return true;
}

const char *TBtable::traceback(int32_t n) {
    if (capacity == 0) {
        snprintf(text, text_limit, "*NO TRACEBACK DATA*");
        return text;
    }
    text[0] = '\0';
    int32_t length = 0, lines = 0, run = 1;
    // Walks from the newest entry to the oldest. For A, A, A, B the run reaches 3 at the last A,
    // which gives "(  3)Called from A", and then restarts at 1 for B.
    for (int32_t i = top; i < capacity; ++i) {
        if (i + 1 < capacity && entries[i + 1] == entries[i]) {
            ++run; // recursion collapses into one counted line
            continue;
        }
        const char *name = entries[i] ? entries[i] : "(null)";
        int width = run > 1 ? snprintf(line, line_size, "(%3d)Called from %s\n", run, name)
                            : snprintf(line, line_size, "-----Called from %s\n", name);
        if (width >= line_size) line[line_size - 2] = '\n'; // a long name is cut, the line kept
        run = 1;
        if (!append_line(*this, length)) break;
        if (++lines > n) break;
    }
    return text;
}

const char *TBtable::chain(int32_t n) {
    if (capacity == 0) {
        snprintf(text, text_limit, "*NO TRACEBACK DATA*");
        return text;
    }
    text[0] = '\0';
    int32_t length = 0;
    for (int32_t i = top; i < capacity && i < top + n; ++i) {
        snprintf(line, line_size, "<-%s ", entries[i] ? entries[i] : "(null)");
        if (!append_line(*this, length)) break;
    }
    return text;
}

void TBtable::print_chain(FILE *stream, int32_t n) {
    fprintf(stream, "%s\n", chain(n));
}

void TBtable::print_traceback_n(FILE *stream, int32_t n) {
    // The text is built even for a null stream, which leaves it in the text member.
    traceback(n);
    if (!stream) return;
    fputs(text, stream);
    fprintf(stream, "Table %p\n", static_cast<void *>(this));
}

// Leaves the named entry on top; when the name is not in the table, everything is popped.
void TBtable::unwind_to(const char *name) {
    if (capacity <= 0) return;
    while (top < capacity && entries[top] != name)
        ++top;
}

const char *TBtable::entry_at(int32_t depth) const {
    if (capacity <= 0 || top + depth >= capacity || depth < 0) return nullptr;
    return entries[top + depth];
}

const char *TBtable::name_at(int32_t depth) const {
    const char *e = entry_at(depth);
    return e ? e : "(null)";
}
