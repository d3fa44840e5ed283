#include <gtest/gtest.h>

#include <optional>

#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbcurve.h"
#include "baselib/functions/dnurbsurf.h"
#include "baselib/text/symtab.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdtable.h"
#include "script/rdtables.h"

#include "script/readerfixture.h"

namespace {

// A reader without a problem record, reading a script in the plane (the coordinates x and y,
// with parameters p and q beside them) that refers to table files in the script's folder. The
// sections whose actions are not built yet pass their first value up.
struct tables_fixture : scripttest::script_reader {
    void parse(const std::string &definitions) {
        read_anew("script.pde", "DEFINITIONS p = 1  q = 2\n" + definitions + "\nEND\n");
    }
    rt_exception error_of(const std::string &definitions) {
        return raised([&] { parse(definitions); });
    }
    // The tree the script defined the name by.
    tree *definition(const char *name) {
        bstring text(name);
        auto *entry = static_cast<idrec *>(reader->scopes->find(text, text.hash()));
        EXPECT_NE(entry, nullptr) << name;
        return entry ? static_cast<tree *>(entry->definition) : nullptr;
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
    tree *f = definition("F");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->op, static_cast<int32_t>(treeops::tableval));
    EXPECT_EQ(f->index, 1);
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
    // One coordinate twice: the table would be read along its diagonal alone.
    EXPECT_STREQ(error_of("g = TABLE('two.tbl', x, x)").message, "Duplicate Table Coordinate Name");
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

// Spline tables over the smallest grids: a surface that passes through every data value.
// Bilinear data (a + b x + c y + d x y) is what a cubic spline with free ends reproduces
// whatever the grid, so the surface is checked between the grid points too.
TEST_F(tables_fixture, SplineTablesOverSmallGrids) {
    auto value = [](double x, double y) { return 1 + 2 * x - 3 * y + 0.5 * x * y; };
    for (int nx : {2, 3, 4, 10})
        for (int ny : {2, 3, 4, 10}) {
            std::string text = "x " + std::to_string(nx);
            std::vector<double> xs, ys;
            for (int i = 0; i < nx; ++i) {
                xs.push_back(i * 1.5);
                text += " " + std::to_string(xs.back());
            }
            text += " y " + std::to_string(ny);
            for (int j = 0; j < ny; ++j) {
                ys.push_back(j * j + 0.5 * j);
                text += " " + std::to_string(ys.back());
            }
            text += " DATA";
            for (double y : ys)
                for (double x : xs)
                    text += " " + std::to_string(value(x, y));
            folder.write("grid.tbl", text);
            SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny));
            ASSERT_NO_THROW(parse("f = SPLINETABLE('grid.tbl')"));
            ASSERT_NE(at(1).surface, nullptr);
            for (double x : {xs[0], xs[nx - 1], (xs[0] + xs[1]) / 2})
                for (double y : {ys[0], ys[ny - 1], (ys[0] + ys[1]) / 3})
                    EXPECT_NEAR(at(1).surface->interp(dpoint{x, y}), value(x, y), 1e-9)
                        << x << " " << y;
        }
}

TEST_F(tables_fixture, TabledefFillsOneNamePerDataBlock) {
    folder.write("uv.tbl", "x 2 0 1 DATA 1 2 DATA 3 4");
    parse("TABLEDEF('uv.tbl', u, v)");
    tree *u = definition("U"), *v = definition("V");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->op, static_cast<int32_t>(treeops::tableval));
    EXPECT_EQ(at(u->index).linear->F1[1], 1);
    EXPECT_EQ(at(v->index).linear->F1[1], 3);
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
    ASSERT_NE(definition("F"), nullptr);
    ASSERT_NE(definition("G"), nullptr);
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
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x(0, 1) VERSUS y(0, 1) VERSUS p(0, 1) VERSUS q(0, "
                          "1) : x")
                     .message,
                 "Too Many Table Coordinates (at most 3)");
    EXPECT_STREQ(error_of("f = TABULATE VERSUS x : x").message,
                 "Table coordinates need a list of values");
}

// An expression that fails at one of the table's points ends the statement; the prepared
// expression goes with it.
TEST_F(tables_fixture, AFailedTabulationLeavesNothingBehind) {
    reader.reset();
    const uint64_t before = current_context()->bytes_in_use;
    rt_exception e = error_of("f = TABULATE VERSUS x(0, 1) : x^(-2)");
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "Negative Power of Zero");
    reader.reset();
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
