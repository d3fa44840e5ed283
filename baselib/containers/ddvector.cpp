/*
 * Carries out double-double arithmetic on 1-based vectors: conversion from and to doubles, updates
 * in place, results of two operands, scaled sums, reductions and printing. In-place updates go
 * through update or update_each and keep the receiver's length, while operations that produce a
 * new vector first size the receiver from their operands. Checks on operands come before the first
 * element is written. Reductions first settle how many elements to read and then add up in
 * double-double.
 */
#include "baselib/containers/ddvector.h"

#include <algorithm>

#include "baselib/containers/basicvector_impl.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"

template class basic_vector<ddvector_traits>;

namespace {

// Refuses an operand shorter than the elements an operation reads.
template <class V> void check_covers(const V &operand, int32_t needed, const char *op) {
    // Only a shorter operand is refused; the surplus elements of a longer one are ignored.
    if (operand.length() < needed) length_error(needed, operand.length(), op);
}

// Refuses a range first..last outside 1..length; an empty range (first > last) reads nothing.
template <class V> void check_range(const V &x, int32_t first, int32_t last, const char *op) {
    // This comes before the bounds tests, so an empty range such as 5..4 is accepted even for a
    // vector of length 3.
    if (first > last) return;
    if (first < 1) index_error(first, x.length(), op);
    if (last > x.length()) index_error(last, x.length(), op);
}

// Turns a caller's count into the number of elements to read: 0 stands for the whole length, and a
// count that is negative or above the length is refused. For length 10, count 4 gives 4 and count
// 0 gives 10.
int32_t counted_elements(int32_t count, int32_t length, const char *op) {
    if (count < 0 || count > length) index_error(count, length, op);
    return count == 0 ? length : count;
}

// Expects bounds already checked by the caller; an empty range gives 0.
ddouble sum_of_squares(const ddvector &x, int32_t first, int32_t last) {
    ddouble total{};
    for (int32_t i = first; i <= last; ++i)
        total += x[i] * x[i];
    return total;
}

} // namespace

// ---- conversions ------------------------------------------------------------------------------

void ddvector::from_dvector(const dvector &x) {
    // Storage that is large enough is kept and only the length changes, so a vector can be
    // refilled repeatedly without a new allocation.
    if (capacity() < x.length()) resize(x.length(), x.capacity());
    length_ = x.length();
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = ddouble{x[i], 0.0};
}

void ddvector::to_dvector(dvector &d) const {
    if (d.capacity() < length_)
        d.resize(length_, capacity());
    else if (d.length() != length_)
        d.resize(length_, -1);
    // The sum of the two parts is rounded to one double here, so what the low part held beyond
    // that precision is lost.
    for (int32_t i = 1; i <= length_; ++i)
        d[i] = (*this)[i].hi + (*this)[i].lo;
}

// ---- element-wise updates ---------------------------------------------------------------------

template <class Op> void ddvector::update(const ddvector &y, const char *op, Op combine) {
    // Checked once for the whole loop. The receiver may serve as y too, because element i is
    // computed from index i alone before it is written.
    check_covers(y, length_, op);
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = combine((*this)[i], y[i]);
}

// Applies a function of one element to the whole vector; with no second operand there is no length
// to check.
template <class Op> void ddvector::update_each(Op change) {
    for (ddouble &e : *this)
        e = change(e);
}

void ddvector::add(const ddvector &y) {
    update(y, "ddvector::add", [](ddouble e, ddouble v) { return e + v; });
}
void ddvector::sub(const ddvector &y) {
    update(y, "ddvector::sub", [](ddouble e, ddouble v) { return e - v; });
}
void ddvector::mul(const ddvector &y) {
    update(y, "ddvector::mul", [](ddouble e, ddouble v) { return e * v; });
}
void ddvector::div(const ddvector &y) {
    update(y, "ddvector::div", [](ddouble e, ddouble v) { return e / v; });
}
void ddvector::addw(ddouble c, const ddvector &y) {
    update(y, "ddvector::addw", [c](ddouble e, ddouble v) { return e + c * v; });
}
void ddvector::subw(ddouble c, const ddvector &y) {
    update(y, "ddvector::subw", [c](ddouble e, ddouble v) { return e - c * v; });
}

