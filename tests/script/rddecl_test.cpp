/*
 * These tests write short scripts to a file, run them through parse_pde and check what the
 * declaring sections leave behind: scope entries, numbered parameters, numbered variables and
 * problem fields. The fixture owns one reader, and its helpers look into whichever reader is
 * current, so a test that needs a clean state replaces the reader and then asks the helpers again.
 * An entry's code ties the tables together: it is the index, counted from 1, into the parameter or
 * the variable list. Refused scripts are checked through the caught exception's kind, message and
 * location. The last tests print definition trees as text to compare their shape.
 */
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdvars.h"
#include "script/readerfixture.h"

#include "script/stand_in_actions.h"

namespace {

// A reader without a problem record, parsing as run control does; the sections that are not
// built yet (END among them) pass their values up.
class declared : public scripttest::script_reader {
protected:
    void SetUp() override {
        // The base set-up comes first, so the reader assigned next, with a null record, is the one
        // a test starts with.
        script_reader::SetUp();
        reader = std::make_unique<parse_pde>(nullptr);
    }

    // END follows on a line of its own, so it cannot run into the script's last word, and the line
    // numbers expected in errors still count from the first line of the script itself.
    void parse(const std::string &script) { read("d.pde", script + "\nEND\n"); }
    rt_exception error_of(const std::string &script) {
        return raised([&] { parse(script); });
    }

