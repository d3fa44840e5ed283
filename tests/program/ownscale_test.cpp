// Every variable judged on its own scale: each kind of run restated with a constant added to a
// variable, or with one variable of a system (or one equation) in millionths or in millions
// with its threshold, ends as the plain problem does, with the same exit code and the same
// answers to within the plain run's own error. With a constant of 1e8 the error measures
// judge the variable against a floor in its size, not in its variation: only the exit code is
// the same there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

// A restatement of a problem: a constant `offset` added to a variable, `unit` the size of the
// variable's (or the equation's) unit, both as script text.
struct restatement {
    const char *name;
    const char *offset;
    const char *unit;
    bool exit_only = false;
    // The factor the restated variable's equation is written times, and switches of the run.
    const char *factor = "1";
    const char *select = "";
};

const std::vector<restatement> &restatements() {
    static const std::vector<restatement> all = {
        {"a constant of 300", "300", "1"},
        {"in millionths", "0", "1e-6"},
        {"in millions", "0", "1e6"},
        {"a constant of 1e8", "1e8", "1", true},
    };
    return all;
}

// The plain problem first, then its restatements.
std::vector<restatement> with_plain() {
    std::vector<restatement> all = {{"plain", "0", "1"}};
    for (const restatement &r : restatements())
        all.push_back(r);
    return all;
}

std::string threshold(const std::string &unit, double size) {
    std::ostringstream text;
    text.precision(17);
    text << size * std::stod(unit);
    return text.str();
}

class OwnScale : public ::testing::Test, protected run_test::job_home {
protected:
    // The numbers after "label=" in the file, in order (a modal run prints one per mode).
    std::vector<double> all_printed(const std::string &file, const std::string &label) const {
        std::vector<double> found;
        const std::string text = run_test::read_file(home.path + "/" + file);
        const std::string key = label + "=";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            found.push_back(std::strtod(text.c_str() + at + key.size(), nullptr));
        return found;
    }

    // Runs the plain problem and every restatement of it (a script made by `script` from an
    // offset and a unit); `answers` reads a run's answers in the plain problem's units, to be
    // compared with `exact`: each restatement ends with the plain run's exit code and, but at
    // 1e8, with answers as far from the plain ones as the plain ones are from the exact, and
    // at most `tolerance` of each (relative).
    void restate(const std::function<std::string(const restatement &)> &script,
                 const std::function<std::vector<double>(const restatement &)> &answers,
                 const std::vector<double> &exact, double tolerance, int plain_exit = 0,
                 const std::vector<restatement> &which = restatements()) {
        const restatement plain{"plain", "0", "1"};
        const int expected = run(script(plain));
        ASSERT_EQ(expected, plain_exit) << log();
        std::vector<double> first;
        if (expected == 0) {
            first = answers(plain);
            ASSERT_EQ(first.size(), exact.size()) << log();
        }
        for (const restatement &r : which) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(run(script(r)), expected) << log();
            if (expected != 0 || r.exit_only) continue;
            const std::vector<double> got = answers(r);
            ASSERT_EQ(got.size(), exact.size()) << log();
            for (size_t i = 0; i < exact.size(); ++i) {
                const double own_error = std::fabs(first[i] - exact[i]);
                const double bound = std::min(std::max(own_error, 1e-7 * std::fabs(exact[i])),
                                              tolerance * std::fabs(exact[i]));
                EXPECT_NEAR(got[i], first[i], bound) << "answer " << i << "\n" << log();
            }
        }
    }
};

// ---- steady runs --------------------------------------------------------------------------

// u: div(grad(u)) + v/S = 0 and v: div(grad(v)) + S 4 pi^4 sin(pi x) sin(pi y) = 0 on the
// unit square, both held all round (u at the offset): v = 2 pi^2 S sin sin and u - offset =
// sin sin. In millionths the linear passes ran out ("residual norm 47.006 after 5 passes"),
// and without refinement's help a first grid of 9766 nodes was made for the 1750 of S = 1.
TEST_F(OwnScale, ASteadyLinearSystem) {
    auto script = [](const restatement &r) {
        return std::string("TITLE 'Linear pair'\nSELECT\n  REGRID = OFF\nVARIABLES\n") +
               "  u (threshold = 1e-3)\n  v (threshold = " + threshold(r.unit, 1e-3) +
               ")\nDEFINITIONS\n  S = " + r.unit + "\n  c = " + r.offset +
               "\nEQUATIONS\n  u: div(grad(u)) + v/S = 0\n"
               "  v: div(grad(v)) + S*4*pi^4*sin(pi*x)*sin(pi*y) = 0\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = c VALUE(v) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(val(u, 0.5, 0.5) - c) AS 'u'\n"
               "    REPORT(val(v, 0.5, 0.5)/S) AS 'v'\nEND\n";
    };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job.p01", "u"), printed("job.p01", "v")};
    };
    restate(script, answers, {1, 2 * M_PI * M_PI}, 1e-4);
}