void ddvector::addc(ddouble c) {
    update_each([c](ddouble e) { return e + c; });
}
void ddvector::subc(ddouble c) {
    update_each([c](ddouble e) { return e - c; });
}
void ddvector::mulc(ddouble c) {
    update_each([c](ddouble e) { return e * c; });
}
void ddvector::divc(ddouble c) {
    update_each([c](ddouble e) { return e / c; });
}
// The reversed difference: with c = 10 an element of 3 becomes 7, where subc would give -7.
void ddvector::rsubc(ddouble c) {
    update_each([c](ddouble e) { return c - e; });
}
void ddvector::negate() {
    update_each([](ddouble e) { return -e; });
}
// The high part alone decides the sign, since in a normalised double-double the low part is too
// small to change it. The negation then applies to the number as a whole.
void ddvector::abs() {
    update_each([](ddouble e) { return e.hi < 0 ? -e : e; });
}

void ddvector::mul_by_dvector(const dvector &x) {
    check_covers(x, length_, "ddvector::mul_by_dvector");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] * (*this)[i];
}

// ---- three operands ---------------------------------------------------------------------------

template <class X, class Y>
void ddvector::size_for_operands(const X &x, const Y &y, const char *op) {
    // y may be longer than x, but x's length decides how many elements are computed.
    check_covers(y, x.length(), op);
    // When the capacity reaches y's length it also covers x's, which is no larger, so setting the
    // length below is enough.
    if (capacity() < y.length()) {
        int32_t k = std::min(x.capacity(), y.capacity());
        // The resize is skipped when the length already fits and the capacity reaches k. For x of
        // length 5 and capacity 8, y of length 7 and capacity 10, and a receiver of capacity 6, k
        // is 8 and the receiver is resized to length 5.
        if (!(length_ == x.length() && capacity() >= k)) resize(x.length(), k);
    }
    length_ = x.length();
}

// The receiver may be x or y itself: size_for_operands then finds the storage sufficient and does
// not resize, and each element is read before its own slot is written.
void ddvector::sum(const ddvector &x, const ddvector &y) {
    size_for_operands(x, y, "ddvector::sum");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] + y[i];
}
void ddvector::diff(const ddvector &x, const ddvector &y) {
    size_for_operands(x, y, "ddvector::diff");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] - y[i];
}
void ddvector::prod(const ddvector &x, const ddvector &y) {
    size_for_operands(x, y, "ddvector::prod");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] * y[i];
}
void ddvector::quot(const ddvector &x, const ddvector &y) {
    size_for_operands(x, y, "ddvector::quot");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] / y[i];
}
void ddvector::prod_mixed(const dvector &x, const ddvector &y) {
    size_for_operands(x, y, "ddvector::prod_mixed");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] * y[i];
}
// The product is formed in plain double arithmetic before it is widened, so its rounding error is
// not kept in the low part.
void ddvector::prod_doubles(const dvector &x, const dvector &y) {
    size_for_operands(x, y, "ddvector::prod_doubles");
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = ddouble{x[i] * y[i], 0.0};
}

void ddvector::abs_of(const ddvector &x) {
    // With equal lengths the storage is used as it stands, which also covers taking the absolute
    // values of the receiver itself.
    if (length_ != x.length()) resize(x.length(), -1);
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i].hi < 0 ? -x[i] : x[i];
}

// ---- scaled sums ------------------------------------------------------------------------------

void ddvector::zaxpy(ddouble a, const ddvector &x, const ddvector &y) {
    // Unlike sum and its relatives, which let y be longer, this needs equal lengths.
    if (x.length() != y.length()) length_error(x.length(), y.length(), "ddvector::zaxpy");
    int32_t k = std::min(x.capacity(), y.capacity());
    // Resizes on a different length or when the capacity is below the smaller of the operands'
    // capacities: 8 and 12 ask for 8. If the receiver is x or y, neither condition holds and its
    // elements stay in place for the loop.
    if (length_ != x.length() || capacity() < k) resize(x.length(), k);
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = a * x[i] + y[i];
}

