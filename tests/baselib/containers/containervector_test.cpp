/*
 * Exercises vectors whose elements are pointers to other containers, first as owners and then as
 * plain pointer lists. The owning tests let extend build the objects and end with release(true),
 * which deletes them again. The Lvectorv fixture stores addresses of its own members instead, so
 * its lists must not be released with that flag. Slots are numbered from 1, and the objects built
 * by extend exist up to the capacity, not just up to the length.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "baselib/containers/dmatrixv.h"
#include "baselib/containers/dvectorv.h"
#include "baselib/containers/lvectorv.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

TEST(Containervector, ExtendGrowsByAQuarterPlusAtLeastEight) {
    struct step {
        int32_t n, capacity;
    };
    // Each new capacity is the old one plus a quarter of it, rounded down, plus the larger of n
    // and 8. So 0 gives 8, then 8+2+8 = 18, 18+4+9 = 31 and 31+7+40 = 78. Even n = 0 grows the
    // vector.
    const step steps[] = {{1, 8}, {0, 18}, {9, 31}, {40, 78}};
    dvectorv v;
    v.create(0, 0);
    int32_t filled = 0;
    for (const step &s : steps) {
        SCOPED_TRACE(s.n);
        // There is no slot 1 to read before the first extend, so the pointer is taken only once
        // there is capacity.
        dvector *first = v.capacity() ? v[1] : nullptr;
        v.extend(s.n);
        EXPECT_EQ(v.capacity(), s.capacity);
        EXPECT_EQ(v.length(), 0);
        if (first) {
            EXPECT_EQ(v[1], first); // the cells made before stay where they were
        }
        // Only the slots added by this step are visited; each must already point to an empty
        // vector although the length is still 0.
        for (int32_t i = filled + 1; i <= v.capacity(); ++i) {
            ASSERT_NE(v[i], nullptr);
            EXPECT_EQ(v[i]->length(), 0);
        }
        filled = v.capacity();
    }
    v.release(true);

    dmatrixv m;
    m.extend(1);
    EXPECT_EQ(m.capacity(), 8);
    EXPECT_EQ(m[8]->rows() + m[8]->cols() + m[8]->allocated(), 0);
    m.release(true);
}

// Without the flag only the pointer array goes; with it every container's storage is
// released and the objects deleted, in use or not.
TEST(Containervector, ReleaseDecidesWhoOwnsTheContainers) {
    uint64_t bytes = bytes_now();
    dvector kept;
    kept.resize(5, 5);
    dvectorv v;
    v.create(2, 4);
    // kept is a local object, so this vector may only be released with false; true would delete
    // something that was not allocated with new.
    v[1] = &kept;
    v.release(false);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(kept.length(), 5);
    // The pointer array is gone, and what remains is kept's own storage, counted as one element
    // more than its capacity of 5.
    EXPECT_EQ(bytes_now() - bytes, 6 * sizeof(double));
    kept.release();

    lvectorv owned;
    // Asking for one slot yields eight, which is why owned[8] can be used below while the length
    // is 2.
    owned.extend(1);
    owned.resize(2, 0);
    owned[1]->resize(100, 100);
    owned[8]->resize(10, 10); // beyond the length: released too
    EXPECT_GT(bytes_now(), bytes);
    owned.release(true);
    EXPECT_EQ(bytes_now(), bytes);
}

TEST(Containervector, AssignAllCopiesIntoEverySlotInUse) {
    dmatrixv v;
    v.extend(1);
    v.resize(3, 0);
    dmatrix source;
    source.Create(2, 2, 0);
    source.SetDiagonal(0, 5);
    v.assign_all(source);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(v[i]->rows(), 2);
        EXPECT_EQ((*v[i])(2, 2), 5);
    }
    // Slot 4 exists but lies beyond the length of 3, so it keeps its empty matrix.
    EXPECT_EQ(v[4]->rows(), 0);
    v.release(true);
}

// Runs the same refusals for each container type, whose name appears in the messages. The view
// covers two null pointers on the stack, so nothing here needs releasing. A refused extend also
// writes a debug line, of which only fixed fragments are compared, and the capacity must still be
// 2 afterwards.
template <class V> void expect_reference_refusals(const std::string &name) {
    SCOPED_TRACE(name);
    typename V::value_type cells[2] = {};
    view_of<V> view(cells, 2);
    EXPECT_EQ(error_of([&] { view.release(true); }), "Illegal " + name + " Reference Release");
    EXPECT_EQ(error_of([&] { view.free(); }), "Illegal " + name + " Reference Release");
    std::string report = debug_text([&] {
        EXPECT_EQ(error_of([&] { view.extend(1); }), "Illegal " + name + " Reference Resize");
    });
    EXPECT_NE(report.find("(2,2,"), std::string::npos) << report;
    EXPECT_NE(report.find(") REF=1\n"), std::string::npos) << report;
    EXPECT_EQ(view.capacity(), 2);
}

TEST(Containervector, ReferenceHeadersRefuseReleaseAndResize) {
    expect_reference_refusals<dvectorv>("dvectorv");
    expect_reference_refusals<lvectorv>("lvectorv");
    expect_reference_refusals<dmatrixv>("dmatrixv");
}

// Lists of lvector pointers; the pointers are only compared, never followed.
class Lvectorv : public ::testing::Test {
protected:
    // Elements of one array have ascending addresses, so p < q < r < s, with items[0] below and
    // items[5] above them all. The sorting tests depend on this.
    lvector items[6];
    lvector *p = &items[1], *q = &items[2], *r = &items[3], *s = &items[4];

    // Appends without looking for duplicates, so a list such as {p, q, p} can be built on purpose.
    lvectorv list_of(std::initializer_list<lvector *> pointers) {
        lvectorv v;
        for (lvector *x : pointers)
            v.append(x);
        return v;
    }
    std::vector<lvector *> contents(const lvectorv &v) {
        return std::vector<lvector *>(v.begin(), v.end());
    }
};

TEST_F(Lvectorv, IdentifierListsHoldEachPointerOnce) {
    lvectorv v = list_of({p, q});
    EXPECT_EQ(v.enlist(q), 2);
    EXPECT_EQ(v.length(), 2);
    EXPECT_EQ(v.enlist(r), 3);
    EXPECT_EQ(v.find(s), 0);
    EXPECT_EQ(error_of([&] { v.enlist(nullptr); }), "ENLIST 0");
    // p is already present, so only s is added, at the end.
    v.enlist_all(list_of({s, p}));
    EXPECT_EQ(contents(v), (std::vector<lvector *>{p, q, r, s}));

    lvectorv both;
    // p occurs twice in the first list but is taken once; the return value is the resulting
    // length.
    EXPECT_EQ(both.intersect(list_of({p, q, p}), list_of({p})), 1);
    EXPECT_EQ(contents(both), (std::vector<lvector *>{p}));
    // The receiver is also the first operand. The result follows the order of that operand, q
    // before s, not the order of the second list.
    v.intersect(v, list_of({s, q}));
    EXPECT_EQ(contents(v), (std::vector<lvector *>{q, s}));
}

TEST_F(Lvectorv, EditsKeepTheOrderTheyPromise) {
    struct edit {
        const char *what;
        std::function<void(lvectorv &)> apply;
        std::vector<lvector *> expected;
    };
    // Every edit starts from a fresh {p, q, r, s, p}. remove closes the gap and keeps the order,
    // while remove_unordered moves the last element into the hole, giving {p, p, r, s}. Positions
    // past the end change nothing, except that insert_at then appends.
    const edit edits[] = {
        {"remove", [&](lvectorv &v) { v.remove(q); }, {p, r, s, p}},
        {"remove_unordered", [&](lvectorv &v) { v.remove_unordered(q); }, {p, p, r, s}},
        {"remove absent", [&](lvectorv &v) { v.remove(&items[5]); }, {p, q, r, s, p}},
        {"remove_at", [&](lvectorv &v) { v.remove_at(4); }, {p, q, r, p}},
        {"remove_at past the end", [&](lvectorv &v) { v.remove_at(6); }, {p, q, r, s, p}},
        {"insert_at", [&](lvectorv &v) { v.insert_at(2, s); }, {p, s, q, r, s, p}},
        {"insert_at past the end", [&](lvectorv &v) { v.insert_at(9, q); }, {p, q, r, s, p, q}},
        {"keep_from", [&](lvectorv &v) { v.keep_from(3); }, {r, s, p}},
        {"keep_from outside", [&](lvectorv &v) { v.keep_from(6); }, {p, q, r, s, p}},
        {"remove_zeros",
         [&](lvectorv &v) {
             // Nulls the q and the last p, so one gap lies inside the list and one at its end.
             v[2] = nullptr;
             v[5] = nullptr;
             v.remove_zeros();
         },
         {p, r, s}},
    };
    for (const edit &e : edits) {
        SCOPED_TRACE(e.what);
        lvectorv v = list_of({p, q, r, s, p});
        e.apply(v);
        EXPECT_EQ(contents(v), e.expected);
    }
    lvectorv v = list_of({p});
    EXPECT_EQ(v.pop(), p);
    EXPECT_EQ(v.pop(), nullptr);
}

TEST_F(Lvectorv, SortedInsertionFollowsAddresses) {
    lvectorv v;
    // r is offered twice and must end up in the list once.
    for (lvector *x : {r, p, s, q, r})
        v.insert_sorted(x);
    EXPECT_EQ(contents(v), (std::vector<lvector *>{p, q, r, s}));
    lvectorv w = list_of({q});
    // The merged list is itself in descending order, yet the result has to come out ascending.
    w.merge_sorted(list_of({&items[5], &items[0]}));
    EXPECT_EQ(contents(w), (std::vector<lvector *>{&items[0], q, &items[5]}));
}

TEST_F(Lvectorv, PrintsShowThePointers) {
    lvectorv v = list_of({p, q});
    char expected[160];
    // The text of %p depends on the C library, so the expected line is formatted by the same
    // library instead of being written out.
    snprintf(expected, sizeof expected, "L%20p%20p\n", static_cast<void *>(p),
             static_cast<void *>(q));
    EXPECT_EQ(written([&](FILE *f) { v.print_line(f, "L", 20, 0); }), expected);
    snprintf(expected, sizeof expected, "H%lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)));
    EXPECT_EQ(written([&](FILE *f) { list_of({q}).print_line_hex(f, "H", 1, 0); }), expected);
    EXPECT_EQ(written([&](FILE *f) { lvectorv().print_line_hex(f, "E", 4, 4); }), "E\n");
    // With one element to a row, the second row begins with the index 2.
    std::string block = written([&](FILE *f) { v.print(f, "B", 1, 1); });
    EXPECT_NE(block.find("    2 | "), std::string::npos) << block;
}

} // namespace
