// Silent runs of the scripts a new user writes first, and of the mistakes in them: each run
// either gives its exact answer with exit 0, or fails with the reason in its log, a script
// error shown where the mistake stands. None solved something other than what was written, or
// stopped short of its tolerance, and passed.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class FirstScripts : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Runs the script as job.pde; the exit code, -1 when it did not end within the limit.
    int run(const std::string &script) {
        write_file(home.path + "/job.pde", script);
        return run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit);
    }
    std::string log() const { return read_file(home.path + "/job.log"); }
    std::string file(const std::string &name) const { return read_file(home.path + "/" + name); }
    // The number printed as "label= value" in the file; NaN when it is not there.
    double printed(const std::string &label, const std::string &name = "job.p01") const {
        const std::string page = file(name);
        const size_t at = page.find(" " + label + "= ");
        if (at == std::string::npos) return std::nan("");
        return std::strtod(page.c_str() + at + label.size() + 3, nullptr);
    }
};

int32_t count_lines(const std::string &text, const std::string &pattern) {
    const std::regex line(pattern);
    return int32_t(std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                                 std::sregex_iterator()));
}

std::vector<double> numbers_of(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> out;
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// div(grad(u)) + 1 = 0 on the unit square with u = 0 around it: line 1 declares the variables,
// line 7 is the last of the boundaries (an extra statement goes there), line 9 holds the plot.
std::string unit_square(const std::string &variables, const std::string &extra_boundary,
                        const std::string &plot) {
    return "VARIABLES " + variables +
           "\nEQUATIONS u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
           "    VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n" +
           extra_boundary + "\nPLOTS\n" + plot + "\nEND\n";
}

// A periodic boundary whose values are mapped: a node and its image share one unknown, so
// only the map that PERIODIC or ANTIPERIODIC makes can hold. With the sign of the boundary's
// flag the map solves u = cos(k pi x) sin(pi y), k = 2 periodic and k = 1 antiperiodic over
// the unit square: u(0, 1/2) = 1, u(1, 1/2) = (-1)^k and the integral of u^2 is 1/4. Any
// other map was read, solved as if not written, and the run passed.
std::string mapped_square(const std::string &boundary, int32_t k) {
    const std::string n = std::to_string(k);
    return "TITLE 'Mapped'\nSELECT\n  ERRLIM = 1e-5\nVARIABLES\n  u\nEQUATIONS\n"
           "  u: div(grad(u)) - u + (1 + (" +
           n + "^2 + 1)*pi^2)*cos(" + n +
           "*pi*x)*sin(pi*y) = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
           "    VALUE(u) = 0 LINE TO (1, 0)\n    " +
           boundary +
           " LINE TO (1, 1)\n    VALUE(u) = 0 LINE TO (0, 1)\n    NATURAL(u) = 0 LINE TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0, 0.5)) AS 'left'\n"
           "    REPORT(val(u, 1, 0.5)) AS 'right'\n    REPORT(integral(u^2)) AS 'sq'\nEND\n";
}

TEST_F(FirstScripts, AValueMapHoldsOnlyAsItsPeriodicFlagMakesIt) {
    const struct {
        const char *boundary;
        int32_t k;
    } cases[] = {
        {"PERIODIC(x - 1, y) MAP(u) = u", 2},
        {"ANTIPERIODIC(x - 1, y) MAP(u) = -u", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.boundary);
        ASSERT_EQ(run(mapped_square(c.boundary, c.k)), 0) << log();
        EXPECT_NEAR(printed("left"), 1, 1e-5) << log();
        EXPECT_NEAR(printed("right"), c.k == 2 ? 1 : -1, 1e-5) << log();
        EXPECT_NEAR(printed("sq"), 0.25, 1e-5) << log();
    }
}

// Mistakes a new user makes, each stopped at its place with the message that names it. They
// were shown elsewhere, or said the wrong thing, or went through: an integral's unknown
// selector after its integrand, a boundary name reported as a FEATURE, a variable without an
// equation at the next section's word, an open comment at the end of the file; a point with a
// coordinate the problem has no axis for and a tolerance at or below 0 were taken without a
// word (the tolerance for one not given, the coordinate dropped);
// a value map that the periodic boundary cannot hold was solved as if not written.
TEST_F(FirstScripts, MistakesStopAtTheirPlace) {
    const std::string map_message =
        "MAP is not supported: a periodic boundary carries every value unchanged\n"
        "(PERIODIC) or with its sign reversed (ANTIPERIODIC).\n"
        "Write PERIODIC for MAP(U) = U, ANTIPERIODIC for MAP(U) = -U of every variable.\n";
    const std::string report = "  SUMMARY REPORT(integral(u)) AS 'v'";
    const std::string line =
        "COORDINATES cartesian1\nVARIABLES u\nEQUATIONS u: dx(dx(u)) + 1 = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nPLOTS\n"
        "  SUMMARY REPORT(val(u, 0.5, 0.5)) AS 'v'\nEND\n";
    const struct {
        const char *name;
        std::string script, error;
    } cases[] = {
        {"unknown region of an integral",
         unit_square("u", "", "  SUMMARY REPORT(integral(u, 'nope')) AS 'v'"),
         "***** Line 9 Col 36:\nCan't Find Region nope\n"},
        {"unknown boundary of a boundary integral",
         unit_square("u", "", "  SUMMARY REPORT(bintegral(u, 'nope')) AS 'v'"),
         "***** Line 9 Col 37:\nCan't Find Boundary nope\n"},
        {"unknown region after a named boundary",
         unit_square("u", "  FEATURE 'cut' START(0.2, 0.2) LINE TO (0.8, 0.8)",
                     "  SUMMARY REPORT(bintegral(u, 'cut', 'nope')) AS 'v'"),
         "***** Line 9 Col 44:\nCan't Find Region nope\n"},
        {"variable without an equation", unit_square("u v", "", report),
         "***** Line 1 Col 14:\nVariable V is not associated with any Equation.\n"},
        {"comment never closed", "{ a comment\n" + unit_square("u", "", report),
         "***** Line 1 Col 2:\nUn-terminated Comment\n"},
        {"comment never closed after a closed one",
         "{ closed } " + unit_square("u", "", report + " /* open"),
         "***** Line 9 Col 39:\nUn-terminated Comment\n"},
        {"three coordinates in 2D",
         unit_square("u", "", "  SUMMARY REPORT(val(u, 0.5, 0.5, 0.5)) AS 'v'"),
         "***** Line 9 Col 38:\nGeometry is not 3D\n"},
        {"two coordinates in 1D", line, "***** Line 8 Col 33:\nGeometry is not 2D\n"},
        {"negative ERRLIM", "SELECT ERRLIM = -1\n" + unit_square("u", "", report),
         "***** Line 1 Col 14:\nERRLIM must be positive\n"},
        {"zero XERRLIM", "SELECT XERRLIM = 0\n" + unit_square("u", "", report),
         "***** Line 1 Col 15:\nXERRLIM must be positive\n"},
        {"negative TERRLIM", "SELECT TERRLIM = -1e-3\n" + unit_square("u", "", report),
         "***** Line 1 Col 15:\nTERRLIM must be positive\n"},
        {"zero OVERSHOOT", "SELECT OVERSHOOT = 0\n" + unit_square("u", "", report),
         "***** Line 1 Col 17:\nOVERSHOOT must be positive\n"},
        {"negative ERRLIM of a stage",
         "SELECT STAGES = 2 ERRLIM = STAGED(1e-3, -1)\n" + unit_square("u", "", report),
         "***** Line 1 Col 43:\nERRLIM must be positive\n"},
        {"shifted values", mapped_square("PERIODIC(x - 1, y) MAP(u) = u + 1", 2),
         "***** Line 12 Col 27:\n" + map_message},
        {"negated values across a periodic boundary",
         mapped_square("PERIODIC(x - 1, y) MAP(u) = -u", 2),
         "***** Line 12 Col 27:\n" + map_message},
        {"kept values across an antiperiodic boundary",
         mapped_square("ANTIPERIODIC(x - 1, y) MAP(u) = u", 1),
         "***** Line 12 Col 31:\n" + map_message},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.script), 1) << log();
        EXPECT_NE(log().find(c.error), std::string::npos) << log();
    }
}

