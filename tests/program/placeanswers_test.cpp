// Silent runs whose answers are known exactly, about where a value is taken: integrals along a
// boundary name that several paths carry, point values beside and on an interface whose two
// sides hold different values, integrals over regions given by their numbers, and integrals
// and plots over a region name that several regions carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class PlaceAnswer : public ::testing::Test, protected run_test::job_home {};

// u = x on [0, 2] x [0, 1], two unit squares side by side. The top is drawn as two paths, one
// over each square, both named 'top' (in 3D the wall y = 1, both paths named 'wall'): an
// integral over the name runs along both. It took the first path alone (0.5 for u, 1 for 1),
// and with the right square named too it found nothing of the first path there.
TEST_F(PlaceAnswer, AnIntegralOverANameTakesEveryPathOfIt) {
    const std::string squares =
        "  REGION 'a'\n    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 'b'\n    START(1, 0) VALUE(u) = x LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n";
    const std::string plane = "TITLE 'Shared top'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                              "BOUNDARIES\n" +
                              squares +
                              "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\n"
                              "  FEATURE\n    START 'top' (1, 1) LINE TO (2, 1)\n"
                              "PLOTS\n  SUMMARY PRINT\n"
                              "    REPORT(BINTEGRAL(u, 'top')) AS 'u'\n"
                              "    REPORT(BINTEGRAL(1, 'top')) AS 'one'\n"
                              "    REPORT(LINE_INTEGRAL(x*x, 'top')) AS 'square'\n"
                              "    REPORT(SINTEGRAL(u, 'top')) AS 'side'\n"
                              "    REPORT(BINTEGRAL(1, 'top', 'b')) AS 'right'\nEND\n";
    const std::string block =
        "TITLE 'Shared wall'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'lid' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = x\n  SURFACE 'lid' VALUE(u) = x\n" +
        squares +
        "  FEATURE\n    START 'wall' (0, 1) LINE TO (1, 1)\n"
        "  FEATURE\n    START 'wall' (1, 1) LINE TO (2, 1)\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT(SINTEGRAL(u, 'wall')) AS 'u'\n"
        "    REPORT(SINTEGRAL(1, 'wall')) AS 'one'\n"
        "    REPORT(SURF_INTEGRAL(x*x, 'wall')) AS 'square'\nEND\n";
    struct shared_case {
        const char *name;
        std::string script;
    } cases[] = {{"2D", plane}, {"3D", block}};
    for (const shared_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed("job.p01", "u"), 2, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "one"), 2, 1e-12);
        EXPECT_NEAR(printed("job.p01", "square"), 8.0 / 3, 1e-7); // printed to 8 digits
        if (std::string(c.name) == "2D") {
            EXPECT_NEAR(printed("job.p01", "side"), 2, 1e-9);
            EXPECT_NEAR(printed("job.p01", "right"), 1, 1e-12);
        }
    }
}

// Two strips, [0.25, 0.5] and [0.5, 1], joined at x = 0.5 by a contact of conductance 1, with
// u = 0 at x = 0.25 and u = 1 at x = 1: the flux is 4/7 throughout, u = 4/7 (x - 0.25) in the
// left strip, jumping from 1/7 to 5/7 across the joint, u = 5/7 + 4/7 (x - 0.5) in the right
// one. A point a hair to one side of the joint lies in that side's cells. The finder's
// tolerance let a cell of the right strip hold a point of the left one, and VAL just left of
// the joint read the right strip's value extended (0.71423 for 0.14280).
TEST_F(PlaceAnswer, AValueBesideAnInterfaceIsTakenOnItsOwnSide) {
    ASSERT_EQ(
        run("TITLE 'Strips'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
            "  REGION 'left'\n    START(0.25, 0)\n    NATURAL(u) = 0 LINE TO (0.5, 0)\n"
            "    CONTACT(u) = JUMP(u) LINE TO (0.5, 1)\n    NATURAL(u) = 0 LINE TO (0.25, 1)\n"
            "    VALUE(u) = 0 LINE TO CLOSE\n"
            "  REGION 'right'\n    START(0.5, 0)\n    NATURAL(u) = 0 LINE TO (1, 0)\n"
            "    VALUE(u) = 1 LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0.5, 1)\n"
            "    CONTACT(u) = JUMP(u) LINE TO CLOSE\n"
            "PLOTS\n  SUMMARY PRINT\n"
            "    REPORT(val(u, 0.4999, 0.5)) AS 'left'\n"
            "    REPORT(val(u, 0.49999, 0.5)) AS 'nearer'\n"
            "    REPORT(val(u, 0.5001, 0.5)) AS 'right'\n"
            "    REPORT(val(u, 0.50001, 0.5)) AS 'right nearer'\n"
            "    REPORT(val(u, 0.375, 0.5)) AS 'inside'\nEND\n"),
        0)
        << log();
    struct point_case {
        const char *label;
        double x;
        bool left;
    } cases[] = {{"left", 0.4999, true},
                 {"nearer", 0.49999, true},
                 {"right", 0.5001, false},
                 {"right nearer", 0.50001, false},
                 {"inside", 0.375, true}};
    for (const point_case &c : cases) {
        SCOPED_TRACE(c.label);
        const double exact = c.left ? 4.0 / 7 * (c.x - 0.25) : 5.0 / 7 + 4.0 / 7 * (c.x - 0.5);
        EXPECT_NEAR(printed("job.p01", c.label), exact, 1e-7) << log();
    }
}

