/*
 * Implements the operations of a numeric array addressed from 1 that either owns its storage or is
 * a view of storage held elsewhere. Three header fields carry the state: first_ points at element
 * 1, one slot past the start of an owned block, length_ counts the elements in use, and capword_
 * holds the capacity. Resizing goes through resize, which hands an empty vector to create and
 * refuses a view, so a pointer to the elements must be read again after a call that may grow.
 * Integer arithmetic passes a small lambda on 32-bit words to update_each, update or combine, and
 * the prints pass a lambda that writes one element to a shared row loop.
 */
#pragma once
// The bodies of the vector template. Only a member's own module includes this file, and
// instantiates the template there once for its traits:
//     template class basic_vector<lvector_traits>;

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "baselib/containers/basicvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

// Every member limited to a group of operations has its body under `if constexpr` on the
// same condition as its constraint. The explicit instantiation of the whole template must
// leave such members alone; some compilers (clang 14) instantiate them all the same, and the
// guard keeps a body that the element type cannot compile out of their way.

namespace vector_detail {

// Integer arithmetic runs in unsigned 32 bits and keeps the low bits of the element width,
// which is the wrap-around the family promises without signed overflow.
template <class T> T wrap(uint32_t v) {
    // The cast drops the bits above the element width. For a 16-bit signed element 30000 + 30000
    // is 60000 in 32 bits and comes back as 60000 - 65536 = -5536.
    return static_cast<T>(v);
}
template <class T> uint32_t widen(T v) {
    // Signed elements are sign-extended, so a 16-bit -1 becomes 4294967295. Sums, differences and
    // products of such words have the right low bits for signed and unsigned elements alike;
    // division does not, which is why divide narrows back to T first.
    return static_cast<uint32_t>(v);
}

// The value an element or a search key stands for in 32-bit integer arithmetic: signed for
// the signed members and for the short unsigned ones, unsigned for 32-bit unsigned elements.
template <class T>
using promoted =
    std::conditional_t<std::is_floating_point_v<T>, T,
                       std::conditional_t<std::is_same_v<T, uint32_t>, uint32_t, int32_t>>;

// The negation find_either_sign also accepts: -v in floating point, the 32-bit two's
// complement of v in the integer members (so a short unsigned value is never matched by it).
template <class T> promoted<T> search_negation(T v) {
    // For a 16-bit unsigned 5 the result is the signed -5, which no element from 0 to 65535
    // equals. For a 32-bit unsigned 5 it is 4294967291, which an element can hold and will match.
    if constexpr (std::is_floating_point_v<T>)
        return -v;
    else
        return static_cast<promoted<T>>(0u - static_cast<uint32_t>(static_cast<promoted<T>>(v)));
}

// Reverses the element's byte image, so one body serves integers and reals. A 32-bit integer 1
// becomes 16777216, and a second swap restores it.
template <class T> T byte_swapped(T v) {
    unsigned char bytes[sizeof(T)];
    // Copying through a byte array avoids reading the element through a pointer of an unrelated
    // type.
    memcpy(bytes, &v, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    memcpy(&v, bytes, sizeof(T));
    return v;
}

// 32-bit unsigned elements need their own format, since %d would show values above 2147483647 as
// negative. For integers digits is a minimum field width: a longer number is written in full and
// pushes the row out of line.
template <class T> void write_value(FILE *file, T v, int32_t digits) {
    if constexpr (std::is_floating_point_v<T>)
        vector_storage::print_real(file, static_cast<double>(v), digits);
    else if constexpr (std::is_same_v<T, uint32_t>)
        fprintf(file, "%*u", digits, v);
    else
        fprintf(file, "%*d", digits, static_cast<int>(v));
}

// Reals print their bit pattern; integers their own value, sign-extended, in hexadecimal.
template <class T> void write_hex(FILE *file, T v, int32_t width) {
    // The copy into an integer takes the stored bits, where a cast would convert the value: a
    // double 1.0 prints as 3ff0000000000000, not as 1.
    if constexpr (sizeof(T) == 8) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        fprintf(file, "%*llx", width, static_cast<unsigned long long>(bits));
    } else if constexpr (std::is_floating_point_v<T>) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        fprintf(file, "%*x", width, bits);
    } else {
        // Going through promoted decides how short elements look: a 16-bit signed -1 prints as
        // ffffffff, while a 16-bit unsigned 65535 prints as ffff.
        fprintf(file, "%*x", width, static_cast<unsigned>(static_cast<promoted<T>>(v)));
    }
}