// Two rods, div(w^4 grad(u)) = 0 with w = u - c held at c + 1 and c + 10, the second in units
// of S, tied to the first by a term that vanishes at the answer: w(0.5) = 50000.5^(1/5) in
// both. With a constant the Newton steps were taken for small against the values, the first
// Jacobian was kept, and the run ended "Newton iteration did not converge".
TEST_F(OwnScale, ASteadyNewtonRun) {
    auto script = [](const restatement &r) {
        return std::string("TITLE 'Two rods'\nCOORDINATES cartesian1\nSELECT\n  ERRLIM = 1e-4\n") +
               "  NEWTON = 25\n  REGRID = OFF\nVARIABLES\n  u (threshold = 1e-3)\n" +
               "  v (threshold = " + threshold(r.unit, 1e-3) + ")\nDEFINITIONS\n  c = " + r.offset +
               "\n  S = " + r.unit +
               "\n  w = u - c\n  z = v/S - c\nINITIAL VALUES\n  u = c + 5\n  v = S*(c + 5)\n"
               "EQUATIONS\n  u: div(w^4*grad(u)) + 0.1*(z - w) = 0\n"
               "  v: div(z^4*grad(v)) + 0.1*S*(w - z) = 0\nBOUNDARIES\n  REGION 1\n"
               "    START(0) POINT VALUE(u) = c + 1 POINT VALUE(v) = S*(c + 1)\n"
               "    LINE TO (1) POINT VALUE(u) = c + 10 POINT VALUE(v) = S*(c + 10)\n"
               "PLOTS\n  SUMMARY PRINT\n    REPORT(val(w, 0.5)) AS 'w'\n"
               "    REPORT(val(z, 0.5)) AS 'z'\nEND\n";
    };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job.p01", "w"), printed("job.p01", "z")};
    };
    const double exact = std::pow(50000.5, 0.2);
    restate(script, answers, {exact, exact}, 1e-5);
}

// u: div(grad(u)) + g sin(pi y / 2) = 0 on the unit square, u held at the offset along the
// bottom and insulated elsewhere, and a global g = gm/S set by its equation F (bintegral of
// u - offset along the top - 1) = 0: g = pi^2/4 and u - offset = sin(pi y / 2), sin(pi/4) at
// the middle. Restated with the global in millions or its equation times 1e-6, the
// global's row was a millionth of the others' and the solve lost it: Newton stood still and
// ended "did not converge" with g near 0. With the offset beside a global in millionths the
// answers were right and the run failed, the global's residual judged in the units of the u
// it reads.
TEST_F(OwnScale, ASteadySystemWithAGlobal) {
    for (const bool equation : {false, true}) {
        SCOPED_TRACE(equation ? "the equation restated" : "the global restated");
        auto script = [equation](const restatement &r) {
            const std::string S = equation ? "1" : r.unit, F = equation ? r.unit : "1";
            return std::string("TITLE 'A global'\nVARIABLES\n  u (threshold = 1e-3)\n") +
                   "GLOBAL VARIABLES\n  gm (threshold = " + threshold(S, 1e-3) +
                   ")\nDEFINITIONS\n  S = " + S + "\n  F = " + F + "\n  c = " + r.offset +
                   "\n  g = gm/S\nEQUATIONS\n  u: div(grad(u)) + g*sin(pi*y/2) = 0\n"
                   "  gm: F*(bintegral(u - c, 'top') - 1) = 0\nBOUNDARIES\n  REGION 1\n"
                   "    START(0, 0) VALUE(u) = c LINE TO (1, 0) NATURAL(u) = 0\n"
                   "    LINE TO (1, 1) TO (0, 1) TO CLOSE\n"
                   "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\nPLOTS\n  SUMMARY PRINT\n"
                   "    REPORT(g) AS 'g'\n    REPORT(val(u, 0.5, 0.5) - c) AS 'middle'\nEND\n";
        };
        auto answers = [this](const restatement &) {
            return std::vector<double>{printed("job.p01", "g"), printed("job.p01", "middle")};
        };
        std::vector<restatement> which = restatements();
        if (equation)
            which = {{"times 1e-6", "0", "1e-6"}, {"times 1e6", "0", "1e6"}};
        else
            which.push_back({"a constant of 300 beside a global in millionths", "300", "1e-6"});
        restate(script, answers, {M_PI * M_PI / 4, std::sin(M_PI / 4)}, 1e-4, 0, which);
    }
}

