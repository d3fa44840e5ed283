#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/threadcontext.h"
#include "run/cmdline.h"
#include "run/tasklist.h"
#include "run_fixture.h"

namespace {

// A thread of the system that posts one task and records when its wait ended.
class poster_thread : public BThread {
public:
    poster_thread(int32_t code, bool wait) : BThread(stdout, stdout), code_(code), wait_(wait) {}
    // Atomic because the poster thread sets it while the test thread polls it.
    std::atomic<bool> returned{false};

protected:
    // With wait_ set, post blocks until the task has been served, so the flag turning true shows
    // that the poster was released.
    void xrun() override {
        task_list.post(code_, this, 7, nullptr, 0, nullptr, wait_);
        returned = true;
    }

private:
    int32_t code_;
    bool wait_;
};

// Serves the global queue until the thread has returned, with a bound so that a lost release
// fails the test instead of hanging it.
bool serve_until_returned(poster_thread &thread) {
    for (int i = 0; i < 2000 && !thread.returned; ++i) {
        task_list.task_loop();
        QThread::msleep(1);
    }
    // The flag is set just before xrun ends, so the thread is also joined here; the callers keep
    // it on their stack and destroy it soon after.
    return thread.wait(5000) && thread.returned;
}

// At namespace scope so that handlers without captures can reach it.
std::vector<int32_t> served;
int32_t record_int1(const taskrec &task) {
    served.push_back(task.int1);
    return 0;
}

class TaskListTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_test::application();
        served.clear();
        log.start();
    }
    void TearDown() override { log.stop(); }
    run_test::log_capture log;
    run_test::task_stand_in gui;
};

TEST_F(TaskListTest, GrowsByAQuarterPlusAHundredAndKeepsTheOrder) {
    TaskList list(100);
    // Capacity after each growth, and the push that causes it.
    const struct { int32_t push, capacity; } growth[] = {{101, 225}, {226, 381}, {382, 576}};
    // The growth adds a quarter, rounded down, and 100: 100 + 25 + 100 = 225, 225 + 56 + 100 =
    // 381, 381 + 95 + 100 = 576. Each growth comes with the push one past the old capacity.
    int32_t pushed = 0;
    for (const auto &g : growth) {
        while (pushed < g.push) {
            ++pushed;
            // Nothing is pulled yet, so the returned count equals the number of pushes; int2
            // carries the negative so that swapped fields would show.
            EXPECT_EQ(list.push(task_redraw, nullptr, pushed, nullptr, -pushed, nullptr, nullptr),
                      pushed);
        }
        EXPECT_EQ(list.capacity, g.capacity) << "after push " << g.push;
    }
    taskrec task;
    for (int32_t i = 1; i <= pushed; ++i) {
        ASSERT_TRUE(list.pull(task));
        ASSERT_EQ(task.int1, i);
        ASSERT_EQ(task.int2, -i);
        EXPECT_EQ(task.from_gui, 1);
    }
    EXPECT_FALSE(list.pull(task));
    EXPECT_EQ(list.count.load(), 0);
}

TEST_F(TaskListTest, PushKeepsEveryArgument) {
    TaskList list(1);
    Semaphore s(1);
    // Only the addresses are compared; the values are never read.
    int a, b, c;
    list.push(task_loadplot, &a, 3, &b, 4, &c, &s);
    taskrec task;
    ASSERT_TRUE(list.pull(task));
    EXPECT_EQ(task.code, task_loadplot);
    EXPECT_EQ(task.object, &a);
    EXPECT_EQ(task.int1, 3);
    EXPECT_EQ(task.pointer1, &b);
    EXPECT_EQ(task.int2, 4);
    EXPECT_EQ(task.pointer2, &c);
    EXPECT_EQ(task.semaphore, &s);
}

TEST_F(TaskListTest, TheLoopServesInOrderAlsoTasksPushedWhileServing) {
    gui.serve(task_redraw, [](const taskrec &task) -> int32_t {
        served.push_back(task.int1);
        // Task 3 is already queued when task 2 is served, so 99 lands behind it, and the same
        // task_loop call must still reach it.
        if (task.int1 == 2) task_list.push(task_redraw, nullptr, 99, nullptr, 0, nullptr, nullptr);
        return 0;
    });
    for (int32_t i = 1; i <= 3; ++i)
        task_list.push(task_redraw, nullptr, i, nullptr, 0, nullptr, nullptr);
    task_list.task_loop();
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2, 3, 99}));
    EXPECT_EQ(task_list.count.load(), 0);
}

TEST_F(TaskListTest, IllegalCodesAreReportedAndStillReleaseThePoster) {
    for (int32_t code : {15, 26, 45, 0, -1}) {
        poster_thread thread(code, true);
        thread.start();
        EXPECT_TRUE(serve_until_returned(thread)) << "code " << code;
    }
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += ": Illegal Task\n";
    // Comparing the whole log also proves that each of the five codes is reported once and that
    // nothing else is written.
    EXPECT_EQ(log.text(), expected);
}