// A block of two layers in series, the lower one conducting four times better: the
// temperature rises by 0.2 through each, dz(temp) is 0.4 below the interface z = 0.5 and 1.6
// above it, exactly what the cells carry. A point on the interface, at a node, on an edge or
// inside a face, lies on the middle of the finder's box tree, whose ties go to the lower side:
// the walk starts below and ends in the first cell that holds the point, below. Without its
// tolerance round-off sent the walk on across the interface, and some of these points read
// the upper layer's 1.6 (as a stress at a corner node of a 3D plate moved 10 %): in VAL and
// EVAL, in the points of a table export, and in values read back from a transfer file.
TEST_F(PlaceAnswer, APointOnALayerInterfaceIsReadInTheCellTheWalkReaches) {
    struct point_case {
        double x, y, z, slope;
    };
    std::vector<point_case> cases;
    for (int32_t i = 0; i <= 8; ++i)
        for (int32_t j = 0; j <= 8; ++j)
            cases.push_back({i / 8.0, j / 8.0, 0.5, 0.4});
    // A hair off the interface, each side reads its own.
    for (double dz : {-1e-4, 1e-4, -1e-7, 1e-7})
        cases.push_back({0.3, 0.6, 0.5 + dz, dz < 0 ? 0.4 : 1.6});
    auto reports = [&cases](const char *function, const char *value, const char *label) {
        std::string text;
        for (size_t n = 0; n < cases.size(); ++n) {
            char line[200];
            std::snprintf(line, sizeof line, "    REPORT(%s(%s, %.17g, %.17g, %.17g)) AS '%s%zu'\n",
                          function, value, cases[n].x, cases[n].y, cases[n].z, label, n);
            text += line;
        }
        return text;
    };
    auto block = [](int32_t grid, const std::string &definitions, const std::string &plots) {
        return "TITLE 'Two layers'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = " +
               std::to_string(grid) + "\nVARIABLES\n  temp\nDEFINITIONS\n  k = 1\n" + definitions +
               "EQUATIONS\n  div(k * grad(temp)) = 0\n"
               "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
               "  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\n"
               "BOUNDARIES\n  SURFACE 'bottom' VALUE(temp) = 0\n  SURFACE 'top' VALUE(temp) = 1\n"
               "  REGION 1\n    LAYER 'upper' k = 0.25\n    START(0, 0)\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n" +
               plots + "END\n";
    };
    auto check_reports = [&](const char *label) {
        for (size_t n = 0; n < cases.size(); ++n) {
            const point_case &c = cases[n];
            SCOPED_TRACE(testing::Message()
                         << label << " (" << c.x << ", " << c.y << ", " << c.z << ")");
            EXPECT_NEAR(printed("job.p01", label + std::to_string(n)), c.slope, 1e-6);
        }
    };
    ASSERT_EQ(run(block(10, "",
                        "  TABLE(dz(temp)) POINTS = 9\n  TRANSFER(temp, dz(temp))\n"
                        "  SUMMARY PRINT\n" +
                            reports("val", "dz(temp)", "v") + reports("eval", "dz(temp)", "e"))),
              0)
        << log();
    check_reports("v");
    check_reports("e");
    // The table's points run x fastest, then y, then z, eighths of the block each way.
    std::string table = run_test::read_file(home.path + "/job_01.tbl");
    ASSERT_NE(table.find("DATA"), std::string::npos) << table;
    std::istringstream values(table.substr(table.find('\n', table.find("DATA"))));
    for (int32_t k = 0; k <= 8; ++k)
        for (int32_t j = 0; j <= 8; ++j)
            for (int32_t i = 0; i <= 8; ++i) {
                SCOPED_TRACE(testing::Message() << "table (" << i << ", " << j << ", " << k << ")");
                double value = 0;
                ASSERT_TRUE(values >> value);
                EXPECT_NEAR(value, k <= 4 ? 0.4 : 1.6, 1e-6);
            }

    // Read back on a mesh of its own: the transferred slope is looked up in the transfer
    // file's mesh, whose box tree is the same block's.
    ASSERT_EQ(run(block(7, "  TRANSFER('job_02.dat', tt, ts)\n",
                        "  SUMMARY PRINT\n" + reports("val", "ts", "t"))),
              0)
        << log();
    check_reports("t");
}

