// Silent runs whose answers are known exactly, about what reaches a boundary: natural
// conditions and side integrals in curvilinear coordinates, the end points of a line, the plot
// times of a time run, and what the run log says of refused or unfinished work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class SideAnswer : public ::testing::Test, protected run_test::job_home {};

// A spherical shell, 1 < r < 2 and 0.5 < theta < 1.5, holding u = r cos(theta) (harmonic; in
// space it is z). On the cone theta = 0.5 the outward flux of grad(u) is sin(0.5), and the
// natural condition gives just that. A side of constant theta is r sin(theta) wide per unit
// of r, a side of constant phi r per unit of r and theta: the cone's surface is 1.5 sin(0.5)
// and a meridian side's 1.5. Weighed with r^2 sin(theta) instead, as the sides of constant r
// are, the cone took r times its flux (the centre 0.076 off) and its surface came out
// 7/3 sin(0.5).
TEST_F(SideAnswer, SphericalSidesWeighTheirOwnSurface) {
    const std::string common = "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
    const std::string shell =
        "  REGION 1\n    START (1, 0.5) NATURAL(u) = sin(0.5) LINE TO (2, 0.5)\n"
        "    VALUE(u) = r*cos(theta) LINE TO (2, 1.5) LINE TO (1, 1.5) LINE TO CLOSE\n"
        "  FEATURE\n    START 'cone' (1, 0.5) LINE TO (2, 0.5)\n";
    struct shell_case {
        const char *name;
        std::string script;
    } cases[] = {
        {"SPHERE2", "TITLE 'Shell'\nCOORDINATES\n  SPHERE2\nSELECT\n  ERRLIM = 1e-6\n" + common +
                        "BOUNDARIES\n" + shell +
                        "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 1.5, 0.5)) AS 'centre'\n"
                        "    REPORT(SINTEGRAL(1, 'cone')) AS 'cone'\n"
                        "    REPORT(SINTEGRAL(normal(grad(u)), 'cone')) AS 'flux'\nEND\n"},
        {"SPHERE3", "TITLE 'Shell'\nCOORDINATES\n  SPHERE3\nSELECT\n  ERRLIM = 1e-5\n" + common +
                        "EXTRUSION\n  SURFACE 'front' z = 0\n  SURFACE 'back' z = 1\nBOUNDARIES\n"
                        "  SURFACE 'front' NATURAL(u) = 0\n  SURFACE 'back' NATURAL(u) = 0\n" +
                        shell +
                        "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 1.5, 0.5, 0.5)) AS 'centre'\n"
                        "    REPORT(SINTEGRAL(1, 'front')) AS 'meridian'\nEND\n"},
    };
    for (const shell_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed("job.p01", "centre"), 1.5 * std::cos(0.5), 1e-5) << log();
        if (std::string(c.name) == "SPHERE2") {
            EXPECT_NEAR(printed("job.p01", "cone"), 1.5 * std::sin(0.5), 1e-7);
            EXPECT_NEAR(printed("job.p01", "flux"), 1.5 * std::sin(0.5) * std::sin(0.5), 1e-3);
        } else {
            EXPECT_NEAR(printed("job.p01", "meridian"), 1.5, 1e-7);
        }
    }
}

// A line from 1 to 2 held at u = 0 and u = 2 has two end points, and SINTEGRAL sums its
// integrand over both with the coordinate system's factor (1, r, r^2); it took the start
// alone (SINTEGRAL(u) = 0, SINTEGRAL(1) = 1 in every system). A named path and a region
// select the same ends.
TEST_F(SideAnswer, TheBoundaryOfALineIsBothItsEnds) {
    struct line_case {
        const char *system;
        double of_u, of_one;
    } cases[] = {{"cartesian1", 2, 2}, {"cylinder1", 4, 3}, {"sphere1", 8, 5}};
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.system);
        ASSERT_EQ(run(std::string("TITLE 'Line'\nCOORDINATES\n  ") + c.system +
                      "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
                      "  REGION 'rod'\n    START 'ends' (1) POINT VALUE(u) = 0 LINE TO (2)"
                      " POINT VALUE(u) = 2\nPLOTS\n  SUMMARY PRINT\n"
                      "    REPORT(SINTEGRAL(u)) AS 'u'\n    REPORT(SINTEGRAL(1)) AS 'one'\n"
                      "    REPORT(SINTEGRAL(u, 'ends')) AS 'named'\n"
                      "    REPORT(SINTEGRAL(u, 'ends', 'rod')) AS 'region'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "u"), c.of_u, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "one"), c.of_one, 1e-12);
        EXPECT_NEAR(printed("job.p01", "named"), c.of_u, 1e-9);
        EXPECT_NEAR(printed("job.p01", "region"), c.of_u, 1e-9);
    }
}

