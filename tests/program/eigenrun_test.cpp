// Eigenvalue runs of the whole program: "tervane -S job.pde" on eigenvalue scripts, judged by
// the exit code, the run log and the eigenvalue list (job.eig).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

const double pi2 = M_PI * M_PI;

class EigenRun : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Runs the script silently in a fresh home; the exit code, -1 when the program did not end
    // by itself within the hang limit.
    int run(const std::string &script) {
        write_file(home.path + "/job.pde", script);
        return run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit);
    }
    std::string log() { return read_file(home.path + "/job.log"); }
    std::string eig() { return read_file(home.path + "/job.eig"); }
    // The eigenvalues of the list, in order.
    std::vector<double> eigenvalues() {
        std::istringstream in(eig());
        std::string line;
        std::vector<double> out;
        bool listing = false;
        while (std::getline(in, line)) {
            if (line == "EIGENVALUES") {
                listing = true;
                continue;
            }
            const size_t colon = line.find(':');
            if (listing && colon != std::string::npos)
                out.push_back(std::stod(line.substr(colon + 1)));
        }
        return out;
    }
};

std::string square_script(const std::string &select, const std::string &equation) {
    return "TITLE 'Modes of the square'\nSELECT " + select + "\nVARIABLES\n  u\nEQUATIONS\n  " +
           equation +
           "\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
}

bool near(double value, double expected, double relative) {
    return std::fabs(value - expected) <= relative * std::fabs(expected);
}

