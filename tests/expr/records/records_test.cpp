/*
 * Exercises the lists an equation system is read into: equations, initial values, boundary
 * conditions with their shared tags, constraints and repeat loops. The lists count from 1, and 0
 * in a tag means that no condition applies. Conditions are shared first, their indexes are
 * gathered into tags, and tags are then merged entry by entry. Several tests compare the thread's
 * byte total around an inner scope to show that the records free their trees, and bad indexes are
 * expected to raise exceptions with a known text.
 */
#include <string>

#include <gtest/gtest.h>

#include "expr/records/bcrec.h"
#include "expr/records/constrn.h"
#include "expr/records/eqnrec.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// The null test comes first because a std::string cannot be built from a null message.
bool says(const rt_exception &e, const char *text) {
    return e.message && std::string(e.message).find(text) != std::string::npos;
}

// Makes a tag list whose positions count from 1: entries({1, 0}) gives v[1] = 1 and v[2] = 0.
// Values are narrowed to 16 bits, so they should lie in 0..65535.
nvector entries(std::initializer_list<int> values) {
    nvector v;
    v.create(int32_t(values.size()), int32_t(values.size()));
    int32_t i = 0;
    for (int x : values)
        v[++i] = uint16_t(x);
    return v;
}

std::string text_of(const nvector &v) {
    std::string s;
    for (int32_t i = 1; i <= v.length(); ++i)
        s += (i > 1 ? "," : "") + std::to_string(v[i]);
    return s;
}

} // namespace

TEST(EquationRecords, ReadingAnEquationOfALaterVariableCreatesTheRecordsBefore) {
    const uint64_t before = bytes_now();
    {
        eqnvector list;
        // The records have to exist before set_equation, which refuses an index beyond the count.
        while (list.count < 3)
            eqns::new_equation(list);
        list.set_equation(3, parse("u+1"));
        EXPECT_EQ(list.count, 3);
        EXPECT_EQ(list[1].equation, nullptr);
        EXPECT_EQ(list[2].equation, nullptr);
        // Selector 0 reads the equation itself; from 1 on it reads the left-hand sides, as the
        // check on record 2 shows.
        EXPECT_EQ(show(list.get_tree(3, 0)), "(u+1)");
        // A second equation replaces the first, which the record destroys.
        tree *second = parse("w");
        list.set_trees(3, parse("v"), second);
        EXPECT_EQ(show(list[3].second), "w");
        list.set_equation(3, parse("u"));
        EXPECT_EQ(list[3].second, nullptr); // emptied, not destroyed
        // The record has let go of this tree without freeing it, so the test must do so or the
        // byte total at the end would be too high.
        trees::destroy_tree(second);
        for (int i = 4; i <= 9; ++i)
            eqns::new_equation(list);
        EXPECT_EQ(list.capacity, 16); // the ninth record grows the array from 8
        EXPECT_EQ(list.count, 9);
        list[2].lhs.create(2, 2);
        list[2].lhs[1] = parse("x");
        list[2].lhs[2] = nullptr;
        EXPECT_EQ(show(list.get_tree(2, 1)), "x");
        // A selector past the two left-hand sides gives null and raises nothing.
        EXPECT_EQ(list.get_tree(2, 5), nullptr);
    }
    EXPECT_EQ(bytes_now(), before);
}

TEST(EquationRecords, IndexesOutsideTheListAreRefused) {
    eqnvector list;
    eqns::new_equation(list);
    // With one record, 0 and -1 lie below the range and 2 just above it.
    for (int32_t bad : {0, 2, -1})
        EXPECT_TRUE(says(caught([&] { list.set_equation(bad, nullptr); }), "BAD EQUATION INDEX"))
            << bad;
}

