/*
 * Scripts are read to see how names become tree leaves, how string terms are joined and how REPEAT
 * reads its body again. The fixture fills a scope by hand with entries of different kinds and
 * installs handlers that write each definition, title or plot title into variables at file level.
 * Tests parse with the one reader made in SetUp and compare the recorded text. The lists grow from
 * parse to parse, so a test clears them before it compares a whole list again.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

#include "script/readerfixture.h"

namespace {

// Leaves as operator[index]:name, constants by value, other nodes with their children.
std::string form(const tree *node) {
    // A missing child prints as "_", such as the third component in vector(varble[6],varble[7],_).
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    std::string out = treeop_name(node->op);
    if (node->arity == 0) {
        out += "[" + std::to_string(node->index) + "]";
        // Not all leaves carry a name: a coordinate prints as xcoord[1]:X, a sum's variable just
        // as sumvar[1].
        if (node->name) out += std::string(":") + node->name->text;
        return out;
    }
    // A sum prints its index because that number ties it to the sumvar leaves inside it.
    if (node->is(treeops::sumop)) out += "[" + std::to_string(node->index) + "]";
    out += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + form(node->child(i));
    return out + ")";
}

// These live outside the fixture because a handler is a plain function that receives only the
// reader and the values.
std::vector<std::string> forms;
std::string title;

// In "name = expression" the tree is in slot 2. Since this handler stands in for the one that
// would keep the tree, it frees it after printing.
void record_definition(parse_pde &, parsevalue *v) {
    forms.push_back(form(v[2].node));
    trees::destroy_tree(v[2].node);
}
// The text pointer may be null, and a std::string cannot be built from a null pointer.
void record_title(parse_pde &, parsevalue *v) {
    title = v[1].string.text ? v[1].string.text : "";
}
std::vector<std::string> plot_titles;
void record_plot_title(parse_pde &, parsevalue *v) {
    plot_titles.push_back(v[2].string.text ? v[2].string.text : "");
}

class names : public scripttest::script_reader {
protected:
    // The string leaf holds the address of this member, so the member has to live as long as the
    // leaf.
    bstring text{"part"};
    tree *string_leaf = nullptr;

    void SetUp() override {
        // The base is set up first, and the handlers below are installed on top of it.
        script_reader::SetUp();
        // The names stand as entered: DEFINITIONS builds no coordinates here.
        set_pde_handler(act_rdexpr_startdef, pass_up);
        set_pde_handler(act_rdexpr_define, record_definition);
        set_pde_handler(act_rdexpr_titlestring, record_title);
        set_pde_handler(act_rdplot_plotas, record_plot_title);
        forms.clear();
        plot_titles.clear();
        // The entries below live in the scopes of this reader, so parse keeps using it instead of
        // making a new one.
        reader = std::make_unique<parse_pde>(nullptr);
        SYMtable *global = reader->scopes->nest();
        // Kind and code are filled in before the entry goes into the scope. The entry is returned
        // so that the caller can add what its kind needs, such as a count, components or a
        // definition.
        auto enter = [&](const char *name, int32_t kind, int32_t code) {
            auto *e = new idrec(bstring(name));
            e->kind = kind;
            e->code = static_cast<uint16_t>(code);
            global->insert(e);
            return e;
        };
        // The coordinates as the predefined names find them: X, Y and the time name T.
        rdexpr::build_coords(*reader);
        // The code comes back as the index of the leaf: U prints as varble[1]:U and K as
        // param[3]:K.
        enter("U", idkind::Variable, 1);
        enter("K", idkind::Parameter, 3);
        enter("ST", idkind::StagedParameter, 4);
        enter("FA", idkind::FunctionArgument, 1);
        enter("A", idkind::ArrayName, 2);
        enter("M", idkind::MatrixName, 5);
        enter("VA", idkind::VariableArray, 6)->count = 4;
        // A complex variable needs just its first number. Code 4 yields varble[4] and varble[5]
        // for its two parts.
        enter("C", idkind::ComplexVariable, 4);
        // A vector names its components one by one. The third is not set here and shows as a gap
        // in the tree.
        idrec *vec = enter("W", idkind::VectorVariable, 6);
        vec->components[1] = 6;
        vec->components[2] = 7;
        enter("STR", idkind::String, 0);
        string_leaf = new tree(treeops::treestring, static_cast<int16_t>(0));
        // The child slot carries the address of a string under a cast, not a tree.
        string_leaf->children[0] = reinterpret_cast<tree *>(&text);
        enter("S", idkind::StringParameter, 0)->definition = string_leaf;
    }
    // The leaf belongs to the test. It is freed after the base has finished, because entry S still
    // points at it.
    void TearDown() override {
        script_reader::TearDown();
        trees::destroy_tree(string_leaf);
    }

    void parse(const std::string &script) { read("n.pde", script + "\nEND\n"); }
    rt_exception error_of(const std::string &script) {
        return raised([&] { parse(script); });
    }
};

TEST_F(names, LeavesByKind) {
    // Each definition uses one kind of entry, and the numbers in the expected leaves are the codes
    // given in SetUp. The value of pi shows six digits because of %g.
    parse("DEFINITIONS a = pi  b = x  c = u  d = k + st  e = fa  f = a[2]  g = m[1, 2]\n"
          "  h = va  i = c  j = w");
    std::vector<std::string> expected = {
        "3.14159",
        "xcoord[1]:X",
        "varble[1]:U",
        "addop(param[3]:K,stageparam[4]:ST)",
        "fargop[1]:FA",
        "arrayix(2)",
        "matrixix(1,2)",
        "varrayref[6]:VA",
        "complexval(varble[4],varble[5])",
        "vector(varble[6],varble[7],_)",
    };
    EXPECT_EQ(forms, expected);
}

TEST_F(names, SumsHaveTheirOwnIndexAndScope) {
    // Both sums use the name i, which is possible because the name ends with its sum. Their
    // indices still differ, 1 and 2, so the variables cannot be confused in the trees.
    parse("DEFINITIONS a = sum(i, 1, 3, i^2)  b = sum(i, 1, 2, i*k)");
    std::vector<std::string> expected = {
        "sumop[1](1,3,powerop(sumvar[1],2))",
        "sumop[2](1,2,mulop(sumvar[2],param[3]:K))",
    };
    EXPECT_EQ(forms, expected);
    EXPECT_EQ(reader->sum_count, 2);
    rt_exception e = error_of("DEFINITIONS a = sum(i, 1, 3, i)  b = i");
    EXPECT_STREQ(e.message, "Undefined Name: I\n");
    // The name of a sum may not cover one that exists: K is already a parameter in the scope.
    e = error_of("DEFINITIONS a = sum(k, 1, 3, k)");
    EXPECT_STREQ(e.message, "Name has already been defined");
}

TEST_F(names, Errors) {
    // The two "#1" cases fail at different checks. K is not a variable at all, whereas U is one
    // and is refused because the problem does not depend on time.
    struct {
        const char *script;
        const char *message;
    } cases[] = {
        {"DEFINITIONS a = q", "Undefined Name: Q\n"},
        {"DEFINITIONS a = str", "Bad Identifier Class"},
        {"DEFINITIONS a = k[1]", "Name is not an ARRAY"},
        {"DEFINITIONS a = a[1, 2]", "Name is not a MATRIX"},
        {"DEFINITIONS a = k#1", "The name of a VARIABLE is required"},
        {"DEFINITIONS a = u#1", "This form is allowed only in time-dependent problems."},
        {"DEFINITIONS a = m[*, 1]", "Matrix rows and columns cannot be selected here"},
    };
    for (const auto &c : cases) {
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_STREQ(e.message, c.message) << c.script;
    }
}

TEST_F(names, StringTerms) {
    parse("TITLE 'a' + \"b\" + 'c'");
    EXPECT_EQ(title, "abc");
    parse("TITLE 'x' + s");
    EXPECT_EQ(title, "xpart");
}

TEST_F(names, NumbersInStrings) {
    // In "$[3]2" the 3 is a width, so two blanks precede the digit, but in "$[2](1/3)" the 2 is a
    // number of digits and gives 0.33. 2^40 is a whole number, yet it is printed with six digits
    // as 1.09951e+12.
    struct {
        const char *term;
        const char *text;
    } cases[] = {
        // Integers fill the width from the right; other numbers have that many significant
        // digits (six when none is given), with no blank for a plus sign.
        {"'Plot ' + $2", "Plot 2"},     {"$[3]2", "  2"},           {"$0.5", "0.5"},
        {"$[2](1/3)", "0.33"},          {"$(2*3-1)", "5"},          {"$(-4)", "-4"},
        {"'n=' + $[4](10/4)", "n=2.5"}, {"$(2^40)", "1.09951e+12"}, {"$[3](-2/3)", "-0.667"},
    };
    for (const auto &c : cases) {
        parse(std::string("TITLE ") + c.term);
        EXPECT_EQ(title, c.text) << c.term;
    }
    rt_exception e = error_of("TITLE 'a' + $k2");
    EXPECT_EQ(e.kind, rt_script);
    // A variable has no value while the script is read, so it cannot be turned into text.
    e = error_of("TITLE 'a' + $u");
    EXPECT_STREQ(e.message, "A Constant value is required");
}

TEST_F(names, RepeatReadsItsBodyOncePerValue) {
    // The bound need not be hit: after 9 the next value would be 11, which is past 10, so five
    // passes are made.
    parse("PLOTS\n  REPEAT i = 1 TO 10 BY 2\n    SUMMARY AS 'P' + $i\n  ENDREPEAT");
    std::vector<std::string> expected = {"P1", "P3", "P5", "P7", "P9"};
    EXPECT_EQ(plot_titles, expected);
    EXPECT_EQ(reader->loops.depth, 0);
    // The body is read again from just after the header, across lines, comments and a
    // header whose last bound ends a line.
    plot_titles.clear();
    // BY may stand before TO. The values 3 and 2 give two titles each, "$[2]i" pads its digit to
    // "b 3", and the title after ENDREPEAT is read once.
    parse("PLOTS REPEAT i = 3 BY -1 TO 2 { the step\n comes first }\n"
          "  SUMMARY AS 'a' + $i ! to the end of the line\n"
          "  SUMMARY AS \"b\" + $[2]i\n"
          "ENDREPEAT SUMMARY AS 'c'");
    expected = {"a3", "b 3", "a2", "b 2", "c"};
    EXPECT_EQ(plot_titles, expected);

    struct {
        const char *loop;
        std::vector<std::string> values;
    } cases[] = {
        {"REPEAT i = 1 TO 3", {"1", "2", "3"}},
        // No test before the first pass.
        {"REPEAT i = 3 TO 1", {"3"}},
        {"REPEAT i = 3 TO 1 BY -1", {"3", "2", "1"}},
        {"REPEAT i = 1 BY 2 TO 6", {"1", "3", "5"}},
        {"REPEAT i = 2*3 TO 3*3 BY 1+2", {"6", "9"}},
        {"REPEAT i = 0.5 TO 1.5 BY 0.25", {"0.5", "0.75", "1", "1.25", "1.5"}},
    };
    // The loop variable is a constant in each pass, so "a = i" records its value directly.
    for (const auto &c : cases) {
        forms.clear();
        parse(std::string("DEFINITIONS ") + c.loop + " a = i ENDREPEAT");
        EXPECT_EQ(forms, c.values) << c.loop;
    }
}

TEST_F(names, NestedAndSuccessiveLoops) {
    // The inner loop starts afresh in each outer pass. The value of i enters the tree as a
    // constant and the product is not worked out, hence mulop(10,2) and not 20.
    parse("DEFINITIONS REPEAT i = 1 TO 2 REPEAT j = 1 TO 3 a = j ENDREPEAT\n"
          "  b = 10*i ENDREPEAT");
    std::vector<std::string> expected = {"1", "2", "3", "mulop(10,1)",
                                         "1", "2", "3", "mulop(10,2)"};
    EXPECT_EQ(forms, expected);
    forms.clear();
    // The name i is released at ENDREPEAT, so the second loop can take it again. Equal bounds give
    // one pass.
    parse("DEFINITIONS REPEAT i = 1 TO 1 a = i ENDREPEAT REPEAT i = 5 TO 5 a = i ENDREPEAT");
    expected = {"1", "5"};
    EXPECT_EQ(forms, expected);
}

TEST_F(names, LoopErrors) {
    struct {
        const char *script;
        const char *message;
        // The column is the one just after the last token read: in "REPEAT i = 1 TO 3 BY 0" the
        // zero stands in column 22 and the error is at 23. The nested loops of 1e5 passes get past
        // their headers and are refused at column 60, after the outer ENDREPEAT.
        int32_t line, column;
    } cases[] = {
        {"DEFINITIONS\nREPEAT i = 1 TO 3 BY 0 a = i ENDREPEAT", "Loop Increment is ZERO", 2, 23},
        {"DEFINITIONS\nREPEAT i = 1 BY 1-1 TO 3 a = i ENDREPEAT", "Loop Increment is ZERO", 2, 20},
        {"DEFINITIONS\n a = 1 ENDREPEAT", "ENDREPEAT has no matching REPEAT", 2, 17},
        {"DEFINITIONS\nREPEAT k = 1 TO 3 a = k ENDREPEAT", "Name has already been defined", 2, 9},
        {"DEFINITIONS\nREPEAT i = 1 TO 2 REPEAT i = 1 TO 2 a = i ENDREPEAT ENDREPEAT",
         "Name has already been defined", 2, 27},
        {"DEFINITIONS\nREPEAT i = 1 TO 2 a = i ENDREPEAT b = i", "Undefined Name: I\n", 2, 40},
        // Loops that would never end, or not in any useful time.
        {"DEFINITIONS\nREPEAT i = 1 TO 2 BY 1e-12 a = i ENDREPEAT", "Too many loop passes", 2, 27},
        {"DEFINITIONS\nREPEAT i = 1 TO 1e300 a = i ENDREPEAT", "Too many loop passes", 2, 22},
        {"DEFINITIONS\nREPEAT i = 1 TO 1e5 REPEAT j = 1 TO 1e5 ENDREPEAT ENDREPEAT",
         "Too many loop passes", 2, 60},
        {"DEFINITIONS\nREPEAT i = 1 TO 1e300*1e300 a = i ENDREPEAT", "Loop limits must be finite",
         2, 28},
        {"DEFINITIONS\nREPEAT i = 1 TO u a = i ENDREPEAT", "A Constant value is required", 2, 18},
    };
    for (const auto &c : cases) {
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_STREQ(e.message, c.message) << c.script;
        // The next two checks read through this pointer, so the test stops here if it is null.
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
        EXPECT_EQ(e.location->column, c.column) << c.script;
    }
    // The reader is whole again for the next script.
    parse("DEFINITIONS REPEAT i = 1 TO 2 a = i ENDREPEAT");
    // Only the last entry is compared, since definitions recorded by the failed scripts may still
    // be in the list.
    EXPECT_EQ(forms.back(), "2");
}

} // namespace