// Sorts ascending. Integer members may take any sort (equal values cannot be told apart);
// real members do too unless a NaN is present, where the exchange sort fixes what happens:
// a comparison with NaN is false, so a NaN is never exchanged.
template <class T> void sort_values(T *v, int32_t n) {
    // std::sort needs a strict weak ordering, which a NaN breaks, leaving its behaviour undefined.
    // The scan therefore has to come before the sort and stops at the first NaN it meets.
    if constexpr (std::is_floating_point_v<T>) {
        bool has_nan = false;
        for (int32_t i = 0; i < n && !has_nan; ++i)
            has_nan = std::isnan(v[i]);
        // Compares each position with all later ones, so the time grows with the square of n. From
        // 3, NaN, 1 the first pass exchanges 3 and 1, the NaN then compares false with 3, and the
        // result is 1, NaN, 3.
        if (has_nan) {
            for (int32_t a = 0; a + 1 < n; ++a)
                for (int32_t j = a + 1; j < n; ++j)
                    if (v[a] > v[j]) std::swap(v[a], v[j]);
            return;
        }
    }
    std::sort(v, v + n);
}

// The block print: a heading line, then numbered rows of per_row values. With at_least_one,
// an empty vector still writes the start of row 1.
template <class Write>
void print_block(FILE *file, const char *label, int32_t length, int32_t per_row, bool at_least_one,
                 Write write) {
    vector_storage::print_heading(file, label);
    int32_t k = vector_storage::row_size(per_row, length);
    // j is the 1-based number of the first value in a row. With five values and k equal to 2 the
    // rows start at 1, 3 and 5, and the test on i cuts the last one short. For an empty vector the
    // second condition lets j == 1 through once, and the inner loop then writes no value. k must
    // be positive, or j would not advance.
    for (int32_t j = 1; j <= length || (at_least_one && j == 1); j += k) {
        vector_storage::print_row_start(file, j);
        for (int32_t i = j; i < j + k && i <= length; ++i)
            write(i);
        fputc('\n', file);
    }
}

// The line print: the label, then rows of per_row values, each continuation row indented
// under the label. An empty vector writes its label alone (see print_empty_line).
template <class Write>
void print_line_rows(FILE *file, const char *label, int32_t length, int32_t per_row,
                     bool always_label, Write write) {
    // The empty case leaves before row_size is asked for a row length. always_label is passed on
    // to print_empty_line and has no effect on a vector with elements.
    if (length <= 0) {
        vector_storage::print_empty_line(file, label, always_label);
        return;
    }
    fputs(label ? label : "", file);
    int32_t k = vector_storage::row_size(per_row, length);
    for (int32_t j = 1; j <= length; j += k) {
        if (j > 1) vector_storage::print_continuation(file, label);
        for (int32_t i = j; i < j + k && i <= length; ++i)
            write(i);
        fputc('\n', file);
    }
}

} // namespace vector_detail

// ---- lifecycle ----------------------------------------------------------------------------

template <class Traits> void basic_vector<Traits>::drop_storage() {
    // An owned block is one element longer than the capacity, because create and resize place
    // first_ one slot past its start. It has to be given back from storage() and with that same
    // size of capacity() + 1. The header is cleared for views too, which is how a view lets go of
    // its array.
    if (this->capacity() > 0 && !this->is_reference())
        vector_storage::give_back(this->storage(), this->capacity() + 1, sizeof(T));
    this->clear_header();
}

// Creating over a header that still holds an array gives that array back first; a view's
// storage belongs to someone else and is only let go.
template <class Traits> void basic_vector<Traits>::create(int32_t length, int32_t capacity) {
    // Discards the contents, unlike resize. The larger of length and capacity becomes the
    // capacity, so a caller may pass a capacity below the length.
    traced trace(Traits::create_name);
    int32_t n = std::max(length, capacity);
    // The sizes are checked before the old array is dropped, so a check that does not return
    // leaves the vector as it was.
    vector_storage::check_size(length, n, Traits::name, "create");
    drop_storage();
    if (n > 0) this->first_ = static_cast<T *>(vector_storage::take(n + 1, sizeof(T))) + 1;
    // The capacity sits above the low four bits of the word, which start out as zero: a capacity
    // of 10 is stored as 160. Use set_capacity to change it later, as resize does.
    this->capword_ = std::max(n, 0) << 4;
    this->length_ = length;
}

// Stricter than drop_storage, which lets a view go quietly: here a view is refused, and an owned
// array is given back with the header cleared.
template <class Traits> void basic_vector<Traits>::release() {
    if (this->is_reference()) vector_storage::refuse_reference(Traits::name, "Release");
    drop_storage();
}

