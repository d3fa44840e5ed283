// Elevations along paths, run silently: where a boundary path starts, the stretches of it that
// border a region, how long a curved path is, and which value a printed point takes where the
// path passes into another material.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class ElevationPath : public ::testing::Test, protected run_test::job_home {
protected:
    std::vector<double> numbers(const std::string &file) const {
        return run_test::numbers_of(run_test::read_file(home.path + "/" + file));
    }
    // The number after "Integral=" in a printed page; NaN when there is none.
    double integral(const std::string &file) const {
        const std::string text = run_test::read_file(home.path + "/" + file);
        const size_t at = text.find("Integral=");
        return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + 9, nullptr);
    }
    // The last distance of the axis block of an elevation printed without FORMAT.
    double last_distance(const std::string &file) const {
        const std::string text = run_test::read_file(home.path + "/" + file);
        const size_t axis = text.find(" Distance  ");
        if (axis == std::string::npos) return std::nan("");
        const std::vector<double> block =
            run_test::numbers_of(text.substr(axis + 11, text.find("DATA", axis) - axis - 11));
        if (block.size() < 2) return std::nan("");
        return block.back();
    }
};

std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string point(double x, double y) {
    return "(" + number(x) + ", " + number(y) + ")";
}

// A point of a printed page: distance, x, y, value.
struct printed_point {
    double d, x, y, value;
};

std::vector<printed_point> points_of(const std::vector<double> &numbers) {
    std::vector<printed_point> points;
    for (size_t k = 0; k + 3 < numbers.size(); k += 4)
        points.push_back({numbers[k], numbers[k + 1], numbers[k + 2], numbers[k + 3]});
    return points;
}

// The square of side s from (x0, y0), drawn counter-clockwise from its lower left corner as
// 'outer', u = x + 2y: an elevation of u around it, at nine points, starts at that corner and
// meets the others in the order drawn, at distances s/2 apart. A region laid over the right
// half splits the bottom and the top, and the loop's pieces are no longer numbered in the
// order they are drawn: the elevation then began at the top's middle, (x0 + s/2, y0 + s),
// and in a 3D domain as well. The value printed at each point is u there.
TEST_F(ElevationPath, ABoundaryPathIsMeasuredFromItsStart) {
    const struct square_case {
        double x0, y0, s;
        bool right_half, layered;
    } cases[] = {
        {0, 0, 1, false, false},  {0, 0, 1, true, false}, {10, -3, 2, false, false},
        {10, -3, 2, true, false}, {0, 0, 1, true, true},
    };
    for (const square_case &c : cases) {
        SCOPED_TRACE(std::string(c.layered ? "layered " : "") + "side " + number(c.s) + " from " +
                     point(c.x0, c.y0) + (c.right_half ? " with region 2" : ""));
        const double x0 = c.x0, y0 = c.y0, s = c.s;
        std::string script = "TITLE 'Start'\n";
        if (c.layered) script += "COORDINATES\n  cartesian3\n";
        script += "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n";
        if (c.layered) script += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
        script += "BOUNDARIES\n";
        if (c.layered)
            script += "  SURFACE 'bottom' VALUE(u) = x + 2*y\n"
                      "  SURFACE 'top' VALUE(u) = x + 2*y\n";
        script += "  REGION 1\n    START 'outer' " + point(x0, y0) + " VALUE(u) = x + 2*y\n" +
                  "    LINE TO " + point(x0 + s, y0) + " TO " + point(x0 + s, y0 + s) + " TO " +
                  point(x0, y0 + s) + " TO CLOSE\n";
        if (c.right_half)
            script += "  REGION 2\n    START " + point(x0 + s / 2, y0) + " LINE TO " +
                      point(x0 + s, y0) + " TO " + point(x0 + s, y0 + s) + " TO " +
                      point(x0 + s / 2, y0 + s) + " TO CLOSE\n";
        script += "PLOTS\n  ELEVATION(u) ON 'outer' PRINT(9) FORMAT '#d#b#x#b#y#b#1' NOHEADER\n"
                  "END\n";
        ASSERT_EQ(run(script), 0) << log();
        const std::vector<printed_point> got = points_of(numbers("job.p01"));
        ASSERT_EQ(got.size(), 9u);
        // Around the square: the corner at each quarter of the way.
        const double corners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        for (int32_t k = 0; k < 9; ++k) {
            SCOPED_TRACE("point " + std::to_string(k + 1));
            const double *p = corners[k / 2], *q = corners[std::min(k / 2 + 1, 4)];
            const double f = k % 2 == 0 ? 0 : 0.5;
            const double x = x0 + s * (p[0] + f * (q[0] - p[0]));
            const double y = y0 + s * (p[1] + f * (q[1] - p[1]));
            EXPECT_NEAR(got[k].d, k * s / 2, 1e-9 * s);
            EXPECT_NEAR(got[k].x, x, 1e-9 * s);
            EXPECT_NEAR(got[k].y, y, 1e-9 * s);
            EXPECT_NEAR(got[k].value, x + 2 * y, 1e-6 * (1 + std::fabs(x + 2 * y)));
        }
    }
}

