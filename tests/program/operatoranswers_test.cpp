// Silent runs of scripts that use the language's less common operators, on the unit square
// with solutions the cells hold exactly: a tensor of the unknowns in a vector equation, a
// vector variable held at zero, DIFF, EVAL, NOT, the dot product written as *+, products
// with a two-row tensor and the curl of a named vector.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class OperatorAnswer : public ::testing::Test, protected run_test::job_home {};

struct reported {
    const char *label;
    double value;
};

struct operator_case {
    const char *name;
    const char *variables;
    const char *definitions; // "" for none
    const char *equations;
    const char *sides; // the path round the square, from START(0, 0) on
    std::vector<reported> answers;
};

std::string script_of(const operator_case &c) {
    std::string s = "TITLE 'Operators'\nSELECT\n  REGRID = OFF\nVARIABLES\n  ";
    s += c.variables;
    if (*c.definitions) s += std::string("\nDEFINITIONS\n  ") + c.definitions;
    s += std::string("\nEQUATIONS\n  ") + c.equations;
    s += std::string("\nBOUNDARIES\n  REGION 1\n    START(0, 0) ") + c.sides;
    s += "\nPLOTS\n  SUMMARY PRINT\n";
    for (const reported &r : c.answers)
        s += std::string("    REPORT(") + r.label + ") AS '" + r.label + "'\n";
    return s + "END\n";
}

const char *const square = "LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";

// Each script's reports are the expressions whose exact values sit beside them. Before these
// were mended a tensor of the unknowns crashed the run or freed a tree twice, a zero vector
// value was refused, DIFF came out times the length of the basis values at the point, EVAL
// read no solution (0) and refused a named point, NOT and *+ stopped the run as illegal
// operators, a product with a two-row tensor (its zero third row) was refused at run time, and
// the curl of a named vector was taken as a scalar's (its z component 0, or the definition
// refused).
TEST_F(OperatorAnswer, LessCommonOperatorsGiveExactAnswers) {
    const std::string clamped = "NATURAL(U) = VECTOR(0, 0) LINE TO (1, 0)\n"
                                "    VALUE(U) = VECTOR(0, 0) LINE TO (1, 1)\n"
                                "    NATURAL(U) = VECTOR(0*x, 0*x) LINE TO (0, 1)\n"
                                "    VALUE(U) = VECTOR(0*x, 0*x) LINE TO CLOSE";
    const std::string tensor_value = std::string("VALUE(W) = VECTOR(x*y, x^2) ") + square;
    const std::string x_value = std::string("VALUE(u) = x ") + square;
    const std::string sum_value = std::string("VALUE(u) = x + y VALUE(w) = x^2 ") + square;
    const std::string square_value = std::string("VALUE(u) = x^2 ") + square;
    const std::string product_value = std::string("VALUE(u) = x*y ") + square;
    const std::string half_square_value = std::string("VALUE(u) = x^2/2 ") + square;
    const operator_case cases[] = {
        {"a vector equation over a tensor of the unknowns",
         "W = VECTOR(u, v)",
         "",
         "W: div(TENSOR((dx(u), (dy(u) + dx(v))/2), ((dy(u) + dx(v))/2, dy(v)))) = VECTOR(0, 1.5)",
         tensor_value.c_str(),
         {{"val(u, 0.3, 0.7)", 0.21}, {"val(v, 0.3, 0.7)", 0.09}}},
        {"a vector variable held at zero",
         "U = VECTOR(a, b)",
         "",
         "U: del2(U) = VECTOR(2, 4)",
         clamped.c_str(),
         {{"val(a, 0.3, 0.7)", -0.21}, {"val(b, 0.3, 0.7)", -0.42}}},
        {"DIFF by a variable",
         "u",
         "",
         "div(grad(u)) = 0",
         x_value.c_str(),
         {{"val(diff(u, u), 0.3, 0.7)", 1},
          {"integral(diff(u, u))", 1},
          {"val(diff(u^2, u), 0.3, 0.7)", 0.6},
          {"val(diff(u^3, u), 0.3, 0.7)", 0.27},
          {"val(diff(sin(u), u), 0.3, 0.7)", std::cos(0.3)}}},
        {"EVAL of the solution at a point",
         "u\n  w",
         "P = POINT(0.5, 0.3)",
         "u: div(grad(u)) = 0\n  w: div(grad(w)) = 2.5*eval(u, 0.5, 0.3)",
         sum_value.c_str(),
         {{"eval(u, 0.5, 0.3)", 0.8},
          {"eval(u, P)", 0.8},
          {"integral(eval(u, 0.5, 0.3))", 0.8},
          {"eval(x + 2*y, 0.5, 0.3)", 1.1},
          {"val(w, 0.3, 0.7)", 0.09}}},
        {"NOT in a report and in a coefficient",
         "u",
         "k = IF NOT (x > 2) THEN 1 ELSE 5",
         "div(k*grad(u)) = 2",
         square_value.c_str(),
         {{"IF NOT 1 > 2 THEN 5 ELSE 6", 5},
          {"IF NOT 2 > 1 THEN 5 ELSE 6", 6},
          {"integral(IF NOT (u > 2) THEN 1 ELSE 2)", 1},
          {"val(u, 0.3, 0.7)", 0.09}}},
        {"the dot product written as *+",
         "u",
         "b = VECTOR(1, 2)",
         "div(grad(u)) + b *+ grad(u) = 2 + 2*x",
         square_value.c_str(),
         {{"val(u, 0.3, 0.7)", 0.09}, {"val(grad(u) *+ grad(u), 0.3, 0.7)", 0.36}, {"b *+ b", 5}}},
        {"products with a two-row TENSOR",
         "u",
         "K = TENSOR((1, x), (0, 1))\n  T = TENSOR((1, 2), (3, 4))\n  V = VECTOR(x*y, x + y)",
         "div(dot(K, grad(u))) = 2*x",
         product_value.c_str(),
         {{"val(u, 0.3, 0.7)", 0.21},
          {"val(xcomp(dot(T, V)), 0.3, 0.7)", 2.21},
          {"val(ycomp(V *+ T), 0.3, 0.7)", 4.42},
          {"val(xycomp(dot(T, T)), 0.3, 0.7)", 10}}},
        {"CURL of a named vector and of a named scalar",
         "u",
         "V = VECTOR(x*y, x + y)\n  C = curl(V)\n  psi = x^2*y",
         "div(grad(u)) = zcomp(curl(V)) + x",
         half_square_value.c_str(),
         {{"val(zcomp(curl(V)), 0.3, 0.7)", 0.7},
          {"val(zcomp(C), 0.3, 0.7)", 0.7},
          {"integral(zcomp(C))", 0.5},
          {"val(magnitude(C), 0.3, 0.7)", 0.7},
          {"val(xcomp(curl(psi)), 0.3, 0.7)", 0.09},
          {"val(ycomp(curl(psi)), 0.3, 0.7)", -0.42},
          {"val(u, 0.3, 0.7)", 0.045}}},
    };
    for (const operator_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int code = run(script_of(c));
        EXPECT_EQ(code, 0) << log();
        if (code != 0) continue;
        for (const reported &r : c.answers)
            EXPECT_NEAR(printed("job.p01", r.label), r.value, 1e-5) << r.label << "\n" << log();
    }
}

} // namespace