// Two regions side by side, [0, 1] and [1, 3] (across [0, 1] in y in 2D and 3D, two layers
// of height 0.5 in 3D), drawn in that order under the numbers given (none when empty), with
// u = x in 1D and 2D and u = z in 3D. The second region's outline is the path 'outer' in 2D.
std::string two_regions(int dimension, const std::string &first, const std::string &second,
                        const std::vector<std::string> &reports) {
    std::string script = "TITLE 'Numbered'\n";
    if (dimension != 2)
        script += std::string("COORDINATES\n  cartesian") + char('0' + dimension) + "\n";
    script += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
    if (dimension == 3)
        script += "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
                  "  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\n";
    script += "BOUNDARIES\n";
    if (dimension == 1) {
        script += "  REGION " + first + "\n    START(0) POINT VALUE(u) = 0 LINE TO (1)\n" +
                  "  REGION " + second + "\n    START(1) LINE TO (3) POINT VALUE(u) = 3\n";
    } else {
        const std::string condition = dimension == 2 ? " VALUE(u) = x" : "";
        if (dimension == 3)
            script += "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n";
        script += "  REGION " + first + "\n    START(0, 0)" + condition +
                  " LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" + "  REGION " + second +
                  "\n    START 'outer' (1, 0)" + condition +
                  " LINE TO (3, 0) TO (3, 1) TO (1, 1) TO CLOSE\n";
    }
    script += "PLOTS\n  SUMMARY PRINT\n";
    for (size_t i = 0; i < reports.size(); ++i)
        script += "    REPORT(" + reports[i] + ") AS 'r" + std::to_string(i + 1) + "'\n";
    return script + "END\n";
}

// A region's number is the one written after REGION, the way ON REGION takes it in a plot;
// regions drawn without one are numbered in drawing order. Every integral read the number as
// the place in drawing order, so that with REGION 2 drawn first integral(1, 1) was the first
// region's 1 where the plot of REGION 1 said 2.
TEST_F(PlaceAnswer, ARegionNumberIsTheOneWrittenAfterRegion) {
    struct answer {
        const char *integral;
        double value;
    };
    struct numbered_case {
        int dimension;
        const char *first, *second;
        std::vector<answer> answers;
    };
    const std::vector<answer> plane_reversed = {
        {"integral(1, 1)", 2},           {"integral(1, 2)", 1},
        {"integral(u, 1)", 4},           {"integral(u, 'ALL')", 4.5},
        {"bintegral(1, 'outer', 1)", 6}, {"bintegral(1, 'outer', 2)", 1},
        {"bintegral(1, 1, 2)", 4},       {"sintegral(u, 'outer', 2)", 1},
    };
    const std::vector<answer> plane_in_order = {
        {"integral(1, 1)", 1},           {"integral(1, 2)", 2},           {"integral(u, 1)", 0.5},
        {"bintegral(1, 'outer', 1)", 1}, {"bintegral(1, 'outer', 2)", 6}, {"bintegral(1, 1, 2)", 1},
    };
    const numbered_case cases[] = {
        {1, "2", "1", {{"integral(1, 1)", 2}, {"integral(1, 2)", 1}, {"integral(u, 1)", 4}}},
        {1, "1", "2", {{"integral(1, 1)", 1}, {"integral(u, 2)", 4}}},
        {2, "2", "1", plane_reversed},
        {2, "1", "2", plane_in_order},
        {2, "", "", plane_in_order},
        // Numbers that are not places in the drawing: each names its own region.
        {2, "7", "5", {{"integral(1, 5)", 2}, {"integral(u, 7)", 0.5}}},
        {3,
         "2",
         "1",
         {{"integral(1, 1)", 2},
          {"vintegral(1, 2)", 1},
          {"integral(u, 1)", 1},
          {"integral(1, 1, 2)", 1},
          {"integral(1, 1, 'upper')", 1},
          {"integral(1, 2, 'lower')", 0.5},
          {"sintegral(1, 'top', 1)", 2},
          {"sintegral(1, 3, 2)", 1},
          {"sintegral(1, 'middle', 2)", 1}}},
        {3, "", "", {{"integral(1, 1)", 1}, {"integral(1, 2, 1)", 1}, {"sintegral(1, 3, 2)", 2}}},
    };
    for (const numbered_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dimension) + "D, REGION " + c.first + " then REGION " +
                     c.second);
        std::vector<std::string> reports;
        for (const answer &a : c.answers)
            reports.push_back(a.integral);
        ASSERT_EQ(run(two_regions(c.dimension, c.first, c.second, reports)), 0) << log();
        for (size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_NEAR(printed("job.p01", "r" + std::to_string(i + 1)), c.answers[i].value, 1e-7)
                << c.answers[i].integral;
    }
}

// A number that names no region, or names a hole, is refused at the integral as its name
// would be; the hole's number selected nothing and the integral said 0.
TEST_F(PlaceAnswer, ARegionNumberThatNamesNoRegionIsRefused) {
    const struct {
        const char *integral;
        const char *error;
    } cases[] = {
        {"integral(1, 3)", "Can't Find Region 3"},
        {"bintegral(1, 'outer', 3)", "Can't Find Region 3"},
        {"integral(1, 9)", "9 Does not Enclose a REGION"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.integral);
        const std::string script =
            "TITLE 'Hole'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
            "  REGION 2\n    START 'outer' (0, 0) VALUE(u) = x\n"
            "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
            "  EXCLUDE 9\n    START(0.25, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.25, "
            "0.75) TO CLOSE\n"
            "PLOTS\n  SUMMARY PRINT\n    REPORT(" +
            std::string(c.integral) + ")\nEND\n";
        EXPECT_EQ(run(script), 1);
        EXPECT_NE(log().find(c.error), std::string::npos) << log();
    }
}