// The plate [0, 2] x [0, 1] from (x0, y0), 'outer' drawn from its lower left corner, with
// region 2 over its right half. Region 1 borders the outline along the bottom's left half and,
// after the stretch beside region 2, along the top's left half and the left side: 3 long, as
// BINTEGRAL measures it; region 2 borders it along 3 in one stretch. The elevation on region 1
// kept only the bottom's half (1 long) when the outline was written through the corners of
// region 2, and ran 3 long when it was not. Both ways it now follows each stretch, the distance
// counting the sides it runs along: thirteen points a quarter apart run from the start to
// (x0 + 1, y0), then from (x0 + 1, y0 + 1) back to the start.
TEST_F(ElevationPath, OnARegionTheElevationFollowsEachStretchOfItsSide) {
    const double offsets[2][2] = {{0, 0}, {5, 2}};
    for (const auto &offset : offsets) {
        const double x0 = offset[0], y0 = offset[1];
        auto at = [&](double x, double y) { return point(x0 + x, y0 + y); };
        std::string pages[2];
        for (const bool corners : {true, false}) {
            SCOPED_TRACE("from " + at(0, 0) + (corners ? ", corners written" : ""));
            const std::string outline = corners ? at(1, 0) + " TO " + at(2, 0) + " TO " + at(2, 1) +
                                                      " TO " + at(1, 1) + " TO " + at(0, 1)
                                                : at(2, 0) + " TO " + at(2, 1) + " TO " + at(0, 1);
            const std::string script =
                "TITLE 'Stretches'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                "BOUNDARIES\n  REGION 1\n    START 'outer' " +
                at(0, 0) + " VALUE(u) = x + 2*y\n    LINE TO " + outline +
                " TO CLOSE\n  REGION 2\n    START " + at(1, 0) + " LINE TO " + at(2, 0) + " TO " +
                at(2, 1) + " TO " + at(1, 1) +
                " TO CLOSE\nPLOTS\n"
                "  ELEVATION(u) ON 'outer' ON REGION 1 PRINT(13) FORMAT '#d#b#x#b#y#b#1' "
                "NOHEADER\n"
                "  ELEVATION(1) ON 'outer' ON REGION 1 PRINT NOHEADER\n"
                "  ELEVATION(1) ON 'outer' ON REGION 2 PRINT NOHEADER\n"
                "  SUMMARY PRINT\n    REPORT(bintegral(1, 'outer', 1)) AS 'first'\n"
                "    REPORT(bintegral(1, 'outer', 2)) AS 'second'\nEND\n";
            ASSERT_EQ(run(script), 0) << log();
            EXPECT_NEAR(printed("job.p04", "first"), 3, 1e-6);
            EXPECT_NEAR(printed("job.p04", "second"), 3, 1e-6);
            EXPECT_NEAR(integral("job.p02"), 3, 1e-7);
            EXPECT_NEAR(last_distance("job.p02"), 3, 1e-9);
            EXPECT_NEAR(integral("job.p03"), 3, 1e-7);
            EXPECT_NEAR(last_distance("job.p03"), 3, 1e-9);
            const std::vector<printed_point> got = points_of(numbers("job.p01"));
            ASSERT_EQ(got.size(), 13u);
            for (int32_t k = 0; k < 13; ++k) {
                SCOPED_TRACE("point " + std::to_string(k + 1));
                const double d = 0.25 * k;
                const double x = d <= 1 ? d : d <= 2 ? 2 - d : 0;
                const double y = d <= 1 ? 0 : d <= 2 ? 1 : 3 - d;
                EXPECT_NEAR(got[k].d, d, 1e-9);
                EXPECT_NEAR(got[k].x, x0 + x, 1e-9);
                EXPECT_NEAR(got[k].y, y0 + y, 1e-9);
                EXPECT_NEAR(got[k].value, x0 + x + 2 * (y0 + y), 1e-6);
            }
            pages[corners ? 0 : 1] = run_test::read_file(home.path + "/job.p01");
        }
        EXPECT_EQ(pages[0], pages[1]);
    }
}

