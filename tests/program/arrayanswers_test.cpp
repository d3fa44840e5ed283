// Silent runs of scripts with arrays and matrices, whose answers are exact: arrays made from a
// staged value in every stage, the number of elements of computed arrays, quotients taken
// element by element, and the names on a matrix plot's axes. The meshes are coarse: the
// answers are the arrays' own, not the mesh's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::numbers_of;
using run_test::read_file;

class ArrayAnswer : public ::testing::Test, protected run_test::job_home {};

// The unit square with u = 0 on its left and right sides, natural on the others: the source
// s of div(grad(u)) + s = 0 gives u = s x (1 - x) / 2, s/8 at the centre, which quadratic cells
// hold exactly.
const char *const square_sides =
    "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
    "    VALUE(u) = 0 LINE TO (1, 1) NATURAL(u) = 0 LINE TO (0, 1)\n"
    "    VALUE(u) = 0 LINE TO CLOSE\n";

struct staged_form {
    const char *form;       // what the case is, for the failure message
    const char *definition; // the lines of DEFINITIONS that make it ("" for none)
    const char *report;     // the reported value
    double answers[3];      // in stages 1, 2, 3, where c = 1, 2, 4
};

// Every way of making an array or matrix from the staged value c = 1, 2, 4 (or from STAGE),
// each reported in each of three stages. An array computed from c was made into numbers with
// the stage before, and a constant or tabulated one, or a list whose bound is c, with the
// first stage only: B[2] read 2, 2, 4 for 2, 4, 8, and the solution driven by B[1] was as
// wrong. Written out element by element an array followed its stage: those forms stand beside
// the others, and with them the true matrix operations on a matrix whose elements are set one
// by one, which took such a matrix for one that varies and refused them.
TEST_F(ArrayAnswer, ArraysMadeFromAStagedValueFollowTheStage) {
    const staged_form forms[] = {
        {"c times an array", "  B = c*A\n", "B[2]", {2, 4, 8}},
        {"an array plus c", "  D = A + c\n", "D[2]", {3, 4, 6}},
        {"an array times STAGE", "  E = A*STAGE\n", "E[2]", {2, 4, 6}},
        {"c times a matrix", "  N = c*M\n", "N[2, 2]", {4, 8, 16}},
        {"a matrix plus c", "  P = M + c\n", "P[1, 2]", {3, 4, 6}},
        {"a tabulated array", "  F = ARRAY FOR x(0, 1) : c*(x + 1)\n", "F[2]", {2, 4, 8}},
        {"a constant array", "  G = CONST ARRAY(c, 1)\n", "G[1]", {1, 2, 4}},
        {"a constant matrix", "  H = CONST MATRIX((1, c), (0, 1))\n", "H[1, 2]", {1, 2, 4}},
        {"a list up to c + 1",
         "  R = ARRAY(1 BY 1 TO c + 1)\n",
         "SUM(i, 1, SIZEOF(R), R[i])",
         {3, 6, 15}},
        {"an array written out", "  K = ARRAY(c, 2*c)\n", "K[2]", {2, 4, 8}},
        {"a matrix written out", "  L = MATRIX((c, 0), (0, 1))\n", "L[1, 1]", {1, 2, 4}},
        {"a matrix made element by element, inverted",
         "  G2 = MATRIX[2, 2]\n  G2[1, 1] = c\n  G2[1, 2] = 0\n  G2[2, 1] = 0\n"
         "  G2[2, 2] = 1\n  GI = INVERSE(G2)\n",
         "GI[1, 1]",
         {1, 0.5, 0.25}},
        {"its square", "  GG = G2 ** G2\n", "GG[1, 1]", {1, 4, 16}},
        {"an array made element by element, solved by it",
         "  S2 = ARRAY[2]\n  S2[1] = c*c\n  S2[2] = 1\n  Z2 = S2 // G2\n",
         "Z2[1]",
         {1, 2, 4}},
        {"the solution driven by B[1]", "", "val(u, 0.5, 0.5)/0.125", {2, 4, 8}},
    };
    std::string s = "TITLE 'Staged arrays'\nSELECT\n  STAGES = 3\n  REGRID = OFF\n  NGRID = 2\n"
                    "VARIABLES\n  u\nDEFINITIONS\n  c = STAGED(1, 2, 4)\n  A = ARRAY(1, 2)\n"
                    "  M = MATRIX((1, 2), (3, 4))\n";
    for (const staged_form &f : forms)
        s += f.definition;
    s += std::string("EQUATIONS\n  div(grad(u)) + 2*B[1] = 0\n") + square_sides + "PLOTS\n";
    s += "  SUMMARY PRINT\n";
    for (const staged_form &f : forms)
        s += std::string("    REPORT(") + f.report + ") AS '" + f.form + "'\n";
    // The array plot of B, printed: its values in each stage.
    s += "  ELEVATION(B) PRINT\nEND\n";
    ASSERT_EQ(run(s), 0) << log();
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const std::string summary = "job_" + std::to_string(stage) + ".p01";
        for (const staged_form &f : forms)
            EXPECT_NEAR(printed(summary, f.form), f.answers[stage - 1], 1e-9) << f.form;
        const std::string page = read_file(home.path + "/job_" + std::to_string(stage) + ".p02");
        const size_t data = page.find("DATA");
        ASSERT_NE(data, std::string::npos) << page;
        const std::vector<double> values = numbers_of(page.substr(page.find('}', data) + 1));
        const double c = forms[0].answers[stage - 1] / 2;
        EXPECT_EQ(values, (std::vector<double>{c, 2 * c})) << page;
    }
}

