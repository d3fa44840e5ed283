/*
 * Tests vectors of double-double numbers, each held as a high and a low double whose sum is the
 * value, and arrays of such vectors. Operands are mostly whole numbers or sums of powers of two,
 * so that the exact result is known and both parts can be compared for equality, without a
 * tolerance. The helpers convert between 128-bit integers and pairs and fill vectors from lists.
 * The byte counter shows that storage is given back, and refused calls are checked by their
 * message and by what they left unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "baselib/containers/ddvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/vectortest.h"

namespace {

using vectortest::error_of;

uint64_t counted() {
    return vectortest::bytes_now();
}

using int128 = __int128;

// 2^-60 is far below half the spacing of doubles near 1, so 1 + p60 rounds to 1 in a double. The
// term survives only in a low part, which makes any loss of precision visible.
const double p60 = std::ldexp(1.0, -60);

ddouble dd(double hi, double lo = 0.0) {
    return ddouble{hi, lo};
}

// The exact value of a double-double whose parts are whole numbers.
int128 whole(ddouble v) {
    // A fractional part would be cut off by the integer conversion and go unnoticed, so both parts
    // are checked first.
    EXPECT_EQ(v.hi, std::trunc(v.hi));
    EXPECT_EQ(v.lo, std::trunc(v.lo));
    return int128(v.hi) + int128(v.lo);
}

// The double-double of a whole number below 2^106: the double nearest to it and the rest.
ddouble of_whole(int128 n) {
    // The conversion rounds to the nearest double and the integer subtraction then yields the
    // exact rest: 2^53 + 1 becomes the pair 2^53 and 1.
    double hi = double(n);
    return ddouble{hi, double(n - int128(hi))};
}

// Renormalised: the high part is the double nearest to high + low.
void expect_normal(ddouble v) {
    EXPECT_EQ(v.hi + v.lo, v.hi);
}

void expect_dd(ddouble actual, ddouble expected) {
    EXPECT_EQ(actual.hi, expected.hi);
    EXPECT_EQ(actual.lo, expected.lo);
}

void make(ddvector &v, std::initializer_list<ddouble> values) {
    v.create(0, 0);
    for (ddouble x : values)
        v.append(x);
}

void make(dvector &v, std::initializer_list<double> values) {
    v.create(0, 0);
    for (double x : values)
        v.append(x);
}

// Random whole numbers of up to the given number of bits (at most 63), either sign.
struct whole_numbers {
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random{116};
    int128 next(int bits) {
        // Keeps the top bits of the random word: for 45 bits it shifts by 19. The count must be at
        // least 1, because shifting a 64-bit value by 64 is undefined.
        int128 n = int128(random() >> (64 - bits));
        return random() % 2 ? -n : n;
    }
};

TEST(Ddvector, StorageIsSixteenBytesAnElement) {
    uint64_t before = counted();
    ddvector v;
    v.create(3, 10);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 10);
    // Storage is counted with one element more than the capacity of 10.
    EXPECT_EQ(counted() - before, 11u * 16);
    for (int32_t i = 1; i <= 3; ++i)
        expect_dd(v[i], dd(0.0));
    // Nine appends take the length from 3 to 12. The eighth finds the capacity of 10 used up and
    // makes the storage grow.
    for (int32_t i = 1; i <= 9; ++i)
        v.append(dd(i, p60));
    EXPECT_EQ(v.capacity(), 20); // 10 * 5 / 4 + 8
    EXPECT_EQ(v.length(), 12);
    expect_dd(v[12], dd(9.0, p60));
    v.release();
    EXPECT_EQ(counted(), before);
}

TEST(Ddvector, AViewIsNeitherReleasedNorResized) {
    ddouble elements[3] = {dd(1.0), dd(2.0), dd(3.0)};
    vectortest::view_of<ddvector> view(elements, 3);
    EXPECT_EQ(error_of([&] { view.release(); }), "Illegal ddvector Reference Release");
    std::string message;
    // error_of runs inside debug_text, so a single refused resize yields both the exception
    // message and the debug output.
    std::string debug =
        vectortest::debug_text([&] { message = error_of([&] { view.resize(5, 5); }); });
    EXPECT_EQ(message, "Illegal ddvector Reference Resize");
    std::string line = debug.substr(0, debug.find('\n') + 1);
    // The expected ending is seven characters long, counting the newline that the substring above
    // kept.
    EXPECT_EQ(line.substr(line.size() - 7), " REF=1\n") << line;
    view.negate(); // arithmetic works on the viewed storage
    expect_dd(elements[2], dd(-3.0));
}

TEST(Ddvector, ConversionsToAndFromDoubles) {
    dvector x, back;
    // The values include one with no exact binary form, a very large one and a negative zero; each
    // must arrive as the high part with a low part of 0.
    make(x, {1.0, -2.5, 1e300, 0.1, -0.0});
    ddvector v;
    v.from_dvector(x);
    ASSERT_EQ(v.length(), 5);
    for (int32_t i = 1; i <= 5; ++i)
        expect_dd(v[i], dd(x[i]));
    v.to_dvector(back);
    ASSERT_EQ(back.length(), 5);
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(back[i], x[i]);

    // The double nearest the sum of the parts.
    ddvector w;
    make(w, {dd(1.0, p60), dd(1.0, std::ldexp(1.0, -53))});
    w.to_dvector(back);
    EXPECT_EQ(back.length(), 2);
    // Adding 2^-60 to 1 does not reach the next double, so the nearest one is 1 itself.
    EXPECT_EQ(back[1], 1.0);
}

// Products of whole numbers of up to 45 bits are exact; sums and differences of whole
// numbers below 2^100 are exact too, since every rounding error the sum carries is itself a
// whole number that fits a double.
TEST(Ddvector, ArithmeticOnWholeNumbersIsExact) {
    whole_numbers random;
    // 200 products below 2^90 add up to less than 2^98, which keeps the dot product within the
    // bound for exact sums.
    const int n = 200;
    ddvector x, y, z;
    std::vector<int128> xs, ys;
    x.create(0, 0);
    y.create(0, 0);
    for (int i = 0; i < n; ++i) {
        xs.push_back(random.next(45));
        ys.push_back(random.next(45));
        x.append(of_whole(xs.back()));
        y.append(of_whole(ys.back()));
    }
    z.prod(x, y);
    // The vectors under test count from 1 and the integer lists from 0, hence the i - 1.
    for (int i = 1; i <= n; ++i) {
        EXPECT_TRUE(whole(z[i]) == xs[i - 1] * ys[i - 1]) << i;
        expect_normal(z[i]);
    }
    ddvector big;
    // A copy lets the sum have two separate operands of equal value, so each result must be twice
    // the product.
    big.assign(z); // products below 2^90
    ddvector sums, diffs;
    sums.sum(big, z);
    diffs.diff(big, x);
    for (int i = 1; i <= n; ++i) {
        int128 p = xs[i - 1] * ys[i - 1];
        EXPECT_TRUE(whole(sums[i]) == 2 * p) << i;
        EXPECT_TRUE(whole(diffs[i]) == p - xs[i - 1]) << i;
        expect_normal(diffs[i]);
    }
    // The dot product of whole numbers: a sum of exact products.
    int128 expected = 0;
    for (int i = 0; i < n; ++i)
        expected += xs[i] * ys[i];
    // A count of 0 means the whole length; selfdot(10) below takes just the first ten elements.
    EXPECT_TRUE(whole(x.dot(y, 0)) == expected);
    int128 squares = 0;
    for (int i = 0; i < 10; ++i)
        squares += xs[i] * xs[i];
    EXPECT_TRUE(whole(x.selfdot(10)) == squares);
}

// Each operation of the family on values whose results are known exactly.
TEST(Ddvector, ElementWiseOperationsGiveExactResults) {
    const double t = std::ldexp(1.0, -30);
    struct Case {
        const char *name;
        std::function<void(ddvector &, const ddvector &)> op;
        ddouble expected;
    };
    // e = 1 + 2^-29 + 2^-60, the square of y = 1 + 2^-30
    const ddouble e = dd(1.0 + 2 * t, p60);
    // The receiver starts as e and y is 1 + t. addw adds the weighted y, e + 2(1 + t) = 3 + 4t +
    // 2^-60, subw subtracts it, and rsubc computes 1 - e. Where the exact result fits one double,
    // as t + 2^-60 does, the low part must be 0.
    const Case cases[] = {
        {"add", [=](ddvector &v, const ddvector &y) { v.add(y); }, dd(2.0 + 3 * t, p60)},
        {"sub", [=](ddvector &v, const ddvector &y) { v.sub(y); }, dd(t + p60)},
        // 1 + 3 2^-30 + 3 2^-60 + 2^-90
        {"mul", [=](ddvector &v, const ddvector &y) { v.mul(y); },
         dd(1.0 + 3 * t, 3 * p60 + std::ldexp(1.0, -90))},
        {"addc", [=](ddvector &v, const ddvector &) { v.addc(dd(-1.0)); }, dd(2 * t + p60)},
        {"subc", [=](ddvector &v, const ddvector &) { v.subc(dd(2 * t, p60)); }, dd(1.0)},
        {"mulc", [=](ddvector &v, const ddvector &) { v.mulc(dd(4.0)); }, dd(4.0 + 8 * t, 4 * p60)},
        {"divc", [=](ddvector &v, const ddvector &) { v.divc(dd(2.0)); }, dd(0.5 + t, p60 / 2)},
        {"rsubc", [=](ddvector &v, const ddvector &) { v.rsubc(dd(1.0)); }, dd(-(2 * t + p60))},
        {"addw", [=](ddvector &v, const ddvector &y) { v.addw(dd(2.0), y); }, dd(3.0 + 4 * t, p60)},
        {"subw", [=](ddvector &v, const ddvector &y) { v.subw(dd(1.0), y); }, dd(t + p60)},
        {"negate", [=](ddvector &v, const ddvector &) { v.negate(); }, dd(-1.0 - 2 * t, -p60)},
        {"abs", [=](ddvector &v, const ddvector &) { v.abs(); }, dd(1.0 + 2 * t, p60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operations work in place, so each case needs a newly built receiver.
        ddvector v, y;
        make(v, {e, dd(0.0)});
        make(y, {dd(1.0 + t), dd(1.0)});
        c.op(v, y);
        expect_dd(v[1], c.expected);
        EXPECT_EQ(v.length(), 2);
    }
    // The quotient undoes the product: (1 + 2^-30)^2 / (1 + 2^-30).
    ddvector v, y;
    make(v, {e});
    make(y, {dd(1.0 + t)});
    v.div(y);
    expect_dd(v[1], dd(1.0 + t));
}

TEST(Ddvector, AbsAndNegateFollowTheHighPart) {
    ddvector v, a;
    make(v, {dd(-2.0, p60), dd(2.0, -p60), dd(-0.0), dd(0.0)});
    // The sign of the high part decides for both: (-2, 2^-60) becomes (2, -2^-60), while (2,
    // -2^-60) stays as it is despite its negative low part.
    a.abs_of(v);
    ASSERT_EQ(a.length(), 4);
    expect_dd(a[1], dd(2.0, -p60));
    expect_dd(a[2], dd(2.0, -p60));
    EXPECT_TRUE(std::signbit(a[3].hi)); // -0 is not below 0
    v.negate();
    expect_dd(v[1], dd(2.0, -p60));
    expect_dd(v[2], dd(-2.0, p60));
}

// The double product is rounded before it is stored, so its low part is 0; the
// double-double product keeps the 2^-60 term.
TEST(Ddvector, ProductsOfDoublesAndMixedProducts) {
    const double v = 1.0 + std::ldexp(1.0, -30);
    dvector x;
    make(x, {v, 3.0});
    ddvector rounded, exact, dx, mixed;
    rounded.prod_doubles(x, x);
    expect_dd(rounded[1], dd(1.0 + std::ldexp(1.0, -29), 0.0));
    dx.from_dvector(x);
    exact.prod(dx, dx);
    expect_dd(exact[1], dd(1.0 + std::ldexp(1.0, -29), p60));
    mixed.prod_mixed(x, dx);
    expect_dd(mixed[1], exact[1]);
    expect_dd(mixed[2], dd(9.0));
    // Multiplies in place, so dx no longer holds the converted x after this; its first element is
    // now the square.
    dx.mul_by_dvector(x);
    expect_dd(dx[1], exact[1]);
}

TEST(Ddvector, ThreeOperandFormsSizeTheReceiver) {
    ddvector x, y, z;
    x.create(3, 5);
    y.create(3, 7);
    for (int32_t i = 1; i <= 3; ++i) {
        x[i] = dd(i);
        y[i] = dd(10 * i);
    }
    z.sum(x, y);
    EXPECT_EQ(z.length(), 3);
    // The fresh receiver takes its capacity from the first operand, 5, and not from the second, 7.
    EXPECT_EQ(z.capacity(), 5);
    expect_dd(z[3], dd(33.0));
    // A receiver large enough keeps its storage and takes x's length.
    ddvector big;
    big.create(9, 9);
    big.quot(y, x);
    EXPECT_EQ(big.length(), 3);
    EXPECT_EQ(big.capacity(), 9);
    expect_dd(big[2], dd(10.0));
    // The receiver may be an operand.
    x.sum(x, y);
    expect_dd(x[2], dd(22.0));

    ddvector shorter;
    shorter.create(2, 2);
    // The message gives the first operand's length and then the second's. For an in-place
    // operation such as add, the receiver counts as the first.
    EXPECT_EQ(error_of([&] { z.prod(x, shorter); }), "Length Error 3:2 in ddvector::prod");
    EXPECT_EQ(error_of([&] { x.add(shorter); }), "Length Error 3:2 in ddvector::add");
}

TEST(Ddvector, ScaledSums) {
    ddvector x, y, z;
    make(x, {dd(1.0, p60), dd(-2.0)});
    make(y, {dd(3.0), dd(0.5, -p60)});
    // Computes z = a x + y: 2(1 + 2^-60) + 3 = 5 + 2^-59, and 2(-2) + 0.5 - 2^-60 = -3.5 - 2^-60.
    z.zaxpy(dd(2.0), x, y);
    ASSERT_EQ(z.length(), 2);
    expect_dd(z[1], dd(5.0, 2 * p60));
    expect_dd(z[2], dd(-3.5, -p60));
    // The second factor is a plain double: 2(1 + 2^-60) - 4 * 3 = -10 + 2^-59. Negating y's low
    // part turns -2^-60 into +4 * 2^-60 in the second element.
    z.zaxpby(dd(2.0), x, -4.0, y);
    expect_dd(z[1], dd(-10.0, 2 * p60));
    expect_dd(z[2], dd(-6.0, 4 * p60));
    // In place, as the iterative methods update: y = a x + y.
    y.zaxpy(dd(1.0), x, y);
    expect_dd(y[1], dd(4.0, p60));

    // The bounds are inclusive and only element 2 is written, as -2 + -2 = -4; element 1 keeps the
    // value from the call before.
    ddvector::zaxpy_range(z, dd(1.0), x, x, 2, 2);
    expect_dd(z[1], dd(-10.0, 2 * p60));
    expect_dd(z[2], dd(-4.0));

    ddvector x3, y4;
    x3.create(3, 3);
    y4.create(4, 4);
    EXPECT_EQ(error_of([&] { z.zaxpy(dd(1.0), x3, y4); }), "Length Error 3:4 in ddvector::zaxpy");
    EXPECT_EQ(error_of([&] { z.zaxpby(dd(1.0), x3, 1.0, y4); }),
              "Length Error 3:4 in ddvector::zaxpy");
    // The lengths are compared before the receiver is resized, so the refused calls leave z as it
    // was.
    EXPECT_EQ(z.length(), 2);
    // The range ends at 3 but x has two elements; the message names that end and the shorter
    // length.
    EXPECT_EQ(error_of([&] { ddvector::zaxpy_range(z, dd(1.0), x, y4, 1, 3); }),
              "Index Error [3] of 2 in ddvector::zaxpy_range");
}

TEST(Ddvector, ReductionsKeepTheLowParts) {
    ddvector v;
    make(v, {dd(1.0), dd(p60), dd(-1.0)});
    // In doubles 1 + 2^-120 - 1 is 0; in double-double the 2^-120 survives.
    expect_dd(v.selfdot(0), dd(2.0, std::ldexp(1.0, -120)));
    ddvector w;
    make(w, {dd(1.0), dd(1.0), dd(1.0)});
    // With a vector of ones the dot product is the plain sum: 1 + 2^-60 - 1 leaves exactly 2^-60,
    // and stopping after two elements leaves 1 + 2^-60.
    expect_dd(v.dot(w, 0), dd(p60));
    expect_dd(v.dot(w, 2), dd(1.0, p60));
    expect_dd(ddvector::dot_range(v, w, 2, 3), dd(-1.0, p60));
    // The result is a double, so (1 + 2^-120) / 2 comes out as 0.5.
    EXPECT_EQ(v.mean_square(2), 0.5);
    EXPECT_EQ(ddvector::mean_square_range(v, 1, 3), 2.0 / 3.0);

    ddvector empty;
    // The mean over no elements is not a number, whereas the sum of squares over none is 0. NaN
    // compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(empty.mean_square(0)));
    expect_dd(empty.selfdot(0), dd(0.0));
    EXPECT_EQ(error_of([&] { v.selfdot(4); }), "Index Error [4] of 3 in ddvector::selfdot");
    // The 2 in this message is the number of elements asked for, not the length of v, which is 3.
    EXPECT_EQ(error_of([&] { v.dot(empty, 2); }), "Length Error 2:0 in ddvector::dot");
}

TEST(Ddvector, CopySwappedReversesAllSixteenBytes) {
    ddvector v, s, back;
    make(v, {dd(1.0, p60), dd(-3.0)});
    // Reversing all sixteen bytes also exchanges the high and low halves. The swapped elements are
    // therefore compared as raw bytes and not as numbers, and a second swap has to restore the
    // original.
    s.copy_swapped(v);
    unsigned char original[16], swapped[16];
    memcpy(original, &v[1], 16);
    memcpy(swapped, &s[1], 16);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(swapped[b], original[15 - b]);
    back.copy_swapped(s);
    expect_dd(back[1], v[1]);
    expect_dd(back[2], v[2]);
}

TEST(Ddvector, PrintWritesBothParts) {
    ddvector v;
    make(v, {dd(1.5), dd(-2.0, 0.25), dd(4.0)});
    // Two elements fit on a row, and each row starts with the index of its first element, hence 1
    // and 3. An empty vector prints its heading alone.
    EXPECT_EQ(
        written([&](FILE *f) { v.print(f, "dd", 6, 2); }),
        "\n        dd\n    1 | ( 1.5000, 0.0000)(-2.0000, 0.2500)\n    3 | ( 4.0000, 0.0000)\n");
    ddvector empty;
    EXPECT_EQ(written([&](FILE *f) { empty.print(f, "none", 6, 2); }), "\n        none\n");
}

TEST(Ddvector, ArrayArithmeticElementByElement) {
    // The arrays live in an inner block, so their destructors have run by the time the final count
    // is compared with this one.
    uint64_t before = counted();
    {
        ddvector2 a(2, 0), b(2, 0), c;
        make(a[1], {dd(1.0), dd(2.0)});
        // Elements of one array may differ in length; here the first has two numbers and the
        // second has one.
        make(a[2], {dd(3.0, p60)});
        make(b[1], {dd(10.0), dd(20.0)});
        make(b[2], {dd(30.0)});
        c.Sum(a, b);
        EXPECT_EQ(c.count, 2);
        expect_dd(c[1][2], dd(22.0));
        expect_dd(c[2][1], dd(33.0, p60));
        // The calls can be chained and apply from left to right: 11 - 1 = 10, times 2 is 20, plus
        // 1 is 21. In the second element 33 + 2^-60 becomes 30, 60 and 61.
        c.Sub(a).MulC(dd(2.0)).AddC(dd(1.0));
        expect_dd(c[1][1], dd(21.0));
        c.Negate();
        expect_dd(c[2][1], dd(-61.0));
        c.Quot(b, b);
        expect_dd(c[1][2], dd(1.0));
        c.Fill(dd(7.0));
        expect_dd(c[2][1], dd(7.0));
        // Clear sets the lengths to 0 but keeps the elements and their storage, so the sevens
        // written by Fill show again once ResizeAll restores a length.
        c.Clear();
        EXPECT_EQ(c[1].length(), 0);
        EXPECT_EQ(c.count, 2);

        c.ResizeAll(3, 4);
        EXPECT_EQ(c[3].length(), 4);
        EXPECT_EQ(c[1].length(), 4);
        expect_dd(c[1][1], dd(7.0)); // storage and values kept

        ddvector2 one(1, 1);
        // Arrays are compared by element count first, and that message names ddvector2. For Sum it
        // gives the counts of the two operands, 2 and 1, not that of the receiver.
        EXPECT_EQ(error_of([&] { c.Add(one); }), "Length Error 3:1 in ddvector2::Add");
        EXPECT_EQ(error_of([&] { c.Sum(a, one); }), "Length Error 2:1 in ddvector2::Sum");

        ddvector2 shape;
        // Copies the lengths but not the values, so shape[1][2] is 0 where a holds 2; Assign then
        // brings the values over.
        shape.CreateLike(a);
        EXPECT_EQ(shape[1].length(), 2);
        expect_dd(shape[1][2], dd(0.0));
        shape.Assign(a);
        expect_dd(shape[2][1], dd(3.0, p60));
    }
    EXPECT_EQ(counted(), before);
}

} // namespace

namespace {

// A mismatch found in any element leaves every element as it was: the whole shape is checked
// before the first element changes. Operands with more elements than visited are accepted.
TEST(Ddvector, ArrayRefusesMismatchedElementsBeforeChangingAny) {
    // short_second agrees with c in count and in its first element and is too short only in the
    // second. An operation that checked as it went would already have changed c[1] before failing.
    ddvector2 c(2, 0), x(2, 0), short_second(2, 0), longer(3, 0);
    make(c[1], {dd(1.0), dd(2.0)});
    make(c[2], {dd(3.0), dd(4.0)});
    make(x[1], {dd(10.0), dd(20.0)});
    make(x[2], {dd(30.0), dd(40.0)});
    make(short_second[1], {dd(5.0), dd(6.0)});
    make(short_second[2], {dd(7.0)});
    make(longer[1], {dd(1.0), dd(1.0)});
    make(longer[2], {dd(1.0), dd(1.0)});
    make(longer[3], {dd(1.0)});

    struct refusal {
        std::function<void()> op;
        const char *message;
    };
    // The counts agree, so these messages name the element operation in ddvector, not the array
    // one.
    const refusal cases[] = {
        {[&] { c.Add(short_second); }, "Length Error 2:1 in ddvector::add"},
        {[&] { c.Div(short_second); }, "Length Error 2:1 in ddvector::div"},
        {[&] { c.Sum(x, short_second); }, "Length Error 2:1 in ddvector::sum"},
        {[&] { c.Quot(x, short_second); }, "Length Error 2:1 in ddvector::quot"},
    };
    // c is not rebuilt between cases; each one relies on the refusal before it having changed
    // nothing.
    for (const refusal &r : cases) {
        EXPECT_EQ(error_of(r.op), r.message);
        EXPECT_EQ(c.count, 2);
        expect_dd(c[1][1], dd(1.0));
        expect_dd(c[2][2], dd(4.0));
    }

    // Only c's two elements are visited, so the third of longer, whose length is 1, plays no part:
    // 4 + 1 = 5.
    c.Add(longer);
    expect_dd(c[2][2], dd(5.0));
    c.Sum(x, longer);
    EXPECT_EQ(c.count, 2);
    expect_dd(c[1][2], dd(21.0));
}

} // namespace
