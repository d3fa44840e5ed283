// Silent runs that take second derivatives of a solution in curved cells: along a circular
// wall, in cells a mover has bent, in a cylinder and in a body of revolution. The cells' maps
// are not affine there, and a second derivative by x, y or z must take in the map's own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class CurvedCellAnswer : public ::testing::Test, protected run_test::job_home {};

struct reported {
    const char *label;
    double value;
};

struct exact_case {
    const char *name;
    std::string script;
    const char *page;
    std::vector<reported> answers;
    double tolerance;
};

// The circular wall of the unit disk, in the plane, as the floor of a cylinder or as half of a
// ball in r and z; the wall's value is the field that the equation's solution is.
std::string disk_script(const char *title, const char *select, const char *equation,
                        const char *wall, const std::string &reports) {
    return std::string("TITLE '") + title + "'\n" + select +
           "VARIABLES\n  u\nEQUATIONS\n  u: " + equation +
           "\nBOUNDARIES\n  REGION 'disk'\n    START(1, 0) VALUE(u) = " + wall +
           " ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n  SUMMARY PRINT\n" + reports + "END\n";
}

std::string cylinder_script(const char *select, const char *equation, const char *wall,
                            const std::string &reports) {
    std::string ends = "";
    if (std::string(wall) != "0")
        ends = std::string("  SURFACE 'bottom' VALUE(u) = ") + wall +
               "\n  SURFACE 'top' VALUE(u) = " + wall + "\n";
    return std::string("TITLE 'Cylinder'\nCOORDINATES\n  cartesian3\n") + select +
           "VARIABLES\n  u\nEQUATIONS\n  u: " + equation +
           "\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\nBOUNDARIES\n" + ends +
           "  REGION 'disk'\n    START 'wall' (1, 0) VALUE(u) = " + wall +
           " ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n  SUMMARY PRINT\n" + reports + "END\n";
}

std::string ball_script(const char *select, const char *equation, const char *wall,
                        const std::string &reports) {
    return std::string("TITLE 'Ball'\nCOORDINATES\n  ycylinder('r', 'z')\n") + select +
           "VARIABLES\n  u\nEQUATIONS\n  u: " + equation +
           "\nBOUNDARIES\n  REGION 'ball'\n    START(0, -1) NATURAL(u) = 0 LINE TO (0, 1)\n"
           "    VALUE(u) = " +
           wall + " ARC(CENTER = 0, 0) ANGLE = -180\nPLOTS\n  SUMMARY PRINT\n" + reports + "END\n";
}

std::string reports_of(const std::vector<std::string> &values) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k)
        text += "    REPORT(" + values[k] + ") AS 'r" + std::to_string(k + 1) + "'\n";
    return text;
}

// Fields that the curved cells hold exactly, so that their second derivatives are known to
// round-off (scaled by the cells' size): a linear field in the disk, the cylinder and the ball,
// whose second derivatives vanish; u = x^2 + y + 2t under a lid that a mover bulges, where the
// cells bend in y alone and hold x^2 exactly, dxx = 2; and u = x on a line whose nodes run
// apart at the rate x^2, so that its cells' middle nodes leave their middles. The geometry
// map's own second derivatives were left out: the linear field had second derivatives near 2
// in the cells along the wall, dxx of the lid's field was off by 162, that of the line by 1.1.
TEST_F(CurvedCellAnswer, FieldsTheCellsHoldExactlyHaveTheirSecondDerivatives) {
    const exact_case cases[] = {
        {"disk",
         disk_script("Disk", "", "div(grad(u)) = 0", "x + 2*y",
                     reports_of({"integral(dxx(u))", "integral(dxy(u))", "globalmax(dxx(u))",
                                 "globalmin(dxx(u))", "globalmax(dxy(u))", "globalmin(dyy(u))",
                                 "val(dyy(u), 0.99, 0)"})),
         "job.p01",
         {{"r1", 0}, {"r2", 0}, {"r3", 0}, {"r4", 0}, {"r5", 0}, {"r6", 0}, {"r7", 0}},
         1e-6},
        {"cylinder",
         cylinder_script(
             "", "div(grad(u)) = 0", "x + 2*y + 3*z",
             reports_of({"integral(dxx(u))", "integral(dyz(u))", "globalmax(abs(dxx(u)))",
                         "globalmax(abs(dxy(u)))", "globalmax(abs(dxz(u)))",
                         "globalmax(abs(dzz(u)))", "globalmax(abs(div(grad(u))))"})),
         "job.p01",
         {{"r1", 0}, {"r2", 0}, {"r3", 0}, {"r4", 0}, {"r5", 0}, {"r6", 0}, {"r7", 0}},
         1e-6},
        {"ball",
         ball_script("", "div(grad(u)) = 0", "2*z",
                     reports_of({"integral(div(grad(u)))", "integral(drr(u))", "integral(drz(u))",
                                 "globalmax(abs(drr(u)))", "globalmax(abs(dzz(u)))",
                                 "globalmax(abs(drz(u)))"})),
         "job.p01",
         {{"r1", 0}, {"r2", 0}, {"r3", 0}, {"r4", 0}, {"r5", 0}, {"r6", 0}},
         1e-6},
        {"lid",
         "TITLE 'Lid'\nSELECT\n  REGRID = OFF\n  NGRID = 8\nVARIABLES\n  u (threshold = 1e-3)\n"
         "  ym = MOVE(y)\nINITIAL VALUES\n  u = x^2 + y\n  ym = y\nEQUATIONS\n"
         "  u: dt(u) = div(grad(u))\n  ym: div(grad(ym)) = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = x^2 + y + 2*t VALUE(ym) = 0 LINE TO (1, 0)\n"
         "    NATURAL(ym) = 0 LINE TO (1, 1)\n    VALUE(ym) = 1 + 2*t*x*(1 - x) LINE TO (0, 1)\n"
         "    NATURAL(ym) = 0 LINE TO CLOSE\nTIME 0 TO 0.5\nPLOTS\n  FOR t = 0.5\n"
         "    SUMMARY PRINT\n" +
             reports_of({"globalmax(abs(dxx(u) - 2))", "globalmax(abs(dyy(u)))",
                         "globalmax(abs(dxy(u)))", "integral(del2(u)) - 2*integral(1)"}) +
             "END\n",
         "job_1.p01",
         {{"r1", 0}, {"r2", 0}, {"r3", 0}, {"r4", 0}},
         1e-4},
        {"line",
         "TITLE 'Line'\nCOORDINATES\n  cartesian1\nSELECT\n  REGRID = OFF\n  NGRID = 10\n"
         "VARIABLES\n  u (threshold = 1e-3)\n  xm = MOVE(x)\nINITIAL VALUES\n  u = x\n  xm = x\n"
         "EQUATIONS\n  u: dt(u) = div(grad(u))\n  xm: dt(xm) = xm^2\nBOUNDARIES\n  REGION 1\n"
         "    START(0) POINT VALUE(u) = x LINE TO (1) POINT VALUE(u) = x\nTIME 0 TO 0.5\n"
         "PLOTS\n  FOR t = 0.5\n    SUMMARY PRINT\n" +
             reports_of({"globalmax(abs(dxx(u)))", "integral(dxx(u))", "val(dxx(u), 1.5)"}) +
             "END\n",
         "job_1.p01",
         {{"r1", 0}, {"r2", 0}, {"r3", 0}},
         1e-4},
    };
    for (const exact_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        for (const reported &r : c.answers)
            EXPECT_NEAR(printed(c.page, r.label), r.value, c.tolerance) << r.label << "\n" << log();
    }
}