// Sets the length and, if needed, enlarges the storage. It does not shrink the capacity, so a
// smaller length just leaves room to spare. Elements between the old and the new length are not
// given a value here. Returns the new length.
template <class Traits> int32_t basic_vector<Traits>::resize(int32_t length, int32_t capacity) {
    // A view is refused even when the new length would fit its capacity. The details of the view
    // are reported first.
    if (this->is_reference()) {
        vector_storage::report_reference(this, this->length_, this->capacity(), this->first_,
                                         this->reference());
        vector_storage::refuse_reference(Traits::name, "Resize");
    }
    // Lets callers ask for a length alone: abs_of passes a capacity of -1, which is raised to the
    // length here.
    capacity = std::max(capacity, length);
    vector_storage::check_size(length, capacity, Traits::name, "resize");
    // With a capacity of 0 there is no block to regrow, so create takes a first one.
    if (this->capacity() == 0) {
        create(length, capacity);
        return length;
    }
    if (this->capacity() < capacity) {
        // Both counts include the extra slot in front, and first_ is set again because the block
        // may have moved. Pointers to elements taken before this point must not be used
        // afterwards.
        void *base =
            vector_storage::regrow(this->storage(), this->capacity() + 1, capacity + 1, sizeof(T));
        this->first_ = static_cast<T *>(base) + 1;
        this->set_capacity(capacity);
    }
    this->length_ = length;
    return length;
}

// Moving a vector onto itself keeps it as it is.
template <class Traits> void basic_vector<Traits>::move(basic_vector &source) {
    // Without this test the release below would give back the very array that is about to be taken
    // over.
    if (&source == this) return;
    // Frees the receiver's own array before its header is overwritten, since otherwise the block
    // would be lost. A receiver that is a view with a capacity above 0 is refused by release.
    if (this->capacity() > 0) release();
    this->take_header(source);
}

// Makes n the new length, not just the room available. resize takes the larger of n and the grown
// capacity, so n fits even where the usual growth step would fall short.
template <class Traits> void basic_vector<Traits>::grow_for(int32_t n) {
    resize(n, vector_storage::grown_capacity(this->capacity()));
}

// ---- content ------------------------------------------------------------------------------

template <class Traits> void basic_vector<Traits>::fill(T value) {
    std::fill(this->begin(), this->end(), value);
}

// Copies elements, not the header, so the two vectors share no storage afterwards unless one is a
// view of the other's. Storage grows just when it is too small, and then to the capacity of other;
// a larger capacity is kept.
template <class Traits> void basic_vector<Traits>::assign(const basic_vector &other) {
    if (&other == this) return;
    if (this->capacity() < other.length_) resize(other.length_, other.capacity());
    // memmove allows the two ranges to overlap, as they can with a view. The length test avoids
    // passing the null pointer an empty vector may hold.
    if (other.length_ > 0) memmove(this->first_, other.first_, other.length_ * sizeof(T));
    this->length_ = other.length_;
}

template <class Traits> auto basic_vector<Traits>::pop() -> T {
    // An empty vector yields zero, which cannot be told from a stored zero, so a caller that cares
    // must look at the length first. The capacity is kept.
    if (this->length_ < 1) return T{};
    return this->first_[--this->length_];
}

// The values are passed by copy, so they may be elements of this very vector even though the first
// append can move the storage. The result is that of the last append.
template <class Traits> int32_t basic_vector<Traits>::append2(T a, T b) {
    append(a);
    return append(b);
}

template <class Traits> int32_t basic_vector<Traits>::append3(T a, T b, T c) {
    append(a);
    append(b);
    return append(c);
}

template <class Traits>
void basic_vector<Traits>::insert_at(int32_t index,
                                     T value) requires vector_has<Traits, vector_ops::positional> {
    if constexpr (!vector_has<Traits, vector_ops::positional>) {
        __builtin_unreachable();
    } else {
        // An index below 1 is refused, while an index past the end means append at the end,
        // without any gap being filled. The write to v[index - 1] relies on the refusal not
        // returning.
        if (index < 1)
            vector_storage::refuse_index(index, this->length_, Traits::name, "insert_at");
        int32_t old_length = this->length_;
        if (index > old_length) {
            append(value);
            return;
        }
        // Appending a copy of the last element does two jobs: it grows the storage if needed and
        // moves the last element up. Inserting 99 at 2 in 10, 20, 30 gives 10, 20, 30, 30, then
        // the memmove of one element gives 10, 20, 20, 30, and the store gives 10, 99, 20, 30. v
        // is read after the append because that may move the array.
        append((*this)[old_length]);
        T *v = this->first_;
        memmove(v + index, v + index - 1, (old_length - index) * sizeof(T));
        v[index - 1] = value;
    }
}

