// Printouts of elevations at equal distances along a path: which side a point at a corner of
// the path takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class PathPrint : public ::testing::Test, protected run_test::job_home {};

std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// u = x + 2y around a square of side s from (x0, y0), drawn counter-clockwise, with a square
// hole of side s/2 in its middle drawn clockwise. The normal of a path walked the way it was
// drawn is on the left of the way: the derivative of u along it is 2, -1, -2 and 1 on the
// square's bottom, right, top and left sides, and -1, 2, 1 and -2 on the hole's left, top,
// right and bottom sides, the order in which each is drawn. Five points around each path fall
// on its start and its corners: a point at a corner takes the side that ends there, the first
// point the first side. Which side a corner took followed the rounding of the path's lengths:
// around the unit square the side after the corner (2 -1 -2 1 1), around its hole the side
// before it.
TEST_F(PathPrint, APointAtACornerTakesTheSideThatEndsThere) {
    struct square {
        double x0, y0, s;
    } squares[] = {{0, 0, 1}, {10, -3, 1}, {0, 0, 3}, {-7.5, 2.25, 0.3}};
    for (const square &q : squares) {
        SCOPED_TRACE("side " + number(q.s) + " from (" + number(q.x0) + ", " + number(q.y0) + ")");
        auto at = [&](double fx, double fy) {
            return "(" + number(q.x0 + fx * q.s) + ", " + number(q.y0 + fy * q.s) + ")";
        };
        const std::string script =
            "TITLE 'Corners'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n"
            "  REGION 1\n    START 'outer' " +
            at(0, 0) + "\n    VALUE(u) = x + 2*y\n    LINE TO " + at(1, 0) + " TO " + at(1, 1) +
            " TO " + at(0, 1) + " TO CLOSE\n    START 'hole' " + at(0.25, 0.25) +
            "\n    VALUE(u) = x + 2*y\n    LINE TO " + at(0.25, 0.75) + " TO " + at(0.75, 0.75) +
            " TO " + at(0.75, 0.25) +
            " TO CLOSE\nPLOTS\n"
            "  ELEVATION(normal(grad(u))) ON 'outer' PRINT(5) FORMAT '#1' NOHEADER\n"
            "  ELEVATION(normal(grad(u))) ON 'hole' PRINT(5) FORMAT '#1' NOHEADER\nEND\n";
        ASSERT_EQ(run(script), 0) << log();
        const struct {
            const char *file;
            std::vector<double> values;
        } paths[] = {{"job.p01", {2, 2, -1, -2, 1}}, {"job.p02", {-1, -1, 2, 1, -2}}};
        for (const auto &p : paths) {
            SCOPED_TRACE(p.file);
            const std::vector<double> got =
                run_test::numbers_of(run_test::read_file(home.path + "/" + p.file));
            ASSERT_EQ(got.size(), p.values.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR(got[k], p.values[k], 1e-6) << "point " << k + 1;
        }
    }
}

} // namespace
