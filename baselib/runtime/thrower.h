#pragma once
#include <cstddef>
#include <cstdio>

#include "baselib/text/textlocator.h"

struct rt_exception;

// The raisers of the solver core: internal errors with advice, halted runs, close and
// interrupt requests, and script errors with line and column.
struct Thrower {
    [[noreturn]] static void internal_error(const char *message);
    [[noreturn]] static void run_halted(const char *message);
    // A file from outside (a stored-plot file) refused as damaged or of an unknown kind:
    // reported as an error, kind 1, without the internal-error advice, since nothing inside
    // the program failed.
    [[noreturn]] static void refused_file(const char *message);
    [[noreturn]] static void close_request();
    [[noreturn]] static void close_request(const char *message);
    [[noreturn]] static void interrupt_request();
    [[noreturn]] static void parse_error(const textlocator &where, const char *text,
                                         const char *suffix1 = nullptr,
                                         const char *suffix2 = nullptr);
    [[noreturn]] static void parse_error_unplaced(const char *text, const char *suffix1 = nullptr,
                                                  const char *suffix2 = nullptr);

    // A script error found at an expression node: the node's tree listing goes into the
    // thread's debug file, and the error is placed at the node's script location (an internal
    // error when it has none). The node's type supplies, declared beside it:
    //   print_error_tree(node, stream, caption)  its listing under a caption;
    //   error_location(node)                     its script location, borrowed from the
    //                                            nearest located node after it when unplaced.
    template <class node_type>
    [[noreturn]] static void reader_error(node_type *node, const char *text,
                                          const char *suffix1 = nullptr,
                                          const char *suffix2 = nullptr) {
        if (!node) parse_error_unplaced(text, suffix1, suffix2);
        print_error_tree(node, debug_stream(), "Parse_Error");
        located_error(error_location(node), text, suffix1, suffix2);
    }
    [[noreturn]] static void reader_error(std::nullptr_t, const char *text,
                                          const char *suffix1 = nullptr,
                                          const char *suffix2 = nullptr) {
        parse_error_unplaced(text, suffix1, suffix2);
    }
    // The end of reader_error: a script error at the location when it names a file, else an
    // internal error with the text.
    [[noreturn]] static void located_error(const textlocator *where, const char *text,
                                           const char *suffix1, const char *suffix2);
    // True when the failure is a script error already reported at that place: raised again
    // there it would only say the same thing in the log a second time.
    static bool reported_at(const rt_exception &failure, const textlocator &where);
    // On the thread that dispatched a pool's chunks, for the failure its dispatch throws on: a
    // script error whose report the chunk held back is written to this thread's run log now
    // (not when this thread holds reports, and not yet when it runs a chunk itself, whose own
    // dispatcher writes it). Clears the mark once the report is settled.
    static void write_deferred_report(rt_exception &failure);
    // The calling thread's debug stream (may be null).
    static FILE *debug_stream();
};

// The sentence that follows an internal error.
extern const char *const internal_error_advice;
