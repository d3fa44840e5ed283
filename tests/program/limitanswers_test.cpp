// Silent runs whose refinement stops at GRIDLIMIT or NODELIMIT above ERRLIM: the solution of
// the last mesh stands, the run passes, and its log says where it stopped and how far from
// ERRLIM, as the question an attended run asks there does.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

class LimitAnswer : public ::testing::Test, protected run_test::job_home {};

// u = -c exp(x) solves div(grad(u)) + c exp(x) = 0 with its own values all round the unit
// square; quadratic cells hold it only nearly, so no mesh meets ERRLIM = 1e-9. A steady run
// at GRIDLIMIT 1 (in each of two stages, c = 1 and 2), a steady run and a time run (from the
// answer itself, which stays) at NODELIMIT 100: each reads u(0.5, 0.5)/c = -exp(0.5) on its
// last mesh, passes, and says once per stage which limit stopped it, with the cells above
// ERRLIM and the largest cell error (that of the grid's line before it in a steady run). Those
// runs failed with exit 1, and a stop at GRIDLIMIT logged only "GRID LIMIT". A run whose
// Newton steps do not converge fails at the limit as anywhere.
TEST_F(LimitAnswer, ARunStoppedAtItsLimitKeepsItsLastSolution) {
    const std::string square = "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = -c*exp(x)\n"
                               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string middle = "    REPORT(val(u, 0.5, 0.5)/c) AS 'middle'\nEND\n";
    auto steady = [&](const std::string &select, const std::string &c) {
        return "TITLE 'Limit'\nSELECT\n  ERRLIM = 1e-9\n" + select +
               "VARIABLES\n  u\nDEFINITIONS\n  c = " + c +
               "\nEQUATIONS\n  div(grad(u)) + c*exp(x) = 0\n" + square +
               "PLOTS\n  SUMMARY PRINT\n" + middle;
    };
    const std::string timed =
        "TITLE 'Limit'\nSELECT\n  ERRLIM = 1e-9\n  TERRLIM = 1e-3\n  NGRID = 2\n"
        "  NODELIMIT = 100\nVARIABLES\n  u (threshold = 0.1)\nDEFINITIONS\n  c = 1\n"
        "INITIAL VALUES\n  u = -exp(x)\nEQUATIONS\n  div(grad(u)) + c*exp(x) = dt(u)\n" +
        square + "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  SUMMARY PRINT\n" + middle;
    const std::string newton =
        "TITLE 'Newton'\nSELECT\n  ERRLIM = 1e-9\n  GRIDLIMIT = 1\n  NEWTON = 1\nVARIABLES\n  u\n"
        "DEFINITIONS\n  ue = x*y\nINITIAL VALUES\n  u = 0.5\n"
        "EQUATIONS\n  div((1 + u^2)*grad(u)) = div((1 + ue^2)*grad(ue))\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0) VALUE(u) = ue LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "END\n";
    const struct {
        const char *name;
        std::string script;
        const char *limit;
        std::vector<const char *> outputs; // the files that report the middle
        int code, lines;
    } cases[] = {
        {"steady at its grid limit",
         steady("  GRIDLIMIT = 1\n", "1"),
         "GRID LIMIT (1)",
         {"job.p01"},
         0,
         1},
        {"two stages at their grid limit",
         steady("  GRIDLIMIT = 1\n  STAGES = 2\n", "STAGED(1, 2)"),
         "GRID LIMIT (1)",
         {"job_1.p01", "job_2.p01"},
         0,
         2},
        {"steady at its node limit",
         steady("  NGRID = 2\n  NODELIMIT = 100\n", "1"),
         "NODE LIMIT (100)",
         {"job.p01"},
         0,
         1},
        {"time run at its node limit", timed, "NODE LIMIT (100)", {"job_1.p01"}, 0, 1},
        {"Newton steps short of their tolerance", newton, "GRID LIMIT (1)", {}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.script), c.code) << log();
        const std::string text = log();
        for (const char *file : c.outputs)
            EXPECT_NEAR(printed(file, "middle"), -std::exp(0.5), 2e-5) << file << "\n" << text;
        // The limit's line, with the largest cell error as the grid's line before it gives it.
        const std::string limit = std::regex_replace(c.limit, std::regex("[()]"), "\\$&");
        const std::regex line(" \\+\\d\\d:\\d\\d:\\d\\d\\| " + limit +
                              " reached: [1-9]\\d* Cells exceed ERRLIM control, Maximum cell "
                              "error is (\\S+)\n");
        int lines = 0;
        for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m) {
            ++lines;
            const std::string before = text.substr(0, size_t(m->position()));
            const size_t start = before.rfind("| GRID ");
            if (start == std::string::npos || before.find('\n', start) + 1 != before.size())
                continue;
            const size_t error = before.find("MAX ERR=", start) + 8;
            EXPECT_EQ(before.substr(error, before.find(' ', error) - error), (*m)[1].str()) << text;
        }
        EXPECT_EQ(lines, c.lines) << text;
    }
}

} // namespace
