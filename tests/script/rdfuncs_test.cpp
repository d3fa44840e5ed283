/*
 * Feeds short built-in function calls through the parser and checks the trees, messages and source
 * lines that come out. The fixture swaps three grammar actions: names turn into leaves, and each
 * finished definition hands its tree to the global list seen, which owns it until forget_seen
 * destroys it. Some tests flatten such a tree with shape and compare the text; two put the swapped
 * actions back to work with real definitions. The last test skips parsing and calls the handlers
 * directly.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

// Calls of built-in functions read by the real reader, with the names of the definitions
// standing in as parameter leaves (the declaration actions are not part of these tests).

#include "script/readerfixture.h"

namespace {

// Recursive: a null node gives _, a number its %g text, a named leaf its name, and other nodes
// their operator with at most three children. The name counts only at arity 0, because max(b, c)
// builds a node that is named MAX too and must still print its operator.
std::string shape(const tree *node) {
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    if (node->name && node->arity == 0) return node->name->text;
    std::string out = treeop_name(node->op);
    if (node->arity == 0) return out;
    out += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + shape(node->child(i));
    return out + ")";
}

struct definition_seen {
    tree *node;
    textlocator where;
};
// Owns the trees put into it. Being global, it outlives a test, so the fixture empties it before
// and after each one.
std::vector<definition_seen> seen;

void forget_seen() {
    for (auto &d : seen)
        trees::destroy_tree(d.node);
    seen.clear();
}

void name_leaf(parse_pde &, parsevalue *v) {
    v[0].node = new tree(treeops::param, static_cast<int16_t>(1), v[0].entry->name);
    v[0].node->where = v[0].where;
}

// In a = sin(b) the third value is the expression. Its pointer is cleared once seen has it, so
// that the tree keeps a single owner.
void record_definition(parse_pde &, parsevalue *v) {
    seen.push_back({v[2].node, v[2].where});
    v[2].node = nullptr;
}

class calls : public scripttest::script_reader {
protected:
    void SetUp() override {
        script_reader::SetUp();
        set_pde_handler(act_rdexpr_identifier, name_leaf);
        // The names stand as entered: DEFINITIONS builds no coordinates here.
        set_pde_handler(act_rdexpr_startdef, pass_up);
        set_pde_handler(act_rdexpr_define, record_definition);
        forget_seen();
    }
    void TearDown() override {
        script_reader::TearDown();
        forget_seen();
    }

    void parse(const std::string &definitions) {
        read_anew("f.pde", "DEFINITIONS\n" + definitions + "\nEND\n");
    }
    // The tree stays in seen, so the pointer holds only until the next call of this method or of
    // forget_seen. Null means that the parse did not give exactly one definition.
    const tree *of(const std::string &text) {
        forget_seen();
        parse("a = " + text);
        return seen.size() == 1 ? seen[0].node : nullptr;
    }
    std::string shape_of(const std::string &text) { return shape(of(text)); }
    rt_exception error_of(const std::string &text) {
        return raised([&] { parse("a = " + text); });
    }
};

TEST_F(calls, ShapesByArgumentPattern) {
    // Three arguments of max split as one and two, four of min as two and two. swage and ramp turn
    // x and w into one quotient. The order of bessj does not show, because it is kept in the
    // node's index and not as a child.
    struct {
        const char *text;
        const char *shape;
    } cases[] = {
        {"sin(b)", "sinop(B)"},
        {"max(b, c, d)", "maxop(B,maxop(C,D))"},
        {"min(b, c, d, e)", "minop(minop(B,C),minop(D,E))"},
        {"swage(x, b, c, w)", "swageif(B,C,fuzzop(divop(X,W)))"},
        {"ramp(x, b, c, w)", "rampif(B,C,fuzzop(divop(X,W)))"},
        {"gammaf(b, x)", "gammai(B,X)"},
        {"expint(x)", "eifun(X)"},
        {"bessj(1+1, x)", "besjop(X)"},
        {"atan2(b; c)", "atan2op(B,C)"},
        {"xcomp(b, c, d)", "vxcomp(vector(B,C,D))"},
        {"const(2*3)", "6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shape_of(c.text), c.shape) << c.text;
}

// A vector built from two written components owns a zero third one, never an empty slot.
TEST_F(calls, TwoComponentVectorGetsAZeroThird) {
    const tree *node = of("xcomp(b, c)");
    ASSERT_NE(node, nullptr);
    const tree *vec = node->child(1);
    ASSERT_TRUE(vec->is(treeops::vector));
    ASSERT_NE(vec->child(3), nullptr);
    EXPECT_TRUE(vec->child(3)->is(treeops::realzero));
}

TEST_F(calls, IndexesOrdersAndNames) {
    // The order is cut, not rounded: 2.7 gives 2.
    const tree *node = of("bessj(2.7, x)");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->index, 2);
    node = of("expint(3, x)");
    EXPECT_TRUE(node->is(treeops::expint));
    EXPECT_EQ(node->index, 3);
    node = of("max(b, c)");
    ASSERT_NE(node->name, nullptr);
    EXPECT_STREQ(node->name->text, "MAX");
    EXPECT_EQ(node->index, static_cast<int32_t>(treeops::maxop));
    node = of("exp(b)");
    EXPECT_EQ(node->arity, 1);
}

TEST_F(calls, LocationsOfNodeAndValue) {
    parse("a = sin(\n b\n )");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].where.line, 4);       // the closing bracket
    EXPECT_EQ(seen[0].node->where.line, 2); // the function name
}

TEST_F(calls, Errors) {
    struct {
        const char *text;
        const char *message;
        int line;
    } cases[] = {
        {"sin(b,\n c\n)", "Wrong Number of Arguments", 4},
        {"exp(b, c, d, e\n)", "Wrong Number of Arguments", 3},
        {"sintegral(b, c,\n d, e)", "Undecipherable Input", 2},
        {"\ncexp(2)", "Complex argument required", 3},
        {"\nmagnitude(2)", "Illegal argument type", 3},
        {"diff(b,\n c)", "The name of a VARIABLE is required", 3},
        {"normal(b, \"s\")", "String Parameter is Illegal", 2},
        {"atan2(\"s\",\n b)", "Illegal Function Call", 3},
        {"sin(\"s\")", "Illegal Function Call", 2},
        {"jump(b)", "The name of a VARIABLE is required", 2},
        {"sizeof(b)", "Illegal Argument", 2},
        {"\n upwind(b)", "ALLOWED ONLY IN EQUATIONS", 3},
    };
    // The arguments are the script's own definitions: the class of an argument is read from
    // its definition, which the stand-in leaves do not have.
    set_pde_handler(act_rdexpr_identifier, (*saved)[act_rdexpr_identifier]);
    // From here record_definition no longer runs, so these definitions do not enter seen.
    set_pde_handler(act_rdexpr_define, (*saved)[act_rdexpr_define]);
    for (const auto &c : cases) {
        rt_exception e =
            raised([&] { parse(std::string("b = 1  c = 2  d = 3  e = 4  a = ") + c.text); });
        EXPECT_STREQ(e.message, c.message) << c.text;
        if (e.location) {
            EXPECT_EQ(e.location->line, c.line) << c.text;
        }
    }
}

// Calls computed over the whole mesh become leaves of their record kind (the integrals, which
// read their argument's definition, are in rdfits_test.cpp).
TEST_F(calls, RecordCallsBuildRecordLeaves) {
    struct {
        const char *text;
        const char *shape;
    } cases[] = {
        {"fit(b)", "fitfun"},
        {"globalmax(b)", "globalmax"},
        {"save(b)", "SAVE"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shape_of(c.text), c.shape) << c.text;
}

TEST_F(calls, FailedCallsLeaveNothingBehind) {
    // Taken while there is no reader and seen is empty; both have to be back in that state before
    // the totals can match.
    uint64_t before = current_context()->bytes_in_use;
    for (const char *text : {"max(b, c, d, sin(e, f))", "cexp(b+c)", "diff(b*c, d)"}) {
        error_of(text);
        reader.reset();
    }
    forget_seen();
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

// A time derivative refused in a staged problem leaves no node behind.
TEST_F(calls, ARefusedTimeDerivativeLeavesNothingBehind) {
    set_pde_handler(act_rdexpr_startdef, (*saved)[act_rdexpr_startdef]);
    set_pde_handler(act_rdexpr_identifier, (*saved)[act_rdexpr_identifier]);
    set_pde_handler(act_rdexpr_define, (*saved)[act_rdexpr_define]);
    uint64_t before = current_context()->bytes_in_use;
    rt_exception e = raised([&] { parse("b = 1  s = STAGED(1, 2)  a = dt(b)"); });
    EXPECT_STREQ(e.message, "Staged Problems Cannot Be Time Dependent.");
    reader.reset();
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

// User-function calls driven with hand-built values: F(a, b) chains its arguments.
TEST(user_calls, ArgumentsChainAndCountIsChecked) {
    parse_pde reader(nullptr);
    idrec entry(bstring("F"));
    entry.kind = idkind::FunctionParameter;
    entry.code = 4;
    entry.attribute1 = 2;
    parsevalue v[3];
    v[0].entry = &entry;
    v[2].node = new tree(1.0);
    v[2].where.line = 5;
    pde_handler_of(act_rdexpr_ucall1)(reader, v);
    v[2].node = new tree(2.0);
    // The first call has put the tree for 1 into the chain, so v[2] was free for the next
    // argument. This call adds 2 behind it and brings the count in v[0] to 2.
    pde_handler_of(act_rdexpr_ucall2)(reader, v);
    EXPECT_EQ(v[0].integer, 2);
    v[1].where.line = 7;
    pde_handler_of(act_rdexpr_ucall)(reader, v);
    EXPECT_EQ(shape(v[0].node), "function(argchain(1,argchain(2,_)))");
    EXPECT_EQ(v[0].node->index, 4);
    EXPECT_EQ(v[0].where.line, 7);
    entry.attribute1 = 1;
    rt_exception e = raised([&] { pde_handler_of(act_rdexpr_ucall)(reader, v); });
    EXPECT_STREQ(e.message, "Wrong number of arguments");
    // The refused call leaves the earlier tree in v[0], and the test has to free it itself.
    trees::destroy_tree(v[0].node);
}

} // namespace
