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

} // namespace
