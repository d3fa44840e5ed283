/*
 * Builds the exceptions of the base library and raises them. An exception's public pointers refer
 * to copies held in a shared block, so a text may come from a local or reused buffer. The raisers
 * format a message, print it on standard output and the thread's debug stream, then throw; the
 * constructor adds the traceback of the calling thread. The interrupt poll at the end throws the
 * same type to break off a job.
 */
#include "baselib/runtime/rtexception.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

// The texts come from charcopy and need free; the location comes from new and needs delete.
struct rt_exception::texts {
    char *message = nullptr;
    char *traceback = nullptr;
    textlocator *location = nullptr;
    ~texts() {
        free(message);
        free(traceback);
        delete location;
    }
};

// The old text is freed before the new one is copied, so text must not be this exception's own
// message. Copies share the block: set texts before the exception is copied.
void rt_exception::keep_message(const char *text) {
    if (!owned_) owned_ = std::make_shared<texts>();
    free(owned_->message);
    owned_->message = charcopy(text);
    message = owned_->message;
}

void rt_exception::keep_traceback(const char *text) {
    if (!owned_) owned_ = std::make_shared<texts>();
    free(owned_->traceback);
    owned_->traceback = charcopy(text);
    traceback = owned_->traceback;
}

void rt_exception::set_location(const textlocator &where) {
    if (!owned_) owned_ = std::make_shared<texts>();
    delete owned_->location;
    owned_->location = new textlocator(where);
    location = owned_->location;
}

static const char *current_traceback() {
    TBtable *t = current_context()->trace;
    return t ? t->traceback(10) : "*NO TRACEBACK DATA*";
}

rt_exception::rt_exception(int32_t kind_) : kind(kind_) {
    if (kind != rt_system) return;
    // errno is read first, because the allocations and calls that follow may change it.
    errnum = errno;
    keep_message(strerror(errnum));
    keep_traceback(current_traceback());
}

rt_exception::rt_exception(const char *message_, int32_t kind_) : kind(kind_) {
    if (kind == rt_system) {
        errnum = errno;
        std::string text = std::string(message_ ? message_ : "") + "\n" + strerror(errnum);
        keep_message(text.c_str());
    } else {
        keep_message(message_);
    }
    keep_traceback(current_traceback());
    fprintf(current_context()->debug, "RT_Exception %s\n%s\n", message, traceback);
}

rt_exception::rt_exception(const char *message_, const char *traceback_, int32_t kind_)
    : kind(kind_) {
    keep_message(message_);
    keep_traceback(traceback_);
    fprintf(current_context()->debug, "RT_Exception %s\n%s\n", message, traceback);
}

char *charcopy(const char *text) {
    size_t n = text ? strlen(text) : 0;
    // Two spare zero bytes follow the text: "ab" takes 4 bytes. A null text gives an empty string,
    // which can be freed like any other.
    auto copy = static_cast<char *>(calloc(n + 2, 1));
    if (n) memcpy(copy, text, n);
    return copy;
}

// The block may move, so the caller must go on with the returned pointer and drop the one passed
// in. Appending "cd" to "ab" takes 6 bytes: four letters, the terminator copied with the addition,
// and one more zero.
char *charcat(char *text, const char *addition) {
    if (!text) return charcopy(addition);
    if (!addition) return text;
    size_t a = strlen(text), b = strlen(addition);
    auto joined = static_cast<char *>(realloc(text, a + b + 2));
    memcpy(joined + a, addition, b + 1);
    joined[a + b + 1] = '\0';
    return joined;
}

charrecord::charrecord(const char *t1, const char *t2, const char *t3, const char *t4,
                       const char *t5) {
    record_ = static_cast<void **>(calloc(10, sizeof(void *)));
    const char *given[5] = {t1, t2, t3, t4, t5};
    for (int i = 0; i < 5; ++i)
        record_[i] = charcopy(given[i]);
}

charrecord::~charrecord() {
    for (int i = 0; i < 5; ++i)
        free(record_[i]);
    free(record_);
}

void charrecord::set_text4(const char *text) {
    // Index 3 is the fourth text, since text(i) counts from 1.
    free(record_[3]);
    record_[3] = charcopy(text);
}

static void report(const char *label, const char *message) {
    FILE *debug = current_context()->debug;
    printf("%s: %s\n", label, message);
    fflush(stdout);
    // Where the debug stream is standard output itself, the line is not printed twice.
    if (debug && debug != stdout) fprintf(debug, "%s: %s\n", label, message);
}

void trap_error(const char *message) {
    report("TRAP", message);
    throw rt_exception(message, rt_error);
}

void uncle_error(const char *message) {
    report("UNCLE", message);
    throw rt_exception(message, rt_error);
}

void length_error(int32_t a, int32_t b, const char *operation) {
    // A local buffer is enough, as the exception copies it; snprintf cuts a longer text at 255
    // characters.
    char text[256];
    snprintf(text, sizeof text, "Length Error %d:%d in %s", a, b, operation);
    trap_error(text);
}

void index_error(int32_t index, int32_t length, const char *operation) {
    char text[256];
    snprintf(text, sizeof text, "Index Error [%d] of %d in %s", index, length, operation);
    trap_error(text);
}

void index_error(int32_t index, int32_t length) {
    char text[64];
    snprintf(text, sizeof text, "Index Error [%d] of %d", index, length);
    trap_error(text);
}

void stack_error(TBtable *table, const char *name) {
    if (table->top > 0) --table->top; // the popped entry returns to the table
    // After a pop, top is the index of the entry just removed; an index at or beyond the capacity
    // is not read.
    const char *found = table->top < table->capacity ? table->entries[table->top] : nullptr;
    char *text = current_context()->scratch;
    // Addresses are printed beside the names because two equal names may be different pointers.
    snprintf(text, ThreadContext::scratch_size, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
             static_cast<void *>(table), static_cast<const void *>(name), name ? name : "(null)",
             static_cast<const void *>(found), found ? found : "(null)");
    std::string message = text; // the scratch buffer is reused by the report
    uncle_error(message.c_str());
}

int32_t check_interrupt(std::atomic<int32_t> *word) {
    if (!word) return 0;
    int32_t w = word->load();
    // A pause holds nobody once the program is asked to end from outside: nobody is left to
    // let it go on, and the caller ends its work at its own interrupt test.
    while (w == 1 && platform::termination_signal() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        w = word->load();
    }
    if (w == 2) {
        // The request is used up before the throw, so the next poll does not throw for it again.
        word->store(0);
        throw rt_exception("INTERRUPT", rt_error);
    }
    // This is 1 when a request to end the program cut a pause short.
    return w;
}