// The same global in a Newton run, w = u - offset: div((1 + w) grad(u)) + g sin(pi y / 2) = 0
// with bintegral(w) along the top = 1, the global without a threshold of its own:
// w + w^2/2 = (4 g / pi^2) sin(pi y / 2), so g = 1.5 pi^2/4 and w = sqrt(1 + 3 sin(pi/4)) - 1
// at the middle. With u offset by 30 or 300 the global's row and column were a hundredth of
// the fields' (its unit of 1 a made-up one), and Newton cut every step until it stopped ("did
// not converge", g = 6.88); once converged, g could be 1e-4 off while u was right.
TEST_F(OwnScale, ANewtonRunWithAGlobalOfNoThreshold) {
    auto script = [](const restatement &r) {
        // Newton is held to a tight residual, so that the runs agree beyond their rounding.
        return std::string("TITLE 'Newton with a global'\nSELECT\n  REGRID = OFF\n") +
               "  OVERSHOOT = 1e-7\nVARIABLES\n" +
               "  u (threshold = 1e-3)\nGLOBAL VARIABLES\n  g\nDEFINITIONS\n  c = " + r.offset +
               "\n  w = u - c\nINITIAL VALUES\n  u = c\nEQUATIONS\n"
               "  u: div((1 + w)*grad(u)) + g*sin(pi*y/2) = 0\n"
               "  g: bintegral(w, 'top') - 1 = 0\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0) VALUE(u) = c LINE TO (1, 0) NATURAL(u) = 0\n"
               "    LINE TO (1, 1) TO (0, 1) TO CLOSE\n"
               "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\nPLOTS\n  SUMMARY PRINT\n"
               "    REPORT(g) AS 'g'\n    REPORT(val(w, 0.5, 0.5)) AS 'middle'\nEND\n";
    };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job.p01", "g"), printed("job.p01", "middle")};
    };
    restate(script, answers, {1.5 * M_PI * M_PI / 4, std::sqrt(1 + 3 * std::sin(M_PI / 4)) - 1},
            1e-4, 0, {{"a constant of 30", "30", "1"}, {"a constant of 300", "300", "1"}});
}

// The same run at its own tolerances. The global's error hardly shows in the residual norm (it
// moves the field's rows by the error times a cell's size), and the change limit holds back a
// part of each of its steps: at an offset of 300 the last step left g 1.2e-4 short of its
// value, at 3000 some 1e-3 short and at 3e5 some 15 to 35 per cent, each with exit 0.
TEST_F(OwnScale, ANewtonRunWithAGlobalEndsAtItsValueAtAnyOffset) {
    const double g = 1.5 * M_PI * M_PI / 4, middle = std::sqrt(1 + 3 * std::sin(M_PI / 4)) - 1;
    for (const char *offset : {"0", "30", "300", "3000", "3e5"}) {
        SCOPED_TRACE(std::string("a constant of ") + offset);
        ASSERT_EQ(run(std::string("TITLE 'Newton with a global'\nSELECT\n  REGRID = OFF\n"
                                  "VARIABLES\n  u (threshold = 1e-3)\nGLOBAL VARIABLES\n  g\n"
                                  "DEFINITIONS\n  c = ") +
                      offset +
                      "\n  w = u - c\nINITIAL VALUES\n  u = c\nEQUATIONS\n"
                      "  u: div((1 + w)*grad(u)) + g*sin(pi*y/2) = 0\n"
                      "  g: bintegral(w, 'top') - 1 = 0\nBOUNDARIES\n  REGION 1\n"
                      "    START(0, 0) VALUE(u) = c LINE TO (1, 0) NATURAL(u) = 0\n"
                      "    LINE TO (1, 1) TO (0, 1) TO CLOSE\n"
                      "  FEATURE\n    START 'top' (0, 1) LINE TO (1, 1)\nPLOTS\n"
                      "  SUMMARY PRINT\n    REPORT(g) AS 'g'\n"
                      "    REPORT(val(w, 0.5, 0.5)) AS 'middle'\nEND\n"),
                  0)
            << log();
        EXPECT_NEAR(printed("job.p01", "g"), g, 1e-5 * g) << log();
        EXPECT_NEAR(printed("job.p01", "middle"), middle, 1e-5) << log();
    }
}

// div(grad(u)) + S pi^2 cos(pi x) = 0, insulated all round, with the constraint that the
// integral of F (u - offset) is 0: (u - offset)/S = cos(pi x). With u in millionths, or the
// constraint written times 1e6, the constraint's row and column were scaled from the mean of
// the fields' raw sizes and the solve took the system for singular ("Solver Failed.").
TEST_F(OwnScale, ASteadySystemWithAConstraint) {
    for (const bool equation : {false, true}) {
        SCOPED_TRACE(equation ? "the constraint restated" : "the variable restated");
        auto script = [equation](const restatement &r) {
            const std::string S = equation ? "1" : r.unit, F = equation ? r.unit : "1";
            return std::string("TITLE 'A constraint'\nVARIABLES\n  u (threshold = ") +
                   threshold(S, 1e-3) + ")\nDEFINITIONS\n  S = " + S + "\n  F = " + F +
                   "\n  c = " + r.offset +
                   "\nEQUATIONS\n  div(grad(u)) + S*pi^2*cos(pi*x) = 0\n"
                   "CONSTRAINTS\n  integral(F*(u - c)) = 0\nBOUNDARIES\n  REGION 1\n"
                   "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                   "PLOTS\n  SUMMARY PRINT\n    REPORT((val(u, 0.25, 0.5) - c)/S) AS 'quarter'\n"
                   "END\n";
        };
        auto answers = [this](const restatement &) {
            return std::vector<double>{printed("job.p01", "quarter")};
        };
        std::vector<restatement> which = restatements();
        if (equation) which = {{"times 1e-6", "0", "1e-6"}, {"times 1e6", "0", "1e6"}};
        restate(script, answers, {std::cos(M_PI / 4)}, 1e-4, 0, which);
    }
}

