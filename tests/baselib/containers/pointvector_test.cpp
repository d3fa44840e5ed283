/*
 * Runs the point vectors and their nested arrays through storage, editing, sorting, lookup,
 * interpolation and printing. The typed suite repeats its cases for eight vector types, building
 * points from a number with point_number and checking them with same_point or numbers_of; the
 * plain tests cover behaviour tied to one coordinate type or needing worked values. Positions are
 * 1-based, both as subscripts and as results of append, enlist and sort_index. Storage checks
 * compare bytes_now with a baseline taken before the allocation being measured.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/lpointvector.h"
#include "baselib/containers/npointvector.h"
#include "baselib/containers/spointvector.h"
#include "baselib/vectortest.h"
#include "baselib/written.h"

using vectortest::bytes_now;
using vectortest::error_of;

namespace {

// The k-th distinct point of a member's type, for filling vectors with recognisable values.
template <class P> P point_number(int k) {
    // The coordinates follow different formulas, so a swapped or dropped one shows up: k = 1 gives
    // x 1, y 3, z 5, w 7. The requires tests let one template serve points with two, three or four
    // coordinates.
    P p;
    p.x = static_cast<decltype(p.x)>(k);
    p.y = static_cast<decltype(p.y)>(2 * k + 1);
    if constexpr (requires { p.z; }) p.z = static_cast<decltype(p.z)>(3 * k + 2);
    if constexpr (requires { p.w; }) p.w = static_cast<decltype(p.w)>(4 * k + 3);
    return p;
}

template <class P> bool same_point(const P &a, const P &b) {
    // Comparing bytes covers whichever coordinates P has, but it is stricter than ==: 0.0 and -0.0
    // count as different.
    return memcmp(&a, &b, sizeof(P)) == 0;
}

template <class V> std::vector<int> numbers_of(const V &v) {
    std::vector<int> k;
    for (const auto &p : v)
        k.push_back(static_cast<int>(p.x));
    // Reading x alone is enough because point_number stores k there unchanged. It tells nothing
    // about the other coordinates, which need same_point.
    return k;
}

template <class V> class PointVector : public ::testing::Test {};
using point_members = ::testing::Types<dpointvector, dpoint3vector, dpoint4vector, lpointvector,
                                       lpoint3vector, npointvector, spointvector, spoint3vector>;
TYPED_TEST_SUITE(PointVector, point_members);

TYPED_TEST(PointVector, StorageIsCountedAndZeroedAndKeptOnResize) {
    using P = typename TypeParam::point_type;
    uint64_t before = bytes_now();
    {
        TypeParam v;
        v.create(0, 10);
        EXPECT_EQ(v.length(), 0);
        EXPECT_EQ(v.capacity(), 10);
        // Room for 10 points is counted as 11, one slot beyond the capacity; the same rule gives
        // 31 after the resize to 30.
        EXPECT_EQ(bytes_now() - before, 11 * sizeof(P));

        for (int k = 1; k <= 6; ++k)
            v.append(point_number<P>(k));
        // Shrinking to 2 must leave points 3 to 6 in the storage, and growing to 30 must carry
        // them over as well. A reallocation that copied just the current length would lose them
        // and fail the check below.
        v.resize(2, -1);
        v.resize(30, -1);
        EXPECT_EQ(bytes_now() - before, 31 * sizeof(P));
        for (int k = 1; k <= 6; ++k)
            EXPECT_TRUE(same_point(v[k], point_number<P>(k))) << k;
        for (int k = 7; k <= 30; ++k)
            EXPECT_TRUE(same_point(v[k], P{})) << k;
        v.release();
        EXPECT_EQ(bytes_now(), before);
    }
    EXPECT_EQ(bytes_now(), before);
}

TYPED_TEST(PointVector, AppendsGrowByAQuarterAndEight) {
    using P = typename TypeParam::point_type;
    TypeParam v;
    std::vector<int32_t> capacities;
    for (int k = 1; k <= 50; ++k) {
        EXPECT_EQ(v.append(point_number<P>(k)), k);
        if (capacities.empty() || capacities.back() != v.capacity())
            capacities.push_back(v.capacity());
    }
    // Each step is the old capacity plus a quarter of it, rounded down, plus 8: 0 gives 8, then
    // 8+2+8 = 18, 18+4+8 = 30, 30+7+8 = 45 and 45+11+8 = 64.
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 18, 30, 45, 64}));
    EXPECT_EQ(v.append2(point_number<P>(51), point_number<P>(52)), 52);
    EXPECT_EQ(v.append3(point_number<P>(53), point_number<P>(54), point_number<P>(55)), 55);
    for (int k = 1; k <= 55; ++k)
        EXPECT_TRUE(same_point(v[k], point_number<P>(k)));
}

TYPED_TEST(PointVector, InsertRemovePopFillAndAssign) {
    using P = typename TypeParam::point_type;
    TypeParam v;
    for (int k : {1, 2, 3})
        v.append(point_number<P>(k));
    v.insert_at(2, point_number<P>(9));
    EXPECT_EQ(numbers_of(v), (std::vector<int>{1, 9, 2, 3}));
    v.insert_at(5, point_number<P>(8)); // one past the end appends
    EXPECT_EQ(numbers_of(v), (std::vector<int>{1, 9, 2, 3, 8}));
    // Positions 0 and 6 lie just outside the five elements, and removing there changes nothing.
    v.remove_at(0);
    v.remove_at(6);
    EXPECT_EQ(v.length(), 5);
    v.remove_at(1);
    EXPECT_EQ(numbers_of(v), (std::vector<int>{9, 2, 3, 8}));

    EXPECT_TRUE(same_point(v.pop(), point_number<P>(8)));
    EXPECT_EQ(v.length(), 3);

    TypeParam copy;
    copy.assign(v);
    EXPECT_EQ(numbers_of(copy), numbers_of(v));
    // Filling the copy and then finding v unchanged shows that assign duplicates the points and
    // does not share storage.
    copy.fill(point_number<P>(4));
    EXPECT_EQ(numbers_of(copy), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(numbers_of(v), (std::vector<int>{9, 2, 3}));

    TypeParam empty;
    // Popping an empty vector yields a zero point and leaves the length at 0, not -1.
    EXPECT_TRUE(same_point(empty.pop(), P{}));
    EXPECT_EQ(empty.length(), 0);
}

TYPED_TEST(PointVector, ReferenceViewsAreRefusedUnderTheirOwnName) {
    using P = typename TypeParam::point_type;
    P points[2] = {point_number<P>(1), point_number<P>(2)};
    // The view stands on the caller's array, which it does not own, so release and resize must
    // fail and leave the points untouched.
    vectortest::view_of<TypeParam> view(points, 2);
    std::string name = TypeParam::traits_type::name;
    EXPECT_EQ(error_of([&] { view.release(); }), "Illegal " + name + " Reference Release");
    std::string debug = vectortest::debug_text([&] {
        EXPECT_EQ(error_of([&] { view.resize(5, -1); }), "Illegal " + name + " Reference Resize");
    });
    EXPECT_NE(debug.find("REF=1\n"), std::string::npos);
    EXPECT_TRUE(same_point(points[1], point_number<P>(2)));
}

// Whatever the order of the points, the index sort puts the key coordinate in ascending order
// and is a permutation of the positions.
TYPED_TEST(PointVector, IndexSortOrdersTheKeyCoordinate) {
    using P = typename TypeParam::point_type;
    // The x value 3 occurs three times, and 1 and 4 each occur twice among the ys. The checks
    // accept equal neighbours, so no order is promised among ties.
    const int xs[] = {5, 3, 9, 3, 1, 7, 2, 8, 3, 6, 0, 4};
    const int ys[] = {2, 8, 1, 1, 9, 4, 4, 0, 7, 3, 5, 6};
    TypeParam v;
    for (int i = 0; i < 12; ++i) {
        P p{};
        p.x = static_cast<decltype(p.x)>(xs[i]);
        p.y = static_cast<decltype(p.y)>(ys[i]);
        v.append(p);
    }
    // Selector 1 sorts by x; the other values tried, including 0 and a negative one, sort by y.
    for (int32_t selector : {1, 2, 0, -4}) {
        lvector index;
        index.resize(3, -1); // a wrong length is replaced
        v.sort_index(index, selector);
        ASSERT_EQ(index.length(), 12);
        std::vector<bool> seen(13, false);
        for (int32_t i = 1; i <= 12; ++i) {
            // These two range checks are ASSERTs because the value subscripts seen next; its 13
            // entries leave slot 0 unused for 1-based positions.
            ASSERT_GE(index[i], 1);
            ASSERT_LE(index[i], 12);
            EXPECT_FALSE(seen[index[i]]);
            seen[index[i]] = true;
        }
        for (int32_t i = 1; i < 12; ++i) {
            const P &a = v[index[i]];
            const P &b = v[index[i + 1]];
            if (selector == 1)
                EXPECT_LE(a.x, b.x);
            else
                EXPECT_LE(a.y, b.y);
        }
    }
    TypeParam empty;
    lvector index;
    empty.sort_index(index, 1);
    EXPECT_EQ(index.length(), 0);
}

TEST(PointVector, IndexSortOfTheSmallExample) {
    dpointvector v;
    v.append3({3, 1}, {1, 2}, {2, 0});
    struct Case {
        int32_t selector;
        std::vector<int32_t> expected;
    };
    // The x values 3, 1, 2 give the order 2, 3, 1, and the y values 1, 2, 0 give 3, 1, 2. The
    // result lists positions in sorted order, not the rank of each point.
    const Case cases[] = {{1, {2, 3, 1}}, {2, {3, 1, 2}}, {0, {3, 1, 2}}, {7, {3, 1, 2}}};
    for (const Case &c : cases) {
        lvector index;
        v.sort_index(index, c.selector);
        EXPECT_EQ(std::vector<int32_t>(index.begin(), index.end()), c.expected) << c.selector;
    }
}

// Integer keys compare as their own type: signed for lpoint, unsigned for npoint.
TEST(PointVector, IntegerKeysKeepTheirSignedness) {
    lpointvector l;
    l.append3({5, 0}, {-70000, 0}, {0, 0});
    lvector index;
    l.sort_index(index, 1);
    EXPECT_EQ(std::vector<int32_t>(index.begin(), index.end()), (std::vector<int32_t>{2, 3, 1}));

    npointvector n;
    // As signed 16-bit values, 40000 and 65535 would be negative and sort ahead of 5, giving 1, 3,
    // 2.
    n.append3({0, 40000}, {0, 5}, {0, 65535});
    n.sort_index(index, 2);
    EXPECT_EQ(std::vector<int32_t>(index.begin(), index.end()), (std::vector<int32_t>{2, 1, 3}));
}

TEST(PointVector, EnlistWithAToleranceIsStrict) {
    struct Case {
        double tol;
        int32_t position, length;
    };
    // The point (1,1) is 1 away from the first point in both coordinates and 0.5 from the second
    // in x. Tolerance 1 therefore skips the first and finds the second, while 0.5 finds neither
    // and appends at 3. Tolerance 0 cannot match even an equal point.
    const Case cases[] = {{1, 2, 2}, {0.5, 3, 3}, {0, 3, 3}, {0.51, 2, 2}};
    for (const Case &c : cases) {
        dpointvector d;
        d.append2({0, 0}, {1.5, 1});
        EXPECT_EQ(d.enlist({1, 1}, c.tol), c.position) << c.tol;
        EXPECT_EQ(d.length(), c.length);
        // A match returns the stored point unaltered, so x stays 1.5; the new point's x of 1 is
        // seen only after an append.
        EXPECT_EQ(d[c.position].x, c.position == 3 ? 1 : 1.5);

        spointvector s;
        s.append2({0, 0}, {1.5f, 1});
        EXPECT_EQ(s.enlist({1, 1}, static_cast<float>(c.tol)), c.position) << c.tol;
        EXPECT_EQ(s.length(), c.length);
    }

    // Every coordinate must be near, z included; the first near point wins; NaN never is.
    dpoint3vector p;
    p.append3({0, 0, 0}, {0, 0, 5}, {0, 0, 5.1});
    // Both z = 5 and z = 5.1 lie about 0.05 away, so this shows that the lower position is
    // returned.
    EXPECT_EQ(p.enlist({0, 0, 5.05}, 0.1), 2);
    EXPECT_EQ(p.enlist({0, 0, 2}, 0.1), 4);
    EXPECT_EQ(p.enlist({0, 0, 2}, 0.1), 4);
    double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so even a tolerance of 1e300 finds no match and the point is
    // appended.
    EXPECT_EQ(p.enlist({nan, 0, 0}, 1e300), 5);
    EXPECT_EQ(p.enlist({0, 0, 0}, 1e-9), 1);
}

TEST(PointVector, ExactEnlistOfIntegerTriples) {
    lpoint3vector v;
    v.append3({1, 2, 3}, {0, 0, 0}, {3, 2, 1});
    v.append({4, 5, 6});
    EXPECT_EQ(v.enlist({4, 5, 6}), 4);
    EXPECT_EQ(v.length(), 4);
    EXPECT_EQ(v.enlist({0, 0, 0}), 2);
    // Differing from the fourth triple in z alone is enough to make this a new entry.
    EXPECT_EQ(v.enlist({4, 5, 7}), 5);
    EXPECT_EQ(v.length(), 5);
}

TEST(PointVector, InterpolationAlongParameters) {
    dpoint3vector v;
    const dpoint3 a{0, 0, 0}, b{4, 8, -4}, c{4, 0, 12};
    v.append3(a, b, c);
    dvector knots;
    knots.create(3, 3);
    knots[1] = 0;
    knots[2] = 1;
    knots[3] = 2;
    struct Case {
        double t;
        dpoint3 expected;
    };
    // Parameters outside the knots are held at the end points. Inside, 0.25 gives a quarter of b,
    // (1,2,-1), and 1.5 the midpoint of b and c, (4,4,4). These values are exact in binary, which
    // allows EXPECT_EQ.
    const Case cases[] = {
        {-1, a}, {0, a}, {0.25, {1, 2, -1}}, {1, b}, {1.5, {4, 4, 4}}, {2, c}, {2.5, c},
    };
    // The hint is just a starting guess: 0 and 99 name no interval here, yet the result must be
    // the same.
    for (int32_t start_hint : {0, 1, 2, 99}) {
        for (const Case &k : cases) {
            int32_t hint = start_hint;
            dpoint3 p = v.interpolate(k.t, knots, hint);
            EXPECT_EQ(p.x, k.expected.x) << k.t;
            EXPECT_EQ(p.y, k.expected.y) << k.t;
            EXPECT_EQ(p.z, k.expected.z) << k.t;
        }
    }
    // The hint comes back holding the interval found.
    int32_t hint = 0;
    v.interpolate(1.5, knots, hint);
    EXPECT_EQ(hint, 2);
    v.interpolate(0.5, knots, hint);
    EXPECT_EQ(hint, 1);

    // The fourth coordinate is interpolated too.
    dpoint4vector w;
    w.append2({0, 0, 0, 10}, {2, 2, 2, 20});
    hint = 0;
    dpoint4 q = w.interpolate(0.5, knots, hint);
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.w, 15);
}

// Knots that do not cover every point would be read past their end.
TEST(PointVector, InterpolationRefusesTooFewKnots) {
    dpoint3vector v;
    v.append3({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    dvector knots;
    knots.create(2, 2);
    knots[2] = 1;
    int32_t hint = 0;
    // The message gives the number of points first, then the number of knots.
    EXPECT_EQ(error_of([&] { v.interpolate(0.5, knots, hint); }),
              "Length Error 3:2 in dpoint3vector::interpolate");

    dpoint3vector one, none;
    one.append({7, 8, 9});
    // With a single point there is no interval to interpolate over, so that point is returned; an
    // empty vector gives zero.
    EXPECT_EQ(one.interpolate(0, knots, hint).z, 9);
    EXPECT_EQ(none.interpolate(0, knots, hint).z, 0);
}

// Knots that run on past the points: the last point's knot gives the last point, and nothing
// past the points is read.
TEST(PointVector, InterpolationAtTheLastPointsKnot) {
    dpoint3vector v;
    v.append2({0, 0, 0}, {1, 2, 3});
    dvector knots;
    knots.create(4, 4);
    for (int32_t i = 1; i <= 4; ++i)
        knots[i] = i;
    int32_t hint = 0;
    // Knot 2 also begins the interval from 2 to 3, whose right end would need a third point that v
    // does not have.
    dpoint3 p = v.interpolate(2.0, knots, hint);
    EXPECT_EQ(p.z, 3);
    p = v.interpolate(1.5, knots, hint);
    EXPECT_DOUBLE_EQ(p.y, 1.0);
}

TEST(PointVector, PrintsOnePointPerLine) {
    struct Case {
        std::function<void(FILE *)> print;
        const char *expected;
    };
    dpointvector d;
    d.append2({1, -2}, {0.5, 3});
    dpoint3vector d3;
    d3.append({1, 2, 3});
    dpoint4vector d4;
    d4.append({1, 2, 3, 4});
    spointvector s;
    s.append({0.5f, 2});
    spoint3vector s3;
    s3.append({1, 2, 3});
    lpointvector l;
    l.append2({1, -2}, {300, 4});
    lpoint3vector l3;
    l3.append({1, 2, 3});
    npointvector n;
    n.append({65535, 0});
    // For floating coordinates the last argument n gives fields n+1 wide with n-2 decimals, so 4
    // prints " 1.00". For integers it is the field width itself, and a longer number such as 65535
    // widens its field. An empty vector still prints its heading.
    const Case cases[] = {
        {[&](FILE *f) { d.print(f, "d", 4); },
         "\n        d\n    1 ( 1.00,-2.00)\n    2 ( 0.50, 3.00)\n"},
        {[&](FILE *f) { d3.print(f, "d3", 3); }, "\n        d3\n    1 ( 1.0, 2.0, 3.0)\n"},
        {[&](FILE *f) { d4.print(f, "d4", 3); }, "\n        d4\n    1 ( 1.0, 2.0, 3.0, 4.0)\n"},
        {[&](FILE *f) { s.print(f, "s", 3); }, "\n        s\n    1 ( 0.5, 2.0)\n"},
        {[&](FILE *f) { s3.print(f, "", 3); }, "\n        \n    1 ( 1.0, 2.0, 3.0)\n"},
        {[&](FILE *f) { l.print(f, "l", 4); },
         "\n        l\n    1 (   1,  -2)\n    2 ( 300,   4)\n"},
        {[&](FILE *f) { l3.print(f, "l3", 2); }, "\n        l3\n    1 ( 1, 2, 3)\n"},
        {[&](FILE *f) { n.print(f, "n", 1); }, "\n        n\n    1 (65535,0)\n"},
        {[&](FILE *f) { dpointvector().print(f, "e", 3); }, "\n        e\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.print), c.expected);
}

TEST(PointVector, AddRowGrowsByEightAndDropRowKeepsStorage) {
    dpointvector2 a;
    a.ResizeAll(3, 2);
    a[3].fill({1, 1});
    uint64_t before = bytes_now();
    EXPECT_EQ(a.AddRow(), 4);
    EXPECT_EQ(a.capacity(), 11);
    // The growth is paid for in vector objects alone, 3 to 11 rows; the added row has no point
    // storage yet.
    EXPECT_EQ(bytes_now() - before, 8 * sizeof(dpointvector));
    EXPECT_EQ(a.AddRow(), 5);
    EXPECT_EQ(a.capacity(), 11);

    EXPECT_EQ(a.DropRow(), 4);
    EXPECT_EQ(a.DropRow(), 3);
    EXPECT_EQ(a.DropRow(), 2);
    // DropRow lowers the count without releasing the row, so the third row returns with its two
    // points.
    EXPECT_EQ(a.AddRow(), 3); // the element comes back as it was
    EXPECT_EQ(a[3].length(), 2);
    EXPECT_EQ(a[3][2].y, 1);

    dpointvector3 b;
    EXPECT_EQ(b.DropRow(), 0); // an empty array stays empty
    EXPECT_EQ(b.AddRow(), 1);
    EXPECT_EQ(b.capacity(), 8);
}

TEST(PointVector, NestedPointArraysPrintWithoutAHeadingOfTheirOwn) {
    dpointvector3 a;
    a.ResizeAll(2, 2);
    a[1][2].append({1, 2});
    a[2][1].append({3, 4});
    std::string expected;
    for (int32_t i = 1; i <= 2; ++i)
        for (int32_t j = 1; j <= 2; ++j) {
            std::string label = "a[" + std::to_string(i) + "][" + std::to_string(j) + "]";
            expected += written([&](FILE *f) { a[i][j].print(f, label.c_str(), 5); });
        }
    EXPECT_EQ(written([&](FILE *f) { a.Print(f, "a", 5); }), expected);
    // The expected text above comes from the same print code, so this literal anchors it to a
    // known layout.
    EXPECT_NE(expected.find("\n        a[1][2]\n    1 ( 1.000, 2.000)\n"), std::string::npos);

    spointvector2 s;
    s.Resize(1, -1);
    s[1].append({0.5f, 1});
    EXPECT_EQ(written([&](FILE *f) { s.Print(f, "s", 3); }), "\n        s[1]\n    1 ( 0.5, 1.0)\n");
}

TEST(PointVector, NestedPointArraysFillClearAndCopy) {
    spointvector3 a;
    a.ResizeAll(2, 3);
    for (spointvector2 &e : a)
        e.ResizeAll(3, 2);
    a.Fill({7, 8});
    EXPECT_EQ(a[2][3][2].y, 8);

    spointvector3 b;
    // CreateLike reproduces the 2 by 3 by 2 shape with zeroed points; the values arrive only with
    // Assign.
    b.CreateLike(a);
    EXPECT_EQ(b[2][3].length(), 2);
    EXPECT_EQ(b[2][3][2].y, 0);
    b.Assign(a);
    EXPECT_EQ(b[2][3][2].y, 8);

    dpointvector2 c;
    c.ResizeAll(3, 4);
    c.Resize(1, -1);
    // Clear also empties rows 2 and 3, which lie beyond the count of 1, and each row keeps its
    // capacity of 4.
    c.Clear();
    EXPECT_EQ(c.count(), 1);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(c[i].length(), 0);
        EXPECT_EQ(c[i].capacity(), 4);
    }
}

} // namespace