// Curved paths: a hole of radius 0.3 drawn by ARC, a FEATURE circle of the same radius
// elsewhere, and a quarter disc of radius 0.6 whose outline turns from its arc to its straight
// sides. The elevation's distance and its Integral= of 1 are the path's length, which the
// boundary integral measures along the same curved sides: they agree with it to its printed
// digits and with the exact length to the accuracy of the curved cells. The distance summed the
// chords of the plot's refined cells, whose new nodes fell back onto the straight sides of the
// cells they were cut from: 1.9071681 around the hole, 1.2 % long.
TEST_F(ElevationPath, ACurvedPathIsAsLongAsTheIntegralsMeasureIt) {
    const std::string head = "TITLE 'Arcs'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                             "BOUNDARIES\n  REGION 1\n";
    const struct arc_case {
        const char *name;
        std::string boundaries;
        double length;
    } cases[] = {
        {"hole",
         "    START 'outer' (-1, -1) VALUE(u) = x LINE TO (1, -1) TO (1, 1) TO (-1, 1) TO CLOSE\n"
         "    START 'hole' (0.3, 0) NATURAL(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n",
         0.6 * M_PI},
        {"ring",
         "    START 'outer' (10, -3) VALUE(u) = x LINE TO (11, -3) TO (11, -2) TO (10, -2) TO "
         "CLOSE\n  FEATURE\n    START 'ring' (10.8, -2.5) ARC(CENTER = 10.5, -2.5) ANGLE = 360\n",
         0.6 * M_PI},
        {"outer",
         "    START 'outer' (0, 0) VALUE(u) = x LINE TO (0.6, 0) ARC(CENTER = 0, 0) ANGLE = 90 "
         "LINE TO CLOSE\n",
         1.2 + 0.3 * M_PI},
    };
    for (const arc_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("'") + c.name + "'";
        ASSERT_EQ(run(head + c.boundaries + "PLOTS\n  ELEVATION(1) ON " + path +
                      " PRINT NOHEADER\n  SUMMARY PRINT\n    REPORT(bintegral(1, " + path +
                      ")) AS 'measured'\nEND\n"),
                  0)
            << log();
        const double measured = printed("job.p02", "measured");
        EXPECT_NEAR(measured, c.length, 1e-4 * c.length);
        EXPECT_NEAR(last_distance("job.p01"), measured, 1e-7 * c.length);
        EXPECT_NEAR(integral("job.p01"), measured, 1e-7 * c.length);
    }
}