template <class Traits>
void basic_vector<Traits>::remove_at(int32_t index) requires
    vector_has<Traits, vector_ops::positional> {
    if constexpr (!vector_has<Traits, vector_ops::positional>) {
        __builtin_unreachable();
    } else {
        // Unlike insert_at, an index out of range is ignored. Removing index 2 from 5, 6, 7, 8
        // moves two elements down and leaves 5, 7, 8.
        if (index < 1 || index > this->length_) return;
        T *v = this->first_;
        memmove(v + index - 1, v + index, (this->length_ - index) * sizeof(T));
        --this->length_;
    }
}

// The count (last - first) / step + 1.99999 gives steps + 1 values when the span is a whole
// number of steps and one more otherwise; the last value is always exactly `last`. A step of
// 0, a step pointing away from `last`, or a count beyond any capacity is refused.
template <class Traits>
void basic_vector<Traits>::fill_range(T first, T step,
                                      T last) requires vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        // Computed in double so that last - first cannot overflow in the element type. From 1 to
        // 10 by 3 gives 3 steps, 4.99999 and so four values: 1, 4, 7, 10. From 1 to 9 by 3 gives
        // 2.67 steps and also four values: 1, 4, 7, 9.
        double steps =
            (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(step);
        // The test is written as !(steps >= 0) so that a NaN, from a NaN bound for instance, is
        // refused as well. The upper limit must be tested before the cast, because converting a
        // double too large for int32_t is undefined.
        if (step == T(0) || !(steps >= 0) || steps + 1.99999 > vector_storage::max_capacity)
            vector_storage::refuse_range(Traits::name);
        int32_t n = static_cast<int32_t>(steps + 1.99999);
        // Empties the vector and reserves the full count up front. Old contents are replaced, not
        // extended.
        if (this->length_ != 0 || this->capacity() < n) resize(0, n);
        // The loop adds the values between the ends by repeated addition, so rounding errors of a
        // real step build up, but the final value is appended as given. When first equals last, n
        // is 1 and the vector holds just that value.
        if (n >= 2) {
            T value = first;
            append(value);
            for (int32_t k = 2; k < n; ++k) {
                if constexpr (std::is_floating_point_v<T>)
                    value += step;
                else
                    value = vector_detail::wrap<T>(vector_detail::widen(value) +
                                                   vector_detail::widen(step));
                append(value);
            }
        }
        append(last);
    }
}

// Expects the vector to be in ascending order already and keeps it so, without repeats: a value
// found on the way is not added again. The scan is linear and stops at the first larger element.
template <class Traits>
void basic_vector<Traits>::insert_sorted(T value) requires vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        int32_t n = this->length_;
        for (int32_t j = 1; j <= n; ++j) {
            T e = (*this)[j];
            if (e == value) return;
            if (value < e) {
                // The last element is saved, the elements from j up to the one before it move up
                // by one, and the saved one is appended, which grows the storage if needed.
                // Inserting 2 into 1, 3, 5 stops at j = 2, turns the array into 1, 2, 3 and
                // appends 5.
                T last = (*this)[n];
                T *v = this->first_;
                memmove(v + j, v + j - 1, (n - j) * sizeof(T));
                v[j - 1] = value;
                append(last);
                return;
            }
        }
        append(value);
    }
}

template <class Traits>
void basic_vector<Traits>::merge_sorted(const basic_vector &other) requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        // Each value is placed by its own scan, so other need not be sorted, but the receiver must
        // be. Values already present are skipped, and the time grows with the product of the two
        // lengths.
        for (int32_t i = 1; i <= other.length_; ++i)
            insert_sorted(other[i]);
    }
}

template <class Traits>
void basic_vector<Traits>::copy_swapped(const basic_vector &other) requires
    vector_has<Traits, vector_ops::swapped> {
    if constexpr (!vector_has<Traits, vector_ops::swapped>) {
        __builtin_unreachable();
    } else {
        if (this->length_ != other.length_ || this->capacity() < other.capacity())
            resize(other.length_, other.capacity());
        // Each element is read before its own slot is written, so swapping a vector in place by
        // passing itself works.
        for (int32_t j = 1; j <= this->length_; ++j)
            (*this)[j] = vector_detail::byte_swapped(other[j]);
    }
}

