/*
 * Keeps a table of untyped pointers in an allocation one slot larger than its capacity. first_
 * points past that extra slot 0, so element i sits at first_[i - 1], while the storage handed back
 * or regrown starts at slot 0. Create, Resize and Release keep first_, the length and the capacity
 * in agreement. append grows through Resize, and Enlist fills null positions before appending, so
 * it never shifts the pointers already stored.
 */
#include "baselib/containers/pvector.h"

#include <algorithm>

#include "baselib/containers/basicvector_impl.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

// Creating over a header that still holds a slot array gives that array back first. A zero
// size allocates nothing, so nothing is left that release would not free.
void pvector::Create(int32_t length, int32_t capacity) {
    traced trace("pvector::Create");
    int32_t n = std::max(length, capacity);
    vector_storage::check_size(length, n, "pvector", "Create");
    if (this->capacity() > 0)
        vector_storage::give_back(storage(), this->capacity() + 1, sizeof(void *));
    // One slot more than n is taken and then skipped: n = 8 takes 9 slots, and first_ starts at
    // the second.
    first_ =
        n > 0 ? static_cast<void **>(vector_storage::take(n + 1, sizeof(void *))) + 1 : nullptr;
    set_capacity(std::max(n, 0));
    length_ = length;
}

void pvector::Release() {
    traced trace("pvector::Release");
    if (capacity() > 0) {
        // Slot 0 has to be read before the array is given back.
        if (storage()[0] != nullptr) uncle_error("pvector zero store!");
        vector_storage::give_back(storage(), capacity() + 1, sizeof(void *));
    }
    first_ = nullptr;
    length_ = 0;
    set_capacity(0);
}

void pvector::Resize(int32_t length, int32_t capacity) {
    traced trace("pvector::Resize");
    capacity = std::max(capacity, length);
    vector_storage::check_size(length, capacity, "pvector", "Resize");
    if (this->capacity() == 0) {
        Create(length, capacity);
        return;
    }
    if (this->capacity() < capacity) {
        void *base =
            vector_storage::regrow(storage(), this->capacity() + 1, capacity + 1, sizeof(void *));
        // The block may have moved, so first_ is derived again from the new base.
        first_ = static_cast<void **>(base) + 1;
        set_capacity(capacity);
    }
    length_ = length;
}

void pvector::fill(void *p) {
    std::fill(begin(), end(), p);
}

int32_t pvector::append(void *p) {
    int32_t n = length_ + 1;
    if (capacity() < n) Resize(n, vector_storage::grown_capacity(capacity()));
    // Resize sets the length only when the table grows, so it is set here for the other case.
    length_ = n;
    first_[n - 1] = p;
    return n;
}

int32_t pvector::Enlist(void *p) {
    if (!p) return 0;
    for (int32_t i = 1; i <= length_; ++i)
        if ((*this)[i] == p) return i;
    // A second pass, since p may stand after a free position and must not be stored twice: in A,
    // null, B, enlisting B gives 3 and enlisting C gives 2.
    for (int32_t i = 1; i <= length_; ++i)
        if (!(*this)[i]) {
            (*this)[i] = p;
            return i;
        }
    return append(p);
}

// At least one row is written, so an empty table prints its heading and row 1.
void pvector::print(FILE *stream, const char *label, int32_t per_row) const {
    vector_detail::print_block(stream, label, length_, per_row, true,
                               [&](int32_t i) { fprintf(stream, "%8p ", (*this)[i]); });
}

void pvector::print_line(FILE *stream, const char *label, int32_t per_row) const {
    vector_detail::print_line_rows(stream, label, length_, per_row, false,
                                   [&](int32_t i) { fprintf(stream, "%8p ", (*this)[i]); });
}
