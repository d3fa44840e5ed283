/*
 * Exercises growable record lists: equations, boundary conditions with their tags, global
 * constraints and nested loops. Parsed trees are handed over to the lists, which must free them on
 * replacement or destruction; several tests check this by comparing the thread's byte count around
 * a block. Records are numbered from 1, and 0 stands for no condition or no tag. Boundary
 * conditions come in layers: first the records, then lists of record indices, then numbered tags
 * that each stand for one such list.
 */
#include <string>

#include <gtest/gtest.h>

#include "expr/formrecords.h"
#include "exprtest.h"
#include "infix.h"

using exprtest::bytes_now;
using exprtest::caught;
using exprtest::written;

namespace {

// The list is sized first because its slots are assigned directly, from 1. The boundary tests fill
// it with condition indices, 0 leaving a slot empty.
nvector list_of(std::initializer_list<int> values) {
    nvector v;
    v.create(int32_t(values.size()), int32_t(values.size()));
    int32_t i = 0;
    for (int x : values)
        v[++i] = uint16_t(x);
    return v;
}

TEST(EquationRecords, ListsGrowAndOwnTheirTrees) {
    // Taken outside the block, so that the lists' destructors have run before the counts are
    // compared.
    const uint64_t before = bytes_now();
    {
        eqnvector list;
        while (list.count < 3)
            eqns::new_equation(list);
        list.set_equation(3, parse("u + 1"));
        EXPECT_EQ(list[1].equation, nullptr);
        EXPECT_EQ(list[2].equation, nullptr);
        list.set_equation(3, parse("u - 1")); // the first tree is freed
        // Column 0 is the equation itself; column 2 of record 9 below reaches its lhs[2].
        EXPECT_EQ(show(list.get_tree(3, 0)), "(u-1)");
        tree *second = parse("v");
        list.set_trees(2, parse("v*v"), second);
        // The same pointer comes back: the list keeps the tree it was given, not a copy.
        EXPECT_EQ(list[2].second, second);
        while (list.count < 9)
            eqns::new_equation(list);
        EXPECT_EQ(list.capacity, 16);
        list[9].lhs.resize(2, 2);
        list[9].lhs[2] = parse("x");
        EXPECT_EQ(show(list.get_tree(9, 2)), "x");
        // Past the last record, 9, the answer is null rather than an error.
        EXPECT_EQ(list.get_tree(10, 0), nullptr);

        treevector initial;
        // Setting entry 10 of an empty vector lengthens it to 10 and leaves the entries before it
        // null.
        eqnvector::set_initial(initial, 10, parse("x"));
        EXPECT_EQ(initial.count, 10);
        EXPECT_EQ(initial.capacity, 16);
        eqnvector::set_initial(initial, 10, parse("y")); // replaces and frees
        EXPECT_EQ(show(initial[10]), "y");
        EXPECT_EQ(initial[3], nullptr);
        initial.release(true);
    }
    EXPECT_EQ(bytes_now(), before);
}

// The test framework builds a new fixture for each test, so condition indices and tags start
// afresh.
class BoundaryTags : public ::testing::Test {
protected:
    bcvector list;
    // A condition of a kind and level for variable v; returns its index.
    int32_t bc(int32_t kind, int32_t v, int32_t level, const char *formula = "1") {
        const int32_t n = bcs::new_bc(list);
        bcs::set_bc(list, n, parse(formula), kind, v, level);
        return n;
    }
    std::vector<int> tag(int32_t t) {
        std::vector<int> out;
        for (int32_t i = 1; i <= list.tags[t].length(); ++i)
            out.push_back(list.tags[t][i]);
        return out;
    }
};

TEST_F(BoundaryTags, SharedConditionsAndTags) {
    // Equal formula, kind, variable and level share one record. Another level or another formula
    // adds one, so these four calls leave three records.
    const int32_t a = bcs::share_bc(list, parse("u - 1"), bc_value, 1, 0);
    EXPECT_EQ(bcs::share_bc(list, parse("u - 1"), bc_value, 1, 0), a);
    EXPECT_NE(bcs::share_bc(list, parse("u - 1"), bc_value, 1, 3), a);
    EXPECT_NE(bcs::share_bc(list, parse("u - 2"), bc_value, 1, 0), a);
    EXPECT_EQ(list.count, 3);

    // A list without conditions gets no tag of its own but 0.
    EXPECT_EQ(bcs::find_tag(list, list_of({0, 0})), 0);
    const int32_t t = bcs::find_tag(list, list_of({3, 0}));
    EXPECT_EQ(t, 1);
    EXPECT_EQ(bcs::find_tag(list, list_of({3, 0})), t);
    EXPECT_EQ(bcs::find_tag(list, list_of({3})), 2); // another length, another tag
}

TEST_F(BoundaryTags, MergingByKindAndLevel) {
    const int32_t nat0 = bc(bc_natural, 1, 0);
    const int32_t val0 = bc(bc_value, 1, 0);
    const int32_t val0b = bc(bc_value, 1, 0, "2");
    const int32_t val3 = bc(bc_point_value, 1, 3);
    const int32_t contact = bc(bc_contact, 1, 0);
    const int32_t load = bc(bc_point_load, 1, 0);

    // The list holding b is merged into the one holding a: result is the index left in the slot,
    // conflicts the number the merge returns.
    struct row {
        int32_t a, b, result, conflicts;
    } rows[] = {
        {val0, nat0, val0, 0},  // a natural condition does not replace a value
        {nat0, val0, val0, 0},  // a value replaces a natural condition
        {val0, val0b, val0, 1}, // value against value of equal level: the first stays
        {val0, val3, val3, 0},  // a higher level wins
        {val3, val0, val3, 1},  // a lower one loses
        {contact, val0, contact, 0}, {val0, load, load, 0}, // a point load replaces anything
        {0, nat0, nat0, 0},
    };
    for (const row &r : rows) {
        // Rebuilt for each row, because the merge rewrites its first list.
        nvector a = list_of({r.a});
        EXPECT_EQ(bcs::merge_tag_lists(list, a, list_of({r.b})), r.conflicts) << r.a << " " << r.b;
        EXPECT_EQ(a[1], r.result) << r.a << " " << r.b;
    }
    // A shorter first list is lengthened to match: slot 1 meets a 0, and the new slot 2 takes
    // nat0.
    nvector shorter = list_of({val0});
    bcs::merge_tag_lists(list, shorter, list_of({0, nat0}));
    ASSERT_EQ(shorter.length(), 2);
    EXPECT_EQ(shorter[2], nat0);

    const int32_t t1 = bcs::find_tag(list, list_of({val0, 0}));
    const int32_t t2 = bcs::find_tag(list, list_of({0, nat0}));
    // Tag 0 is neutral on either side; two real tags give the tag of their merged list.
    EXPECT_EQ(bcs::merge_tags(list, t1, 0), t1);
    EXPECT_EQ(bcs::merge_tags(list, 0, t2), t2);
    const int32_t both = bcs::merge_tags(list, t1, t2);
    EXPECT_EQ(tag(both), (std::vector<int>{val0, nat0}));
    // Only six conditions exist, so index 99 is out of range, as is tag 40 below.
    nvector bad = list_of({1});
    EXPECT_NE(std::string(caught([&] { bcs::merge_tag_lists(list, bad, list_of({99})); }).message)
                  .find("BAD BC INDEX"),
              std::string::npos);
    EXPECT_NE(std::string(caught([&] { bcs::merge_tags(list, 1, 40); }).message).find("BAD BC TAG"),
              std::string::npos);
}

TEST_F(BoundaryTags, ListingAndRegionLookup) {
    const int32_t v = bc(bc_value, 1, 0, "u");
    const int32_t n = bc(bc_natural, 2, 0, "2");
    bcs::find_tag(list, list_of({v, 0}));
    bcs::find_tag(list, list_of({v, n}));
    list[v].regions.create(2, 2);
    list[v].regions[1] = 4;
    list[v].regions[2] = 7;
    // The result is the position in the list, not the region number: 7 stands second. A region
    // that is not listed, such as 5, raises an error.
    EXPECT_EQ(list[v].region_index(7), 2);
    EXPECT_NE(std::string(caught([&] { list[v].region_index(5); }).message)
                  .find("Look Up BC in Unlisted Region"),
              std::string::npos);
    bstring u("u"), w("w");
    // Variables count from 1, so slot 0 stays null.
    bstring *names[3] = {nullptr, &u, &w};
    const std::string text = written([&](FILE *f) { bcs::print_tags(list, f, names); });
    // An empty slot is still printed, as the nat(0) of tag 1 shows.
    EXPECT_NE(text.find("\nBOUNDARY CONDITION TAGS with associated BC INDEX\n"
                        "BC TAG   1: val(1) nat(0)\n"
                        "BC TAG   2: val(1) nat(2)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n"), std::string::npos);
    EXPECT_NE(text.find("BC INDEX 1 VAL(u)"), std::string::npos) << text;
    // The name printed is that of variable 2, since this condition's formula is just 2.
    EXPECT_NE(text.find("BC INDEX 2 NAT(w)"), std::string::npos) << text;
    EXPECT_NE(text.find("REGIONS"), std::string::npos);
}

TEST(ConstraintRecords, GlobalEquationsFillTheirSlots) {
    const uint64_t before = bytes_now();
    {
        constrn globals;
        const int32_t e = 2; // field equations
        // Globals are numbered after the field equations: with 2 of those, variable 5 belongs in
        // slot 3, and slots 1 and 2 are added empty on the way.
        const int32_t v = e + 3;
        while (globals.count < v - e)
            globals.new_constraint();
        globals.define_constraint(v - e, parse("v - 1"));
        // A second definition replaces the first, whose tree must be freed for the byte counts to
        // agree.
        globals.define_constraint(v - e, parse("v - 2"));
        EXPECT_EQ(globals.count, 3);
        EXPECT_EQ(globals[1].expression, nullptr);
        EXPECT_EQ(globals[2].expression, nullptr);
        EXPECT_EQ(show(globals[3].expression), "(v-2)");
    }
    EXPECT_EQ(bytes_now(), before);
}

// The reader's use of the stack: ENDREPEAT steps the innermost loop and pops it past its
// limit.
std::vector<double> run_loop(double start, double step, double limit) {
    forloops stack;
    stack.new_forloop("i", start, step, limit, textlocator{});
    std::vector<double> values;
    // The guard ends a loop whose value never passes its limit, as with a step of 0.
    for (int guard = 0; guard < 100 && stack.depth > 0; ++guard) {
        forlooprec &r = stack.innermost();
        values.push_back(r.value);
        r.value += r.step;
        // The limit is tested after the step, so a loop yields at least its start: 5 by 1 to 3
        // gives 5 alone. From 1 by -0.5 to 0, the value 0 still counts and -0.5 pops the loop. The
        // reference r must not be used after the pop.
        if ((r.step > 0 && r.value > r.limit) || (r.step < 0 && r.value < r.limit)) stack.pop();
    }
    return values;
}

TEST(RepeatLoops, ValuesDepthAndGrowth) {
    EXPECT_EQ(run_loop(1, 1, 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(run_loop(1, -0.5, 0), (std::vector<double>{1, 0.5, 0}));
    EXPECT_EQ(run_loop(5, 1, 3), (std::vector<double>{5}));
    const uint64_t before = bytes_now();
    {
        forloops stack;
        // Each loop nests in the one before, and the call returns the new depth.
        for (int i = 1; i <= 33; ++i)
            EXPECT_EQ(stack.new_forloop("n", 0, 1, 1, textlocator{}), i);
        EXPECT_EQ(stack.capacity, 64);
        EXPECT_STREQ(stack.innermost().name.text, "n");
        stack.pop();
        // The remaining 32 loops are left open, so the destructor has to free their storage.
        EXPECT_EQ(stack.depth, 32);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
