// Silent runs whose answers are known exactly, about values that a script reads of its own
// solution, at a point or over the domain, in the equations, boundary values and initial
// values that decide that solution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_fixture.h"

namespace {

struct answer_case {
    const char *name;
    std::string script;
    const char *page, *label;
    double answer, tolerance;
};

class OwnValueAnswer : public ::testing::Test, protected run_test::job_home {
protected:
    void expect_answer(const answer_case &c) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.script), 0) << log();
        EXPECT_NEAR(printed(c.page, c.label), c.answer, c.tolerance) << log();
    }
};

// u and w on the unit line, square or cube, w = 2 + x held at its ends or sides, u held at
// `u_value` there; div(grad) of both is 0 and u is reported at 0.3.
std::string held_script(int dimension, const std::string &u_value) {
    std::string s = "TITLE 'Held'\n";
    if (dimension == 1) s += "COORDINATES\n  cartesian1\n";
    if (dimension == 3) s += "COORDINATES\n  cartesian3\n";
    s += "VARIABLES\n  u\n  w\nEQUATIONS\n  u: div(grad(u)) = 0\n  w: div(grad(w)) = 0\n";
    if (dimension == 3) s += "EXTRUSION\n  SURFACE z = 0\n  SURFACE z = 1\n";
    s += "BOUNDARIES\n  REGION 1\n";
    if (dimension == 1)
        s += "    START(0) POINT VALUE(u) = " + u_value +
             " POINT VALUE(w) = 2 LINE TO (1) POINT VALUE(u) = " + u_value +
             " POINT VALUE(w) = 3\n";
    else
        s += "    START(0, 0) VALUE(u) = " + u_value +
             " VALUE(w) = 2 + x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string at = dimension == 1 ? "0.3" : dimension == 2 ? "0.3, 0.3" : "0.3, 0.3, 0.3";
    return s + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, " + at + ")) AS 'u'\nEND\n";
}

// u on the unit line or square, 0 at x = 0 and x = 1 (insulated top and bottom), under a
// source that reads u itself: div(grad(u)) + c = 0 with c = 1 + u(0.5), so u = c x(1 - x)/2,
// c = 1 + c/8 = 8/7 and u(0.5) = 1/7. `source` is the source's text, `globals` declares and
// defines what it reads.
std::string own_source_script(int dimension, const std::string &globals,
                              const std::string &source) {
    std::string s = "TITLE 'Own source'\n";
    if (dimension == 1) s += "COORDINATES\n  cartesian1\n";
    s += "VARIABLES\n  u\n" + globals + "EQUATIONS\n  u: div(grad(u)) + " + source + " = 0\n";
    if (!globals.empty())
        s += "  g: g = 1 + val(u, 0.5" + std::string(dimension == 1 ? "" : ", 0.5") + ")\n";
    s += "BOUNDARIES\n  REGION 1\n";
    if (dimension == 1)
        s += "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n";
    else
        s += "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n    VALUE(u) = 0 LINE TO (1, 1)\n"
             "    NATURAL(u) = 0 LINE TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\n";
    const std::string at = dimension == 1 ? "0.5" : "0.5, 0.5";
    return s + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, " + at + ")) AS 'middle'\nEND\n";
}

// A VAL of the set's own unknowns in a boundary value, in a field equation and in a global
// one, in 1D, 2D and 3D. The set counted as linear, and its one solve read the VAL at the
// values the run started from: u = 0 for 2.5, u(0.5) = 0.125 for 1/7, g = 0 for 2.3. Read as
// one value, a global row took no derivative of the VAL either, and the Newton passes left it
// at 2.278. The field equation's rows take the VAL's derivatives only in the cell of its
// point: its passes end within the solver's tolerance, not on the answer.
TEST_F(OwnValueAnswer, AValueOfTheSetsOwnUnknownsIsReadAtTheirSolution) {
    const std::string global_u = "GLOBAL VARIABLES\n  g\n";
    const answer_case cases[] = {
        {"boundary value, line", held_script(1, "val(w, 0.5)"), "job.p01", "u", 2.5, 1e-7},
        {"boundary value, square", held_script(2, "val(w, 0.5, 0.5)"), "job.p01", "u", 2.5, 1e-7},
        {"boundary value, block", held_script(3, "val(w, 0.5, 0.5, 0.5)"), "job.p01", "u", 2.5,
         1e-7},
        {"equation, line", own_source_script(1, "", "1 + val(u, 0.5)"), "job.p01", "middle",
         1.0 / 7, 5e-5},
        {"equation, square", own_source_script(2, "", "1 + val(u, 0.5, 0.5)"), "job.p01", "middle",
         1.0 / 7, 5e-5},
        {"global, line", own_source_script(1, global_u, "g"), "job.p01", "middle", 1.0 / 7, 1e-6},
        {"global, square", own_source_script(2, global_u, "g"), "job.p01", "middle", 1.0 / 7, 1e-6},
        {"global of the field",
         "TITLE 'Global'\nVARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\n  g: g = val(u, 0.3, 0.3)\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = 2 + x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT(g) AS 'g'\nEND\n",
         "job.p01", "g", 2.3, 1e-6},
    };
    for (const answer_case &c : cases)
        expect_answer(c);
}