// The unit square with MODES = 4 on the preset quadratic cells: 2, 5 (twice) and 8 pi^2
// within 0.5 %, a " Pass %d Lambda Err=" line per pass and the grid line; exit code 0.
TEST_F(EigenRun, UnitSquareFourModes) {
    ASSERT_EQ(run(square_script("MODES = 4", "div(grad(u)) + lambda*u = 0")), 0) << log();
    const std::vector<double> values = eigenvalues();
    ASSERT_EQ(values.size(), 4u) << eig();
    const double expected[] = {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(near(values[i], expected[i], 0.005)) << i << " " << values[i];
    const std::string text = log();
    EXPECT_NE(text.find(" Pass 1 Lambda Err="), std::string::npos) << text;
    EXPECT_NE(text.find(" Pass 2 Lambda Err="), std::string::npos) << text;
    EXPECT_NE(text.find("GRID 1 Nodes="), std::string::npos) << text;
    EXPECT_EQ(text.find("PASS LIMIT"), std::string::npos) << text;
}

// The unit disk: 5.78319 and 14.68197 (twice) within 0.5 %.
TEST_F(EigenRun, UnitDisk) {
    ASSERT_EQ(run("TITLE 'Modes of the disk'\nSELECT MODES = 3\nVARIABLES\n  u\n"
                  "EQUATIONS\n  div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\nEND\n"),
              0)
        << log();
    const std::vector<double> values = eigenvalues();
    ASSERT_EQ(values.size(), 3u) << eig();
    EXPECT_TRUE(near(values[0], 5.78319, 0.005)) << values[0];
    EXPECT_TRUE(near(values[1], 14.68197, 0.005)) << values[1];
    EXPECT_TRUE(near(values[2], 14.68197, 0.005)) << values[2];
}

// The first mode of the unit disc on quadratic and cubic cells refined to ERRLIM: within that
// error of j01^2. Refining put the new nodes of the boundary sides on the first mesh's
// polynomial image of the circle, and the eigenvalue stayed that domain's: 1.7e-4 off at
// ORDER 2 with ERRLIM 1e-4, 2.2e-5 at ORDER 3 with 1e-5.
TEST_F(EigenRun, UnitDiskRefinedOnCurvedCells) {
    const double j01_squared = 5.783185962946784;
    struct order_case {
        const char *select;
        double errlim;
    };
    for (const order_case &c : {order_case{"ORDER = 2 ERRLIM = 1e-4", 1e-4},
                                order_case{"ORDER = 3 ERRLIM = 1e-5", 1e-5}}) {
        SCOPED_TRACE(c.select);
        ASSERT_EQ(run(std::string("TITLE 'First mode of the disk'\nSELECT MODES = 1 NGRID = 4 ") +
                      c.select +
                      "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\n"
                      "BOUNDARIES\n  REGION 1\n"
                      "    START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\nEND\n"),
                  0)
            << log();
        const std::vector<double> values = eigenvalues();
        ASSERT_EQ(values.size(), 1u) << eig();
        EXPECT_TRUE(near(values[0], j01_squared, c.errlim)) << values[0];
    }
}

// -div(grad(u)) - 30 u = lambda u: ordered by magnitude, -10.26 before 19.35.
TEST_F(EigenRun, ShiftedProblemOrdersByMagnitude) {
    ASSERT_EQ(run(square_script("MODES = 2", "div(grad(u)) + 30*u + lambda*u = 0")), 0) << log();
    const std::vector<double> values = eigenvalues();
    ASSERT_EQ(values.size(), 2u) << eig();
    EXPECT_TRUE(near(values[0], 2 * pi2 - 30, 0.005)) << values[0];
    EXPECT_TRUE(near(values[1], 5 * pi2 - 30, 0.005)) << values[1];
}

// Lambda written inside a sum, a product, a quotient or a derivative multiplies only the terms
// it multiplies: each form gives the eigenvalues of the one that writes lambda*u + 30*u, the
// drum's 2 and 5 pi^2 shifted by -30.
TEST_F(EigenRun, LambdaInsideATermMultipliesOnlyItsPart) {
    const std::string select = "MODES = 2 REGRID = OFF";
    ASSERT_EQ(run(square_script(select, "div(grad(u)) + lambda*u + 30*u = 0")), 0) << log();
    const std::vector<double> plain = eigenvalues();
    ASSERT_EQ(plain.size(), 2u) << eig();
    EXPECT_TRUE(near(plain[0], 2 * pi2 - 30, 0.005)) << plain[0];
    EXPECT_TRUE(near(plain[1], 5 * pi2 - 30, 0.005)) << plain[1];
    const char *forms[] = {
        "div(grad(u)) + (lambda + 30)*u = 0",
        "div(grad(u)) + u*(30 + lambda) = 0",
        "div(grad(u)) = -(lambda - (-30))*u",
        "div(grad(u)) + 2*((lambda/2 + 15)*u) = 0",
        "div(grad(u)) + (lambda*u + 60*u)/2 - (lambda*u)/(-2) = 0",
        "div(grad(u) + lambda*vector(x*u, 0)) - lambda*x*dx(u) + 30*u = 0",
    };
    for (const char *form : forms) {
        ASSERT_EQ(run(square_script(select, form)), 0) << form << "\n" << log();
        const std::vector<double> values = eigenvalues();
        ASSERT_EQ(values.size(), 2u) << form << "\n" << eig();
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(near(values[i], plain[i], 1e-6)) << form << " " << values[i];
    }
}

// An equation that is not linear in lambda is a script error at the place that makes it so.
TEST_F(EigenRun, EquationsNonlinearInLambdaAreRefused) {
    struct refused {
        const char *equation, *where, *why;
    };
    const refused cases[] = {
        {"div(grad(u)) + sin(lambda)*u = 0", "Col 21", "it cannot appear inside Sin."},
        {"div(grad(u)) + lambda*lambda*u = 0", "Col 25", "it cannot multiply itself."},
        {"div(grad(u)) + lambda*u*(2 + lambda) = 0", "Col 27", "it cannot multiply itself."},
        {"div(grad(u)) + u/(lambda + 1) = 0", "Col 29", "it cannot divide."},
    };
    for (const refused &c : cases) {
        EXPECT_EQ(run(square_script("MODES = 1 REGRID = OFF", c.equation)), 1) << c.equation;
        const std::string text = log();
        const std::string expected = std::string("***** Line 6 ") + c.where +
                                     ":\nEigenvalue equations must be linear in lambda:\n" + c.why;
        EXPECT_NE(text.find(expected), std::string::npos) << c.equation << "\n" << text;
    }
}

// Two runs of the same script on the same machine write the same eigenvalue list to the last
// digit (only the time in the heading differs): the random start vectors repeat from run to
// run.
TEST_F(EigenRun, RunsRepeatToTheLastDigit) {
    const std::string script = read_file(std::string(TERVANE_EXAMPLES) + "/modes.pde");
    const auto list = [this] {
        const std::string text = eig();
        const size_t heading = text.find('\n');
        return heading == std::string::npos ? std::string() : text.substr(heading);
    };
    ASSERT_EQ(run(script), 0) << log();
    const std::string first = list();
    ASSERT_EQ(eigenvalues().size(), 4u) << eig();
    ASSERT_EQ(run(script), 0) << log();
    EXPECT_EQ(list(), first);
}

// The trigonometric start gives the same list, to the bit, in every run; the random start
// gives the same eigenvalues to well within the tolerance.
TEST_F(EigenRun, StartsGiveTheSameEigenvalues) {
    const std::string trig = square_script("MODES = 2 TRIGINIT", "div(grad(u)) + lambda*u = 0");
    ASSERT_EQ(run(trig), 0) << log();
    const std::vector<double> first = eigenvalues();
    ASSERT_EQ(first.size(), 2u) << eig();
    ASSERT_EQ(run(trig), 0) << log();
    EXPECT_EQ(eigenvalues(), first);
    const std::string random = square_script("MODES = 2", "div(grad(u)) + lambda*u = 0");
    for (int32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(run(random), 0) << log();
        const std::vector<double> values = eigenvalues();
        ASSERT_EQ(values.size(), 2u) << eig();
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(near(values[i], first[i], 1e-4))
                << i << " " << values[i] << " " << first[i];
    }
}

// The passes' inner solves find only a correction to each vector, to 1 % of it, where the
// iterative solver makes them (the convected membrane, whose system is not symmetric; the
// symmetric one is solved with its Cholesky factors): the eigenvalues are those of passes
// whose solves are exact (DIRECT) within the run's tolerance of 1e-6, on a grid that takes
// about ten passes.
TEST_F(EigenRun, InexactSolvesGiveTheExactSolvesEigenvalues) {
    const std::string select = "MODES = 4 ERRLIM = 1e-5 REGRID = OFF NGRID = 30";
    for (const char *equation :
         {"div(grad(u)) + lambda*u = 0", "div(grad(u)) + dx(u) + lambda*u = 0"}) {
        SCOPED_TRACE(equation);
        ASSERT_EQ(run(square_script(select + " DIRECT", equation)), 0) << log();
        const std::vector<double> exact = eigenvalues();
        ASSERT_EQ(exact.size(), 4u) << eig();
        ASSERT_EQ(run(square_script(select, equation)), 0) << log();
        const std::vector<double> values = eigenvalues();
        ASSERT_EQ(values.size(), 4u) << eig();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(near(values[i], exact[i], 1e-6))
                << i << " " << values[i] << " " << exact[i];
    }
}

// One vector between two eigenvalues of nearly equal magnitude does not settle within 21
// passes: the log says so and the silent run exits with 1. The seed fixes the random start
// vector: some starts lie close enough to one mode to settle. The eigenvalue list it writes
// holds unsettled values: its name is marked, and the log names it.
TEST_F(EigenRun, PassLimitExitsWithOne) {
    ASSERT_EQ(run(square_script("MODES = 1 SUBSPACE = 1 ERRLIM = 2e-5 REGRID = OFF RANDOM_SEED = 1",
                                "div(grad(u)) + 34.3*u + lambda*u = 0")),
              1)
        << log();
    const std::string text = log();
    EXPECT_NE(text.find(" Pass 21 Lambda Err="), std::string::npos) << text;
    EXPECT_EQ(text.find(" Pass 22 "), std::string::npos) << text;
    EXPECT_NE(text.find("PASS LIMIT (21)"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(home.path + "/job.eig"));
    EXPECT_NE(read_file(home.path + "/job.unconverged.eig").find("\nEIGENVALUES\n   1: "),
              std::string::npos);
    EXPECT_NE(text.find("| Unconverged values written to: " + home.path + "/job.unconverged.eig\n"),
              std::string::npos)
        << text;
}

// Global variables have no place in the subspace vectors: a script error at the first global.
TEST_F(EigenRun, GlobalVariablesAreRefused) {
    EXPECT_EQ(run("TITLE 'Modes with a global'\nSELECT MODES = 1\nVARIABLES\n  u\n"
                  "GLOBAL VARIABLES\n  g\n  h\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n"
                  "  g: g = 1\n  h: h = 2\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n"),
              1);
    const std::string text = log();
    EXPECT_NE(text.find("***** Line 6 Col 4:\nGlobal variables are not supported in eigenvalue "
                        "problems."),
              std::string::npos)
        << text;
}

} // namespace

namespace {

// With a tighter ERRLIM the mesh is refined between grids: the subspace vectors follow the
// new nodes, the passes on the next grid start from them, and the list is closer still.
TEST_F(EigenRun, RegridCarriesTheSubspace) {
    ASSERT_EQ(run(square_script("MODES = 4 ERRLIM = 1e-4", "div(grad(u)) + lambda*u = 0")), 0)
        << log();
    const std::string text = log();
    const size_t second = text.find("GRID 2 Nodes=");
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find(" Pass 1 Lambda Err=", text.find("GRID 1 Nodes=")), std::string::npos);
    const std::vector<double> values = eigenvalues();
    ASSERT_EQ(values.size(), 4u) << eig();
    const double expected[] = {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(near(values[i], expected[i], 0.001)) << i << " " << values[i];
}

// An eigenvalue term of both signs, (x - 1/2) u on the unit square: the QZ method (EISPACK,
// the preset) gives pairs of opposite sign, the mirror x -> 1 - x turning lambda into
// -lambda; without it the Cholesky reduction cannot work, which is a run error that says why
// and names EISPACK.
TEST_F(EigenRun, IndefiniteTermNeedsEispack) {
    const std::string equation = "div(grad(u)) + lambda*(x - 0.5)*u = 0";
    ASSERT_EQ(run(square_script("MODES = 2 REGRID = OFF", equation)), 0) << log();
    const std::vector<double> values = eigenvalues();
    ASSERT_EQ(values.size(), 2u) << eig();
    EXPECT_LT(values[0] * values[1], 0) << eig();
    EXPECT_TRUE(near(-values[1], values[0], 1e-3)) << eig();

    EXPECT_EQ(run(square_script("MODES = 2 REGRID = OFF EISPACK = OFF", equation)), 1);
    const std::string text = log();
    EXPECT_NE(text.find("The eigenvalue term is not positive definite"), std::string::npos) << text;
    EXPECT_NE(text.find("EISPACK"), std::string::npos) << text;
    EXPECT_EQ(text.find("Choleski Factorization Failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("internal processing error"), std::string::npos) << text;
}

} // namespace

namespace {

// The magnitude of the value after "integral(u)=" in the text, from the given position.
double integral_at(const std::string &text, size_t from = 0) {
    const size_t at = text.find("integral(u)=", from);
    if (at == std::string::npos) return -1;
    return std::fabs(std::stod(text.substr(at + strlen("integral(u)="))));
}

// The modes example with a SUMMARY and a MODE_SUMMARY, both printed: the eigenvalue page
// lists the report that reads no mode once and a line per mode with the others, each read
// with that mode's eigenvalue and eigenvector; the per-mode summaries integrate their own
// mode. Only the first mode of the square has a nonzero integral.
TEST_F(EigenRun, SummaryPagesReadEachMode) {
    std::string script = read_file(std::string(TERVANE_EXAMPLES) + "/modes.pde");
    const size_t plots = script.find("PLOTS\n");
    ASSERT_NE(plots, std::string::npos);
    script.insert(plots + 6, "  SUMMARY PRINT AS 'Frequencies'\n"
                             "    REPORT(2 * 2) AS 'four' REPORT(lambda) REPORT(integral(u))\n"
                             "  MODE_SUMMARY PRINT\n"
                             "    REPORT(integral(u))\n");
    ASSERT_EQ(run(script), 0) << log();
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(home.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const auto named = [&](const char *ending) {
        std::vector<std::string> out;
        for (const std::string &name : names)
            if (name.size() > strlen(ending) && name.ends_with(ending)) out.push_back(name);
        return out;
    };
    // The eigenvalue page's print, named by its place among the plots.
    const std::vector<std::string> page = named(".p01");
    ASSERT_EQ(page.size(), 1u) << testing::PrintToString(names);
    const std::string text = read_file(home.path + "/" + page[0]);
    EXPECT_NE(text.find("Title: Frequencies"), std::string::npos) << text;
    EXPECT_NE(text.find("\n four=4\n Mode   1: lambda=19.7"), std::string::npos) << text;
    const size_t first = text.find(" Mode   1: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_GT(integral_at(text, first), 0.7) << text;
    for (const char *mode :
         {" Mode   2: lambda=49.", " Mode   3: lambda=49.", " Mode   4: lambda=78."}) {
        const size_t at = text.find(mode);
        ASSERT_NE(at, std::string::npos) << mode << "\n" << text;
        EXPECT_LT(integral_at(text, at), 0.1) << mode << "\n" << text;
    }
    // One MODE_SUMMARY print per mode, each with its own mode's integral.
    const std::vector<std::string> modes = named(".p02");
    ASSERT_EQ(modes.size(), 4u) << testing::PrintToString(names);
    for (size_t m = 1; m <= 4; ++m) {
        const std::string own = read_file(home.path + "/job_" + std::to_string(m) + ".p02");
        if (m == 1)
            EXPECT_GT(integral_at(own), 0.7) << own;
        else
            EXPECT_LT(integral_at(own), 0.1) << m << "\n" << own;
    }
}

// Reports that read the mode only through point values: the lowest mode of the square is
// sin(pi x) sin(pi y), whatever its scale, so that its values at (0.3, 0.3) and (0.5, 0.25)
// against the centre's are sin(0.3 pi)^2 and sin(pi/4). Such a report, directly or through
// a definition, goes on the mode's line like one with an integral.
TEST_F(EigenRun, PointValuesOfTheSummaryReadEachMode) {
    std::string script = read_file(std::string(TERVANE_EXAMPLES) + "/modes.pde");
    const size_t definitions = script.find("EQUATIONS\n");
    ASSERT_NE(definitions, std::string::npos);
    script.insert(definitions, "DEFINITIONS\n  quarter = val(u, 0.5, 0.25)\n");
    const size_t plots = script.find("PLOTS\n");
    ASSERT_NE(plots, std::string::npos);
    script.insert(plots + 6, "  SUMMARY PRINT\n"
                             "    REPORT(2 * 2) AS 'four'\n"
                             "    REPORT(val(u, 0.3, 0.3) / val(u, 0.5, 0.5)) AS 'off'\n"
                             "    REPORT(quarter / val(u, 0.5, 0.5)) AS 'quarter'\n");
    ASSERT_EQ(run(script), 0) << log();
    const std::string text = read_file(home.path + "/job.p01");
    EXPECT_NE(text.find("\n four=4\n Mode   1: "), std::string::npos) << text;
    const size_t first = text.find(" Mode   1: ");
    ASSERT_NE(first, std::string::npos) << text;
    const auto value = [&](const char *label) {
        const size_t at = text.find(label, first);
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + strlen(label)));
    };
    EXPECT_NEAR(value("off="), std::pow(std::sin(0.3 * M_PI), 2), 1e-3) << text;
    EXPECT_NEAR(value("quarter="), std::sin(M_PI / 4), 1e-3) << text;
    EXPECT_NE(text.find(" Mode   4: "), std::string::npos) << text;
}

} // namespace
