#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"

namespace exprtest {

// Runs a raiser and returns the exception it threw.
template <typename F> rt_exception caught(F raise) {
    try {
        raise();
    } catch (const rt_exception &e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return rt_exception();
}

inline uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

// What a printer writes to a stream, as text.
template <typename F> std::string written(F print) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    print(stream);
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// What the work writes to the thread's debug file, as text. A script error it raises is
// raised again once the file is back as it was.
template <typename F> std::string debug_written(F work) {
    rt_exception failure;
    bool failed = false;
    std::string text = written([&](FILE *stream) {
        FILE *saved = current_context()->debug;
        current_context()->debug = stream;
        try {
            work();
        } catch (const rt_exception &e) {
            failure = e;
            failed = true;
        }
        current_context()->debug = saved;
    });
    if (failed) throw failure;
    return text;
}

inline std::string listing(tree *node, const char *caption = nullptr) {
    return written([&](FILE *f) { trees::print_tree(node, f, caption); });
}

// Names that outlive the trees of a test, as the symbol table's names do.
struct names {
    bstring a{"a"}, b{"b"}, c{"c"}, u{"u"}, v{"v"}, p{"p"}, q{"q"};
};

inline tree *var(bstring &name, int16_t number) {
    return new tree(treeops::varble, number, name);
}
inline tree *par(bstring &name, int16_t number) {
    return new tree(treeops::param, number, name);
}
inline tree *num(double v) {
    return new tree(v);
}
inline tree *bin(treeops op, tree *l, tree *r) {
    return compose(op, tree_ptr(l), tree_ptr(r)).release();
}
inline tree *un(treeops op, tree *c) {
    return compose(op, tree_ptr(c)).release();
}

// Gives every node of the tree a script position, so that errors at its nodes are script
// errors carrying their message alone.
inline tree *placed(tree *node, int32_t line = 1) {
    if (!node) return node;
    node->where.file = reinterpret_cast<textfile *>(uintptr_t(0x1000));
    node->where.line = line;
    node->where.column = 1;
    for (int i = 1; i <= node->arity; ++i)
        placed(node->child(i), line);
    return node;
}

} // namespace exprtest
