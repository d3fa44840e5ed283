// Newton's method from where users start. A grid whose Newton iteration failed is not refined:
// its values are no start for the next grid.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "program_fixture.h"

namespace {

int32_t count_lines(const std::string &log, const std::string &pattern) {
    std::istringstream in(log);
    std::string line;
    const std::regex wanted(pattern);
    int32_t count = 0;
    while (std::getline(in, line))
        if (std::regex_search(line, wanted)) ++count;
    return count;
}

// u = x^2 of dx((1 + dx(u)^2) dx(u)) = 2 + 24 x^2, allowed too few Newton steps to converge.
const std::string short_newton =
    "TITLE 'Gradient law, two Newton steps'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
    "SELECT\n  ERRLIM = 1e-5\n  NEWTON = 2\nEQUATIONS\n  u: dx((1 + dx(u)^2)*dx(u)) = 2 + 24*x^2\n"
    "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
    "    LINE TO (1) POINT NATURAL(u) = 10\nPLOTS\n  SUMMARY PRINT\n"
    "    REPORT(val(u, 0.5)) AS 'value'\nEND\n";

class NewtonStarts : public ::testing::Test, protected run_test::job_home {};

TEST_F(NewtonStarts, AGridWhoseNewtonIterationFailedIsNotRefined) {
    EXPECT_EQ(run(short_newton), 1) << log();
    const std::string text = log();
    EXPECT_EQ(count_lines(text, R"(\| Newton iteration did not converge)"), 1) << text;
    EXPECT_EQ(count_lines(text, R"(\| GRID \d+ )"), 1) << text;
}

} // namespace
