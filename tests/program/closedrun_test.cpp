// A run closed by its user before its end, as a person does it on the desktop: File > Exit or
// the window's close button while the run goes on, the question answered Yes. The run's log
// says that the run was closed before its end and at which time, then ends as every log does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"
#ifdef TERVANE_X11
#include "xwindows.h"
#endif

namespace {

using run_test::read_file;
using run_test::write_file;

#ifdef TERVANE_X11
// A time run that takes minutes, in steps of 0.001.
const char *const long_run = "TITLE 'Long heat run'\n"
                             "VARIABLES\n  temp(threshold = 0.1)\nEQUATIONS\n"
                             "  dt(temp) = div(grad(temp)) + 1\nBOUNDARIES\n  REGION 1\n"
                             "    START(0, 0)\n    VALUE(temp) = 0\n"
                             "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                             "TIME 0 TO 1000 LIMIT 0.001\nPLOTS\n  FOR t = 0 BY 0.002 TO 1000\n"
                             "  CONTOUR(temp)\nEND\n";

// One thing a person does; tried until it succeeds, not before the delay since the one before.
struct person_step {
    std::function<bool(run_test::x_display &)> act;
    std::chrono::milliseconds after{0};
};

TEST(ClosedRun, TheLogSaysTheRunWasClosedBeforeItsEndAndWhen) {
    run_test::virtual_display screen;
    if (screen.display.empty()) GTEST_SKIP() << "no X server";
    const std::string main_window = "Tervane - job";
    using run_test::x_display;
    using std::chrono::milliseconds;
    const auto key = [&](const std::string &window, KeySym symbol, unsigned int modifiers) {
        return [=](x_display &x) { return x.focus(window) && x.key(window, symbol, modifiers); };
    };
    // The question the program asks is titled with its name; Return answers its default, Yes.
    const person_step answer_yes = {key("Tervane", XK_Return, 0), milliseconds(300)};
    struct close_case {
        const char *name;
        std::vector<person_step> steps;
    };
    const std::vector<close_case> cases = {
        {"the window's close button",
         {{[&](x_display &x) { return x.close(main_window); }}, answer_yes}},
        {"File > Exit",
         {{key(main_window, XK_f, Mod1Mask)},
          {key(main_window, XK_x, 0), milliseconds(300)},
          answer_yes}},
    };
    for (const close_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", long_run);
        const std::string log_path = folder.path + "/job.log";
        x_display x(screen.display);
        ASSERT_TRUE(x.open());
        size_t done = 0;
        auto last = std::chrono::steady_clock::now();
        // Once a few steps are done, the person's steps one after the other.
        const auto act = [&] {
            if (read_file(log_path).find("| Step 7 ") == std::string::npos) return false;
            const auto now = std::chrono::steady_clock::now();
            if (done < c.steps.size() && now - last >= c.steps[done].after &&
                c.steps[done].act(x)) {
                ++done;
                last = now;
            }
            return false;
        };
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-R", "job.pde"}, run_test::hang_limit, act, {}, screen.display);
        EXPECT_EQ(done, c.steps.size());
        // The user ended the program: that is no failure of it.
        EXPECT_EQ(end.code, 0);
        const std::string log = read_file(log_path);
        std::smatch line;
        ASSERT_TRUE(std::regex_search(log, line,
                                      std::regex("\\| \\*\\*\\*\\*\\* Run closed before its end, "
                                                 "while solving, at Time=([0-9.e-]+) "
                                                 "\\(cycle ([0-9]+)\\)\n")))
            << log;
        // The time and the cycle are those of the last step the log reported, or of the step
        // after it that was under way.
        std::string last_cycle = "0", last_time = "0";
        const std::regex step("\\| Step ([0-9]+) Time= ([0-9.e-]+) ");
        for (std::sregex_iterator it(log.begin(), log.end(), step); it != std::sregex_iterator();
             ++it) {
            last_cycle = (*it)[1];
            last_time = (*it)[2];
        }
        EXPECT_GE(std::stoi(line[2]), std::stoi(last_cycle)) << log;
        EXPECT_LE(std::stoi(line[2]), std::stoi(last_cycle) + 1) << log;
        EXPECT_GE(std::stod(line[1]), std::stod(last_time) - 1e-9) << log;
        EXPECT_LE(std::stod(line[1]), std::stod(last_time) + 0.001 + 1e-9) << log;
        // The log then ends as every log does, and never as a finished run's.
        EXPECT_TRUE(std::regex_search(log, std::regex("\\| END [^\n]*\n$"))) << log;
        EXPECT_EQ(log.find("--DONE--"), std::string::npos) << log;
    }
}
#endif

} // namespace
