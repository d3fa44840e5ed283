// What a run's files hold when the run is killed in the middle of an export, and when the same
// job is started a second time in its folder while the first run still writes there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::numbers_of;
using run_test::read_file;
using run_test::write_file;

// u = x + y held on the boundary and at the start stays x + y at every time (to the time
// steps' tolerance, far below 1e-3): every value of every table is known. The merged table is
// written three times, once per time.
const char *merged_tables =
    "TITLE 'Merged'\nVARIABLES\n  u\nINITIAL VALUES\n  u = x + y\nEQUATIONS\n"
    "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.3\nPLOTS\n"
    "  FOR t = 0.1 BY 0.1 TO 0.3\n    TABLE(u) MERGE POINTS = 11\nEND\n";

// The tables of a merged file (each from its "{" header to the next), and whether every one
// is whole: 11 x values, 11 y values and 121 values of u, each x + y of its point.
struct merged_file {
    int tables = 0;
    bool whole = true;
    std::string why;
};

merged_file check_tables(const std::string &text) {
    merged_file out;
    size_t at = text.find('{');
    if (at != 0 && !text.empty()) {
        out.whole = false;
        out.why = "no header at the start";
    }
    while (at != std::string::npos) {
        const size_t next = text.find("\n{", at + 1);
        const std::string table =
            text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
        at = next == std::string::npos ? next : next + 1;
        ++out.tables;
        const size_t body = table.find("}\n");
        const size_t x = table.find("\n X 11\n"), y = table.find("\n Y 11\n"),
                     data = table.find("\n DATA { u }\n");
        if (body == std::string::npos || x == std::string::npos || y == std::string::npos ||
            data == std::string::npos || !(x < y && y < data)) {
            out.whole = false;
            out.why = "table " + std::to_string(out.tables) + " has no whole layout";
            continue;
        }
        const std::vector<double> xs = numbers_of(table.substr(x + 6, y - x - 6));
        const std::vector<double> ys = numbers_of(table.substr(y + 6, data - y - 6));
        const std::vector<double> us = numbers_of(table.substr(data + 12));
        if (xs.size() != 11 || ys.size() != 11 || us.size() != 121) {
            out.whole = false;
            out.why = "table " + std::to_string(out.tables) + ": " + std::to_string(us.size()) +
                      " of 121 data values";
            continue;
        }
        for (size_t j = 0; j < 11; ++j)
            for (size_t i = 0; i < 11; ++i)
                if (std::fabs(us[j * 11 + i] - (xs[i] + ys[j])) > 1e-3) {
                    out.whole = false;
                    out.why = "table " + std::to_string(out.tables) + ": u is not x + y";
                }
    }
    return out;
}

// The names of the folder's temporary files (".part" at their end).
std::vector<std::string> temporaries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            names.push_back(name);
    }
    return names;
}

// Starts the program silently on job.pde in the folder, its standard output and standard
// error written to the files named; the environment gets `extra` ("NAME=value") when given.
pid_t start_job(const std::string &folder, const std::string &output, const std::string &errors,
                const std::string &extra = "") {
    run_test::launch how;
    how.output = output.c_str();
    how.errors = errors.c_str();
    if (!extra.empty()) how.environment.push_back(extra);
    return run_test::start_program(folder, {"-S", "job.pde"}, how);
}

