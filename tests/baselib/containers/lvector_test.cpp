/*
 * Runs one set of arithmetic, sizing and refusal tests over five integer vector classes that
 * differ in element width and sign, then tests the rules that depend on the sign. Expected results
 * are computed in 64 bits and cut down to the element type, so a single table serves all five
 * classes. The last tests look at memory figures per thread, for which a helper registers a second
 * thread and runs work on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/ivector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/containers/uvector.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

// The list is 64-bit so that it can hold both -1 and 4294967295. The cast then keeps the low bits
// that fit the element, and each value is appended in order.
template <class V> V make(std::initializer_list<int64_t> values) {
    V v;
    for (int64_t k : values)
        v.append(static_cast<typename V::value_type>(k));
    return v;
}

// Widening to 64 bits keeps the element's own reading of its bits: 65535 in an nvector stays
// 65535, and -1 in an ivector stays -1.
template <class V> std::vector<int64_t> values_of(const V &v) {
    std::vector<int64_t> out;
    for (int32_t i = 1; i <= v.length(); ++i)
        out.push_back(static_cast<int64_t>(v[i]));
    return out;
}

// The arithmetic of every integer member, checked against the same operation done on wide
// integers and reduced to the element width: results wrap, division truncates.
template <class V> class IntegerVector : public ::testing::Test {};
using IntegerMembers = ::testing::Types<lvector, nvector, ivector, uvector, bvector>;
// Each TYPED_TEST below is instantiated once per listed class, so a new class added to the list
// gets all of them.
TYPED_TEST_SUITE(IntegerVector, IntegerMembers);

// A product of wide integers, wrapping instead of overflowing.
int64_t times(int64_t a, int64_t b) {
    // Signed overflow is undefined in C++, while unsigned multiplication wraps modulo 2^64. The
    // low bits are the same either way, and those are what the narrower result is taken from.
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t plus(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Keeps the bits that fit T and widens them again with T's sign. For example, -3 becomes 253 with
// an 8-bit unsigned T and stays -3 with a signed one.
template <class T> int64_t reduce(int64_t wide) {
    return static_cast<int64_t>(static_cast<T>(static_cast<uint64_t>(wide)));
}

TYPED_TEST(IntegerVector, ArithmeticWrapsToTheElementWidth) {
    using V = TypeParam;
    using T = typename V::value_type;
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    // The two lists are used pairwise and hold the limits of the type and values near them, so
    // that sums and products leave its range. An entry of ys must not become zero when cast to an
    // element type, since div and quot refuse zero divisors.
    const std::vector<int64_t> xs = {0, 1, 7, hi, lo, hi - 3, lo + 2, -7};
    const std::vector<int64_t> ys = {3, hi, 2, 1, lo + 5, -2, 5, 9};
    auto as_t = [](int64_t k) { return reduce<T>(k); };
    // Division depends on the high bits, so both operands must be reduced first. The last pair is
    // -7 and 9: as a byte -7 is 249 and the quotient is 27, while dividing the unreduced numbers
    // would give 0.
    auto trunc_div = [&](int64_t a, int64_t b) {
        a = as_t(a);
        b = as_t(b);
        return as_t(a / b); // wide division: no overflow at the minimum over -1
    };
    V x0, y;
    for (size_t i = 0; i < xs.size(); ++i) {
        x0.append(static_cast<T>(xs[i]));
        y.append(static_cast<T>(ys[i]));
    }
    const T c = static_cast<T>(-3);
    // This is c as the element type reads it. For bytes it is 253, so the expected quotient of
    // divc is formed with 253 and not with -3.
    const int64_t cw = as_t(-3);
    // run applies the operation to a vector that starts as a copy of x0. expect receives the
    // unreduced entries of xs and ys and has to do its own reduction.
    struct row {
        const char *what;
        std::function<void(V &)> run;
        std::function<int64_t(int64_t, int64_t)> expect; // (x[i], y[i])
    };
    // addw adds c times y and subw subtracts it. For an lvector the first pair, 0 and 3 with c =
    // -3, gives -9 and 9. For bytes the -9 wraps to 247.
    std::vector<row> rows = {
        {"negate", [](V &v) { v.negate(); }, [&](int64_t a, int64_t) { return as_t(-as_t(a)); }},
        {"abs", [](V &v) { v.abs(); },
         [&](int64_t a, int64_t) { return as_t(a) < 0 ? as_t(-as_t(a)) : as_t(a); }},
        {"add", [&](V &v) { v.add(y); }, [&](int64_t a, int64_t b) { return as_t(a + b); }},
        {"sub", [&](V &v) { v.sub(y); }, [&](int64_t a, int64_t b) { return as_t(a - b); }},
        {"mul", [&](V &v) { v.mul(y); },
         [&](int64_t a, int64_t b) { return as_t(times(as_t(a), as_t(b))); }},
        {"div", [&](V &v) { v.div(y); }, trunc_div},
        {"addw", [&](V &v) { v.addw(c, y); },
         [&](int64_t a, int64_t b) { return as_t(plus(as_t(a), times(cw, as_t(b)))); }},
        {"subw", [&](V &v) { v.subw(c, y); },
         [&](int64_t a, int64_t b) { return as_t(plus(as_t(a), times(-cw, as_t(b)))); }},
        {"addc", [&](V &v) { v.addc(c); }, [&](int64_t a, int64_t) { return as_t(a + cw); }},
        {"subc", [&](V &v) { v.subc(c); }, [&](int64_t a, int64_t) { return as_t(a - cw); }},
        {"mulc", [&](V &v) { v.mulc(c); },
         [&](int64_t a, int64_t) { return as_t(times(as_t(a), cw)); }},
        {"divc", [&](V &v) { v.divc(c); }, [&](int64_t a, int64_t) { return trunc_div(a, cw); }},
        {"rsubc", [&](V &v) { v.rsubc(c); }, [&](int64_t a, int64_t) { return as_t(cw - a); }},
        {"sum", [&](V &v) { v.sum(x0, y); }, [&](int64_t a, int64_t b) { return as_t(a + b); }},
        {"diff", [&](V &v) { v.diff(x0, y); }, [&](int64_t a, int64_t b) { return as_t(a - b); }},
        {"prod", [&](V &v) { v.prod(x0, y); },
         [&](int64_t a, int64_t b) { return as_t(times(as_t(a), as_t(b))); }},
        {"quot", [&](V &v) { v.quot(x0, y); }, trunc_div},
        {"abs_of", [&](V &v) { v.abs_of(x0); },
         [&](int64_t a, int64_t) { return as_t(a) < 0 ? as_t(-as_t(a)) : as_t(a); }},
    };
    for (const row &r : rows) {
        // A fresh copy is taken for each operation because they overwrite their receiver. Without
        // it a result would depend on the rows before it.
        V x;
        x.assign(x0);
        r.run(x);
        ASSERT_EQ(x.length(), x0.length()) << r.what;
        // The vectors count from 1 and the lists of inputs from 0, hence the i - 1.
        for (int32_t i = 1; i <= x.length(); ++i)
            EXPECT_EQ(static_cast<int64_t>(x[i]), r.expect(xs[i - 1], ys[i - 1]))
                << r.what << " at " << i;
    }
}

TYPED_TEST(IntegerVector, ThreeOperandFormsSizeTheirReceiver) {
    using V = TypeParam;
    V x = make<V>({1, 2, 3}), y = make<V>({4, 5, 6});
    V z;
    z.sum(x, y);
    EXPECT_EQ(values_of(z), (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ(z.capacity(), 8); // the smaller of x's and y's capacities
    V big;
    // The receiver already has room for 20, so its length drops from 20 to 3 and its capacity
    // stays.
    big.create(20, 20);
    big.diff(y, x);
    EXPECT_EQ(values_of(big), (std::vector<int64_t>{3, 3, 3}));
    EXPECT_EQ(big.capacity(), 20);
    // z may be one of its operands.
    x.prod(x, y);
    EXPECT_EQ(values_of(x), (std::vector<int64_t>{4, 10, 18}));
}

TYPED_TEST(IntegerVector, ShortOperandsAndZeroDivisorsAreRefused) {
    using V = TypeParam;
    // The class name comes from the traits, so the expected messages fit whichever class is being
    // tested.
    const std::string name = V::traits_type::name;
    // The zero divisor stands second on purpose. The first division, 6 / 2, would be possible, so
    // a check made while dividing would leave a 3 in x. The final comparison shows that the
    // refusal comes before any element is written.
    V x = make<V>({6, 8, 9}), shorter = make<V>({1, 2}), zeros = make<V>({2, 0, 1});
    EXPECT_EQ(error_of([&] { x.add(shorter); }), "Length Error 3:2 in " + name + "::add");
    EXPECT_EQ(error_of([&] { x.sum(x, shorter); }), "Length Error 3:2 in " + name + "::sum");
    EXPECT_EQ(error_of([&] { x.div(zeros); }), "Division by zero in " + name + "::div");
    EXPECT_EQ(error_of([&] { x.divc(0); }), "Division by zero in " + name + "::divc");
    V z;
    EXPECT_EQ(error_of([&] { z.quot(x, zeros); }), "Division by zero in " + name + "::quot");
    EXPECT_EQ(values_of(x), (std::vector<int64_t>{6, 8, 9})); // refused before any change
}

TYPED_TEST(IntegerVector, ValuesAreTakenByTheirLowBits) {
    using V = TypeParam;
    using T = typename V::value_type;
    // For the narrower elements wrap is 256 or 65536, whose low bits are all zero. The cast turns
    // it into 0, which enlist refuses, and wrap + 5 turns into 5.
    if constexpr (sizeof(T) < 4) {
        const int64_t wrap = int64_t(1) << (8 * sizeof(T));
        V v;
        EXPECT_EQ(error_of([&] { v.enlist(static_cast<T>(wrap)); }), "ENLIST 0");
        v.append(static_cast<T>(wrap + 5));
        EXPECT_EQ(v.find(5), 1);
    }
}

// ---- signed and unsigned rules ----------------------------------------------------------------

TEST(IntegerVectorRules, UnsignedMembersCompareAndDivideUnsigned) {
    // The first elements of u and l have the same 32 bits. Read as unsigned they are the largest
    // value and sort last, read as signed they are -1 and sort first.
    uvector u = make<uvector>({4294967295, 1, 2});
    lvector l = make<lvector>({-1, 1, 2});
    u.sort();
    l.sort();
    EXPECT_EQ(values_of(u), (std::vector<int64_t>{1, 2, 4294967295}));
    EXPECT_EQ(values_of(l), (std::vector<int64_t>{-1, 1, 2}));

    nvector n = make<nvector>({3, 65535, 2});
    n.sort();
    EXPECT_EQ(values_of(n), (std::vector<int64_t>{2, 3, 65535}));
    ivector i = make<ivector>({3, -1, 2});
    i.sort();
    EXPECT_EQ(values_of(i), (std::vector<int64_t>{-1, 2, 3}));
    bvector b = make<bvector>({200, 3, 100});
    b.sort();
    EXPECT_EQ(values_of(b), (std::vector<int64_t>{3, 100, 200}));

    uvector big = make<uvector>({4294967295});
    // Unsigned division gives 2147483647, where a signed one would see -1 / 2 and give 0.
    big.divc(2);
    EXPECT_EQ(big[1], 2147483647u);
    lvector minus7 = make<lvector>({-7});
    minus7.divc(2);
    // Signed division truncates toward zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(minus7[1], -3);

    // The index sort of a uvector fills a uvector, and orders unsigned.
    uvector index;
    // The smallest key, 0, stands at position 2, then 7 at 3 and the largest at 1. Signed
    // comparison would see -1, 0, 7 and give 1, 2, 3.
    make<uvector>({4294967295, 0, 7}).sort_index(index);
    EXPECT_EQ(values_of(index), (std::vector<int64_t>{2, 3, 1}));
    lvector lindex;
    make<nvector>({65535, 0, 7}).sort_index(lindex);
    EXPECT_EQ(values_of(lindex), (std::vector<int64_t>{2, 3, 1}));
}

TEST(IntegerVectorRules, FindEitherSignNegatesIn32Bits) {
    struct row {
        const char *what;
        std::function<int32_t()> find;
        int32_t expected;
    };
    std::vector<row> rows = {
        {"lvector",
         [] {
             // The search takes the first element that equals either 5 or -5, so -5 at position 2
             // wins over the exact match behind it.
             return make<lvector>({9, -5, 5}).find_either_sign(5);
         },
         2},
        {"lvector minimum", [] { return make<lvector>({INT32_MIN}).find_either_sign(INT32_MIN); },
         1},
        {"ivector",
         [] {
             return make<ivector>({9, -5}).find_either_sign(5);
         },
         2},
        {"ivector -32768 matches only itself",
         [] { return make<ivector>({-32768}).find_either_sign(-32768); }, 1},
        {"ivector no +32768", [] { return make<ivector>({5}).find_either_sign(-32768); }, 0},
        {"nvector 65531 is not -5",
         [] {
             // An element is widened to 32 bits before it is compared. The 16-bit 65531 becomes
             // +65531, which is not -5 although its low 16 bits agree, so the search goes on to
             // position 2.
             return make<nvector>({65531, 5}).find_either_sign(5);
         },
         2},
        {"uvector 2^32-5 is -5",
         [] {
             // Here the element fills all 32 bits, and 4294967291 has the same bits as -5, so it
             // does match.
             return make<uvector>({4294967291, 5}).find_either_sign(5);
         },
         1},
        {"bvector 251 is not -5",
         [] {
             return make<bvector>({251, 5}).find_either_sign(5);
         },
         2},
    };
    // The two minimum cases differ by width. Negating INT32_MIN wraps to itself in 32 bits, while
    // negating -32768 gives +32768, a value that no ivector element can have.
    for (const row &r : rows)
        EXPECT_EQ(r.find(), r.expected) << r.what;
}

TEST(IntegerVectorRules, SameMembersLooksUpTheOthersElements) {
    struct row {
        std::vector<int64_t> a, b;
        int32_t expected;
    };
    // Order does not matter, but a member without a counterpart in the other list gives 0. Two
    // empty lists count as having the same members.
    std::vector<row> rows = {
        {{1, 2, 3}, {3, 2, 1}, 1},
        {{1, 2}, {1, 2, 3}, 0},
        {{1, 2, 4}, {1, 2, 3}, 0},
        {{1, 1, 2}, {1, 2, 2}, 1}, // multiplicities are not compared
        {{}, {}, 1},
    };
    // Both a signed 32-bit and an unsigned 16-bit class get the same lists and must agree.
    for (const row &r : rows) {
        lvector a, b;
        nvector na, nb;
        for (int64_t k : r.a) {
            a.append(static_cast<int32_t>(k));
            na.append(static_cast<uint16_t>(k));
        }
        for (int64_t k : r.b) {
            b.append(static_cast<int32_t>(k));
            nb.append(static_cast<uint16_t>(k));
        }
        EXPECT_EQ(a.same_members(b), r.expected);
        EXPECT_EQ(na.same_members(nb), r.expected);
    }
}

TEST(IntegerVectorRules, PrintsUseTheElementsOwnValue) {
    lvector l = make<lvector>({255, -1});
    // One value per line forces a second line, which starts with a bar instead of the name. The
    // eight digits of -1 do not fit the width of 4 and are printed in full.
    EXPECT_EQ(written([&](FILE *f) { l.print_line_hex(f, "h", 4, 1); }), "h  ff\n | ffffffff\n");
    EXPECT_EQ(written([&](FILE *f) { l.print_line(f, "d", 4, 8); }), "d 255  -1\n");
    ivector i = make<ivector>({-1});
    EXPECT_EQ(written([&](FILE *f) { i.print_line(f, "", 3, 8); }), " -1\n");
    // The 16-bit -1 is widened with its sign before printing, so eight hex digits appear and not
    // four.
    EXPECT_EQ(written([&](FILE *f) { i.print_line_hex(f, "", 3, 8); }), "ffffffff\n");
    nvector n = make<nvector>({65535});
    EXPECT_EQ(written([&](FILE *f) { n.print_line(f, "", 6, 8); }), " 65535\n");
    uvector u = make<uvector>({4294967295});
    EXPECT_EQ(written([&](FILE *f) { u.print_line(f, "", 11, 8); }), " 4294967295\n");
    EXPECT_EQ(written([&](FILE *f) { u.print(f, "u", 11, 8); }),
              "\n        u\n    1 |  4294967295\n");
}

// ---- byte accounting across threads -------------------------------------------------------

// A registered thread of its own, for the tests that look at per-thread figures.
struct registered_thread {
    // The order of the members matters: the context takes the address of the table, and the slot
    // is reserved with the address of the context. The destructor frees the slot while both still
    // exist.
    TBtable table;
    ThreadContext context{stdout, stdout, &table, 0};
    int32_t slot = threadtable::reserve_slot(&context);
    ~registered_thread() { threadtable::free_slot(slot); }
    // The new thread claims the reserved slot before it runs the body, so that its allocations are
    // counted there. Joining before returning lets the body use the caller's locals by reference
    // and lets the caller read the figures afterwards. Several calls reuse the same slot.
    void run(const std::function<void()> &body) {
        std::thread t([&] {
            threadtable::claim_slot(slot);
            body();
        });
        t.join();
    }
};

TEST(Lvector, BytesAreCountedOnTheThreadThatAllocatesOrFrees) {
    registered_thread worker;
    uint64_t main_start = bytes_now();
    uint64_t worker_start = worker.context.bytes_in_use;
    lvector v;
    v.create(3, 10);
    // Ten elements plus position 0 at 4 bytes each make 44.
    EXPECT_EQ(bytes_now() - main_start, 44u);
    worker.run([&] {
        v.resize(3, 20); // 84 bytes taken and 44 given back, both on the worker
        v.release();
    });
    EXPECT_EQ(bytes_now() - main_start, 44u);
    // The worker takes 84, gives back 44 and then 84, a net change of -44. The counter is not tied
    // to a vector: the main thread keeps its 44 although the memory is gone. The subtraction is
    // unsigned and wraps if the start is below 44.
    EXPECT_EQ(worker.context.bytes_in_use, worker_start - 44);
}

TEST(Lvector, MemoryByThreadReportsEachSlotInKilobytes) {
    registered_thread worker;
    lvector big;
    // Capacity 4095 plus position 0 makes 4096 elements of 4 bytes, which is 16384 bytes.
    worker.run([&] { big.create(0, 4095); }); // 16 KB on the worker
    lvector kb;
    int32_t total = kb.memory_by_thread();
    // Positions equal slot numbers. The main thread's figure stands at position 0, which the
    // length does not count, hence the minus one.
    ASSERT_EQ(kb.length(), threadtable::slots_in_use() - 1);
    EXPECT_EQ(kb[worker.slot], static_cast<int32_t>(worker.context.bytes_in_use / 1024));
    EXPECT_EQ(kb[0], static_cast<int32_t>(current_context()->bytes_in_use / 1024));
    // The total may exceed the two figures because further slots can be registered, so the test
    // asks for a lower bound.
    EXPECT_GE(total, kb[worker.slot] + kb[0]);
    // Released on the worker so that the bytes are taken off the count they were added to.
    worker.run([&] { big.release(); });
}

TEST(Lvector, MemoryByThreadOnAnEmptyVectorWithOnlyTheMainThread) {
    // The expected length of 0 holds just when no slot but the main thread's is in use.
    if (threadtable::slots_in_use() != 1) GTEST_SKIP() << "other threads are registered";
    lvector kb;
    int32_t total = kb.memory_by_thread();
    EXPECT_EQ(kb.length(), 0);
    EXPECT_EQ(kb.capacity(), 0);
    // With no other slot the vector stays without storage, and the figure is available through the
    // return value alone.
    EXPECT_EQ(total, static_cast<int32_t>(current_context()->bytes_in_use / 1024));
}

TEST(Lvector, SortIndexIntoItselfSortsTheKeys) {
    lvector v = make<lvector>({30, 10, 20});
    // The vector is both the source of the keys and the receiver of the result. It ends up holding
    // the positions of 10, 20 and 30 in the old order, so the keys are gone.
    v.sort_index(v);
    EXPECT_EQ(values_of(v), (std::vector<int64_t>{2, 3, 1}));
}

} // namespace