// Three places side by side across [0, 1] in y (a line in 1D): [0, 1], [1, 3] and [3, 4] in x,
// drawn in that order as REGION 'a', REGION 'b' and REGION 'a' again, with k = 1, 10 and 100
// in them. u'' = 0 holds u = x in 1D and 2D; in 3D two layers of height 0.5, 'lower' and 'upper',
// and u = z. The features 'border' (2D) lie along x = 1 and x = 3, the feature 'rim' (3D) along y =
// 0. Made by REPEAT instead, three places share a name and k = 1, 2, 3 in them: in 1D the segments
// [0, 1], [1, 2], [2, 3] named 'seg' and [3, 4] named 'end'; in 2D and 3D three squares of side 0.2
// named 'inc' at (i, 0.4), inside the plate [0, 4] x [0, 1] named 'plate' (k = 1), each outlined by
// a path 'rim'.
std::string places(int dimension, bool repeat, const std::vector<std::string> &plots,
                   const std::vector<std::string> &reports) {
    std::string script = "TITLE 'Places'\n";
    if (dimension != 2)
        script += std::string("COORDINATES\n  cartesian") + char('0' + dimension) + "\n";
    script += "VARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  div(grad(u)) = 0\n";
    if (dimension == 3)
        script += "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
                  "  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\n";
    script += "BOUNDARIES\n";
    if (dimension == 3) script += "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n";
    const std::string condition = dimension == 2 ? " VALUE(u) = x" : "";
    if (dimension == 1 && repeat) {
        script += "  REPEAT i = 1 TO 3\n    REGION 'seg' k = i\n      START(i - 1) LINE TO (i)\n"
                  "  ENDREPEAT\n  REGION 'end'\n    START(3) LINE TO (4)\n"
                  "  FEATURE\n    START(0) POINT VALUE(u) = 0\n"
                  "  FEATURE\n    START(4) POINT VALUE(u) = 4\n";
    } else if (dimension == 1) {
        script += "  REGION 'a' k = 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1)\n"
                  "  REGION 'b' k = 10\n    START(1) LINE TO (3)\n"
                  "  REGION 'a' k = 100\n    START(3) LINE TO (4) POINT VALUE(u) = 4\n";
    } else if (repeat) {
        script += "  REGION 'plate'\n    START(0, 0)" + condition +
                  " LINE TO (4, 0) TO (4, 1) TO (0, 1) TO CLOSE\n  REPEAT i = 1 TO 3\n"
                  "    REGION 'inc' k = i\n      START 'rim' (i, 0.4) LINE TO (i + 0.2, 0.4) "
                  "TO (i + 0.2, 0.6) TO (i, 0.6) TO CLOSE\n  ENDREPEAT\n";
    } else {
        const char *drawn[3][3] = {{"a", "1", "0"}, {"b", "10", "1"}, {"a", "100", "3"}};
        const char *right[3] = {"1", "3", "4"};
        for (int i = 0; i < 3; ++i) {
            const std::string x0 = drawn[i][2], x1 = right[i];
            script += std::string("  REGION '") + drawn[i][0] + "' k = " + drawn[i][1] +
                      "\n    START(" + x0 + ", 0)" + condition + " LINE TO (" + x1 + ", 0) TO (" +
                      x1 + ", 1) TO (" + x0 + ", 1) TO CLOSE\n";
        }
        if (dimension == 2)
            script += "  FEATURE\n    START 'border' (1, 0) LINE TO (1, 1)\n"
                      "  FEATURE\n    START 'border' (3, 0) LINE TO (3, 1)\n";
        else
            script += "  FEATURE\n    START 'rim' (0, 0) LINE TO (4, 0)\n";
    }
    // The summary first, so that it is printed to job.p01 whatever plots follow.
    script += "PLOTS\n  SUMMARY PRINT\n";
    for (size_t i = 0; i < reports.size(); ++i)
        script += "    REPORT(" + reports[i] + ") AS 'r" + std::to_string(i + 1) + "'\n";
    for (const std::string &plot : plots)
        script += "  " + plot + " INTEGRATE\n";
    return script + "END\n";
}

// The integrals in the labels of the stored plots, in the order of the plots.
std::vector<double> label_integrals(const std::string &bytes) {
    std::vector<double> found;
    const std::regex integral("Integral= (\\S+)");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), integral);
         it != std::sregex_iterator(); ++it)
        found.push_back(std::stod((*it)[1].str()));
    return found;
}

struct place_answer {
    std::string what; // a report's expression or a plot statement
    double value;
};

