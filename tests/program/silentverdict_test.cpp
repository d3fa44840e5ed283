// Whole silent runs ("tervane -S job.pde") of scripts with exact answers, where the exit code,
// the run log and the printed value must all tell the truth: a failed stage fails the run, the
// units a problem is written in do not change its verdict, a value of time alone follows time,
// and an evaluation that goes on past a domain error says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

class SilentVerdict : public ::testing::Test {
protected:
    run_test::temp_folder home;

    // Writes job.pde and runs it; the exit code, -1 when it did not end within the hang limit.
    int run(const std::string &script) {
        write_file(home.path + "/job.pde", script);
        return run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit);
    }
    std::string log() const { return read_file(home.path + "/job.log"); }
    // The files the runs wrote beside the script, its log and its debug file, sorted.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(home.path)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name != "job.pde" && name != "job.log" && name != "job.dbg") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void remove_outputs() const {
        for (const std::string &name : outputs())
            std::filesystem::remove(home.path + "/" + name);
    }
    // The files the run log names as holding unconverged values, in its order.
    std::vector<std::string> logged_unconverged() const {
        const std::string text = log();
        const std::regex line(" \\+\\d\\d:\\d\\d:\\d\\d\\| Unconverged values written to: (.*)\n");
        std::vector<std::string> names;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), line);
             m != std::sregex_iterator(); ++m) {
            const std::string path = (*m)[1];
            const std::string folder = home.path + "/";
            names.push_back(path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size())
                                                                        : path);
        }
        return names;
    }
    // The number printed as "label= value" in the file; NaN when it is not there.
    double printed(const std::string &file, const std::string &label) const {
        const std::string page = read_file(home.path + "/" + file);
        const size_t at = page.find(" " + label + "= ");
        if (at == std::string::npos) return std::nan("");
        return std::stod(page.substr(at + label.size() + 3));
    }
};

int32_t count_lines(const std::string &text, const std::string &pattern) {
    const std::regex line(pattern);
    return int32_t(std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                                 std::sregex_iterator()));
}

// A steady run solves its equation sets in turn: when the first one stops above its tolerance
// (NEWTON = 1 on a nonlinear set), the run fails although the set after it, THEN or FINALLY,
// converges to its exact answer v = x^2 + y^2. With every set converged it succeeds.
TEST_F(SilentVerdict, ASteadyRunSucceedsOnlyWhenEverySetConverged) {
    const struct {
        const char *name;
        const char *select;
        const char *joint; // between the two sets
        int exit_code;
    } cases[] = {
        {"THEN, first set unconverged", "  NEWTON = 1\n", "THEN", 1},
        {"FINALLY, first set unconverged", "  NEWTON = 1\n", "FINALLY", 1},
        {"THEN, both converged", "", "THEN", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int code =
            run(std::string("TITLE 'two sets'\nSELECT\n  REGRID = OFF\n") + c.select +
                "VARIABLES\n  u, v\nEQUATIONS\n  u: div((1 + u^2)*grad(u)) = 1\n" + c.joint +
                "\n  v: div(grad(v)) = 4\nBOUNDARIES\n  REGION 1\n"
                "    START(0, 0) VALUE(u) = x + y VALUE(v) = x^2 + y^2\n"
                "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT(val(v, 0.5, 0.5)) AS 'centre'\n"
                "END\n");
        const std::string text = log();
        EXPECT_EQ(code, c.exit_code) << text;
        EXPECT_EQ(count_lines(text, "\\| Newton iteration did not converge: "), c.exit_code)
            << text;
        // The summary of a failed run holds its last values under the marked name.
        EXPECT_NEAR(printed(c.exit_code ? "job.unconverged.p01" : "job.p01", "centre"), 0.5, 1e-6)
            << text;
    }
}

// The same nonlinear problem, div((1 + (u/s)^2) grad(u)) = s div((1 + ue^2) grad(ue)) with
// u = s ue on the boundary and ue = xy, written with s = 1, 1e6 and 1e10: the exact answer is
// u = s xy, and Newton's method takes the same steps to it at every scale.
TEST_F(SilentVerdict, ScalingAProblemChangesNeitherItsStepsNorItsVerdict) {
    int32_t steps_at_one = 0;
    for (const char *scale : {"1", "1e6", "1e10"}) {
        SCOPED_TRACE(scale);
        const int code = run(std::string("TITLE 'scaled'\nSELECT\n  REGRID = OFF\nVARIABLES\n  u\n"
                                         "DEFINITIONS\n  s = ") +
                             scale +
                             "\n  ue = x*y\nINITIAL VALUES\n  u = 0.5*s\nEQUATIONS\n"
                             "  div((1 + (u/s)^2)*grad(u)) = s*div((1 + ue^2)*grad(ue))\n"
                             "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = s*ue\n"
                             "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                             "PLOTS\n  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)/s) AS 'centre'\n"
                             "END\n");
        const std::string text = log();
        EXPECT_EQ(code, 0) << text;
        const int32_t steps = count_lines(text, "\\| Newton Step \\d+ Error=");
        if (steps_at_one == 0) steps_at_one = steps;
        EXPECT_GT(steps, 1) << text;
        EXPECT_EQ(steps, steps_at_one) << text;
        EXPECT_EQ(text.find("did not converge"), std::string::npos) << text;
        EXPECT_NEAR(printed("job.p01", "centre"), 0.25, 1e-9) << text;
    }
}

