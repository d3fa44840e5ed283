/*
 * Runs questions and messages from worker threads through the GUI thread and checks the answers
 * that travel back. A test starts a worker that calls a Dialog function, keeps the GUI thread
 * serving until the worker is done or its window is open, and joins the thread before reading the
 * answer. Plain boxes go to the function held in dialog_autoanswer, which the fixture installs and
 * removes around each test. Asynchronous questions open a real AsyncDlg, which the test looks up
 * among the top-level widgets and then clicks, closes or answers through Dialog::answerno.
 */
#include "gui/dialoghandler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <string>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "gui_fixture.h"
#include "run/tasklist.h"

namespace {

// A worker that asks one question and keeps the answer.
class asker : public BThread {
public:
    explicit asker(std::function<int32_t()> ask) : BThread(stdout, stdout), ask_(ask) {}
    // -99 is none of the answers the tests expect, so a worker that stored nothing cannot pass for
    // one that did.
    std::atomic<int32_t> answer{-99};
    std::atomic<bool> done{false};

protected:
    // Runs on the worker's thread. The answer is stored before done is raised, so whoever sees
    // done as true also sees the final answer.
    void xrun() override {
        answer = ask_();
        done = true;
    }

private:
    std::function<int32_t()> ask_;
};

// The open asynchronous window, if any.
AsyncDlg *open_question() {
    // Closed windows can stay in the toolkit's list until they are deleted, so only a visible one
    // counts as open.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<AsyncDlg *>(w); d && d->isVisible()) return d;
    return nullptr;
}

class DialogHandlerTest : public ::testing::Test {
protected:
    // Static because dialog_autoanswer is a plain function pointer and carries no object; atomic
    // so that the values may be written from whichever thread shows the box.
    static inline std::atomic<int32_t> shown_on_slot{-1};
    static inline std::atomic<int> boxes{0};
    // Derives the answer from the request's own text, so "say yes" gives 1 and "say no" gives 0.
    // An answer delivered to the wrong worker therefore shows up as a wrong number.
    static int32_t answer_by_text(int32_t, const DialogRequest &request) {
        shown_on_slot = thread_slot();
        ++boxes;
        return strstr(request.text, "yes") ? 1 : 0;
    }
    void SetUp() override {
        boxes = 0;
        dialog_autoanswer = answer_by_text;
    }
    void TearDown() override { dialog_autoanswer = nullptr; }
};

TEST_F(DialogHandlerTest, AWorkersQuestionIsShownOnTheGuiThreadWithTheInjectedAnswer) {
    // The last argument is the opposite of the expected answer, so handing it straight back would
    // fail the test.
    asker worker([] { return Dialog::yesno("Q", "say yes", false) ? 1 : 0; });
    worker.start();
    // The GUI thread has to serve first and join afterwards: joining a worker that still waits for
    // its box would stop both threads.
    ASSERT_TRUE(serve_until([&] { return worker.done.load(); }));
    worker.wait();
    EXPECT_EQ(worker.answer.load(), 1);
    EXPECT_EQ(shown_on_slot.load(), gui_slot);
}

TEST_F(DialogHandlerTest, TwoWorkersAskingAtOnceEachGetTheirOwnAnswer) {
    // Several rounds give the two requests a chance to overlap in different orders.
    for (int round = 0; round < 5; ++round) {
        asker first([] { return Dialog::yesno("Q", "say yes", false) ? 1 : 0; });
        asker second([] { return Dialog::yesno("Q", "say no", true) ? 1 : 0; });
        first.start();
        second.start();
        ASSERT_TRUE(serve_until([&] { return first.done && second.done; }));
        first.wait();
        second.wait();
        EXPECT_EQ(first.answer.load(), 1);
        EXPECT_EQ(second.answer.load(), 0);
    }
}

TEST_F(DialogHandlerTest, MessagesFromWorkersWaitUntilShown) {
    asker worker([] {
        Dialog::infomsg("I", "one");
        Dialog::warningmsg("W", "two");
        Dialog::errormsg("E", "three");
        return 0;
    });
    worker.start();
    ASSERT_TRUE(serve_until([&] { return worker.done.load(); }));
    worker.wait();
    EXPECT_EQ(boxes.load(), 3);
}

TEST_F(DialogHandlerTest, AWorkersAsyncQuestionWaitsForAButton) {
    struct button_case {
        const char *button;
        int32_t answer;
    };
    // The three possible buttons and what asyncask returns for them; closing the window counts as
    // -1 too, as the next test shows.
    const button_case cases[] = {{"Yesbutton", 1}, {"Nobutton", 0}, {"CancelButton", -1}};
    for (const button_case &c : cases) {
        asker worker(
            [] { return Dialog::asyncask(nullptr, "Q", "which?", "Yes", "No", "Cancel"); });
        worker.start();
        ASSERT_TRUE(serve_until([] { return open_question() != nullptr; }));
        AsyncDlg *window = open_question();
        EXPECT_EQ(window->objectName(), "asyncdlg");
        EXPECT_EQ(window->windowTitle(), "Q");
        auto *button = window->findChild<QPushButton *>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_FALSE(worker.done.load()); // the worker really waits
        // The click is handled here at once, but the worker still has to wake up, hence the second
        // round of serving.
        button->click();
        ASSERT_TRUE(serve_until([&] { return worker.done.load(); }));
        worker.wait();
        EXPECT_EQ(worker.answer.load(), c.answer) << c.button;
    }
}

TEST_F(DialogHandlerTest, AQuestionWithOnlyAYesButtonStillAnswersItsCloseBox) {
    asker worker([] { return Dialog::asyncask(nullptr, nullptr, "only", "OK", nullptr, nullptr); });
    worker.start();
    ASSERT_TRUE(serve_until([] { return open_question() != nullptr; }));
    AsyncDlg *window = open_question();
    EXPECT_EQ(window->findChildren<QPushButton *>().size(), 1);
    window->close();
    ASSERT_TRUE(serve_until([&] { return worker.done.load(); }));
    worker.wait();
    EXPECT_EQ(worker.answer.load(), -1);
}

TEST_F(DialogHandlerTest, AnswerNoAnswersTheWaitingWorkerAndClearsItsSlot) {
    // Static storage lets the captureless lambda name the slot. asyncask keeps its request there
    // for as long as the question is open.
    static std::atomic<DialogRequest *> pending{nullptr};
    asker worker([] { return Dialog::asyncask(&pending, "Q", "stop?", "Yes", "No", nullptr); });
    worker.start();
    ASSERT_TRUE(serve_until([] { return open_question() != nullptr; }));
    DialogRequest *request = pending.load();
    ASSERT_NE(request, nullptr);
    Dialog::answerno(request);
    ASSERT_TRUE(serve_until([&] { return worker.done.load(); }));
    worker.wait();
    EXPECT_EQ(worker.answer.load(), 0);
    EXPECT_EQ(pending.load(), nullptr);
    // The request is gone with its asker: a second answer must not touch it.
    Dialog::answerno(request);
}

TEST_F(DialogHandlerTest, AnswerNoOnAnAnsweredRequestDoesNothing) {
    DialogRequest answered;
    answered.result = 1;
    Dialog::answerno(&answered);
    EXPECT_EQ(answered.result, 1);
}

TEST_F(DialogHandlerTest, AnAsyncQuestionOnTheGuiThreadKeepsTheGuiServing) {
    std::atomic<DialogRequest *> pending{nullptr};
    bool saw_open = false;
    // Armed before the call because asyncask does not return until it is answered. The timer can
    // only fire if the call keeps the event loop running.
    QTimer::singleShot(50, [&] {
        AsyncDlg *window = open_question();
        // 100 is what the result holds while the request has no answer yet.
        saw_open = window && pending.load() && pending.load()->result == 100;
        if (window) window->findChild<QPushButton *>("Yesbutton")->click();
    });
    int32_t answer = Dialog::asyncask(&pending, "Q", "here", "Go", "Stop", nullptr);
    EXPECT_TRUE(saw_open);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(pending.load(), nullptr);
}

TEST_F(DialogHandlerTest, EditOnTheGuiThreadArmsTheInterrupt) {
    QTimer::singleShot(50, [] {
        if (AsyncDlg *window = open_question())
            window->findChild<QPushButton *>("Nobutton")->click();
    });
    Dialog::editcontinue("Pause", "edit?");
    TBtable *table = current_context()->trace;
    EXPECT_EQ(table->pending, 255);
    // The table belongs to the thread's context and outlives this test, so the armed interrupt is
    // taken back.
    table->pending = 0;
}

TEST_F(DialogHandlerTest, TheQuestionWindowIsMadeOnlyOnTheGuiThread) {
    // Returns 1 for the expected message, 2 for another one and 0 if the window was made without
    // an exception. No serving is needed, as the constructor throws on the worker itself.
    asker worker([] {
        DialogRequest request;
        try {
            AsyncDlg window(&request);
        } catch (const rt_exception &e) {
            return strcmp(e.message, "Call AsyncDlg from wrong thread!") == 0 ? 1 : 2;
        }
        return 0;
    });
    worker.start();
    worker.wait();
    EXPECT_EQ(worker.answer.load(), 1);
}

// A box shown on the GUI thread stands for its user as a real one: it stays open, in the
// toolkit's own event loop, until the worker of the test is done or a second has passed.
struct box_until_done {
    static inline asker *worker = nullptr;
    static inline bool start_worker = false;
    static inline bool closed_by_worker = false;
    static int32_t show(int32_t, const DialogRequest &request) {
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(request.caption),
                        QString::fromLatin1(request.text));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!worker->done.load()) return;
            closed_by_worker = true;
            box.accept();
        });
        poll.start(10);
        // Ends a box nobody closed, leaving closed_by_worker false so that the test fails instead
        // of hanging. With the box as context the timer is dropped if the box goes first.
        QTimer::singleShot(1000, &box, &QMessageBox::reject);
        if (start_worker) worker->start();
        box.exec();
        return 0;
    }
};