// Runs the script and checks each report and each plot's integral against its answer.
void check_places(run_test::job_home &job, const std::string &script,
                  const std::vector<place_answer> &reports,
                  const std::vector<place_answer> &plots) {
    ASSERT_EQ(job.run(script), 0) << job.log();
    for (size_t i = 0; i < reports.size(); ++i)
        EXPECT_NEAR(job.printed("job.p01", "r" + std::to_string(i + 1)), reports[i].value, 1e-7)
            << reports[i].what;
    const std::vector<double> labels =
        label_integrals(run_test::read_file(job.home.path + "/job.pg6"));
    ASSERT_EQ(labels.size(), plots.size()) << job.log();
    for (size_t i = 0; i < plots.size(); ++i)
        EXPECT_NEAR(labels[i], plots[i].value, 1e-6) << plots[i].what;
}

std::vector<std::string> texts_of(const std::vector<place_answer> &answers) {
    std::vector<std::string> texts;
    for (const place_answer &a : answers)
        texts.push_back(a.what);
    return texts;
}

// A plot of a region in a layered run holds the region in every layer: the mesh has a region
// record for each region and layer, and a plot compared those with the region the script
// numbers. In the upper layer nothing matched: a cut or a line through it was left out
// without a word, the top surface showed region 1's cells (1 for 20), and a path along it
// stopped the run with "No Edges on Requested Elevation".
TEST_F(PlaceAnswer, APlotOfARegionHoldsItInEveryLayer) {
    const std::vector<place_answer> plots = {
        {"CONTOUR(k) ON z = 0.75 ON REGION 2", 20},
        {"CONTOUR(k) ON z = 0.25 ON REGION 3", 100},
        {"CONTOUR(k) ON 'top' ON REGION 2", 20},
        {"ELEVATION(k) FROM (0, 0.5, 0.75) TO (4, 0.5, 0.75) ON REGION 2", 20},
        {"ELEVATION(k) ON 'rim' ON 'top' ON REGION 2", 20},
    };
    check_places(*this, places(3, false, texts_of(plots), {}), {}, plots);
}

// A region name that several regions carry, written by hand or made by a REPEAT loop, names
// them all: every integral over it, with a layer after it, on a surface, along a border on its
// side, and every plot on it. Each took the first region of the name alone (0.04 of the three
// inclusions' 0.12). A name that one region carries is unchanged.
TEST_F(PlaceAnswer, ARegionNameTakesEveryRegionOfIt) {
    struct name_case {
        const char *name;
        int dimension;
        bool repeat;
        std::vector<place_answer> reports, plots;
    };
    const name_case cases[] = {
        {"1D by hand",
         1,
         false,
         {{"integral(1, 'a')", 2},
          {"integral(k, 'a')", 101},
          {"integral(u, 'a')", 4},
          {"integral(k, 'b')", 20}},
         {}},
        {"1D by REPEAT",
         1,
         true,
         {{"integral(1, 'seg')", 3},
          {"integral(k, 'seg')", 6},
          {"integral(u, 'seg')", 4.5},
          {"integral(k, 'end')", 1}},
         {{"ELEVATION(u) ON REGION 'seg'", 4.5}, {"ELEVATION(u) ON 'seg'", 4.5}}},
        {"2D by hand",
         2,
         false,
         {{"integral(1, 'a')", 2},
          {"integral(k, 'a')", 101},
          {"integral(u, 'a')", 4},
          {"integral(k, 'b')", 20},
          {"bintegral(k, 'border', 'a')", 101},
          {"bintegral(k, 'border', 'b')", 20},
          {"sintegral(u, 'border', 'a')", 4}},
         {{"CONTOUR(k) ON REGION 'a'", 101},
          {"CONTOUR(k) ON 'a'", 101},
          {"CONTOUR(k) ON REGION 'b'", 20}}},
        {"2D by REPEAT",
         2,
         true,
         {{"integral(1, 'inc')", 0.12},
          {"integral(k, 'inc')", 0.24},
          {"integral(x, 'inc')", 0.252},
          {"integral(k, 'plate')", 3.88},
          {"bintegral(k, 'rim', 'inc')", 4.8},
          {"bintegral(k, 'rim', 'plate')", 2.4}},
         {{"CONTOUR(k) ON REGION 'inc'", 0.24},
          {"CONTOUR(k) ON 'inc'", 0.24},
          {"CONTOUR(k) ON REGION 'plate'", 3.88}}},
        {"3D by hand",
         3,
         false,
         {{"integral(1, 'a')", 2},
          {"vintegral(k, 'a')", 101},
          {"vintegral(u, 'a', 'upper')", 0.75},
          {"integral(k, 'a', 'lower')", 50.5},
          {"integral(k, 'b')", 20},
          {"sintegral(k, 'middle', 'a')", 101},
          {"sintegral(k, 'top', 'a')", 101},
          {"sintegral(k, 'middle', 'a', 'lower')", 101},
          {"sintegral(1, 'a')", 12},
          {"sintegral(1, 'a', 'upper')", 8},
          {"sintegral(1, 'b')", 10}},
         {{"CONTOUR(k) ON z = 0.25 ON REGION 'a'", 101},
          {"CONTOUR(k) ON z = 0.75 ON 'a'", 101},
          {"CONTOUR(k) ON 'middle' ON REGION 'a'", 101},
          {"CONTOUR(k) ON z = 0.75 ON REGION 'b'", 20}}},
        {"3D by REPEAT",
         3,
         true,
         {{"integral(1, 'inc')", 0.12},
          {"integral(k, 'inc', 'upper')", 0.12},
          {"sintegral(k, 'top', 'inc')", 0.24},
          {"sintegral(1, 'inc')", 2.64},
          {"integral(k, 'plate')", 3.88}},
         {{"CONTOUR(k) ON z = 0.75 ON REGION 'inc'", 0.24},
          {"CONTOUR(k) ON 'top' ON REGION 'inc'", 0.24}}},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        check_places(*this, places(c.dimension, c.repeat, texts_of(c.plots), texts_of(c.reports)),
                     c.reports, c.plots);
    }
}