// Records of time alone are computed anew at each step: the integral of exp(-t) over the unit
// square, and the value at a point of a definition of x and t, follow exp(-t) in the reports
// at four times and in the history, although no variable they read changes (u stays 0); so
// does an equation's source of time alone.
TEST_F(SilentVerdict, RecordsOfTimeAloneFollowTime) {
    ASSERT_EQ(0, run("TITLE 'decaying records'\nVARIABLES\n  u (threshold = 0.01)\n"
                     "DEFINITIONS\n  exact = x*exp(-t)\nINITIAL VALUES\n  u = 0\n"
                     "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
                     "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                     "TIME 0 TO 1\nPLOTS\n  FOR t = 0.25 BY 0.25 TO 1\n    SUMMARY PRINT\n"
                     "      REPORT(integral(exp(-t))) AS 'decay'\n"
                     "      REPORT(val(exact, 0.5, 0.5)) AS 'point'\n"
                     "HISTORIES\n  HISTORY(integral(exp(-t))) AS 'decay' PRINT\nEND\n"))
        << log();
    for (int32_t k = 1; k <= 4; ++k) {
        const double t = 0.25 * k;
        const std::string page = "job_" + std::to_string(k) + ".p01";
        EXPECT_NEAR(printed(page, "decay"), std::exp(-t), 1e-7) << page;
        EXPECT_NEAR(printed(page, "point"), 0.5 * std::exp(-t), 1e-7) << page;
    }
    // The history ends at exp(-1).
    const std::string history = read_file(home.path + "/job.p02");
    const size_t data = history.rfind(" DATA {");
    ASSERT_NE(data, std::string::npos) << history;
    std::istringstream values(history.substr(history.find('}', data) + 1));
    double last = 0;
    for (double v; values >> v;)
        last = v;
    EXPECT_NEAR(last, std::exp(-1.0), 1e-9) << history;
    // An equation's source of time alone: an insulated square heated by integral(exp(-t))
    // warms evenly to u = 1 - exp(-t).
    ASSERT_EQ(0, run("TITLE 'time source'\nSELECT\n  ERRLIM = 1e-5\nVARIABLES\n"
                     "  u (threshold = 0.01)\nINITIAL VALUES\n  u = 0\nEQUATIONS\n"
                     "  u: dt(u) = div(grad(u)) + integral(exp(-t))\nBOUNDARIES\n  REGION 1\n"
                     "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                     "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
                     "      REPORT(val(u, 0.5, 0.5)) AS 'u'\nEND\n"))
        << log();
    EXPECT_NEAR(printed("job_1.p01", "u"), 1 - std::exp(-1.0), 1e-4);
}

