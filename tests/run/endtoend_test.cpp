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

#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedplot.h"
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

// A script without plots that meshes in 1D or 2D (curved boundaries and a hole, PRINT(GRID))
// runs through the grid stage, the analysis and the steady solver: exit code 0, the grid line
// in the run log; in 2D the FINAL grid report in the debug file; no "EEK!" line.
TEST_F(SilentRun, ScriptsMeshAndSolve) {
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
        EXPECT_EQ(0, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
        EXPECT_EQ(std::string::npos, log.find("*****")) << log;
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

// The examples: the steady one without plots solves and exits 0; the heat example solves and
// draws its plots: the stored-plot file starts with the program's identity and holds one
// group, the PAINTED contour's PNG(800) is a picture of 800 x 600, its TABLE is written.
TEST_F(SilentRun, ExamplesSolveAndDrawTheirPlots) {
    for (const char *file : {"steady.pde", "heat.pde"}) {
        SCOPED_TRACE(file);
        const std::string text = read_file(std::string(TERVANE_EXAMPLES) + "/" + file);
        ASSERT_FALSE(text.empty());
        write_file(home.path + "/job.pde", text);
        EXPECT_EQ(0, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| GRID 1 Nodes=")) << log;
        EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    }
    const std::string stored = read_file(home.path + "/job.pg6");
    ASSERT_GT(stored.size(), 15u);
    EXPECT_EQ(stored.substr(0, 15), std::string("\x0d\x00Tervane 6.36s", 15));
    // One group with the three plots, each at its pane position and drawn once, its three
    // lists readable; the TABLE and TRANSFER exports add no group.
    {
        bfilio in;
        ASSERT_TRUE(in.openget(1 << 16, (home.path + "/job.pg6").c_str()));
        storedheaderrec header;
        storedplot::read_header(in, header);
        EXPECT_STREQ(header.identity.text, "Tervane 6.36s");
        EXPECT_EQ(header.positions, 3);
        storedgrouprec group;
        ASSERT_TRUE(storedplot::read_group(in, header, group));
        ASSERT_EQ(group.plots, 3);
        for (int32_t k = 1; k <= group.plots; ++k) {
            storedplotrec plot;
            storedplot::read_plot(in, plot);
            EXPECT_EQ(plot.position, k);
            EXPECT_EQ(plot.frame, 1);
            for (uint32_t l = 0; l < 3; ++l) {
                drawlist list;
                drawlist::read_stored(&list, in, uint32_t(plot.position) * 4 + l);
                if (l == 1) EXPECT_FALSE(list.empty_load()) << k;
            }
        }
        EXPECT_TRUE(storedplot::read_group_end(in));
        EXPECT_FALSE(storedplot::read_group(in, header, group));
    }
    const std::string png = read_file(home.path + "/job_01.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto big_endian = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(big_endian(16), 800u);
    EXPECT_EQ(big_endian(20), 600u);
    EXPECT_FALSE(read_file(home.path + "/job_01.tbl").empty());
}

// A silent time-dependent run that reaches its end time exits with 0, also with plots; a plot
// kind this build does not draw ends the run with its error and 1 after its last step.
TEST_F(SilentRun, TimeRunsReachTheirEndTime) {
    const std::string heat =
        "TITLE 'Cooling plate'\nSELECT ngrid=6\nVARIABLES\n  u (threshold=0.01)\n"
        "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n"
        "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.05\n";
    struct time_case {
        const char *plots;
        int exit_code;
        const char *error;
    };
    const time_case cases[] = {
        {"", 0, nullptr},
        {"PLOTS FOR t = 0.05 CONTOUR(u)\n", 0, nullptr},
        {"PLOTS FOR t = 0.05 SURFACE(u)\n", 1, "SURFACE plots are not part of this build"},
    };
    for (const time_case &c : cases) {
        SCOPED_TRACE(c.plots);
        write_file(home.path + "/job.pde", heat + c.plots + "END\n");
        EXPECT_EQ(c.exit_code, start({"-S", "job.pde"}));
        const std::string log = read_file(home.path + "/job.log");
        EXPECT_NE(std::string::npos, log.find("| Step 2 Time=")) << log;
        EXPECT_NE(std::string::npos, log.find(" Time= 0.050000 Dt=")) << log;
        if (c.error)
            EXPECT_NE(std::string::npos, log.find(c.error)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    }
}

} // namespace

namespace {

// A steady run's array elevation, history of stages and summary page: drawn and printed, and
// the run ends well.
TEST_F(SilentRun, ArrayAndSummaryPagesOfASteadyRun) {
    const std::string text =
        "TITLE 'pages'\nVARIABLES u\nDEFINITIONS arr = ARRAY(1, 4, 9)\n"
        "EQUATIONS u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n  ELEVATION(arr) PRINT\n  SUMMARY REPORT(integral(u)) AS 'total'\nEND\n";
    write_file(home.path + "/job.pde", text);
    EXPECT_EQ(0, start({"-S", "job.pde"}));
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_EQ(std::string::npos, log.find("*****")) << log;
    const std::string printed = read_file(home.path + "/job.p01");
    EXPECT_NE(std::string::npos, printed.find(" index  3\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("DATA {")) << printed;
    EXPECT_NE(std::string::npos, printed.find("9")) << printed;
}

} // namespace
