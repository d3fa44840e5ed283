// How a run reads its script: include files named by the stage, STAGE while the script is
// read, the "$" forms of numbers in texts, a batch list that names itself, the file that an
// error's line is in, what the reader refuses at its place, byte-order marks and long whole
// numbers. Each script runs silently in a fresh home and its answers are checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class ScriptReading : public ::testing::Test, protected run_test::job_home {
protected:
    // Runs the script named (in the home folder) silently; its exit code, standard error in
    // `errors`.
    int run_named(const std::string &script, std::string &errors) {
        const int code = run_test::run_program(home.path, {"-S", script}, run_test::hang_limit,
                                               nullptr, nullptr, 0, "stderr.txt");
        errors = read_file(home.path + "/stderr.txt");
        return code;
    }
};

// A rod (in 2D a unit square, in 3D a unit cube) of conductivity k with a source of 2, held
// at 0 at x = 0 and x = 1: u = x (1 - x) / k, 0.25 / k at the middle. Each stage's k comes
// from its own include file k<n>.inc, k = n^2, named by the stage or by a value that follows
// it. A name made with $STAGE was read once, so every stage kept the first stage's file
// unless STAGEGRID was selected; a STAGED value took its stage twice over (stage 2 read
// k3.inc, or found no file at all).
struct staged_include {
    const char *name;
    int dimension;
    const char *select;      // the SELECT lines
    const char *definitions; // the lines that define what the include name is made of
    const char *include;     // the include name
    int stages;
};

std::string staged_include_script(const staged_include &c) {
    std::string s = "TITLE 'Staged includes'\n";
    if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
    if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
    // The include stands after a further definition: the reader reads one word ahead, and
    // takes a definition in only at the word after it.
    s += std::string("SELECT\n") + c.select + "VARIABLES\n  u\nDEFINITIONS\n" + c.definitions;
    s += std::string("  source = 2\n#INCLUDE ") + c.include + "\n";
    s += "EQUATIONS\n  div(k*grad(u)) + source = 0\n";
    if (c.dimension == 3) s += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
    std::string middle = "0.5";
    if (c.dimension == 1) {
        s += "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1)"
             " POINT VALUE(u) = 0\n";
    } else {
        s += "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
             "    VALUE(u) = 0 LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
             "    VALUE(u) = 0 LINE TO CLOSE\n";
        middle += c.dimension == 2 ? ", 0.5" : ", 0.5, 0.5";
    }
    s += "PLOTS\n  SUMMARY PRINT\n    REPORT(k) AS 'kk'\n    REPORT(val(u, " + middle +
         ")) AS 'mid'\nEND\n";
    return s;
}

TEST_F(ScriptReading, EachStageReadsTheIncludeFileItsNameGives) {
    const staged_include cases[] = {
        {"$STAGE", 1, "  STAGES = 2\n", "", "'k'+ $STAGE+ '.inc'", 2},
        {"$STAGE with STAGEGRID", 1, "  STAGES = 2\n  STAGEGRID\n", "", "'k'+ $stage+ '.inc'", 2},
        {"$STAGE in 2D", 2, "  STAGES = 2\n", "", "'k'+ $STAGE+ '.inc'", 2},
        {"$STAGE in 3D", 3, "  STAGES = 2\n", "", "'k'+ $STAGE+ '.inc'", 2},
        {"a STAGED value", 1, "  STAGES = 3\n", "  n = STAGED(1, 2, 3)\n", "'k'+ $n+ '.inc'", 3},
        {"a STAGED value with STAGEGRID", 1, "  STAGES = 3\n  STAGEGRID\n",
         "  n = STAGED(1, 2, 3)\n", "'k'+ $n+ '.inc'", 3},
        {"a STAGED value as long as the stages", 1, "  STAGES = 2\n", "  n = STAGED(1, 2)\n",
         "'k'+ $n+ '.inc'", 2},
        {"a STAGED value that gives the count of stages", 1, "  ERRLIM = 1e-3\n",
         "  n = STAGED(1, 2, 3)\n", "'k'+ $n+ '.inc'", 3},
        {"a STAGED value in 2D", 2, "  STAGES = 2\n", "  n = STAGED(1, 2)\n", "'k'+ $n+ '.inc'", 2},
        {"a definition of STAGE", 1, "  STAGES = 2\n", "  n = stage\n", "'k'+ $n+ '.inc'", 2},
        {"a definition of a STAGED value", 1, "  STAGES = 3\n",
         "  m = STAGED(4, 5, 6)\n  n = m - 3\n", "'k'+ $n+ '.inc'", 3},
    };
    for (int n = 1; n <= 3; ++n)
        write_file(home.path + "/k" + std::to_string(n) + ".inc",
                   "  k = " + std::to_string(n * n) + "\n");
    for (const staged_include &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(staged_include_script(c)), 0) << log();
        for (int stage = 1; stage <= c.stages; ++stage) {
            SCOPED_TRACE(stage);
            const std::string file = "job_" + std::to_string(stage) + ".p01";
            EXPECT_EQ(printed(file, "kk"), stage * stage) << log();
            EXPECT_NEAR(printed(file, "mid"), 0.25 / (stage * stage), 1e-9) << log();
        }
    }
}