    // Names are looked up in upper case: a script's u is found as U. The result is null for a name
    // that is not in scope, and the cast is unchecked, so what the scopes hold must be an idrec.
    idrec *entry(const char *name) {
        bstring text(name);
        return static_cast<idrec *>(reader->scopes->find(text, text.hash()));
    }
    // This and the next two helpers read the current reader. What they return belongs to that
    // reader, so fetch it again after reader is replaced.
    declared_state &state() { return declared_of(*reader); }
    paramtable &params() { return rdexpr::params_of(*reader); }
    problem_fields fields() { return rdexpr::fields_of(*reader); }
    // Variable numbers count from 1. A number past the end or an unnamed slot gives an empty
    // string, so a comparison fails with a readable message instead of reading a null text.
    std::string var_name(int32_t i) {
        bstringvector &names = *fields().var_names;
        return i <= names.length && names.data[i].text ? names.data[i].text : "";
    }
    // The constant values of a parameter's elements.
    std::vector<double> elements(const char *name) {
        std::vector<double> out;
        idrec *e = entry(name);
        if (!e) return out;
        // The entry's code is the parameter number, and the elements hang on that parameter. An
        // empty or non-constant element is listed as -999, which keeps the positions of the others
        // and matches none of the expected values.
        treevector &list = params()[e->code].array_elements;
        for (int32_t i = 1; i <= list.count; ++i)
            out.push_back(list[i] && list[i]->is(treeops::realval) ? list[i]->value : -999);
        return out;
    }
    // Takes a parameter number, not a name, so that the consecutive parameters of a staged value
    // can be read one by one. A missing or non-constant definition gives -999.
    double constant(int32_t p) {
        tree *t = params()[p].definition;
        return t && t->is(treeops::realval) ? t->value : -999;
    }
};

// Both sections share one numbering: the five field variables take 1 to 5 and the global G takes
// 6, while the two counts are kept apart as 5 and 1.
TEST_F(declared, VariablesAreNumberedInOrderFieldBeforeGlobal) {
    parse("VARIABLES u v(0.01) w(THRESHOLD=0.5) s(SIMPLEX) e(ERRWEIGHT=4)\n"
          "GLOBAL VARIABLES g");
    const char *names[] = {"U", "V", "W", "S", "E", "G"};
    for (int32_t i = 0; i < 6; ++i) {
        ASSERT_NE(entry(names[i]), nullptr) << names[i];
        EXPECT_EQ(entry(names[i])->kind, idkind::Variable);
        EXPECT_EQ(entry(names[i])->code, i + 1);
        EXPECT_EQ(var_name(i + 1), names[i]);
    }
    EXPECT_EQ(*fields().field_vars, 5);
    EXPECT_EQ(*fields().global_vars, 1);
    variablevector &list = state().variables;
    ASSERT_EQ(list.count, 6);
    // A bare number in parentheses and THRESHOLD= both end in the same field.
    EXPECT_DOUBLE_EQ(list.at(2)->threshold, 0.01);
    EXPECT_DOUBLE_EQ(list.at(3)->threshold, 0.5);
    EXPECT_EQ(list.at(4)->simplex, 1);
    // SIMPLEX on a single variable is recorded for the whole problem as well as on the variable.
    EXPECT_EQ(state().simplex, 1);
    EXPECT_DOUBLE_EQ(list.at(5)->error_weight, 4);
    // A variable without ERRWEIGHT has weight 1.
    EXPECT_DOUBLE_EQ(list.at(1)->error_weight, 1);
    EXPECT_EQ(list.at(6)->global, 1);
    EXPECT_EQ(list.at(5)->global, 0);
}

TEST_F(declared, GroupVariablesTakeConsecutiveNumbers) {
    // The numbers run through the groups without gaps: ZR and ZI are 1 and 2, UX and UY 3 and 4,
    // W_1 to W_3 are 5 to 7, PY is 8 and Q is 9. The 0 in P's list stands for an absent component
    // and uses up no number.
    parse("VARIABLES z(0.1) = COMPLEX(zr, zi)  u = VECTOR(ux, uy)  w = ARRAY[3]\n"
          "  p = VECTOR(0, py)  q");
    EXPECT_EQ(entry("Z")->kind, idkind::ComplexVariable);
    EXPECT_EQ(entry("ZR")->code, 1);
    EXPECT_EQ(entry("ZI")->code, 2);
    idrec *u = entry("U");
    EXPECT_EQ(u->kind, idkind::VectorVariable);
    // A vector's components hold the numbers of its variables, indexed from 1, and 0 marks a
    // direction that has none.
    EXPECT_EQ(u->components[1], 3);
    EXPECT_EQ(u->components[2], 4);
    EXPECT_EQ(u->components[3], 0);
    EXPECT_EQ(entry("UX")->code, 3);
    EXPECT_EQ(entry("UY")->code, 4);
    // The variable knows its place in the vector too: number 4 is UY, the second component.
    EXPECT_EQ(state().variables.at(4)->component, 2);
    idrec *w = entry("W");
    EXPECT_EQ(w->kind, idkind::VariableArray);
    // The array's own code is the number of its first element, so element i is variable code + i -
    // 1. W_2 is therefore 5 + 1 = 6.
    EXPECT_EQ(w->code, 5);
    EXPECT_EQ(w->count, 3);
    EXPECT_EQ(entry("W_2")->code, 6);
    EXPECT_EQ(entry("W_3")->code, 7);
    idrec *p = entry("P");
    EXPECT_EQ(p->components[1], 0);
    EXPECT_EQ(p->components[2], 8);
    EXPECT_EQ(entry("PY")->code, 8);
    EXPECT_EQ(entry("Q")->code, 9);
    std::vector<std::string> expected = {"ZR", "ZI", "UX", "UY", "W_1", "W_2", "W_3", "PY", "Q"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(var_name(int32_t(i) + 1), expected[i]);
    // The imaginary part inherits the threshold of the real part.
    EXPECT_DOUBLE_EQ(state().variables.at(2)->threshold, 0.1);
    EXPECT_EQ(*fields().dimension, 2); // VECTOR built the coordinates
}

// The notice comes from the application around the run, which gives it once per user.
TEST_F(declared, ScalarVariablesAreNoticedOnceThenRead) {
    // The count of notices lives in the problem's thread, outside the reader. The first script is
    // stopped by the notice; the second problem starts with the count at 1 and so reads the same
    // script to its end.
    scripttest::script_problem first(folder.path() + "/");
    reader = std::make_unique<parse_pde>(&first.record);
    rt_exception e = error_of("VARIABLES u\nSCALAR VARIABLES g");
    EXPECT_STREQ(e.message, "\"SCALAR VARIABLES\"\n have been renamed \"GLOBAL VARIABLES\"\nto "
                            "clarify their function.\nSCALAR will still be accepted for "
                            "compatibility.\n(this warning will not be repeated)");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(first.thread.notices, 1);
    scripttest::script_problem later(folder.path() + "/");
    later.thread.notices = 1; // the user has been told
    reader = std::make_unique<parse_pde>(&later.record);
    EXPECT_NO_THROW(parse("VARIABLES u\nSCALAR VARIABLES g"));
    EXPECT_EQ(*fields().global_vars, 1);
    // With a record attached, the count seen through the reader's fields agrees with the one in
    // the record.
    EXPECT_EQ(later.record.global_vars, 1);
    // The count still goes up when nothing is thrown.
    EXPECT_EQ(later.thread.notices, 2);
    // The reader was given a pointer to later.record, a local of this test, while the fixture's
    // reader would live on after it. Releasing the reader here keeps it from outliving the record.
    reader.reset();
}

TEST_F(declared, MovingVariables) {
    parse("VARIABLES u xm = MOVE(x)");
    // The link is kept both ways: variable 2 names coordinate 1 as the one it moves, and the entry
    // of coordinate 1 names variable 2.
    EXPECT_EQ(state().variables.at(2)->moving_coordinate, 1);
    EXPECT_EQ(state().coordinate_vars[1], 2);
    EXPECT_EQ(state().moving, 1);
}

// A script that must be refused, with the exact message and the line, counted from 1, at which the
// error must be placed. DefinitionErrors leaves the message null where it is not compared.
struct refusal {
    const char *script;
    const char *message;
    int32_t line;
};

TEST_F(declared, VariableErrors) {
    // Many scripts put the offending word on a second line, so that a location left at the start
    // of the script would be noticed.
    const refusal cases[] = {
        {"VARIABLES u u", "Name has already been defined", 1},
        {"DEFINITIONS k = 1\nGLOBAL VARIABLES g", "Section Must follow VARIABLES", 2},
        {"VARIABLES u\nVARIABLES v", "This SECTION may not be duplicated", 2},
        {"VARIABLES u(RANGE=1)",
         "RANGE is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>).\nor "
         "just (<smallest meaningful variation>).\nA threshold is unnecessary in steady "
         "state.",
         1},
        {"VARIABLES u(0, 1)",
         "This form is no longer supported.\nUse (THRESHOLD=<smallest meaningful variation>)\nor "
         "just (<smallest meaningful variation>).A threshold is unnecessary in steady "
         "state.",
         1},
        {"VARIABLES u\n m = MOVE(u)", "Coordinate Name Required", 2},
        {"VARIABLES u = VECTOR(a, a)", "Name has already been defined", 1},
        // a variable named like a derivative, refused before the derivatives are named
        {"VARIABLES dt(u)", "Name has already been defined", 1},
        {"VARIABLES u\nGLOBAL VARIABLES g, dx\nDEFINITIONS k = x",
         "The built-in function DX cannot be used here.", 2},
        {"DEFINITIONS\nVARIABLES u(x)", "A Constant value is required", 2},
        // Component bytes hold variable numbers up to 255.
        {"VARIABLES w = ARRAY[255]\n u = VECTOR(ux, uy)",
         "Too many variables: a vector component must be among the first 255", 2},
    };
    for (const refusal &c : cases) {
        // What a refused script had already declared stays in its reader, so the next case needs a
        // new one.
        reader = std::make_unique<parse_pde>(nullptr);
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_STREQ(e.message, c.message) << c.script;
        // The location is a pointer and is read on the next line, hence an assertion that ends the
        // test and not just an expectation.
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
    }
}

TEST_F(declared, TitleAndDefinitionsInOrder) {
    // K is first declared without a value and then defined. In a = b = 2*x the inner name is
    // numbered first, so B becomes parameter 2 and A parameter 3.
    parse("TITLE 'heat flow'\nDEFINITIONS k  k = 2  a = b = 2*x  c = 'text'  d = e = 'more'");
    EXPECT_STREQ(fields().title->text, "heat flow");
    EXPECT_EQ(reader->section, sections::definitions);
    idrec *k = entry("K");
    EXPECT_EQ(k->kind, idkind::Parameter);
    EXPECT_EQ(k->code, 1); // the declaration's index is reused
    EXPECT_TRUE(state().undefined.empty());
    EXPECT_DOUBLE_EQ(constant(1), 2);
    idrec *a = entry("A"), *b = entry("B");
    EXPECT_EQ(b->code, 2);
    EXPECT_EQ(a->code, 3);
    tree *ta = params()[3].definition, *tb = params()[2].definition;
    ASSERT_NE(ta, nullptr);
    EXPECT_NE(ta, tb); // equal but separate trees
    EXPECT_TRUE(trees::same_tree(ta, tb));
    // The entry and the parameter table point at one and the same tree, so replacing a definition
    // means updating both.
    EXPECT_EQ(a->definition, ta);
    EXPECT_EQ(entry("C")->kind, idkind::StringParameter);
    ASSERT_NE(string_of(entry("C")), nullptr);
    EXPECT_STREQ(string_of(entry("C"))->text, "text");
    ASSERT_NE(string_of(entry("D")), nullptr);
    // A chained text reaches both names, as a chained expression does.
    EXPECT_STREQ(string_of(entry("D"))->text, "more");
    EXPECT_STREQ(string_of(entry("E"))->text, "more");
}

TEST_F(declared, DeclaredNamesStayListedUntilDefined) {
    parse("DEFINITIONS k q k = 1");
    // K is taken off the list once it gets its value, which leaves only Q, held by its parameter
    // number.
    ASSERT_EQ(state().undefined.size(), 1u);
    EXPECT_EQ(state().undefined[0], entry("Q")->code);
}

TEST_F(declared, FunctionsWithArguments) {
    parse("DEFINITIONS k = 1  f(x, y) = x + y + k  g(t) = 'text'");
    idrec *f = entry("F");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, idkind::FunctionParameter);
    // K took parameter 1, so F is parameter 2. The arguments x and y use no parameter numbers.
    EXPECT_EQ(f->code, 2);
    EXPECT_EQ(f->attribute1, 2);
    // The mask has one bit set, at the position of the last argument: one argument gives 1, two
    // give 2, and the eight of the next test give 128.
    EXPECT_EQ(f->arg_mask, 2);
    ASSERT_NE(f->definition, nullptr);
    EXPECT_EQ(f->definition, params()[2].definition);
    // The argument scope is gone, and with it the arguments; x is the coordinate again.
    EXPECT_EQ(reader->scopes->depth, 1);
    EXPECT_EQ(reader->scopes->mark, 1);
    EXPECT_EQ(entry("X")->kind, idkind::Coordinate);
    EXPECT_EQ(entry("Y")->kind, idkind::Coordinate);
    idrec *g = entry("G");
    // A function whose value is a text gets the kind String, unlike the StringParameter of a plain
    // text definition, and the text is kept in its parameter.
    EXPECT_EQ(g->kind, idkind::String);
    EXPECT_EQ(g->arg_mask, 1);
    EXPECT_STREQ(params()[g->code].text.text, "text");
}

TEST_F(declared, FunctionArgumentsAreCountedAndBounded) {
    reader = std::make_unique<parse_pde>(nullptr);
    parse("DEFINITIONS f(a1, a2, a3, a4, a5, a6, a7, a8) = a1 + a8");
    EXPECT_EQ(entry("F")->attribute1, 8);
    EXPECT_EQ(entry("F")->arg_mask, 128);
    reader = std::make_unique<parse_pde>(nullptr);
    rt_exception e = error_of("DEFINITIONS f(a1, a2, a3, a4, a5, a6, a7, a8,\n a9) = a1");
    EXPECT_STREQ(e.message, "Too many arguments (at most 8)");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
}

TEST_F(declared, StagedValues) {
    // The lists cover plain values, rising and falling ranges, a fractional step and values
    // separated by blanks alone.
    parse("DEFINITIONS p = STAGED(1, 2, 3)  q = STAGED(1 BY 1 TO 3)  r = STAGED(3 BY -1 TO 1)\n"
          "  s = STAGED(0 BY 0.1 TO 0.3)  t = STAGED(5 6 7 8)");
    struct expect {
        const char *name;
        std::vector<double> values;
    };
    const expect lists[] = {{"P", {1, 2, 3}},
                            {"Q", {1, 2, 3}},
                            {"R", {3, 2, 1}},
                            {"S", {0, 0.1, 0.2, 0.3}},
                            {"T", {5, 6, 7, 8}}};
    for (const expect &x : lists) {
        idrec *e = entry(x.name);
        ASSERT_NE(e, nullptr) << x.name;
        EXPECT_EQ(e->kind, idkind::StagedParameter);
        for (size_t i = 0; i < x.values.size(); ++i) {
            // The values of a staged name take consecutive parameters starting at the entry's
            // code. The three values of P are in code, code + 1 and code + 2, and each of those
            // parameters points back to the one entry.
            int32_t p = e->code + int32_t(i);
            // The tolerance is for S, whose values are built from steps of 0.1, which binary
            // numbers cannot hold exactly.
            EXPECT_NEAR(constant(p), x.values[i], 1e-12) << x.name << " " << i;
            EXPECT_EQ(params()[p].name, e);
        }
    }
    // The lists have 3, 3, 3, 4 and 4 values, so the shortest has 3.
    EXPECT_EQ(state().shortest_staged, 3);
    EXPECT_EQ(*fields().stage_count, 0); // fixed by the next coordinates
    reader = std::make_unique<parse_pde>(nullptr);
    parse("DEFINITIONS a = STAGED(1, 2, 3) b = STAGED(5, 6)\nVARIABLES u = VECTOR(ux, uy)");
    // The lists have 3 and 2 values. VECTOR needs the coordinates, and building them fixes the
    // stage count at the shorter length, 2.
    EXPECT_EQ(*fields().stage_count, 2);
}

TEST_F(declared, DefinitionErrors) {
    const refusal cases[] = {
        {"DEFINITIONS k = 2\n k = 3", "Name has already been defined", 2},
        {"DEFINITIONS sin = 2", "Attempting to redefine a built-in function name.", 1},
        {"DEFINITIONS f(x, x) = 1", "Name has already been defined", 1},
        {"DEFINITIONS a = STAGED(1, 2, 3) b = STAGED(5, 6)\nDEFINITIONS c = STAGED(7\n)",
         "Not Enough STAGE Values.", 3},
        {"VARIABLES u = STAGED(1, 2)", nullptr, 1},
        {"SELECT ngrid = STAGED(1, 2)", "This Selector cannot be staged", 1},
        {"DEFINITIONS p = STAGED(x BY 1 TO 3)", "A Constant value is required", 1},
        {"DEFINITIONS p = STAGED(0 BY 1e-9 TO 1)", "Too Many List Values", 1},
        // a function calling itself, refused at the call
        {"DEFINITIONS k = 1\n f(a) = a^2 + k*f(a)", "Recursive Definition of F", 2},
        {"DEFINITIONS f(a, b) = a\n + sin(f(b, a))", "Recursive Definition of F", 2},
        // failing while simplified after its root was rewritten; the tree is freed whole
        {"VARIABLES u\nDEFINITIONS\n c = (-u)/(dt(6*5))", "DIVIDE BY ZERO!", 3},
        {"VARIABLES u\nDEFINITIONS a = array[(-u)/(dt(6*5))]", "DIVIDE BY ZERO!", 2},
        {"VARIABLES u\nDEFINITIONS f(a) = a + (-u)/(dt(6*5))", "DIVIDE BY ZERO!", 2},
        {"DEFINITIONS p = 1\n p = POINT(1, 2)", "Name has already been defined", 2},
        // a count that only the run's condition can tell
        {"DEFINITIONS k = 2 A = ARRAY(1, 2) T = ARRAY(1, 2, 3)\n C = IF k > 1 THEN A ELSE T\n"
         " n = SIZEOF(C)",
         "Array Length Mismatch", 3},
    };
    // A refused definition leaves nothing behind once the reader is gone.
    reader.reset();
    // The baseline is read while no reader exists. Each case drops its reader before comparing, so
    // trees or entries lost on the error path show up as a difference, reported with the script
    // that caused it.
    const uint64_t before = current_context()->bytes_in_use;
    for (const refusal &c : cases) {
        reader = std::make_unique<parse_pde>(nullptr);
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        // A null message means that only the kind and the line of the error matter.
        if (c.message) {
            EXPECT_STREQ(e.message, c.message) << c.script;
        }
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
        reader.reset();
        EXPECT_EQ(current_context()->bytes_in_use, before) << c.script;
    }
    // A staged error limit is accepted.
    reader = std::make_unique<parse_pde>(nullptr);
    EXPECT_NO_THROW(parse("SELECT errlim = STAGED(0.01, 0.001)"));
    // The two staged limits count as a staged list of length 2.
    EXPECT_EQ(state().shortest_staged, 2);
}

// The report a script error writes to the debug file and the run log holds the whole message,
// the name included, as the error itself does.
TEST_F(declared, TheReportOfAnErrorNamesTheName) {
    // The message for an undefined name already ends in a newline and the report adds one more,
    // which is why that case expects two and the other one.
    const struct {
        const char *script, *report;
    } cases[] = {
        {"DEFINITIONS a = q", ":\nUndefined Name: Q\n\n"},
        {"DEFINITIONS k = 1\n f(a) = a^2 + k*f(a)", ":\nRecursive Definition of F\n"},
    };
    for (const auto &c : cases) {
        reader = std::make_unique<parse_pde>(nullptr);
        char *buffer = nullptr;
        size_t size = 0;
        // The stream collects what is written to the debug file in memory. Its buffer and size may
        // be relied on only after fclose, and the buffer must then be released with free.
        FILE *stream = open_memstream(&buffer, &size);
        ThreadContext *context = current_context();
        FILE *saved = context->debug;
        context->debug = stream;
        // The report is written while the error is raised, so the returned exception is of no
        // interest here.
        error_of(c.script);
        // The saved stream goes back before the memory stream is closed, so the context is not
        // left with a closed file.
        context->debug = saved;
        fclose(stream);
        const std::string report(buffer, size);
        free(buffer);
        EXPECT_NE(report.find(c.report), std::string::npos) << c.script << "\n" << report;
    }
}

// Each definition classified through the ones before it: a chain longer than any fixed limit
// of nested definitions is no recursion.
TEST_F(declared, ALongChainOfDefinitionsIsNoRecursion) {
    // The chain runs from a0 = 1 to a4199 = a4198 + 1, each name using just the one before it.
    const int n = 4200;
    std::string script = "DEFINITIONS\n a0 = 1\n";
    for (int i = 1; i < n; ++i)
        script += " a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
    EXPECT_NO_THROW(parse(script));
    idrec *last = entry(("A" + std::to_string(n - 1)).c_str());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, idkind::Parameter);
    // The constant class of a0 has to be carried through all the links up to the last definition.
    EXPECT_EQ(params()[last->code].definition->rhs_class, Constex);
}