// A FEATURE drawn past the outline, or into a hole, keeps its part inside the domain, and the
// run log says where the rest was left out; it was left out without a word. The unit square
// keeps its area, and a boundary integral along the feature from (0.5, 0.5) to (2, 2) takes
// the part up to the corner (1, 1), of length sqrt(2)/2.
TEST_F(FirstScripts, AFeaturePastTheOutlineIsToldWhereItLeaves) {
    const std::string report = "  SUMMARY PRINT\n    REPORT(integral(1)) AS 'area'\n"
                               "    REPORT(bintegral(1, 'cut')) AS 'cut'";
    const struct {
        const char *name;
        std::string features;
        const char *place;
        double cut;
    } cases[] = {
        {"past the outline", "  FEATURE 'cut' START(0.5, 0.5) LINE TO (2, 2)", "Line 7 Col 46",
         std::sqrt(0.5)},
        {"into a hole",
         "  EXCLUDE START(0.4, 0.4) LINE TO (0.9, 0.4) TO (0.9, 0.9) TO (0.4, 0.9) TO CLOSE\n"
         "  FEATURE 'cut' START(0.1, 0.1) LINE TO (0.6, 0.6)",
         "Line 8 Col 50", std::sqrt(0.18)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(unit_square("u", c.features, report)), 0) << log();
        const std::string told = std::string("| FEATURE at ") + c.place +
                                 " runs outside the domain:\nthe part outside is left out of "
                                 "the mesh.\n";
        EXPECT_EQ(count_lines(log(), std::regex_replace(told, std::regex("[|()]"), "\\$&")), 1)
            << log();
        const double hole = c.cut < 0.5 ? 0.25 : 0;
        EXPECT_NEAR(printed("area"), 1 - hole, 1e-9) << log();
        EXPECT_NEAR(printed("cut"), c.cut, 1e-6) << log();
    }
}