// The log lines of a text that hold the words.
std::vector<std::string> lines_with(const std::string &text, const std::string &words) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(words) != std::string::npos) found.push_back(line);
    return found;
}

// u = 2 + x on the unit line, square or cube, asked for at a point inside, on the wall x = 1
// and far outside, by VAL and by EVAL; in a time run also, by another call, at every step of
// a history. A point
// outside is read in the boundary cell where the search stopped, whose linear values extend
// to it exactly: 5 at x = 3. Beyond the search's tolerance the run log says so once for each
// call, at its line, naming the point; a point inside or on the wall reads as before and is
// not noted. The far points gave their extensions without a word.
TEST_F(PlaceAnswer, AValueAskedForOutsideTheDomainIsNoted) {
    struct outside_case {
        const char *name;
        int dimension;
        bool timed;
    } cases[] = {{"line", 1, false},
                 {"square", 2, false},
                 {"block", 3, false},
                 {"square, time run", 2, true}};
    for (const outside_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = [&c](const char *x) {
            return std::string(x) + (c.dimension == 1   ? ""
                                     : c.dimension == 2 ? ", 0.5"
                                                        : ", 0.5, 0.5");
        };
        std::string s = "TITLE 'Outside'\n";
        if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += "VARIABLES\n  u\nEQUATIONS\n";
        s += c.timed ? "  dt(u) = div(grad(u))\nINITIAL VALUES\n  u = 2 + x\n"
                     : "  div(grad(u)) = 0\n";
        if (c.dimension == 3) s += "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n";
        s += "BOUNDARIES\n  REGION 1\n";
        s += c.dimension == 1
                 ? "    START(0) POINT VALUE(u) = 2 LINE TO (1) POINT VALUE(u) = 3\n"
                 : "    START(0, 0) VALUE(u) = 2 + x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
        if (c.timed) s += "TIME 0 TO 1\n";
        s += "PLOTS\n";
        if (c.timed) s += "  FOR t = 1\n";
        // The far VAL stands on line `far_line` of the script, the EVAL on the next.
        const int far_line = int(std::count(s.begin(), s.end(), '\n')) + 4;
        s += "  SUMMARY PRINT\n    REPORT(val(u, " + point("0.3") + ")) AS 'inside'\n" +
             "    REPORT(val(u, " + point("1") + ")) AS 'wall'\n" + "    REPORT(val(u, " +
             point("3") + ")) AS 'far'\n" + "    REPORT(eval(u, " + point("3") +
             ")) AS 'far eval'\n";
        if (c.timed) s += "HISTORIES\n  HISTORY(val(u, " + point("4") + "))\n";
        s += "END\n";
        ASSERT_EQ(run(s), 0) << log();
        const char *page = c.timed ? "job_1.p01" : "job.p01";
        EXPECT_NEAR(printed(page, "inside"), 2.3, 1e-7) << log();
        EXPECT_NEAR(printed(page, "wall"), 3, 1e-7);
        EXPECT_NEAR(printed(page, "far"), 5, 1e-6);
        EXPECT_NEAR(printed(page, "far eval"), 5, 1e-6);
        const auto at = [&c](const char *x) {
            return std::string("(") + x +
                   (c.dimension == 1   ? ")"
                    : c.dimension == 2 ? ",0.5)"
                                       : ",0.5,0.5)");
        };
        const std::vector<std::string> noted = lines_with(log(), "lies outside the domain");
        EXPECT_EQ(noted.size(), c.timed ? 3u : 2u) << log();
        struct note {
            int line;
            std::string text;
        } expected[] = {
            {far_line, "VAL at " + at("3")},
            {far_line + 1, "EVAL at " + at("3")},
            {far_line + 3, "VAL at " + at("4")},
        };
        for (const note &n : expected) {
            if (n.line == far_line + 3 && !c.timed) continue;
            const std::string prefix = "| Line " + std::to_string(n.line) + " Col ";
            const std::string tail = ": " + n.text +
                                     " lies outside the domain: its value is extended from the "
                                     "nearest cell";
            EXPECT_EQ(std::count_if(noted.begin(), noted.end(),
                                    [&](const std::string &line) {
                                        return line.find(prefix) != std::string::npos &&
                                               line.size() >= tail.size() &&
                                               line.compare(line.size() - tail.size(), tail.size(),
                                                            tail) == 0;
                                    }),
                      1)
                << n.text << "\n"
                << log();
        }
    }
}