// Each stage of a staged run holds u at the VAL of the stage's own w = s (2 + x): 2.5 s. Each
// stage's one solve read the VAL of the stage before: 0, 1.25 and 1.667 times s for 2.5.
TEST_F(OwnValueAnswer, EachStageReadsItsOwnValue) {
    ASSERT_EQ(run("TITLE 'Staged'\nSELECT\n  STAGES = 3\nVARIABLES\n  u\n  w\n"
                  "DEFINITIONS\n  s = STAGED(1, 2, 3)\nEQUATIONS\n  u: div(grad(u)) = 0\n"
                  "  w: div(grad(w)) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = val(w, 0.5, 0.5) VALUE(w) = s*(2 + x)\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.3, 0.3)/s) AS 'u'\nEND\n"),
              0)
        << log();
    for (const char *page : {"job_1.p01", "job_2.p01", "job_3.p01"}) {
        SCOPED_TRACE(page);
        EXPECT_NEAR(printed(page, "u"), 2.5, 1e-7) << log();
    }
}

// Initial values that read others: w starts at 2 + x and the others at what they read of it,
// 2.5, through a point value, an integral, EVAL, an extreme, a chain of two and a global; each
// stays there, insulated (w is held at 2 + x). A VAL or an integral was computed before any
// variable held its initial value and gave 0; EVAL and a plain reference read it only when the
// mesh was refined for the initial values, from the pass before. Each starts on about the
// first mesh of 1133 nodes: the extreme, a constant that the boundary values of w move by a
// few parts in 1e5, had its misfit judged against a floor of XERRLIM cubed times its size and
// started on 23440.
TEST_F(OwnValueAnswer, AnInitialValueReadsTheInitialValuesOfOthers) {
    struct initial_case {
        const char *name;
        const char *globals, *values, *equations, *label;
    } cases[] = {
        {"point value", "", "  u = val(w, 0.5, 0.5)\n", "", "u"},
        {"integral", "", "  u = integral(w)\n", "", "u"},
        {"EVAL", "", "  u = eval(w, 0.5, 0.5)\n", "", "u"},
        {"extreme", "", "  u = globalmax(w) - 0.5\n", "", "u"},
        {"chain", "", "  v = integral(w)\n  u = val(v, 0.3, 0.7)\n", "", "u"},
        {"chain, in the other order", "", "  u = val(v, 0.3, 0.7)\n  v = integral(w)\n", "", "u"},
        {"global", "GLOBAL VARIABLES\n  g\n", "  g = val(w, 0.5, 0.5)\n  u = g\n",
         "  g: dt(g) = 0\n", "g"},
    };
    for (const initial_case &c : cases) {
        const std::string report = std::string(c.label) == "g" ? "g" : "val(u, 0.2, 0.2)";
        // The initial values come from points a thousandth of the way into each cell: the
        // largest w lies that much below 3.
        expect_answer({c.name,
                       std::string("TITLE 'Initial'\nVARIABLES\n  u (threshold = 1e-3)\n"
                                   "  v (threshold = 1e-3)\n  w (threshold = 1e-3)\n") +
                           c.globals + "INITIAL VALUES\n  w = 2 + x\n" + c.values +
                           "EQUATIONS\n  u: dt(u) = div(grad(u))\n  v: dt(v) = div(grad(v))\n"
                           "  w: dt(w) = div(grad(w))\n" +
                           c.equations +
                           "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 NATURAL(v) = 0 "
                           "VALUE(w) = 2 + x\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                           "TIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n    SUMMARY PRINT\n      REPORT(" +
                           report + ") AS '" + c.label + "'\nEND\n",
                       "job_1.p01", c.label, 2.5, 2e-4});
        EXPECT_GT(run_test::first_step_nodes(log()), 0) << log();
        EXPECT_LT(run_test::first_step_nodes(log()), 2 * 1133) << c.name;
    }
}

} // namespace
