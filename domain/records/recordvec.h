#pragma once
#include <cstdint>

#include "baselib/runtime/threadcontext.h"

// The 1-based collections of a domain's records: a count, a capacity and an array of
// capacity + 1 record pointers whose slot 0 is never used, so that a record's number is its
// slot. Appending to a full collection grows it by exactly 32 slots; a record keeps its slot
// for life (dead joints, loops and regions stay where they are). The pointer array counts one
// pointer per slot in the thread's byte total, and each record its own size while it exists.
template <class Record> class recordvec {
public:
    static constexpr int32_t growth = 32;

    int32_t count = 0;
    int32_t capacity = 0;
    Record **items = nullptr;

    recordvec() = default;
    recordvec(const recordvec &) = delete;
    recordvec &operator=(const recordvec &) = delete;
    ~recordvec() { free_all(); }

    // Record i, which the caller knows to exist.
    Record &operator[](int32_t i) const { return *items[i]; }

protected:
    // Appends a new zeroed record and returns its number.
    int32_t append_record() {
        if (count >= capacity) grow();
        Record *r = new Record();
        current_context()->bytes_in_use += sizeof(Record);
        items[++count] = r;
        return count;
    }
    // Deletes every record and the array; count, capacity and array become empty. A record
    // whose destructor throws does not keep the others from being freed.
    void free_all() {
        ThreadContext *context = current_context();
        for (int32_t i = 1; i <= count; ++i) {
            if (!items[i]) continue;
            delete items[i];
            items[i] = nullptr;
            context->bytes_in_use -= sizeof(Record);
        }
        if (items) {
            delete[] items;
            context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(Record *);
        }
        items = nullptr;
        count = capacity = 0;
    }

private:
    void grow() {
        const int32_t grown = capacity + growth;
        Record **array = new Record *[grown + 1]();
        current_context()->bytes_in_use += uint64_t(grown + 1) * sizeof(Record *);
        for (int32_t i = 0; i <= capacity && items; ++i)
            array[i] = items[i];
        if (items) {
            delete[] items;
            current_context()->bytes_in_use -= uint64_t(capacity + 1) * sizeof(Record *);
        }
        items = array;
        capacity = grown;
    }
};