TEST_F(declared, StagedAndTimeDependentExcludeEachOther) {
    // Either order must fail. Here the staged list comes first and time dependence is refused;
    // below, time dependence is set first and the staged list is refused.
    parse("DEFINITIONS p = STAGED(1, 2)");
    textlocator where;
    rt_exception e = raised([&] { rdexpr::set_timedep(*reader, where); });
    EXPECT_STREQ(e.message, "Staged Problems Cannot Be Time Dependent.");

    reader = std::make_unique<parse_pde>(nullptr);
    parse("DEFINITIONS k = 1");
    rdexpr::set_timedep(*reader, where);
    EXPECT_EQ(*fields().timedep, 1);
    // This parses a second script with the same reader on purpose: the time dependence set above
    // must still hold.
    rt_exception e2 = error_of("DEFINITIONS p = STAGED(1, 2)");
    EXPECT_STREQ(e2.message, "Time Dependent Problems Cannot Be Staged.");

    reader = std::make_unique<parse_pde>(nullptr);
    // The script has taken T for a parameter of its own, so the time coordinate can no longer be
    // given that name.
    parse("DEFINITIONS t = 1");
    rt_exception e3 = raised([&] { rdexpr::set_timedep(*reader, where); });
    EXPECT_STREQ(e3.message, "Duplicate use of time variable T");
}

