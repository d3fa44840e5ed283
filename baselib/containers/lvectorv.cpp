/*
 * Keeps lists of lvector pointers in which equality means the same address, not equal contents.
 * Membership rests on a linear find, so enlist_all and intersect scan a list again for each
 * element. The index operator counts from 1 while first_ counts from 0, and both are used here.
 * The prints write the pointer values, not the integers behind them.
 */
#include "baselib/containers/lvectorv.h"

#include <cinttypes>
#include <cstring>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

void lvectorv::release(bool delete_containers) {
    traced trace("lvectorv::release");
    container_vector::release(delete_containers);
}

int32_t lvectorv::find(T p) const {
    for (int32_t i = 1; i <= length_; ++i)
        if ((*this)[i] == p) return i;
    return 0;
}

// Indices start at 1, so find's 0 can stand for absent; a pointer already listed keeps its place.
int32_t lvectorv::enlist(T p) {
    if (!p) trap_error("ENLIST 0");
    int32_t i = find(p);
    return i ? i : append(p);
}

void lvectorv::enlist_all(const lvectorv &other) {
    for (int32_t i = 1; i <= other.length_; ++i)
        enlist(other[i]);
}

// The receiver may be one of the operands: they are then read from copies.
int32_t lvectorv::intersect(const lvectorv &a, const lvectorv &b) {
    // Emptying the receiver below would also empty an operand that is the same object. The copies
    // are distinct from it, so the second call goes straight on.
    if (&a == this || &b == this) {
        lvectorv a_copy, b_copy;
        a_copy.assign(a);
        b_copy.assign(b);
        return intersect(a_copy, b_copy);
    }
    length_ = 0;
    for (int32_t i = 1; i <= a.length_; ++i)
        if (b.find(a[i])) enlist(a[i]);
    return length_;
}

namespace {
// Integers are compared because < on pointers to unrelated objects has no specified order in C++.
uintptr_t address(const lvector *p) {
    return reinterpret_cast<uintptr_t>(p);
}
} // namespace

// Needs a list already ascending: the scan then meets an equal pointer before any larger one, so
// duplicates stay out.
void lvectorv::insert_sorted(T p) {
    for (int32_t j = 1; j <= length_; ++j) {
        if ((*this)[j] == p) return;
        if (address(p) < address((*this)[j])) {
            insert_at(j, p);
            return;
        }
    }
    append(p);
}

void lvectorv::merge_sorted(const lvectorv &other) {
    for (int32_t i = 1; i <= other.length_; ++i)
        insert_sorted(other[i]);
}

void lvectorv::remove(T p) {
    remove_at(find(p));
}

// The last element fills the gap, so order is lost: {p, q, r, s} without q becomes {p, s, r}.
void lvectorv::remove_unordered(T p) {
    int32_t j = find(p);
    if (j == 0) return;
    (*this)[j] = (*this)[length_];
    --length_;
}

// With length 5 and index 3, elements 3..5 become 1..3; the ranges can overlap, hence memmove.
void lvectorv::keep_from(int32_t index) {
    if (index < 1 || index > length_) return;
    int32_t kept = length_ - index + 1;
    memmove(first_, first_ + index - 1, kept * sizeof(T));
    length_ = kept;
}

// k never passes j, so only slots already read are overwritten, and order is kept.
void lvectorv::remove_zeros() {
    int32_t k = 0;
    for (int32_t j = 0; j < length_; ++j)
        if (first_[j]) first_[k++] = first_[j];
    length_ = k;
}

namespace {

void write_pointer(FILE *file, const lvector *p, int32_t width) {
    fprintf(file, "%*p", width, static_cast<const void *>(p));
}

// The whole address in hexadecimal: a pointer does not fit the 32-bit field of an integer.
void write_pointer_hex(FILE *file, const lvector *p, int32_t width) {
    fprintf(file, "%*" PRIxPTR, width, address(p));
}

// The line prints: the label, then the rows, continuation rows starting under the label's
// end. An empty vector prints its label alone, always or as print_empty_line decides.
template <class Write>
void print_lines(const lvectorv &v, FILE *file, const char *label, int32_t width, int32_t per_row,
                 bool always, Write write) {
    if (v.length() <= 0) {
        vector_storage::print_empty_line(file, label, always);
        return;
    }
    fputs(label ? label : "", file);
    int32_t k = vector_storage::row_size(per_row, v.length());
    // Seven elements with k = 3 start rows at 1, 4 and 7.
    for (int32_t j = 1; j <= v.length(); j += k) {
        if (j > 1) vector_storage::print_continuation(file, label);
        for (int32_t i = j; i < j + k && i <= v.length(); ++i)
            write(file, v[i], width);
        fputc('\n', file);
    }
}

} // namespace

void lvectorv::print(FILE *file, const char *label, int32_t width, int32_t per_row) const {
    vector_storage::print_heading(file, label);
    int32_t k = vector_storage::row_size(per_row, length_);
    for (int32_t j = 1; j <= length_; j += k) {
        vector_storage::print_row_start(file, j);
        for (int32_t i = j; i < j + k && i <= length_; ++i)
            write_pointer(file, (*this)[i], width);
        fputc('\n', file);
    }
}

void lvectorv::print_line(FILE *file, const char *label, int32_t width, int32_t per_row) const {
    print_lines(*this, file, label, width, per_row, false, write_pointer);
}

void lvectorv::print_line_hex(FILE *file, const char *label, int32_t width, int32_t per_row) const {
    print_lines(*this, file, label, width, per_row, true, write_pointer_hex);
}
