/*
 * Definitions are read to check the trees the operators build, the number computed beside each
 * tree, the recorded places and the release of memory. Two handlers are replaced: names become
 * plain parameter leaves, and a definition hands its tree to the list seen. That list owns the
 * trees until forget_seen runs, so it has to be emptied before bytes are compared after a parse
 * that recorded something.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

#include "script/readerfixture.h"

namespace {

// The shape of a tree: constants by value, named leaves by name, every other node as its
// operator's name with its children.
std::string shape(const tree *node) {
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    // A leaf without a name, such as deltat, falls through to the name of its operator.
    if (node->name && node->arity == 0) return node->name->text;
    std::string out = treeop_name(node->op);
    if (node->arity == 0) return out;
    out += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + shape(node->child(i));
    return out + ")";
}

// What the definition handler saw: the tree (taken over) and the number of each definition.
struct definition_seen {
    std::string name;
    tree *node;
    double number;
    textlocator where;
};
std::vector<definition_seen> seen;

// The entries hold bare pointers, so clearing the list alone would lose the trees.
void forget_seen() {
    for (auto &d : seen)
        trees::destroy_tree(d.node);
    seen.clear();
}

// Names become parameter leaves named after their entry.
void name_leaf(parse_pde &, parsevalue *v) {
    // Slot 0 is input and output at once: the entry found for the name is read from it and the new
    // leaf is stored into it.
    v[0].node = new tree(treeops::param, static_cast<int16_t>(1), v[0].entry->name);
    v[0].node->where = v[0].where;
}

void record_definition(parse_pde &, parsevalue *v) {
    // The tree now belongs to the list. Setting the slot to null keeps the reader from freeing it
    // as well.
    seen.push_back({v[0].entry->name.text, v[2].node, v[2].number, v[2].where});
    v[2].node = nullptr;
}

// The operator handlers of the reader, with names, definitions and every other action
// supplied by the test.
class expressions : public scripttest::script_reader {
protected:
    void SetUp() override {
        script_reader::SetUp();
        set_pde_handler(act_rdexpr_identifier, name_leaf);
        set_pde_handler(act_rdexpr_define, record_definition);
        forget_seen();
    }
    // The trees still in the list are freed here, whatever the test left in it.
    void TearDown() override {
        script_reader::TearDown();
        forget_seen();
    }

    void parse(const std::string &definitions) {
        read_anew("e.pde", "DEFINITIONS\n" + definitions + "\nEND\n");
    }
    // The shape and number of one definition "a = text".
    std::pair<std::string, double> of(const std::string &text) {
        forget_seen();
        parse("a = " + text);
        // If the text did not give exactly one definition, "?" makes the comparison fail and
        // avoids reading an entry that is not there.
        if (seen.size() != 1) return {"?", 0};
        return {shape(seen[0].node), seen[0].number};
    }
    rt_exception error_of(const std::string &text) {
        return raised([&] { parse(text); });
    }
};

TEST_F(expressions, ShapesAndNumbers) {
    struct {
        const char *text;
        // Operators of one level group from the left, also for powers: 2^3^2 is (2^3)^2. AND and
        // OR share a level, so "a<b or c<=d and e<>f" has logand at the top. In ifthen the
        // condition is the third child, after the two results.
        const char *shape;
        // The number is worked out beside the tree with names counted as 0, so x^(-2) becomes
        // 0^(-2), which is infinite. Division by zero keeps the left operand, and 10/0 gives 10.
        double number;
    } cases[] = {
        {"2-3-4", "subop(subop(2,3),4)", -5},
        {"2^3^2", "powerop(powerop(2,3),2)", 64},
        {"-x^2", "negateop(powerop(X,2))", -0.0},
        {"x^(-2)", "powerop(X,negateop(2))", HUGE_VAL}, // a name's number is 0
        {"1+1", "addop(1,1)", 2},
        {"3*4", "mulop(3,4)", 12},
        {"-(2)", "negateop(2)", -2},
        {"+5", "5", 5},
        {"10/0", "divop(10,0)", 10},
        {"7/2 // 1", "divdivop(divop(7,2),1)", 3.5},
        {"a*+b ** c", "mulmulop(vdot(A,B),C)", 0},
        {"1 + 2*3^2", "addop(1,mulop(2,powerop(3,2)))", 19},
        {"vector(a)", "vector(A,0,0)", 0},
        {"vector(a, b; c)", "vector(A,B,C)", 0},
        {"complex(1, 2)", "complexval(1,2)", 0},
        {"unormal", "vector(unormx,unormy,unormz)", 0},
        {"if a<b then 1 else 2", "ifthen(1,2,ltnop(A,B))", 0},
        {"if a<b then 1 else if a>c then 2 else 3", "ifthen(1,ifthen(2,3,gtrop(A,C)),ltnop(A,B))",
         0},
        {"if not a<b and c>=d then 1 else 0", "ifthen(1,0,logand(lognot(ltnop(A,B)),geqop(C,D)))",
         0},
        {"if a<b or c<=d and e<>f then 1 else 0",
         "ifthen(1,0,logand(logor(ltnop(A,B),leqop(C,D)),neqop(E,F)))", 0},
        {"if (a=b) then x else y", "ifthen(X,Y,equop(A,B))", 0},
        {"if a/=b then x else y", "ifthen(X,Y,neqop(A,B))", 0},
        {"2.5e1", "25", 25},
        {"deltat + stage", "addop(deltat,stageval)", 0},
    };
    for (const auto &c : cases) {
        auto [s, n] = of(c.text);
        EXPECT_EQ(s, c.shape) << c.text;
        // The comparison is exact, but -0.0 and 0 count as equal.
        EXPECT_EQ(n, c.number) << c.text;
    }
}

TEST_F(expressions, LocationsFollowTheLastToken) {
    parse("a = (b +\n c)  d = -e");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].where.line, 3);
    EXPECT_EQ(seen[0].where.column, 4); // after ")"
    const tree *sum = seen[0].node;
    // The value of a definition has the place after its last token, whereas a node keeps the place
    // of its operator, here the plus sign on the line before.
    EXPECT_EQ(sum->where.line, 2); // the operator's place
    EXPECT_EQ(seen[1].where.column, 12);
}

TEST_F(expressions, Errors) {
    rt_exception e = error_of("a = if b < c then 1\n");
    EXPECT_STREQ(e.message, "'ELSE' Clause Required.");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    // A sign directly after another operator is not accepted, while x^(-2) in the cases above is.
    // A comparison needs an IF around it.
    for (const char *text : {"a = x^-2", "a = b*-c", "a = b<c"}) {
        e = error_of(text);
        EXPECT_NE(std::string(e.message).find("Tervane grammar does not allow"), std::string::npos)
            << text;
    }
    // Compare deltat#2.9 in the next test, which is accepted.
    e = error_of("a = deltat#4");
    EXPECT_STREQ(e.message, "Illegal time index");
}

TEST_F(expressions, EarlierTimeSteps) {
    // The step is cut to a whole number, 2.9 to 2. It is kept in the index of the leaf and does
    // not show in the printed shape.
    EXPECT_EQ(of("deltat#2.9").first, "deltat");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].node->index, 2);
}

// A script error in the middle of an expression leaves trees on the stack; they go with
// the reader.
TEST_F(expressions, TreesLeftByAnErrorAreFreed) {
    uint64_t before = current_context()->bytes_in_use;
    {
        rt_exception e = error_of("a = (1 + 2*b) * (3 + ]");
        EXPECT_EQ(e.kind, rt_script);
        // The unfinished trees are still held by the reader, so it has to go before the bytes are
        // compared.
        reader.reset();
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST_F(expressions, ReusedReaderFreesTheTreesOfAFailedParse) {
    uint64_t before = current_context()->bytes_in_use;
    std::string path = folder.write("bad.pde", "DEFINITIONS a = (1 + 2*b) * (3 + ]\nEND");
    std::string good = folder.write("good.pde", "DEFINITIONS a = 1\nEND");
    reader = std::make_unique<parse_pde>(nullptr);
    // The reader has a size of its own, so growth over the repeated parses is measured from here
    // and not from the count taken before.
    uint64_t with_reader = current_context()->bytes_in_use;
    // Three failures in a row make a tree kept from each parse add up.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        EXPECT_EQ(raised([&] { reader->parse_script(nullptr, ""); }).kind, rt_script);
    }
    ASSERT_TRUE(reader->initialize(good.c_str(), nullptr));
    reader->parse_script(nullptr, "");
    // The last script succeeds and its tree is in the list, not in the reader. Without this call
    // it would count as memory left over.
    forget_seen();
    // Only the scopes the three parses opened remain.
    EXPECT_LT(current_context()->bytes_in_use, with_reader + 4096);
    reader.reset();
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
