/*
 * Checks a reader that turns table files into records of axis codes, grid coordinates and values.
 * Most tests go through one fixture: it writes a text to a file, adds empty records to a list,
 * gives their numbers to a fresh reader and lets it fill them, after which the test looks the
 * records up by number. Further steps run on the same reader once reading is done: turning values
 * into steps, smoothing, and fitting spline curves or surfaces. Faulty input has to end in a
 * script error whose message and place are compared. One test builds a table by hand and has the
 * evaluator interpolate it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "baselib/file_fixture.h"
#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbcurve.h"
#include "baselib/functions/dnurbsurf.h"
#include "baselib/text/symtab.h"
#include "baselib/text/textfile.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/problemdata.h"
#include "script/readerfixture.h"
#include "expr/trees/tree.h"
#include "script/rdtable.h"

namespace {

// A scope with the coordinates x, y, z, the variable u (number 1), the parameter p (number 2)
// and the function f; a table list; a reader over a file written into a fresh folder.
struct table_fixture : ::testing::Test {
    temp_folder folder;
    displaytable scopes;
    tables list;
    std::unique_ptr<parse_table> reader;

    // The scope must be nested first, because enter inserts into the scope at the current depth.
    // The names are stored in upper case while most of the table texts write them in lower case,
    // so the tests also rely on lookup ignoring case.
    void SetUp() override {
        scopes.nest();
        enter("X", idkind::Coordinate, 1);
        enter("Y", idkind::Coordinate, 2);
        enter("Z", idkind::Coordinate, 3);
        enter("U", idkind::Variable, 1);
        enter("P", idkind::Parameter, 2);
        enter("F", idkind::Function, 7);
    }
    // The reader keeps a pointer to scopes, so it goes before the scopes are released.
    void TearDown() override {
        reader.reset();
        scopes.release(true);
    }
    void enter(const char *name, int32_t kind, int32_t code) {
        bstring text(name);
        auto *entry = new idrec(text);
        entry->kind = kind;
        entry->code = static_cast<uint16_t>(code);
        scopes.scopes[scopes.depth]->insert(entry);
    }
    // Reads the text as a table file filling `tables_count` new records.
    void read(const std::string &text, uint8_t spline = 0, int32_t tables_count = 1) {
        // Every call overwrites the same file and replaces the reader, but the list keeps its
        // earlier records. The table of a second read in one test is therefore number 2, while
        // first() still gives number 1.
        std::string path = folder.write("data.tbl", text);
        reader = std::make_unique<parse_table>(&list);
        reader->scopes = &scopes;
        reader->spline = spline;
        // The bare name is set apart from the full path that is opened, so messages can be
        // compared with the fixed text <data.tbl> whatever the temporary folder is called.
        reader->file_name.assign("data.tbl");
        for (int32_t n = 0; n < tables_count; ++n)
            reader->numbers.append(new_table(list, "data.tbl", nullptr, spline)->index);
        textfile *file = parse_table::open_file(path.c_str(), textlocator{});
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_NE(file, nullptr);
        reader->read_file(file);
    }
    rt_exception error_of(const std::string &text, uint8_t spline = 0) {
        return raised([&] { read(text, spline); });
    }
    table &first() { return *table_at(list, 1); }
};

TEST_F(table_fixture, OneCoordinateTable) {
    read("x 3 0 1 2 DATA 5 6 7");
    table &t = first();
    EXPECT_EQ(t.dimension, 1);
    EXPECT_EQ(t.axes[0], 1);
    ASSERT_NE(t.linear, nullptr);
    // Halfway between the points 0 and 1 the value is halfway between 5 and 6.
    EXPECT_DOUBLE_EQ(t.linear->value(0.5, 0, 0), 5.5);
    EXPECT_DOUBLE_EQ(t.linear->value(2, 0, 0), 7);

    // DATA in any case.
    read("x 3 0 1 2 data 5 6 8");
    // Value arrays count from 1, so F1[3] is the third number of the block.
    EXPECT_EQ(table_at(list, 2)->linear->F1[3], 8);
}

TEST_F(table_fixture, TwoCoordinatesFirstFastest) {
    read("{ a 2x3 grid } x 2 0 1\n y 3 0 1 2\n DATA 1 2 3 4 5 6 ! rows along x\n");
    table &t = first();
    EXPECT_EQ(t.dimension, 2);
    EXPECT_EQ(t.axes[0], 1);
    EXPECT_EQ(t.axes[1], 2);
    dlintab &lin = *t.linear;
    // The indices run slowest first: F2[y][x]. The values 1 2 are the row at y = 0, 3 4 the row at
    // y = 1 and 5 6 the row at y = 2.
    EXPECT_EQ(lin.F2[1][1], 1);
    EXPECT_EQ(lin.F2[1][2], 2);
    EXPECT_EQ(lin.F2[2][1], 3);
    EXPECT_EQ(lin.F2[3][2], 6);
    // At x = 0.5 the rows y = 1 and y = 2 give 3.5 and 5.5, and y = 1.5 lies midway between them,
    // hence 4.5.
    EXPECT_DOUBLE_EQ(lin.value(0.5, 1.5, 0), 4.5);
}

TEST_F(table_fixture, ThreeCoordinatesAndDependencies) {
    read("\"x\" 2 0 1 u 2 0 1 p 2 0 1 DATA 1 2 3 4 5 6 7 8");
    table &t = first();
    // Axis codes put all kinds of dependency in one number range: coordinates keep 1 to 3, a
    // variable is 4 plus its number and a parameter is 100 plus its number. Here u is 4 + 1 = 5
    // and p is 100 + 2 = 102.
    EXPECT_EQ(t.dimension, 3);
    EXPECT_EQ(t.axes[0], 1);
    EXPECT_EQ(t.axes[1], 5);   // the first variable
    EXPECT_EQ(t.axes[2], 102); // the second parameter
    // The order is F3[third][second][first]. Index [2][1][2] skips the four values of the first
    // layer and takes the second of the next, which is the sixth value.
    EXPECT_EQ(t.linear->F3[2][1][2], 6);
    // The centre of the cell is the mean of its eight corners, 36 / 8 = 4.5.
    EXPECT_DOUBLE_EQ(t.linear->value(0.5, 0.5, 0.5), 4.5);
}

TEST_F(table_fixture, NumbersAndSigns) {
    read("x 4 -1 .5 +2 3e1 DATA - -4 +-2 1.5e0 -.25");
    dlintab &lin = *first().linear;
    EXPECT_EQ(lin.X[1], -1);
    EXPECT_EQ(lin.X[2], 0.5);
    EXPECT_EQ(lin.X[3], 2);
    EXPECT_EQ(lin.X[4], 30);
    EXPECT_EQ(lin.F1[1], 4); // two minus signs read as positive
    EXPECT_EQ(lin.F1[2], -2);
    EXPECT_EQ(lin.F1[3], 1.5);
    EXPECT_EQ(lin.F1[4], -0.25);
}

TEST_F(table_fixture, ErrorsWithTheirMessages) {
    // Each text goes through a fresh reader and a new record, so one failure does not affect the
    // next case. The places in the "Too many" messages are written slowest index first: the
    // seventh value of a grid with 3 rows of 2 would be row 4, column 1, so it reads [4][1] of
    // [3][2]. A fourth coordinate block is refused for the count even when its name is also a
    // repeat.
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"x 3 0 1 1 DATA 1 2 3",
         "Duplicate Coordinate Entry\nTervane cannot interpolate in a zero-width interval."},
        {"x 3 0 2 1 DATA 1 2 3", "Table coordinates must be monotonic increasing."},
        {"x 3 0 1 2 3 DATA 1", "Too Many Coordinate Points"},
        {"x 3 0 1 DATA 1",
         "Wrong Number of Coordinate Points\nPlease EXIT Tervane to repair the file."},
        {"x 3 0 1 y 2 0 1 DATA 1",
         "Wrong Number of Coordinate Points\nPlease EXIT Tervane to repair the file."},
        // One point has nothing to interpolate between.
        {"x 1 0.5 DATA 7", "Table <data.tbl> Has NO DATA\nPlease EXIT Tervane and repair it."},
        {"x 2 0 1 y 1 0 DATA 1 2",
         "Table <data.tbl> Has NO DATA\nPlease EXIT Tervane and repair it."},
        {"x 0 DATA", "Table <data.tbl> Has NO DATA\nPlease EXIT Tervane and repair it."},
        // A coordinate twice: the table would be read along its diagonal alone.
        {"x 2 0 1 x 2 0 1 DATA 1 2 3 4", "Duplicate Table Coordinate Name"},
        {"x 2 0 1 y 2 0 1 \"X\" 2 0 1 DATA 1 2 3 4 5 6 7 8", "Duplicate Table Coordinate Name"},
        {"x 2 0 1 y 3 0 1 2 DATA 1 2 3 4 5 6 7",
         "Too many data points [4][1] of [3][2]\nPlease EXIT Tervane to repair the file."},
        {"x 2 0 1 DATA 1 2 3",
         "Too many data points [3] of [2]\nPlease EXIT Tervane to repair the file."},
        {"x 2 0 1 y 2 0 1 z 2 0 1 DATA 1 2 3 4 5 6 7 8 9",
         "Too many data points [3][1][1] of [2][2][2]\nPlease EXIT Tervane to repair the file."},
        {"x 3 0, 1, 2 DATA 1", "Illegal Character"},
        {"x 3 0 1 2 DATA 1 # 2", "Illegal Character"},
        {"x 3 0 1 2 DATA 12345678901234567890", "Integer Overflow (>9 digits)"},
        {"f 2 0 1 DATA 1 2", "Unknown Dependency"},
        {"w 2 0 1 DATA 1 2", "UNDEFINED NAME"},
        {"x 2 0 1", "Illegal Symbol"},
        {"", "Illegal Symbol"},
        {"DATA 1 2", "Illegal Symbol"},
        {"x 2 0 1 y 2 0 1 z 2 0 1 y 2 0 1 DATA 1", "Too Many Table Coordinates (at most 3)"},
        {"x 2 0 1 DATA 1 2 DATA 3 4",
         "Too Many DATA Blocks\nThe statement names fewer tables than the file holds."},
        {"x 2 0 1 DATA 1 'open", "Un-terminated String"},
        // A block cut short left the rest of the table at 0, as if the file said so.
        {"x 3 0 1 2 data 5 6",
         "Too few data points [2] of [3]\nPlease EXIT Tervane to repair the file."},
        {"x 2 0 1 DATA", "Too few data points [0] of [2]\nPlease EXIT Tervane to repair the file."},
        {"x 2 0 1 y 3 0 1 2 DATA 1 2 3 4 5",
         "Too few data points [5] of [6]\nPlease EXIT Tervane to repair the file."},
        {"x 2 0 1 y 2 0 1 z 2 0 1 DATA 1 2 3 4 5 6 7",
         "Too few data points [7] of [8]\nPlease EXIT Tervane to repair the file."},
    };
    for (const auto &c : cases) {
        rt_exception e = error_of(c.text);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_STREQ(e.message, c.message) << c.text;
        // ASSERT rather than EXPECT, because the lines below follow these pointers.
        ASSERT_NE(e.location, nullptr) << c.text;
        // The place is in the table file, which names the file.
        ASSERT_NE(e.location->file, nullptr) << c.text;
        EXPECT_NE(std::string(e.location->file->name.text).find("data.tbl"), std::string::npos);
    }
    // The first of two blocks cut short is refused where the second begins, in a spline
    // table as in a linear one.
    for (uint8_t spline : {0, 1}) {
        rt_exception e = raised([&] { read("x 2 0 1\nDATA 1\nDATA 3 4", spline, 2); });
        EXPECT_STREQ(e.message,
                     "Too few data points [1] of [2]\nPlease EXIT Tervane to repair the file.");
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 3);
    }
}

TEST_F(table_fixture, TimeCoordinateByTheProblemsName) {
    // A time-dependent problem whose time coordinate is named T.
    scripttest::script_problem run(folder.path() + "/");
    // The order of the names sets the axis code: T is the fourth, so it becomes axis 4, just below
    // the first variable's 5.
    for (const char *axis : {"X", "Y", "Z", "T"})
        run.record.coord_names.append(axis);
    run.record.timedep = 1;
    std::string path = folder.write("data.tbl", "t 2 0 1 DATA 1 2");
    // The steps of read are repeated by hand because the problem has to be set on the reader
    // before the file is read.
    reader = std::make_unique<parse_table>(&list);
    reader->scopes = &scopes;
    reader->problem = &run.record;
    reader->numbers.append(new_table(list, "data.tbl", nullptr, 0)->index);
    reader->read_file(parse_table::open_file(path.c_str(), textlocator{}));
    EXPECT_EQ(first().axes[0], 4);
    // This reader points into the local run, so it is dropped while run still exists.
    reader.reset();
    // Without a problem no name is the time coordinate.
    EXPECT_STREQ(error_of("t 2 0 1 DATA 1 2").message, "UNDEFINED NAME");
}

TEST_F(table_fixture, ErrorPlaceIsTheOffendingToken) {
    rt_exception e = error_of("x 3\n0 2\n1 DATA 1 2 3");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);
    // A file without a line ends where it would have begun: it was told at line 0.
    for (const char *text : {"", "\n\n"}) {
        e = error_of(text);
        EXPECT_STREQ(e.message, "Illegal Symbol");
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 1) << '"' << text << '"';
        EXPECT_EQ(e.location->column, 1) << '"' << text << '"';
    }
    // The second block of a coordinate named twice.
    e = error_of("x 2 0 1\nx 2 0 1\nDATA 1 2 3 4");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
}

TEST_F(table_fixture, PresetDependencyOverridesTheFileName) {
    std::string path = folder.write("data.tbl", "a 2 0 1 b 2 0 1 DATA 1 2 3 4");
    reader = std::make_unique<parse_table>(&list);
    reader->scopes = &scopes;
    // The presets are axis codes, one for each block in file order and counted from 0. The names a
    // and b are in no scope, so reading them as dependencies would fail with UNDEFINED NAME.
    reader->dependency[0] = 1;
    reader->dependency[1] = 2;
    reader->numbers.append(new_table(list, "data.tbl", nullptr, 0)->index);
    auto *file = new textfile;
    ASSERT_TRUE(file->load_file(path.c_str(), 10000));
    reader->read_file(file);
    EXPECT_EQ(first().axes[0], 1);
    EXPECT_EQ(first().axes[1], 2);

    // The statement's coordinate stands in for the file's name of that block; a later block
    // whose name in the file is the same coordinate gives it twice.
    auto preset = [&](const char *text, uint16_t first_code) {
        std::string at = folder.write("data.tbl", text);
        reader = std::make_unique<parse_table>(&list);
        reader->scopes = &scopes;
        reader->dependency[0] = first_code;
        reader->numbers.append(new_table(list, "data.tbl", nullptr, 0)->index);
        auto *text_file = new textfile;
        EXPECT_TRUE(text_file->load_file(at.c_str(), 10000));
        reader->read_file(text_file);
    };
    // Only the first block is preset, here to 2 (y); the second still takes its code from the
    // file, where x gives 1. In the next call the preset turns x into 2, and the file's own y is
    // then 2 again.
    preset("y 2 0 1 x 2 0 1 DATA 1 2 3 4", 2);
    EXPECT_EQ(table_at(list, 2)->axes[0], 2);
    EXPECT_EQ(table_at(list, 2)->axes[1], 1);
    EXPECT_STREQ(raised([&] { preset("x 2 0 1 y 2 0 1 DATA 1 2 3 4", 2); }).message,
                 "Duplicate Table Coordinate Name");
}

TEST_F(table_fixture, BlockGivesStepsWithRamps) {
    read("x 3 0 1 2 DATA 5 6 7");
    reader->block_table(0.1);
    dlintab &lin = *first().linear;
    // Three points become 2 * 3 - 1 = 5. Each value holds until a ramp of width 0.1 centred on the
    // next point, so 5 lasts to 0.95 and 6 is reached at 1.05. The last ramp is centred on 2 and
    // so ends at 2.05, past the original last point.
    const double x[] = {0, 0.95, 1.05, 1.95, 2.05};
    const double f[] = {5, 5, 6, 6, 7};
    // The length has to match before the loop indexes the arrays.
    ASSERT_EQ(lin.X.length(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(lin.X[i + 1], x[i]) << i;
        EXPECT_EQ(lin.F1[i + 1], f[i]) << i;
    }
    // Plain interpolation would give 5.5 here; the step keeps 5.
    EXPECT_DOUBLE_EQ(lin.value(0.5, 0, 0), 5);
    EXPECT_DOUBLE_EQ(lin.value(1.5, 0, 0), 6);

    read("x 2 0 1 y 2 0 1 DATA 1 2 3 4");
    EXPECT_STREQ(raised([&] { reader->block_table(0.1); }).message,
                 "Only 1D Tables can be BLOCKed");
}

TEST_F(table_fixture, SmoothingFlattensNoiseAndKeepsEnds) {
    read("x 7 0 1 2 3 4 5 6 DATA 0 1 0 1 0 1 0");
    reader->smooth(2);
    dlintab &lin = *first().linear;
    // The end values are compared exactly, since smoothing must leave them as read.
    EXPECT_EQ(lin.F1[1], 0);
    EXPECT_EQ(lin.F1[7], 0);
    for (int i = 2; i <= 6; ++i) {
        EXPECT_GT(lin.F1[i], 0.05) << i;
        EXPECT_LT(lin.F1[i], 0.95) << i;
    }
    // The discrete equation holds at an interior point: u - L^2 u'' = d.
    double u = lin.F1[4], d = 1, s = 2 * 2.0 * 2.0;
    double expected = (2 * d + s * (lin.F1[5] + lin.F1[3])) / (2 + 2 * s);
    EXPECT_NEAR(u, expected, 1e-4);

    // A linear function is its own smooth version in two coordinates.
    read("x 3 0 1 3 y 3 0 2 3 DATA 0 1 3 2 3 5 3 4 6");
    reader->smooth(1);
    dlintab &plane = *table_at(list, 2)->linear;
    EXPECT_NEAR(plane.F2[2][2], 3, 1e-5);

    read("x 2 0 1 y 2 0 1 z 2 0 1 DATA 1 2 3 4 5 6 7 8");
    EXPECT_STREQ(raised([&] { reader->smooth(1); }).message,
                 "3D Table smoothing is not implemented.");
    // The last argument marks the table as a spline table, which smooth refuses even with one
    // coordinate.
    read("x 3 0 1 2 DATA 1 2 3", 1);
    EXPECT_STREQ(raised([&] { reader->smooth(1); }).message,
                 "Spline Table smoothing is not implemented.");
}

TEST_F(table_fixture, SplineTablesFitCurvesAndSurfaces) {
    read("x 4 0 1 2 3 DATA 0 1 4 9", 1);
    // Reading only collects the points; generate fits the curve or surface, and a spline table
    // ends with no linear part.
    reader->generate();
    table &t = first();
    EXPECT_EQ(t.linear, nullptr);
    ASSERT_NE(t.curve, nullptr);
    // The data are the squares of x, and the curve must pass through the given point (2, 4).
    EXPECT_NEAR(t.curve->interp(2, 0), 4, 1e-9);

    read("x 3 0 1 2 y 3 0 1 2 DATA 0 1 2 1 2 3 2 3 4", 1);
    reader->generate();
    table &s = *table_at(list, 2);
    ASSERT_NE(s.surface, nullptr);
    // The data are x + y, so the surface must give 3 at the data point (1, 2).
    EXPECT_NEAR(s.surface->interp(dpoint{1, 2}), 3, 1e-9);

    read("x 2 0 1 y 2 0 1 z 2 0 1 DATA 1 2 3 4 5 6 7 8", 1);
    // The read stays outside the check: a spline table with three coordinates is read without
    // error and refused only when it is fitted.
    rt_exception e = raised([&] { reader->generate(); });
    EXPECT_STREQ(e.message, "3D Spline Tables are not supported");
}

// The evaluator reaches a table through its view: a table of the first parameter, whose
// value 2.5 lies between the points 2 and 3.
TEST(TableView, EvaluatorInterpolatesATableValue) {
    paramtable params;
    bstring name("P");
    idrec entry(name);
    ASSERT_EQ(params.new_param(&entry), 1);
    params::define_param(params, 1, 0, 0, new tree(2.5));
    // The table has to go into the list owned by params, since params is all the evaluator is
    // given and the node carries only the table's index.
    table *t = new_table(params.table_list, "data.tbl", nullptr, 0);
    // 100 plus the parameter number 1, the same coding the reader produces.
    t->axes[0] = 101;
    t->dimension = 1;
    t->linear = new dlintab(false);
    t->linear->dimension = 1;
    for (double x : {0.0, 1.0, 2.0, 3.0})
        t->linear->X.append(x);
    // The value array is sized for the four points before it is filled from index 1.
    t->linear->resize(4, 0, 0);
    for (int i = 1; i <= 4; ++i)
        t->linear->F1[i] = 10 * i;

    evaluator e;
    e.params = &params;
    tree node(treeops::tableval, static_cast<int16_t>(t->index));
    // The values are 10, 20, 30, 40 at 0, 1, 2, 3, so 2.5 falls midway between 30 and 40.
    EXPECT_DOUBLE_EQ(e.eval_scalar(&node), 35);
}

TEST_F(table_fixture, TwoDataBlocksFillTwoTables) {
    // Both blocks share the coordinates given before them, and each fills the next record in the
    // order of the reader's numbers.
    read("x 2 0 1 DATA 1 2 DATA 3 4", 0, 2);
    EXPECT_EQ(table_at(list, 1)->linear->F1[2], 2);
    EXPECT_EQ(table_at(list, 2)->linear->F1[1], 3);
}

// Damaged files: every input ends in a table or a script error, never anything worse.
TEST_F(table_fixture, DamagedFilesEndInScriptErrors) {
    const std::string good = "x 3 0 1 2\ny 2 0 1\nDATA 1 2 3 4 5 6\n";
    // A fixed seed makes the damaged texts the same on every run, so a failure can be repeated.
    // The raw generator is used with a remainder because the standard fixes its sequence, while
    // the results of the library's distributions may differ between implementations.
    std::mt19937 random(45);
    // Mostly characters that mean something in a table file, so that the edits reach the parser's
    // number, comment and string handling.
    const std::string alphabet = "xyDATA0123456789.+-e{}/*!'\" \n\t,";
    int32_t runs = 0;
    // Either a filled table or a script error passes. An exception of another type is not caught
    // here and fails the test.
    auto attempt = [&](const std::string &text) {
        ++runs;
        try {
            read(text);
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_script) << (e.message ? e.message : "");
        }
        // Drops the records of this attempt so that they do not pile up over hundreds of runs.
        list.destruct();
    };
    for (int i = 0; i < 200; ++i) {
        std::string text = good;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < edits; ++k) {
            // The place may be one past the end: an insertion then appends, while a deletion or
            // replacement does nothing.
            size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = static_cast<char>(random() % 256);
            }
        }
        attempt(text);
        attempt(text.substr(0, random() % (text.size() + 1))); // truncated
    }
    for (int i = 0; i < 60; ++i) { // binary junk
        std::string text(1 + random() % 200, '\0');
        for (char &c : text)
            c = static_cast<char>(random() % 256);
        attempt(text);
    }
    // A line longer than any text line, and a grid far beyond memory.
    attempt("x 2 0 1 DATA " + std::string(70000, '1'));
    // The grid is 2000 * 2000 * 20 = 80000000 points. The file gives a single value, so the
    // expected message also shows that the size is refused before the missing values are counted.
    std::string big = "x 2000";
    for (int i = 1; i <= 2000; ++i)
        big += " " + std::to_string(i);
    big += "\ny 2000";
    for (int i = 1; i <= 2000; ++i)
        big += " " + std::to_string(i);
    big += "\nz 20 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 DATA 1\n";
    rt_exception e = raised([&] { read(big); });
    EXPECT_STREQ(e.message, "Table <data.tbl> Is Too Large (80000000 points)");
    // 200 rounds of two attempts, 60 of junk and the one long line make 461. The large grid is
    // read through raised and does not count.
    EXPECT_EQ(runs, 461);
}

} // namespace
