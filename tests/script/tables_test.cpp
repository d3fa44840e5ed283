#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbcurve.h"
#include "baselib/text/symtab.h"
#include "expr/idrec.h"
#include "expr/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdtable.h"
#include "script/rdtables.h"

namespace {

struct definition {
    std::string name;
    int32_t op;
    int32_t index;
};
std::vector<definition> defined;

// Stand-ins for the definition actions that table statements rely on.
void record_define(parse_pde &, parsevalue *v) {
    defined.push_back({v[0].entry ? v[0].entry->name.text : "", v[2].node ? v[2].node->op : -1,
                       v[2].node ? v[2].node->index : -1});
}
void list_first(parse_pde &, parsevalue *v) {
    v[0].list.push(v[0].node);
    v[0].node = nullptr;
}
void list_next(parse_pde &, parsevalue *v) {
    v[0].list.push(v[2].node);
    v[2].node = nullptr;
}
void pass_up(parse_pde &, parsevalue *) {}

// A reader whose missing actions pass their first value up, with the coordinates x and y
// known, reading scripts that refer to table files in the script's folder.
struct tables_fixture : ::testing::Test {
    temp_folder folder;
    std::unique_ptr<parse_pde> reader;
    std::vector<pde_handler> saved;

    void SetUp() override {
        defined.clear();
        saved.assign(pde_action_count + 1, nullptr);
        for (int32_t code = 1; code <= pde_action_count; ++code) {
            saved[code] = pde_handler_of(code);
            if (!saved[code]) set_pde_handler(code, pass_up);
        }
        // The names stand as entered: DEFINITIONS builds no coordinates here.
        set_pde_handler(act_rdexpr_startdef, pass_up);
        set_pde_handler(act_rdexpr_define, record_define);
        set_pde_handler(act_simplexlist1, list_first);
        set_pde_handler(act_rdexpr_simplexlist2, list_next);
    }
    void TearDown() override {
        reader.reset();
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, saved[code]);
    }
    void enter(const char *name, int32_t kind, int32_t code) {
        bstring text(name);
        auto *entry = new idrec(text);
        entry->kind = kind;
        entry->code = static_cast<uint16_t>(code);
        reader->scopes->scopes[1]->insert(entry);
    }
    void parse(const std::string &definitions) {
        std::string path = folder.write("script.pde", "DEFINITIONS\n" + definitions + "\nEND\n");
        reader = std::make_unique<parse_pde>(nullptr);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        reader->disable_name("LAMBDA");
        reader->disable_name("MODE");
        reader->disable_name("CELL_SIZE");
        reader->scopes->nest();
        enter("X", idkind::Coordinate, 1);
        enter("Y", idkind::Coordinate, 2);
        enter("Z", idkind::Coordinate, 3);
        enter("P", idkind::Parameter, 1);
        reader->scopes->nest();
        reader->files.reset(nullptr);
        reader->parse();
    }
    rt_exception error_of(const std::string &definitions) {
        return raised([&] { parse(definitions); });
    }
    table &at(int32_t i) {
        table *t = table_at(table_list_of(*reader), i);
        EXPECT_NE(t, nullptr);
        return *t;
    }
};

TEST_F(tables_fixture, TableStatementDefinesTheName) {
    folder.write("one.tbl", "x 3 0 1 2 DATA 5 6 7");
    parse("f = TABLE('one.tbl')");
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].name, "F");
    EXPECT_EQ(defined[0].op, static_cast<int32_t>(treeops::tableval));
    EXPECT_EQ(defined[0].index, 1);
    table &t = at(1);
    EXPECT_STREQ(t.name.text, "one.tbl");
    EXPECT_DOUBLE_EQ(t.linear->value(1.5, 0, 0), 6.5);
}

TEST_F(tables_fixture, ScriptCoordinatesNameTheFileAxes) {
    folder.write("two.tbl", "a 2 0 1 b 2 0 1 DATA 1 2 3 4");
    parse("g = TABLE('two.tbl', x, y)");
    EXPECT_EQ(at(1).axes[0], 1);
    EXPECT_EQ(at(1).axes[1], 2);
    EXPECT_STREQ(error_of("g = TABLE('two.tbl', w)").message, "Bad dependency selector");
}

TEST_F(tables_fixture, BlockWidths) {
    folder.write("one.tbl", "x 3 0 1 2 DATA 5 6 7");
    parse("f = BLOCK TABLE('one.tbl')\n g = BLOCK(2) TABLE('one.tbl')\n h = BLOCK(0.001) "
          "TABLE('one.tbl')\n k = TABLE('one.tbl')");
    const double expected[] = {0, 0.95, 1.05, 1.95, 2.05};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(at(1).linear->X[i + 1], expected[i]) << i;
    EXPECT_DOUBLE_EQ(at(2).linear->X[2], 0.75);  // clamped to 0.5
    EXPECT_DOUBLE_EQ(at(3).linear->X[2], 0.995); // clamped to 0.01
    EXPECT_EQ(at(4).linear->X.length(), 3);      // a modifier holds for one table
}

