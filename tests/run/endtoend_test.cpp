// A whole silent run of the program on a script: "tervane -S -P job.pde" in a fresh home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"

extern char **environ;

namespace {

using run_test::read_file;
using run_test::write_file;

class SilentRun : public ::testing::Test {
protected:
    run_test::temp_folder home;
    std::chrono::duration<double> took{};

    // The program's exit code; -1 when it did not end by itself within 30 seconds.
    int start(const std::vector<std::string> &given) {
        std::vector<std::string> args = given;
        args.insert(args.begin(), TERVANE_PATH);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = {"HOME=" + home.path, "QT_QPA_PLATFORM=offscreen"};
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env_text.push_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        auto begin = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(home.path.c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0) return -1;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(30)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        took = std::chrono::steady_clock::now() - begin;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A script error in a silent run: logged, the run closed at once, exit code 1.
TEST_F(SilentRun, ScriptErrorIsLoggedAndExitsWithOne) {
    write_file(home.path + "/job.pde", "END\n");
    EXPECT_EQ(start({"-S", "-P", "job.pde"}), 1);
    EXPECT_LT(took.count(), 5.0);
    std::string log = read_file(home.path + "/job.log");
    const std::string stamp = "\\d\\d:\\d\\d:\\d\\d \\d+/\\d+/\\d\\d";
    std::regex shape("Tervane Version [^\n]*\n"
                     "\\(Times listed are wall-clock times, not charged CPU\\)\\.\n"
                     "\nSTART " +
                     home.path + "/job\\.pde  " + stamp +
                     "\n"
                     "\\*\\*\\*\\*\\* Line 1 Col 4:\n"
                     "[^\n]*does not allow 'END' in this location\\.[\\s\\S]*"
                     " \\+\\d\\d:\\d\\d:\\d\\d\\| END " +
                     stamp + "\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
    std::string dbg = read_file(home.path + "/job.dbg");
    EXPECT_NE(dbg.find("===  " + home.path + "/job.pde "), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("    1| END"), std::string::npos) << dbg;
}

// A script that meshes in 1D or 2D (curved boundaries and a hole, PRINT(GRID)) runs through the
// grid stage and the analysis and stops at the solver, which this build lacks: exit code 1, the
// solver's error in the run log; in 2D the FINAL grid report in the debug file; no "EEK!" line.
TEST_F(SilentRun, ScriptsMeshAndStopAtTheSolver) {
    struct meshed_case {
        const char *name;
        const char *script;
        const char *cells;
    };
    const meshed_case cases[] = {
        {"rod",
         "TITLE 'Rod'\nCOORDINATES cartesian1\nSELECT PRINT(GRID)\nVARIABLES\n  u\n"
         "EQUATIONS\n  dx(dx(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\nEND\n",
         nullptr},
        {"plate",
         "TITLE 'Plate with a round hole'\nSELECT PRINT(GRID)\nVARIABLES\n  u\n"
         "EQUATIONS\n  div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
         "    VALUE(u) = 0\n    LINE TO (2, 0) TO (2, 1) ARC(CENTER=1,1) ANGLE=180 LINE TO CLOSE\n"
         "  EXCLUDE\n    START(0.8, 0.5) ARC(CENTER=1,0.5) ANGLE=360\nEND\n",
         " FINAL  GRID REPORT   tri6 (tri6)"},
    };
    for (const meshed_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(home.path + "/job.pde", c.script);
        EXPECT_EQ(1, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos,
                  log.find("***** Error: The solver is not part of this build of the program.\n"))
            << log;
        EXPECT_EQ(std::string::npos, log.find("Mesh")) << log;
        const std::string dbg = read_file(home.path + "/job.dbg");
        if (!c.cells) continue;
        const size_t report = dbg.find(c.cells);
        ASSERT_NE(std::string::npos, report) << dbg;
        // Cells next to the arcs take the curved geometry of their basis.
        EXPECT_NE(std::string::npos, dbg.find("| g2 |", report));
        EXPECT_EQ(std::string::npos, dbg.find("EEK!"));
    }
}

} // namespace

// A region whose outline ends on a repeated point leaves its boundary broken: the front says
// where, generation fails with an error of no location, and the silent run ends with exit
// code 1 before the analysis.
TEST_F(SilentRun, ABrokenBoundaryEndsTheRunWithMeshGenerationFailed) {
    write_file(home.path + "/job.pde",
               "TITLE 'Broken'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 1 = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 1) VALUE(u) = 0 LINE TO (2, 0) TO (2, 0)\n"
               "END\n");
    EXPECT_EQ(1, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_NE(std::string::npos, log.find("Region 1 Boundary is broken at (0,1,0)")) << log;
    EXPECT_NE(std::string::npos, log.find("\nMesh Generation Failed\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("solver")) << log;
}
