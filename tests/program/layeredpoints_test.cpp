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
#include <vector>

#include "program_fixture.h"

namespace {

class LayeredPoints : public ::testing::Test, protected run_test::job_home {
protected:
    // A table of points near walls: each case's points mesh as nodes holding their values.
    struct point_rec {
        double p[3];
        double value;
    };
    struct near_case {
        const char *name;
        const char *surfaces;
        const std::string &outline;
        std::vector<point_rec> points;
        // Of the constant: on the cylinder the flux through the wall's flat sides is not the
        // curved wall's.
        double tolerance;
    };
    template <size_t N> void expect_nodes_near_walls(const near_case (&cases)[N]);
};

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

// The unit block ten times larger, with the flux of x + 2y + 3z through each side.
const std::string big_block =
    "    START(0, 0) NATURAL(u) = -2 LINE TO (10, 0) NATURAL(u) = 1 LINE TO (10, 10) "
    "NATURAL(u) = 2 LINE TO (0, 10) NATURAL(u) = -1 LINE TO CLOSE\n";
const char *const big_layer = "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 10\n";

// The free body of each case, pinned at its points: each point is a node holding its value, the
// block keeps its volume and the solution is exact but for the case's tolerance.
template <size_t N> void LayeredPoints::expect_nodes_near_walls(const near_case (&cases)[N]) {
    for (const near_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string nodes, reports;
        for (size_t i = 0; i < c.points.size(); ++i) {
            char at[100], value[40];
            snprintf(at, sizeof at, "%.17g, %.17g, %.17g", c.points[i].p[0], c.points[i].p[1],
                     c.points[i].p[2]);
            snprintf(value, sizeof value, "%.17g", c.points[i].value);
            nodes += std::string("    NODE POINT (") + at + ") POINT VALUE(u) = " + value + "\n";
            reports +=
                std::string("    REPORT val(u, ") + at + ") AS 'at" + std::to_string(i) + "'\n";
        }
        ASSERT_EQ(run(std::string("TITLE 'Near'\nCOORDINATES cartesian3\nVARIABLES\n  u\n"
                                  "DEFINITIONS\n  exact = x + 2*y + 3*z\nEQUATIONS\n"
                                  "  div(grad(u)) = 0\nEXTRUSION\n") +
                      c.surfaces +
                      "BOUNDARIES\n  SURFACE 'bottom' NATURAL(u) = -3\n  SURFACE 'top' "
                      "NATURAL(u) = 3\n  REGION 1\n" +
                      c.outline + nodes + "PLOTS\n  SUMMARY PRINT\n" + reports +
                      "    REPORT vol_integral(1) AS 'volume'\n"
                      "    REPORT vol_integral(u - exact)/vol_integral(1) AS 'offset'\nEND\n"),
                  0)
            << log();
        for (size_t i = 0; i < c.points.size(); ++i)
            EXPECT_NEAR(printed("job.p01", ("at" + std::to_string(i)).c_str()), c.points[i].value,
                        1e-9)
                << log();
        if (&c.outline != &circle) {
            const double side = c.surfaces == big_layer ? 10 : 1;
            EXPECT_NEAR(printed("job.p01", "volume"), side * side * side,
                        1e-12 * side * side * side)
                << log();
        }
        const point_rec &first = c.points[0];
        const double constant = first.value - (first.p[0] + 2 * first.p[1] + 3 * first.p[2]);
        EXPECT_NEAR(printed("job.p01", "offset"), constant, c.tolerance) << log();
    }
}

// A NODE POINT a thousandth of the block's width from a wall, on the bottom, a middle or the
// top surface, two points a thousandth apart on a surface, and points just inside the curved
// wall of a cylinder, between the wall and the flat sides of the cells along it, each mesh as
// a node holding its value, on the default grid; the free body pinned there is exact. A
// surface's cells kept the wall's spacing beside a point near it, and the slivers left stopped
// the run with "the volume mesh did not close" (a block ten times larger alike, a hundredth
// from its wall); the point inside the cylinder's wall stopped with "Fixed point (...) lies in
// no cell of LAYER 1 REGION 1". The flat walls here, the cylinder's in the two tests below.
TEST_F(LayeredPoints, APointNearAWallIsANodeHoldingItsValue) {
    const near_case cases[] = {
        {"bottom, 1e-3 from x = 1", one_layer, square, {{{0.999, 0.5, 0}, 1}}, 1e-6},
        {"bottom, 2e-3 from y = 0", one_layer, square, {{{0.5, 0.002, 0}, 1}}, 1e-6},
        {"bottom, 2e-3 from x = 0", one_layer, square, {{{0.002, 0.3, 0}, 1}}, 1e-6},
        {"middle, 1e-3 from x = 1", two_layers, square, {{{0.999, 0.5, 0.5}, 1}}, 1e-6},
        {"middle, 2e-3 from y = 0", two_layers, square, {{{0.5, 0.002, 0.5}, 1}}, 1e-6},
        {"top, 1e-3 from x = 1", one_layer, square, {{{0.999, 0.5, 1}, 1}}, 1e-6},
        {"top, 2e-3 from x = 0", one_layer, square, {{{0.002, 0.3, 1}, 1}}, 1e-6},
        {"two points 1e-3 apart on the bottom",
         one_layer,
         square,
         {{{0.5, 0.5, 0}, 1}, {{0.501, 0.5, 0}, 1.001}},
         1e-6},
        {"two points 1e-3 apart on the top of two layers",
         two_layers,
         square,
         {{{0.3, 0.7, 1}, 1}, {{0.3, 0.701, 1}, 1.002}},
         1e-6},
        // Its u and offset are ten times the unit block's, printed to eight digits (-18.99).
        {"ten times the block, 1e-2 from x = 10", big_layer, big_block, {{{9.99, 5, 0}, 1}}, 1e-5},
    };
    expect_nodes_near_walls(cases);
}

// Two points a ten-thousandth apart on the surface between two layers and a third by a corner
// of the block, on the bottom or the top, each mesh as a node holding its value. The corner
// point grades the rims, and the middle surface's smoothing then turned three triangles over
// beside the pair (their corners crossing in x and y): the layer below could not fill the
// folded surface and the run stopped with "the volume mesh did not close". The points of
// either group alone meshed.
TEST_F(LayeredPoints, PointsOnTwoSurfacesAreNodesHoldingTheirValues) {
    const near_case cases[] = {
        {"pair on the middle, corner on the bottom",
         two_layers,
         square,
         {{{0.3, 0.7, 0.5}, 1}, {{0.3001, 0.7, 0.5}, 1.0001}, {{0.9999, 0.9999, 0}, 0.7997}},
         1e-6},
        {"pair on the middle, corner on the top",
         two_layers,
         square,
         {{{0.3, 0.7, 0.5}, 1}, {{0.3001, 0.7, 0.5}, 1.0001}, {{0.9999, 0.9999, 1}, 3.7997}},
         1e-6},
    };
    expect_nodes_near_walls(cases);
}

// Points just inside the curved wall of a cylinder, inside a layer and on its bottom surface.
TEST_F(LayeredPoints, APointInsideACylindersWallIsANodeHoldingItsValue) {
    const near_case cases[] = {
        // At 7 degrees, between the wall's nodes, 1e-4, 1e-3 and 2e-3 inside it.
        {"cylinder, 1e-4 inside", two_layers, circle, {{{0.992448, 0.121844, 0.25}, 1}}, 1e-3},
        {"cylinder, 1e-3 inside", two_layers, circle, {{{0.991555, 0.121735, 0.25}, 1}}, 1e-3},
        {"cylinder, 2e-3 inside", two_layers, circle, {{{0.990563, 0.121613, 0.25}, 1}}, 1e-3},
        // On the bottom and the middle surface, between the rim's nodes, where the surface's
        // triangles end on chords of the circle: the point lay beyond them, in no cell. Of the
        // constant, the rim's chords cost a few thousandths; a point 1e-4 inside is within the
        // coordinate tolerance of the wall and stands on the rim, a few hundredths.
        {"cylinder bottom, 1e-4 inside", two_layers, circle, {{{0.992447, 0.121857, 0}, 1}}, 5e-2},
        {"cylinder bottom, 1e-3 inside", two_layers, circle, {{{0.991554, 0.121747, 0}, 1}}, 1e-2},
        {"cylinder bottom, 2e-3 inside", two_layers, circle, {{{0.990561, 0.121626, 0}, 1}}, 1e-2},
    };
    expect_nodes_near_walls(cases);
}

// Points just inside the curved wall of a cylinder on the surface between its two layers, and
// beside the joints of its quarter arcs.
TEST_F(LayeredPoints, APointOnACylindersMiddleSurfaceNearItsWallIsANode) {
    const near_case cases[] = {
        {"cylinder middle, 1e-4 inside",
         two_layers,
         circle,
         {{{0.992447, 0.121857, 0.5}, 1}},
         5e-2},
        {"cylinder middle, 1e-3 inside",
         two_layers,
         circle,
         {{{0.991554, 0.121747, 0.5}, 1}},
         1e-2},
        {"cylinder middle, 2e-3 inside",
         two_layers,
         circle,
         {{{0.990561, 0.121626, 0.5}, 1}},
         1e-2},
        // Beside the joints where the circle's quarter arcs meet, at 88 and 0.5 degrees.
        {"cylinder bottom, 2e-3 inside by (0, 1)",
         two_layers,
         circle,
         {{{0.03483, 0.997392, 0}, 1}},
         1e-2},
        {"cylinder middle, 1e-3 inside by (1, 0)",
         two_layers,
         circle,
         {{{0.998962, 0.008718, 0.5}, 1}},
         1e-2},
    };
    expect_nodes_near_walls(cases);
}

// The node count of the run's first mesh (its log's "GRID 1 Nodes="); -1 when there is none.
long first_mesh_nodes(const std::string &log) {
    const std::string mark = "GRID 1 Nodes=";
    const size_t at = log.find(mark);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + mark.size(), nullptr, 10);
}