// A bar from x = 0 to 2 (a line, a 2 x 1 plate, a 2 x 1 x 1 block) whose right half, region 2,
// conducts three times better: k = 1, and k = 3 in region 2. With u from 10 at x = 0 to
// 10 + 4/3 at x = 2 the flux k dx(u) is 1 throughout, u rising with slope 1 on the left and 1/3
// on the right. EVAL is computed in the cell that holds its point, with that cell's region's
// definitions, wherever it is written: a REPORT, which belongs to no region, and an integral
// over either half take k of the point's region, as VAL does. EVAL took the definitions of
// the place it was written: the report's k = 1 (flux 1/3), in an integral the integrated
// cell's (integral(eval(k, 1.5)) 4 for 6).
TEST_F(PlaceAnswer, AnEvalTakesTheDefinitionsOfItsPointsRegion) {
    struct bar_case {
        const char *name;
        int dimension;
    } cases[] = {{"line", 1}, {"plate", 2}, {"block", 3}};
    for (const bar_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = [&c](const char *x) {
            return std::string(x) + (c.dimension == 1   ? ""
                                     : c.dimension == 2 ? ", 0.5"
                                                        : ", 0.5, 0.5");
        };
        std::string s = "TITLE 'Two conductors'\n";
        if (c.dimension == 1) s += "COORDINATES\n  cartesian1\n";
        if (c.dimension == 3) s += "COORDINATES\n  cartesian3\n";
        s += "VARIABLES\n  u\nDEFINITIONS\n  k = 1\n  P = point(" + at("1.5") +
             ")\nEQUATIONS\n  div(k*grad(u)) = 0\n";
        if (c.dimension == 3) s += "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n";
        s += "BOUNDARIES\n";
        if (c.dimension == 1) {
            s += "  REGION 1\n    START(0) POINT VALUE(u) = 10 LINE TO (2) POINT VALUE(u) = 10 + "
                 "4/3\n"
                 "  REGION 2\n    k = 3\n    START(1) LINE TO (2)\n";
        } else {
            s += "  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (2, 0)\n"
                 "    VALUE(u) = 10 + 4/3 LINE TO (2, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
                 "    VALUE(u) = 10 LINE TO CLOSE\n"
                 "  REGION 2\n    k = 3\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO "
                 "CLOSE\n";
        }
        s += "PLOTS\n  SUMMARY PRINT\n"
             "    REPORT(eval(k, " +
             at("1.5") +
             ")) AS 'k right'\n"
             "    REPORT(eval(k, " +
             at("0.5") +
             ")) AS 'k left'\n"
             "    REPORT(val(k, " +
             at("1.5") +
             ")) AS 'val k right'\n"
             "    REPORT(eval(k, P)) AS 'k at P'\n"
             "    REPORT(eval(k*dx(u), " +
             at("1.5") +
             ")) AS 'flux right'\n"
             "    REPORT(eval(dx(u), " +
             at("1.5") +
             ")) AS 'slope right'\n"
             "    REPORT(integral(eval(k, " +
             at("1.5") +
             "))) AS 'whole'\n"
             "    REPORT(integral(eval(k, " +
             at("0.5") +
             "), 2)) AS 'right half'\n"
             "    REPORT(integral(eval(k*dx(u), " +
             at("1.5") + "), 1)) AS 'left half'\nEND\n";
        ASSERT_EQ(run(s), 0) << log();
        const struct {
            const char *label;
            double value;
        } expected[] = {{"k right", 3},   {"k left", 1},     {"val k right", 3},
                        {"k at P", 3},    {"flux right", 1}, {"slope right", 1.0 / 3},
                        {"whole", 3 * 2}, {"right half", 1}, {"left half", 1}};
        for (const auto &e : expected)
            EXPECT_NEAR(printed("job.p01", e.label), e.value, 1e-6) << e.label << "\n" << log();
    }
}