TEST_F(TaskListTest, AThrowingOperationIsReportedAndItsPosterReleased) {
    gui.serve(task_tabcolor,
              [](const taskrec &) -> int32_t { throw rt_exception("pane gone", rt_error); });
    // Not an rt_exception, so it takes the general report without a message text.
    gui.serve(task_editmode, [](const taskrec &) -> int32_t { throw std::runtime_error("odd"); });
    for (int32_t code : {task_tabcolor, task_editmode}) {
        poster_thread thread(code, true);
        thread.start();
        EXPECT_TRUE(serve_until_returned(thread)) << "code " << code;
    }
    std::string text = log.text();
    // Addresses differ from run to run, so they are matched as hex, or as "(nil)" where a null
    // pointer may be printed.
    const std::regex report(
        "Error: TaskList Catches rt_exception \\(1,0x[0-9a-f]+,(0x[0-9a-f]+|\\(nil\\))\\) "
        "\\(dbf=0x[0-9a-f]+\\)\n"
        "errmsg=0x[0-9a-f]+  tracelist=(0x[0-9a-f]+|\\(nil\\))\n"
        "errmsg: pane gone\n");
    EXPECT_TRUE(std::regex_search(text, report)) << text;
    EXPECT_NE(text.find("Error: Unknown exception in Task_loop\n"), std::string::npos) << text;
}

TEST_F(TaskListTest, ABarrierReturnsOnlyAfterEveryEarlierTask) {
    gui.serve(task_redraw, record_int1);
    for (int32_t i = 1; i <= 5; ++i)
        task_list.push(task_redraw, nullptr, i, nullptr, 0, nullptr, nullptr);
    poster_thread thread(task_barrier, true);
    thread.start();
    // The poster cannot come back before the GUI thread has served the queue.
    QThread::msleep(20);
    EXPECT_FALSE(thread.returned);
    EXPECT_TRUE(serve_until_returned(thread));
    // The barrier runs no handler, so only the five redraws are counted.
    EXPECT_EQ(served.size(), 5u);
}

TEST_F(TaskListTest, OnTheGuiThreadAPostRunsAtOnce) {
    gui.serve(task_redraw, record_int1);
    int32_t before = task_list.count.load();
    task_list.post(task_redraw, nullptr, 42);
    EXPECT_EQ(served, (std::vector<int32_t>{42}));
    // No task_loop call is made here: the handler ran inside post, and the queue count did not
    // move.
    EXPECT_EQ(task_list.count.load(), before);
}

TEST_F(TaskListTest, AnAllClosedResultStopsTheMainLoop) {
    // The handler returns int1 as its result, so the first post yields 0 and leaves running alone,
    // while the second yields 1 and clears it.
    gui.serve(task_closeall, [](const taskrec &task) -> int32_t { return task.int1; });
    cmdline::running = 1;
    task_list.post(task_closeall, nullptr, 0);
    EXPECT_EQ(cmdline::running, 1);
    task_list.post(task_closeall, nullptr, 1);
    EXPECT_EQ(cmdline::running, 0);
}

TEST_F(TaskListTest, TheCaptionCopyIsFreedAfterTheTask) {
    static std::string caption;
    gui.serve(task_setcaption, [](const taskrec &task) -> int32_t {
        // Copies the text, since pointer1 is freed once the task is done.
        caption = static_cast<const char *>(task.pointer1);
        return 0;
    });
    task_list.push(task_setcaption, nullptr, 1, strdup("u(x,y)"), 0, nullptr, nullptr);
    task_list.task_loop();
    EXPECT_EQ(caption, "u(x,y)");
    // Without a dispatcher the copy is still freed (the sanitizer build checks for the leak).
    task_list.attach(nullptr);
    task_list.push(task_setcaption, nullptr, 1, strdup("lost"), 0, nullptr, nullptr);
    task_list.task_loop();
    task_list.attach(&gui);
}

TEST_F(TaskListTest, OnlyTaskCodesWithAnOperationReachTheDispatcher) {
    // The casts give the braced list one element type, which the range loop needs. Of the four
    // codes only task_closejob is dispatched; the barrier is a valid code, yet has no operation.
    for (int32_t code : {15, int32_t(task_barrier), 1000, int32_t(task_closejob)})
        task_list.post(code, nullptr, 0);
    EXPECT_EQ(gui.asked, (std::vector<int32_t>{task_closejob}));
    EXPECT_TRUE(is_task_code(task_barrier));
    EXPECT_FALSE(is_task_code(15));
}

// Counts the wake-up events that reach the trigger.
class wakeup_counter : public QObject {
public:
    int events = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == TaskTrigger::wakeup_event) ++events;
        // Returning false lets the event go on to the trigger.
        return false;
    }
};

TEST_F(TaskListTest, TasksOfTwoThreadsBehindOneWakeup) {
    gui.serve(task_redraw, record_int1);
    wakeup_counter counter;
    task_trigger.installEventFilter(&counter);
    // Delivers wake-ups still pending from earlier posts, so that the count starts from zero.
    QCoreApplication::processEvents();
    counter.events = 0;
    poster_thread a(task_redraw, false), b(task_redraw, false);
    a.start();
    b.start();
    // Neither poster waits for its task, so both can finish before this thread handles events;
    // both tasks are then queued behind a single wake-up.
    ASSERT_TRUE(a.wait(5000));
    ASSERT_TRUE(b.wait(5000));
    EXPECT_EQ(task_list.count.load(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.events, 1);
    task_list.task_loop();
    // The two threads may post in either order, and only the number served is certain.
    EXPECT_EQ(served.size(), 2u);
    task_trigger.removeEventFilter(&counter);
}

} // namespace
