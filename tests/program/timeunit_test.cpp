// A time-dependent run restated in another unit of time (hours for seconds, the diffusivity
// times 3600 and the end over 3600) is the same discrete problem: it takes the same steps to
// the same answers, and its spatial error figures, and so the meshes they refine, are the same
// too; as they are for the equation written times 3600, and for a linear equation written so
// that the run takes it for nonlinear and assembles its matrix at every step.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "runlog.h"

namespace {

using run_test::step_line;

class TimeUnit : public ::testing::Test, protected run_test::job_home {
protected:
    std::vector<step_line> steps() const { return run_test::step_lines(log()); }
};

// A way of writing the run: the number of seconds in its unit of time, the factor its
// equation is written times, and a factor of the diffusivity that is 1 to the last digit.
struct restatement {
    const char *name;
    const char *unit;
    const char *factor;
    const char *unity = "1";
};

// Dopant diffusion, D = 1e-18 m^2/s for 3600 s (a diffusion length sqrt(D t) of 6e-8 m), with
// the diffusivity and the end written in the unit of time: in 1D and 2D from a surface held
// at 1 into a layer 1e-6 deep, u = erfc(depth / (2 sqrt(D t))), read at one and two diffusion
// lengths; in 3D the first mode of a cube of side L = 3e-7 held at 0, u = exp(-3 pi^2 D t /
// L^2) sin(pi x/L) sin(pi y/L) sin(pi z/L), read at the centre and halfway to a side.
std::string diffusion(int dimension, bool regrid, const restatement &r) {
    std::string s = "TITLE 'Dopant diffusion'\n";
    if (dimension != 2)
        s += dimension == 1 ? "COORDINATES cartesian1\n" : "COORDINATES cartesian3\n";
    s += std::string("SELECT\n  REGRID = ") + (regrid ? "ON" : "OFF") + "\n";
    if (dimension == 3) s += "  NGRID = 3\n";
    s += std::string("VARIABLES\n  u (threshold = 1e-3)\nDEFINITIONS\n  Hr = ") + r.unit +
         "\n  F = " + r.factor + "\n  D = 1e-18*Hr*" + r.unity + "\n  tend = 3600/Hr\n  L = 3e-7\n";
    s += dimension == 3 ? "INITIAL VALUES\n  u = sin(pi*x/L)*sin(pi*y/L)*sin(pi*z/L)\n"
                        : "INITIAL VALUES\n  u = 0\n";
    s += "EQUATIONS\n  u: F*(dt(u) - div(D*grad(u))) = 0\n";
    const char *near[3] = {"6e-8", "5e-7, 1e-6 - 6e-8", "L/2, L/2, L/2"};
    const char *deeper[3] = {"1.2e-7", "5e-7, 1e-6 - 1.2e-7", "L/4, L/2, L/2"};
    switch (dimension) {
    case 1:
        s += "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 1\n"
             "    LINE TO (1e-6) POINT NATURAL(u) = 0\n";
        break;
    case 2:
        s += "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1e-6, 0)\n"
             "    TO (1e-6, 1e-6) VALUE(u) = 1 LINE TO (0, 1e-6) NATURAL(u) = 0 LINE TO CLOSE\n";
        break;
    default:
        s += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = L\nBOUNDARIES\n"
             "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 0\n  REGION 1\n"
             "    START(0, 0) VALUE(u) = 0 LINE TO (L, 0) TO (L, L) TO (0, L) TO CLOSE\n";
    }
    s += std::string("TIME 0 TO tend\nPLOTS\n  FOR t = tend\n    SUMMARY PRINT\n") +
         "      REPORT(val(u, " + near[dimension - 1] + ")) AS 'near'\n      REPORT(val(u, " +
         deeper[dimension - 1] + ")) AS 'deeper'\nEND\n";
    return s;
}

// What first tells two runs' step lines apart: a different count of steps, or a step whose
// node count differs or whose RMS error differs by more than 1 % (the log prints 4 digits);
// empty when nothing does.
std::string first_difference(const std::vector<step_line> &a, const std::vector<step_line> &b) {
    std::ostringstream out;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (a[k].nodes != b[k].nodes || !(std::fabs(a[k].rms - b[k].rms) <= 1e-2 * a[k].rms)) {
            out << "step " << a[k].number << ": " << b[k].nodes << " nodes, RMS ERR " << b[k].rms
                << " for " << a[k].nodes << " nodes, RMS ERR " << a[k].rms;
            return out.str();
        }
    if (a.size() != b.size()) out << b.size() << " steps for " << a.size();
    return out.str();
}

struct diffusion_case {
    const char *name;
    int dimension;
    bool regrid;
    double near, deeper;
};

// Restated in hours, the coupling of the equation to its variable weighed the time terms
// against the space terms in other units: the same 63 steps to the same answers measured their
// spatial error 15 times larger in 1D (4.821e-6 for 2.914e-7 at the end) and 60 times in 3D;
// refined, the line took other meshes (211 nodes for 209) and the square ended with 3512
// nodes after 74 steps where seconds took 3222 in 66. A linear run kept the coupling of the
// start-up's first step, the smallest of the run, for all its steps: its spatial error was
// measured 15 times smaller at the end (2.914e-7 for 4.314e-6) than that of the same run
// assembled anew at every step.
TEST_F(TimeUnit, AChangeOfTimeUnitChangesNeitherTheErrorNorTheMesh) {
    const restatement plain{"in seconds", "1", "1"};
    const restatement restated[] = {
        {"in hours", "3600", "1"},
        {"the equation times 3600", "1", "3600"},
        {"read as nonlinear", "1", "1", "(1 + 1e-30*u)"},
    };
    const double layer_near = std::erfc(0.5), layer_deeper = std::erfc(1.0);
    const double mode = std::exp(-3 * M_PI * M_PI * 3.6e-15 / 9e-14);
    const diffusion_case cases[] = {
        {"a line", 1, false, layer_near, layer_deeper},
        {"a line, refined", 1, true, layer_near, layer_deeper},
        {"a square, refined", 2, true, layer_near, layer_deeper},
        {"a cube", 3, false, mode, mode * std::sqrt(0.5)},
    };
    for (const diffusion_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(diffusion(c.dimension, c.regrid, plain)), 0) << log();
        const std::vector<step_line> first = steps();
        ASSERT_FALSE(first.empty()) << log();
        const double exact[2] = {c.near, c.deeper};
        const double answers[2] = {printed("job_1.p01", "near"), printed("job_1.p01", "deeper")};
        for (const restatement &r : restated) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(run(diffusion(c.dimension, c.regrid, r)), 0) << log();
            const double got[2] = {printed("job_1.p01", "near"), printed("job_1.p01", "deeper")};
            for (int i = 0; i < 2; ++i) {
                const double own_error = std::fabs(answers[i] - exact[i]);
                EXPECT_NEAR(got[i], answers[i], std::max(own_error, 1e-7)) << "answer " << i;
            }
            EXPECT_EQ(first_difference(first, steps()), "");
        }
    }
}

} // namespace