TEST_F(declared, ArraysFromListsAndRanges) {
    // A and B are plain ranges, D mixes a range with single values, E folds its expressions to
    // constants, and F is created empty and then filled at one index.
    parse("DEFINITIONS a = ARRAY(0 BY 0.3 TO 1)  b = ARRAY(0 BY 0.1 TO 1)  c = ARRAY(1, 2, 3)\n"
          "  d = ARRAY(5, 1 BY 1 TO 3, 9)  e = CONST ARRAY(1 + 1, 2*3)  f = ARRAY[3]  f[2] = x");
    std::vector<double> a = elements("A");
    // Steps of 0.3 reach 0.9 and the next would pass 1, so the end value itself closes the list
    // after a shorter last step.
    std::vector<double> want = {0, 0.3, 0.6, 0.9, 1};
    ASSERT_EQ(a.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(a[i], want[i], 1e-12);
    std::vector<double> b = elements("B");
    // Ten steps of 0.1 need not add up to exactly 1. The list must still have 11 values, without
    // an extra one near the end, and the last must be the given end value exactly.
    ASSERT_EQ(b.size(), 11u);
    EXPECT_EQ(b.back(), 1.0);
    EXPECT_EQ(elements("C").size(), 3u);
    EXPECT_EQ(elements("D"), (std::vector<double>{5, 1, 2, 3, 9}));
    EXPECT_EQ(elements("E"), (std::vector<double>{2, 6}));
    idrec *f = entry("F");
    EXPECT_EQ(f->kind, idkind::ArrayName);
    treevector &fl = params()[f->code].array_elements;
    ASSERT_EQ(fl.count, 3);
    // Elements that were sized but not assigned stay null, so code that walks the list has to
    // allow for gaps.
    EXPECT_EQ(fl[1], nullptr);
    ASSERT_NE(fl[2], nullptr);
    EXPECT_TRUE(fl[2]->is(treeops::xcoord));
}

TEST_F(declared, ArrayClassFollowsItsElements) {
    parse("VARIABLES u\nDEFINITIONS a = ARRAY(1, u)  b = ARRAY(1, 2)");
    // One element that depends on a variable is enough to raise the class of the whole array. The
    // classes are ordered, so the check on B accepts any class up to Constex.
    EXPECT_EQ(params()[entry("A")->code].definition->rhs_class, Varex);
    EXPECT_LE(params()[entry("B")->code].definition->rhs_class, Constex);
}

TEST_F(declared, Matrices) {
    parse("DEFINITIONS m = MATRIX((1, 2), (3, 4), (5, 6))  n = MATRIX[2, 2]  n[2, 1] = 7");
    treevector2 &rows = params()[entry("M")->code].matrix_elements;
    // Rows and columns both count from 1, and the outer index is the row: the third row is (5, 6),
    // so [3][2] is 6.
    ASSERT_EQ(rows.count, 3);
    ASSERT_EQ(rows[3].count, 2);
    EXPECT_EQ(rows[3][2]->value, 6);
    treevector2 &n = params()[entry("N")->code].matrix_elements;
    ASSERT_EQ(n.count, 2);
    ASSERT_NE(n[2][1], nullptr);
    EXPECT_EQ(n[2][1]->value, 7);
    EXPECT_EQ(n[1][1], nullptr);
}

// A stand-in for the coordinate ranges of the table statements: the name becomes tabulation
// argument n of the innermost scope, with the listed points.
int range_count = 0;
void stand_in_range(parse_pde &r, parsevalue *v) {
    SYMtable *inner = r.scopes->scopes[r.scopes->depth];
    // Only the innermost scope is searched, so a table name may hide the coordinate X of an outer
    // scope, while naming the same one twice in a table is refused.
    if (inner->find(v[0].entry->name, v[0].entry->hash))
        Thrower::parse_error(v[0].where, "Duplicate Table Coordinate Name");
    auto *arg = new idrec(v[0].entry->name);
    arg->kind = idkind::FunctionArgument;
    // The first range of a script must become argument 1 and the next argument 2, so range_count
    // has to be set back to 0 before each script that uses this handler.
    arg->code = static_cast<uint16_t>(placeholder_base + ++range_count);
    inner->insert(arg);
    v[0].entry = arg;
    // The points travel on in v[0] together with the new entry.
    v[0].list.take(v[2].list);
    // Nothing in v[0] refers to this tree, so it has to be destroyed here.
    trees::destroy_tree(v[2].node);
}

TEST_F(declared, TabulatedArraysAndMatrices) {
    set_pde_handler(act_tables_coordrange1, stand_in_range);
    range_count = 0;
    // K is defined from the coordinate x before the table exists, yet inside the table it follows
    // the tabulated x. For point i, x is 0.5*i, x*x is 0.25*i*i and k is i, which gives 0, 1.25
    // and 3.
    parse("DEFINITIONS k = x*2\n  c = CONST ARRAY FOR x(0, 0.5, 1) : x*x + k");
    std::vector<double> c = elements("C");
    ASSERT_EQ(c.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(c[i], 0.25 * i * i + i);
    EXPECT_EQ(reader->scopes->depth, 1); // the tabulation's scope is closed
    EXPECT_EQ(entry("X")->kind, idkind::Coordinate);

    reader = std::make_unique<parse_pde>(nullptr);
    range_count = 0;
    parse("DEFINITIONS m = CONST MATRIX FOR x(1, 2) VS y(10, 20, 30) : x + y");
    treevector2 &rows = params()[entry("M")->code].matrix_elements;
    ASSERT_EQ(rows.count, 2);
    // The FOR range runs over the rows and the VS range over the columns: x is i and y is 10*j, so
    // row 2, column 3 holds 32.
    for (int32_t i = 1; i <= 2; ++i) {
        ASSERT_EQ(rows[i].count, 3);
        for (int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(rows[i][j]->value, i + 10 * j);
    }
}

TEST_F(declared, TabulatedArraysWithTheTableRanges) {
    parse("DEFINITIONS k = x*2\n  c = CONST ARRAY FOR x(0, 0.5, 1) : x*x + k\n"
          "  d = CONST ARRAY VS y(1, 2) : y + 1\n"
          "  m = CONST MATRIX FOR x(1, 2) VS y(10, 20, 30) : x + y");
    EXPECT_EQ(elements("C"), (std::vector<double>{0, 1.25, 3}));
    EXPECT_EQ(elements("D"), (std::vector<double>{2, 3}));
    treevector2 &rows = params()[entry("M")->code].matrix_elements;
    ASSERT_EQ(rows.count, 2);
    ASSERT_EQ(rows[2].count, 3);
    EXPECT_EQ(rows[2][3]->value, 32);
}

TEST_F(declared, ArrayAndMatrixErrors) {
    // In the length messages the first number is the length required, by the brackets or by the
    // first row, and the second is the one found: MATRIX[2, 3] with rows of two gives 3 : 2. The
    // last case has 10001 points each way, about a hundred million elements.
    const refusal cases[] = {
        {"DEFINITIONS a = ARRAY(1 BY 1 TO 0)", "Empty List", 1},
        // A zero step would divide by zero.
        {"DEFINITIONS a = ARRAY(1 BY 0 TO 2)", "Empty List", 1},
        {"DEFINITIONS a = ARRAY(0 BY 1e-9 TO 1)", "Too Many List Values", 1},
        {"DEFINITIONS m = MATRIX((1,2),(3))", "Incompatible Row Length (2 : 1)", 1},
        {"DEFINITIONS m = MATRIX[2, 3]((1,2),(3,4))", "Incompatible Row Length (3 : 2)", 1},
        {"DEFINITIONS a = ARRAY[3](1, 2)", "Incompatible ARRAY Length (3 : 2)", 1},
        {"DEFINITIONS m = MATRIX[3, 2]((1, 2), (3, 4))", "Incompatible Column Length (3 : 2)", 1},
        {"DEFINITIONS a = CONST ARRAY(1, x)", "A Constant value is required", 1},
        {"DEFINITIONS a = ARRAY[3]\n a[4] = 1", "Invalid ARRAY Index", 2},
        {"DEFINITIONS a = ARRAY[3]\n a[0] = 1", "Invalid ARRAY Index", 2},
        {"DEFINITIONS k = 1\n k[1] = 1", "Invalid ARRAY Identifier", 2},
        {"DEFINITIONS m = MATRIX[2, 2]\n m[1, 3] = 1", "Invalid MATRIX Index", 2},
        {"DEFINITIONS a = ARRAY[2]\n a[1, 1] = 1", "Invalid MATRIX Identifier", 2},
        {"DEFINITIONS k = 1\n k = ARRAY(1)", "Name has already been defined", 2},
        {"DEFINITIONS a = ARRAY[1e9]", "Too Many List Values", 1},
        {"VARIABLES u\nDEFINITIONS a = CONST ARRAY FOR x(0, 1) : x*u",
         "A Constant value is required", 2},
        {"DEFINITIONS m = MATRIX FOR x(0 BY 1e-4 TO 1) VS y(0 BY 1e-4 TO 1) : x*y",
         "Too Many List Values", 1},
    };
    // A refused array leaves nothing behind once the reader is gone.
    reader.reset();
    const uint64_t before = current_context()->bytes_in_use;
    for (const refusal &c : cases) {
        reader = std::make_unique<parse_pde>(nullptr);
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_STREQ(e.message, c.message) << c.script;
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
        reader.reset();
        EXPECT_EQ(current_context()->bytes_in_use, before) << c.script;
    }
}

// An array or matrix whose elements read it again recursed without end when a constant use
// evaluated it: it is a recursive definition, placed at the reference that reads it again. A
// CONST element that reads itself no longer reads an empty element as 0; one that reads an
// earlier element of its array is valid.
TEST_F(declared, AnArrayReadingItselfIsARecursiveDefinitionAtTheReference) {
    // The expected column, counted from 1, is that of the bracket after the inner name: in the
    // first script the inner xs stands at 27 and 28 and its bracket at 29. The first four scripts
    // need the TIME line to evaluate the element, yet the error is placed in the definition; the
    // CONST array is evaluated where it is defined.
    const struct {
        const char *script, *message;
        int32_t line, column;
    } cases[] = {
        {"DEFINITIONS xs = ARRAY(1, xs[2])\nTIME 0 TO xs[2]", "Recursive Definition of XS", 1, 29},
        {"DEFINITIONS xs = ARRAY(1, SUM(i, 1, 2, xs[i]))\nTIME 0 TO xs[2]",
         "Recursive Definition of XS", 1, 42},
        {"DEFINITIONS xs = ARRAY[2]\n xs[1] = 0 xs[2] = 1 + xs[2]\nTIME 0 TO xs[2]",
         "Recursive Definition of XS", 2, 26},
        {"DEFINITIONS m = MATRIX((1, m[1,2]))\nTIME 0 TO m[1,2]", "Recursive Definition of M", 1,
         29},
        {"DEFINITIONS xs = CONST ARRAY(1, xs[2])", "Recursive Definition of XS", 1, 35},
    };
    for (const auto &c : cases) {
        reader = std::make_unique<parse_pde>(nullptr);
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_STREQ(e.message, c.message) << c.script;
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
        EXPECT_EQ(e.location->column, c.column) << c.script;
    }
    reader = std::make_unique<parse_pde>(nullptr);
    // The second element reads the first, which is already known: 2*1 gives 2. YS then reads that
    // element in turn, and the time range reads YS.
    parse("DEFINITIONS xs = CONST ARRAY(1, 2*xs[1])\n ys = ARRAY(xs[2], 3)\nTIME 0 TO ys[1]");
    EXPECT_EQ(elements("XS"), (std::vector<double>{1, 2}));
}

// Mutated declaring sections end accepted or with a script error, never otherwise.
TEST(DeclaredFuzz, MutatedDeclarations) {
    const std::string seed =
        "TITLE 'x'\nVARIABLES u(0.1) z = COMPLEX(zr, zi) v = VECTOR(vx, vy) w = ARRAY[3]\n"
        "GLOBAL VARIABLES g\nDEFINITIONS k k = 2 a = b = 2*x f(p, q) = p*q s = 'str'\n"
        "st = STAGED(1 BY 1 TO 3) ar = ARRAY(0 BY 0.5 TO 2) m = MATRIX((1,2),(3,4))\n"
        "ar[1] = 3 m[2,2] = k cm = CONST MATRIX[1,2]((1, 2))\n"
        "ta = ARRAY FOR x(0, 1) : x*k tm = MATRIX FOR x(0, 1) VS y(2) : x + y\nEND\n";
    const char *pieces[] = {
        "(",           ")", ",",   "=",      "ARRAY", "MATRIX", "STAGED", " BY 0 ",
        " TO ",        "[", "]",   "VECTOR", "0",     "1e300",  "CONST",  "DEFINITIONS\n",
        "VARIABLES\n", "x", "'s'", " "};
    temp_folder folder;
    ThreadContext *context = current_context();
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    FILE *debug = context->debug, *log = context->log;
    // Refused scripts report to these two streams, so both are sent to the null device for the run
    // and put back afterwards, before the device is closed.
    context->debug = quiet;
    context->log = quiet;
    stand_in_actions stand_ins;
    // Unlike passing the value up, the stand-in takes the points it is given.
    set_pde_handler(act_tables_coordrange1, stand_in_range);
    // The fixed seed makes the sequence of scripts the same in each run. Only how far it gets
    // within the two seconds can differ.
    std::mt19937 random(41);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 300 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string text = seed;
        int edits = 1 + int(random() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position may be one past the last character. That is a valid place to insert but
            // leaves nothing to erase, hence the extra test below. Adding 1 also keeps the divisor
            // from being 0 if the text ever became empty.
            size_t at = random() % (text.size() + 1);
            if (random() % 2 && at < text.size())
                text.erase(at, 1 + random() % 6);
            else
                text.insert(at, pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))]);
        }
        std::string path = folder.write("f.pde", text);
        parse_pde reader(nullptr);
        range_count = 0;
        try {
            ASSERT_TRUE(reader.initialize(path.c_str(), nullptr));
            reader.parse_script(nullptr, "");
        } catch (const rt_exception &e) {
            // The mutated text is part of the message, so a failing script can be copied and
            // parsed alone. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(e.kind, rt_script) << text << "\n" << e.message;
            EXPECT_NE(e.location, nullptr) << text << "\n" << e.message;
        }
    }
    context->debug = debug;
    context->log = log;
    std::fclose(quiet);
}

} // namespace