TEST_F(tables_fixture, SplineAndSmoothAndSimplex) {
    folder.write("one.tbl", "x 4 0 1 2 3 DATA 0 1 4 9");
    parse("f = SPLINETABLE('one.tbl')\n g = SPLINE TABLE('one.tbl')\n h = SIMPLEX "
          "TABLE('one.tbl')\n k = TABLE('one.tbl')");
    ASSERT_NE(at(1).curve, nullptr);
    EXPECT_NEAR(at(1).curve->interp(2, 0), 4, 1e-9);
    ASSERT_NE(at(2).curve, nullptr);
    EXPECT_TRUE(at(3).linear->triangles);
    EXPECT_TRUE(at(4).linear->triangles); // the simplex mark stays

    EXPECT_STREQ(error_of("f = SMOOTH(1) SPLINETABLE('one.tbl')").message,
                 "Spline Table smoothing is not implemented.");
    parse("f = SMOOTH(0) TABLE('one.tbl')");
    EXPECT_EQ(at(1).linear->F1[2], 1);
}

TEST_F(tables_fixture, TabledefFillsOneNamePerDataBlock) {
    folder.write("uv.tbl", "x 2 0 1 DATA 1 2 DATA 3 4");
    parse("TABLEDEF('uv.tbl', u, v)");
    ASSERT_EQ(defined.size(), 2u);
    EXPECT_EQ(defined[0].name, "U");
    EXPECT_EQ(defined[1].name, "V");
    EXPECT_EQ(at(defined[1].index).linear->F1[1], 3);
    rt_exception e = error_of("SPLINETABLEDEF('uv.tbl', u, v)");
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message).find("Unimplemented Spline Tabledef"), std::string::npos);
}

TEST_F(tables_fixture, MissingAndDamagedFiles) {
    rt_exception e = error_of("f = TABLE('none.tbl')");
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(std::string(e.message), "Missing TABLE File " + folder.file("none.tbl"));

    // An error inside the file points into it, and the file outlives the parse.
    folder.write("bad.tbl", "x 3 0 1 2 DATA 5, 6");
    e = error_of("f = TABLE('bad.tbl')");
    EXPECT_STREQ(e.message, "Illegal Character");
    ASSERT_NE(e.location, nullptr);
    ASSERT_NE(e.location->file, nullptr);
    EXPECT_EQ(std::string(e.location->file->name.text), folder.file("bad.tbl"));
}

TEST_F(tables_fixture, TabulateEvaluatesTheExpression) {
    parse("f = TABULATE VERSUS x(0, 1, 2) : 2*x + 1\n"
          "g = TABULATE VERSUS x(0, 1) VS y(0, 2, 3) : x + 10*y");
    ASSERT_EQ(defined.size(), 2u);
    table &f = at(1);
    EXPECT_STREQ(f.name.text, "Internal");
    EXPECT_EQ(f.dimension, 1);
    EXPECT_EQ(f.axes[0], 1);
    EXPECT_EQ(f.linear->F1[1], 1);
    EXPECT_EQ(f.linear->F1[3], 5);
    table &g = at(2);
    EXPECT_EQ(g.dimension, 2);
    EXPECT_EQ(g.axes[1], 2);
    EXPECT_EQ(g.linear->F2[3][2], 31);

    // The same table as read from a file.
    folder.write("same.tbl", "x 3 0 1 2 DATA 1 3 5");
    parse("f = TABULATE VERSUS x(0, 1, 2) : 2*x + 1\n h = TABLE('same.tbl')");
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(at(1).linear->F1[i], at(2).linear->F1[i]);
}

TEST_F(tables_fixture, TabulateErrors) {
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x(0, 1, 1) : x").message,
                 "Table Coordinates must be ascending");
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x(0, 1) VERSUS x(0, 1) : x").message,
                 "Bad dependency selector");
    EXPECT_STREQ(error_of("f = TABULATE VERSUS w(0, 1) : 1").message,
                 "Surrogate TABLE coordinates must be known names\n(In order that value may "
                 "later be computed.)");
    EXPECT_STREQ(error_of("f = BLOCK TABULATE VERSUS x(0, 1) VERSUS y(0, 1) : x").message,
                 "Only 1D Tables can be BLOCKed");
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x(0, 1) VERSUS y(0, 1) VERSUS z(0, 1) VERSUS p(0, "
                          "1) : x")
                     .message,
                 "Too Many Table Coordinates (at most 3)");
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x : x").message,
                 "Table coordinates need a list of values");
}

} // namespace