TEST(EquationRecords, InitialValuesGrowByEight) {
    treevector initials;
    // Storing at 10 in an empty vector takes two steps of eight, hence 16, and leaves the nine
    // entries before it null.
    eqnvector::set_initial(initials, 10, parse("x"));
    EXPECT_EQ(initials.capacity, 16);
    EXPECT_EQ(initials.count, 10);
    for (int32_t i = 1; i < 10; ++i)
        EXPECT_EQ(initials[i], nullptr);
    eqnvector::set_initial(initials, 10, parse("y")); // replaces and destroys x
    // Writing below the count fills a gap and does not shorten the vector.
    eqnvector::set_initial(initials, 2, parse("z"));
    EXPECT_EQ(show(initials[10]), "y");
    EXPECT_EQ(initials.count, 10);
    initials.release(true);
}

TEST(BoundaryConditions, EqualConditionsAreShared) {
    bcvector list;
    tree *f = parse("u-1");
    // The list takes the formula when it makes a new record. When it finds an equal one it returns
    // that index and leaves the tree with the caller.
    const int32_t a = bcs::share_bc(list, f, bckind::value, 1, 0);
    tree *g = parse("u-1");
    EXPECT_EQ(bcs::share_bc(list, g, bckind::value, 1, 0), a);
    trees::destroy_tree(g); // not taken: the caller still owns it
    // The same formula at level 3 is another condition, and so is the natural kind after it, which
    // becomes record 3.
    const int32_t b = bcs::share_bc(list, parse("u-1"), bckind::value, 1, 3);
    EXPECT_NE(b, a);
    EXPECT_EQ(bcs::share_bc(list, parse("u-1"), bckind::natural, 1, 0), 3);
    // Three shared records plus six make nine, one more than eight, so the array grows to 16 and
    // index 10 is the first refused.
    for (int i = 0; i < 6; ++i)
        bcs::new_bc(list);
    EXPECT_EQ(list.capacity, 16);
    EXPECT_TRUE(says(caught([&] { list.record(10); }), "BAD BC INDEX"));
    EXPECT_TRUE(says(caught([&] { list.tag(1); }), "BAD BC TAG"));
}

TEST(BoundaryConditions, TagsAreFoundOnce) {
    bcvector list;
    bcs::share_bc(list, parse("u"), bckind::value, 1, 0);
    bcs::share_bc(list, parse("v"), bckind::value, 2, 0);
    // Held in a tree_ptr because an equal condition is already listed and the tree will not be
    // taken.
    tree_ptr again(parse("v"));
    EXPECT_EQ(bcs::share_bc(list, again.get(), bckind::value, 2, 0), 2);
    // A list of zeros applies no condition and gets no tag of its own, so the next list still
    // becomes tag 1.
    EXPECT_EQ(bcs::find_tag(list, entries({0, 0})), 0);
    const int32_t t = bcs::find_tag(list, entries({1, 0}));
    EXPECT_EQ(t, 1);
    EXPECT_EQ(bcs::find_tag(list, entries({1, 0})), t);
    EXPECT_EQ(bcs::find_tag(list, entries({1})), 2); // another length is another tag
    // Nine tags in all. The entries go up to 9 although only two conditions exist: find_tag
    // compares lists and does not look up the conditions.
    for (int i = 3; i <= 9; ++i)
        EXPECT_EQ(bcs::find_tag(list, entries({0, i})), i);
    EXPECT_EQ(list.tag_count(), 9);
    EXPECT_EQ(text_of(list.tag(9)), "0,9");
}

// Records: 1 natural level 0, 2 value level 0, 3 value level 0 (another formula), 4 value
// level 3, 5 contact, 6 point load, 7 natural level 3, 8 kind 3.
struct MergeCase {
    // The record indexes merged, a being the list that is changed, then the index expected to
    // remain in a and the number of conflicts returned.
    int a, b;
    int expected;
    int conflicts;
};