// ---- time-dependent runs ------------------------------------------------------------------

// Three decays on the unit square, held at 0 (u at the offset) all round: u at twice the rate
// of v, v in units of S, w untouched by both: u - c and w start as sin(pi x) sin(pi y), v as S
// times it. In millions the solver stopped when v's numbers settled, and u ended 38 % off
// (0.010517469 for 0.016876467) with exit 0; with automatic steps w too.
std::string decays_script(const restatement &r, const std::string &steps) {
    return std::string("TITLE 'Three decays'\nSELECT\n") + steps +
           "VARIABLES\n  u (threshold = 1e-3)\n  v (threshold = " + threshold(r.unit, 1e-3) +
           ")\n  w (threshold = 1e-3)\nDEFINITIONS\n  c = " + r.offset + "\n  S = " + r.unit +
           "\n  bump = sin(pi*x)*sin(pi*y)\nINITIAL VALUES\n  u = c + bump\n  v = S*bump\n"
           "  w = bump\nEQUATIONS\n  u: dt(u) = 2*div(grad(u))\n  v: dt(v) = div(grad(v))\n"
           "  w: dt(w) = 2*div(grad(w))\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = c VALUE(v) = 0 VALUE(w) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.1\nPLOTS\n"
           "  FOR t = 0.1\n    SUMMARY PRINT\n      REPORT(val(u, 0.5, 0.5) - c) AS 'u'\n"
           "      REPORT(val(v, 0.5, 0.5)/S) AS 'v'\n      REPORT(val(w, 0.5, 0.5)) AS 'w'\nEND\n";
}

std::vector<double> decays_exact() {
    const double rate = M_PI * M_PI * 2;
    return {std::exp(-2 * rate * 0.1), std::exp(-rate * 0.1), std::exp(-2 * rate * 0.1)};
}

TEST_F(OwnScale, FixedSteps) {
    auto script = [](const restatement &r) {
        return decays_script(r, "  FIXDT\n  DELTAT = 0.01\n");
    };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job_1.p01", "u"), printed("job_1.p01", "v"),
                                   printed("job_1.p01", "w")};
    };
    restate(script, answers, decays_exact(), 1e-3);
}

TEST_F(OwnScale, AutomaticSteps) {
    auto script = [](const restatement &r) { return decays_script(r, "  ERRLIM = 1e-4\n"); };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job_1.p01", "u"), printed("job_1.p01", "v"),
                                   printed("job_1.p01", "w")};
    };
    restate(script, answers, decays_exact(), 1e-3);
}

// The decays with the linear solver held to five iterations a solve: each restatement halts
// with "Solver Failed to Converge!" as the plain one does.
TEST_F(OwnScale, AStarvedSolveIn2D) {
    auto script = [](const restatement &r) {
        return decays_script(r, "  FIXDT\n  DELTAT = 0.01\n  ITERATE = 5\n");
    };
    for (const restatement &r : with_plain()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(script(r)), 1) << log();
        EXPECT_NE(log().find("Solver Failed to Converge!"), std::string::npos) << log();
    }
}

// The decay of the unit cube's first mode, u in units of S on top of the offset, with fixed
// steps: u = exp(-3 pi^2 t) at the middle. Held to five iterations, the solver met its
// tolerance only as it relaxes it past its limit, and the step kept a correction 2 % off
// (0.22929464 for 0.23415407) with exit 0: now the run halts, as in 2D, whatever the offset or
// the units.
std::string cube_script(const restatement &r, const std::string &select) {
    return std::string("TITLE 'Cube decay'\nCOORDINATES cartesian3\nSELECT\n  ERRLIM = 1e-4\n") +
           "  FIXDT\n  DELTAT = 0.01\n" + select +
           "VARIABLES\n  u (threshold = " + threshold(r.unit, 1e-3) +
           ")\nDEFINITIONS\n  c = " + r.offset + "\n  S = " + r.unit +
           "\nINITIAL VALUES\n  u = S*(c + sin(pi*x)*sin(pi*y)*sin(pi*z))\n"
           "EQUATIONS\n  dt(u) = div(grad(u))\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
           "  SURFACE 'top' z = 1\nBOUNDARIES\n  SURFACE 'bottom' VALUE(u) = S*c\n"
           "  SURFACE 'top' VALUE(u) = S*c\n  REGION 1\n    START(0, 0) VALUE(u) = S*c\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.05\nPLOTS\n"
           "  FOR t = 0.05\n    SUMMARY PRINT\n"
           "      REPORT(val(u, 0.5, 0.5, 0.5)/S - c) AS 'u'\nEND\n";
}

