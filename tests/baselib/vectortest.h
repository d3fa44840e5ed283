#pragma once
// Helpers shared by the container tests.
#include <cstdio>
#include <functional>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/file_fixture.h"
#include "baselib/written.h"

namespace vectortest {

inline uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

// The message of the rt_exception the call raises.
inline std::string error_of(const std::function<void()> &call) {
    rt_exception e = raised(call);
    return e.message ? e.message : "";
}

// What the calling thread writes to its debug stream during the call.
inline std::string debug_text(const std::function<void()> &call) {
    return written([&](FILE *f) {
        ThreadContext *context = current_context();
        FILE *saved = context->debug;
        context->debug = f;
        call();
        context->debug = saved;
    });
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