// SQRT of a negative number goes on with minus the root of its magnitude, so the integral of
// sqrt(x - 0.5) over the unit square is 0 by symmetry; the run log says so once, at the
// function's place, however many points met it.
TEST_F(SilentVerdict, ANegativeSquareRootIsLoggedOnceAtItsPlace) {
    ASSERT_EQ(0, run("TITLE 'negative root'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                     "BOUNDARIES\n  REGION 1\n"
                     "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                     "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(sqrt(x - 0.5))) AS 'root'\n"
                     "END\n"))
        << log();
    const std::string text = log();
    EXPECT_EQ(count_lines(text, "\\| SQRT of a negative number \\(-[0-9.e-]+\\) at Line 11 Col "
                                "\\d+: the run goes on with minus the root of its magnitude\n"),
              1)
        << text;
    EXPECT_EQ(count_lines(text, "SQRT"), 1) << text;
    EXPECT_NEAR(printed("job.p01", "root"), 0, 1e-3);
    // A run without one says nothing.
    ASSERT_EQ(0, run("TITLE 'root'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                     "BOUNDARIES\n  REGION 1\n"
                     "    START(0, 0) VALUE(u) = x LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                     "PLOTS\n  SUMMARY PRINT\n    REPORT(integral(sqrt(x))) AS 'root'\nEND\n"))
        << log();
    EXPECT_EQ(log().find("SQRT"), std::string::npos) << log();
    EXPECT_NEAR(printed("job.p01", "root"), 2.0 / 3.0, 1e-3);
}

// A steady run whose Newton loop stops above its tolerance writes its picture, exports, summary
// and stored plots from its last values under names marked ".unconverged", and the run log
// names each of them once; converged, the same script writes the usual names, with the exact
// answer u = x + y, and the log names none.
TEST_F(SilentVerdict, AnUnconvergedRunMarksTheFilesItWrote) {
    const auto script = [](const std::string &select) {
        return "TITLE 'marked'\nSELECT\n  REGRID = OFF\n" + select +
               "VARIABLES\n  u\nEQUATIONS\n  div((1 + u^2)*grad(u)) = 4*u\nBOUNDARIES\n"
               "  REGION 1\n    START(0, 0) VALUE(u) = x + y\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n  CONTOUR(u) PNG(200)\n  VTK(u)\n  TABLE(u)\n  TRANSFER(u)\n  CDF(u)\n"
               "  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'centre'\nEND\n";
    };
    ASSERT_EQ(run(script("  NEWTON = 1\n")), 1) << log();
    const std::vector<std::string> marked = {"job.unconverged.p02",    "job.unconverged.pg6",
                                             "job_01.unconverged.png", "job_01.unconverged.vtk",
                                             "job_02.unconverged.tbl", "job_03.unconverged.dat",
                                             "job_04.unconverged.cdf"};
    EXPECT_EQ(outputs(), marked) << log();
    std::vector<std::string> logged = logged_unconverged();
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, marked) << log();
    // The log names them after the verdict, the stored plots last, when the file is closed.
    const std::string text = log();
    EXPECT_LT(text.find("Newton iteration did not converge"),
              text.find("Unconverged values written to: "))
        << text;
    EXPECT_EQ(logged_unconverged().back(), "job.unconverged.pg6") << text;

    remove_outputs();
    ASSERT_EQ(run(script("")), 0) << log();
    EXPECT_EQ(outputs(), (std::vector<std::string>{"job.p02", "job.pg6", "job_01.png", "job_01.vtk",
                                                   "job_02.tbl", "job_03.dat", "job_04.cdf"}))
        << log();
    EXPECT_EQ(log().find("nconverged"), std::string::npos) << log();
    EXPECT_NEAR(printed("job.p02", "centre"), 1, 1e-9);
}

