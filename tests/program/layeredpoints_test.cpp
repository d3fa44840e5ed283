// Silent runs of layered blocks with NODE POINTs placed in space on their boundaries: at a
// corner, on the rim where a wall meets a surface, where a vertical edge meets the surface
// between two layers, on a wall or a surface. The point is a node of the mesh wherever it lies,
// it carries its own condition there, and it holds what the boundary under it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "program_fixture.h"

namespace {

class LayeredPoints : public ::testing::Test, protected run_test::job_home {};

const char *const two_layers = "  SURFACE 'bottom' z = 0\n  SURFACE 'middle' z = 0.5\n"
                               "  SURFACE 'top' z = 1\n";
const char *const one_layer = "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
// A region inside the block whose wall x = 0.5 runs through (0.5, 0.5).
const char *const inner_region =
    "  REGION 2\n    START(0.5, 0.25) LINE TO (0.75, 0.25) TO (0.75, 0.75) TO (0.5, 0.75) "
    "TO CLOSE\n";

// A free body, natural on every side, with the flux of u = x + 2y + 3z through each: the
// solution is that field plus the constant a point value fixes, exact on any mesh. Pinned at
// the point p to v, u - (x + 2y + 3z) is v - (px + 2py + 3pz) everywhere. Without a node that
// carries the value the body floats, and one at another place gives another constant.
std::string pinned_body(const std::string &surfaces, const std::string &outline,
                        const std::string &extra, const std::string &point,
                        const std::string &value, bool point_first) {
    const std::string node = "    NODE POINT (" + point + ") POINT VALUE(u) = " + value + "\n";
    return "TITLE 'Pinned'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 4\nVARIABLES\n  u\n"
           "DEFINITIONS\n  exact = x + 2*y + 3*z\nEQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n" +
           surfaces +
           "BOUNDARIES\n  SURFACE 'bottom' NATURAL(u) = -3\n  SURFACE 'top' NATURAL(u) = 3\n"
           "  REGION 1\n" +
           (point_first ? node : "") + outline + extra + (point_first ? "" : node) +
           "PLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + point +
           ") AS 'atpoint'\n    REPORT vol_integral(1) AS 'volume'\n"
           "    REPORT vol_integral(u - exact)/vol_integral(1) AS 'offset'\nEND\n";
}

const std::string square =
    "    START(0, 0) NATURAL(u) = -2 LINE TO (1, 0) NATURAL(u) = 1 LINE TO (1, 1) "
    "NATURAL(u) = 2 LINE TO (0, 1) NATURAL(u) = -1 LINE TO CLOSE\n";
// The unit circle, whose outward flux of x + 2y is x + 2y.
const std::string circle = "    START(1, 0) NATURAL(u) = x + 2*y ARC(CENTER=0,0) ANGLE=360\n";

// Each point is a node of the mesh holding its value, and the solution is exact. A point at a
// corner of the block or where a vertical edge meets the middle surface was made a second node
// beside the corner's own ("Sheet 1 Node 1 Duplicates Node 41"); one on the rim of a surface, or
// where an inner region's wall meets a surface, a free node of the surface's front on the line
// of the edge's nodes: the run stopped with "Cell 1 Is Inverted!" and "Mesh is tangled near
// (0.0333311,0)!". A point at (0, 0, 0) written before the outline took over the outline's
// corner (0, 0) as well. Where the circle's rim splits into its quarter arcs (0, 1) is a corner
// too; (0.6, 0.8) lies on an arc, a rounding error off its region.
TEST_F(LayeredPoints, APointOnTheRimIsANodeHoldingItsValue) {
    const struct {
        const char *name;
        const char *surfaces;
        const std::string &outline;
        const char *extra;
        const char *point;
        double p[3];
        double value;
        bool point_first;
        // Of the constant: the circle's cells only approach its wall, a thousandth off it at
        // this spacing.
        double tolerance;
    } cases[] = {
        {"bottom corner", one_layer, square, "", "0, 0, 0", {0, 0, 0}, 5, false, 1e-9},
        {"bottom corner written first", one_layer, square, "", "0, 0, 0", {0, 0, 0}, 5, true, 1e-9},
        {"top corner", one_layer, square, "", "1, 1, 1", {1, 1, 1}, 5, false, 1e-9},
        {"bottom rim", one_layer, square, "", "0.5, 0, 0", {0.5, 0, 0}, 5, false, 1e-9},
        {"bottom rim between nodes",
         one_layer,
         square,
         "",
         "0.37, 0, 0",
         {0.37, 0, 0},
         5,
         false,
         1e-9},
        {"top rim", one_layer, square, "", "0.5, 1, 1", {0.5, 1, 1}, -2.5e5, false, 1e-9},
        {"middle surface's rim",
         two_layers,
         square,
         "",
         "0.5, 0, 0.5",
         {0.5, 0, 0.5},
         5,
         false,
         1e-9},
        {"vertical edge at the middle surface",
         two_layers,
         square,
         "",
         "0, 0, 0.5",
         {0, 0, 0.5},
         5,
         false,
         1e-9},
        {"inner wall at the bottom",
         one_layer,
         square,
         inner_region,
         "0.5, 0.5, 0",
         {0.5, 0.5, 0},
         5,
         false,
         1e-9},
        {"inner wall at the middle surface",
         two_layers,
         square,
         inner_region,
         "0.5, 0.5, 0.5",
         {0.5, 0.5, 0.5},
         5,
         false,
         1e-9},
        {"inner corner at the middle surface",
         two_layers,
         square,
         inner_region,
         "0.75, 0.25, 0.5",
         {0.75, 0.25, 0.5},
         5,
         false,
         1e-9},
        {"circle's corner", one_layer, circle, "", "0, 1, 0", {0, 1, 0}, 5, false, 3e-3},
        {"circle's arc", one_layer, circle, "", "0.6, 0.8, 1", {0.6, 0.8, 1}, 5, false, 3e-3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char value[40];
        snprintf(value, sizeof value, "%.17g", c.value);
        ASSERT_EQ(run(pinned_body(c.surfaces, c.outline, c.extra, c.point, value, c.point_first)),
                  0)
            << log();
        const double scale = std::max(1.0, std::abs(c.value));
        EXPECT_NEAR(printed("job.p01", "atpoint"), c.value, 1e-9 * scale) << log();
        if (&c.outline == &square) {
            EXPECT_NEAR(printed("job.p01", "volume"), 1, 1e-12) << log();
        }
        const double constant = c.value - (c.p[0] + 2 * c.p[1] + 3 * c.p[2]);
        EXPECT_NEAR(printed("job.p01", "offset"), constant, c.tolerance * scale) << log();
    }
}

// A NODE POINT with no condition of its own on a surface, a wall, a vertical edge or the rim
// of a block held at u = x + 2y + 3z all round holds that value, as the boundary's own nodes
// do: the solution is exact. The node stood for the point alone and held nothing, and the
// solution there was that of a natural side (5.2497 for 5.25 on the top, 2.512 for 2.5 on
// the vertical edge).
TEST_F(LayeredPoints, APointOnTheBoundaryHoldsTheBoundarysValue) {
    const struct {
        const char *point;
        double p[3];
    } cases[] = {
        {"0.25, 0.5, 1", {0.25, 0.5, 1}}, // on the top
        {"0.5, 0, 0.5", {0.5, 0, 0.5}},   // on a wall
        {"0, 0, 0.5", {0, 0, 0.5}},       // on a vertical edge
        {"0.37, 0, 1", {0.37, 0, 1}},     // on the rim
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        ASSERT_EQ(
            run(std::string(
                    "TITLE 'Held'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 4\nVARIABLES\n"
                    "  u\nDEFINITIONS\n  exact = x + 2*y + 3*z\nEQUATIONS\n  div(grad(u)) = 0\n"
                    "EXTRUSION\n") +
                one_layer +
                "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = "
                "exact\n  REGION 1\n    START(0, 0) VALUE(u) = exact LINE TO (1, 0) TO (1, 1) "
                "TO (0, 1) TO CLOSE\n    NODE POINT (" +
                c.point + ")\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + c.point +
                ") AS 'atpoint'\n    REPORT vol_integral(abs(u - exact)) AS 'error'\nEND\n"),
            0)
            << log();
        const double exact = c.p[0] + 2 * c.p[1] + 3 * c.p[2];
        EXPECT_NEAR(printed("job.p01", "atpoint"), exact, 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "error"), 0, 1e-9) << log();
    }
}

// A NODE POINT on a periodic boundary (a periodic wall, its rim, the top of a periodic
// extrusion) would be a node with no image across: the run stops at the point. The mesh's
// periodic nodes could not be matched, and the run ended with the internal error "Unmatched
// Periodic Boundary Node" (or "... Face Node").
TEST_F(LayeredPoints, APointOnAPeriodicBoundaryIsRefusedAtThePoint) {
    const struct {
        const char *extrusion, *walls, *point;
    } cases[] = {
        {"EXTRUSION", "PERIODIC(x + 1, y) LINE TO CLOSE", "0, 0.5, 0.5"},
        {"EXTRUSION", "PERIODIC(x + 1, y) LINE TO CLOSE", "0, 0.5, 0"},
        {"PERIODIC EXTRUSION", "LINE TO CLOSE", "0.5, 0.5, 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.extrusion) + " " + c.point);
        EXPECT_EQ(run(std::string("TITLE 'Periodic'\nCOORDINATES cartesian3\nSELECT\n  NGRID = 4\n"
                                  "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n") +
                      c.extrusion +
                      "\n  SURFACE z = 0\n  SURFACE z = 1\nBOUNDARIES\n  REGION 1\n"
                      "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) NATURAL(u) = 0 LINE TO (1, 1) "
                      "VALUE(u) = 0 LINE TO (0, 1) " +
                      c.walls + "\n    NODE POINT (" + c.point +
                      ") POINT VALUE(u) = 5\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + c.point +
                      ")\nEND\n"),
                  1);
        // At the point's closing parenthesis, after "    NODE POINT (".
        const std::string at = "***** Line 15 Col " + std::to_string(17 + strlen(c.point)) +
                               ":\nA NODE POINT cannot lie on a periodic boundary\n";
        EXPECT_NE(log().find(at), std::string::npos) << log();
    }
}

} // namespace