// A SUM's index has no value inside EVAL or VAL, whose expression is computed apart from the
// tree that holds the call, at its point: the refusal says so at the index and shows the SUM
// written inside the call, which reads it (the sum of A[i] x at x = 0.25 is 1.5). It is told
// once, in a report and in a plot alike. The refusal said "Invalid FIT Reference(1).", and
// then it was told twice: at the index, and again at the SUM by the report or plot around it.
TEST_F(PlaceAnswer, ASumIndexInsideEvalIsRefusedOnceWithTheSumToWriteInstead) {
    const auto script = [](const std::string &plot) {
        return "TITLE 'Sums'\nVARIABLES\n  u\nDEFINITIONS\n  A = ARRAY(1, 2, 3)\n"
               "EQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n" +
               plot + "END\n";
    };
    const auto report = [](const std::string &value) {
        return "  SUMMARY PRINT\n    REPORT(" + value + ") AS 's'\n";
    };
    const auto contour = [](const std::string &value) { return "  CONTOUR(" + value + ")\n"; };
    for (const char *call : {"EVAL", "VAL"}) {
        const std::string name = call;
        const std::string refused = "SUM(i, 1, 3, " + name + "(A[i]*x, 0.25, 0.5))";
        for (const std::string &plot : {report(refused), contour(refused)}) {
            SCOPED_TRACE(plot);
            const std::string text = script(plot);
            ASSERT_EQ(run(text), 1) << log();
            const std::string told = "The SUM index i cannot be read inside " + name +
                                     ",\nwhich takes its expression apart from the SUM around "
                                     "it:\nwrite the SUM inside the " +
                                     name + ", " + name + "(SUM(i, ...), ...)\n";
            const size_t at = log().find(told);
            ASSERT_NE(at, std::string::npos) << log();
            EXPECT_EQ(log().find("The SUM index"), at) << log();
            EXPECT_EQ(log().find("The SUM index", at + 1), std::string::npos) << log();
            // Placed at the term that reads the index, A[i]*x, on its line.
            const size_t term = text.find("A[i]*x");
            const size_t line_start = text.rfind('\n', term) + 1;
            const long line = std::count(text.begin(), text.begin() + long(term), '\n') + 1;
            const long first = long(term - line_start) + 1, last = first + 5;
            std::smatch place;
            const std::string before = log().substr(0, at);
            ASSERT_TRUE(std::regex_search(before, place,
                                          std::regex("\\*\\*\\*\\*\\* Line (\\d+) Col (\\d+):\n$")))
                << log();
            EXPECT_EQ(std::stol(place[1]), line) << log();
            EXPECT_GE(std::stol(place[2]), first) << log();
            EXPECT_LE(std::stol(place[2]), last) << log();
        }
        SCOPED_TRACE(name);
        ASSERT_EQ(run(script(report(name + "(SUM(i, 1, 3, A[i]*x), 0.25, 0.5)"))), 0) << log();
        EXPECT_NEAR(printed("job.p01", "s"), 1.5, 1e-9) << log();
    }
}

// An equation that cannot be evaluated at the start values (u = 0): a fractional power of a
// negative number in the equation or in a natural condition, and a SUM index read inside EVAL.
// Every cell that meets the expression fails, on whichever worker holds it, and the run ends
// with the error told once, where a run on one thread tells it. With four threads each
// worker whose cells met it wrote it to the log (four times, twice for the top boundary).
TEST_F(PlaceAnswer, AnEquationErrorOnTheWorkersIsToldOnceWhereOneThreadTellsIt) {
    const auto script = [](int threads, const std::string &equation, const std::string &top) {
        return "TITLE 'Unevaluable'\nSELECT\n  THREADS = " + std::to_string(threads) +
               "\nVARIABLES\n  u\nDEFINITIONS\n  A = ARRAY(1, 2, 3)\nEQUATIONS\n  " + equation +
               " = 0\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1)\n    NATURAL(u) = " +
               top +
               " LINE TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(INTEGRAL(u)) AS 's'\nEND\n";
    };
    const struct {
        const char *name;
        std::string equation, top, term, told;
    } cases[] = {
        {"power in the equation", "div(grad(u)) + (u - 2)^0.5", "0", "(u - 2)^0.5",
         "Fractional Power(-0.5)\nof Negative Number(-2)\n"},
        {"power on the boundary", "div(grad(u))", "(u - 2)^0.5", "(u - 2)^0.5",
         "Fractional Power(-0.5)\nof Negative Number(-2)\n"},
        {"SUM index in EVAL", "div(grad(u)) + SUM(i, 1, 3, EVAL(A[i]*x, 0.25, 0.5))", "0", "A[i]*x",
         "The SUM index i cannot be read inside EVAL,\n"},
    };
    const std::regex report("\\*\\*\\*\\*\\* Line (\\d+) Col (\\d+):\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string one_thread;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "THREADS = " << threads);
            const std::string text = script(threads, c.equation, c.top);
            ASSERT_EQ(run(text), 1) << log();
            const std::string written = log();
            std::vector<std::string> places;
            for (auto m = std::sregex_iterator(written.begin(), written.end(), report);
                 m != std::sregex_iterator(); ++m)
                places.push_back((*m)[1].str() + ":" + (*m)[2].str());
            ASSERT_EQ(places.size(), 1u) << written;
            const size_t told = written.find(c.told);
            ASSERT_NE(told, std::string::npos) << written;
            EXPECT_EQ(written.find(c.told, told + 1), std::string::npos) << written;
            // On the line of the term, within it.
            const size_t term = text.find(c.term);
            const size_t line_start = text.rfind('\n', term) + 1;
            const long line = std::count(text.begin(), text.begin() + long(term), '\n') + 1;
            const long column = std::stol(places[0].substr(places[0].find(':') + 1));
            EXPECT_EQ(std::stol(places[0]), line) << written;
            EXPECT_GE(column, long(term - line_start) + 1) << written;
            EXPECT_LE(column, long(term - line_start + c.term.size())) << written;
            if (threads == 1)
                one_thread = places[0];
            else
                EXPECT_EQ(places[0], one_thread) << written;
        }
    }
}

} // namespace