// dx(u) = 1 where x < x0 + 0.5 and 0.25 beyond, where k = 4 (region 2): five printed points
// across, one at the change of material, which takes the piece of the path that ends there, 1
// walking right and 0.25 walking left. The 2D walk printed 0.25 there walking right and 1
// walking left, the 3D walk 1 walking left: the walk moved a vertex of the interface onto the
// path, and the change of material came a few hundred-thousandths of the way early. The walk
// along a 1D mesh keeps the same rule.
TEST_F(ElevationPath, APrintedPointWhereThePathChangesMaterialTakesThePieceThatEndsThere) {
    const struct material_case {
        int32_t dimension;
        double x0, y0;
    } cases[] = {{2, 0, 0}, {2, 10, -3}, {3, 0, 0}, {1, 0, 0}, {1, 10, 0}};
    for (const material_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dimension) + "D from " + point(c.x0, c.y0));
        const double x0 = c.x0, y0 = c.y0;
        auto at = [&](double x, double y) {
            if (c.dimension == 1) return "(" + number(x0 + x) + ")";
            if (c.dimension == 3)
                return "(" + number(x0 + x) + ", " + number(y0 + y) + ", " + number(0.5) + ")";
            return point(x0 + x, y0 + y);
        };
        std::string script = "TITLE 'Materials'\n";
        if (c.dimension != 2)
            script += "COORDINATES\n  cartesian" + std::to_string(c.dimension) + "\n";
        script += "VARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  div(k*grad(u)) = 0\n";
        if (c.dimension == 3)
            script += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
        script += "BOUNDARIES\n  REGION 1\n";
        if (c.dimension == 1) {
            script += "    START " + at(0, 0) + " POINT VALUE(u) = 0 LINE TO " + at(1, 0) +
                      " POINT VALUE(u) = 0.625\n  REGION 2\n    k = 4\n    START " + at(0.5, 0) +
                      " LINE TO " + at(1, 0) + "\n";
        } else {
            script += "    START " + point(x0, y0) + " NATURAL(u) = 0 LINE TO " +
                      point(x0 + 1, y0) + "\n    VALUE(u) = 0.625 LINE TO " +
                      point(x0 + 1, y0 + 1) + "\n    NATURAL(u) = 0 LINE TO " + point(x0, y0 + 1) +
                      "\n    VALUE(u) = 0 LINE TO CLOSE\n  REGION 2\n"
                      "    k = 4\n    START " +
                      point(x0 + 0.5, y0) + " LINE TO " + point(x0 + 1, y0) + " TO " +
                      point(x0 + 1, y0 + 1) + " TO " + point(x0 + 0.5, y0 + 1) + " TO CLOSE\n";
        }
        script += "PLOTS\n  ELEVATION(dx(u)) FROM " + at(0, 0.5) + " TO " + at(1, 0.5) +
                  " PRINT(5) FORMAT '#d#b#x#b#1' NOHEADER\n  ELEVATION(dx(u)) FROM " + at(1, 0.5) +
                  " TO " + at(0, 0.5) + " PRINT(5) FORMAT '#d#b#x#b#1' NOHEADER\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        const struct {
            const char *file;
            double start, step;
            std::vector<double> values;
        } ways[] = {{"job.p01", 0, 0.25, {1, 1, 1, 0.25, 0.25}},
                    {"job.p02", 1, -0.25, {0.25, 0.25, 0.25, 1, 1}}};
        for (const auto &way : ways) {
            SCOPED_TRACE(way.file);
            const std::vector<double> got = numbers(way.file);
            ASSERT_EQ(got.size(), 15u);
            for (size_t k = 0; k < 5; ++k) {
                EXPECT_NEAR(got[3 * k], 0.25 * double(k), 1e-9) << "point " << k + 1;
                EXPECT_NEAR(got[3 * k + 1], x0 + way.start + way.step * double(k), 1e-9)
                    << "point " << k + 1;
                EXPECT_NEAR(got[3 * k + 2], way.values[k], 1e-6) << "point " << k + 1;
            }
        }
    }
}

} // namespace