// Here b is a plain double, so b * y[i] multiplies a double-double by a double, whereas a * x[i]
// has double-double on both sides.
void ddvector::zaxpby(ddouble a, const ddvector &x, double b, const ddvector &y) {
    if (x.length() != y.length()) length_error(x.length(), y.length(), "ddvector::zaxpy");
    int32_t k = std::min(x.capacity(), y.capacity());
    if (length_ != x.length() || capacity() < k) resize(x.length(), k);
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = a * x[i] + b * y[i];
}

void ddvector::zaxpy_range(ddvector &z, ddouble a, const ddvector &x, const ddvector &y,
                           int32_t first, int32_t last) {
    // z is checked like the operands because it is never resized here; its elements outside
    // first..last keep their values.
    check_range(z, first, last, "ddvector::zaxpy_range");
    check_range(x, first, last, "ddvector::zaxpy_range");
    check_range(y, first, last, "ddvector::zaxpy_range");
    for (int32_t i = first; i <= last; ++i)
        z[i] = a * x[i] + y[i];
}

// ---- reductions -------------------------------------------------------------------------------

ddouble ddvector::selfdot(int32_t count) const {
    return sum_of_squares(*this, 1, counted_elements(count, length_, "ddvector::selfdot"));
}

ddouble ddvector::dot(const ddvector &y, int32_t count) const {
    int32_t n = counted_elements(count, length_, "ddvector::dot");
    // Only n elements of y are needed, so with count 4 a y of length 4 serves a receiver of length
    // 10.
    check_covers(y, n, "ddvector::dot");
    ddouble total{};
    for (int32_t i = 1; i <= n; ++i)
        total += y[i] * (*this)[i];
    return total;
}

double ddvector::mean_square(int32_t count) const {
    int32_t n = counted_elements(count, length_, "ddvector::mean_square");
    ddouble total = sum_of_squares(*this, 1, n);
    // The sum stays in double-double until this point and is rounded only now: elements 3 and 4
    // give 25 / 2 = 12.5.
    return (total.hi + total.lo) / static_cast<double>(n);
}

ddouble ddvector::dot_range(const ddvector &x, const ddvector &y, int32_t first, int32_t last) {
    check_range(x, first, last, "ddvector::dot_range");
    check_range(y, first, last, "ddvector::dot_range");
    ddouble total{};
    for (int32_t i = first; i <= last; ++i)
        total += y[i] * x[i];
    return total;
}

double ddvector::mean_square_range(const ddvector &x, int32_t first, int32_t last) {
    check_range(x, first, last, "ddvector::mean_square_range");
    ddouble total = sum_of_squares(x, first, last);
    // The divisor is the number of elements in the range, 4 for 3..6. The range 5..4 passes the
    // check and divides 0 by 0, which gives NaN.
    return (total.hi + total.lo) / static_cast<double>(last - first + 1);
}

// ---- print ------------------------------------------------------------------------------------

void ddvector::print(FILE *file, const char *label, int32_t digits, int32_t per_row) const {
    vector_storage::print_heading(file, label);
    // An empty vector still gets its heading, but no rows.
    if (length_ <= 0) return;
    int32_t step = vector_storage::row_size(per_row, length_);
    for (int32_t row = 1; row <= length_; row += step) {
        vector_storage::print_row_start(file, row);
        // The second condition ends the last row early: 10 elements in steps of 4 give rows
        // starting at 1, 5 and 9, the last holding two.
        for (int32_t i = row; i < row + step && i <= length_; ++i) {
            fputc('(', file);
            vector_storage::print_real(file, (*this)[i].hi, digits);
            fputc(',', file);
            vector_storage::print_real(file, (*this)[i].lo, digits);
            fputc(')', file);
        }
        fputc('\n', file);
    }
}