// ---- search and removal -------------------------------------------------------------------

template <class Traits>
int32_t basic_vector<Traits>::find_either_sign(T value) const requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        using P = vector_detail::promoted<T>;
        // Both keys are prepared once and compared in the promoted type, so a short unsigned
        // element is not mistaken for a negative number. The result is the 1-based position of the
        // first match, or 0.
        P plain = static_cast<P>(value);
        P negated = vector_detail::search_negation(value);
        const T *v = this->first_;
        for (int32_t j = 0; j < this->length_; ++j) {
            P e = static_cast<P>(v[j]);
            if (e == plain || e == negated) return j + 1;
        }
        return 0;
    }
}

template <class Traits>
void basic_vector<Traits>::remove(T value) requires vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        // find gives a 1-based position, with 0 for no match, in which case nothing changes. A
        // single occurrence is removed and the others keep their order.
        int32_t j = find(value);
        if (j == 0) return;
        T *v = this->first_;
        memmove(v + j - 1, v + j, (this->length_ - j) * sizeof(T));
        --this->length_;
    }
}

template <class Traits>
void basic_vector<Traits>::remove_unordered(T value) requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        int32_t j = find(value);
        // Filling the gap with the last element avoids moving the rest, at the price of their
        // order: removing 2 from 1, 2, 3, 4 leaves 1, 4, 3. Do not use it on a vector that
        // insert_sorted or merge_sorted will work on later.
        if (j == 0) return;
        (*this)[j] = (*this)[this->length_];
        --this->length_;
    }
}

template <class Traits>
void basic_vector<Traits>::keep_from(int32_t index) requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        // Drops the elements before index. An index out of range leaves the vector unchanged; it
        // does not empty it. With length 5 and index 3 the last 5 - 3 + 1 = 3 elements move to the
        // front.
        if (index < 1 || index > this->length_) return;
        int32_t kept = this->length_ - index + 1;
        memmove(this->first_, this->first_ + index - 1, kept * sizeof(T));
        this->length_ = kept;
    }
}

template <class Traits>
void basic_vector<Traits>::remove_zeros() requires vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        // Compacts in place in a single pass: k does not run ahead of j, so no element is
        // overwritten before it is read. Order is kept. For reals a NaN stays and a negative zero
        // goes, since it compares equal to 0.
        T *v = this->first_;
        int32_t k = 0;
        for (int32_t j = 0; j < this->length_; ++j)
            if (!(v[j] == T(0))) v[k++] = v[j];
        this->length_ = k;
    }
}

// ---- identifier lists ---------------------------------------------------------------------

template <class Traits>
void basic_vector<Traits>::enlist_all(const basic_vector &other) requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        for (int32_t i = 1; i <= other.length_; ++i)
            enlist(other[i]);
    }
}

// The receiver may be one of the operands: the operands are then read from copies.
template <class Traits>
int32_t basic_vector<Traits>::intersect(const basic_vector &a, const basic_vector &b) requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        if (&a == this || &b == this) {
            basic_vector a_copy, b_copy;
            a_copy.assign(a);
            b_copy.assign(b);
            return intersect(a_copy, b_copy);
        }
        // Emptying the receiver before the loop is what makes the copies above necessary: an
        // operand that is the receiver would lose its elements here. The storage is kept for the
        // results, which follow the order of a.
        this->length_ = 0;
        for (int32_t i = 1; i <= a.length_; ++i)
            if (b.find(a[i])) enlist(a[i]);
        return this->length_;
    }
}

template <class Traits>
int32_t basic_vector<Traits>::same_members(const basic_vector &other) const requires
    vector_has<Traits, vector_ops::members> {
    if constexpr (!vector_has<Traits, vector_ops::members>) {
        __builtin_unreachable();
    } else {
        // Order does not matter. With equal lengths and no repeats within either list, finding
        // each member of other here proves the sets equal, so one direction of search is enough.
        // Two empty lists count as the same.
        if (this->length_ != other.length_) return 0;
        for (int32_t i = 1; i <= other.length_; ++i)
            if (!find(other[i])) return 0;
        return 1;
    }
}

// ---- ordering -----------------------------------------------------------------------------

template <class Traits>
void basic_vector<Traits>::sort() requires vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        vector_detail::sort_values(this->first_, this->length_);
    }
}