// Waits for the program to end within the limit (killed when it does not); its wait status,
// -1 when it was killed for the limit.
int wait_job(pid_t pid, std::chrono::seconds limit) {
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() - begin > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

class WholeOutputs : public ::testing::Test {
protected:
    std::string file(const std::string &name) const { return home.path + "/" + name; }
    run_test::temp_folder home;
};

// A run killed while it appends a table to the merged file leaves the file with the tables it
// held before, whole; the next run writes all three again and leaves no temporary. The kill
// comes at chosen bytes: halfway through the second table and at its last byte, halfway
// through the third.
TEST_F(WholeOutputs, AKillWhileAppendingLeavesWholeTables) {
    write_file(file("job.pde"), merged_tables);
    ASSERT_EQ(
        wait_job(start_job(home.path, file("out.txt"), file("err.txt")), run_test::hang_limit), 0)
        << read_file(file("job.log"));
    const std::string clean = read_file(file("job_01.tbl"));
    const merged_file all = check_tables(clean);
    ASSERT_EQ(all.tables, 3) << clean;
    ASSERT_TRUE(all.whole) << all.why;
    const size_t first = clean.find("\n{") + 1, second = clean.find("\n{", first) + 1;
    const struct {
        size_t at;
        int tables; // whole tables left
    } kills[] = {{first + (second - first) / 2, 1},
                 {second - 1, 1},
                 {second + (clean.size() - second) / 2, 2}};
    for (const auto &cut : kills) {
        const size_t at = cut.at;
        SCOPED_TRACE("killed at byte " + std::to_string(at));
        std::filesystem::remove(file("job_01.tbl"));
        const int status = wait_job(start_job(home.path, file("out.txt"), file("err.txt"),
                                              "TERVANE_EXPORT_KILL_AT=" + std::to_string(at)),
                                    run_test::hang_limit);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const merged_file kept = check_tables(read_file(file("job_01.tbl")));
        EXPECT_EQ(kept.tables, cut.tables) << read_file(file("job_01.tbl"));
        EXPECT_TRUE(kept.whole) << kept.why;
        ASSERT_EQ(
            wait_job(start_job(home.path, file("out.txt"), file("err.txt")), run_test::hang_limit),
            0)
            << read_file(file("job.log"));
        const merged_file again = check_tables(read_file(file("job_01.tbl")));
        EXPECT_EQ(again.tables, 3);
        EXPECT_TRUE(again.whole) << again.why;
        EXPECT_TRUE(temporaries(home.path).empty()) << temporaries(home.path).front();
    }
}

// A run that takes minutes, exporting its merged table at every other step.
const char *long_merged =
    "TITLE 'Long merged'\nVARIABLES\n  u\nINITIAL VALUES\n  u = x + y\nEQUATIONS\n"
    "  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1000 LIMIT 0.001\n"
    "PLOTS\n  FOR cycle = 2\n    TABLE(u) MERGE POINTS = 11\nEND\n";

// While a run of the job writes in its folder, a second run of the same job is refused at its
// start: exit 1 at once, its reason on the standard error with the script's name, and nothing
// of the first run's touched (its log goes on from where it was). Once the first run is gone
// (killed), its claim goes with it and the job runs again.
TEST_F(WholeOutputs, ASecondRunOfTheJobIsRefusedWhileTheFirstWrites) {
    write_file(file("job.pde"), long_merged);
    const pid_t first = start_job(home.path, file("out1.txt"), file("err1.txt"));
    ASSERT_GT(first, 0);
    bool started = false;
    for (int i = 0; i < 9000 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started = read_file(file("job.log")).find("| Step 4 ") != std::string::npos;
    }
    ASSERT_TRUE(started) << read_file(file("job.log"));
    const std::string log_before = read_file(file("job.log"));
    const int second = wait_job(start_job(home.path, file("out2.txt"), file("err2.txt")),
                                std::chrono::seconds(30));
    const std::string log_after = read_file(file("job.log"));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 1) << second;
    EXPECT_EQ(read_file(file("err2.txt")),
              "Run refused: " + file("job.pde") +
                  " is being run by another process, which writes its files in this folder\n");
    EXPECT_EQ(log_after.compare(0, log_before.size(), log_before), 0) << log_after;
    const merged_file kept = check_tables(read_file(file("job_01.tbl")));
    EXPECT_GT(kept.tables, 1);
    EXPECT_TRUE(kept.whole) << kept.why;

    // The job again, now that nobody holds it: a short run, written whole.
    write_file(file("job.pde"), merged_tables);
    ASSERT_EQ(
        wait_job(start_job(home.path, file("out3.txt"), file("err3.txt")), run_test::hang_limit), 0)
        << read_file(file("job.log"));
    const merged_file again = check_tables(read_file(file("job_01.tbl")));
    EXPECT_EQ(again.tables, 3);
    EXPECT_TRUE(again.whole) << again.why;
    EXPECT_TRUE(temporaries(home.path).empty()) << temporaries(home.path).front();
}

} // namespace
