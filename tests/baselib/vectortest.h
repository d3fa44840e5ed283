#pragma once
// Helpers shared by the container tests.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "baselib/rtexception.h"
#include "baselib/threadcontext.h"

namespace vectortest {

inline uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

// The message of the rt_exception the call raises, or "" when it raises none.
inline std::string error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const rt_exception &e) {
        return e.message ? e.message : "";
    }
    return "";
}

// What a print writes, through a memory stream.
inline std::string printed(const std::function<void(FILE *)> &print) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    print(f);
    fclose(f);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// What the calling thread writes to its debug stream during the call.
inline std::string debug_text(const std::function<void()> &call) {
    ThreadContext *context = current_context();
    FILE *saved = context->debug;
    char *buffer = nullptr;
    size_t size = 0;
    context->debug = open_memstream(&buffer, &size);
    call();
    fclose(context->debug);
    context->debug = saved;
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// A reference view of n elements of someone else's array: the header of the member with its
// reference field set, as the view constructors make it. It is emptied before it goes.
template <class V> struct view_of : V {
    view_of(typename V::value_type *elements, int32_t n) {
        this->first_ = elements;
        this->length_ = n;
        this->capword_ = (n << 4) | 1;
    }
    ~view_of() { this->clear_header(); }
};

} // namespace vectortest