// A heap sort of indices with strict comparisons, so that equal keys come out in the order
// these steps give. When the index vector is the receiver itself, the keys are read from a
// copy.
template <class Traits>
void basic_vector<Traits>::sort_index(index_vector &index) const requires
    vector_has<Traits, vector_ops::ordered> {
    if constexpr (!vector_has<Traits, vector_ops::ordered>) {
        __builtin_unreachable();
    } else {
        if (static_cast<const void *>(&index) == static_cast<const void *>(this)) {
            basic_vector keys;
            keys.assign(*this);
            keys.sort_index(index);
            return;
        }
        using I = typename index_vector::value_type;
        int32_t n = this->length_;
        // The index vector gets one entry for each key. Its old contents do not matter, as the
        // permutation overwrites them all.
        if (index.length() != n || index.capacity() < n) index.resize(n, n);
        if (n == 0) return;
        // The heap holds each index beside its key, so that a sift reads one contiguous entry
        // where it would otherwise fetch the key from wherever the index points; the moves and
        // comparisons are those of a heap of plain indices, and so is the order of equal keys.
        struct entry {
            T key;
            I at;
        };
        // Every entry is written before it is read: the array is not zeroed first.
        const std::unique_ptr<entry[]> heap(new entry[static_cast<size_t>(n)]);
        // Positions are 1-based: for keys 30, 10, 20 the result is 2, 3, 1, meaning that the
        // smallest key is element 2. The vector itself is not reordered.
        for (int32_t j = 1; j <= n; ++j)
            heap[static_cast<size_t>(j - 1)] = {this->first_[j - 1], static_cast<I>(j)};
        auto p = [&heap](int32_t j) -> entry & { return heap[static_cast<size_t>(j - 1)]; };
        // While l is above 1 the loop builds the heap from the last parent down to the root. After
        // that each round takes the entry at r, puts the largest one from the root in its place,
        // and sifts the taken entry down from the root.
        int32_t l = n / 2 + 1;
        int32_t r = n;
        for (;;) {
            entry t;
            if (l > 1) {
                t = p(--l);
            } else {
                t = p(r);
                p(r) = p(1);
                // The test is <= 1 because a single key starts with r equal to 1 and brings it to
                // 0 here. What remains is the smallest entry, which goes to the front.
                if (--r <= 1) {
                    p(1) = t;
                    break;
                }
            }
            int32_t i = l;
            int32_t j = 2 * l;
            while (j <= r) {
                // Picks the larger child, the left one when the keys are equal. Changing either
                // strict comparison to allow equality would change the order in which equal keys
                // come out.
                if (j < r && p(j).key < p(j + 1).key) ++j;
                if (!(t.key < p(j).key)) break;
                p(i) = p(j);
                i = j;
                j *= 2;
            }
            p(i) = t;
        }
        I *perm = index.begin();
        for (int32_t j = 0; j < n; ++j)
            perm[j] = heap[static_cast<size_t>(j)].at;
    }
}

// ---- prints -------------------------------------------------------------------------------

template <class Traits>
void basic_vector<Traits>::print(FILE *file, const char *label, int32_t digits, int32_t per_row)
    const requires vector_has<Traits, vector_ops::printed> {
    if constexpr (!vector_has<Traits, vector_ops::printed>) {
        __builtin_unreachable();
    } else {
        // The false means that an empty vector writes its heading and no row. The lambda receives
        // 1-based positions, matching the index operator.
        vector_detail::print_block(file, label, this->length_, per_row, false, [&](int32_t i) {
            vector_detail::write_value(file, (*this)[i], digits);
        });
    }
}

template <class Traits>
void basic_vector<Traits>::print_line(FILE *file, const char *label, int32_t digits,
                                      int32_t per_row) const requires
    vector_has<Traits, vector_ops::printed> {
    if constexpr (!vector_has<Traits, vector_ops::printed>) {
        __builtin_unreachable();
    } else {
        vector_detail::print_line_rows(file, label, this->length_, per_row, false, [&](int32_t i) {
            vector_detail::write_value(file, (*this)[i], digits);
        });
    }
}

template <class Traits>
void basic_vector<Traits>::print_line_hex(FILE *file, const char *label, int32_t width,
                                          int32_t per_row) const requires
    vector_has<Traits, vector_ops::printed> {
    if constexpr (!vector_has<Traits, vector_ops::printed>) {
        __builtin_unreachable();
    } else {
        // Passes true for always_label where print_line passes false; the two differ in this way
        // just for an empty vector.
        vector_detail::print_line_rows(file, label, this->length_, per_row, true, [&](int32_t i) {
            vector_detail::write_hex(file, (*this)[i], width);
        });
    }
}

