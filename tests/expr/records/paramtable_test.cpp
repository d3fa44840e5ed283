/*
 * Checks the parameter table from definition to printed listing. Names are declared first, because
 * both the table index and the parser's reading of upper-case names come from that; definitions
 * follow, globally or per region and layer. param_dependencies then fills each parameter's depends
 * list and the evaluation order, which the tracing and listing tests build on. Expanded
 * definitions per compartment are stored on top, and the last test accounts for the memory.
 */
#include <chrono>
#include <string>

#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

class ParamTable : public problem_fixture {};

// Copies the list, which counts from 1, into a vector so that a test can compare it whole.
std::vector<int> order_of(const paramtable &t) {
    std::vector<int> out;
    for (int32_t i = 1; i <= t.order.length(); ++i)
        out.push_back(t.order[i]);
    return out;
}

std::vector<int> depends_of(paramtable &t, int32_t i) {
    std::vector<int> out;
    for (int32_t j = 1; j <= t[i].depends.length(); ++j)
        out.push_back(t[i].depends[j]);
    return out;
}

// R uses Q and P directly, Q uses P. Declaring them in reverse makes sure the order comes from the
// dependencies and not from the indices.
TEST_F(ParamTable, DefinitionsInDependencyOrder) {
    declare({"R", "Q", "P"}); // indices 1, 2, 3: the reverse of the dependency order
    define("P", "1");
    define("Q", "P + 1");
    define("R", "Q*P");
    EXPECT_EQ(params::param_dependencies(table), 0);
    EXPECT_EQ(depends_of(table, index_of("R")), (std::vector<int>{2, 3}));
    EXPECT_EQ(depends_of(table, index_of("Q")), (std::vector<int>{3}));
    EXPECT_EQ(order_of(table), (std::vector<int>{3, 2, 1})); // P, Q, R
}

TEST_F(ParamTable, ACycleIsReportedAndNeverOrdered) {
    declare({"P", "Q", "S"});
    define("P", "Q");
    define("Q", "P");
    define("S", "2");
    // The result is the index of the offending parameter plus 65536 times its region; region 0,
    // the global definition, leaves just the index 1.
    EXPECT_EQ(params::param_dependencies(table), 1); // P, found first, in the global definition
    // P and Q stay out of the order, but S, which has no part in the cycle, is still placed.
    EXPECT_EQ(order_of(table), (std::vector<int>{3}));
}

TEST_F(ParamTable, SelfReferenceInARegionReportsTheRegion) {
    declare({"A", "P"});
    define("A", "1");
    define("P", "A");
    define("P", "P + 1", 2, 0);
    // Region 2 and index 2 give 2*65536+2 = 131074.
    EXPECT_EQ(params::param_dependencies(table), 2 * 65536 + 2);
    EXPECT_EQ(table.recursion_region, 2);
    // the self-reference is recorded rather than listed, so P is still ordered; the caller
    // refuses the script on the result
    EXPECT_EQ(order_of(table), (std::vector<int>{1, 2}));
}

