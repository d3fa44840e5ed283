#pragma once
#include "baselib/containers/dvectorv.h"
#include "baselib/runtime/mutex.h"

// The problem record's pool of double-double work vectors. Nothing draws from it yet: it
// has its slots and its lock, and gives back whatever it holds when it goes.
class ddvectorpool {
public:
    ddvectorpool(int32_t n, int32_t capacity);
    ~ddvectorpool();
    ddvectorpool(const ddvectorpool &) = delete;
    ddvectorpool &operator=(const ddvectorpool &) = delete;

    int32_t slot_count() const { return slots_.length(); }

private:
    dvectorv slots_;
    Mutex lock_;
};