// Beside the arrays, the number CONST makes of a staged value, alone in its script (an array
// above has the script read again in each stage, which hid it): it kept the first stage's.
TEST_F(ArrayAnswer, ANumberThatConstMakesOfAStagedValueFollowsTheStage) {
    ASSERT_EQ(run(std::string("TITLE 'Staged constant'\nSELECT\n  STAGES = 2\n  REGRID = OFF\n"
                              "  NGRID = 2\nVARIABLES\n  u\nDEFINITIONS\n  c = STAGED(1, 2)\n"
                              "  k = CONST(c)\nEQUATIONS\n  div(grad(u)) + 2*k = 0\n") +
                  square_sides + "PLOTS\n  SUMMARY PRINT\n    REPORT(k) AS 'k'\nEND\n"),
              0)
        << log();
    for (int stage = 1; stage <= 2; ++stage)
        EXPECT_EQ(printed("job_" + std::to_string(stage) + ".p01", "k"), stage) << log();
}

struct reported {
    const char *label;
    const char *report;
    double answer;
};

// A script on the unit square (coarse, u = x everywhere) that defines the lines given and
// reports each value.
std::string reporting_script(const char *definitions, const std::vector<reported> &reports) {
    std::string s = "TITLE 'Arrays'\nSELECT\n  REGRID = OFF\n  NGRID = 2\nVARIABLES\n  u\n"
                    "DEFINITIONS\n";
    s += definitions;
    s += "EQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n";
    for (const reported &r : reports)
        s += std::string("    REPORT(") + r.report + ") AS '" + r.label + "'\n";
    return s + "END\n";
}

// SIZEOF counts the elements of an array (the rows of a matrix) whether the script lists them
// or an operator computes them, so that a SUM over them takes every element. A computed array
// had no elements when the script was read: its SIZEOF was 0, and the SUM 0, in a run that
// ended well.
TEST_F(ArrayAnswer, SizeofCountsTheElementsOfComputedArrays) {
    const char *definitions = "  A = ARRAY(1, 2, 3)\n  W = ARRAY(1, 1, 1)\n"
                              "  M = MATRIX((1, 2, 3), (4, 5, 6))\n"
                              "  Q = MATRIX((2, 0, 0), (0, 4, 0), (0, 0, 8))\n"
                              "  C = A + 1\n  D = 2*C - A\n  E = SIN(A)\n  P = M ** W\n"
                              "  S = W // Q\n  Y2 = A*x\n  N = 2*M\n  T = TRANSPOSE(M)\n"
                              "  R = M ** T\n";
    const std::vector<reported> reports = {
        {"listed", "SIZEOF(A)", 3},
        {"array plus 1", "SIZEOF(C)", 3},
        {"its sum", "SUM(i, 1, SIZEOF(C), C[i])", 9},
        {"of a computed one", "SUM(i, 1, SIZEOF(D), D[i])", 12},
        {"of a function", "SIZEOF(E)", 3},
        {"matrix times array", "SUM(i, 1, SIZEOF(P), P[i])", 21},
        {"array solved by a matrix", "SUM(i, 1, SIZEOF(S), S[i])", 0.875},
        {"of the coordinate", "SIZEOF(Y2)", 3},
        {"its last", "integral(Y2[3])", 1.5},
        {"rows of a matrix", "SIZEOF(M)", 2},
        {"rows of 2 M", "SUM(i, 1, SIZEOF(N), N[i, 1])", 10},
        {"rows of the transpose", "SUM(i, 1, SIZEOF(T), T[i, 1])", 6},
        {"rows of a product", "SUM(i, 1, SIZEOF(R), R[i, i])", 91},
    };
    ASSERT_EQ(run(reporting_script(definitions, reports)), 0) << log();
    for (const reported &r : reports)
        EXPECT_NEAR(printed("job.p01", r.label), r.answer, 1e-9) << r.report;
}

