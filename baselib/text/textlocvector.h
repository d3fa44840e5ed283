#pragma once
#include <cstdint>

#include "baselib/text/textlocator.h"

// A 1-based vector of source positions; entry 0 is not used. The array is counted in the
// thread's bytes in use while it is allocated.
class textlocvector {
public:
    int32_t length = 0;
    int32_t capacity = 0;
    textlocator *data = nullptr;

    textlocvector() = default;
    textlocvector(const textlocvector &) = delete;
    textlocvector &operator=(const textlocvector &) = delete;
    ~textlocvector() { release(); }

    void create(int32_t length, int32_t capacity);
    void resize(int32_t length, int32_t capacity);
    int32_t append(const textlocator &where);
    void release();
};