// Refinement that stops at a limit with the error above ERRLIM leaves the solution of the last
// mesh, and the run passes: the run log says which limit stopped it, with the cells above
// ERRLIM and the largest cell error, in steady runs on a line, a plane and a block, in
// eigenvalue runs and in time runs. At NODELIMIT such runs passed with no word in the log, and
// at GRIDLIMIT with "GRID LIMIT" alone. With a tolerance the mesh can meet, the same problem
// passes without the line. (The line's limit is above its first mesh of 201 nodes, quadratic,
// which the limit counts whole.)
TEST_F(FirstScripts, RefinementStoppedAtALimitSaysWhere) {
    const std::string square_outline =
        "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (3, 0) TO (3, 3) TO (0, 3) "
        "TO CLOSE\n";
    const std::string source = "30*sin(5*x)*sin(5*y)";
    auto plane = [&](const std::string &select) {
        return "TITLE 'Plane'\nSELECT\n  NGRID = 2\n" + select +
               "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + " + source + " = 0\n" +
               square_outline + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 1, 1)) AS 'v'\nEND\n";
    };
    const std::string line =
        "TITLE 'Line'\nCOORDINATES\n  cartesian1\nSELECT\n  NODELIMIT = 240\n  ERRLIM = 1e-6\n"
        "VARIABLES\n  u\nEQUATIONS\n  u: dx(dx(u)) + 30*sin(5*x) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u) = 0 LINE TO (3) POINT VALUE(u) = 0\nPLOTS\n  SUMMARY PRINT\n"
        "    REPORT(val(u, 1)) AS 'v'\nEND\n";
    const std::string block = "TITLE 'Block'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 2\n"
                              "  NODELIMIT = 400\n  ERRLIM = 1e-6\nVARIABLES\n  u\nEQUATIONS\n"
                              "  u: div(grad(u)) + " +
                              source + " = 0\nEXTRUSION\n  z = 0, 1\n" + square_outline +
                              "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 1, 1, 0.5)) AS 'v'\nEND\n";
    const std::string modes = "TITLE 'Modes'\nSELECT\n  MODES = 2\n  NGRID = 2\n  NODELIMIT = 100\n"
                              "  ERRLIM = 1e-8\nVARIABLES\n  u\nEQUATIONS\n"
                              "  u: div(grad(u)) + lambda*u = 0\n" +
                              square_outline + "PLOTS\n  SUMMARY PRINT\nEND\n";
    const std::string decay =
        "TITLE 'Decay'\nSELECT\n  NGRID = 2\n  NODELIMIT = 100\n  ERRLIM = 1e-6\n"
        "VARIABLES\n  u(threshold = 0.1)\nINITIAL VALUES\n  u = sin(pi*x/3)*sin(pi*y/3)\n"
        "EQUATIONS\n  u: div(grad(u)) + " +
        source + " = dt(u)\n" + square_outline +
        "TIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n  SUMMARY PRINT\n    REPORT(val(u, 1, 1)) AS "
        "'v'\nEND\n";
    const struct {
        const char *name;
        std::string script;
        const char *stop; // the log's line; null: none
    } cases[] = {
        {"plane at its node limit", plane("  NODELIMIT = 100\n  ERRLIM = 1e-6\n"),
         "NODE LIMIT \\(100\\)"},
        {"plane at its grid limit", plane("  GRIDLIMIT = 1\n  ERRLIM = 1e-6\n"),
         "GRID LIMIT \\(1\\)"},
        {"plane within its limits", plane("  NODELIMIT = 100000\n  ERRLIM = 1e-3\n"), nullptr},
        {"line at its node limit", line, "NODE LIMIT \\(240\\)"},
        {"block at its node limit", block, "NODE LIMIT \\(400\\)"},
        {"modes at their node limit", modes, "NODE LIMIT \\(100\\)"},
        {"time run at its node limit", decay, "NODE LIMIT \\(100\\)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run(c.script);
        const std::string text = log();
        EXPECT_EQ(code, 0) << text;
        const std::string said = " reached: [1-9]\\d* Cells exceed ERRLIM control, Maximum cell "
                                 "error is \\S+\n";
        EXPECT_EQ(count_lines(text, " \\+\\d\\d:\\d\\d:\\d\\d\\| (NODE|GRID) LIMIT"),
                  c.stop ? 1 : 0)
            << text;
        if (c.stop) {
            EXPECT_EQ(
                count_lines(text, " \\+\\d\\d:\\d\\d:\\d\\d\\| " + std::string(c.stop) + said), 1)
                << text;
        }
        EXPECT_EQ(text.find("*****"), std::string::npos) << text;
    }
}