namespace {

// Leaves as operator[index]:name, constants by value, other nodes with their children.
std::string form(const tree *node) {
    // An empty slot prints as an underscore, so gaps in a tree can be seen and compared.
    if (!node) return "_";
    if (node->is(treeops::realval)) {
        char text[32];
        // The short number format prints 0.002 as it is written in the expected strings, at the
        // price of showing six significant digits at most.
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    std::string out = treeop_name(node->op);
    if (node->arity == 0) {
        out += "[" + std::to_string(node->index) + "]";
        if (node->name) out += std::string(":") + node->name->text;
        return out;
    }
    out += "(";
    // At most three children are printed, so two nodes that differ only in later children have the
    // same form.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + form(node->child(i));
    return out + ")";
}

} // namespace

TEST_F(declared, PredefinedNamesBecomeGlobalParametersAtFirstUse) {
    // The uses are what create the entries: no name on the right is defined by the script. R
    // appears twice to show that its second use finds the parameter made by the first.
    parse("DEFINITIONS a = r  b = theta  c = r  d = errlim  e = xerrlim  f = terrlim\n"
          "  g = error  h = starttime  i = endtime");
    struct {
        const char *name;
        const char *definition;
    } cases[] = {
        {"R", "vlength(vector(xcoord[1]:X,ycoord[2]:Y))"},
        {"THETA", "atan2op(ycoord[2]:Y,xcoord[1]:X)"},
        {"ERRLIM", "0.002"},
        {"XERRLIM", "0.002"},
        {"TERRLIM", "0.002"},
        {"ERROR", "error[0]"},
        {"STARTTIME", "realzero[0]"},
        {"ENDTIME", "realzero[0]"},
    };
    for (const auto &c : cases) {
        idrec *e = entry(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->kind, idkind::Parameter) << c.name;
        tree *definition = params()[e->code].definition;
        std::string shape = form(definition);
        // A zero may stand as either constant form.
        if (shape == "0") shape = "realzero[0]";
        EXPECT_EQ(shape, c.definition) << c.name;
        EXPECT_EQ(e->definition, definition) << c.name;
        // The entry has to be in the outermost scope, where later definitions can find it.
        EXPECT_EQ(reader->scopes->scopes[1]->find(e->name, e->name.hash()), e) << c.name;
    }
    // The vector of R has as many components as the problem has dimensions.
    EXPECT_EQ(params()[entry("R")->code].definition->child(1)->arity, 2);
    // Later uses read the parameter: one parameter for R.
    std::string a = form(params()[entry("A")->code].definition);
    // A holds a reference to R's parameter, not a copy of the tree behind it.
    EXPECT_EQ(a, "param[" + std::to_string(entry("R")->code) + "]:R");
    EXPECT_EQ(form(params()[entry("C")->code].definition), a);
    EXPECT_EQ(state().error_used, 1);
    // Reading STARTTIME and ENDTIME does not by itself make the problem time dependent; both are
    // then 0.
    EXPECT_EQ(*fields().timedep, 0);

    rt_exception e = error_of("DEFINITIONS a = r  r = 2");
    EXPECT_STREQ(e.message, "Name has already been defined");
}

TEST_F(declared, ErrorLimitsFollowTheScript) {
    parse("DEFINITIONS errlim = 0.01  terrlim = -1  a = xerrlim  b = terrlim");
    // XERRLIM is not set by the script, so it takes the script's ERRLIM of 0.01 instead of the
    // 0.002 it has when neither is given. The value itself is stored, not a reference to ERRLIM.
    EXPECT_EQ(form(params()[entry("XERRLIM")->code].definition), "0.01");
    // A limit that is not positive takes ERRLIM, as the run does.
    EXPECT_EQ(entry("TERRLIM")->kind, idkind::Parameter);
    reader = std::make_unique<parse_pde>(nullptr);
    parse("DEFINITIONS errlim = 0.01  a = errlim  b = terrlim");
    EXPECT_EQ(form(params()[entry("TERRLIM")->code].definition), "0.01");
}

TEST_F(declared, TheTimeNameMakesTheProblemTimeDependent) {
    // The first use of t creates the time coordinate and marks the problem as time dependent, and
    // the second use finds it there. Its code is 4 although the problem has fewer than three space
    // dimensions.
    parse("DEFINITIONS a = t  b = t");
    EXPECT_EQ(*fields().timedep, 1);
    idrec *t = entry("T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, idkind::Coordinate);
    EXPECT_EQ(t->code, 4);
    EXPECT_EQ(form(params()[entry("A")->code].definition), "tcoord[4]:T");
    EXPECT_EQ(form(params()[entry("B")->code].definition), "tcoord[4]:T");

    reader = std::make_unique<parse_pde>(nullptr);
    // Once t has made the problem time dependent, the start and end times no longer default to 0:
    // without a time range, reading them is an error.
    rt_exception e = error_of("DEFINITIONS a = t  b = starttime");
    EXPECT_STREQ(e.message, "No Time Range Has been Specified");
    reader = std::make_unique<parse_pde>(nullptr);
    e = error_of("DEFINITIONS a = t  b = endtime");
    EXPECT_STREQ(e.message, "No Time Range Has been Specified");
    reader = std::make_unique<parse_pde>(nullptr);
    e = error_of("DEFINITIONS a = q");
    EXPECT_STREQ(e.message, "Undefined Name: Q\n");
}

TEST_F(declared, ArrayVariableElementsAreTheirVariables) {
    parse("VARIABLES u  w = ARRAY[3]\nDEFINITIONS a = w[2]  b = w[1 + 2]  c = w");
    // U is variable 1, so the elements of W are 2, 3 and 4. The reference w[2] becomes variable 3
    // directly, and the index 1 + 2 is worked out first and gives variable 4.
    EXPECT_EQ(form(params()[entry("A")->code].definition), "varble[3]:W_2");
    EXPECT_EQ(form(params()[entry("B")->code].definition), "varble[4]:W_3");
    reader = std::make_unique<parse_pde>(nullptr);
    // The array has three elements, so index 4 must be refused and not run on into the next
    // variable number.
    rt_exception e = error_of("VARIABLES w = ARRAY[3]\nDEFINITIONS a = w[4]");
    EXPECT_STREQ(e.message, "Undefined Name");
    reader = std::make_unique<parse_pde>(nullptr);
    e = error_of("VARIABLES w = ARRAY[3]\nDEFINITIONS a = w[0.5 * u]");
    EXPECT_EQ(e.kind, rt_script);
}