// Without a boundary named, SINTEGRAL on a line sums over the points where its first path
// ends, as the path named from 1 does: not at a path point, a NODE POINT or where another
// region starts inside the path, but at the ends of the pieces an excluded stretch leaves of
// it; an excluded stretch over an end moves that end. u is 1 at 1 and 2 at 2, so SINTEGRAL(u)
// is 3 and SINTEGRAL(1) 2 where the path runs from 1 to 2; every point of the first path was
// taken for an end (SINTEGRAL(1) was 3 and SINTEGRAL(u) 4.5). Where the first region ends at
// 1.5 its path does too. A point load of 1 flows out whole, SINTEGRAL(normal(grad(u))) = -1
// (the half counted at the load itself left -0.5); in sphere1 the ends weigh r^2, 1 + 4 (it
// was 7.25), and the load its whole amount times 1.5^2 where it stands.
TEST_F(SideAnswer, TheBoundaryOfALineIsWhereItEnds) {
    const std::string held = "'path' (1) POINT VALUE(u) = 1 LINE TO";
    const struct {
        const char *name;
        const char *system;
        std::string boundaries;
        double of_one, of_u, flux, of_path;
    } cases[] = {
        {"a path point", "cartesian1",
         "  REGION 1\n    START " + held + " (1.5) LINE TO (2) POINT VALUE(u) = 2\n", 2, 3, 0, 3},
        {"a node point", "cartesian1",
         "  REGION 1\n    START " + held + " (2) POINT VALUE(u) = 2\n  NODE POINT (1.5)\n", 2, 3, 0,
         3},
        {"a region inside", "cartesian1",
         "  REGION 1\n    START " + held +
             " (2) POINT VALUE(u) = 2\n"
             "  REGION 2\n    START(1.5) LINE TO (2)\n",
         2, 3, 0, 3},
        {"two regions end to end", "cartesian1",
         "  REGION 1\n    START " + held +
             " (1.5)\n"
             "  REGION 2\n    START(1.5) LINE TO (2) POINT VALUE(u) = 2\n",
         2, 2.5, 0, 2.5},
        {"an excluded stretch inside", "cartesian1",
         "  REGION 1\n    START " + held +
             " (2) POINT VALUE(u) = 2\n"
             "  EXCLUDE\n    START(1.25) LINE TO (1.5)\n",
         4, 6, 0, 6},
        {"an excluded stretch at the end", "cartesian1",
         "  REGION 1\n    START " + held +
             " (2) POINT VALUE(u) = 2 LINE TO (2.5)\n"
             "  EXCLUDE\n    START(2) LINE TO (2.5)\n",
         2, 3, 0, 3},
        {"a point load", "cartesian1",
         "  REGION 1\n    START " + held +
             " (1.25) POINT LOAD(u) = 1 LINE TO (2)"
             " POINT VALUE(u) = 2\n",
         2, 3, -1, 3},
        {"a loaded node point in sphere1", "sphere1",
         "  REGION 1\n    START " + held +
             " (2) POINT VALUE(u) = 2\n"
             "  NODE POINT (1.5) POINT LOAD(u) = 1\n",
         5, 9, -2.25, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(std::string("TITLE 'Line'\nCOORDINATES\n  ") + c.system +
                      "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n" +
                      c.boundaries +
                      "PLOTS\n  SUMMARY PRINT\n    REPORT(SINTEGRAL(1)) AS 'one'\n"
                      "    REPORT(SINTEGRAL(u)) AS 'u'\n"
                      "    REPORT(SINTEGRAL(normal(grad(u)))) AS 'flux'\n"
                      "    REPORT(SINTEGRAL(u, 'path')) AS 'path'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "one"), c.of_one, 1e-12) << log();
        EXPECT_NEAR(printed("job.p01", "u"), c.of_u, 1e-9);
        EXPECT_NEAR(printed("job.p01", "path"), c.of_path, 1e-9);
        // In sphere1 u = a - b / r, which the cells beside the ends hold only nearly.
        EXPECT_NEAR(printed("job.p01", "flux"), c.flux,
                    std::string(c.system) == "sphere1" ? 1e-3 : 1e-9);
    }
}

// A named EXCLUDE path in a rod is the hole's boundary: SINTEGRAL over it sums the points
// where it ends inside the line, with the system's factor (1, r, r^2), whether the hole is
// written before or after the rod. A hole over the rod's end has only its inner end there.
// Over the path of a hole inside the rod it was 0 (its edges carry no line).
TEST_F(SideAnswer, ANamedExcludedStretchEndsWhereTheHoleDoes) {
    const std::string rod = "  REGION 'rod'\n    START 'rw' (0) POINT VALUE(u) = 1 LINE TO (1)\n";
    const struct {
        const char *system;
        const char *hole;
        bool before;
        double ends;
    } cases[] = {
        {"cartesian1", "(0.2) LINE TO (0.4)", false, 2},
        {"cartesian1", "(0.2) LINE TO (0.4)", true, 2},
        {"cylinder1", "(0.2) LINE TO (0.4)", false, 0.6},
        {"sphere1", "(0.2) LINE TO (0.4)", false, 0.2},
        {"cartesian1", "(0.8) LINE TO (1.5)", false, 1},
        {"sphere1", "(0.8) LINE TO (1.5)", false, 0.64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.hole + (c.before ? " before" : ""));
        const std::string hole = std::string("  EXCLUDE 'gap'\n    START 'gw' ") + c.hole + "\n";
        ASSERT_EQ(run(std::string("TITLE 'Rod'\nCOORDINATES\n  ") + c.system +
                      "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n" +
                      (c.before ? hole + rod : rod + hole) +
                      "PLOTS\n  SUMMARY PRINT\n    REPORT(SINTEGRAL(1, 'gw')) AS 'hole'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "hole"), c.ends, 1e-12) << log();
    }
}

// Without a name, SINTEGRAL takes the first path written in BOUNDARIES, on a line as in the
// plane. A rod 0..3 with the stretch 1..2 cut out of it ends at 0, 1, 2 and 3: SINTEGRAL(x)
// is 6 as over the path 'rod', and 3 over the hole's, with the system's factor of each end
// (1, r, r^2). Written first, the hole's path is the first, in 2D too. On the line the
// unnamed form left the hole's ends out (3 for 6).
TEST_F(SideAnswer, AnUnnamedBoundaryIntegralTakesTheFirstPath) {
    const std::string rod = "  REGION 'rod'\n    START 'rod' (0) POINT VALUE(u) = 0 LINE TO (3)"
                            " POINT VALUE(u) = 1\n";
    const std::string gap = "  EXCLUDE 'hole'\n    START 'hole' (1) LINE TO (2)\n";
    const std::string plate = "  REGION 'rod'\n    START 'rod' (0, 0) VALUE(u) = 0 LINE TO (3, 0)"
                              " TO (3, 3) TO (0, 3) TO CLOSE\n";
    const std::string hole =
        "  EXCLUDE 'hole'\n    START 'hole' (1, 1) LINE TO (2, 1) TO (2, 2) TO (1, 2) TO CLOSE\n";
    const struct {
        const char *name, *system;
        std::string boundaries;
        double unnamed, path, hole;
    } cases[] = {
        {"line", "cartesian1", rod + gap, 6, 6, 3},
        {"cylinder", "cylinder1", rod + gap, 14, 14, 5},
        {"sphere", "sphere1", rod + gap, 36, 36, 9},
        {"line, hole first", "cartesian1", gap + rod, 3, 6, 3},
        {"plate", "cartesian2", plate + hole, 18, 18, 6},
        {"plate, hole first", "cartesian2", hole + plate, 6, 18, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first coordinate is r in the curved systems.
        const std::string x = std::string(c.system).rfind("cartesian", 0) == 0 ? "x" : "r";
        ASSERT_EQ(run(std::string("TITLE 'Rod'\nCOORDINATES\n  ") + c.system +
                      "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n" +
                      c.boundaries + "PLOTS\n  SUMMARY PRINT\n    REPORT(SINTEGRAL(" + x +
                      ")) AS 'unnamed'\n    REPORT(SINTEGRAL(" + x + ", 'rod')) AS 'path'\n" +
                      "    REPORT(SINTEGRAL(" + x + ", 'hole')) AS 'hole'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "unnamed"), c.unnamed, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "path"), c.path, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "hole"), c.hole, 1e-9) << log();
    }
}

// u' = 1 from u = 0 is u = t, which the steps hold exactly. The run's opening steps are 0.01
// (1e-4 of its 100) and the start-up takes two of them at once, passing over the plots asked
// for every 0.001 up to 0.02: one was drawn, at 0.02 for 0.001, and the run then stopped on a
// step of 1e-18 to the rounded last plot time. Every plot time has its plot, at its time.
TEST_F(SideAnswer, EveryPlotTimeOfATimeRunHasItsPlot) {
    ASSERT_EQ(run("TITLE 'Steps'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u (threshold = 0.1)\n"
                  "EQUATIONS\n  dt(u) = div(grad(u)) + 1\nBOUNDARIES\n  REGION 1\n"
                  "    START(0) POINT NATURAL(u) = 0 LINE TO (1) POINT NATURAL(u) = 0\n"
                  "TIME 0 TO 100\nPLOTS\n  FOR t = 0.001 BY 0.001 TO 0.02\n    SUMMARY PRINT\n"
                  "      REPORT(t) AS 'time'\n      REPORT(val(u, 0.5)) AS 'u'\nEND\n"),
              0)
        << log();
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        const std::string file = "job_" + std::to_string(k) + ".p01";
        EXPECT_NEAR(printed(file, "time"), 0.001 * k, 1e-12) << log();
        EXPECT_NEAR(printed(file, "u"), 0.001 * k, 1e-9);
    }
    EXPECT_TRUE(read_file(home.path + "/job_21.p01").empty());
}

// The 3D cylinder is refused once, at its name; the log had it twice, first at line 0.
TEST_F(SideAnswer, ARefusedCoordinateSystemIsLoggedOnceAtItsName) {
    EXPECT_EQ(run("TITLE 'c'\nCOORDINATES\n  CYLINDER3\nVARIABLES\n  u\nEQUATIONS\n"
                  "  div(grad(u)) = 0\nEND\n"),
              1);
    const std::string text = log();
    const std::string message =
        "***** Line 3 Col 12:\nThree-dimensional cylindrical coordinates are not implemented: "
        "use CARTESIAN3\n";
    const size_t at = text.find(message);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("not implemented", at + message.size()), std::string::npos) << text;
    EXPECT_EQ(text.find("Line 0"), std::string::npos) << text;
}

// With LINUPDATE = 1 the first grid's solve ends after its quick pass: the log reports the
// norm that pass left, which was logged as 1 (the value that only asks for another pass).
TEST_F(SideAnswer, AnUnfinishedLinearSolveReportsTheNormItLeft) {
    ASSERT_EQ(run("TITLE 'Linupdate'\nSELECT\n  LINUPDATE = 1\nVARIABLES\n  u\nEQUATIONS\n"
                  "  div(grad(u)) + x*y = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "END\n"),
              0)
        << log();
    const std::string text = log();
    const std::regex line("did not converge: residual norm ([^ ]+) after 1 pass");
    std::smatch found;
    if (!std::regex_search(text, found, line)) return; // the quick pass met the tolerance
    const double norm = std::strtod(found[1].str().c_str(), nullptr);
    EXPECT_GT(norm, 0) << text;
    EXPECT_LT(norm, 1e-3) << text;
}

// A comparison outside a condition is refused as the grammar names its symbol ('<ltn>' is
// '<'), with the one symbol the grammar would have taken after the name before it.
TEST_F(SideAnswer, AComparisonOutsideAConditionIsRefusedInTheGrammarsWords) {
    EXPECT_EQ(run("TITLE 'c'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1 + (x < 0.5)\nEQUATIONS\n"
                  "  div(grad(u)) = 0\nEND\n"),
              1);
    const std::string text = log();
    EXPECT_NE(text.find("***** Line 5 Col 15:\nTervane grammar does not allow '<ltn>' in this "
                        "location.\nAllowable symbols include:\n<^>\n\n"),
              std::string::npos)
        << text;
}

// u = 0.14 x on the unit square: its contours stand 0.005 apart from 0.005 to 0.14, and the
// legend beside them names each level. Printed to four characters the levels below 1 came
// out in pairs (0.135 and 0.14 both " 0.14", 0.125 and 0.13 both " 0.13"); every row now
// reads as its own level.
TEST_F(SideAnswer, CloseContourLevelsReadApartInTheLegend) {
    ASSERT_EQ(run("TITLE 'levels'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0.14*x\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "PLOTS\n  CONTOUR(u) EPS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS "
                  "'centre'\nEND\n"),
              0)
        << log();
    EXPECT_NEAR(printed("job.p02", "centre"), 0.07, 1e-9) << log();
    // The legend's texts in the picture, from its "max" row to its "min" row.
    const std::string page = read_file(home.path + "/job_01.eps");
    std::vector<std::string> rows;
    const std::regex text("\\(([^()]*)\\)");
    bool inside = false;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), text);
         it != std::sregex_iterator(); ++it) {
        const std::string t = (*it)[1].str();
        if (t == "max") inside = true;
        if (t == "min") break;
        if (inside && t != "max" && t.find(':') == std::string::npos) rows.push_back(t);
    }
    ASSERT_GE(rows.size(), 20u) << page.substr(0, 2000);
    // The first row is the maximum; the levels follow top down, 0.005 apart.
    for (size_t i = 1; i < rows.size(); ++i) {
        const double value = std::strtod(rows[i].c_str(), nullptr);
        EXPECT_NEAR(value, 0.14 - 0.005 * double(i - 1), 1e-9) << rows[i];
        if (i > 1) {
            EXPECT_NE(rows[i], rows[i - 1]);
        }
    }
}

} // namespace