// The true matrix operations (the matrix product, the inverse, the solution of a system) take
// a matrix or an array whose elements are set one by one as they take one written out: the
// reader kept no class for such elements, so that the operations took them for varying ones
// and refused them ("Operator cannot be expanded by element", "ILLEGAL OPERATOR (Inverse)").
// Beside them a varying matrix times an array and the transpose of a varying matrix, which are
// made element by element (the transpose of one that is not square was refused as an
// "ILLEGAL OPERATOR (Transpose)"), and the products driving the equation: s = NN[2, 2] -
// 2 Y0[1] = 8 between u = 0 at x = 0 and 1 gives u = s x (1 - x) / 2, 1 at the centre.
TEST_F(ArrayAnswer, MatrixOperationsTakeMatricesMadeElementByElement) {
    const std::vector<reported> reports = {
        {"product 11", "NN[1, 1]", 5},
        {"product 12", "NN[1, 2]", 5},
        {"product 22", "NN[2, 2]", 10},
        {"inverse 11", "NI[1, 1]", 0.6},
        {"inverse 12", "NI[1, 2]", -0.2},
        {"inverse 22", "NI[2, 2]", 0.4},
        {"solved 1", "Y0[1]", 1},
        {"solved 2", "Y0[2]", 1},
        {"listed array solved 1", "Y1[1]", 1},
        {"listed array solved 2", "Y1[2]", 1},
        {"matrix by matrix", "Q[1, 1] + 10*Q[2, 1] + 100*Q[1, 2] + 1000*Q[2, 2]", 1001},
        {"matrix times listed array", "P[1] + 100*P[2]", 1510},
        {"rows of the product", "SUM(i, 1, SIZEOF(NN), NN[i, i])", 15},
        {"rows of the inverse", "SUM(i, 1, SIZEOF(NI), NI[i, i])", 1},
        {"elements of the solution", "SUM(i, 1, SIZEOF(Y0), Y0[i])", 2},
        {"varying matrix times array", "integral(VA[1])", 11.5},
        {"rows of a varying transpose", "SIZEOF(RT)", 3},
        {"its last row", "RT[3, 1] + 10*RT[3, 2]", 52},
        {"its varying element", "integral(RT[1, 1])", 0.5},
        {"centre", "val(u, 0.5, 0.5)", 1},
    };
    std::string s = "TITLE 'Matrices made element by element'\nSELECT\n  REGRID = OFF\n"
                    "  NGRID = 2\nVARIABLES\n  u\nDEFINITIONS\n"
                    "  N = MATRIX[2, 2]\n  N[1, 1] = 2\n  N[1, 2] = 1\n  N[2, 1] = 1\n"
                    "  N[2, 2] = 3\n  L = MATRIX((2, 1), (1, 3))\n  A = ARRAY(3, 4)\n"
                    "  S = ARRAY[2]\n  S[1] = 3\n  S[2] = 4\n"
                    "  NN = N ** N\n  NI = INVERSE(N)\n  Y0 = A // N\n  Y1 = S // L\n"
                    "  Q = N // L\n  P = N ** S\n"
                    "  V = MATRIX((x + 2, 1), (1, 3))\n  VA = V ** A\n"
                    "  R = MATRIX((x, 1, 2), (3, 4, 5))\n  RT = TRANSPOSE(R)\n"
                    "EQUATIONS\n  div(grad(u)) + NN[2, 2] - 2*Y0[1] = 0\n";
    s += std::string(square_sides) + "PLOTS\n  SUMMARY PRINT\n";
    for (const reported &r : reports)
        s += std::string("    REPORT(") + r.report + ") AS '" + r.label + "'\n";
    ASSERT_EQ(run(s + "END\n"), 0) << log();
    for (const reported &r : reports)
        EXPECT_NEAR(printed("job.p01", r.label), r.answer, 1e-9) << r.report;
}