TEST(BoundaryConditions, TagListsMergeByKindAndLevel) {
    bcvector list;
    const int kinds[][2] = {{bckind::natural, 0}, {bckind::value, 0},   {bckind::value, 0},
                            {bckind::value, 3},   {bckind::contact, 0}, {bckind::point_load, 0},
                            {bckind::natural, 3}, {bckind::unused, 0}};
    int n = 0;
    for (auto &k : kinds) {
        const int32_t i = bcs::new_bc(list);
        // Each record gets its own number as formula, so records 2 and 3 differ although their
        // kind and level agree.
        bcs::set_bc(list, i, num(++n), k[0], 1, k[1]);
    }
    // The order of merging matters: 2 then 4 gives way without a conflict, while 4 then 2 keeps
    // the higher level and reports one. Record 8 is not taken even into an empty entry, and a
    // condition merged with itself is no conflict.
    const MergeCase cases[] = {
        {1, 2, 2, 0},               // a value condition beats a natural one
        {2, 1, 2, 0},               // and is not replaced by one
        {2, 3, 2, 1},               // two values of one level: the first stays, one conflict
        {2, 4, 4, 0},               // a point value replaces a path value
        {4, 2, 4, 1}, {5, 2, 5, 0}, // contact is not replaced by a value
        {2, 6, 6, 0}, {5, 6, 6, 0}, // a point load replaces anything
        {0, 1, 1, 0}, {1, 7, 7, 0}, {7, 1, 7, 0}, // naturals: the higher level wins
        {6, 1, 6, 0}, {0, 8, 0, 0}, {2, 8, 2, 0}, {3, 3, 3, 0}, {2, 0, 2, 0},
    };
    for (const MergeCase &c : cases) {
        // Built anew for each case, because the merge writes its result into it.
        nvector a = entries({c.a});
        EXPECT_EQ(bcs::merge_tag_lists(list, a, entries({c.b})), c.conflicts) << c.a << "," << c.b;
        EXPECT_EQ(a[1], c.expected) << c.a << "," << c.b;
    }
    // The list grows to the longer one's length, with 0 where neither has a condition.
    nvector shorter = entries({2});
    EXPECT_EQ(bcs::merge_tag_lists(list, shorter, entries({0, 0, 1})), 0);
    EXPECT_EQ(text_of(shorter), "2,0,1");
}

TEST(BoundaryConditions, TagsMergeIntoSharedTags) {
    bcvector list;
    bcs::share_bc(list, parse("u"), bckind::value, 1, 0);
    bcs::share_bc(list, parse("v_x"), bckind::natural, 2, 0);
    const int32_t t1 = bcs::find_tag(list, entries({1, 0}));
    const int32_t t2 = bcs::find_tag(list, entries({0, 2}));
    // Tag 5 does not exist here, so merging with 0 has to return the other tag without looking it
    // up.
    EXPECT_EQ(bcs::merge_tags(list, 5, 0), 5);
    EXPECT_EQ(bcs::merge_tags(list, 0, t2), t2);
    EXPECT_EQ(bcs::merge_tags(list, t1, t1), t1);
    const int32_t both = bcs::merge_tags(list, t1, t2);
    EXPECT_EQ(text_of(list.tag(both)), "1,2");
    // The two tags fill different positions, so either order gives the list 1,2, and the same
    // shared tag is found again.
    EXPECT_EQ(bcs::merge_tags(list, t2, t1), both);
    EXPECT_EQ(text_of(list.tag(t1)), "1,0"); // the merged tags stay as they were
}