TEST_F(OwnScale, AStarvedSolveIn3D) {
    for (const restatement &r : with_plain()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(cube_script(r, "  ITERATE = 5\n")), 1) << log();
        EXPECT_NE(log().find("Solver Failed to Converge!"), std::string::npos) << log();
    }
    // Free, on a mesh that is not refined: the same answer whatever the units or the offset.
    auto free = [](const restatement &r) { return cube_script(r, "  REGRID = OFF\n"); };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job_1.p01", "u")};
    };
    restate(free, answers, {std::exp(-3 * M_PI * M_PI * 0.05)}, 1e-3);
}

// A rod, insulated, from a unit step on top of the offset, in units of S, for a short time:
// the middle keeps half the step and the rod its mass. On top of 300 the initial values looked
// resolved on the first mesh (the misfit was measured against the squares of the values), and
// the middle read 0.48546 for 0.49937.
TEST_F(OwnScale, TheInitialValuesAreResolved) {
    auto script = [](const restatement &r) {
        return std::string("TITLE 'Step'\nCOORDINATES cartesian1\nSELECT\n  ERRLIM = 1e-3\n") +
               "VARIABLES\n  u (threshold = " + threshold(r.unit, 1e-3) +
               ")\nDEFINITIONS\n  c = " + r.offset + "\n  S = " + r.unit +
               "\nINITIAL VALUES\n  u = S*(c + ustep(x - 0.5))\nEQUATIONS\n"
               "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
               "    START(0) POINT LOAD(u) = 0 LINE TO (1) POINT LOAD(u) = 0\n"
               "TIME 0 TO 0.001\nPLOTS\n  FOR t = 0.001\n    SUMMARY PRINT\n"
               "      REPORT(val(u, 0.5)/S - c) AS 'middle'\n"
               "      REPORT(integral(u/S - c)) AS 'mass'\nEND\n";
    };
    auto answers = [this](const restatement &) {
        return std::vector<double>{printed("job_1.p01", "middle"), printed("job_1.p01", "mass")};
    };
    restate(script, answers, {0.5, 0.5}, 1e-3);
}

// A billet at 1100 K quenched by a wall held at 20 K: the initial values are a constant that
// meets the wall's value in the cells along it. Measured about a value of their own, the first
// node's, the misfit of those cells was judged against the billet's 1100 and the first mesh
// grew from the 2347 nodes it had when measured about 0 to 3238; measured about the least
// value the billet starts on the mesh it had, in kelvin and in degrees Celsius alike.
TEST_F(OwnScale, AQuenchStartsOnTheMeshOfItsStep) {
    auto script = [](const restatement &r) {
        return std::string("TITLE 'Quench'\nCOORDINATES\n  ycylinder('r', 'z')\n") +
               "VARIABLES\n  temp (threshold = " + threshold(r.unit, 1) +
               ")\nDEFINITIONS\n  c = " + r.offset + "\n  S = " + r.unit +
               "\n  k = 30\n  rho = 7800\n  cp = 500\n  h = 2000\n"
               "INITIAL VALUES\n  temp = S*(c + 1100)\nEQUATIONS\n"
               "  rho*cp*dt(temp) = div(k*grad(temp))\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0) NATURAL(temp) = 0\n    LINE TO (0.1, 0) VALUE(temp) = S*(c + 20)\n"
               "    LINE TO (0.1, 0.3) TO (0, 0.3) NATURAL(temp) = 0\n    LINE TO CLOSE\n"
               "TIME 0 TO 60\nPLOTS\n  FOR t = 60\n    SUMMARY PRINT\n"
               "      REPORT(val(temp, 0, 0.15)/S - c) AS 'core'\nEND\n";
    };
    std::vector<restatement> which = with_plain();
    which.push_back({"in degrees Celsius", "-273.15", "1"});
    for (const restatement &r : which) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run(script(r)), 0) << log();
        const long nodes = run_test::first_step_nodes(log());
        EXPECT_GT(nodes, 0) << log();
        if (!r.exit_only) {
            EXPECT_LT(nodes, 2700) << log();
        }
    }
}

