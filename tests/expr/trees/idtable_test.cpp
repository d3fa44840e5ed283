/*
 * Checks the table of built-in names, the definition of coordinates and operators in a scope, and
 * the teardown of a table while a stop is pending. The tables are filled by define_operators and
 * define_builtins and then searched by name, with the entry's fields compared one by one. Errors
 * are caught and told apart by kind, rt_error for a duplicate definition inside the program and
 * rt_script for a clash with a name in the script. The last test works on the trace table of the
 * current context and so depends on the state other traced calls leave there.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/problemdata.h"
#include "expr/exprtest.h"
#include "expr/trees/idtable.h"

namespace {

using exprtest::caught;

// Walks both branches from the given node; an empty branch counts zero, so an empty table gives 0.
int count_entries(const SYMnode *n) {
    return n ? 1 + count_entries(n->lesser) + count_entries(n->greater) : 0;
}

TEST(Idtable, BuiltinTableHoldsOneHundredNamesAndPi) {
    idtable table;
    table.define_operators();
    table.define_builtins();
    EXPECT_EQ(builtin_count, 100);
    // One entry for each row of builtin_names, and PI on top of them.
    EXPECT_EQ(count_entries(table.root), 101);
    std::set<std::string> distinct;
    for (int i = 0; i < builtin_count; ++i)
        distinct.insert(builtin_names[i].name);
    // A set drops repeated names, so the full size shows that no two rows share one.
    EXPECT_EQ(distinct.size(), 100u);

    idrec *pi = table.find_name("PI");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->kind, idkind::Literal);
    // The definition is an untyped pointer, and for a literal it points to a tree that holds the
    // value.
    auto *value = static_cast<tree *>(pi->definition);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->is(treeops::realval));
    EXPECT_EQ(value->value, 3.141592653589793);
}

TEST(Idtable, BuiltinRows) {
    // Only define_operators is called here, so the functions in the rows below must come from it
    // as well as the differential operators.
    idtable table;
    table.define_operators();
    struct {
        const char *name;
        treeops code;
        int kind, axis, mask, vector;
    } rows[] = {
        {"DEL2", treeops::del2, idkind::DifferentialOp, 0, 1, 0},
        {"DIV", treeops::vdiv, idkind::DifferentialOp, 0, 7, 1},
        {"CURL", treeops::vcurl, idkind::DifferentialOp, 0, 7, 1},
        {"FIT", treeops::fitfun, idkind::Function, 0, 3, 0},
        {"TIMEMIN_T", treeops::minspot, idkind::Function, 4, 1, 0},
        {"GLOBALMAX_Z", treeops::maxspot, idkind::Function, 3, 1, 0},
        {"SINTEGRAL", treeops::surfint, idkind::Function, 0, 15, 0},
        {"MAX", treeops::maxop, idkind::Function, 0, 14, 0},
        {"BESSJ", treeops::besjop, idkind::Function, 0, 2, 0},
        {"UPWIND", treeops::upfactor, idkind::Function, 0, 1, 1},
        {"SWAGE", treeops::swageif, idkind::Function, 0, 8, 0},
        {"ZBOUNDARY", treeops::bzposop, idkind::Function, 0, 5, 0},
        {"INVERSE", treeops::invertop, idkind::Function, 0, 1, 0},
    };
    for (const auto &r : rows) {
        idrec *e = table.find_name(r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->code, static_cast<int>(r.code)) << r.name;
        EXPECT_EQ(e->kind, r.kind) << r.name;
        // The axis is kept in attribute1 and uses the same numbers as coordinate codes: 4 for
        // TIMEMIN_T, as for the coordinate T in the test below.
        EXPECT_EQ(e->attribute1, r.axis) << r.name;
        EXPECT_EQ(e->attribute2, 0) << r.name;
        EXPECT_EQ(e->arg_mask, r.mask) << r.name;
        EXPECT_EQ(e->vector_flag, r.vector) << r.name;
        EXPECT_EQ(e->definition, nullptr) << r.name;
    }
    EXPECT_EQ(table.find_name("sin"), nullptr); // names are kept in upper case
}

TEST(Idtable, DuplicatesAreInternalErrors) {
    idtable table;
    table.define_operators();
    table.define_builtins();
    // The first calls succeed, and it is the repeat on the same table that raises. Each function
    // has its own message, so both are tried.
    rt_exception e = caught([&] { table.define_operators(); });
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message).find("DUPLICATE OPERATOR NAME"), std::string::npos);
    e = caught([&] { table.define_builtins(); });
    EXPECT_NE(std::string(e.message).find("DUPLICATE BUILTIN NAME"), std::string::npos);
}

TEST(Idtable, Coordinates) {
    SYMtable scope;
    idrec *x = idtable::define_coordinate(&scope, "X", 1);
    EXPECT_EQ(x->kind, idkind::Coordinate);
    EXPECT_EQ(x->code, 1);
    idrec *t = idtable::define_coordinate(&scope, "T", 4);
    EXPECT_EQ(t->code, 4);

    // A name the scanner left undeclared is taken over.
    auto *r = new idrec(bstring("R"));
    scope.insert(r);
    // The same entry is returned with its kind changed, so pointers already held to the undeclared
    // name remain good.
    EXPECT_EQ(idtable::define_coordinate(&scope, "R", 2), r);
    EXPECT_EQ(r->kind, idkind::Coordinate);

    // Even a coordinate can't be defined again under another code; the message names the kind the
    // entry already has.
    rt_exception e = caught([&] { idtable::define_coordinate(&scope, "T", 2); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "Coordinate name 'T' Conflicts with use of the name as a Coordinate");
    EXPECT_TRUE(e.location == nullptr || e.location->line == 0);

    auto *u = new idrec(bstring("U"));
    u->kind = idkind::Variable;
    scope.insert(u);
    e = caught([&] { idtable::define_coordinate(&scope, "U", 1); });
    EXPECT_STREQ(e.message, "Coordinate name 'U' Conflicts with use of the name as a Variable");

    // Derivative operators enter the same scope.
    idrec *dx = idtable::define_operator(&scope, "DX", static_cast<int>(treeops::deriv), 1, 0, 1, 0,
                                         idkind::DifferentialOp);
    EXPECT_EQ(dx->code, static_cast<int>(treeops::deriv));
    EXPECT_EQ(dx->attribute1, 1);
}

TEST(Idtable, KindNames) {
    const char *expected[] = {
        "NULL",
        "Literal",
        "Coordinate",
        "Variable",
        "Parameter",
        "StagedParameter",
        "FunctionParameter",
        "Function Argument",
        "String",
        "Function",
        "DifferentialOp",
        "DifferentialFunc",
        "ArrayName",
        "RepeatVariable",
        "SumVariable",
        "PointParameter",
        "ComplexParameter",
        "StringParameter",
        "MatrixName",
        "VariableArray",
        "ComplexVariable",
        "VectorVariable",
    };
    // The list above must follow the order of the kinds and hold one name for each, since the loop
    // reads as many entries as idkind::count says.
    for (int k = 0; k < idkind::count; ++k)
        EXPECT_STREQ(idkind_name(k), expected[k]);
    EXPECT_STREQ(idkind_name(22), "Illegal");
    EXPECT_STREQ(idkind_name(-1), "Illegal");
}

TEST(Idtable, DefineSetsTheEntryInOneStep) {
    idrec e(bstring("V"));
    int marker = 0;
    e.define(idkind::Variable, 0x12345, 2, 3, &marker);
    EXPECT_EQ(e.kind, idkind::Variable);
    // The code keeps only the low 16 bits, so 0x12345 is stored as 0x2345.
    EXPECT_EQ(e.code, 0x2345);
    EXPECT_EQ(e.attribute1, 2);
    EXPECT_EQ(e.attribute2, 3);
    EXPECT_EQ(e.definition, &marker);
    EXPECT_EQ(e.hash, bstring("V").hash());
}

// A stop pending while a name table or a list of transfer sets is destroyed waits for the next
// traced call after it: raised inside the destructor, it would leave it and end the process.
TEST(Idtable, DestroyingKeepsAPendingStop) {
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    // Noted before the deletions, to show afterwards that the destructors left the call depth
    // balanced.
    const int32_t depth = table->depth();
    auto *names = new idtable;
    names->define_operators();
    names->define_builtins();
    auto *transfers = new transfer;
    transfers->resize(0, 8);
    // Set only once both objects are built, because any traced call made while filling them would
    // have raised it at once.
    table->pending = rt_error;
    delete names;
    delete transfers;
    EXPECT_EQ(table->pending, rt_error);
    EXPECT_EQ(table->depth(), depth);
    bool raised = false;
    try {
        // An ordinary traced call outside a destructor, and so the first place where the stop may
        // be raised.
        traced probe("idtable_test::probe");
    } catch (const rt_exception &e) {
        raised = e.kind == rt_error;
    }
    EXPECT_TRUE(raised) << "the pending stop was lost";
    // Raising the stop uses it up, and no hold is left behind by the destructors to delay a later
    // one.
    EXPECT_EQ(table->pending, 0);
    EXPECT_EQ(table->holding, 0);
}

} // namespace
