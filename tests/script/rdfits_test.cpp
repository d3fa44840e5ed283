/*
 * Calls such as FIT, INTEGRAL, VAL and JACOBIAN are read in small scripts, and the records they
 * enter in the fit list are compared with the leaves that refer to them. The helper equation()
 * builds a script around one expression and returns the printed left side, after which fits() and
 * work() show the records of that same parse. A leaf carries the number of its record, so equal
 * calls can be seen to share one. Other tests cover the error messages and their lines, calls
 * inside function definitions, and the memory held by records.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/records/fitrec.h"
#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdequations.h"
#include "script/rdfits.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// Calls computed over the whole mesh or over time, read by the real reader: the records of
// the fit list they make and the leaves that refer to them.

#include "script/readerfixture.h"

namespace {

// A tree written out; a leaf of a record prints its kind and number ("fitfun#1").
std::string shape(const tree *node) {
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    if (node->name && node->arity == 0) return node->name->text;
    std::string out = treeop_name(node->op);
    // The index is left out when it is zero or just repeats the operator, so a number after "#"
    // stands out as a reference to a record.
    if (node->index != 0 && node->index != node->op) out += "#" + std::to_string(node->index);
    if (node->arity == 0) return out;
    out += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + shape(node->child(i));
    return out + ")";
}

// Empty places are kept, since the position of a name matters: "a," is a name in the first place
// and none in the second.
std::string names_of(const fitrec &record) {
    std::string out;
    for (int32_t i = 1; i <= record.names.length; ++i)
        out += (i > 1 ? "," : "") +
               std::string(record.names.data[i].text ? record.names.data[i].text : "");
    return out;
}

// COORDINATES name: the system chosen by its keyword (the domain's own action is not part of
// these tests).
void choose_coordinates(parse_pde &r, parsevalue *v) {
    // The result of get_metric becomes the dimension of the problem, on which the later checks for
    // 1D, 2D and 3D calls depend.
    problem_fields f = rdexpr::fields_of(r);
    *f.dimension = metrics::get_metric(*f.metric, v[1].entry->name.text, 0, *f.coord_names);
    f.metric->angle = 2 * 3.141592653589793; // as the problem record sets it
}

class fit_calls : public scripttest::script_reader {
protected:
    void SetUp() override {
        script_reader::SetUp();
        set_pde_handler(act_rdomain_coordspec0, choose_coordinates);
    }

    void parse(const std::string &text) { read_anew("f.pde", text + "\nEND\n"); }
    // The equation of u in a one-variable script.
    std::string equation(const std::string &coordinates, const std::string &left) {
        parse(coordinates + "\nVARIABLES u, v\nEQUATIONS\n u: " + left + " = 0\n v: v = 0");
        return shape(work().equations[1].equation->child(1));
    }
    equation_work &work() { return *reader->equation_state; }
    // The list belongs to the current reader, so a reference to it must not be used after the next
    // parse.
    fitting &fits() { return work().fits; }
    rt_exception error_of(const std::string &text) {
        return raised([&] { parse(text); });
    }
};

TEST_F(fit_calls, IdenticalCallsShareOneRecord) {
    // Six calls give four records. The second argument is part of the comparison, so fit(u) and
    // fit(u, 0.5) differ, while a line break inside the call makes no difference.
    EXPECT_EQ(equation("", "fit(u) + fit(u) + save(u) + fit(u, 0.5) + fit(u,\n 0.5) + lump(v)"),
              "addop(addop(addop(addop(addop(fitfun#1,fitfun#1),SAVE#2),fitfun#3),fitfun#3),"
              "LUMP#4)");
    ASSERT_EQ(fits().count, 4);
    EXPECT_EQ(shape(fits()[1].expr), "U");
    EXPECT_EQ(fits()[1].second, nullptr);
    EXPECT_EQ(shape(fits()[3].second), "0.5");
    EXPECT_EQ(fits()[2].kind, int32_t(treeops::SAVE));
    EXPECT_EQ(fits()[4].kind, int32_t(treeops::LUMP));
    EXPECT_EQ(fits()[1].where.line, 4); // at its argument
}

TEST_F(fit_calls, LocationFunctionsShareTheirExtreme) {
    // globalmax_x refers to record 1, which globalmax made. globalmin_y and timemin_t have no such
    // partner here and enter the record of the extreme themselves.
    EXPECT_EQ(equation("", "globalmax(u) + globalmax_x(u) + globalmin_y(u) + timemin_t(u) + "
                           "time_max(u)"),
              "addop(addop(addop(addop(globalmax#1,maxspot#1),minspot#2),minspot#3),timemax#4)");
    ASSERT_EQ(fits().count, 4);
    EXPECT_EQ(fits()[2].kind, int32_t(treeops::globalmin));
    EXPECT_EQ(fits()[3].kind, int32_t(treeops::timemin));
    // A sum leans to the left, so each step to child 1 drops the last term: three steps down lead
    // to globalmax(u) + globalmax_x(u), whose child 2 is the location leaf. Its slot 1 tells which
    // coordinate is wanted.
    const tree *sum = work().equations[1].equation->child(1);
    EXPECT_EQ(sum->child(1)->child(1)->child(1)->child(2)->slot(1), 1); // GLOBALMAX_X
    EXPECT_EQ(sum->child(1)->child(1)->child(2)->slot(1), 2);           // GLOBALMIN_Y
    EXPECT_EQ(sum->child(1)->child(2)->slot(1), 4);                     // TIMEMIN_T
}

// Each integral's record: its kind, keys and names by the pattern of its arguments.
TEST_F(fit_calls, IntegralRecordsByArgumentPattern) {
    struct {
        const char *coordinates;
        const char *call;
        // The same name can lead to different kinds: sintegral is a boundary integral in the plane
        // and a surface integral in cartesian3.
        treeops kind;
        // Numeric selectors go here by position and are cut to whole numbers, so 2.7 selects 2 and
        // 1+1 is worked out first. A position filled by a name keeps 0.
        int32_t sel1, sel2;
        // A selector given as a number leaves an empty name in its place: integral(u, 3, 'a') has
        // sel1 3 and the names ",a".
        const char *names;
    } cases[] = {
        {"", "integral(u)", treeops::volint, 0, 0, ""},
        {"", "aintegral(u)", treeops::volint, 0, 0, ""},
        {"", "vol_integral(u, 1+1)", treeops::volint, 2, 0, ""},
        {"", "integral(u, 2.7)", treeops::volint, 2, 0, ""},
        {"", "integral(u, 'left')", treeops::volint, 0, 0, "left"},
        {"", "integral(u, 1, 2)", treeops::volint, 1, 2, ","},
        {"", "integral(u, 'a', 'b')", treeops::volint, 0, 0, "a,b"},
        {"", "integral(u, 'a', 3)", treeops::volint, 0, 3, "a,"},
        {"", "integral(u, 3, 'a')", treeops::volint, 3, 0, ",a"},
        {"", "sintegral(u)", treeops::bdryint, 0, 0, ""},
        {"", "bintegral(u, 4)", treeops::bdryint, 4, 0, ""},
        {"", "line_integral(u, 'a', 2)", treeops::bdryint, 0, 2, "a,"},
        {"", "tintegral(u)", treeops::timeint, 0, 0, ""},
        {"COORDINATES cartesian3", "sintegral(u)", treeops::surfint, 0, 0, ""},
        {"COORDINATES cartesian3", "surf_integral(u, 'a', 'b', 'c')", treeops::surfint, 0, 0,
         "a,b,c"},
        {"COORDINATES cartesian3", "sintegral(u, 5, 'a', 'b')", treeops::surfint, 5, 0, ",a,b"},
        {"COORDINATES cartesian3", "bintegral(u, 'a', 'b')", treeops::bdryint, 0, 0, "a,b"},
        {"COORDINATES cartesian3", "zboundary(2)", treeops::bzposop, 2, 0, ""},
        {"", "xboundary('outer')", treeops::bxposop, 0, 0, "outer"},
    };
    for (const auto &c : cases) {
        const std::string leaf = equation(c.coordinates, c.call);
        // One call has to make one record, and the lines below read record 1.
        ASSERT_EQ(fits().count, 1) << c.call;
        const fitrec &record = fits()[1];
        // The leaf of a boundary position has a child for the place along the boundary, realzero
        // when none is given. The leaves of integrals have no child.
        const bool position = c.kind == treeops::bxposop || c.kind == treeops::bzposop;
        EXPECT_EQ(leaf,
                  std::string(treeop_name(int32_t(c.kind))) + "#1" + (position ? "(realzero)" : ""))
            << c.call;
        EXPECT_EQ(record.kind, int32_t(c.kind)) << c.call;
        EXPECT_EQ(record.sel1, c.sel1) << c.call;
        EXPECT_EQ(record.sel2, c.sel2) << c.call;
        EXPECT_EQ(names_of(record), c.names) << c.call;
    }
}

// A volume integral takes the coordinate system's factor; an area integral does not.
TEST_F(fit_calls, VolumeFactorOfCurvilinearSystems) {
    // The first and third call share record 1, whose expression already includes the factor. As
    // the factor is part of the stored expression, the area integral of the same u needs a record
    // of its own.
    equation("COORDINATES xcylinder", "integral(u) + aintegral(u) + integral(u)");
    ASSERT_EQ(fits().count, 2);
    EXPECT_EQ(shape(fits()[1].expr), "mulop(6.28319,mulop(U,R))"); // 2 pi r
    EXPECT_EQ(shape(fits()[2].expr), "U");
    equation("", "integral(u)");
    EXPECT_EQ(shape(fits()[1].expr), "U"); // the Cartesian factor simplifies away
}

TEST_F(fit_calls, KeysAndNamesKeepIntegralsApart) {
    // Seven calls give six records, as only integral(u, 2) is repeated. The names 'a' and 'A' stay
    // apart, so letter case counts.
    equation("", "integral(u, 2) + integral(u, 3) + integral(u, 2) + integral(u, 'a') + "
                 "integral(u, 'A') + integral(v) + sintegral(u)");
    EXPECT_EQ(fits().count, 6);
    equation("", "tintegral(u) + tintegral(u) + tintegral(v)");
    EXPECT_EQ(fits().count, 2);
    // The list names a record once, although the first one is used by two calls.
    EXPECT_EQ(work().time_integral_fits, (std::vector<int32_t>{1, 2}));
}

TEST_F(fit_calls, JacobianKeepsBothVariables) {
    // The order of the variables matters: jacobian(v, u) is a different record from jacobian(u,
    // v). The column variable also goes into key, so for record 1 both jcol and key are 2.
    EXPECT_EQ(equation("", "jacobian(u, v) + jacobian(u, v) + jacobian(v, u)"),
              "addop(addop(jelem#1,jelem#1),jelem#2)");
    ASSERT_EQ(fits().count, 2);
    EXPECT_EQ(fits()[1].jrow, 1);
    EXPECT_EQ(fits()[1].jcol, 2);
    EXPECT_EQ(fits()[1].key, 2);
    EXPECT_EQ(fits()[2].jrow, 2);
    EXPECT_EQ(fits()[2].key, 1);
    // Unlike the list of time integrals, this one gets an entry for each call, so record 1 appears
    // twice.
    EXPECT_EQ(work().jacobian_fits, (std::vector<int32_t>{1, 1, 2}));
}

TEST_F(fit_calls, PointValuesAndBoundaryPositions) {
    // The coordinates of VAL are worked out to constants, so 1+1 and 2 match, and a comma or a
    // semicolon may follow the expression. EVAL makes no record and keeps its point in the tree,
    // which is why x is allowed there.
    EXPECT_EQ(equation("", "val(u, 1, 1+1) + val(u; 1, 2) + eval(u, x, 2)"),
              "addop(addop(valop#1,valop#1),evalop(U,pointval(X,2,realzero)))");
    ASSERT_EQ(fits().count, 1);
    EXPECT_EQ(shape(fits()[1].second), "pointval(1,2,0)");
    const tree *val = work().equations[1].equation->child(1)->child(1)->child(1);
    EXPECT_EQ(val->rhs_class, 3); // the classes of u
    EXPECT_EQ(val->value_class, Scalar);

    // The axis being looked up stays realzero and the given coordinate goes to the other one: 2 is
    // a y for xboundary and an x for yboundary. Without a coordinate there is no point at all, so
    // the third call has its own record.
    equation("", "xboundary('outer', 2) + yboundary('outer', 2) + xboundary('outer')");
    ASSERT_EQ(fits().count, 3);
    EXPECT_EQ(shape(fits()[1].expr), "pointval(realzero,2,realzero)");
    EXPECT_EQ(shape(fits()[2].expr), "pointval(2,realzero,realzero)");
    EXPECT_EQ(shape(fits()[3].expr), "realzero");
    EXPECT_EQ(names_of(fits()[1]), "outer");

    // In 3D the two coordinates fill the remaining axes in order, x and y for zboundary, y and z
    // for xboundary.
    equation("COORDINATES cartesian3", "zboundary('top', 1, 2) + xboundary('side', 1, 2)");
    EXPECT_EQ(shape(fits()[1].expr), "pointval(1,2,realzero)");
    EXPECT_EQ(shape(fits()[2].expr), "pointval(realzero,1,2)");
}

TEST_F(fit_calls, NamedPoints) {
    // A named point is treated in three ways: VAL copies its constants into the record, EVAL keeps
    // the leaf P, and xcomp puts the point under a nodexyz node. "30 degrees" becomes a product
    // with pi/180, about 0.0174533.
    parse("VARIABLES u\nDEFINITIONS p = point(1, 2)\nEQUATIONS\n"
          " u + val(u, p) + eval(u, p) + xcomp(p) + sin(30 degrees) = 0");
    const tree *sum = work().equations[1].equation->child(1);
    EXPECT_EQ(shape(sum),
              "addop(addop(addop(addop(U,valop#1),evalop(U,P)),nodexyz#1(pointval(1,2,realzero))),"
              "sinop(mulop(30,0.0174533)))");
    EXPECT_EQ(shape(fits()[1].second), "pointval(1,2,0)");
    // The last term is the sine, so one step to child 1 drops it and child 2 is then the component
    // of p.
    const tree *component = sum->child(1)->child(2);
    EXPECT_GT(component->small_word(2), 0); // the point's parameter
}

TEST_F(fit_calls, ResolveAndFront) {
    // The items may be separated by a comma or by nothing. The third one repeats the first and so
    // refers to record 1 again, which leaves number 3 for FRONT.
    parse("VARIABLES u\nEQUATIONS\n u = 0\nRESOLVE (u) (u, 0.5), (u)\nFRONT (u, 0.1)");
    ASSERT_EQ(fits().count, 3);
    EXPECT_EQ(work().resolve_fits, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(work().front_fits, std::vector<int32_t>{3});
    EXPECT_EQ(fits()[1].kind, int32_t(treeops::resolfun));
    EXPECT_EQ(shape(fits()[2].second), "0.5");
    // The record for FRONT has no operator of its own and is told apart by kind 0.
    EXPECT_EQ(fits()[3].kind, 0);
    EXPECT_EQ(shape(fits()[3].second), "0.1");
}

TEST_F(fit_calls, ConstraintsOfIntegrals) {
    // Records are numbered across the whole section, so the second constraint refers to number 3.
    parse("VARIABLES u, v\nEQUATIONS\n u: u = 0 v: v = 0\n"
          "CONSTRAINTS\n integral(u) + integral(v) = 1, bintegral(u, 'a') = 0");
    ASSERT_EQ(work().constraints.count, 2);
    EXPECT_EQ(shape(work().constraints[1].expression), "subop(addop(volint#1,volint#2),1)");
    EXPECT_EQ(shape(work().constraints[2].expression), "subop(bdryint#3,0)");
    // The sum of integrals that was accepted as the first constraint of the script above is
    // refused here as the second one.
    rt_exception e = error_of("VARIABLES u\nEQUATIONS\n u = 0\n"
                              "CONSTRAINTS\n integral(u) = 1,\n integral(u) + integral(u) = 2");
    EXPECT_STREQ(e.message, "Only Integrals may be constrained");
}

// The script is the coordinates line, then "VARIABLES u", a named point p and a function f
// of one argument, "EQUATIONS" and u's equation from line 5.
TEST_F(fit_calls, Errors) {
    // The texts contain line breaks so that the expected line shows at which token the call is
    // refused: in the first case it is 7, the line of the closing parenthesis, and not 5, where
    // the call begins.
    struct {
        const char *coordinates;
        const char *text;
        const char *message;
        int line;
    } cases[] = {
        {"", "aintegral(u, 1,\n 2\n)", "Wrong Number of Arguments", 7},
        {"COORDINATES cartesian3", "bintegral(\nu)", "Allowed in 2D Only", 6},
        // The guide's unnamed form is the plane's alone.
        {"COORDINATES cartesian1", "bintegral(\nu)", "Allowed in 2D Only", 6},
        {"COORDINATES cartesian3", "bintegral(u,\n 'a')", "A Surface Name is Required", 5},
        {"", "\n zboundary(1)", "Allowed in 3D only", 6},
        {"", "sintegral(u,\n 'a', 'b', 'c')", "Allowed in 3D Only", 5},
        {"", "bintegral(u, 1,\n 'a')", "Illegal argument", 6},
        {"", "max(u, 'a',\n 'b', 'c')", "Illegal Function Call", 6},
        {"", "jacobian(u,\n 2)", "The name of a VARIABLE is required", 6},
        {"", "xcomp(u) + sin(\np)", "Illegal Argument", 6},
        {"", "val(u,\n 1)", "Geometry is not 1D", 6},
        {"", "val(u, 1, 2,\n 3)", "Geometry is not 3D", 6},
        {"", "eval(u, 1, 2,\n 3)", "Geometry is not 3D", 6},
        {"COORDINATES cartesian1", "val(u, 1,\n 2)", "Geometry is not 2D", 6},
        {"", "val(u, x\n, 1)", "A Constant value is required", 6},
        // The time may move a point, but not together with a coordinate.
        {"", "val(u, x + t\n, 1)", "A Constant value is required", 6},
        {"", "normal(u, 'a',\n 'b'\n)", "Wrong Number of Arguments", 7},
        {"", "\nf(u, 2\n)", "Wrong number of arguments", 7},
        // Calls that would leave a leaf referring to no record.
        {"", "\ntintegral(u, 1)", "Illegal Function Call", 6},
        {"", "\nxboundary(2)", "Illegal Function Call", 6},
    };
    for (const auto &c : cases) {
        // In one dimension the point p may have one coordinate only. With two, its definition
        // would fail first and hide the error the case is about.
        const bool line = std::string(c.coordinates) == "COORDINATES cartesian1";
        rt_exception e = error_of(std::string(c.coordinates) + "\nVARIABLES u\nDEFINITIONS p = " +
                                  (line ? "point(1)" : "point(1, 2)") +
                                  " f(a) = a\nEQUATIONS\n u: " + c.text + " = 0");
        EXPECT_STREQ(e.message, c.message) << c.text;
        if (e.location) {
            EXPECT_EQ(e.location->line, c.line) << c.text;
        }
    }
    // A named point with a coordinate the problem has no axis for is refused where it is
    // defined, as the same point written in place is: VAL(u, p) read (1, 2) of (1, 2, 3).
    const struct {
        const char *coordinates, *point, *message;
    } named[] = {{"", "point(1, 2,\n 3)", "Geometry is not 3D"},
                 {"COORDINATES cartesian1", "point(1,\n 2)", "Geometry is not 2D"}};
    for (const auto &c : named) {
        rt_exception e =
            error_of(std::string(c.coordinates) + "\nVARIABLES u\nDEFINITIONS p = " + c.point +
                     "\nEQUATIONS\n u: val(u, p) = 0");
        EXPECT_STREQ(e.message, c.message) << c.point;
        ASSERT_TRUE(e.location) << c.point;
        EXPECT_EQ(e.location->line, 4) << c.point;
    }
}

// Inside a function's definition the argument has no value yet: VAL of it is refused, EVAL
// keeps the point in the tree, and an integral of it is marked for evaluation at every use.
TEST_F(fit_calls, FunctionArguments) {
    // Using f(u) in the equation adds no record: the two integrals in the body are the whole list.
    // Only the first one contains the argument a, so only it is marked.
    parse("VARIABLES u\nDEFINITIONS f(a) = eval(a, 1, 2) + integral(a*u) + integral(u)\n"
          "EQUATIONS\n u = f(u)");
    ASSERT_EQ(fits().count, 2);
    EXPECT_EQ(fits()[1].argdep, 1);
    EXPECT_EQ(fits()[2].argdep, 0);
    rt_exception e =
        error_of("VARIABLES u\nDEFINITIONS f(a) =\n val(a, 1, 2)\nEQUATIONS\n u = f(u)");
    EXPECT_STREQ(e.message, "Use EVAL here");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);
}

TEST_F(fit_calls, RecordsAndFailedCallsLeaveNothingBehind) {
    // Taken with no reader alive, and compared only after the reader of the last script has been
    // released.
    const uint64_t before = current_context()->bytes_in_use;
    int parsed = 0;
    for (const char *text :
         {"u: fit(u) + fit(u, 0.5) + integral(u, 'a', 2) + val(u, 1, 2) + jacobian(u, u) = 0",
          "u: integral(u) + bintegral(u, 1, 'a') = 0", "u: val(u, x, 1) = 0",
          "u: xboundary('a', 1) + jacobian(u, 1) = 0", "u: fit(u) + tintegral(u, 2) = 0"}) {
        // The exception is caught here and not with error_of, because the first script is meant to
        // succeed. It ends with RESOLVE and FRONT so that those records are covered too.
        try {
            parse(std::string("VARIABLES u\nEQUATIONS\n") + text +
                  "\nRESOLVE (u, 2)\nFRONT (u, 1)");
            ++parsed;
        } catch (const rt_exception &) {
        }
        // Done after success and failure alike, so what a script left behind has to go with its
        // own reader.
        reader.reset();
    }
    // Without this count the byte check could pass even if the first script failed early and made
    // none of its records.
    EXPECT_EQ(parsed, 1); // the first script, whose records go with the reader
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
