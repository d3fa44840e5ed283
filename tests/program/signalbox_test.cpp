// A request from outside to end the desktop program (SIGTERM) while a box, a question or a
// menu is open on its screen: the box is put away as nobody's answer, the run ends at its next
// step with the line that says why, and the program ends with 1 within a second, its log
// whole. The boxes are opened as a person opens them, on a private X server; offscreen, where
// the program shows no box, the same runs end the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// A time run that takes minutes, with a plot group at every other step.
std::string long_run(const char *select) {
    return std::string("TITLE 'Long heat run'\n") + select +
           "VARIABLES\n  temp(threshold = 0.1)\nEQUATIONS\n"
           "  dt(temp) = div(grad(temp)) + 1\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
           "    VALUE(temp) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 1000 LIMIT 0.001\nPLOTS\n  FOR t = 0 BY 0.002 TO 1000\n"
           "  CONTOUR(temp) PAINTED\nEND\n";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double allowed = 10;
#else
constexpr double allowed = 1;
#endif

// What the program's end left: its code, how long after the signal, its log whole.
void expect_ended_by_the_signal(const run_test::ending &end, const std::string &log,
                                const std::string &where) {
    EXPECT_EQ(end.code, 1) << where;
    EXPECT_EQ(end.signal, 0) << where;
    EXPECT_LT(end.after_signal.count(), allowed) << where;
    EXPECT_NE(log.find("| ***** Run interrupted by SIGTERM\n"), std::string::npos) << where << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\\| END [^\n]*\n$"))) << where << log;
}

// The run stops for a box of its own at every plot group (PAUSEPLOTS), waiting for its
// answer: on an X server the box is up when the signal comes; offscreen no box is shown and
// the run goes on until the signal.
TEST(SignalUnderABox, TheRunsOwnBoxIsPutAwayAndTheRunEnds) {
    run_test::virtual_display screen;
    std::vector<std::string> displays = {""};
    if (!screen.display.empty()) displays.push_back(screen.display);
    for (const std::string &display : displays) {
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", long_run("SELECT\n  PAUSEPLOTS\n"));
        const std::string log_path = folder.path + "/job.log";
        std::function<bool()> ready = [&] {
            return read_file(log_path).find("| Step 7 ") != std::string::npos;
        };
#ifdef TERVANE_X11
        std::unique_ptr<run_test::x_display> x;
        if (!display.empty()) {
            ready = [&] {
                if (!x) x = std::make_unique<run_test::x_display>(display);
                return x->open() && x->shows("Tervane") && x->shows("Tervane - job");
            };
        }
#else
        if (!display.empty()) continue;
#endif
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-R", "job.pde"}, run_test::hang_limit, ready, {SIGTERM}, display);
        expect_ended_by_the_signal(end, read_file(log_path),
                                   display.empty() ? "offscreen" : "on " + display);
    }
}

#ifdef TERVANE_X11
// What a person does to open a box on the main window, step by step; each step is tried until
// it succeeds, a step that waits on a delay counts its time from the step before.
struct person_step {
    std::function<bool(run_test::x_display &)> act;
    std::chrono::milliseconds after{0};
};

// The boxes the program opens on the GUI thread while the run waits or goes on: the question
// of File > Exit (closing the window asks it too), the box of Stop > Pause, and Help. Each is
// open when the signal comes; once put away, the run ends and the program with it.
TEST(SignalUnderABox, TheBoxesOfTheMenusArePutAwayAndTheProgramEnds) {
    run_test::virtual_display screen;
    if (screen.display.empty()) GTEST_SKIP() << "no X server";
    const std::string main_window = "Tervane - job";
    using run_test::x_display;
    auto keys = [&](std::vector<std::pair<KeySym, unsigned int>> list) {
        return [list, main_window](x_display &x) {
            for (const auto &[symbol, modifiers] : list)
                if (!x.key(main_window, symbol, modifiers)) return false;
            return true;
        };
    };
    auto focus = [&](x_display &x) { return x.focus(main_window); };
    struct row {
        const char *name;
        std::vector<person_step> steps;
        const char *box; // the title of the box that is open when the signal comes
    };
    const std::vector<row> rows = {
        {"exit question", {{[&](x_display &x) { return x.close(main_window); }}}, "Tervane"},
        {"pause",
         {{focus},
          {keys({{XK_s, Mod1Mask}}), std::chrono::milliseconds(300)},
          {keys({{XK_Down, 0}, {XK_Down, 0}, {XK_Down, 0}, {XK_Down, 0}, {XK_Return, 0}}),
           std::chrono::milliseconds(300)}},
         "Pause"},
        {"help",
         {{focus}, {keys({{XK_h, ControlMask | ShiftMask}}), std::chrono::milliseconds(300)}},
         "Help"},
    };
    for (const row &c : rows) {
        run_test::temp_folder folder;
        write_file(folder.path + "/job.pde", long_run(""));
        const std::string log_path = folder.path + "/job.log";
        x_display x(screen.display);
        ASSERT_TRUE(x.open());
        size_t done = 0;
        auto last = std::chrono::steady_clock::now();
        const auto ready = [&] {
            if (read_file(log_path).find("| Step 7 ") == std::string::npos) return false;
            const auto now = std::chrono::steady_clock::now();
            if (done < c.steps.size()) {
                if (now - last >= c.steps[done].after && c.steps[done].act(x)) {
                    ++done;
                    last = now;
                }
                return false;
            }
            return x.shows(c.box) && x.shows(main_window);
        };
        const run_test::ending end = run_test::run_and_signal(
            folder.path, {"-R", "job.pde"}, run_test::hang_limit, ready, {SIGTERM}, screen.display);
        EXPECT_EQ(done, c.steps.size()) << c.name;
        expect_ended_by_the_signal(end, read_file(log_path), c.name);
    }
}
#endif

} // namespace
