// Silent runs of the points of a region in the plane and on a line, which have as many
// coordinates as the problem: a node point holds its value exactly at its node, and a point
// written with a coordinate the problem has no axis for is refused where it is written.
#include <gtest/gtest.h>

#include <string>

#include "program_fixture.h"

namespace {

class PlanePoint : public ::testing::Test, protected run_test::job_home {};

bool placed(const std::string &log, int line, int column, const std::string &message) {
    return log.find("***** Line " + std::to_string(line) + " Col " + std::to_string(column) +
                    ":\n" + message + "\n") != std::string::npos;
}

const char *const square =
    "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
const char *const rod = "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 2";

// u is held at 0 on the outline (0 and 2 at the ends of the rod) and at 5 at the node point
// in the middle, whose node has that value exactly. A node point written with three
// coordinates in the plane (two on a line) became a point in space that no mesh of the plane
// meets: the run went on without its condition and gave 0 in the middle, a load was not put
// in at all. Such a point, and a path's point with a third coordinate, which was dropped, are
// refused at the point.
TEST_F(PlanePoint, APointHasTheProblemsCoordinates) {
    const char *plane_2d = "Geometry is 2D: a point has two coordinates";
    const char *line_1d = "Geometry is 1D: a point has one coordinate";
    const struct {
        const char *name;
        const char *coordinates;
        const char *definitions; // line 3
        const char *outline;     // line 7
        const char *node;        // line 8
        int line;                // of the refusal; 0: the run holds 5 in the middle
        int column;
        const char *message;
    } cases[] = {
        {"node point in the plane", "cartesian2", "", square,
         "    NODE POINT (0.5, 0.5) POINT VALUE(u) = 5", 0, 0, ""},
        {"named node point in the plane", "cartesian2", "DEFINITIONS p = POINT(0.5, 0.5)", square,
         "    NODE POINT p POINT VALUE(u) = 5", 0, 0, ""},
        {"node point in a body of revolution", "xcylinder('z', 'r')", "", square,
         "    NODE POINT (0.5, 0.5) POINT VALUE(u) = 5", 0, 0, ""},
        {"node point on a line", "cartesian1", "", rod, "    NODE POINT (0.5) POINT VALUE(u) = 5",
         0, 0, ""},
        {"node point at z = 0", "cartesian2", "", square,
         "    NODE POINT (0.5, 0.5, 0) POINT VALUE(u) = 5", 8, 28, plane_2d},
        {"node point above the plane", "cartesian2", "", square,
         "    NODE POINT (0.5, 0.5, 3) POINT VALUE(u) = 5", 8, 28, plane_2d},
        // A named point is refused where it is defined, as VAL of it would read (x, y) alone.
        {"named node point of three coordinates", "cartesian2",
         "DEFINITIONS p = POINT(0.5, 0.5, 0)", square, "    NODE POINT p POINT VALUE(u) = 5", 3, 34,
         "Geometry is not 3D"},
        {"load at a node point of three coordinates", "cartesian2", "", square,
         "    NODE POINT (0.5, 0.5, 0) POINT VALUE(u) = 5 POINT LOAD(u) = 1", 8, 28, plane_2d},
        {"node point of three coordinates in a body of revolution", "xcylinder('z', 'r')", "",
         square, "    NODE POINT (0.5, 0.5, 0) POINT VALUE(u) = 5", 8, 28, plane_2d},
        {"start of three coordinates", "cartesian2", "",
         "    START(0, 0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE",
         "    NODE POINT (0.5, 0.5) POINT VALUE(u) = 5", 7, 18, plane_2d},
        {"line point of three coordinates", "cartesian2", "",
         "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1, 0) TO (0, 1) TO CLOSE",
         "    NODE POINT (0.5, 0.5) POINT VALUE(u) = 5", 7, 56, plane_2d},
        {"node point of two coordinates on a line", "cartesian1", "", rod,
         "    NODE POINT (0.5, 0) POINT VALUE(u) = 5", 8, 23, line_1d},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool on_line = std::string(c.coordinates) == "cartesian1";
        const int code =
            run(std::string("TITLE 'Held'\nCOORDINATES ") + c.coordinates + "\n" + c.definitions +
                "\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                "BOUNDARIES REGION 1\n" +
                c.outline + "\n" + c.node + "\nPLOTS SUMMARY PRINT REPORT(val(u, " +
                (on_line ? "0.5" : "0.5, 0.5") + ")) AS 'mid'\nEND\n");
        const std::string text = log();
        if (!c.line) {
            ASSERT_EQ(code, 0) << text;
            EXPECT_EQ(printed("job.p01", "mid"), 5) << text;
            continue;
        }
        EXPECT_EQ(code, 1) << text;
        EXPECT_TRUE(placed(text, c.line, c.column, c.message)) << text;
    }
}

// A node point closer to a wall than the merge distance (1e-5 in a unit square) is put on the
// wall, which is cut there. It was so without a word, and u on the wall read the point's value
// where the script said the wall's: the log now tells where the point went and whose value
// holds there. The point's own condition holds, as at any point of a boundary; a point with
// none takes the wall's.
TEST_F(PlanePoint, APointBesideAWallIsPutOnItAndTheLogSaysSo) {
    const struct {
        const char *condition;
        double on_wall; // u where the point went
        const char *holds;
    } cases[] = {
        {" POINT VALUE(u) = 1", 1, "the point's own conditions hold there, not the boundary's"},
        {"", 0, "the boundary's conditions hold there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holds);
        const int code = run(std::string("TITLE 'Beside a wall'\nVARIABLES\n  u\nEQUATIONS\n"
                                         "  div(grad(u)) = y\nBOUNDARIES\n  REGION 1\n"
                                         "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) "
                                         "TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\n"
                                         "    NODE POINT (5e-6, 0.3)") +
                             c.condition +
                             "\nPLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0, 0.3)) AS 'moved'\n"
                             "    REPORT(val(u, 0, 0.35)) AS 'wall'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(code, 0) << text;
        EXPECT_NE(text.find("NODE POINT at Line 10 Col 26 lies within the merge distance of a "
                            "boundary: moved from (5e-06,0.3) onto it at (0,0.3); " +
                            std::string(c.holds) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NEAR(printed("job.p01", "moved"), c.on_wall, 1e-12) << text;
        EXPECT_NEAR(printed("job.p01", "wall"), 0, 1e-12) << text;
    }
    // A point farther than the merge distance stays where it is written, and says nothing.
    ASSERT_EQ(run("TITLE 'Beside a wall'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) "
                  "TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\n"
                  "    NODE POINT (1e-3, 0.3) POINT VALUE(u) = 1\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 1e-3, 0.3)) AS 'point'\nEND\n"),
              0)
        << log();
    EXPECT_EQ(log().find("NODE POINT"), std::string::npos) << log();
    EXPECT_NEAR(printed("job.p01", "point"), 1, 1e-12) << log();
}

// A layered domain's paths are its plan's: a START or TO point given a height is refused at the
// point, where the height was dropped without a word (START(0, 0, 7) drew the square of
// START(0, 0)); a node point in space keeps its three coordinates.
TEST_F(PlanePoint, ALayeredPathIsDrawnInThePlan) {
    const char *refusal =
        "A path of a layered domain lies in the plan: its points have two coordinates";
    const struct {
        const char *outline; // line 7
        int column;          // of the refusal; 0: the run holds 5 at the node point
    } cases[] = {
        {"    START(0, 0, 7) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE", 18},
        {"    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1, 1) TO (0, 1) TO CLOSE", 56},
        {"    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outline);
        const int code = run(std::string("TITLE 'Held'\nCOORDINATES cartesian3\n"
                                         "VARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                                         "EXTRUSION z = 0, 1\nBOUNDARIES REGION 1\n") +
                             c.outline +
                             "\n    NODE POINT (0.5, 0.5, 0.5) POINT VALUE(u) = 5\n"
                             "PLOTS SUMMARY PRINT REPORT(val(u, 0.5, 0.5, 0.5)) AS 'mid'\nEND\n");
        const std::string text = log();
        if (!c.column) {
            ASSERT_EQ(code, 0) << text;
            EXPECT_NEAR(printed("job.p01", "mid"), 5, 1e-9) << text;
            continue;
        }
        EXPECT_EQ(code, 1) << text;
        EXPECT_TRUE(placed(text, 7, c.column, refusal)) << text;
    }
}

} // namespace
