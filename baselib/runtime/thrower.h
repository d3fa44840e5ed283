#pragma once
#include <cstdio>

#include "baselib/text/textlocator.h"

class tree;

// What the error raisers need of expression nodes. The expression layer registers these;
// until it does, a node counts as having no script location.
struct tree_error_hooks {
    // Writes the node's tree listing under a caption.
    void (*print_tree)(tree *node, FILE *stream, const char *caption) = nullptr;
    // Lets an unplaced node borrow the location of the nearest located node after it.
    void (*find_location)(tree *node) = nullptr;
    // The node's own script location.
    textlocator *(*location_of)(tree *node) = nullptr;
};
void set_tree_error_hooks(const tree_error_hooks &hooks);

// The raisers of the solver core: internal errors with advice, halted runs, close and
// interrupt requests, and script errors with line and column.
struct Thrower {
    [[noreturn]] static void internal_error(const char *message);
    [[noreturn]] static void run_halted(const char *message);
    [[noreturn]] static void close_request();
    [[noreturn]] static void close_request(const char *message);
    [[noreturn]] static void interrupt_request();
    [[noreturn]] static void parse_error(const textlocator &where, const char *text,
                                         const char *suffix1 = nullptr,
                                         const char *suffix2 = nullptr);
    [[noreturn]] static void parse_error_unplaced(const char *text, const char *suffix1 = nullptr,
                                                  const char *suffix2 = nullptr);
    [[noreturn]] static void reader_error(tree *node, const char *text,
                                          const char *suffix1 = nullptr,
                                          const char *suffix2 = nullptr);
};

// The sentence that follows an internal error.
extern const char *const internal_error_advice;