// The true matrix operations are made once, on numbers: on a matrix that varies over the
// domain they are refused where they stand before the run, with what the preparation of the
// definitions cannot do, whether or not a value of theirs is used. The inverse was wrapped
// round each element and the solution refused as an operator the evaluator does not know
// ("ILLEGAL OPERATOR (Inverse)", "(Matrix Inverse)"), the inverse only where a value of it was
// asked for, and not at all when none was; so was the inverse of an array, which has none.
TEST_F(ArrayAnswer, MatrixOperationsOnAVaryingMatrixAreRefusedBeforeTheRun) {
    const struct {
        const char *definitions;
        const char *refusal;
    } cases[] = {
        {"  V = MATRIX((x + 2, 1), (1, 3))\n  W = INVERSE(V)\n",
         "***** Line 9 Col 14:\nOperator cannot be expanded by element\n"},
        {"  V = MATRIX((x + 2, 1), (1, 3))\n  W = V ** V\n",
         "***** Line 9 Col 11:\nOperator cannot be expanded by element\n"},
        {"  V = MATRIX((x + 2, 1), (1, 3))\n  A = ARRAY(3, 4)\n  W = A // V\n",
         "***** Line 10 Col 11:\nOperator cannot be expanded by element\n"},
        {"  V = MATRIX((x + 2, 1), (1, 3))\n  N = MATRIX((2, 1), (1, 3))\n  W = V // N\n",
         "***** Line 10 Col 11:\nOperator cannot be expanded by element\n"},
        {"  A = ARRAY(x, 1)\n  W = INVERSE(A)\n", "***** Line 9 Col 14:\nIllegal ARRAY Operator\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(reporting_script(c.definitions, {{"one", "1", 1}})), 1) << c.definitions;
        EXPECT_NE(log().find(c.refusal), std::string::npos) << c.definitions << log();
    }
}

// One array divided by another is their quotient element by element, as their sum, difference
// and product are, whether the arrays are numbers or depend on the coordinates; cancelled
// against itself an array divisor stays one value per element. It was refused: "The Divide
// Operation is undefined for the pair (Array,Array)".
TEST_F(ArrayAnswer, AnArrayDividedByAnArrayIsTheirQuotientElementByElement) {
    const char *definitions = "  A = ARRAY(1, 2, 3)\n  T = ARRAY(2, 4, 6)\n  Q = T/A\n"
                              "  O = A/A\n  F = (2*A)/A\n  N = 0/A\n  Y2 = (T*x)/A\n";
    const std::vector<reported> reports = {
        {"first", "Q[1]", 2},
        {"second", "Q[2]", 2},
        {"third", "Q[3]", 2},
        {"its own quotient", "SUM(i, 1, SIZEOF(O), O[i])", 3},
        {"twice over itself", "SUM(i, 1, SIZEOF(F), F[i])", 6},
        {"zero over it", "SIZEOF(N) + SUM(i, 1, SIZEOF(N), N[i])", 3},
        {"of the coordinate", "integral(Y2[3])", 1},
    };
    std::string s = reporting_script(definitions, reports);
    // The quotient written in a plot, printed.
    s.insert(s.rfind("END"), "  ELEVATION(T/A) PRINT\n");
    ASSERT_EQ(run(s), 0) << log();
    for (const reported &r : reports)
        EXPECT_NEAR(printed("job.p01", r.label), r.answer, 1e-9) << r.report;
    const std::string page = read_file(home.path + "/job.p02");
    const size_t data = page.find("DATA");
    ASSERT_NE(data, std::string::npos) << page;
    EXPECT_EQ(numbers_of(page.substr(page.find('}', data) + 1)), (std::vector<double>{2, 2, 2}))
        << page;
}

// IF between two arrays (two matrices) of one shape chooses at each point when its condition
// varies over the domain: each element is the IF of its two partners. The choice was refused
// wherever an element was taken ("ILLEGAL OPERATOR (If)"), and only a constant condition was
// taken.
TEST_F(ArrayAnswer, AnArrayChosenByIfChoosesAtEachPoint) {
    const char *definitions =
        "  A = ARRAY(1, 2)\n  B = ARRAY(3, 4)\n  C = IF x < 0.5 THEN A ELSE B\n"
        "  M = MATRIX((1, 2), (3, 4))\n  P = IF y < 0.5 THEN M ELSE 2*M\n";
    const std::vector<reported> reports = {
        {"left", "val(C[2], 0.25, 0.5)", 2},
        {"right", "val(C[2], 0.75, 0.5)", 4},
        {"count", "SIZEOF(C)", 2},
        {"sum on the right", "val(SUM(i, 1, SIZEOF(C), C[i]), 0.75, 0.5)", 7},
        {"low", "val(P[2, 1], 0.5, 0.25)", 3},
        {"high", "val(P[2, 1], 0.5, 0.75)", 6},
    };
    ASSERT_EQ(run(reporting_script(definitions, reports)), 0) << log();
    for (const reported &r : reports)
        EXPECT_NEAR(printed("job.p01", r.label), r.answer, 1e-9) << r.report;
    // Arrays of two lengths have no element to choose between.
    EXPECT_EQ(run(reporting_script("  A = ARRAY(1, 2)\n  B = ARRAY(3, 4, 5)\n"
                                   "  C = IF x < 0.5 THEN A ELSE B\n",
                                   {{"second", "val(C[2], 0.25, 0.5)", 2}})),
              1);
    EXPECT_NE(log().find("Length Mismatch"), std::string::npos) << log();
}

// A zero element of an array divisor stops the run at the divisor, as an array divided by the
// number 0 does; a matrix divides only by a number, and is refused at the divisor.
TEST_F(ArrayAnswer, WhatAQuotientOfArraysCannotTakeIsRefusedAtItsPlace) {
    const struct {
        const char *definitions;
        const char *refusal;
    } cases[] = {
        {"  A = ARRAY(1, 0, 3)\n  T = ARRAY(2, 4, 6)\n  Q = T/A\n",
         "***** Line 10 Col 10:\nDivide by zero\n"},
        {"  A = ARRAY(1, 2)\n  Z = A/0\n", "***** Line 9 Col 9:\nDIVIDE BY ZERO!\n"},
        {"  M = MATRIX((1, 2), (3, 4))\n  Q = M/M\n",
         "***** Line 9 Col 9:\nThe Divide Operation is undefined for the pair (Matrix,Matrix)\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(reporting_script(c.definitions, {{"one", "1", 1}})), 1) << c.definitions;
        EXPECT_NE(log().find(c.refusal), std::string::npos) << c.definitions << log();
    }
}

// A matrix plotted against two arrays prints each axis under the array's name, with its values;
// the names were printed as "". The printed grid has as many points as each array has values,
// evenly spaced over the array's range, with the values interpolated there: arrays of evenly
// spaced values print their own values and the elements, others (cols2) points between them.
TEST_F(ArrayAnswer, AMatrixPlotNamesItsAxesByTheirArrays) {
    std::string s = reporting_script("  M = MATRIX((1, 2, 3), (4, 5, 6))\n  rows = ARRAY(0, 1)\n"
                                     "  cols = ARRAY(0, 0.5, 1)\n  rows2 = ARRAY(0, 10)\n"
                                     "  cols2 = ARRAY(0, 1, 3)\n",
                                     {});
    s.insert(s.rfind("END"),
             "  CONTOUR(M) VS rows VS cols PRINT\n  CONTOUR(M) VS rows2 VS cols2 PRINT\n");
    ASSERT_EQ(run(s), 0) << log();
    const struct {
        const char *file, *rows, *cols;
        std::vector<double> row_axis, column_axis, data;
    } pages[] = {
        {"job.p02", "\n rows 2\n", "\n cols 3\n", {0, 1}, {0, 0.5, 1}, {1, 4, 2, 5, 3, 6}},
        {"job.p03", "\n rows2 2\n", "\n cols2 3\n", {0, 10}, {0, 1.5, 3}, {1, 4, 2.25, 5.25, 3, 6}},
    };
    for (const auto &p : pages) {
        const std::string page = read_file(home.path + "/" + p.file);
        const size_t rows = page.find(p.rows), cols = page.find(p.cols), data = page.find("DATA");
        ASSERT_NE(rows, std::string::npos) << page;
        ASSERT_NE(cols, std::string::npos) << page;
        ASSERT_NE(data, std::string::npos) << page;
        const size_t after_rows = rows + std::string(p.rows).size();
        const size_t after_cols = cols + std::string(p.cols).size();
        EXPECT_EQ(numbers_of(page.substr(after_rows, cols - after_rows)), p.row_axis) << page;
        EXPECT_EQ(numbers_of(page.substr(after_cols, data - after_cols)), p.column_axis) << page;
        EXPECT_EQ(numbers_of(page.substr(data + 4)), p.data) << page;
    }
}

} // namespace
