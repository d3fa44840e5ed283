// Silent runs of expressions that have no value: what a report prints for those the run goes
// on with, the message and the place at which the run stops for the others, and the switch
// that stops a run at a division by zero.
#include <gtest/gtest.h>

#include <string>

#include "program_fixture.h"

namespace {

class Arithmetic : public ::testing::Test, protected run_test::job_home {};

// c is 0 but for the reader, which cannot fold it away: each expression is computed by the run.
std::string report_script(const std::string &expression) {
    return "TITLE 'Arithmetic'\nVARIABLES\n  u\nDEFINITIONS\n  c = 0\nEQUATIONS\n"
           "  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = 1 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT(" +
           expression + ") AS 'r'\nEND\n";
}

// The values that stand in for the ones an expression does not have, as a report prints
// them, and the messages of those that stop the run, at the place of the function or
// operator (line 13, the column after it).
TEST_F(Arithmetic, AnExpressionWithoutAValueGoesOnOrStopsAsTheGuideSays) {
    const struct {
        const char *expression;
        const char *printed; // the report's line; empty when the run stops
        const char *message; // the log's message when it stops
    } cases[] = {
        {"1/c", " r= 9.9999999e+36", ""},
        {"-1/c", " r= -9.9999999e+36", ""},
        {"0/c", " r= 0", ""},
        {"ln(c)", " r= -690.77553", ""},
        {"log10(c)", " r= -300", ""},
        {"sqrt(c - 4)", " r= -2", ""},
        {"exp(c - 700)", " r= 0", ""},
        {"c^0", " r= 1", ""},
        {"(c - 2)^3", " r= -8", ""},
        {"arcsin(c + 1.000005)", " r= 1.5707963", ""},
        {"exp(c + 700)", "",
         "***** Line 13 Col 15:\nArgument of EXP is too large(700)\n"
         "Maximum allowed is 690.776\n"},
        {"ln(c - 1)", "", "***** Line 13 Col 14:\nLog of negative number (-1)\n"},
        {"log10(c - 1)", "", "***** Line 13 Col 17:\nLog10 of negative number (-1)\n"},
        {"arccos(c + 1.0001)", "", "***** Line 13 Col 18:\nACOS Argument Out of Range\n"},
        {"arcsin(c + 1.0001)", "", "***** Line 13 Col 18:\nASIN Argument Out of Range\n"},
        {"(c - 8)^(1/3)", "",
         "***** Line 13 Col 20:\nFractional Power(0.333333)\n"
         "of Negative Number(-8)\n"},
        {"c^(-1)", "", "***** Line 13 Col 14:\nNegative Power of Zero\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        const bool stops = *c.message != 0;
        ASSERT_EQ(run(report_script(c.expression)), stops ? 1 : 0) << log();
        if (stops)
            EXPECT_NE(log().find(c.message), std::string::npos) << log();
        else
            EXPECT_NE(run_test::read_file(home.path + "/job.p01")
                          .find(std::string("\n") + c.printed + "\n"),
                      std::string::npos)
                << run_test::read_file(home.path + "/job.p01");
    }
}

// A source divided by zero: the run goes on with 1e37 and ends well, its answer of the order
// of 1e36; under DEBUG(DIVTRAP) it stops with "Divide by Zero" at the place where the definition
// holding the division is used (after the name in the equation), in a line, a square and a
// block alike.
TEST_F(Arithmetic, DivtrapStopsASourceDividedByZeroWhereItIsUsed) {
    const struct {
        const char *name, *coordinates, *domain, *at;
    } cases[] = {
        {"line", "cartesian1",
         "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n",
         "0.5"},
        {"square", "cartesian2",
         "BOUNDARIES\n  REGION 1\n"
         "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n",
         "0.5, 0.5"},
        {"block", "cartesian3",
         "EXTRUSION\n  z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  SURFACE 2 VALUE(u) = 0\n"
         "  REGION 1\n    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n",
         "0.5, 0.5, 0.5"},
    };
    for (const auto &c : cases) {
        for (const bool trap : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (trap ? " with the trap" : ""));
            const std::string script =
                std::string("TITLE 'Source'\nCOORDINATES\n  ") + c.coordinates +
                "\nSELECT\n  NGRID = 4\n" + (trap ? "  DEBUG(DIVTRAP)\n" : "") +
                "VARIABLES\n  u\nDEFINITIONS\n  c = 0\n  source = 1/c\nEQUATIONS\n"
                "  u: div(grad(u)) + source = 0\n" +
                c.domain + "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, " + c.at +
                ")) AS 'middle'\nEND\n";
            ASSERT_EQ(run(script), trap ? 1 : 0) << log();
            if (trap) {
                EXPECT_NE(log().find("***** Line 13 Col 27:\nDivide by Zero\n"), std::string::npos)
                    << log();
                continue;
            }
            EXPECT_GT(printed("job.p01", "middle"), 1e34) << log();
        }
    }
}

} // namespace