// The unit square's decay from a late origin, t0 = 1e10: the end test t + 1e-4 dt <= end
// rounded to the end there, and a last cycle began with a step of 0 ("Timestep has fallen
// below halt threshold!", exit 1) after both pages were written.
TEST_F(OwnScale, ALateOrigin) {
    auto script = [](const std::string &origin) {
        return std::string("TITLE 'Late decay'\nSELECT\n  ERRLIM = 1e-4\n") +
               "VARIABLES\n  u (threshold = 1e-3)\nDEFINITIONS\n  t0 = " + origin +
               "\nINITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\nEQUATIONS\n"
               "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
               "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "TIME t0 TO t0 + 0.1\nPLOTS\n  FOR t = t0 + 0.1\n    SUMMARY PRINT\n"
               "      REPORT(val(u, 0.5, 0.5)) AS 'u'\nEND\n";
    };
    ASSERT_EQ(run(script("0")), 0) << log();
    const double plain = printed("job_1.p01", "u");
    const double exact = std::exp(-2 * M_PI * M_PI * 0.1);
    for (const char *origin : {"300", "1e10"}) {
        SCOPED_TRACE(origin);
        // The page of the run before goes, or a run that writes none would be read from it.
        std::remove((home.path + "/job_1.p01").c_str());
        ASSERT_EQ(run(script(origin)), 0) << log();
        EXPECT_NEAR(printed("job_1.p01", "u"), plain, std::fabs(plain - exact)) << log();
    }
}

// The unit square's decay, a hundred times faster, from an origin of 1e10, where the times
// are 1.9e-6 apart: a range of 1e-3 holds 524 of those spacings. The first step of an
// automatic run, a ten-thousandth of the range, rounded to 0, the solves failed ("Solver
// Failed to Converge!") and the run halted on a spatial error that was not finite; a fixed
// step of 1e-5, or a first step of 1e-5 in the TIME section, stepped, but the plot time never
// came due, and the run ended with exit 0 and no page. Each ends at its end time as the origin
// rounds it (1e-3 is 9.99451e-4 there), with the decay, measured against the exact one at the time
// reached, as near as the run from 0.
struct late_range {
    const char *name;
    const char *select;
    const char *span;
    const char *first_step; // the BY clause of the TIME section, or empty
    const char *equation;
};

std::string late_decay(const std::string &origin, const late_range &r) {
    std::string s = "TITLE 'Late decay'\n";
    if (*r.select) s += std::string("SELECT\n  ") + r.select + "\n";
    return s + "VARIABLES\n  u\nDEFINITIONS\n  t0 = " + origin + "\n  ts = 0.01\n" +
           "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\nEQUATIONS\n  " + r.equation +
           "\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME t0 TO t0 + " +
           r.span + r.first_step + "\nPLOTS\n  FOR t = t0 + " + r.span +
           "\n    SUMMARY PRINT\n      REPORT(t - t0) AS 'span'\n"
           "      REPORT(val(u, 0.5, 0.5)/exp(-2*pi^2*100*(t - t0))) AS 'ratio'\nEND\n";
}

TEST_F(OwnScale, ALateOriginStepsInTheSpacingOfItsTimes) {
    const std::vector<late_range> ranges = {
        {"automatic steps", "", "1e-3", "", "dt(u) = 100*div(grad(u))"},
        {"the equation over its time scale", "", "1e-3", "", "dt(u) = div(grad(u))/ts"},
        {"automatic steps from a first of 1e-5", "", "1e-3", " BY 1e-5",
         "dt(u) = 100*div(grad(u))"},
        {"a fixed step of 1e-5", "FIXDT = 1e-5", "1e-4", "", "dt(u) = 100*div(grad(u))"},
    };
    for (const late_range &r : ranges) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run(late_decay("0", r)), 0) << log();
        const double plain = printed("job_1.p01", "ratio");
        // The plain run's page goes, or a late run that writes none would be read from it.
        std::remove((home.path + "/job_1.p01").c_str());
        EXPECT_EQ(run(late_decay("1e10", r)), 0) << log();
        const double span = std::stod(r.span);
        const double reached = (1e10 + span) - 1e10;
        EXPECT_NEAR(printed("job_1.p01", "span"), reached, 1e-7 * reached) << log();
        EXPECT_NEAR(printed("job_1.p01", "ratio"), plain, std::fabs(plain - 1)) << log();
    }
}

// What cannot be stepped from 1e10 is refused, saying why: a range of five spacings of the
// times there, a fixed step below one spacing, and a decay that the error control would step
// in less than one. The first two ran from 0 as they are.
TEST_F(OwnScale, ALateOriginRefusesWhatItsTimesCannotResolve) {
    struct refused {
        const char *name;
        late_range script;
        const char *message;
        bool runs_from_zero;
    };
    const std::vector<refused> cases = {
        {"a range of five spacings",
         {"", "", "1e-5", "", "dt(u) = 100*div(grad(u))"},
         "The TIME range from 1e+10 to 1e+10 + 9.53674e-06 is too short to be stepped: a time "
         "near 1e+10 takes no step smaller than 1.90735e-06, and the range holds 5 of them (at "
         "least 10 are needed).",
         true},
        {"a fixed step below one spacing",
         {"", "FIXDT = 1e-6", "1e-4", "", "dt(u) = 100*div(grad(u))"},
         "The fixed time step 1e-06 is below the smallest step a time near 1e+10 can take "
         "(1.90735e-06).",
         true},
        {"a decay faster than one spacing",
         {"", "", "1e-4", "", "dt(u) = 1e7*div(grad(u))"},
         "Timestep has fallen below halt threshold!\nA time near 1e+10 takes no step smaller "
         "than 1.90735e-06.",
         false},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runs_from_zero) {
            EXPECT_EQ(run(late_decay("0", c.script)), 0) << log();
        }
        EXPECT_EQ(run(late_decay("1e10", c.script)), 1) << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        EXPECT_EQ(log().find("--DONE--"), std::string::npos) << log();
    }
}

