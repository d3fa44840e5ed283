#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/basicvector.h"
#include "baselib/functions/ddouble.h"
#include "baselib/containers/nestedarray.h"

class dvector;
class lvector;

struct ddvector_traits {
    using value_type = ddouble;
    using index_vector = lvector;
    static constexpr const char *name = "ddvector";
    static constexpr const char *create_name = "ddvector::create";
    static constexpr unsigned ops = vector_ops::swapped;
};
extern template class basic_vector<ddvector_traits>;

// A 1-based vector of double-double numbers for extended-precision work: the element-wise
// arithmetic, scaled sums, dot products and means of the double vectors, each operation in
// double-double arithmetic and on the calling thread.
//
// Operands are checked before any element is touched: an operand shorter than the elements
// an operation reads is refused with a length error.
class ddvector : public basic_vector<ddvector_traits> {
public:
    // Conversions: the receiver (or d) is sized as assign sizes it and takes the other's
    // length; element i becomes (x[i], 0), and d[i] the double nearest hi + lo.
    void from_dvector(const dvector &x);
    void to_dvector(dvector &d) const;

    // Element-wise updates of elements 1..length; the receiver keeps its length.
    void add(const ddvector &y);
    void sub(const ddvector &y);
    void mul(const ddvector &y);
    void div(const ddvector &y);
    void addc(ddouble c);
    void subc(ddouble c);
    void mulc(ddouble c);
    void divc(ddouble c);
    void rsubc(ddouble c);
    void addw(ddouble c, const ddvector &y);
    void subw(ddouble c, const ddvector &y);
    void mul_by_dvector(const dvector &x);
    void negate();
    void abs();

    // z = x op y: the receiver takes x's length, its storage growing only when it is smaller
    // than y, to the smaller of x's and y's capacities.
    void sum(const ddvector &x, const ddvector &y);
    void diff(const ddvector &x, const ddvector &y);
    void prod(const ddvector &x, const ddvector &y);
    void quot(const ddvector &x, const ddvector &y);
    void prod_mixed(const dvector &x, const ddvector &y);
    // The double product of two doubles, rounded: the low part is 0.
    void prod_doubles(const dvector &x, const dvector &y);
    void abs_of(const ddvector &x);

    // z = a x + y and z = a x + b y, for x and y of the same length; z takes x's length.
    void zaxpy(ddouble a, const ddvector &x, const ddvector &y);
    void zaxpby(ddouble a, const ddvector &x, double b, const ddvector &y);

    // Sums over elements 1..count, count 0 meaning the whole length.
    ddouble selfdot(int32_t count) const;
    ddouble dot(const ddvector &y, int32_t count) const;
    // The sum of squares, rounded to a double, over the count: 0 / 0 for an empty vector.
    double mean_square(int32_t count) const;

    // The same over elements first..last of the operands.
    static ddouble dot_range(const ddvector &x, const ddvector &y, int32_t first, int32_t last);
    static double mean_square_range(const ddvector &x, int32_t first, int32_t last);
    static void zaxpy_range(ddvector &z, ddouble a, const ddvector &x, const ddvector &y,
                            int32_t first, int32_t last);

    // Numbered rows of per_row elements, each as "(high,low)".
    void print(FILE *file, const char *label, int32_t digits, int32_t per_row) const;

private:
    template <class X, class Y> void size_for_operands(const X &x, const Y &y, const char *op);
    template <class Op> void update(const ddvector &y, const char *op, Op combine);
    template <class Op> void update_each(Op change);
};

// An array of double-double vectors. The operations with other arrays refuse arrays with
// fewer elements than they visit, and elements shorter than they read, before any element
// changes.
class ddvector2 : public nested_array<ddvector2, ddvector, nested_detail::open_header<ddvector>> {
public:
    static constexpr const char *name = "ddvector2";
    static constexpr const char *create_name = "ddvector2::Create";
    static constexpr const char *release_name = "ddvector2::Release";

    ddvector2() = default;
    ddvector2(int32_t count, int32_t capacity) { Create(count, capacity); }
};