TEST(BoundaryConditions, ListingAndUnlistedRegions) {
    bcvector list;
    bcs::share_bc(list, parse("u"), bckind::value, 1, 0);
    bcs::share_bc(list, parse("v"), bckind::point_velocity, 2, 3);
    list[1].regions.append(4);
    list[1].regions.append(7);
    bcs::find_tag(list, entries({1, 0}));
    bcs::find_tag(list, entries({0, 2}));
    // Names count from 1, so slot 0 is unused. Only one name is passed, which is why the condition
    // on variable 2 prints with empty brackets.
    const char *names[] = {nullptr, "temp"};
    const std::string text = written([&](FILE *f) { bcs::print_tags(list, f, names, 1); });
    EXPECT_NE(text.find("\nBOUNDARY CONDITION TAGS with associated BC INDEX\n"
                        "BC TAG   1: val(1) nat(0)\nBC TAG   2: nat(0) velpt(2)\n"
                        "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\nBC INDEX 1 VAL(temp)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("BC INDEX 2 VELPT()\n"), std::string::npos) << text;
    EXPECT_NE(text.find("REGIONS"), std::string::npos);

    // The result is the position in the condition's region list, not the region number.
    EXPECT_EQ(list[1].region_index(7), 2);
    FILE *saved = current_context()->debug;
    std::string report = written([&](FILE *f) {
        // The report goes to the debug stream, so that is pointed at the captured file and put
        // back before the capture ends.
        current_context()->debug = f;
        EXPECT_TRUE(
            says(caught([&] { list[1].region_index(5); }), "Look Up BC in Unlisted Region"));
        current_context()->debug = saved;
    });
    EXPECT_EQ(report.rfind("UNLISTED REGION 5 OF 2: 4 7\n", 0), 0u) << report;
}

TEST(Constraints, GlobalsAreAppendedUpToTheirVariable) {
    const uint64_t before = bytes_now();
    {
        constrn globals;
        // Global variables are numbered after the fields: with two fields, variable 5 owns
        // constraint 5 - 2 = 3.
        const int32_t fields = 2, variable = fields + 3;
        while (globals.count < variable - fields)
            constrn::new_constraint(globals);
        constrn::define_constraint(globals, variable - fields, parse("u+v"));
        EXPECT_EQ(globals.count, 3);
        EXPECT_EQ(globals[1].expression, nullptr);
        EXPECT_EQ(globals[2].expression, nullptr);
        constrn::define_constraint(globals, 3, parse("w")); // destroys u+v
        EXPECT_EQ(show(globals[3].expression), "w");
        for (int i = 0; i < 6; ++i)
            constrn::new_constraint(globals);
        EXPECT_EQ(globals.capacity, 16);
        EXPECT_TRUE(says(caught([&] { globals.record(10); }), "BAD CONSTRAINT INDEX"));
    }
    EXPECT_EQ(bytes_now(), before);
}

struct LoopCase {
    double start, step, limit;
    std::vector<double> values;
};

TEST(RepeatLoops, PassesRunUntilTheValueLeavesTheRange) {
    // The limit itself is included, and a negative step counts down to it. These values are exact
    // in binary, so they can be compared for equality.
    const LoopCase cases[] = {
        {1, 1, 3, {1, 2, 3}},
        {1, -0.5, 0, {1, 0.5, 0}},
        {5, 1, 3, {5}}, // the test comes at the end, so the body runs once
    };
    for (const LoopCase &c : cases) {
        forloops stack;
        textlocator where;
        where.line = 7;
        EXPECT_EQ(forloops::new_forloop(stack, "i", c.start, c.step, c.limit, where), 1);
        std::vector<double> seen;
        // The same shape as the loop being tested: the body comes first, then next_pass steps the
        // value or removes the finished loop. The bound of 10 ends the test if a loop would not
        // stop.
        do
            seen.push_back(stack.innermost().value);
        while (forloops::next_pass(stack) && seen.size() < 10);
        EXPECT_EQ(seen, c.values);
        EXPECT_EQ(stack.depth, 0);
    }
}

TEST(RepeatLoops, DeepNestingGrowsByThirtyTwo) {
    const uint64_t before = bytes_now();
    {
        forloops stack;
        textlocator where;
        // The 33rd loop exceeds the first 32 slots, so the capacity becomes 64.
        for (int i = 1; i <= 33; ++i)
            forloops::new_forloop(stack, "k", i, 1, 40, where);
        EXPECT_EQ(stack.capacity, 64);
        EXPECT_EQ(stack.innermost().value, 33);
        EXPECT_EQ(std::string(stack.innermost().name.text), "k");
        forloops::pop(stack);
        EXPECT_EQ(stack.depth, 32);
        // The slot left by pop is cleared, so no pointer to the removed loop remains.
        EXPECT_EQ(stack.items[33], nullptr);
        forloops empty;
        EXPECT_TRUE(says(caught([&] { forloops::next_pass(empty); }), "BAD LOOP DEPTH"));
    }
    EXPECT_EQ(bytes_now(), before);
}