TEST_F(ParamTable, LongChainsOrderQuickly) {
    // P1 = 1, Pk = P(k-1) + 1: every list is closed, so a naive ordering walk doubles its work
    // with every link of the chain
    std::vector<std::string> text;
    for (int k = 1; k <= 60; ++k)
        text.push_back("P" + std::to_string(k));
    for (const std::string &n : text)
        declare({n.c_str()});
    params::define_param(table, 1, 0, 0, num(1));
    for (int k = 2; k <= 60; ++k) {
        // Nodes are built straight from the index, without parse, so these names take no places in
        // the reader's table of 64 names.
        tree *sum = compose(treeops::addop, tree_ptr(new tree(treeops::param, int16_t(k - 1))),
                            tree_ptr(num(1)))
                        .release();
        params::define_param(table, k, 0, 0, sum);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(params::param_dependencies(table), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(table.order.length(), 60);
    for (int k = 1; k <= 60; ++k)
        EXPECT_EQ(table.order[k], k);
    // The list is closed over the chain: P60 names only P59, yet depends on all 59 before it.
    EXPECT_EQ(table[60].depends.length(), 59);
}

TEST_F(ParamTable, RegionAndLayerDefinitions) {
    declare({"P", "U", "V"});
    EXPECT_FALSE(define("P", "1"));
    EXPECT_FALSE(define("P", "2")); // a global redefinition replaces silently
    // Only a second definition for the same region reports true. The first one for a region, a
    // layer, or a region within a layer reports false, since it adds to the global definition.
    EXPECT_FALSE(define("P", "20", 2, 0));
    EXPECT_TRUE(define("P", "21", 2, 0)); // the reader's "Name has already been defined"
    EXPECT_FALSE(define("P", "30", 0, 3));
    EXPECT_FALSE(define("P", "32", 2, 3));
    define("U", "P*2");
    define("V", "3");
    const int32_t p = index_of("P");
    EXPECT_TRUE(table[p].regional);
    EXPECT_TRUE(table[p].layered);
    // The most specific definition wins: region 2 in layer 3 has its own 32, region 1 in layer 3
    // falls back to the layer's 30, and region 1 without a layer falls back to the global 2.
    EXPECT_EQ(show(table.element_tree(p, 2, 0)), "21");
    EXPECT_EQ(show(table.element_tree(p, 1, 0)), "2");
    EXPECT_EQ(show(table.element_tree(p, 2, 3)), "32");
    EXPECT_EQ(show(table.element_tree(p, 1, 3)), "30");
    EXPECT_EQ(table[p].by_region.capacity, 16);
    EXPECT_EQ(table[p].by_layer_region[3].capacity, 8);

    params::param_dependencies(table);
    EXPECT_TRUE(table[index_of("U")].regional); // it uses a regional parameter
    EXPECT_FALSE(table[index_of("V")].regional);

    // before locking a compartment sees the region of its number, afterwards its own tree
    EXPECT_EQ(show(table.param_tree(p, 2)), "21");
    EXPECT_EQ(show(table.param_tree(p, 1)), "2");
    EXPECT_EQ(show(table.param_tree(p, 0)), "2");
    // Once expanded trees exist, compartment 0 serves as the default: compartment 1 has no tree of
    // its own and now gives 98 instead of the global 2.
    params::define_expanded_param(table, p, 2, num(99));
    params::define_expanded_param(table, p, 0, num(98));
    EXPECT_EQ(show(table.param_tree(p, 2)), "99");
    EXPECT_EQ(show(table.param_tree(p, 1)), "98");
    EXPECT_EQ(table[p].by_compartment.capacity, 8);
}

TEST_F(ParamTable, UndefinedIndexIsAnInternalError) {
    declare({"P"});
    define("P", "1");
    // One index on each side of the valid range, which is just 1 here. Standard output is captured
    // around the calls to keep anything they print out of the test's own output.
    for (int32_t index : {0, 2}) {
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { table.param_tree(index, 0); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_NE(std::string(e.message).find("UNDEFINED PARAM"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { params::define_param(table, 5, 0, 0, nullptr); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(e.message).find("UNDEFINED PARAM"), std::string::npos);
}

TEST_F(ParamTable, StringParametersTakeTheText) {
    declare({"S"}, idkind::StringParameter);
    bstring text("hello");
    EXPECT_FALSE(params::define_string_param(table, 1, 0, 0, text));
    EXPECT_STREQ(table[1].text.text, "hello");
    // The text is moved into the table, leaving the caller's string empty. A string parameter has
    // no tree, so param_tree gives null.
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(table.param_tree(1, 0), nullptr);
}

TEST_F(ParamTable, TableArgumentsAsDependencies) {
    declare({"S", "T", "P"});
    define("S", "1");
    define("T", "2");
    auto *record = new fake_table;
    // An axis holds a coordinate number, or 100 plus a parameter index: 101 is S with index 1, and
    // 102 is T with index 2.
    record->axes[0] = 1;   // x
    record->axes[1] = 101; // S
    record->axes[2] = 102; // T
    EXPECT_EQ(table.table_list.add(record), 1);
    params::define_param(table, 3, 0, 0, new tree(treeops::tableval, int16_t(1)));
    params::param_dependencies(table);
    EXPECT_EQ(depends_of(table, 3), (std::vector<int>{1, 2}));
    nvector used;
    tree_ptr use(new tree(treeops::tableval, int16_t(1)));
    // The two routes differ: the depends list of P holds both axis parameters, while tracing a
    // table use adds just T.
    params::trace_params(table, use.get(), used);
    ASSERT_EQ(used.length(), 1);
    EXPECT_EQ(used[1], 2); // only the last parameter axis
    used.release();
}

TEST_F(ParamTable, TraceParamsAddsWhatParametersDependOn) {
    declare({"A", "B", "C"});
    define("A", "1");
    define("B", "A*2");
    define("C", "5");
    params::param_dependencies(table);
    nvector used;
    // The tree names only B; A comes in through B's depends list, so param_dependencies has to run
    // first. The coordinate x adds nothing.
    tree_ptr t(parse("B + x"));
    params::trace_params(table, t.get(), used);
    ASSERT_EQ(used.length(), 2);
    EXPECT_EQ(used[1], 1);
    EXPECT_EQ(used[2], 2);
    used.release();
}

TEST_F(ParamTable, NameListingBreaksAfterFiveNames) {
    std::vector<std::string> text;
    for (int k = 1; k <= 12; ++k)
        text.push_back("N" + std::to_string(k));
    for (const std::string &n : text)
        declare({n.c_str()});
    std::string out = written([&](FILE *f) {
        // One counter is passed to all twelve calls, so the line breaks follow the running count
        // and not the parameter index.
        int32_t counter = 0;
        for (int32_t i = 1; i <= 12; ++i)
            params::print_pname(table, f, i, counter);
    });
    std::string expected;
    for (int k = 1; k <= 12; ++k) {
        std::string name = "N" + std::to_string(k);
        // Each name takes 16 characters, a blank and a field of 15. Breaks fall after the 5th and
        // 10th names, and the last two stay on an open line.
        expected += " " + name + std::string(15 - name.size(), ' ');
        if (k % 5 == 0) expected += "\n";
    }
    EXPECT_EQ(out, expected);
}

TEST_F(ParamTable, ListingsAndSummary) {
    declare({"P", "Q"});
    define("P", "a+1");
    define("P", "2", 1, 0);
    define("Q", "P*P");
    params::param_dependencies(table);
    params::define_expanded_param(table, 1, 1, parse("2"));
    params::define_expanded_param(table, 1, 2, parse("a+1"));
    params::define_expanded_param(table, 2, 0, parse("(a+1)*(a+1)"));
    std::string summary = written([&](FILE *f) { params::summarize_expanded_params(table, f); });
    // Complexity counts nodes: "2" is one and "a+1" is three, and the memory column grows with it,
    // 3*48 = 144. The heading counts both parameters although only P has rows.
    EXPECT_EQ(summary, "\nSUMMARIZE 2 PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n"
                       "   Param         Compartment       Complexity     Memory\n" +
                           std::string(62, '-') +
                           "\n"
                           "              P      1                    1         48\n"
                           "              P      2                    3        144\n");
    // Q uses the regional P, so it is listed per compartment, and it has none stored yet
    EXPECT_TRUE(table[2].regional);

    std::string listing = written([&](FILE *f) { params::print_param(table, f, 1); });
    // rfind with position 0 can match only at the very start, so this tests that the listing
    // begins with the global definition.
    EXPECT_EQ(listing.rfind("(GLOBAL) 1 P\n", 0), 0u);
    EXPECT_NE(listing.find("(REGION 1) 1 P\n"), std::string::npos);
    std::string expanded = written([&](FILE *f) { params::print_expanded_params(table, f); });
    EXPECT_NE(expanded.find("(COMPARTMENT 2) P\n"), std::string::npos);
}

TEST_F(ParamTable, DependenciesAreListedToTheDebugStream) {
    declare({"A", "B", "C"});
    define("A", "1");
    define("B", "2");
    define("C", "A + B");
    params::param_dependencies(table);
    // The debug stream belongs to the shared context, so it is saved here and put back after the
    // capture; the stream handed to the lambda is meant for use inside it only. The two nested
    // captures separate the listing itself from the dependency line, which goes to the debug
    // stream.
    FILE *saved = current_context()->debug;
    std::string debug = written([&](FILE *f) {
        current_context()->debug = f;
        std::string listing = written([&](FILE *g) { params::print_param(table, g, 3); });
        EXPECT_EQ(listing.rfind("(GLOBAL) 3 C\n|", 0), 0u);
    });
    current_context()->debug = saved;
    EXPECT_EQ(debug,
              "DEPENDS ON:      A" + std::string(14, ' ') + " B" + std::string(14, ' ') + "\n\n");
}

TEST_F(ParamTable, DestructReturnsEveryByte) {
    // Measured before the block so that the table and its name are both gone at the final
    // comparison.
    uint64_t before = bytes_now();
    {
        paramtable local;
        idrec name(bstring("P"));
        // All forty entries point to the same name record. Definitions are then stored globally,
        // for a region within a layer, and for a compartment, so destruct() has each of these
        // kinds of storage to give back.
        for (int k = 0; k < 40; ++k)
            local.new_param(&name);
        params::define_param(local, 3, 0, 0, parse("a*b"));
        params::define_param(local, 3, 4, 2, parse("a"));
        params::define_expanded_param(local, 3, 9, parse("b"));
        local.destruct();
        EXPECT_EQ(local.count, 0);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