// STAGE counts from 1 in every reading of a staged script: in the first stage a rod that ends
// at stage + 1 is 2 long and one that ends at STAGE is 1 long (it was 1, and no rod at all),
// and a label made with $stage names the stage. The extent of the domain is what integral(1)
// reports: a length, an area, or the volume of a unit square extruded up to a surface that
// names the stage, which the mesh evaluated as 0 in some places and as the stage in others
// (its side walls did not close, or the mesh was never done).
TEST_F(ScriptReading, StageCountsFromOneWhileTheScriptIsRead) {
    const struct {
        const char *name;
        int dimension;
        const char *stages; // how the count of stages is given
        const char *end;    // where the outline ends, in 3D the height of the top surface
        int extra;          // the extent in stage s is s + extra
    } cases[] = {
        {"stage + 1", 1, "SELECT\n  STAGES = 2\n", "(stage + 1)", 1},
        {"stage", 1, "SELECT\n  STAGES = 2\n", "(stage)", 0},
        {"stage, with the stages given by a STAGED value", 1, "DEFINITIONS\n  w = STAGED(1, 2)\n",
         "(stage)", 0},
        {"stage + 1 in 2D", 2, "SELECT\n  STAGES = 2\n", "(stage + 1, 0)", 1},
        {"a surface at stage + 1", 3, "SELECT\n  STAGES = 2\n", "1 + stage", 1},
        {"a surface at stage", 3, "SELECT\n  STAGES = 2\n", "stage", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = "TITLE 'Staged length'\n";
        if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += c.stages;
        s += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
        if (c.dimension == 3)
            s += std::string("EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = ") + c.end +
                 "\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
                 "  REGION 1\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
        else
            s += "BOUNDARIES\n  REGION 1\n";
        if (c.dimension == 1)
            s += std::string("    START(0) POINT VALUE(u) = 0 LINE TO ") + c.end +
                 " POINT VALUE(u) = 1\n";
        if (c.dimension == 2)
            s += std::string("    START(0, 0) VALUE(u) = 0 LINE TO ") + c.end +
                 " LINE TO (stage + 1, 1) LINE TO (0, 1) LINE TO CLOSE\n";
        s += "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(1)) AS 'extent' + $stage\nEND\n";
        ASSERT_EQ(run(s), 0) << log();
        for (int stage = 1; stage <= 2; ++stage) {
            SCOPED_TRACE(stage);
            const std::string file = "job_" + std::to_string(stage) + ".p01";
            EXPECT_NEAR(printed(file, "extent" + std::to_string(stage)), stage + c.extra, 1e-9)
                << read_file(home.path + "/" + file) << log();
        }
    }
}

// A text made with $stage, or with a value that follows the stage, is made again in each
// stage, also where nothing else of the script changes with it: a report's label, and the
// name of the table a definition reads (k<n>.tbl holds k = n^2 everywhere). The second stage
// kept the first stage's label and table.
TEST_F(ScriptReading, TextsMadeWithTheStageFollowIt) {
    for (int n = 1; n <= 2; ++n)
        write_file(home.path + "/k" + std::to_string(n) + ".tbl",
                   "x 2\n0 1\ndata\n" + std::to_string(n * n) + " " + std::to_string(n * n) + "\n");
    const struct {
        const char *name;
        const char *definitions;
    } cases[] = {
        {"$stage", "  kt = TABLE('k' + $stage + '.tbl')\n"},
        {"a STAGED value", "  n = STAGED(1, 2)\n  kt = TABLE('k' + $n + '.tbl')\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Staged texts'\nCOORDINATES\n  cartesian1\nSELECT\n"
                                  "  STAGES = 2\nVARIABLES\n  u\nDEFINITIONS\n") +
                      c.definitions +
                      "  k = STAGED(1, 4)\nEQUATIONS\n  div(kt*grad(u)) + 2 = 0\n"
                      "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1)"
                      " POINT VALUE(u) = 0\nPLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(k) AS 'k' + $stage\n    REPORT(val(u, 0.5)) AS 'mid'\nEND\n"),
                  0)
            << log();
        for (int stage = 1; stage <= 2; ++stage) {
            SCOPED_TRACE(stage);
            const std::string file = "job_" + std::to_string(stage) + ".p01";
            EXPECT_EQ(printed(file, "k" + std::to_string(stage)), stage * stage)
                << read_file(home.path + "/" + file);
            EXPECT_NEAR(printed(file, "mid"), 0.25 / (stage * stage), 1e-9) << log();
        }
    }
}