// While a box is open on the GUI thread the other threads' GUI work goes on: a task queued
// while the box is up, or queued just before it opened (its wake-up already taken by the main
// loop's wait), is served with the box still open. (The runs behind them stood still until the
// user closed the box.)
TEST_F(DialogHandlerTest, TasksQueuedAroundAnOpenBoxAreServedWhileItIsOpen) {
    for (bool queued_before : {false, true}) {
        SCOPED_TRACE(queued_before ? "queued before the box" : "queued while it is open");
        asker worker([] {
            // done is set only after post returns, so a worker seen as done while the box is open
            // has had its task served.
            task_list.post(task_barrier, nullptr);
            return 1;
        });
        box_until_done::worker = &worker;
        box_until_done::start_worker = !queued_before;
        box_until_done::closed_by_worker = false;
        if (queued_before) {
            worker.start();
            // Sleeps for up to about a second without running the event loop, so the task is
            // counted but stays queued.
            for (int i = 0; i < 500 && task_list.count.load() == 0; ++i)
                QThread::msleep(2);
            ASSERT_GT(task_list.count.load(), 0);
            // Delivers the wake-up already posted, so the box opens with a task waiting and cannot
            // rely on that event.
            QCoreApplication::sendPostedEvents(&task_trigger);
        }
        dialog_autoanswer = box_until_done::show;
        Dialog::infomsg("Help", "a box");
        EXPECT_TRUE(box_until_done::closed_by_worker);
        ASSERT_TRUE(serve_until([&] {
            // Serves whatever is left, so that the worker can finish and be joined even when the
            // box timed out.
            task_list.task_loop();
            return worker.done.load();
        }));
        worker.wait();
    }
}

} // namespace
