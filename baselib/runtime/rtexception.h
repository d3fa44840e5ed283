#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "baselib/text/textlocator.h"

class TBtable;

// The kinds of rt_exception.
enum rt_kind : int32_t {
    rt_empty = 0,     // an empty exception slot of a worker or pool
    rt_error = 1,     // internal failure, halted run, signal, "INTERRUPT"
    rt_system = 2,    // a failed operating-system call
    rt_script = 100,  // script error with a location
    rt_close = 101,   // the user closed the run
    rt_end_run = 107, // the user ended the run
    rt_edit = 255,    // the Edit answer of an Edit/Continue question
};

// The one exception type of the system, thrown and caught by value. Copies share their
// texts and location; the last copy to go frees them.
struct rt_exception {
    int32_t kind = rt_empty;
    int32_t errnum = 0;
    const char *message = nullptr;
    const char *traceback = nullptr;
    textlocator *location = nullptr;
    // A script error raised in a chunk of a pool's dispatch whose report is not in the run log
    // yet: the thread that dispatched writes it when it throws the error on
    // (Thrower::write_deferred_report).
    bool report_deferred = false;

    rt_exception() = default;
    explicit rt_exception(int32_t kind);
    rt_exception(const char *message, int32_t kind);
    rt_exception(const char *message, const char *traceback, int32_t kind);

    // Gives the exception a copy of a script location (kind 100).
    void set_location(const textlocator &where);

private:
    struct texts;
    std::shared_ptr<texts> owned_;
    void keep_message(const char *text);
    void keep_traceback(const char *text);
};

// Text helpers: charcopy makes a zero-filled copy with room for two more characters;
// charcat appends to such a copy. Both are released with free.
char *charcopy(const char *text);
char *charcat(char *text, const char *addition);

// A record of ten words whose first five hold copied texts.
class charrecord {
public:
    charrecord(const char *t1, const char *t2, const char *t3, const char *t4, const char *t5);
    ~charrecord();
    charrecord(const charrecord &) = delete;
    charrecord &operator=(const charrecord &) = delete;
    void set_text4(const char *text);
    const char *text(int i) const { return static_cast<const char *>(record_[i - 1]); }

private:
    void **record_;
};

// Raisers of the base library. trap_error reports misuse by a caller, uncle_error a failure
// inside the library itself.
[[noreturn]] void trap_error(const char *message);
[[noreturn]] void uncle_error(const char *message);
[[noreturn]] void length_error(int32_t a, int32_t b, const char *operation);
[[noreturn]] void index_error(int32_t index, int32_t length, const char *operation);
[[noreturn]] void index_error(int32_t index, int32_t length);
[[noreturn]] void stack_error(TBtable *table, const char *name);

// Polls a job's interrupt word: waits while it says pause (1) and the program is not asked to
// end from outside, throws "INTERRUPT" on 2 and returns any other value.
int32_t check_interrupt(std::atomic<int32_t> *word);