// A node point near a flat wall costs the cells that resolve its gap to the wall and those that
// grade from there back to the block's own size (11 676 nodes with the point 0.2 from the
// wall). The spacing a point asked for on its surface's wall was given to the same wall on
// every other surface of the block, measured across the plan with the layers' heights left
// out, and the wall and both layers beside it were meshed as finely as the point over their
// whole height: 37 789 nodes for a point on the bottom 1e-3 from a wall (18 499 now), 48 788
// for one 1e-4 from it (23 668), 51 506 on the middle surface 1e-4 from it (34 242), 37 439 on
// the top 1e-3 from it (18 362) and 51 572 on a tilted middle surface (34 439). The point holds
// its value, and the field far from it is the linear one.
TEST_F(LayeredPoints, APointNearAFlatWallCostsTheCellsAroundIt) {
    const char *const tilted = "  SURFACE 'bottom' z = 0\n  SURFACE 'middle' z = 0.5 + 0.2*x\n"
                               "  SURFACE 'top' z = 1\n";
    const struct {
        const char *name;
        const char *surfaces;
        double p[3];
        long most_nodes;
    } cases[] = {
        {"bottom, 1e-3 from x = 0", two_layers, {0.001, 0.5, 0}, 22000},
        {"bottom, 1e-4 from y = 0", two_layers, {0.3, 0.0001, 0}, 29000},
        {"middle, 0.2 from x = 0", two_layers, {0.2, 0.5, 0.5}, 14000},
        {"middle, 1e-4 from x = 0", two_layers, {0.0001, 0.5, 0.5}, 40000},
        {"top, 1e-3 from y = 1", two_layers, {0.5, 0.999, 1}, 22000},
        {"tilted middle, 1e-4 from x = 0", tilted, {0.0001, 0.5, 0.5 + 0.2 * 0.0001}, 41000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char at[100], value[40];
        snprintf(at, sizeof at, "%.17g, %.17g, %.17g", c.p[0], c.p[1], c.p[2]);
        snprintf(value, sizeof value, "%.17g", c.p[0] + 2 * c.p[1] + 3 * c.p[2]);
        ASSERT_EQ(run(std::string("TITLE 'Near'\nCOORDINATES cartesian3\nVARIABLES\n  u\n"
                                  "DEFINITIONS\n  exact = x + 2*y + 3*z\nEQUATIONS\n"
                                  "  div(grad(u)) = 0\nEXTRUSION\n") +
                      c.surfaces +
                      "BOUNDARIES\n  SURFACE 'bottom' NATURAL(u) = -3\n  SURFACE 'top' "
                      "NATURAL(u) = 3\n  REGION 1\n" +
                      square + "    NODE POINT (" + at + ") POINT VALUE(u) = " + value +
                      "\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + at +
                      ") AS 'atpoint'\n    REPORT val(u, 0.8, 0.2, 0.7) - (0.8 + 2*0.2 + 3*0.7) "
                      "AS 'far'\n    REPORT vol_integral(abs(u - exact))/vol_integral(1) AS "
                      "'offset'\nEND\n"),
                  0)
            << log();
        const long nodes = first_mesh_nodes(log());
        EXPECT_GT(nodes, 0) << log();
        EXPECT_LE(nodes, c.most_nodes) << log();
        EXPECT_NEAR(printed("job.p01", "atpoint"), c.p[0] + 2 * c.p[1] + 3 * c.p[2], 1e-9) << log();
        EXPECT_NEAR(printed("job.p01", "far"), 0, 1e-6) << log();
        EXPECT_NEAR(printed("job.p01", "offset"), 0, 1e-6) << log();
    }
}

// A point on a surface between two layers whose meshes are tied to another's: the middle
// surface of a periodic extrusion, whose bottom and top are meshed alike, and a surface whose
// mesh is a copy of the one below (ALIGN_MESH). The point was left to the layers' volumes and
// put into the cells of the layer below alone: the layer above did not reach it, and u there
// was not the point's (1.089 for 1 on an aligned surface); just inside the curved wall it lay
// in no cell of the layer ("Fixed point ... lies in no cell of LAYER 1 REGION 1"). On an
// aligned surface the point is carried from the lowest surface copied up to it.
TEST_F(LayeredPoints, APointOnATiedSurfaceIsANodeOfBothLayers) {
    const char *const three_layers = "  SURFACE 'bottom' z = 0\n  SURFACE 'low' z = 0.5\n"
                                     "  SURFACE 'high' z = 0.75\n  SURFACE 'top' z = 1\n";
    const struct {
        const char *name;
        bool periodic;
        const char *surfaces;
        double p[3];
        double tolerance; // of the constant: the circle's cells only approach its wall
    } cases[] = {
        {"periodic, inside", true, two_layers, {0.469846, 0.171010, 0.5}, 1e-4},
        {"periodic, 1e-3 inside the wall", true, two_layers, {0.991554, 0.121747, 0.5}, 1e-2},
        {"aligned, inside", false, two_layers, {0.469846, 0.171010, 0.5}, 1e-4},
        {"aligned, 1e-3 inside the wall", false, two_layers, {0.991554, 0.121747, 0.5}, 1e-2},
        {"aligned, 2e-3 inside the wall", false, two_layers, {0.705693, 0.705693, 0.5}, 1e-2},
        // 1e-4 inside the wall at 30 degrees: the wall's flux, integrated over the rim's faces,
        // is gathered at the point, which its small cells make a few hundredths of the constant.
        {"aligned, 1e-4 inside the wall", false, two_layers, {0.8659388, 0.49995, 0.5}, 5e-2},
        {"aligned, two copies up", false, three_layers, {0.469846, 0.171010, 0.75}, 1e-4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char at[100];
        snprintf(at, sizeof at, "%.17g, %.17g, %.17g", c.p[0], c.p[1], c.p[2]);
        // The periodic body: u = x + 2y, with no flux through the layers.
        const std::string exact = c.periodic ? "x + 2*y" : "x + 2*y + 3*z";
        const int code = run(
            std::string("TITLE 'Tied'\nCOORDINATES cartesian3\n") +
            (c.periodic ? "" : "SELECT\n  ALIGN_MESH\n") +
            "VARIABLES\n  u\nDEFINITIONS\n  exact = " + exact +
            "\nEQUATIONS\n  div(grad(u)) = 0\n" +
            (c.periodic ? "PERIODIC EXTRUSION\n" : "EXTRUSION\n") + c.surfaces + "BOUNDARIES\n" +
            (c.periodic ? ""
                        : "  SURFACE 'bottom' NATURAL(u) = -3\n  SURFACE 'top' "
                          "NATURAL(u) = 3\n") +
            "  REGION 1\n" + circle + "    NODE POINT (" + at +
            ") POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + at +
            ") AS 'atpoint'\n"
            "    REPORT vol_integral(u - exact)/vol_integral(1) AS 'offset'\nEND\n");
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        EXPECT_NEAR(printed("job.p01", "atpoint"), 1, 1e-9) << log();
        const double constant = 1 - (c.p[0] + 2 * c.p[1] + (c.periodic ? 0 : 3 * c.p[2]));
        EXPECT_NEAR(printed("job.p01", "offset"), constant, c.tolerance) << log();
    }
}

// A REGULAR_MESH keeps its outlines on the grid's lines, and the walls are columns standing on
// the rim's nodes of the surface below, which the surface above repeats. A point a hundredth
// inside the cylinder's wall asked for cells smaller than the rim's sides, and the surface it
// stands on split the side beside it alone: the walls' columns did not close ("SIDEWALL LOOP
// IS NOT CLOSED!"). A point a thousandth inside lies beyond the rim's chord, where the
// surface's triangles stop: it lay in no cell of the layer ("Fixed point (...) lies in no cell
// of LAYER 1 REGION 1"). It now splits the rim's side in the cells of both layers; standing on
// the rim, a thousandth inside the wall the curved cells follow, it costs the constant a few
// hundredths where it is a corner of the wall and a surface.
TEST_F(LayeredPoints, APointNearTheWallOfARegularMeshIsANode) {
    const struct {
        const char *name;
        double p[3];
        double tolerance; // of the constant
    } cases[] = {
        {"bottom", {0.982547, 0.120641, 0}, 1e-3},
        {"middle", {0.982547, 0.120641, 0.5}, 1e-3},
        {"middle, 1e-3 inside", {0.991554, 0.121747, 0.5}, 1e-3},
        {"bottom, 1e-3 inside", {0.991554, 0.121747, 0}, 5e-2},
        {"top, 1e-3 inside", {0.991554, 0.121747, 1}, 5e-2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char at[100];
        snprintf(at, sizeof at, "%.17g, %.17g, %.17g", c.p[0], c.p[1], c.p[2]);
        const int code =
            run(std::string("TITLE 'Regular'\nCOORDINATES cartesian3\nSELECT\n  REGULAR_MESH = "
                            "ON\nVARIABLES\n  u\nDEFINITIONS\n  exact = x + 2*y + 3*z\n"
                            "EQUATIONS\n  div(grad(u)) = 0\nEXTRUSION\n") +
                two_layers +
                "BOUNDARIES\n  SURFACE 'bottom' NATURAL(u) = -3\n  SURFACE 'top' NATURAL(u) = "
                "3\n  REGION 1\n" +
                circle + "    NODE POINT (" + at +
                ") POINT VALUE(u) = 1\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + at +
                ") AS 'atpoint'\n"
                "    REPORT vol_integral(u - exact)/vol_integral(1) AS 'offset'\nEND\n");
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        EXPECT_NEAR(printed("job.p01", "atpoint"), 1, 1e-9) << log();
        const double constant = 1 - (c.p[0] + 2 * c.p[1] + 3 * c.p[2]);
        EXPECT_NEAR(printed("job.p01", "offset"), constant, c.tolerance) << log();
    }
}

// A node point closer than the merge distance to a wall, an edge or a surface of a layered
// block is put on it and the log says so, as in the plane. It was left where it was written
// and tied to the wall without a word: 1e-5 from the wall x = 0, held at 0, a point of value 1
// made the wall read 1.0004 beside it. Now its node stands on the wall, its own condition
// holds there, and a point with none takes the wall's.
TEST_F(LayeredPoints, APointBesideAWallIsPutOnItAndTheLogSaysSo) {
    const struct {
        const char *written, *moved;
        const char *condition;
        double at_foot;
    } cases[] = {
        {"1e-5, 0.3, 0.5", "(1e-05,0.3,0.5) onto it at (0,0.3,0.5)", " POINT VALUE(u) = 1", 1},
        {"1e-5, 0.3, 0.5", "(1e-05,0.3,0.5) onto it at (0,0.3,0.5)", "", 0},
        {"1e-5, 0.3, 0.2", "(1e-05,0.3,0.2) onto it at (0,0.3,0.2)", " POINT VALUE(u) = 1", 1},
        {"1e-5, 1e-5, 0.3", "(1e-05,1e-05,0.3) onto it at (0,0,0.3)", " POINT VALUE(u) = 1", 1},
        {"0.5, 0.3, 0.50001", "(0.5,0.3,0.50001) onto it at (0.5,0.3,0.5)", " POINT VALUE(u) = 1",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.written) + c.condition);
        std::string foot(c.moved);
        foot = foot.substr(foot.rfind('(') + 1);
        foot.pop_back();
        const int code =
            run(std::string("TITLE 'Beside a wall'\nCOORDINATES cartesian3\n"
                            "SELECT\n  REGRID = OFF\nVARIABLES\n  u\nEQUATIONS\n"
                            "  div(grad(u)) = y\nEXTRUSION\n") +
                two_layers +
                "BOUNDARIES\n  REGION 1\n"
                "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1)\n"
                "    VALUE(u) = 0 LINE TO CLOSE\n    NODE POINT (" +
                c.written + ")" + c.condition + "\nPLOTS\n  SUMMARY PRINT\n    REPORT(val(u, " +
                foot + ")) AS 'moved'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(code, 0) << text;
        // At the point's closing parenthesis, after "    NODE POINT (".
        const std::string said =
            "NODE POINT at Line 17 Col " + std::to_string(17 + strlen(c.written)) +
            " lies within the merge distance of a boundary: moved from " + std::string(c.moved) +
            "; " +
            (*c.condition ? "the point's own conditions hold there, not the boundary's"
                          : "the boundary's conditions hold there") +
            "\n";
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_NEAR(printed("job.p01", "moved"), c.at_foot, 1e-9) << text;
    }
}

// A NODE POINT on a periodic boundary (a periodic wall, its rim, the top of a periodic
// extrusion), on either side of the pair, would be a node with no image across: the run stops
// at the point. The mesh's periodic nodes could not be matched, and the run ended with the
// internal error "Unmatched Periodic Boundary Node" (or "... Face Node"); on the image wall
// the point was taken, and the tie broke there. In the plane the point split the side, which
// then had no image: the sides were reported not to match ("Periodic Boundaries Don't Match
// No Image of Point(0,0.5)", or "... of Segment") at the map.
TEST_F(LayeredPoints, APointOnAPeriodicBoundaryIsRefusedAtThePoint) {
    const struct {
        const char *extrusion, *walls, *point;
    } cases[] = {
        {"EXTRUSION", "PERIODIC(x + 1, y) LINE TO CLOSE", "0, 0.5, 0.5"},
        {"EXTRUSION", "PERIODIC(x + 1, y) LINE TO CLOSE", "0, 0.5, 0"},
        {"EXTRUSION", "PERIODIC(x + 1, y) LINE TO CLOSE", "1, 0.3, 0.7"},
        {"PERIODIC EXTRUSION", "LINE TO CLOSE", "0.5, 0.5, 1"},
        // In the plane: no extrusion.
        {"", "PERIODIC(x + 1, y) LINE TO CLOSE", "0, 0.5"},
        {"", "PERIODIC(x + 1, y) LINE TO CLOSE", "1, 0.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.extrusion) + " " + c.point);
        const bool plane = *c.extrusion == 0;
        const std::string script =
            std::string("TITLE 'Periodic'\n") + (plane ? "" : "COORDINATES cartesian3\n") +
            "SELECT\n  NGRID = 4\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n" +
            (plane ? std::string()
                   : std::string(c.extrusion) + "\n  SURFACE z = 0\n  SURFACE z = 1\n") +
            "BOUNDARIES\n  REGION 1\n"
            "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) NATURAL(u) = 0 LINE TO (1, 1) "
            "VALUE(u) = 0 LINE TO (0, 1) " +
            c.walls + "\n    NODE POINT (" + c.point +
            ") POINT VALUE(u) = 5\nPLOTS\n  SUMMARY PRINT\n    REPORT val(u, " + c.point +
            ")\nEND\n";
        EXPECT_EQ(run(script), 1);
        // At the point's closing parenthesis, after "    NODE POINT (".
        const size_t line =
            1 +
            size_t(std::count(script.begin(),
                              script.begin() + std::ptrdiff_t(script.find("NODE POINT")), '\n'));
        const std::string at = "***** Line " + std::to_string(line) + " Col " +
                               std::to_string(17 + strlen(c.point)) +
                               ":\nA NODE POINT cannot lie on a periodic boundary\n";
        EXPECT_NE(log().find(at), std::string::npos) << log();
    }
}

} // namespace