// ---- eigenvalues --------------------------------------------------------------------------

// The in-plane modes of a 0.2 x 0.1 steel plate on rollers: the three lowest are 0.6908101,
// 1.2089177 and 1.9342684 times 1e10. The second equation written times S, or the second
// displacement in units of S, leaves them as they are: with the equation per micronewton the
// passes ran out ("PASS LIMIT (21)") and the lowest mode was lost.
std::string plate_modes(const restatement &r, bool equation) {
    const std::string v = equation ? "v" : "vm";
    std::string s = "TITLE 'Plate modes'\nSELECT\n  MODES = 3\n  REGRID = OFF\n  NGRID = 20\n"
                    "VARIABLES\n  u\n  " +
                    v + "\nDEFINITIONS\n  S = " + r.unit + "\n";
    if (!equation) s += "  v = vm/S\n";
    s += "  E = 2e11\n  nu = 0.3\n  rho = 7850\n  C11 = E/(1 - nu^2)\n  C12 = nu*E/(1 - nu^2)\n"
         "  G = E/(2*(1 + nu))\n  Sx = C11*dx(u) + C12*dy(v)\n  Sy = C12*dx(u) + C11*dy(v)\n"
         "  Txy = G*(dy(u) + dx(v))\nEQUATIONS\n  u: dx(Sx) + dy(Txy) + lambda*rho*u = 0\n";
    s += equation ? "  v: S*(dx(Txy) + dy(Sy) + lambda*rho*v) = 0\n"
                  : "  vm: dx(Txy) + dy(Sy) + lambda*rho*v = 0\n";
    s += "BOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(" +
         v + ") = 0 NATURAL(u) = 0 LINE TO (0.2, 0)\n    VALUE(u) = 0 NATURAL(" + v +
         ") = 0 LINE TO (0.2, 0.1)\n    VALUE(" + v +
         ") = 0 NATURAL(u) = 0 LINE TO (0, 0.1)\n    VALUE(u) = 0 NATURAL(" + v +
         ") = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT(lambda/1e10) AS 'lam'\nEND\n";
    return s;
}

TEST_F(OwnScale, AnEigenvalueRun) {
    const std::vector<restatement> units = {
        {"in millionths", "0", "1e-6"}, {"in thousands", "0", "1e3"}, {"in millions", "0", "1e6"}};
    auto answers = [this](const restatement &) { return all_printed("job.p01", "lam"); };
    for (bool equation : {true, false}) {
        SCOPED_TRACE(equation ? "the second equation times S" : "the second variable in S");
        restate([equation](const restatement &r) { return plate_modes(r, equation); }, answers,
                {0.6908101, 1.2089177, 1.9342684}, 1e-3, 0, units);
    }
}

// u: div(grad(u)) + lambda (2 u + Vn) = 0 and V: div(grad(Vn)) + lambda (u + 2 V) = 0 on the unit
// square, both held at 0, with Vn = v/S: u and V moving together (u = V) give lambda = k/3 and
// against each other (u = -V) lambda = k, k = (m^2 + n^2) pi^2, so the four lowest are 2/3,
// 5/3 (twice) and 2 times pi^2. The variables meet only in the eigenvalue term. With v in
// other units, or also its equation times a constant, the modes of u = -V were lost (26.32 in
// place of 19.74) and the lowest came out below the exact value: the projections weighed v's
// rows S times u's, and starting vectors drawn alike in u and v held next to nothing of V.
std::string coupled_modes(const restatement &r, const std::string &term) {
    return std::string("TITLE 'Coupled modes'\nSELECT\n  MODES = 4\n") + r.select +
           "VARIABLES\n  u\n  v\nDEFINITIONS\n  S = " + r.unit +
           "\n  Vn = v/S\nEQUATIONS\n  u: div(grad(u)) + lambda*(2*" + term + " + Vn) = 0\n" +
           "  v: " + r.factor + "*(div(grad(Vn)) + lambda*(u + 2*Vn)) = 0\n" +
           "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0 VALUE(v) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT(lambda) AS 'lam'\nEND\n";
}