// A TITLE made with $stage names each stage in the plots the run stores, also where the title
// comes before the count of stages is known: a SELECT after it, or STAGED lists only. The
// first stage's plots were stored as "Run 0", the later ones' right.
TEST_F(ScriptReading, ATitleMadeWithTheStageNamesEachStage) {
    const struct {
        const char *name;
        const char *stages; // how the count of stages is given
        const char *coordinates;
        const char *outline;
        const char *plot;
    } cases[] = {
        {"SELECT STAGES", "SELECT\n  STAGES = 3\n", "",
         "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n",
         "  CONTOUR(u)\n"},
        {"STAGED lists", "", "",
         "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n",
         "  CONTOUR(u)\n"},
        {"a line", "SELECT\n  STAGES = 3\n", "COORDINATES\n  cartesian1\n",
         "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n",
         "  ELEVATION(u) FROM (0) TO (1)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Run ' + $stage\n") + c.coordinates + c.stages +
                      "VARIABLES\n  u\nDEFINITIONS\n  k = STAGED(1, 2, 4)\nEQUATIONS\n"
                      "  div(k*grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n" +
                      c.outline + "PLOTS\n" + c.plot +
                      "  SUMMARY PRINT\n    REPORT(k) AS 'k'\nEND\n"),
                  0)
            << log();
        const std::string stored = read_file(home.path + "/job.pg6");
        auto count = [&](const std::string &text) {
            size_t n = 0;
            for (size_t at = stored.find(text); at != std::string::npos;
                 at = stored.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("Run 0"), 0u);
        EXPECT_GT(count("Run 1"), 0u);
        EXPECT_EQ(count("Run 1"), count("Run 2"));
        EXPECT_EQ(count("Run 1"), count("Run 3"));
        for (int stage = 1; stage <= 3; ++stage)
            EXPECT_EQ(printed("job_" + std::to_string(stage) + ".p02", "k"), 1 << (stage - 1));
    }
}

// The "$" forms turn a number into text: a whole number in a field of the given width (at
// least its digits), any other number with the given count of significant digits (6 when
// none is given). The count was taken for a width of characters: $[2](1/3) gave " 0.".
TEST_F(ScriptReading, DollarFormsGiveWholeNumbersAndSignificantDigits) {
    const struct {
        const char *form;
        const char *text;
    } cases[] = {
        {"$i", "2"},
        {"$[3]i", "  2"},
        {"$(i*10)", "20"},
        {"$(-i)", "-2"},
        {"$[2](1/3)", "0.33"},
        {"$(1/3)", "0.333333"},
        {"$(pi)", "3.14159"},
        {"$[3](123.456)", "123"},
        {"$[4](123.456)", "123.5"},
        {"$[2](0.0999)", "0.1"},
        {"$[2](99.9)", "100"},
        {"$(0.5)", "0.5"},
        {"$(-0.25)", "-0.25"},
        {"$[1](0.004)", "0.004"},
        {"$[2](12345.6)", "1.2e+4"},
        {"$[3](1.5e-7)", "1.5e-7"},
        {"$(2.5e12)", "2.5e+12"},
    };
    std::string reports;
    for (const auto &c : cases)
        reports += std::string("    REPORT(1) AS 'a' + ") + c.form + "\n";
    ASSERT_EQ(run("TITLE 'Texts'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nDEFINITIONS\n"
                  "  i = 2\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\nPLOTS\n"
                  "  SUMMARY PRINT\n" +
                  reports + "END\n"),
              0)
        << log();
    const std::string page = read_file(home.path + "/job.p01");
    size_t from = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        // In the order written, each label on a line of its own.
        const std::string line = std::string("\n a") + c.text + "= 1\n";
        const size_t at = page.find(line, from);
        ASSERT_NE(at, std::string::npos) << page;
        from = at + 1;
    }
}