// u = 1 - x^2 - y^2 (in the ball 1 - r^2 - z^2), which the cells along the wall hold only
// approximately: the integral of a second derivative over the whole domain comes nearer the
// exact one as the mesh is refined, and at the rate of the cells' order. An equation whose
// coefficient takes second derivatives of the solution (w = dxx(u) dyy(u), 4 everywhere)
// is assembled with them and converges as well. Without the map's second derivatives the
// cells along the wall kept an error of their own that shrank only as their share of the
// domain did, at half the rate: -6.11 and -6.20 for -2 pi in the disk, and in the ball -23.9
// and -24.5 for -8 pi.
TEST_F(CurvedCellAnswer, SecondDerivativesConvergeAtTheCellsOrder) {
    auto select = [](int grid) {
        return "SELECT\n  REGRID = OFF\n  NGRID = " + std::to_string(grid) + "\n";
    };
    struct converging_case {
        const char *name;
        double exact;
        std::vector<int> grids;
        std::function<std::string(int)> script;
    };
    const double pi = M_PI;
    const converging_case cases[] = {
        {"disk",
         -2 * pi,
         {10, 20, 40},
         [&](int grid) {
             return disk_script("Disk", select(grid).c_str(), "div(grad(u)) + 4 = 0", "0",
                                reports_of({"integral(dxx(u))"}));
         }},
        {"cylinder",
         -2 * pi,
         {5, 10},
         [&](int grid) {
             return cylinder_script(select(grid).c_str(), "div(grad(u)) + 4 = 0", "0",
                                    reports_of({"integral(dxx(u))"}));
         }},
        {"ball",
         -8 * pi,
         {5, 10, 20},
         [&](int grid) {
             return ball_script(select(grid).c_str(), "div(grad(u)) + 6 = 0", "0",
                                reports_of({"integral(div(grad(u)))"}));
         }},
        {"equation",
         4 * pi,
         {10, 20},
         [&](int grid) {
             return "TITLE 'Products'\n" + select(grid) +
                    "VARIABLES\n  u\n  w\nEQUATIONS\n  u: div(grad(u)) + 4 = 0\n"
                    "  w: w - dxx(u)*dyy(u) = 0\nBOUNDARIES\n  REGION 'disk'\n"
                    "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n"
                    "PLOTS\n  SUMMARY PRINT\n" +
                    reports_of({"integral(w)"}) + "END\n";
         }},
    };
    for (const converging_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> errors;
        for (int grid : c.grids) {
            ASSERT_EQ(run(c.script(grid)), 0) << log();
            errors.push_back(std::fabs(printed("job.p01", "r1") - c.exact));
        }
        // Halving the cells' size divides the error by about 4 (by 2 without the map's part).
        for (size_t k = 1; k < errors.size(); ++k)
            EXPECT_GT(errors[k - 1], 3 * errors[k]) << "NGRID " << c.grids[k];
        EXPECT_LT(errors.back(), 0.01 * std::fabs(c.exact));
    }
}

} // namespace