TEST_F(OwnScale, ACoupledEigenvalueSystem) {
    const std::vector<restatement> units = {
        {"in millions", "0", "1e6"},
        {"in millionths", "0", "1e-6"},
        {"in thousands", "0", "1e3"},
        {"in millions, its equation times 1e-6", "0", "1e6", false, "1e-6"},
        {"in millions, SCALING = 11", "0", "1e6", false, "1", "  SCALING = 11\n"},
        {"in millions, SCALING = OFF", "0", "1e6", false, "1", "  SCALING = OFF\n"},
        {"in millions, by the QZ method", "0", "1e6", false, "1", "  EISPACK\n"},
    };
    auto answers = [this](const restatement &) { return all_printed("job.p01", "lam"); };
    const double pi2 = M_PI * M_PI;
    const std::vector<double> exact = {2 * pi2 / 3, 5 * pi2 / 3, 5 * pi2 / 3, 2 * pi2};
    restate([](const restatement &r) { return coupled_modes(r, "u"); }, answers, exact, 1e-3, 0,
            units);
    // A term that the passes assemble each time, not kept as a matrix.
    SCOPED_TRACE("max(u, u)");
    restate([](const restatement &r) { return coupled_modes(r, "max(u, u)"); }, answers, exact,
            1e-3, 0, {units[0], units[1], units[3]});
}

// A mode is scaled to a mean square of 1 with each variable in its own unit: the lowest mode
// of the pair (u = V) has the same size at a point whatever v's unit. With v in millions the
// mean square was v's alone, and u and V came out 2.2e-6 in place of 1.57.
TEST_F(OwnScale, ACoupledModeKeepsItsSize) {
    auto with_sizes = [](const restatement &r) {
        std::string s = coupled_modes(r, "u");
        s.insert(s.rfind("END"), "    REPORT(abs(val(u, 0.3, 0.4))) AS 'u'\n"
                                 "    REPORT(abs(val(Vn, 0.3, 0.4))) AS 'V'\n");
        return s;
    };
    ASSERT_EQ(run(with_sizes({"plain", "0", "1"})), 0) << log();
    const double u = all_printed("job.p01", "u").at(0), v = all_printed("job.p01", "V").at(0);
    ASSERT_GT(u, 0.1) << log();
    const std::vector<restatement> units = {
        {"in millions", "0", "1e6"},
        {"in millionths", "0", "1e-6"},
        {"in millions, its equation times 1e-6", "0", "1e6", false, "1e-6"},
    };
    for (const restatement &r : units) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(run(with_sizes(r)), 0) << log();
        EXPECT_NEAR(all_printed("job.p01", "u").at(0), u, 1e-4 * u) << log();
        EXPECT_NEAR(all_printed("job.p01", "V").at(0), v, 1e-4 * v) << log();
    }
}

// The same pair in a cube of two layers, its mass weights 5/4 and 1/4: u = V gives
// lambda = k/1.5 and u = -V lambda = k, k = (l^2 + m^2 + n^2) pi^2, so the two lowest are 2
// and 3 times pi^2. With v's equation times 1e6, or v in millions, the second mode was lost
// (39.8 in place of 29.7 on this grid; on the finer grids of the error limit the passes with
// the equation times 1e6 ran out, "PASS LIMIT (21)").
TEST_F(OwnScale, ACoupledEigenvalueSystemIn3D) {
    auto script = [](const restatement &r) {
        return std::string("TITLE 'Coupled modes of a cube'\nCOORDINATES\n  cartesian3\n") +
               "SELECT\n  MODES = 2\n  REGRID = OFF\n  NGRID = 4\nVARIABLES\n  u\n  "
               "v\nDEFINITIONS\n  S = " +
               r.unit +
               "\n  Vn = v/S\nEQUATIONS\n  u: div(grad(u)) + lambda*(1.25*u + 0.25*Vn) = 0\n" +
               "  v: " + r.factor + "*(div(grad(Vn)) + lambda*(0.25*u + 1.25*Vn)) = 0\n" +
               "EXTRUSION\n  SURFACE 'bottom' z = 0\n    LAYER 'lower'\n"
               "  SURFACE 'middle' z = 0.5\n    LAYER 'upper'\n  SURFACE 'top' z = 1\n"
               "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0 VALUE(v) = 0\n"
               "  SURFACE 'top' VALUE(u) = 0 VALUE(v) = 0\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = 0 VALUE(v) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n  SUMMARY PRINT\n    REPORT(lambda) AS 'lam'\nEND\n";
    };
    const std::vector<restatement> units = {
        {"its equation times 1e6", "0", "1", false, "1e6"},
        {"in millions", "0", "1e6"},
    };
    auto answers = [this](const restatement &) { return all_printed("job.p01", "lam"); };
    const double pi2 = M_PI * M_PI;
    restate(script, answers, {2 * pi2, 3 * pi2}, 1e-3, 0, units);
}

} // namespace
