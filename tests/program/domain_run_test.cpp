// Silent runs of scripts whose domains a new user gets wrong or pushes hard: each either
// meshes the whole domain (its area or volume by integral(1) exact) or stops with a script
// error at the statement that caused it, never with part of the domain quietly gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class DomainRun : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Runs the script as job.pde; the exit code.
    int run(const std::string &script) {
        write_file(home.path + "/job.pde", script);
        return run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit);
    }
    std::string log() const { return read_file(home.path + "/job.log"); }
    // The number of the line "label= number" of the printed summary (in a time-dependent run
    // the summary at a time goes to job_1.p01); NaN without one.
    double labelled(const std::string &label, const char *file = "job.p01") const {
        const std::string text = read_file(home.path + "/" + file);
        const size_t at = text.find("\n " + label + "= ");
        if (at == std::string::npos) return std::nan("");
        return std::strtod(text.c_str() + at + label.size() + 4, nullptr);
    }
};

// A plane script: Poisson's equation with u = 0 on the outlines, the area printed as 'area'.
std::string plane_script(const std::string &boundaries) {
    return "TITLE 'Plane'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n" +
           boundaries + "PLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\nEND\n";
}

// An outline that does not return to its start leaves its region open: the second square of
// two lost its edges in the domain build (the run reported half the area), the only one gave
// an unplaced mesh failure. Both stop at the region's statement; closed, the two squares mesh
// whole.
TEST_F(DomainRun, ARegionWhoseOutlineDoesNotCloseStopsAtItsStatement) {
    const char *first = "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) ";
    const char *second = "  REGION 2\n    START(1,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) ";
    const struct {
        std::string boundaries;
        const char *error; // the log's error with its place; null: the run succeeds
    } cases[] = {
        {std::string(first) + "TO CLOSE\n" + second + "\n",
         "***** Line 9 Col 9:\nRegion 2 Boundary is broken at (1,0,0)\n"},
        {std::string(first) + "\n",
         "***** Line 7 Col 9:\nRegion 1 Boundary is broken at (0,0,0)\n"},
        // An EXCLUDE is an outline too.
        {std::string(first) +
             "TO CLOSE\n  EXCLUDE\n    START(0.2,0.2) LINE TO (0.4,0.2) TO (0.4,0.4)\n",
         "***** Line 9 Col 10:\nRegion 2 Boundary is broken at (0.2,0.2,0)\n"},
        // Drawn in two paths, an outline closes all the same.
        {"  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1)\n"
         "    START(1,1) LINE TO (0,1) TO (0,0)\n" +
             std::string(second) + "TO CLOSE\n",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.boundaries);
        const int status = run(plane_script(c.boundaries));
        const std::string text = log();
        if (!c.error) {
            EXPECT_EQ(status, 0) << text;
            EXPECT_NEAR(labelled("area"), 2, 1e-12) << text;
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_EQ(text.find("Mesh Generation Failed"), std::string::npos) << text;
    }
}

// A unit cube of two surfaces with a NODE POINT: one above the top surface or beside the plan
// was dropped without a word, and the room it added to the domain's bounds made the whole
// mesh coarse. It stops where it is written; on the top surface or inside, it is meshed.
TEST_F(DomainRun, ANodePointOutsideTheLayersStopsAtThePoint) {
    const struct {
        const char *point;
        bool inside;
    } cases[] = {
        {"(0.5, 0.5, 3)", false},  {"(0.5, 0.5, -0.25)", false}, {"(1.5, 0.5, 0.5)", false},
        {"(0.5, 0.5, 0.5)", true}, {"(0.25, 0.5, 1)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        const int status = run(
            std::string("TITLE 'Cube'\nCOORDINATES cartesian3\nSELECT ngrid = 4\nVARIABLES\n"
                        "  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nEXTRUSION\n"
                        "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
                        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                        "TO (0,1) TO CLOSE\n    NODE POINT ") +
            c.point + "\nPLOTS\n  SUMMARY PRINT\n    REPORT vol_integral(1) AS 'volume'\nEND\n");
        const std::string text = log();
        if (c.inside) {
            EXPECT_EQ(status, 0) << text;
            EXPECT_NEAR(labelled("volume"), 1, 1e-12) << text;
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(text.find("***** Line 14 Col "), std::string::npos) << text;
        EXPECT_NE(text.find(":\nFixed Point is Outside Domain!\n"), std::string::npos) << text;
    }
}

// A NODE POINT of a layered cube with a POINT VALUE: inside a layer, on the top surface and on
// the surface between two layers, the point is a node of the mesh and the solution there is
// the value given. The condition was dropped without a word (the node point's joint in the
// layered domain kept neither the condition nor the regions around it), and the solution
// there was that of the Poisson problem without it, about 0.07.
TEST_F(DomainRun, ANodePointOfALayeredDomainKeepsItsPointValue) {
    const struct {
        const char *surfaces;
        const char *point;
    } cases[] = {
        {"  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n", "0.37, 0.41, 0.5"},
        {"  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n", "0.37, 0.41, 1"},
        {"  SURFACE 'bottom' z = 0\n  SURFACE 'middle' z = 0.5\n  SURFACE 'top' z = 1\n",
         "0.37, 0.41, 0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.surfaces) + c.point);
        const int status =
            run(std::string("TITLE 'Cube'\nCOORDINATES cartesian3\nSELECT ngrid = 4\nVARIABLES\n"
                            "  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nEXTRUSION\n") +
                c.surfaces +
                "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) "
                "TO (0,1) TO CLOSE\n    NODE POINT (" +
                c.point + ") POINT VALUE(u) = 5\nPLOTS\n  SUMMARY PRINT\n" +
                "    REPORT vol_integral(1) AS 'volume'\n    REPORT val(u, " + c.point +
                ") AS 'atpoint'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        EXPECT_NEAR(labelled("volume"), 1, 1e-12) << text;
        EXPECT_NEAR(labelled("atpoint"), 5, 1e-9) << text;
    }
}

// NODE POINTs inside the layer of a unit cube (NGRID 10), each with a POINT VALUE, where
// u = x^2 + y^2 + z^2 holds on the outside and div(grad(u)) = 6: the value at each point is
// the one given, and with the exact value given there, the solution is exact. The front's
// advances end on the waiting points; two points a tenth apart left it unable to close
// ("Mesh Generation Failed"), as points anywhere within a unit drew steps from across the cube.
TEST_F(DomainRun, NodePointsInsideALayerHoldTheirValues) {
    const struct {
        const char *points[2];
        double values[2];
    } cases[] = {
        {{"0.5, 0.5, 0.5", "0.37, 0.41, 0.53"}, {5, 7}},
        {{"0.45, 0.5, 0.5", "0.55, 0.5, 0.5"}, {5, 7}},
        {{"0.45, 0.5, 0.5", "0.55, 0.5, 0.5"}, {0.7025, 0.8025}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.points[0]) + " / " + c.points[1]);
        std::string script =
            "TITLE 'Cube'\nCOORDINATES cartesian3\nSELECT ngrid = 10\nVARIABLES\n  u\n"
            "DEFINITIONS\n  exact = x^2 + y^2 + z^2\nEQUATIONS\n  div(grad(u)) = 6\n"
            "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
            "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
            "  REGION 1\n    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) "
            "TO CLOSE\n";
        for (int i = 0; i < 2; ++i)
            script += std::string("    NODE POINT (") + c.points[i] +
                      ") POINT VALUE(u) = " + std::to_string(c.values[i]) + "\n";
        script += "PLOTS\n  SUMMARY PRINT\n    REPORT vol_integral(1) AS 'volume'\n"
                  "    REPORT vol_integral(u - exact) AS 'error'\n";
        for (int i = 0; i < 2; ++i)
            script += std::string("    REPORT val(u, ") + c.points[i] + ") AS 'p" +
                      std::to_string(i + 1) + "'\n";
        script += "END\n";
        const int status = run(script);
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        EXPECT_NEAR(labelled("volume"), 1, 1e-12) << text;
        EXPECT_NEAR(labelled("p1"), c.values[0], 1e-9) << text;
        EXPECT_NEAR(labelled("p2"), c.values[1], 1e-9) << text;
        if (c.values[0] < 1) {
            EXPECT_NEAR(labelled("error"), 0, 1e-9) << text;
        }
    }
}

// A plate periodic in x and in y: its corners lie on both maps, which the domain build took
// for a joint with two different images ("Multiple Periodic Images of Point"). Each corner now
// goes to its image through the images of its images, so that all four are one unknown.
// -div(grad(u)) + u = f for the doubly periodic u = sin(kx) cos(ky) + cos(kx + ky) + 2,
// k = 2 pi, on grids refined at the corners too.
TEST_F(DomainRun, APlatePeriodicInXAndYSolvesToItsExactSolution) {
    const int status =
        run("TITLE 'Doubly periodic'\nSELECT errlim = 1e-4\nVARIABLES\n  u\nDEFINITIONS\n"
            "  k = 2*pi\n  exact = sin(k*x)*cos(k*y) + cos(k*x + k*y) + 2\nEQUATIONS\n"
            "  div(grad(u)) - u + 2*k^2*sin(k*x)*cos(k*y) + 2*k^2*cos(k*x + k*y) + exact = 0\n"
            "BOUNDARIES\n  REGION 1\n    START(0,0)\n    PERIODIC(x, y+1) LINE TO (1,0)\n"
            "    PERIODIC(x-1, y) LINE TO (1,1)\n    LINE TO (0,1) TO CLOSE\nPLOTS\n"
            "  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\n"
            "    REPORT sqrt(integral((u - exact)^2)) AS 'error'\n"
            "    REPORT val(u, 0, 0) AS 'c00'\n    REPORT val(u, 1, 0) AS 'c10'\n"
            "    REPORT val(u, 0, 1) AS 'c01'\n    REPORT val(u, 1, 1) AS 'c11'\nEND\n");
    const std::string text = log();
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("GRID 2 "), std::string::npos) << text;
    EXPECT_NEAR(labelled("area"), 1, 1e-12);
    EXPECT_LT(labelled("error"), 1e-3);
    const double corner = labelled("c00");
    EXPECT_NEAR(corner, 3, 1e-3);
    for (const char *other : {"c10", "c01", "c11"})
        EXPECT_EQ(labelled(other), corner) << other;
}

// The plate extruded: a block periodic in x and in y, whose corner columns lie on both maps.
// The build took them for points with two images ("Multiple Periodic Images of Point"); meshed
// with one image each, the first regrid found a split edge's images through the one image of
// each end, a node of the wrong wall, and ended in an internal refinement error.
// -div(grad(u)) + u = f for u = sin(kx) cos(ky) cos(z) + cos(kx + ky) + z^2 + 2, k = 2 pi, its
// values on the bottom and top, over a few regrids in each order of element.
TEST_F(DomainRun, ABlockPeriodicInXAndYRefinesAndSolvesToItsExactSolution) {
    const struct {
        const char *selects;
        double error;
    } cases[] = {
        {"SELECT errlim = 1e-3\n", 1.5e-3},
        {"SELECT order = 1\nSELECT ngrid = 4\nSELECT errlim = 1e-2\n", 0.04},
        {"SELECT order = 3\nSELECT ngrid = 4\nSELECT errlim = 3e-4\n", 2e-3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selects);
        const int status = run(
            std::string("TITLE 'Doubly periodic block'\nCOORDINATES cartesian3\n") + c.selects +
            "VARIABLES\n  u\nDEFINITIONS\n  k = 2*pi\n  a = sin(k*x)*cos(k*y)*cos(z)\n"
            "  b = cos(k*x + k*y)\n  exact = a + b + z^2 + 2\nEQUATIONS\n"
            "  div(grad(u)) - u + (2*k^2 + 1)*a + 2*k^2*b - 2 + exact = 0\nEXTRUSION\n"
            "  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
            "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
            "  REGION 1\n    START(0,0)\n    PERIODIC(x, y+1) LINE TO (1,0)\n"
            "    PERIODIC(x-1, y) LINE TO (1,1)\n    LINE TO (0,1) TO CLOSE\nPLOTS\n"
            "  SUMMARY PRINT\n    REPORT vol_integral(1) AS 'volume'\n"
            "    REPORT sqrt(vol_integral((u - exact)^2)) AS 'error'\n"
            "    REPORT val(u, 0, 0, 0.5) AS 'c00'\n    REPORT val(u, 1, 0, 0.5) AS 'c10'\n"
            "    REPORT val(u, 0, 1, 0.5) AS 'c01'\n    REPORT val(u, 1, 1, 0.5) AS 'c11'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        EXPECT_NE(text.find("GRID 3 "), std::string::npos) << text;
        EXPECT_NEAR(labelled("volume"), 1, 1e-12);
        EXPECT_LT(labelled("error"), c.error);
        // The four columns are one column: the same values up to the solver's tolerance.
        const double corner = labelled("c00");
        EXPECT_NEAR(corner, 3.25, 0.02);
        for (const char *other : {"c10", "c01", "c11"})
            EXPECT_NEAR(labelled(other), corner, 1e-5) << other;
    }
}

// The block with a wavy surface, periodic in x and in y or in x alone, the wave on its top or
// on a middle surface. At the default grid the first 3D front stopped with "Mesh Generation
// Failed": an advance near the crest turned a face past the face beside it and left a cavity
// of negative volume that nothing could close. The wave has no mean, so the volume is 1 up to
// the curved cells' error; u = sin(kx) cos(ky) + z^2, k = 2 pi, is periodic both ways and has
// no flux through the walls y = 0 and y = 1 of the block periodic in x alone.
TEST_F(DomainRun, AWavyBlockPeriodicInXAndYMeshesAndSolvesToItsExactSolution) {
    const char *both = "    PERIODIC(x, y+1) LINE TO (1,0)\n";
    const char *one = "    LINE TO (1,0)\n";
    const char *top = "  SURFACE 'top' z = 1 + %s*sin(k*x)*cos(k*y)\n";
    const char *middle =
        "  SURFACE 'middle' z = 0.5 + %s*sin(k*x)*cos(k*y)\n  SURFACE 'top' z = 1\n";
    const struct {
        const char *ngrid; // empty: the default
        const char *amplitude;
        const char *bottom_edge;
        const char *surfaces;
    } cases[] = {
        {"", "0.1", both, top},
        {"10", "0.05", one, top},
        {"13", "0.1", one, top},
        {"8", "0.1", both, middle},
    };
    for (const auto &c : cases) {
        char surfaces[200];
        snprintf(surfaces, sizeof surfaces, c.surfaces, c.amplitude);
        const std::string ngrid = *c.ngrid ? std::string("SELECT ngrid = ") + c.ngrid + "\n" : "";
        const std::string script =
            "TITLE 'Wavy periodic block'\nCOORDINATES cartesian3\n" + ngrid +
            "SELECT errlim = 1e-3\nVARIABLES\n  u\nDEFINITIONS\n  k = 2*pi\n"
            "  exact = sin(k*x)*cos(k*y) + z^2\nEQUATIONS\n"
            "  div(grad(u)) + 2*k^2*sin(k*x)*cos(k*y) - 2 = 0\nEXTRUSION\n"
            "  SURFACE 'bottom' z = 0\n" +
            surfaces +
            "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n"
            "  SURFACE 'top' VALUE(u) = exact\n  REGION 1\n    START(0,0)\n" +
            c.bottom_edge +
            "    PERIODIC(x-1, y) LINE TO (1,1)\n    LINE TO (0,1) TO CLOSE\nPLOTS\n"
            "  SUMMARY PRINT\n    REPORT vol_integral(1) AS 'volume'\n"
            "    REPORT sqrt(vol_integral((u - exact)^2)) AS 'error'\n"
            "    REPORT val(u, 0, 0.3, 0.5) AS 'west'\n    REPORT val(u, 1, 0.3, 0.5) AS "
            "'east'\nEND\n";
        SCOPED_TRACE(script);
        const int status = run(script);
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        EXPECT_NEAR(labelled("volume"), 1, 1e-5);
        EXPECT_LT(labelled("error"), 2e-3);
        // On the periodic wall x = 0 the exact value is z^2; the wall x = 1 is the same place
        // (up to how closely a point is found in a curved cell).
        EXPECT_NEAR(labelled("west"), 0.25, 5e-3);
        EXPECT_NEAR(labelled("east"), labelled("west"), 1e-4);
    }
}

// A block periodic in x whose other walls, the image wall x = 0 too, hold the exact values,
// for solutions the quadratic and cubic bases hold. The source of a node on the wall x = 1
// went to its image's row after that row had been cleared for its value condition: the solve
// then moved the held values of the wall x = 0 off their condition (error 1.8e-4 where the
// same block with values on all walls is exact). A tight errlim asks the solver for the
// answer to rounding; without regrids, the grid the run starts on.
TEST_F(DomainRun, ABlockPeriodicInXWithValuesOnItsImageWallIsExact) {
    const struct {
        const char *order, *exact, *source;
    } cases[] = {
        {"2", "z^2 + 1", "2"},
        {"3", "z^2 + 1", "2"},
        {"2", "y^2 + 0.3*y + z^2 - y*z + 1", "4"},
        {"3", "y^2 + 0.3*y + z^2 - y*z + 1", "4"},
    };
    for (const auto &c : cases) {
        const std::string script =
            std::string("TITLE 'Periodic block with values'\nCOORDINATES cartesian3\n") +
            "SELECT order = " + c.order + "\nSELECT errlim = 1e-7\nSELECT regrid = off\n" +
            "VARIABLES\n  u\nDEFINITIONS\n  exact = " + c.exact +
            "\nEQUATIONS\n  div(grad(u)) = " + c.source +
            "\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
            "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
            "  REGION 1\n    START(0,0)\n    VALUE(u) = exact LINE TO (1,0)\n"
            "    PERIODIC(x-1, y) LINE TO (1,1)\n    VALUE(u) = exact LINE TO (0,1)\n"
            "    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
            "    REPORT sqrt(vol_integral((u - exact)^2)) AS 'error'\nEND\n";
        SCOPED_TRACE(script);
        const int status = run(script);
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        EXPECT_LT(labelled("error"), 1e-8);
    }
}

// The block in time: a periodic bump spreads out, cells split where it is steep and merge
// back as it flattens, also along the corner columns, where all the images of a split merge
// together. Nothing leaves through the insulated bottom and top, so the mass stays (to what
// the merges lose of the values they drop). Cut in half by a contact through the bump's
// middle, and with the bump moved onto the wall, the block also splits and merges the edges
// where the contact meets the walls, each with its twin, its image and its twin's image; the
// contact passes heat on and keeps the mass too, and the corners are read just below it.
TEST_F(DomainRun, ABlockPeriodicInXAndYRegridsInTimeAndKeepsItsMass) {
    const struct {
        const char *name, *layers, *contact, *height, *bump_y;
        double mass;
    } cases[] = {
        {"one layer", "", "", "0.5", "0.1", 1e-3},
        {"a contact in the middle",
         "  LAYER 'lower'\n  SURFACE 'middle' z = 0.5\n  LAYER 'upper'\n",
         "  SURFACE 'middle' CONTACT(u) = JUMP(u)\n", "0.49", "0", 2e-3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string z = c.height;
        const int status =
            run("TITLE 'Doubly periodic block in time'\nCOORDINATES cartesian3\nSELECT ngrid = 3\n"
                "SELECT errlim = 2e-2\nVARIABLES\n  u (threshold = 0.1)\nDEFINITIONS\n  k = 2*pi\n"
                "  g = exp(4*(cos(k*(x-0.1)) + cos(k*(y-" +
                std::string(c.bump_y) +
                ")) - 2))*exp(-20*(z-0.5)^2)\n"
                "INITIAL VALUES\n  u = g\nEQUATIONS\n  dt(u) = 0.1*div(grad(u))\nEXTRUSION\n"
                "  SURFACE 'bottom' z = 0\n" +
                std::string(c.layers) +
                "  SURFACE 'top' z = 1\nBOUNDARIES\n"
                "  SURFACE 'bottom' NATURAL(u) = 0\n  SURFACE 'top' NATURAL(u) = 0\n" +
                c.contact +
                "  REGION 1\n"
                "    START(0,0)\n    PERIODIC(x, y+1) LINE TO (1,0)\n"
                "    PERIODIC(x-1, y) LINE TO (1,1)\n    LINE TO (0,1) TO CLOSE\nTIME 0 TO 0.1\n"
                "PLOTS\n  FOR t = 0.1\n  SUMMARY PRINT\n    REPORT vol_integral(u) AS 'mass'\n"
                "    REPORT vol_integral(g) AS 'start'\n    REPORT val(u, 0, 0, " +
                z + ") AS 'c00'\n    REPORT val(u, 1, 0, " + z +
                ") AS 'c10'\n    REPORT val(u, 0, 1, " + z +
                ") AS 'c01'\n    REPORT val(u, 1, 1, " + z + ") AS 'c11'\nEND\n");
        const std::string text = log();
        ASSERT_EQ(status, 0) << text;
        const char *at = "job_1.p01";
        EXPECT_NEAR(labelled("mass", at) / labelled("start", at), 1, c.mass);
        const double corner = labelled("c00", at);
        EXPECT_GT(corner, 0.1);
        for (const char *other : {"c10", "c01", "c11"})
            EXPECT_NEAR(labelled(other, at), corner, 1e-5) << other;
    }
}

// A grid count below 0 stops the run at its statement; it meshed as if no count were given
// (or 1 where one was), never saying so.
TEST_F(DomainRun, ANegativeGridCountStopsAtItsSelector) {
    const struct {
        const char *select, *error;
    } cases[] = {
        {"  NGRID = -5\n", "***** Line 3 Col 8:\nNGRID cannot be negative\n"},
        {"  NGRID = 4 NGRIDY = -(2)\n", "***** Line 3 Col 19:\nNGRIDY cannot be negative\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select);
        const std::string script =
            "TITLE 'Plane'\nSELECT\n" + std::string(c.select) +
            "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
            "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n"
            "  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\nEND\n";
        EXPECT_EQ(run(script), 1);
        EXPECT_NE(log().find(c.error), std::string::npos) << log();
    }
}

// An EXCLUDE in a line is a hole in it, whether it is drawn before or after the region, inside
// it or over its end: its length is gone and its ends are free. u'' = -1 with u(0) = 0 and
// u' = 0 at the hole gives u = x (2a - x) / 2 up to the hole at a. The interval was meshed
// as part of the region (a length of 1, u(0.4) = 0.12).
TEST_F(DomainRun, AnExcludedIntervalIsAHoleInTheLine) {
    const char *region =
        "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    const struct {
        const char *exclude;
        bool before;
        double length, a; // the length left; the start of the hole
    } cases[] = {
        {"  EXCLUDE\n    START(0.4) LINE TO (0.6)\n", false, 0.8, 0.4},
        {"  EXCLUDE\n    START(0.4) LINE TO (0.6)\n", true, 0.8, 0.4},
        {"  EXCLUDE\n    START(0.8) LINE TO (1.5)\n", false, 0.8, 0.8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.exclude) + (c.before ? "before" : "after"));
        const std::string boundaries =
            c.before ? std::string(c.exclude) + region : std::string(region) + c.exclude;
        const std::string script =
            "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n"
            "  div(grad(u)) + 1 = 0\nBOUNDARIES\n" +
            boundaries +
            "PLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'length'\n"
            "    REPORT val(u, 0.2) AS 'inside'\n    REPORT val(u, " +
            std::to_string(c.a) + ") AS 'edge'\nEND\n";
        EXPECT_EQ(run(script), 0) << log();
        EXPECT_NEAR(labelled("length"), c.length, 1e-12) << log();
        EXPECT_NEAR(labelled("inside"), 0.2 * (2 * c.a - 0.2) / 2, 1e-9);
        EXPECT_NEAR(labelled("edge"), c.a * c.a / 2, 1e-9);
    }
}

// An arc whose radius is half its chord is a half circle; the radius's sign says which way it
// turns, as for a longer radius: positive anticlockwise, so that in an outline running
// anticlockwise it bulges out of the square of side 2 (area 4 + pi/2), negative into it
// (4 - pi/2). The sign was ignored and the side left to the angles: the right side's arc
// always bulged in, the left side's always out.
TEST_F(DomainRun, AHalfCircleArcTurnsTheWayItsRadiusSignSays) {
    const double pi = std::acos(-1.0);
    const struct {
        const char *outline;
        double area, xmin, xmax;
    } cases[] = {
        {"START(0, 0) LINE TO (2, 0) ARC(RADIUS = 1) TO (2, 2) LINE TO (0, 2) TO CLOSE", 4 + pi / 2,
         0, 3},
        {"START(0, 0) LINE TO (2, 0) ARC(RADIUS = -1) TO (2, 2) LINE TO (0, 2) TO CLOSE",
         4 - pi / 2, 0, 2},
        {"START(0, 2) ARC(RADIUS = 1) TO (0, 0) LINE TO (2, 0) TO (2, 2) TO CLOSE", 4 + pi / 2, -1,
         2},
        {"START(0, 2) ARC(RADIUS = -1) TO (0, 0) LINE TO (2, 0) TO (2, 2) TO CLOSE", 4 - pi / 2, 0,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outline);
        const std::string script =
            "TITLE 'Half circle'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
            "BOUNDARIES\n  REGION 'r'\n    " +
            std::string(c.outline) +
            "\nPLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\n"
            "    REPORT globalmin(x) AS 'xmin'\n    REPORT globalmax(x) AS 'xmax'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        EXPECT_NEAR(labelled("area"), c.area, 2e-5);
        EXPECT_NEAR(labelled("xmin"), c.xmin, 1e-3);
        EXPECT_NEAR(labelled("xmax"), c.xmax, 1e-3);
    }
}

// Two arcs between the same two points, a chord of 1 apart, bulging to either side of it close
// a hole, whichever way the radius's sign turns them: of radius 1/2 two half circles (a hole
// of pi/4 in the square of side 2, its boundary pi long), of a radius R a hair longer the two
// short arcs, each 2 R asin(1/(2R)) long, about centres sqrt(R^2 - 1/4) off the chord. The
// second arc was taken for the first one run backwards (same ends, centre and radius within
// their tolerances) and dropped: the square was meshed whole (area 4, the hole's boundary 0).
TEST_F(DomainRun, TwoArcsBetweenTheSamePointsCloseAHole) {
    for (const double radius : {0.5, -0.5, 0.500001}) {
        SCOPED_TRACE(radius);
        const double r = std::fabs(radius);
        const double half = std::asin(0.5 / r);
        const double hole = 2 * (r * r * half - 0.5 * std::sqrt(r * r - 0.25));
        char arc[64];
        std::snprintf(arc, sizeof arc, "ARC(RADIUS = %.9g)", radius);
        const std::string script =
            "TITLE 'Round hole'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 4\n"
            "BOUNDARIES\n  REGION 'r'\n    START(0, 0) VALUE(u) = x^2 + y^2 LINE TO (2, 0) "
            "TO (2, 2) TO (0, 2) TO CLOSE\n  EXCLUDE 'h'\n    START 'h' (1.5, 1) " +
            std::string(arc) + " TO (0.5, 1) " + arc +
            " TO (1.5, 1)\nPLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\n"
            "    REPORT bintegral(1, 'h') AS 'rim'\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        EXPECT_NEAR(labelled("area"), 4 - hole, 2e-5);
        EXPECT_NEAR(labelled("rim"), 4 * r * half, 2e-5);
    }
}

// EXCLUDE blocks that cut away the whole of the regions stop the run at the EXCLUDE (the last
// of several), in a line, a plane and a layered domain alike, whether or not the hole's
// outline runs along the region's; a line left shorter than its tolerance counts as cut away.
// The line was "solved" on a mesh without a node (exit 0, a time run writing VTK, netCDF and
// transfer files of no points), and so was the layered domain. Blocks that outline no region
// at all stop at END.
TEST_F(DomainRun, AnExcludeThatLeavesNothingStopsAtItsStatement) {
    const std::string line_head = "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                                  "EQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n";
    const std::string rod =
        "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    const std::string line_end =
        "PLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'length'\nEND\n";
    const std::string time_line =
        "TITLE 'Rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\nEQUATIONS\n"
        "  dt(u) = div(grad(u)) + 1\nBOUNDARIES\n" +
        rod +
        "  EXCLUDE\n    START(0) LINE TO (1)\nTIME 0 TO 1\nPLOTS\n  FOR t = 0 BY 0.5 TO 1\n"
        "  VTK(u)\n  CDF(u)\n  TRANSFER(u)\nEND\n";
    const std::string square = "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string held = "START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string plane_head =
        "TITLE 'Plane'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n";
    const std::string block_head = "TITLE 'Block'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\n"
                                   "EQUATIONS\n  div(grad(u)) + 1 = 0\nEXTRUSION\n  z = 0, 1\n"
                                   "BOUNDARIES\n";
    const std::string plane_end = "PLOTS\n  SUMMARY PRINT\n    REPORT integral(1) AS 'area'\nEND\n";
    const std::string covered = "Mesh Generation Failed\nThis EXCLUDE covers all of Region 1: "
                                "nothing of it is left to mesh\n";
    const struct {
        const char *name;
        std::string script;
        std::string error;
    } cases[] = {
        {"line after", line_head + rod + "  EXCLUDE\n    START(0) LINE TO (1)\n" + line_end,
         "***** Line 11 Col 10:\n" + covered},
        {"line before", line_head + "  EXCLUDE\n    START(1) LINE TO (0)\n" + rod + line_end,
         "***** Line 9 Col 10:\n" + covered},
        {"line all but 1e-12",
         line_head + rod + "  EXCLUDE\n    START(0) LINE TO (0.999999999999)\n" + line_end,
         "***** Line 11 Col 10:\n" + covered},
        {"line in two pieces",
         line_head + rod +
             "  EXCLUDE\n    START(0) LINE TO (0.5)\n  EXCLUDE\n    START(0.5) LINE TO (1)\n" +
             line_end,
         "***** Line 13 Col 10:\nMesh Generation Failed\nThis EXCLUDE and those before it cover "
         "all of Region 1: nothing of it is left to mesh\n"},
        {"time line", time_line, "***** Line 11 Col 10:\n" + covered},
        {"plane", plane_head + "  REGION 1\n    " + held + "  EXCLUDE\n    " + square + plane_end,
         "***** Line 9 Col 10:\n" + covered},
        {"layers", block_head + "  REGION 1\n    " + held + "  EXCLUDE\n    " + square + plane_end,
         "***** Line 13 Col 10:\n" + covered},
        {"line of an exclude alone", line_head + "  EXCLUDE\n    START(0) LINE TO (1)\n" + line_end,
         "***** Line 14 Col 4:\nNo REGION Specified\n"},
        {"plane of a feature alone",
         plane_head + "  FEATURE\n    START(0,0) LINE TO (1,1)\n" + plane_end,
         "***** Line 12 Col 4:\nNo REGION Specified\n"},
        {"layers of an exclude alone", block_head + "  EXCLUDE\n    " + square + plane_end,
         "***** Line 16 Col 4:\nNo REGION Specified\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_test::temp_folder fresh;
        write_file(fresh.path + "/job.pde", c.script);
        EXPECT_EQ(run_test::run_program(fresh.path, {"-S", "job.pde"}, run_test::hang_limit), 1);
        const std::string text = read_file(fresh.path + "/job.log");
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_EQ(text.find("GRID 1"), std::string::npos) << text;
        // Nothing is exported of a mesh that was never made.
        for (const char *file : {"/job_01.vtk", "/job_02.cdf", "/job_03.dat", "/job.p01"})
            EXPECT_FALSE(std::filesystem::exists(fresh.path + file)) << file;
    }
}

// A run given no room for what it asks: whatever the sanitizers reserve of the address space
// leaves no limit to test within.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A grid count whose first mesh the node limit or the memory cannot hold stops the run at
// once at its selector (or at the NODELIMIT that a script lowered). NGRID = 1e5 over a square
// or a block took memory for a minute until the run ended with "PDEThread has caught an
// unknown exception"; 1e9 over a line was refused as an unplaced mesh failure; within 600 MB,
// NGRID = 3000 took what there was. A mesh that spacing controls make finer than NODELIMIT
// allows fails at the NODELIMIT, and so does one that the estimate let begin: each with the
// count the mesh needs (counted, or measured from the area covered when the mesh would be far
// past the limit), where it failed with "Mesh Generation Failed". Every count is of all the
// mesh's nodes, its cells' side nodes with their corners, as the log counts them (the square
// of NGRID 15 has 299 corners and 1133 nodes). Each runs within 2 GB, should a refusal fail
// to come.
TEST_F(DomainRun, AGridTooFineForItsLimitsStopsAtItsSelector) {
    const std::string line = "COORDINATES\n  cartesian1\n";
    const std::string rod =
        "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    const std::string square =
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string block = "COORDINATES\n  cartesian3\n";
    const std::string layers = "EXTRUSION\n  z = 0, 1\n";
    const std::string nodes = "nodes,\nmore than NODELIMIT = ";
    const struct {
        const char *name;
        std::string coordinates, select, extrusion, boundaries, error;
        uint64_t memory;
    } cases[] = {
        {"plane", "", "  NGRID = 1e5\n", "", square,
         "***** Line 3 Col 8:\nThe first mesh would need about 4.6e+10 " + nodes +
             "40000000 allows\n",
         2000000000},
        {"block", block, "  NGRID = 1e5\n", layers, square,
         "***** Line 5 Col 8:\nThe first mesh would need about 8.1e+15 " + nodes +
             "40000000 allows\n",
         2000000000},
        {"line", line, "  NGRID = 1e9\n", "", rod,
         "***** Line 5 Col 8:\nThe first mesh would need about 2e+09 " + nodes +
             "40000000 allows\n",
         2000000000},
        {"lowered limit", "", "  NODELIMIT = 100\n", "", square,
         "***** Line 3 Col 12:\nThe first mesh would need about 1200 " + nodes + "100 allows\n",
         2000000000},
        {"limit under the mesh's count", "", "  NODELIMIT = 250\n", "", square,
         "***** Line 3 Col 12:\nThe first mesh would need about 1133 " + nodes + "250 allows\n",
         2000000000},
        {"limit just under the mesh's count", "", "  NODELIMIT = 290\n", "", square,
         "***** Line 3 Col 12:\nThe first mesh would need about 1133 " + nodes + "290 allows\n",
         2000000000},
        {"spacing past the limit", "", "  NGRID = 10\n  NODELIMIT = 2000\n", "",
         "  REGION 1\n    MESH_SPACING = 0.005\n" + square.substr(square.find("    START")),
         "***** Line 4 Col 12:\nThe first mesh would need about 190000 " + nodes + "2000 allows\n",
         2000000000},
        {"memory", "", "  NGRID = 3000\n", "", square,
         "***** Line 3 Col 8:\nThe first mesh would need about 4.2e+07 nodes,\nmore than the ",
         600000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (sanitized && std::string(c.name) == "memory") continue;
        write_file(home.path + "/job.pde",
                   "TITLE 'Fine'\n" + c.coordinates + "SELECT\n" + c.select +
                       "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n" + c.extrusion +
                       "BOUNDARIES\n" + c.boundaries + "END\n");
        std::chrono::duration<double> took{0};
        EXPECT_EQ(run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit, &took,
                                        nullptr, sanitized ? 0 : c.memory),
                  1);
        EXPECT_NE(log().find(c.error), std::string::npos) << log();
        EXPECT_LT(took.count(), 60);
    }
}

// The node counts of a run's log ("Nodes=" of its GRID and Step lines), in order.
std::vector<long> logged_nodes(const std::string &log) {
    std::vector<long> counts;
    for (size_t at = log.find(" Nodes="); at != std::string::npos; at = log.find(" Nodes=", at + 1))
        counts.push_back(std::strtol(log.c_str() + at + 7, nullptr, 10));
    return counts;
}

// NODELIMIT counts the nodes as the log does, all of them (the side nodes of the quadratic
// cells with their corners), for the first mesh and for every refinement, and the mesh keeps
// to it. A first mesh of N nodes runs under NODELIMIT = N and is refused under N - 1 with its
// count, on a line, a plane and a block. The refinement of a steady run, a time run and a time
// run's initial values stops at the first split that would pass the limit, and says the limit
// was reached. The first mesh was limited by its corners alone (a square of 1133 nodes passed
// NODELIMIT = 1000; 250 named "about 299 nodes"; a block was not limited at all), and the
// refinement went on while the nodes were within the limit, passing it with its last split
// (3002 or 3003 nodes for 3000).
TEST_F(DomainRun, TheNodeLimitCountsTheNodesOfTheLogAndHolds) {
    const std::string rod = "COORDINATES\n  cartesian1\n";
    const std::string block = "COORDINATES\n  cartesian3\n";
    const std::string layers = "EXTRUSION\n  z = 0, 1\n";
    const std::string line_outline =
        "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    const std::string square_outline =
        "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    // A source peaked at (0.3, 0.6, 0.5) that the first mesh does not resolve.
    const std::string peak = "1000*exp(-200*((x-0.3)^2";
    const struct {
        const char *name;
        std::string coordinates, extrusion, boundaries, source;
    } shapes[] = {
        {"line", rod, "", line_outline, peak + "))"},
        {"plane", "", "", square_outline, peak + " + (y-0.6)^2))"},
        {"block", block, layers, square_outline, peak + " + (y-0.6)^2 + (z-0.5)^2))"},
    };
    auto script = [](const auto &shape, const std::string &select, const std::string &source,
                     bool timed) {
        std::string s = "TITLE 'Limited'\n" + shape.coordinates + "SELECT\n" + select +
                        "VARIABLES\n  u(threshold=0.01)\n";
        if (timed) s += "INITIAL VALUES\n  u = " + source + "/1000\n";
        s += "EQUATIONS\n";
        s += timed ? "  dt(u) = 0.01*div(grad(u))\n" : "  div(grad(u)) + " + source + " = 0\n";
        s += shape.extrusion + "BOUNDARIES\n" + shape.boundaries;
        if (timed) s += "TIME 0 TO 0.05\n";
        return s + "END\n";
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string grid = shape.coordinates == block ? "  NGRID = 4\n" : "";
        // The first mesh, as the log counts it.
        ASSERT_EQ(run(script(shape, grid + "  REGRID = OFF\n", "0", false)), 0) << log();
        const std::vector<long> first = logged_nodes(log());
        ASSERT_FALSE(first.empty()) << log();
        const long n = first.front();
        ASSERT_EQ(
            run(script(shape, grid + "  REGRID = OFF\n  NODELIMIT = " + std::to_string(n) + "\n",
                       "0", false)),
            0)
            << log();
        EXPECT_EQ(logged_nodes(log()).front(), n) << log();
        ASSERT_EQ(
            run(script(shape, grid + "  NODELIMIT = " + std::to_string(n - 1) + "\n", "0", false)),
            1)
            << log();
        EXPECT_NE(log().find("\nThe first mesh would need about " + std::to_string(n) +
                             " nodes,\nmore than NODELIMIT = " + std::to_string(n - 1) +
                             " allows\n"),
                  std::string::npos)
            << log();

        // The refinements, with room for a few dozen nodes above the first mesh.
        const long limit = n + 60;
        const std::string limited =
            grid + "  ERRLIM = 1e-8\n  NODELIMIT = " + std::to_string(limit) + "\n";
        for (bool timed : {false, true}) {
            SCOPED_TRACE(timed ? "time run" : "steady run");
            ASSERT_EQ(run(script(shape, limited, shape.source, timed)), 0) << log();
            const std::vector<long> counts = logged_nodes(log());
            ASSERT_FALSE(counts.empty()) << log();
            EXPECT_LE(*std::max_element(counts.begin(), counts.end()), limit) << log();
            EXPECT_GT(*std::max_element(counts.begin(), counts.end()), n) << log();
            const std::string reached = "NODE LIMIT (" + std::to_string(limit) + ") reached: ";
            EXPECT_NE(log().find(reached), std::string::npos) << log();
            if (!timed) continue;
            EXPECT_EQ(log().find(reached), log().rfind(reached)) << log();
            // The initial values of the plane and the block are refined before the first
            // step, up to the limit (the line's first mesh resolves them).
            if (shape.coordinates != rod) {
                EXPECT_GT(counts.front(), n) << log();
            }
        }
    }
}

// Running out of memory ends the run with the memory message, wherever the allocation
// failed: twenty coupled cubic variables over a fine square want more than 600 MB for their
// matrix. The run ended with "PDEThread has caught an unknown exception".
TEST_F(DomainRun, AnAllocationThatFailsEndsTheRunWithTheMemoryMessage) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' reservations leave no memory limit to test";
    std::string names, equations, values;
    for (int i = 1; i <= 20; ++i) {
        const std::string u = "u" + std::to_string(i);
        names += " " + u;
        values += " VALUE(" + u + ") = 0";
        equations += "  " + u + ": div(grad(" + u + "))";
        for (int j = 1; j <= 20; ++j)
            if (j != i) equations += " + u" + std::to_string(j);
        equations += " = 1\n";
    }
    write_file(home.path + "/job.pde",
               "TITLE 'Many'\nSELECT\n  NGRID = 100\n  ORDER = 3\nVARIABLES\n " + names +
                   "\nEQUATIONS\n" + equations + "BOUNDARIES\n  REGION 1\n    START(0,0)" + values +
                   " LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
    EXPECT_EQ(run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit, nullptr,
                                    nullptr, 600000000),
              1);
    EXPECT_NE(log().find("| ***** Memory allocation failed\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("unknown exception"), std::string::npos) << log();
}

} // namespace