// ---- integer arithmetic -------------------------------------------------------------------

template <class Traits> template <class Op> void basic_vector<Traits>::update_each(Op op) {
    for (T &e : *this)
        e = vector_detail::wrap<T>(op(vector_detail::widen(e)));
}

// x[i] op= y[i] over the receiver's length; a shorter y would be read past its end.
template <class Traits>
template <class Op>
void basic_vector<Traits>::update(const basic_vector &y, const char *operation, Op op) {
    // Checked before the first write, so a refused operation leaves the receiver unchanged. Extra
    // elements of y are ignored. y may be the receiver itself, as both operands of a position are
    // read before it is written.
    if (y.length_ < this->length_)
        vector_storage::refuse_length(this->length_, y.length_, Traits::name, operation);
    T *x = this->first_;
    const T *w = y.first_;
    for (int32_t i = 0; i < this->length_; ++i)
        x[i] = vector_detail::wrap<T>(op(vector_detail::widen(x[i]), vector_detail::widen(w[i])));
}

// The receiver z of z = x op y takes x's length; its storage grows only when it is smaller
// than y, to the smaller of x's and y's capacities.
template <class Traits>
void basic_vector<Traits>::size_for(const basic_vector &x, const basic_vector &y,
                                    const char *operation) {
    if (y.length_ < x.length_)
        vector_storage::refuse_length(x.length_, y.length_, Traits::name, operation);
    if (this->capacity() < y.length_) {
        // k is at least x's length, since y has been found to be no shorter. With x of length 3
        // and capacity 4, y of length 8 and capacity 10, and a receiver of capacity 2, k is 4 and
        // the call is resize(3, 4).
        int32_t k = std::min(x.capacity(), y.capacity());
        // When the receiver is x itself, its length matches and its capacity is at least k, so its
        // storage is left alone.
        if (!(this->length_ == x.length_ && this->capacity() >= k)) resize(x.length_, k);
    }
    this->length_ = x.length_;
}

template <class Traits>
template <class Op>
void basic_vector<Traits>::combine(const basic_vector &x, const basic_vector &y,
                                   const char *operation, Op op) {
    // Sizing comes first because it may move the receiver's storage; z is read after it. The
    // receiver may be x or y, since each position is read before it is written.
    size_for(x, y, operation);
    T *z = this->first_;
    for (int32_t i = 0; i < this->length_; ++i)
        z[i] = vector_detail::wrap<T>(
            op(vector_detail::widen(x.first_[i]), vector_detail::widen(y.first_[i])));
}

template <class Traits>
void basic_vector<Traits>::check_divisors(const basic_vector &y, const char *operation)
    const requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Runs before the division so that a zero is refused while no element has changed yet.
        // Zeros in y beyond the shorter length are ignored, as they would not be used.
        for (int32_t i = 0; i < std::min(this->length_, y.length_); ++i)
            if (y.first_[i] == T(0)) vector_storage::refuse_zero_divisor(Traits::name, operation);
    }
}

namespace vector_detail {
// Truncating division of two elements given as their low 32 bits.
template <class T> uint32_t divide(uint32_t a, uint32_t b) {
    if constexpr (std::is_signed_v<T>) {
        // Narrowing to T and widening again restores the sign, so that -7 / 2 gives -3 instead of
        // a quotient of large unsigned numbers. The caller must have ruled out a zero divisor.
        auto n = static_cast<int32_t>(static_cast<T>(a));
        auto d = static_cast<int32_t>(static_cast<T>(b));
        if (d == -1) return 0u - static_cast<uint32_t>(n); // INT_MIN / -1 wraps to itself
        return static_cast<uint32_t>(n / d);
    } else {
        return static_cast<uint32_t>(static_cast<T>(a)) / static_cast<uint32_t>(static_cast<T>(b));
    }
}
} // namespace vector_detail

template <class Traits>
void basic_vector<Traits>::negate() requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Unsigned elements wrap too: a 16-bit 5 becomes 65531.
        update_each([](uint32_t e) { return 0u - e; });
    }
}

template <class Traits>
void basic_vector<Traits>::abs() requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Unsigned elements are left as they are. The most negative value has no positive
        // counterpart and stays itself: a 16-bit -32768 negates to 32768, whose low 16 bits are
        // -32768 again.
        if constexpr (std::is_signed_v<T>)
            for (T &e : *this)
                if (e < 0) e = vector_detail::wrap<T>(0u - vector_detail::widen(e));
    }
}