// A batch list's items run in the list's own process. An item that is itself a batch list is
// refused with its own message, also when it is the list itself; a list that named itself
// was taken for a second run of its job by another process and ended with an empty log.
TEST_F(ScriptReading, ABatchListThatNamesABatchListIsRefusedAtItsItem) {
    const struct {
        const char *name;
        const char *item; // the script the list names
    } cases[] = {
        {"itself", "list"},
        {"another list", "other"},
    };
    write_file(home.path + "/other.pde", "BATCH\n  'list'\nEND\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/list.pde", std::string("BATCH\n  '") + c.item + "'\nEND\n");
        std::string errors;
        EXPECT_EQ(run_named("list.pde", errors), 1);
        EXPECT_EQ(errors, "");
        const std::string log = read_file(home.path + "/list.log");
        const std::string item = "\nSTART " + home.path + "/" + c.item + ".pde  ";
        const size_t started = log.find(item);
        ASSERT_NE(started, std::string::npos) << log;
        EXPECT_NE(log.find("***** Line 1 Col 6:\nA BATCH list may not reference another Batch "
                           "file\n",
                           started),
                  std::string::npos)
            << log;
    }
}

// An error in an include file or a TABLE file stands at a line of that file, and the report
// says which file that is, by the name it was opened with; one in the script itself stays as
// it was.
TEST_F(ScriptReading, AnErrorInAnotherFileNamesThatFile) {
    write_file(home.path + "/bad.inc", "  k = 1\n  q = * 2\n");
    write_file(home.path + "/bad.tbl", "x 2\n0 1\ndata\n1 2 zz\n");
    const std::string head = "TITLE 'Errors'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                             "DEFINITIONS\n";
    const std::string tail = "EQUATIONS\n  div(k*grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                             "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n"
                             "END\n";
    const struct {
        const char *name;
        std::string definitions;
        std::string report; // how the report begins
        std::string file;   // the file it names; empty: none
    } cases[] = {
        {"include", "#INCLUDE 'bad.inc'\n",
         "***** Line 2 Col 8:\nTervane grammar does not allow '<times>' in this location.\n",
         home.path + "/bad.inc"},
        {"table", "  k = TABLE('bad.tbl')\n", "***** Line 4 Col 7:\nIllegal Symbol\n", "bad.tbl"},
        {"script", "  k = * 2\n",
         "***** Line 7 Col 8:\nTervane grammar does not allow '<times>' in this location.\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(head + c.definitions + tail), 1);
        const std::string text = log();
        const size_t at = text.find(c.report);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t named = text.find("The line is in ");
        if (c.file.empty()) {
            EXPECT_EQ(named, std::string::npos) << text;
            continue;
        }
        EXPECT_NE(text.find("The line is in " + c.file + "\n", at), std::string::npos) << text;
    }
}

// A table file that gives fewer data values than its points is refused where its data ends,
// naming the file; it ran on with the rest of the table at 0 (k = 1, 2, 0 at x = 0, 0.5, 1 gave
// u(0.5) = 0.12532). The whole table, k = 1 + 2x, gives u = ln(1 + 2x) / ln(3) between u = 0
// and u = 1: u(0.5) = ln(2) / ln(3).
TEST_F(ScriptReading, ATableFileCutShortIsRefusedWhereItsDataEnds) {
    const struct {
        const char *name;
        const char *text;
        const char *report; // the report, after its place; empty: the run succeeds
        int line;           // the line of the file where the data ends
    } cases[] = {
        {"whole", "x 3\n0 0.5 1\ndata\n1 2 3\n", "", 0},
        {"a value short", "x 3\n0 0.5 1\ndata\n1 2\n\n",
         "Too few data points [2] of [3]\nPlease EXIT Tervane to repair the file.\n", 4},
        {"no values", "x 3\n0 0.5 1\ndata\n",
         "Too few data points [0] of [3]\nPlease EXIT Tervane to repair the file.\n", 3},
        {"a value short in two coordinates", "x 3\n0 0.5 1\ny 2\n-1 1\ndata\n1 2 3\n1 2\n",
         "Too few data points [5] of [6]\nPlease EXIT Tervane to repair the file.\n", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/k.tbl", c.text);
        const int code = run("TITLE 'Table'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                             "DEFINITIONS\n  y = 0\n  k = TABLE('k.tbl')\nEQUATIONS\n"
                             "  div(k*grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0) POINT "
                             "VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n"
                             "    REPORT(val(u, 0.5)) AS 'mid'\nEND\n");
        const std::string text = log();
        if (!*c.report) {
            ASSERT_EQ(code, 0) << text;
            EXPECT_NEAR(printed("job.p01", "mid"), std::log(2.0) / std::log(3.0), 1e-6) << text;
            continue;
        }
        EXPECT_EQ(code, 1) << text;
        const size_t at = text.find("***** Line " + std::to_string(c.line) + " Col ");
        ASSERT_NE(at, std::string::npos) << text;
        const size_t body = text.find(":\n", at);
        ASSERT_NE(body, std::string::npos) << text;
        EXPECT_EQ(text.substr(body + 2, std::string(c.report).size()), c.report) << text;
        EXPECT_NE(text.find("The line is in k.tbl\n", at), std::string::npos) << text;
    }
}

// The place of a script error and its message: "***** Line L Col C:\nmessage\n" in the log.
bool placed(const std::string &log, int line, int column, const std::string &message) {
    return log.find("***** Line " + std::to_string(line) + " Col " + std::to_string(column) +
                    ":\n" + message + "\n") != std::string::npos;
}

// A rod from 0 to 1 (its coordinate system, a SELECT item or definitions on line 4, and its
// two points on line 11 given) with u'' + 2 = 0, held at 0 at both ends: u = x (1 - x), 0.25
// at the middle, which elements of order 2 and 3 give exactly. What the problem cannot take
// is refused where it is written: an element order outside 1..3 (ORDER = 4 halted the run
// unplaced for want of a quadrature, ORDER = 0 ran as 1) or not whole (2.5 ran as 2), a
// region's point with a second coordinate on a line (the second coordinate was dropped, or two
// points at x = 0 made a cell of no length), an ARC in any of its forms, refused at the ARC
// (every form was taken and run, an arc about a centre through an angle on a rod cut short),
// and a TABLEDEF name past the DATA blocks of its file (a table of zeros).
TEST_F(ScriptReading, WhatTheProblemCannotTakeIsRefusedAtItsPlace) {
    write_file(home.path + "/two.tbl", "x 2\n0 1\ndata\n3 3\ndata\n5 5\n");
    const char *not_1d = "Geometry is 1D: a point has one coordinate";
    const char *order = "ORDER must be 1, 2 or 3";
    const char *arc = "1D paths can only be LINE segments.\nARC needs a two-dimensional domain.";
    const struct {
        const char *name;
        const char *coordinates;
        const char *line4;
        const char *start; // the points of the rod
        const char *end;
        const char *report; // reported beside the middle
        double value;       // of the report when the run succeeds
        int line;           // of the refusal; 0: none
        int column;
        const char *message;
    } cases[] = {
        {"ORDER = 3", "cartesian1", "SELECT ORDER = 3", "(0)", "(1)", "1", 1, 0, 0, ""},
        {"ORDER = 3.7", "cartesian1", "SELECT ORDER = 3.7", "(0)", "(1)", "1", 1, 4, 19, order},
        {"ORDER = 2.5", "cartesian1", "SELECT ORDER = 2.5", "(0)", "(1)", "1", 1, 4, 19, order},
        {"ORDER = 4", "cartesian1", "SELECT ORDER = 4", "(0)", "(1)", "1", 1, 4, 17, order},
        {"ORDER = 0", "cartesian1", "SELECT ORDER = 0", "(0)", "(1)", "1", 1, 4, 17, order},
        {"ORDER = -1", "cartesian1", "SELECT ORDER = -1", "(0)", "(1)", "1", 1, 4, 18, order},
        {"ORDER as a bare number", "cartesian1", "SELECT ORDER 7", "(0)", "(1)", "1", 1, 4, 15,
         order},
        {"a START point with two coordinates", "cartesian1", "", "(0, 5)", "(1)", "1", 1, 11, 15,
         not_1d},
        {"a LINE TO point with two coordinates", "cartesian1", "", "(0)", "(0, 1)", "1", 1, 11, 46,
         not_1d},
        // A named point is refused where it is defined, as VAL of it would read x alone.
        {"a named point with two coordinates", "cartesian1", "DEFINITIONS pp = POINT(0, 5)", " pp",
         "(1)", "1", 1, 4, 28, "Geometry is not 2D"},
        {"two coordinates on a cylinder1 line", "cylinder1", "", "(1)", "(2, 3)", "1", 1, 11, 46,
         not_1d},
        {"an arc about a centre through an angle", "cartesian1", "", "(0)",
         "(0.5) ARC(CENTER = 0.25) ANGLE = 90", "1", 1, 11, 50, arc},
        {"an arc about a centre to a point", "cylinder1", "", "(0)",
         "(0.5) ARC(CENTER = 0.75) TO (1)", "1", 1, 11, 50, arc},
        {"a tilted arc about a centre", "cartesian1", "", "(0)",
         "(0.5) ARC(CENTER = 0.75 ROTATE = 10) TO (1)", "1", 1, 11, 50, arc},
        {"an arc of a radius", "sphere1", "", "(0)", "(0.5) ARC(RADIUS = 1) TO (1)", "1", 1, 11, 50,
         arc},
        {"an arc through a point", "cartesian1", "", "(0)", "(0.5) ARC TO (0.75) TO (1)", "1", 1,
         11, 50, arc},
        {"TABLEDEF of the two blocks", "cartesian1",
         "DEFINITIONS TABLEDEF('two.tbl', f, g) s = f + g", "(0)", "(1)", "s", 8, 0, 0, ""},
        {"TABLEDEF of a name past the blocks", "cartesian1",
         "DEFINITIONS TABLEDEF('two.tbl', f, g, h)", "(0)", "(1)", "h", 0, 4, 40,
         "No Data For This Name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int code =
            run(std::string("TITLE 'Rod'\nCOORDINATES\n  ") + c.coordinates + "\n" + c.line4 +
                "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 2 = 0\n"
                "BOUNDARIES\n  REGION 1\n    START" +
                c.start + " POINT VALUE(u) = 0 LINE TO " + c.end +
                " POINT VALUE(u) = 0\nPLOTS\n  SUMMARY PRINT\n"
                "    REPORT(val(u, 0.5)) AS 'mid'\n    REPORT(" +
                c.report + ") AS 'r'\nEND\n");
        const std::string text = log();
        if (!c.line) {
            ASSERT_EQ(code, 0) << text;
            EXPECT_NEAR(printed("job.p01", "mid"), 0.25, 1e-12) << text;
            EXPECT_EQ(printed("job.p01", "r"), c.value) << text;
            continue;
        }
        EXPECT_EQ(code, 1) << text;
        EXPECT_TRUE(placed(text, c.line, c.column, c.message)) << text;
    }
}

// A count of stages longer than a STAGED list is refused, whichever is read first: a STAGES
// given before the list at the list's ")", one given after it at the count. The count after
// the list was taken, and the run ended with an internal error when a stage past the list's
// end asked for its value. A count the list covers runs; u'' = 2 k, u(0) = 0, u(1) = k gives
// u = k x^2, k / 4 at the middle in each stage.
TEST_F(ScriptReading, AStageCountLongerThanAStagedListIsRefused) {
    const struct {
        const char *name;
        const char *before; // the line before DEFINITIONS
        const char *after;  // the line after the list
        int stages;         // of a run that succeeds; 0: refused
        int line;
        int column;
        const char *message;
    } cases[] = {
        {"STAGES = 4 before", "SELECT STAGES = 4", "", 0, 8, 22, "Not Enough STAGE Values."},
        {"STAGES = 4 after", "", "SELECT STAGES = 4", 0, 9, 14,
         "STAGE count conflicts with earlier definition"},
        {"STAGES = 3 after", "", "SELECT STAGES = 3", 3, 0, 0, ""},
        {"STAGES = 2 after", "", "SELECT STAGES = 2", 2, 0, 0, ""},
    };
    const double k[] = {1, 2, 4};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int stage = 1; stage <= 4; ++stage)
            std::filesystem::remove(home.path + "/job_" + std::to_string(stage) + ".p01");
        const int code = run(std::string("TITLE 'Staged'\nCOORDINATES\n  cartesian1\n"
                                         "VARIABLES\n  u\n") +
                             c.before + "\nDEFINITIONS\n  k = STAGED(1, 2, 4)\n" + c.after +
                             "\nEQUATIONS\n  div(grad(u)) = 2*k\nBOUNDARIES\n  REGION 1\n"
                             "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = k\n"
                             "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'mid'\nEND\n");
        const std::string text = log();
        if (!c.stages) {
            EXPECT_EQ(code, 1) << text;
            EXPECT_TRUE(placed(text, c.line, c.column, c.message)) << text;
            continue;
        }
        ASSERT_EQ(code, 0) << text;
        for (int stage = 1; stage <= c.stages; ++stage) {
            SCOPED_TRACE(stage);
            const std::string file = "job_" + std::to_string(stage) + ".p01";
            EXPECT_NEAR(printed(file, "mid"), k[stage - 1] / 4, 1e-12) << text;
        }
        EXPECT_FALSE(
            std::filesystem::exists(home.path + "/job_" + std::to_string(c.stages + 1) + ".p01"));
    }
}

// A THREADS count below 1 leaves the run's count of workers as it was, the one a script
// without THREADS runs with; 0 and -3 were taken and logged as "Using -3 Thread(s)". A count
// of 2 is taken.
TEST_F(ScriptReading, AThreadCountBelowOneLeavesTheDefault) {
    const std::string script = "TITLE 'Threads'\nCOORDINATES\n  cartesian1\n%s\nVARIABLES\n"
                               "  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                               "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n"
                               "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'mid'\nEND\n";
    const auto with = [&](const std::string &select) {
        std::string s = script;
        s.replace(s.find("%s"), 2, select);
        return s;
    };
    // The "Using ... Thread(s)" line of a run's log.
    const auto using_line = [](const std::string &text) {
        const size_t at = text.find("Using ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    ASSERT_EQ(run(with("")), 0) << log();
    const std::string plain = using_line(log());
    ASSERT_FALSE(plain.empty()) << log();
    const struct {
        const char *select;
        std::string line; // expected in the log
    } cases[] = {
        {"SELECT THREADS = 0", plain},
        {"SELECT THREADS = -3", plain},
        {"SELECT THREADS = 2", "Using 2 Thread(s)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select);
        ASSERT_EQ(run(with(c.select)), 0) << log();
        EXPECT_EQ(using_line(log()), c.line) << log();
        EXPECT_EQ(printed("job.p01", "mid"), 0.5) << log();
    }
}

// An integral over a region takes after the region's name only what selects within it: in 3D
// a layer, in 1D and 2D nothing. Any other name there is refused where it is written; it was
// passed over and the whole region integrated (integral(1, 'block', 'xyz') gave 1). The block
// is a unit cube of two layers of height 0.5 (in 2D the unit square), u = z between 0 and 1.
TEST_F(ScriptReading, ANameAfterTheRegionOfAnIntegralMustSelect) {
    const struct {
        int dimension;
        const char *report;
        double value; // NaN: refused
        int column;   // of the refusal on the report's line (21)
        const char *message;
    } cases[] = {
        {3, "integral(1, 'block', 'lower')", 0.5, 0, ""},
        {3, "integral(1, 'upper')", 0.5, 0, ""},
        {3, "integral(1, 'block', 'all')", 1, 0, ""},
        {3, "integral(1, 'block', 'xyz')", std::nan(""), 38, "Can't Find Layer xyz"},
        {3, "integral(1, 'block', 'top')", std::nan(""), 38, "Can't Find Layer top"},
        {3, "integral(1, 'xyz')", std::nan(""), 29, "Can't Find Layer xyz"},
        {2, "integral(1, 'block')", 1, 0, ""},
        {2, "integral(1, 'block', 'xyz')", std::nan(""), 38, "The Selector xyz is Undefined"},
        {2, "integral(1, 'xyz')", std::nan(""), 29, "Can't Find Region xyz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        std::string s = "TITLE 'Layers'\n";
        if (c.dimension == 3)
            s += "COORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                 "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n  SURFACE 'middle' "
                 "z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
                 "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n";
        else
            s += "COORDINATES\n  cartesian2\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                 "BOUNDARIES\n\n\n\n\n\n\n\n\n";
        s += std::string("  REGION 'block'\n    START(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) "
                         "TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(") +
             c.report + ") AS 'i'\nEND\n";
        const int code = run(s);
        const std::string text = log();
        if (std::isnan(c.value)) {
            EXPECT_EQ(code, 1) << text;
            EXPECT_TRUE(placed(text, 21, c.column, c.message)) << text;
            continue;
        }
        ASSERT_EQ(code, 0) << text;
        EXPECT_NEAR(printed("job.p01", "i"), c.value, 1e-12) << text;
    }
}

// A byte-order mark before the text of a script, an include file or a table file is passed
// over, and a column counts from the character after it; each was refused as a character of
// the text. The rod of k = 2 (from the table) with u'' k + 2 = 0 held at 0 at both ends has
// u(0.5) = 0.125.
TEST_F(ScriptReading, AByteOrderMarkBeforeAFilesTextIsPassedOver) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string tail = "EQUATIONS\n  div(k*grad(u)) + 2 = 0\nBOUNDARIES\n  REGION 1\n"
                             "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
                             "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5)) AS 'mid'\nEND\n";
    write_file(home.path + "/k.tbl", mark + "x 2\n0 1\ndata\n2 2\n");
    write_file(home.path + "/k.inc", mark + "  k = TABLE('k.tbl')\n");
    write_file(home.path + "/bad.inc", mark + "  k = } 2\n");
    const struct {
        const char *name;
        const char *include;
        int column; // of the error on line 1 of the include; 0: the run succeeds
    } cases[] = {
        {"all three files", "k.inc", 0},
        {"an error in a marked include", "bad.inc", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run(mark +
                             "TITLE 'Marked'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                             "DEFINITIONS\n#INCLUDE '" +
                             c.include + "'\n" + tail);
        const std::string text = log();
        if (!c.column) {
            ASSERT_EQ(code, 0) << text;
            EXPECT_NEAR(printed("job.p01", "mid"), 0.125, 1e-12) << text;
            continue;
        }
        EXPECT_EQ(code, 1) << text;
        EXPECT_TRUE(placed(text, 1, c.column, "Illegal Character")) << text;
    }
}

// A whole number of up to 19 digits is read as the float its digits give, also past the
// largest signed 64-bit integer (9223372036854775807), and also as the whole part of a real;
// those past it were read as a negative number (9999999999999999999 as -8.4467441e+18). A
// twentieth digit is refused at the number.
TEST_F(ScriptReading, LongWholeNumbersAreReadAsTheirDigitsGive) {
    const struct {
        const char *number;
        double value; // NaN: refused
    } cases[] = {
        {"3000000000", 3e9},
        {"9200000000000000000", 9.2e18},
        {"9300000000000000000", 9.3e18},
        {"9999999999999999999", 1e19},
        {"9300000000000000000.5", 9.3e18},
        {"0009300000000000000000", 9.3e18},
        {"12345678901234567890", std::nan("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        const int code =
            run(std::string("TITLE 'Long'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                            "EQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0) "
                            "POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\nPLOTS\n"
                            "  SUMMARY PRINT\n    REPORT(") +
                c.number + ") AS 'n'\nEND\n");
        const std::string text = log();
        if (std::isnan(c.value)) {
            EXPECT_EQ(code, 1) << text;
            EXPECT_TRUE(placed(text, 13, 32, "Integer Overflow (>9 digits)")) << text;
            continue;
        }
        ASSERT_EQ(code, 0) << text;
        EXPECT_EQ(printed("job.p01", "n"), c.value) << text;
    }
}

// A table file reads whole numbers as a script does: up to 19 digits, as the float the digits
// give; numbers of ten or more digits were refused. A twentieth digit is refused where it
// stands in the file, and so is a count of points too large for a count.
TEST_F(ScriptReading, LongWholeNumbersInATableFileAreReadAsInAScript) {
    const struct {
        const char *text; // of the table file
        double value;     // of the table everywhere; NaN: refused
        int line;         // of the refusal in the file
        int column;
        const char *message;
    } cases[] = {
        {"x 2\n0 1\ndata\n1000000000 1000000000\n", 1e9, 0, 0, ""},
        {"x 2\n0 1\ndata\n3000000000 3000000000\n", 3e9, 0, 0, ""},
        {"x 2\n0 1\ndata\n-9999999999999999999 -9999999999999999999\n", -1e19, 0, 0, ""},
        {"x 2\n0 1\ndata\n12345678901234567890 1\n", std::nan(""), 4, 21,
         "Integer Overflow (>9 digits)"},
        {"x 3000000000\n0 1\ndata\n1 1\n", std::nan(""), 1, 13, "Illegal Symbol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write_file(home.path + "/k.tbl", c.text);
        const int code = run("TITLE 'Table'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                             "DEFINITIONS\n  k = TABLE('k.tbl')\nEQUATIONS\n  div(grad(u)) = 0\n"
                             "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) "
                             "POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n"
                             "    REPORT(val(k, 0.5)) AS 'n'\nEND\n");
        const std::string text = log();
        if (std::isnan(c.value)) {
            EXPECT_EQ(code, 1) << text;
            EXPECT_TRUE(placed(text, c.line, c.column, c.message)) << text;
            EXPECT_NE(text.find("The line is in k.tbl\n"), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(code, 0) << text;
        EXPECT_EQ(printed("job.p01", "n"), c.value) << text;
    }
}

} // namespace
