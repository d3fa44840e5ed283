// The main routine inside the test process: its loop turns until the close-all task ends it,
// and an exception that escapes the loop still ends the program in order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/dialog.h"
#include "run/cmdline.h"
#include "run/pdethread.h"
#include "run/runlink.h"
#include "run/shell.h"
#include "baselib/runtime/rtexception.h"
#include "run/tasklist.h"
#include "run/trvnmain.h"
#include "run_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

// Posts one task after a pause, from a thread of its own, as a solver thread would.
class late_poster : public BThread {
public:
    explicit late_poster(int32_t code) : BThread(stdout, stdout), code_(code) {}

protected:
    void xrun() override {
        QThread::msleep(50);
        task_list.post(code_, nullptr, 0, nullptr, 0, nullptr, false);
    }

private:
    int32_t code_;
};

class MainRoutineTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_test::application();
        const char *old = getenv("HOME");
        saved_home = old ? old : "";
        setenv("HOME", home.path.c_str(), 1);
        script = home.path + "/heat.pde";
        write_file(script, "TITLE 'x'\n");
    }
    void TearDown() override { setenv("HOME", saved_home.c_str(), 1); }
    int32_t run_main(std::vector<std::string> args) {
        args.insert(args.begin(), "tervane");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return trvnmain(static_cast<int32_t>(args.size()), argv.data(), "10:11:12", "Dec 12 2026");
    }
    std::string debug_file() { return read_file(home.path + "/tervane6user/tervane6.dbg"); }

    run_test::temp_folder home;
    std::string saved_home, script;
    run_test::task_stand_in gui;
};

TEST_F(MainRoutineTest, TheLoopEndsWhenEveryPageHasClosed) {
    static std::atomic<int> closings{0};
    closings = 0;
    // The first close-all finds a page still open; the second closes the last one.
    gui.serve(task_closeall, [](const taskrec &) -> int32_t { return ++closings == 2; });
    late_poster first(task_closeall), second(task_closeall);
    first.start();
    second.start();
    EXPECT_EQ(run_main({"-M", script}), 0);
    EXPECT_EQ(closings, 2);
    EXPECT_EQ(cmdline::running, 0);
    EXPECT_TRUE(first.wait(5000));
    EXPECT_TRUE(second.wait(5000));
    EXPECT_NE(read_file(home.path + "/tervane6user/tervane6.ini").find("[THREADS] 1\n"),
              std::string::npos);
}

TEST_F(MainRoutineTest, AnExceptionOutOfTheLoopEndsTheProgramInOrder) {
    // The GUI operation leaves an exception pending on the GUI thread: it surfaces at the
    // loop's next traced call, outside the task's own handler.
    gui.serve(task_redraw, [](const taskrec &) -> int32_t {
        current_context()->trace->pending = 1;
        // Something for the loop's wait to return on.
        QCoreApplication::postEvent(&task_trigger, new QEvent(QEvent::User));
        return 0;
    });
    late_poster poster(task_redraw);
    poster.start();
    EXPECT_EQ(run_main({"-T3", "-M", script}), 0);
    EXPECT_TRUE(poster.wait(5000));
    std::string debug = debug_file();
    EXPECT_NE(debug.find("Error: Unknown exception in Tervane Main\n"), std::string::npos) << debug;
    EXPECT_NE(read_file(home.path + "/tervane6user/tervane6.ini").find("[THREADS] 3\n"),
              std::string::npos);
}

TEST_F(MainRoutineTest, RunsGetTheSwitchesAndThePreferences) {
    mkdir((home.path + "/tervane6user").c_str(), 0755);
    write_file(home.path + "/tervane6user/tervane6.ini", "[PRESETS] \"SELECT ngrid=5\"");
    EXPECT_EQ(run_main({"-S", "-P", "-T2"}), 99);
    runlink::switches sw = runlink::current_switches();
    EXPECT_TRUE(sw.silent);
    EXPECT_TRUE(sw.quit_at_end);
    EXPECT_TRUE(sw.parse_only);
    EXPECT_EQ(sw.threads, 2);
    EXPECT_STREQ(sw.presets, "SELECT ngrid=5");
    silentmode = false;
    runlink::set_switches({});
}

TEST_F(MainRoutineTest, ASilentStartWhoseRunFailedSaysSoInItsExitCode) {
    {
        auto thread = std::make_unique<PDEThread>(bstring(script.c_str()), nullptr);
        thread->mark_failed();
    }
    gui.serve(task_closeall, [](const taskrec &) -> int32_t { return 1; });
    // Someone at the screen sees the failure; a silent start has only its exit code.
    late_poster first(task_closeall);
    first.start();
    EXPECT_EQ(run_main({"-M", script}), 0);
    EXPECT_TRUE(first.wait(5000));
    late_poster second(task_closeall);
    second.start();
    EXPECT_EQ(run_main({"-S", script}), 1);
    EXPECT_TRUE(second.wait(5000));
    // A missing file keeps its own code.
    EXPECT_EQ(run_main({"-S", "nowhere"}), 99);
    silentmode = false;
}

TEST_F(MainRoutineTest, APageThatFailsToOpenStillEndsTheProgramInOrder) {
    struct failing_shell : headless_shell {
        jobnode *create_job(const char *, int32_t) override {
            throw rt_exception("no page", rt_error);
        }
    } failing;
    shell::attach(&failing);
    EXPECT_EQ(run_main({"-T5", "-R", script}), 0);
    shell::attach(nullptr);
    EXPECT_NE(debug_file().find("Error: Unknown exception in Tervane Main\n"), std::string::npos)
        << debug_file();
    EXPECT_NE(read_file(home.path + "/tervane6user/tervane6.ini").find("[THREADS] 5\n"),
              std::string::npos);
}

} // namespace
