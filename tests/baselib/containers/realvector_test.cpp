/*
 * Checks vector arithmetic on double and float elements in its serial, pooled and range forms
 * against plain loops, hand-worked numbers and exact error texts. Typed tests run one body for
 * dvector and svector, with data from make (given values) or sample (generated ones). A table of
 * lambdas describes the element-wise operations, and one loop drives their forms. Reductions use
 * data whose rounding is known, because the chunks and the type of the partial sums can change the
 * result. Pools are reached through pool_of, so a suite that needs them must derive from
 * with_pools, which fills and empties the shared array.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/containers/svector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

// Pools of 1, 2, 3 and 8 workers, made once for each suite of this file.
std::unique_ptr<ServicePool> pools[ServicePool::max_workers + 1];
// The counts index pools directly, so none may exceed ServicePool::max_workers. A new count must
// be added here before a test can pass it to pool_of.
const int32_t worker_counts[] = {1, 2, 3, 8};

// Valid only between SetUpTestSuite and TearDownTestSuite and for a count listed in worker_counts;
// the other entries are null pointers.
ServicePool &pool_of(int32_t workers) {
    return *pools[workers];
}

// Base fixture that owns the pools for the length of a suite. The dvector and svector instances of
// a typed suite are separate suites, so each gets new pools.
class with_pools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int32_t workers : worker_counts)
            pools[workers] = std::make_unique<ServicePool>(workers, stdout, stdout);
    }
    static void TearDownTestSuite() {
        // The loop runs over the whole array; resetting an entry that was not filled does nothing.
        for (auto &pool : pools)
            pool.reset();
    }
};

// Builds a vector whose element 1 is the first listed value. The cast rounds to the element type,
// so a value such as 0.1 differs between the float and double runs.
template <class V> V make(const std::vector<double> &values) {
    V v;
    for (double x : values)
        v.append(static_cast<typename V::value_type>(x));
    return v;
}

// Deterministic values of both signs and mixed magnitudes, with zeros of both signs.
template <class V> V sample(int32_t n, int seed) {
    V v;
    for (int32_t i = 1; i <= n; ++i) {
        // The exponent runs from -4 to 4. For i = 1 and seed 1 it is 8 % 9 - 4 = 4, giving
        // sin(1.7) * 10^4, about 9917. Such a spread makes a sum sensitive to the order of its
        // additions.
        double x = std::sin(0.7 * i + seed) * std::pow(10.0, (i * 7 + seed) % 9 - 4);
        if ((i + seed) % 11 == 0) x = 0.0;
        // Tested after the positive zero, so -0.0 wins where both conditions hold. With seed 1 the
        // first zeros are 0.0 at i = 10 and -0.0 at i = 12.
        if ((i + seed) % 13 == 0) x = -0.0;
        v.append(static_cast<typename V::value_type>(x));
    }
    return v;
}

// The same elements bit for bit (NaNs and the signs of zeros included).
template <class V>::testing::AssertionResult same_bits(const V &a, const V &b) {
    // Lengths come first: the loop below indexes b by a's length and would read past a shorter b.
    if (a.length() != b.length())
        return ::testing::AssertionFailure() << "lengths " << a.length() << ", " << b.length();
    // Bytes are compared because == takes 0.0 and -0.0 for equal and a NaN for different from
    // itself. The first mismatch ends the loop and is reported with its index.
    for (int32_t i = 1; i <= a.length(); ++i)
        if (memcmp(&a[i], &b[i], sizeof a[i]) != 0)
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << ", " << b[i];
    return ::testing::AssertionSuccess();
}

// The class name as it stands in error texts, so one expected message serves both vector types.
template <class V> std::string module_of() {
    return V::traits_type::name;
}

template <class V> class RealVector : public with_pools {};
using RealMembers = ::testing::Types<dvector, svector>;
TYPED_TEST_SUITE(RealVector, RealMembers);

// One element-wise operation in its three forms, and what it makes of element i from the
// receiver's old value r, x[i] and y[i]. The receiver starts as a copy of x for the updates
// and as an unrelated vector of x's length for the three-operand forms.
template <class V> struct elementwise {
    using T = typename V::value_type;
    const char *name;
    // The pool may be null. The entries for abs_of and rsubc ignore it and make the same call as
    // their serial form.
    std::function<void(V &z, const V &x, const V &y, ServicePool *pool)> pooled;
    std::function<void(V &z, const V &x, const V &y)> serial;
    // Works on elements first to last, both included. Null for rsubc, and the test must check for
    // that before calling it.
    std::function<void(V &z, const V &x, const V &y, int32_t first, int32_t last)> range;
    // Returns T, so the result is rounded to the element type just as storing it in a vector does.
    std::function<T(T r, T x, T y)> element;
    bool updates; // the receiver is the first operand
};

// The lambdas capture the constants by value because they are called after this function has
// returned; a capture by reference would dangle.
template <class V> std::vector<elementwise<V>> elementwise_cases() {
    using T = typename V::value_type;
    using W = typename V::wide_type;
    // Rounded to T once, here, so that the vector call and the plain loop work with the same
    // constant. In float, 1.3 is a different number from the double 1.3.
    const T c = static_cast<T>(1.3), a = static_cast<T>(-0.7), b = static_cast<T>(2.1);
    return {
        {"addc", [=](V &z, const V &, const V &, ServicePool *p) { z.addc(c, p); },
         [=](V &z, const V &, const V &) { z.addc_serial(c); },
         [=](V &z, const V &, const V &, int32_t f, int32_t l) { z.addc_range(c, f, l); },
         [=](T r, T, T) -> T { return r + c; }, true},
        {"subc", [=](V &z, const V &, const V &, ServicePool *p) { z.subc(c, p); },
         [=](V &z, const V &, const V &) { z.subc_serial(c); },
         [=](V &z, const V &, const V &, int32_t f, int32_t l) { z.subc_range(c, f, l); },
         [=](T r, T, T) -> T { return r - c; }, true},
        {"mulc", [=](V &z, const V &, const V &, ServicePool *p) { z.mulc(c, p); },
         [=](V &z, const V &, const V &) { z.mulc_serial(c); },
         [=](V &z, const V &, const V &, int32_t f, int32_t l) { z.mulc_range(c, f, l); },
         [=](T r, T, T) -> T { return r * c; }, true},
        {"divc", [=](V &z, const V &, const V &, ServicePool *p) { z.divc(c, p); },
         [=](V &z, const V &, const V &) { z.divc_serial(c); },
         [=](V &z, const V &, const V &, int32_t f, int32_t l) { z.divc_range(c, f, l); },
         [=](T r, T, T) -> T { return r / c; }, true},
        {"negate", [](V &z, const V &, const V &, ServicePool *p) { z.negate(p); },
         [](V &z, const V &, const V &) { z.negate_serial(); },
         [](V &z, const V &, const V &, int32_t f, int32_t l) { z.negate_range(f, l); },
         [](T r, T, T) -> T { return -r; }, true},
        {"abs", [](V &z, const V &, const V &, ServicePool *p) { z.abs(p); },
         [](V &z, const V &, const V &) { z.abs_serial(); },
         [](V &z, const V &, const V &, int32_t f, int32_t l) { z.abs_range(f, l); },
         [](T r, T, T) -> T { return r < 0 ? -r : r; }, true},
        {"add", [](V &z, const V &, const V &y, ServicePool *p) { z.add(y, p); },
         [](V &z, const V &, const V &y) { z.add_serial(y); },
         [](V &z, const V &, const V &y, int32_t f, int32_t l) { z.add_range(y, f, l); },
         [](T r, T, T y) -> T { return r + y; }, true},
        {"sub", [](V &z, const V &, const V &y, ServicePool *p) { z.sub(y, p); },
         [](V &z, const V &, const V &y) { z.sub_serial(y); },
         [](V &z, const V &, const V &y, int32_t f, int32_t l) { z.sub_range(y, f, l); },
         [](T r, T, T y) -> T { return r - y; }, true},
        {"mul", [](V &z, const V &, const V &y, ServicePool *p) { z.mul(y, p); },
         [](V &z, const V &, const V &y) { z.mul_serial(y); },
         [](V &z, const V &, const V &y, int32_t f, int32_t l) { z.mul_range(y, f, l); },
         [](T r, T, T y) -> T { return r * y; }, true},
        {"div", [](V &z, const V &, const V &y, ServicePool *p) { z.div(y, p); },
         [](V &z, const V &, const V &y) { z.div_serial(y); },
         [](V &z, const V &, const V &y, int32_t f, int32_t l) { z.div_range(y, f, l); },
         [](T r, T, T y) -> T { return r / y; }, true},
        {"addw", [=](V &z, const V &, const V &y, ServicePool *p) { z.addw(c, y, p); },
         [=](V &z, const V &, const V &y) { z.addw_serial(c, y); },
         [=](V &z, const V &, const V &y, int32_t f, int32_t l) { z.addw_range(c, y, f, l); },
         [=](T r, T, T y) -> T { return r + T(c * y); }, true},
        {"subw", [=](V &z, const V &, const V &y, ServicePool *p) { z.subw(c, y, p); },
         [=](V &z, const V &, const V &y) { z.subw_serial(c, y); },
         [=](V &z, const V &, const V &y, int32_t f, int32_t l) { z.subw_range(c, y, f, l); },
         [=](T r, T, T y) -> T { return r - T(c * y); }, true},
        {"copy", [](V &z, const V &x, const V &, ServicePool *p) { z.copy(x, p); },
         [](V &z, const V &x, const V &) { z.copy(x); },
         [](V &z, const V &x, const V &, int32_t f, int32_t l) { z.copy_range(x, f, l); },
         [](T, T x, T) -> T { return x; }, false},
        {"abs_of", [](V &z, const V &x, const V &, ServicePool *) { z.abs_of(x); },
         [](V &z, const V &x, const V &) { z.abs_of(x); },
         [](V &z, const V &x, const V &, int32_t f, int32_t l) { z.abs_of_range(x, f, l); },
         [](T, T x, T) -> T { return x < 0 ? -x : x; }, false},
        {"rsubc", [=](V &z, const V &, const V &, ServicePool *) { z.rsubc(c); },
         [=](V &z, const V &, const V &) { z.rsubc(c); }, nullptr,
         [=](T r, T, T) -> T { return c - r; }, true},
        {"sum", [](V &z, const V &x, const V &y, ServicePool *p) { z.sum(x, y, p); },
         [](V &z, const V &x, const V &y) { z.sum_serial(x, y); },
         [](V &z, const V &x, const V &y, int32_t f, int32_t l) { V::sum_range(z, x, y, f, l); },
         [](T, T x, T y) -> T { return x + y; }, false},
        {"diff", [](V &z, const V &x, const V &y, ServicePool *p) { z.diff(x, y, p); },
         [](V &z, const V &x, const V &y) { z.diff_serial(x, y); },
         [](V &z, const V &x, const V &y, int32_t f, int32_t l) { V::diff_range(z, x, y, f, l); },
         [](T, T x, T y) -> T { return x - y; }, false},
        {"prod", [](V &z, const V &x, const V &y, ServicePool *p) { z.prod(x, y, p); },
         [](V &z, const V &x, const V &y) { z.prod_serial(x, y); },
         [](V &z, const V &x, const V &y, int32_t f, int32_t l) { V::prod_range(z, x, y, f, l); },
         [](T, T x, T y) -> T { return x * y; }, false},
        {"quot", [](V &z, const V &x, const V &y, ServicePool *p) { z.quot(x, y, p); },
         [](V &z, const V &x, const V &y) { z.quot_serial(x, y); },
         [](V &z, const V &x, const V &y, int32_t f, int32_t l) { V::quot_range(z, x, y, f, l); },
         [](T, T x, T y) -> T { return x / y; }, false},
        {"zaxpy", [=](V &z, const V &x, const V &y, ServicePool *p) { z.zaxpy(a, x, y, p); },
         [=](V &z, const V &x, const V &y) { z.zaxpy_serial(a, x, y); },
         [=](V &z, const V &x, const V &y, int32_t f, int32_t l) {
             // The static range forms take the receiver as an argument and do not size it, so it
             // must already reach index l.
             V::zaxpy_range(z, a, x, y, f, l);
         },
         [=](T, T x, T y) -> T { return T(W(a) * W(x) + W(y)); }, false},
        {"zaxpby", [=](V &z, const V &x, const V &y, ServicePool *p) { z.zaxpby(a, x, b, y, p); },
         [=](V &z, const V &x, const V &y) { z.zaxpby_serial(a, x, b, y); },
         [=](V &z, const V &x, const V &y, int32_t f, int32_t l) {
             // The expected element forms both products and their sum in the wide type and rounds
             // once at the end. For addw and subw, by contrast, the product is rounded to T before
             // it is added or subtracted.
             V::zaxpby_range(z, a, x, b, y, f, l);
         },
         [=](T, T x, T y) -> T { return T(W(a) * W(x) + W(b) * W(y)); }, false},
    };
}

// Every form of every element-wise operation gives what a plain loop gives, bit for bit, for
// any worker count: the pool covers each index exactly once, empty chunks included.
TYPED_TEST(RealVector, ElementwiseFormsAgreeWithAPlainLoop) {
    using V = TypeParam;
    for (const elementwise<V> &op : elementwise_cases<V>()) {
        // Lengths below the worker count leave some workers with nothing to do, and 1001 is
        // divisible by none of 2, 3 and 8, so the chunks cannot all be equal.
        for (int32_t n : {0, 1, 3, 10, 1001}) {
            // Zeros in y make div and quot yield infinities, and at i = 76 of the longest vectors
            // x is 0.0 and y is -0.0, which gives a NaN. That is why the comparison must be by
            // bits.
            V x = sample<V>(n, 1), y = sample<V>(n, 2), start = sample<V>(n, 3);
            V expected;
            expected.assign(op.updates ? x : start);
            for (int32_t i = 1; i <= n; ++i)
                expected[i] = op.element(expected[i], x[i], y[i]);

            // An update overwrites its first operand, so each form needs a receiver in the
            // starting state; reusing z would apply the operation twice.
            auto fresh = [&] {
                V z;
                z.assign(op.updates ? x : start);
                return z;
            };
            V z = fresh();
            op.serial(z, x, y);
            EXPECT_TRUE(same_bits(z, expected)) << op.name << " serial, n " << n;
            z = fresh();
            op.pooled(z, x, y, nullptr);
            EXPECT_TRUE(same_bits(z, expected)) << op.name << " without a pool, n " << n;
            for (int32_t workers : worker_counts) {
                z = fresh();
                op.pooled(z, x, y, &pool_of(workers));
                EXPECT_TRUE(same_bits(z, expected)) << op.name << " workers " << workers;
            }
            if (!op.range) continue;
            // Ranges that cut the vector in three pieces compose to the whole.
            z = fresh();
            // For n = 10 the pieces are 1..3, 4..6 and 7..10. For n = 1 both cuts are 0, so the
            // first two pieces are 1..0, which is empty, and the third does the work.
            int32_t cut1 = n / 3, cut2 = 2 * n / 3;
            op.range(z, x, y, 1, cut1);
            op.range(z, x, y, cut1 + 1, cut2);
            op.range(z, x, y, cut2 + 1, n);
            EXPECT_TRUE(same_bits(z, expected)) << op.name << " by ranges, n " << n;
        }
    }
}

TYPED_TEST(RealVector, SignsOfZero) {
    using V = TypeParam;
    V v = make<V>({0.0, -0.0, -2.0});
    v.negate(&pool_of(2));
    // Negation has to flip the sign bit: computing 0 - x would turn 0.0 into 0.0 and lose the
    // sign.
    EXPECT_TRUE(std::signbit(v[1]));
    EXPECT_FALSE(std::signbit(v[2]));
    v = make<V>({-0.0, -2.0});
    v.abs(&pool_of(3)); // only values below 0 change
    // The comparison -0.0 < 0 is false, so abs leaves the element as it is, where std::fabs would
    // clear its sign.
    EXPECT_TRUE(std::signbit(v[1]));
    EXPECT_EQ(v[2], 2);
}

TYPED_TEST(RealVector, ScaledSumsRoundOnce) {
    // (1 + h)(1 + h) - 1 = 2h + h^2 holds exactly in the wide type; formed in the element type
    // the product would lose h^2.
    using V = TypeParam;
    using T = typename V::value_type;
    // For double, digits is 53, so h = 2^-30 and h^2 = 2^-60, too small to survive next to 1. For
    // float, h = 2^-16 and h^2 = 2^-32. The sum 2h + h^2 alone still fits the element type in both
    // cases.
    const T h = std::ldexp(T(1), -(std::numeric_limits<T>::digits / 2 + 4));
    const T exact = 2 * h + h * h;
    // Makes sure that element arithmetic really loses h^2 here; otherwise the checks below could
    // not tell one rounding from two.
    ASSERT_NE((1 + h) * (1 + h) - 1, exact);
    V x = make<V>({1 + h, 1 + h}), y = make<V>({-1, -1}), z;
    z.zaxpy_serial(1 + h, x, y);
    EXPECT_EQ(z[1], exact);
    z.zaxpby(1 + h, x, 1, y, &pool_of(2));
    EXPECT_EQ(z[2], exact);
}

// z may be x or y: each element is read before it is written.
TYPED_TEST(RealVector, ScaledSumsUpdateInPlace) {
    using V = TypeParam;
    for (int32_t workers : worker_counts) {
        V x = make<V>({1, 2, 3, 4, 5}), y = make<V>({10, 20, 30, 40, 50});
        // The receiver is the second operand: 2 * 1 + 10 = 12 in element 1.
        y.zaxpy(2, x, y, &pool_of(workers));
        EXPECT_TRUE(same_bits(y, make<V>({12, 24, 36, 48, 60}))) << workers;
        // Now the receiver is the first operand, and y holds the results of the line above: -1 +
        // 12 = 11 in element 1.
        x.zaxpby(-1, x, 1, y, &pool_of(workers));
        EXPECT_TRUE(same_bits(x, make<V>({11, 22, 33, 44, 55}))) << workers;
    }
}

// The receiver of a scaled sum takes x's length, whether or not the work is split.
TYPED_TEST(RealVector, ScaledSumsSizeTheReceiverAlike) {
    using V = TypeParam;
    V x = sample<V>(20, 4), y = sample<V>(20, 5);
    // The receiver starts empty, shorter and longer than the 20 elements of x, so it has to grow
    // in two cases and shrink in the third.
    for (int32_t start : {0, 5, 40}) {
        V serial = sample<V>(start, 6), pooled = sample<V>(start, 6);
        serial.zaxpy_serial(3, x, y);
        pooled.zaxpy(3, x, y, &pool_of(3));
        EXPECT_EQ(pooled.length(), 20);
        EXPECT_TRUE(same_bits(pooled, serial)) << start;
    }
}

TYPED_TEST(RealVector, UpdatesWithAPoolTakeTheOperandsLength) {
    using V = TypeParam;
    V x = make<V>({1, 2, 3}), y = make<V>({10, 20, 30, 40, 50});
    // The receiver grows from 3 to 5 elements and the new ones count as 0, so element 4 becomes 0
    // + 40.
    x.add(y, &pool_of(2));
    EXPECT_TRUE(same_bits(x, make<V>({11, 22, 33, 40, 50})));
    V u = make<V>({1, 2, 3});
    u.add(y, nullptr); // on the calling thread only the receiver's own length
    EXPECT_TRUE(same_bits(u, make<V>({11, 22, 33})));
    V w = make<V>({1, 2, 3, 4, 5, 6});
    // Split among several workers, the update cuts the receiver down to the operand's 2 elements.
    // A null pool or a pool of one refuses a shorter operand instead, as the sub and mul rows of
    // the next test show, so the choice of pool changes more than speed.
    w.mul(make<V>({2, 2}), &pool_of(3));
    EXPECT_TRUE(same_bits(w, make<V>({2, 4})));
}

TYPED_TEST(RealVector, OperandsOfTheWrongLengthAreRefusedBeforeAnythingIsWritten) {
    using V = TypeParam;
    const std::string m = module_of<V>();
    // The names give the lengths, and z has 4 elements; the numbers in the expected messages
    // follow from these.
    V x5 = sample<V>(5, 1), x7 = sample<V>(7, 2), x3 = sample<V>(3, 3), x10 = sample<V>(10, 4);
    V z = sample<V>(4, 5);
    V before;
    before.assign(z);
    ServicePool *pool3 = &pool_of(3);
    struct row {
        std::function<void()> call;
        std::string message;
    };
    // A length message gives the two lengths that disagree, with the receiver, the first operand
    // or the requested count in front: z.add_serial(x3) reports 4:3 and x5.dot_serial(x7, 6)
    // reports 6:5. The range forms allow different lengths as long as the indexes exist, and
    // report the index with the length of the vector it misses. In sum_range over 1..4, z and x5
    // are long enough and x3 is not, hence [4] of 3. Index 0 is refused too, since elements count
    // from 1.
    const row rows[] = {
        {[&] { z.zaxpy_serial(2, x5, x7); }, "Length Error 5:7 in " + m + "::zaxpy"},
        {[&] { z.zaxpy(2, x5, x7, pool3); }, "Length Error 5:7 in " + m + "::zaxpy"},
        {[&] { z.zaxpby_serial(2, x3, 1, z); }, "Length Error 3:4 in " + m + "::zaxpby"},
        {[&] { z.zaxpby(2, x3, 1, z, pool3); }, "Length Error 3:4 in " + m + "::zaxpby"},
        {[&] { z.add_serial(x3); }, "Length Error 4:3 in " + m + "::add"},
        {[&] { z.sub(x3, nullptr); }, "Length Error 4:3 in " + m + "::sub"},
        {[&] { z.mul(x3, &pool_of(1)); }, "Length Error 4:3 in " + m + "::mul"},
        {[&] { z.div_serial(x3); }, "Length Error 4:3 in " + m + "::div"},
        {[&] { z.addw_serial(2, x3); }, "Length Error 4:3 in " + m + "::addw"},
        {[&] { z.subw(2, x3); }, "Length Error 4:3 in " + m + "::subw"},
        {[&] { z.sum_serial(x5, x3); }, "Length Error 5:3 in " + m + "::sum"},
        {[&] { z.diff(x5, x3, pool3); }, "Length Error 5:3 in " + m + "::diff"},
        {[&] { z.prod(x7, x5, pool3); }, "Length Error 7:5 in " + m + "::prod"},
        {[&] { z.quot_serial(x7, x5); }, "Length Error 7:5 in " + m + "::quot"},
        {[&] { x10.dot(x7); }, "Length Error 10:7 in " + m + "::dot"},
        {[&] { x10.dot(x7, 0, pool3); }, "Length Error 10:7 in " + m + "::dot"},
        {[&] { x5.dot_serial(x7, 6); }, "Length Error 6:5 in " + m + "::dot"},
        {[&] { x5.selfdot(8, pool3); }, "Length Error 8:5 in " + m + "::selfdot"},
        {[&] { x5.selfdot_serial(6); }, "Length Error 6:5 in " + m + "::selfdot"},
        {[&] { x5.mean_abs(6); }, "Length Error 6:5 in " + m + "::mean_abs"},
        {[&] { x5.mean_square(9); }, "Length Error 9:5 in " + m + "::mean_square"},
        {[&] { z.add_range(x3, 2, 4); }, "Index Error [4] of 3 in " + m + "::add_range"},
        {[&] { z.mulc_range(2, 0, 2); }, "Index Error [0] of 4 in " + m + "::mulc_range"},
        {[&] { V::sum_range(z, x5, x3, 1, 4); }, "Index Error [4] of 3 in " + m + "::sum_range"},
        {[&] { V::zaxpy_range(z, 1, x5, x7, 3, 5); },
         "Index Error [5] of 4 in " + m + "::zaxpy_range"},
        {[&] { V::dot_range(x5, x3, 2, 5); }, "Index Error [5] of 3 in " + m + "::dot_range"},
        {[&] { x3.selfdot_range(1, 4); }, "Index Error [4] of 3 in " + m + "::selfdot_range"},
        {[&] { z.copy_range(x3, 1, 4); }, "Index Error [4] of 3 in " + m + "::copy_range"},
        {[&] { z.copy_swapped_range(x5, 3, 5); },
         "Index Error [5] of 4 in " + m + "::copy_swapped_range"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(error_of(r.call), r.message);
        // This compares the length as well. A zaxpy that sized z to 5 elements before checking its
        // operands would fail here even if it wrote no value.
        EXPECT_TRUE(same_bits(z, before)) << r.message;
    }
    // An empty range touches nothing, wherever it lies.
    z.add_range(x3, 9, 8);
    V::dot_range(x5, x3, 0, -1);
    EXPECT_TRUE(same_bits(z, before));
}

// Integer-valued data sum exactly in any order, so every form and worker count must give the
// exact value: a chunk left out or added twice shows.
TYPED_TEST(RealVector, ReductionsCoverEachIndexOnce) {
    using V = TypeParam;
    for (int32_t n : {0, 1, 3, 10, 1000}) {
        V x, y;
        double dot = 0, squares = 0;
        for (int32_t i = 1; i <= n; ++i) {
            // x runs from -8 to 8 and y from 1 to 5, so a sum of 1000 products stays within 40000
            // and a sum of squares within 64000. Both are exact even in float, which holds
            // integers up to 2^24.
            x.append(static_cast<typename V::value_type>(i % 17 - 8));
            y.append(static_cast<typename V::value_type>(i % 5 + 1));
            dot += x[i] * y[i];
            squares += x[i] * x[i];
        }
        EXPECT_EQ(x.dot_serial(y), dot);
        EXPECT_EQ(x.selfdot_serial(), squares);
        EXPECT_EQ(V::dot_range(x, y, 1, n), dot);
        EXPECT_EQ(x.selfdot_range(1, n), squares);
        for (int32_t workers : worker_counts) {
            // A count of 0 stands for the whole length.
            EXPECT_EQ(x.dot(y, 0, &pool_of(workers)), dot) << n << " " << workers;
            EXPECT_EQ(x.selfdot(0, &pool_of(workers)), squares) << n << " " << workers;
        }
    }
    V x = make<V>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // 1 + 4 + 9 + 16 + 25 = 55; all ten elements would give 385. The chunks have to be cut from
    // the count and not from the length.
    EXPECT_EQ(x.dot(x, 5, &pool_of(3)), 55); // 1..5 only
    EXPECT_EQ(x.selfdot(5, nullptr), 55);
}

// Sums are carried in the wide type: 2^p + 1 - 2^p is 1 there, 0 in the element type.
TYPED_TEST(RealVector, ReductionsAreCarriedInTheWideType) {
    using V = TypeParam;
    using T = typename V::value_type;
    // 2^53 for double and 2^24 for float, the point from which adding 1 is lost in the element
    // type: the tie rounds back to the even neighbour.
    const double big = std::ldexp(1.0, std::numeric_limits<T>::digits);
    V x = make<V>({big, 1, -big}), ones = make<V>({1, 1, 1});
    EXPECT_EQ(x.dot_serial(ones), 1);
    EXPECT_EQ(x.dot(ones, 0, &pool_of(1)), 1);
    EXPECT_EQ(V::dot_range(x, ones, 1, 3), 1);
    EXPECT_EQ(x.total(), 1);
    V pair = make<V>({big, 1});
    // For double elements the expected big + 1 itself rounds to 2^53, so this line tells the two
    // types of sum apart only for float, where the result must be 16777217.
    EXPECT_EQ(pair.total(), big + 1);
}

// With a pool of one worker every operation is the single-thread one, bit for bit.
TYPED_TEST(RealVector, APoolOfOneIsTheSingleThreadForm) {
    using V = TypeParam;
    ServicePool *one = &pool_of(1);
    // The mixed magnitudes make the rounding depend on the order of the additions, so equal
    // results here mean that the terms were added in the same way, not just that the same terms
    // were used.
    V x = sample<V>(777, 7), y = sample<V>(777, 8);
    for (int32_t count : {0, 1, 500}) {
        EXPECT_EQ(x.dot(y, count, one), x.dot_serial(y, count));
        EXPECT_EQ(x.selfdot(count, one), x.selfdot_serial(count));
        EXPECT_EQ(x.dot(y, count, nullptr), x.dot_serial(y, count));
        EXPECT_EQ(x.selfdot(count, nullptr), x.selfdot_serial(count));
    }
}

TYPED_TEST(RealVector, MeansAndNorms) {
    using V = TypeParam;
    V v = make<V>({1, -2, 3});
    // norm(p) is the mean of |x|^p with no root taken: (1 + 2 + 3) / 3 = 2, then (1 + 4 + 9) / 3
    // and (1 + 16 + 81) / 3.
    EXPECT_EQ(v.norm(1), 2);
    EXPECT_EQ(v.norm(2), 14.0 / 3);
    EXPECT_EQ(v.norm(4), 98.0 / 3);
    EXPECT_EQ(v.norm(0), 1); // the largest |x| divided by the length
    // A power of 3 gives the same as 0, the largest |x| over the length: 4 / 3. A mean of cubes
    // would be 73 / 3.
    EXPECT_EQ(make<V>({1, -4, 2}).norm(3), 4.0 / 3);
    EXPECT_EQ(v.mean_abs(0), 2);
    // The count limits the divisor as well as the sum: (1 + 2) / 2 = 1.5, and for the squares
    // below (1 + 4) / 2 = 2.5.
    EXPECT_EQ(v.mean_abs(2), 1.5);
    EXPECT_EQ(v.mean_square(0), 14.0 / 3);
    EXPECT_EQ(v.mean_square(2), 2.5);
    // Elements 2 and 3 only, divided by the size of the range: (4 + 9) / 2.
    EXPECT_EQ(v.mean_square_range(2, 3), 6.5);
    EXPECT_EQ(v.total(), 2);
    V empty;
    // A mean over no elements comes out as NaN and raises no error, so callers that may pass an
    // empty vector have to expect it. The plain total is 0.
    EXPECT_TRUE(std::isnan(empty.mean_abs(0)));
    EXPECT_TRUE(std::isnan(empty.norm(2)));
    EXPECT_EQ(empty.total(), 0);
}

TYPED_TEST(RealVector, MinmaxAtKeepsTheFirstIndexOfEachExtreme) {
    using V = TypeParam;
    using T = typename V::value_type;
    // Filled with 7s to show that a call with false starts the record afresh, even for an empty
    // vector.
    typename V::minmaxrec r{7, 7, 0, 0};
    V().minmax_at(r, false);
    EXPECT_EQ(r.min_at, 0);
    EXPECT_EQ(r.max_at, 0);
    // The starting values lie at the far ends of the finite range, so that ordinary elements
    // replace them; an index of 0 says that no element has been taken.
    EXPECT_EQ(r.min, std::numeric_limits<T>::max());
    EXPECT_EQ(r.max, -std::numeric_limits<T>::max());

    // Both extremes occur twice, -1 at 2 and 4 and 5 at 3 and 5. An equal value does not replace
    // the one held, so the earlier index stays.
    make<V>({3, -1, 5, -1, 5}).minmax_at(r, false);
    EXPECT_EQ(r.min_at, 2);
    EXPECT_EQ(r.max_at, 3);
    EXPECT_EQ(r.min, -1);
    EXPECT_EQ(r.max, 5);
    // The record enters with -1 at 2 and 5 at 3. The -1 here only equals the minimum, so min_at
    // still refers to the previous vector, while max_at is the place of 9 in this one. After a
    // continued call the two indexes can belong to different vectors.
    make<V>({0, 9, -1}).minmax_at(r, true); // continues: only 9 is a new extreme
    EXPECT_EQ(r.min_at, 2);
    EXPECT_EQ(r.max_at, 2);
    EXPECT_EQ(r.max, 9);
}

TYPED_TEST(RealVector, ByteSwappedRangeReversesEachElement) {
    using V = TypeParam;
    using T = typename V::value_type;
    V x = sample<V>(6, 9), z;
    // The range form needs a receiver that already has elements 2 to 5. The zeros at 1 and 6 then
    // show that nothing outside the range was written.
    z.create(6, 0);
    z.copy_swapped_range(x, 2, 5);
    EXPECT_EQ(z[1], 0);
    EXPECT_EQ(z[6], 0);
    for (int32_t i = 2; i <= 5; ++i) {
        // A swapped element can be any bit pattern, a NaN included, so it is examined as bytes and
        // not as a number.
        unsigned char a[sizeof(T)], b[sizeof(T)];
        memcpy(a, &x[i], sizeof(T));
        memcpy(b, &z[i], sizeof(T));
        for (size_t k = 0; k < sizeof(T); ++k)
            EXPECT_EQ(a[k], b[sizeof(T) - 1 - k]);
    }
}

// A worker's partial sum is rounded to double before the partials are added: with the
// chunks {2^53, 1} and {-2^53} the 1 is lost, which the single-thread sum keeps.
using DvectorMath = with_pools;
TEST_F(DvectorMath, PooledPartialsAreRoundedToDouble) {
    // 2^53 + 1 is the first positive integer that a double cannot hold; it rounds to 2^53.
    const double big = std::ldexp(1.0, 53);
    dvector x = make<dvector>({big, 1, -big}), ones = make<dvector>({1, 1, 1});
    EXPECT_EQ(x.dot_serial(ones), 1);
    EXPECT_EQ(x.dot(ones, 0, &pool_of(2)), 0); // chunks 1..2 and 3..3
    EXPECT_EQ(x.dot(ones, 0, &pool_of(3)), 0); // 1..2, 3..3 and an empty chunk
    // The partials 2^53, 1 and -2^53 added in that order keep the 1 only in a sum wider than
    // double. So it is the partials that are rounded, not their running sum.
    EXPECT_EQ(x.dot(ones, 0, &pool_of(8)), 1); // one element per chunk, each exact
}

// The pooled sum of squares squares each float in single precision, the single-thread one
// in double.
using SvectorMath = with_pools;
TEST_F(SvectorMath, PooledSelfdotSquaresInSinglePrecision) {
    // e * e is 1 + 2^-11 + 2^-24. The last term is half a unit of a float near 1, and the tie
    // rounds it away, so the single-precision square is 1 + 2^-11.
    const float e = 1 + std::ldexp(1.0f, -12);
    svector x = make<svector>({e, e});
    const double exact = 2 * (double(e) * double(e));
    const double rounded = 2 * double(e * e);
    // Guards against a build that evaluates float products with extra precision, where the two
    // expected values would coincide.
    ASSERT_NE(exact, rounded);
    EXPECT_EQ(x.selfdot_serial(), exact);
    EXPECT_EQ(x.selfdot(0, nullptr), exact);
    EXPECT_EQ(x.selfdot(0, &pool_of(2)), rounded);
    // Called directly, the range form gives the single-precision result too, so it does not agree
    // bit for bit with selfdot_serial over the same elements.
    EXPECT_EQ(x.selfdot_range(1, 2), rounded);
    // 9 + 16 = 25 is exact in both precisions, so here the two forms agree.
    svector small = make<svector>({3, 4});
    EXPECT_EQ(small.selfdot(0, &pool_of(2)), 25);
    EXPECT_EQ(small.selfdot_serial(), 25);
}

} // namespace