// A contour of two expressions printed without a FORMAT writes both, one point a line; the
// run failed after its solve with "Too Many Table Functions". u = x y solves Laplace's
// equation exactly, and the printout reads it at each point. On a cut of a block each line
// places its point by x, y and z.
TEST_F(FirstScripts, AContourOfTwoExpressionsPrintsBoth) {
    const struct {
        const char *name, *coordinates, *extrusion, *on;
    } cases[] = {
        {"plane", "", "", ""},
        {"block cut at z = 0.5", "COORDINATES\n  cartesian3\n", "EXTRUSION\n  z = 0, 1\n",
         " ON z = 0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            std::string("TITLE 'Two contours'\n") + c.coordinates +
            "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" + c.extrusion +
            "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x*y LINE TO (2, 0) TO (2, 1) "
            "TO (0, 1) TO CLOSE\nPLOTS\n  CONTOUR(u, 2*u)" +
            c.on + " PRINT POINTS = 5 FILE 'two.txt'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        std::istringstream in(file("two.txt"));
        std::string text;
        int32_t points = 0;
        const size_t at = *c.on ? 3 : 2; // the first value's column
        while (std::getline(in, text)) {
            const std::vector<double> v = numbers_of(text);
            if (v.size() != at + 2) continue;
            ++points;
            if (at == 3) {
                EXPECT_EQ(v[2], 0.5) << text;
            }
            EXPECT_NEAR(v[at], v[0] * v[1], 1e-7) << text;
            EXPECT_NEAR(v[at + 1], 2 * v[at], 1e-8 * (1 + std::fabs(v[at + 1]))) << text;
        }
        EXPECT_EQ(points, 25) << file("two.txt");
    }
}

// The history of a staged run has a point per stage, at the stage's number: its printed axis
// is named "Stage", where it was named after time, which the run does not have. u = s x (1-x)/2
// between walls at x = 0 and 1 holds s/12 at stages s = 1, 2, 3.
TEST_F(FirstScripts, AStagedHistoryIsPrintedAgainstTheStage) {
    const std::string script =
        "TITLE 'Stages'\nSELECT\n  STAGES = 3\nVARIABLES\n  u\nDEFINITIONS\n"
        "  s = STAGED(1, 2, 3)\nEQUATIONS\n  u: div(grad(u)) + s = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n    VALUE(u) = 0 LINE TO (1, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\n"
        "HISTORIES\n  HISTORY(integral(u)) PRINT FILE 'h.txt'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    const std::string printout = file("h.txt");
    const std::string heading = "\n Stage  3\n";
    const size_t axis = printout.find(heading);
    ASSERT_NE(axis, std::string::npos) << printout;
    std::istringstream in(printout.substr(axis + heading.size()));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(numbers_of(text), (std::vector<double>{1, 2, 3})) << printout;
    const size_t data = printout.find(" DATA {");
    ASSERT_NE(data, std::string::npos) << printout;
    std::istringstream values(printout.substr(printout.find('\n', data) + 1));
    std::getline(values, text);
    const std::vector<double> v = numbers_of(text);
    ASSERT_EQ(v.size(), 3u) << printout;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i], double(i + 1) / 12, 1e-8) << printout;
}

} // namespace