template <class Traits>
void basic_vector<Traits>::abs_of(const basic_vector &x) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Old contents are overwritten, so just the length has to agree. x may be the receiver, in
        // which case the lengths match and nothing is resized.
        if (this->length_ != x.length_) resize(x.length_, -1);
        for (int32_t i = 1; i <= this->length_; ++i) {
            T e = x[i];
            if constexpr (std::is_signed_v<T>)
                if (e < 0) e = vector_detail::wrap<T>(0u - vector_detail::widen(e));
            (*this)[i] = e;
        }
    }
}

template <class Traits>
void basic_vector<Traits>::add(const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        update(y, "add", [](uint32_t a, uint32_t b) { return a + b; });
    }
}

template <class Traits>
void basic_vector<Traits>::sub(const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        update(y, "sub", [](uint32_t a, uint32_t b) { return a - b; });
    }
}

template <class Traits>
void basic_vector<Traits>::mul(const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // The product is formed in unsigned 32 bits, since short elements multiplied directly
        // would be promoted to int, where 65535 * 65535 overflows. In 16 signed bits 300 * 300 =
        // 90000 is stored as 24464.
        update(y, "mul", [](uint32_t a, uint32_t b) { return a * b; });
    }
}

template <class Traits>
void basic_vector<Traits>::div(const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Zero divisors are looked for before update compares the lengths, and both checks come
        // before the first quotient is stored.
        check_divisors(y, "div");
        update(y, "div", [](uint32_t a, uint32_t b) { return vector_detail::divide<T>(a, b); });
    }
}

template <class Traits>
void basic_vector<Traits>::addw(T c, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        // Adds c times y without a temporary vector. Product and sum stay in 32 bits and are cut
        // to the element width once, at the end, which gives the same low bits as cutting after
        // each step. With x = 1, c = -2 and y = 3 the element becomes -5.
        update(y, "addw", [w](uint32_t a, uint32_t b) { return a + w * b; });
    }
}

template <class Traits>
void basic_vector<Traits>::subw(T c, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        update(y, "subw", [w](uint32_t a, uint32_t b) { return a - w * b; });
    }
}

template <class Traits>
void basic_vector<Traits>::addc(T c) requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        update_each([w](uint32_t e) { return e + w; });
    }
}

template <class Traits>
void basic_vector<Traits>::subc(T c) requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        update_each([w](uint32_t e) { return e - w; });
    }
}

template <class Traits>
void basic_vector<Traits>::mulc(T c) requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        update_each([w](uint32_t e) { return e * w; });
    }
}

template <class Traits>
void basic_vector<Traits>::divc(T c) requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // A zero is refused here even if the vector is empty, whereas div with an empty receiver
        // has no divisor to check.
        if (c == T(0)) vector_storage::refuse_zero_divisor(Traits::name, "divc");
        uint32_t w = vector_detail::widen(c);
        update_each([w](uint32_t e) { return vector_detail::divide<T>(e, w); });
    }
}

template <class Traits>
void basic_vector<Traits>::rsubc(T c) requires vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        uint32_t w = vector_detail::widen(c);
        // Subtracts each element from c, the reverse of subc: with c = 10 the elements 1, 2, 3
        // become 9, 8, 7.
        update_each([w](uint32_t e) { return w - e; });
    }
}

template <class Traits>
void basic_vector<Traits>::sum(const basic_vector &x, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // The result takes the length of x, and y may be longer but not shorter. The same holds
        // for diff, prod and quot.
        combine(x, y, "sum", [](uint32_t a, uint32_t b) { return a + b; });
    }
}

template <class Traits>
void basic_vector<Traits>::diff(const basic_vector &x, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        combine(x, y, "diff", [](uint32_t a, uint32_t b) { return a - b; });
    }
}

template <class Traits>
void basic_vector<Traits>::prod(const basic_vector &x, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        combine(x, y, "prod", [](uint32_t a, uint32_t b) { return a * b; });
    }
}

template <class Traits>
void basic_vector<Traits>::quot(const basic_vector &x, const basic_vector &y) requires
    vector_has<Traits, vector_ops::integer_math> {
    if constexpr (!vector_has<Traits, vector_ops::integer_math>) {
        __builtin_unreachable();
    } else {
        // Called on x rather than on the receiver, because the receiver gets its length in combine
        // and may still have another one here. A zero divisor is thus refused before the receiver
        // is resized or written.
        x.check_divisors(y, "quot");
        combine(x, y, "quot",
                [](uint32_t a, uint32_t b) { return vector_detail::divide<T>(a, b); });
    }
}