// In a staged run whose first stage converges (k = 0: u = x + y exactly) and whose second does
// not, the first stage's files keep their names and the second's are marked; the netCDF set,
// which runs over the stages, is closed with the first stage's record and the second stage
// starts a marked set of its own, named by its stage as the first set is by its own.
TEST_F(SilentVerdict, AnEarlierConvergedStageKeepsItsNames) {
    ASSERT_EQ(run("TITLE 'staged'\nSELECT\n  REGRID = OFF\n  NEWTON = 2\n  STAGES = 2\n"
                  "VARIABLES\n  u\nDEFINITIONS\n  k = STAGED(0, 30)\nEQUATIONS\n"
                  "  div((1 + k*u^2)*grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = x + y\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "PLOTS\n  VTK(u)\n  CDF(u)\n  SUMMARY PRINT\n"
                  "    REPORT(val(u, 0.5, 0.5)) AS 'centre'\nEND\n"),
              1)
        << log();
    // The stored plots hold the summary pages of both stages: the file is marked.
    const std::vector<std::string> marked = {"job.unconverged.pg6", "job_01_2.unconverged.vtk",
                                             "job_02_2.unconverged.cdf", "job_2.unconverged.p01"};
    std::vector<std::string> logged = logged_unconverged();
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, marked) << log();
    std::vector<std::string> expected = {"job_01_1.vtk", "job_02_1.cdf", "job_1.p01"};
    expected.insert(expected.end(), marked.begin(), marked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outputs(), expected) << log();
    EXPECT_NEAR(printed("job_1.p01", "centre"), 1, 1e-9);
    // One record in each set: the record count of a classic netCDF file follows its magic.
    for (const char *name : {"job_02_1.cdf", "job_02_2.unconverged.cdf"}) {
        const std::string bytes = read_file(home.path + "/" + name);
        ASSERT_GE(bytes.size(), 8u) << name;
        EXPECT_EQ(bytes.substr(0, 8), std::string("CDF\x01\0\0\0\x01", 8)) << name;
    }
}

// A time run halted by a step that blows up (u' = u^3 from u = 2 ends at t = 1/8) wrote its
// outputs at t = 0.05 and 0.1 from converged steps: they keep their names and hold
// u = (1/4 - 2t)^(-1/2) at the centre, and the log names no unconverged file.
TEST_F(SilentVerdict, AHaltedTimeRunKeepsItsEarlierOutputs) {
    ASSERT_EQ(run("TITLE 'blow-up'\nSELECT\n  REGRID = OFF\nVARIABLES\n  u (threshold = 0.1)\n"
                  "INITIAL VALUES\n  u = 2\nEQUATIONS\n  dt(u) = div(grad(u)) + u^3\n"
                  "BOUNDARIES\n  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\n"
                  "PLOTS\n  FOR t = 0.05 BY 0.05 TO 1\n    CONTOUR(u) PNG(200)\n    VTK(u)\n"
                  "    SUMMARY PRINT\n      REPORT(val(u, 0.5, 0.5)) AS 'centre'\nEND\n"),
              1)
        << log();
    EXPECT_NE(log().find("Timestep has fallen below halt threshold!"), std::string::npos) << log();
    EXPECT_EQ(outputs(),
              (std::vector<std::string>{"job.pg6", "job_01_1.png", "job_01_1.vtk", "job_01_2.png",
                                        "job_01_2.vtk", "job_1.p02", "job_2.p02"}))
        << log();
    EXPECT_EQ(log().find("nconverged"), std::string::npos) << log();
    EXPECT_NEAR(printed("job_1.p02", "centre") * std::sqrt(0.15), 1, 0.02);
    EXPECT_NEAR(printed("job_2.p02", "centre") * std::sqrt(0.05), 1, 0.02);
}

} // namespace
