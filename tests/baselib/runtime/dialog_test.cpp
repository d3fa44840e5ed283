/*
 * Checks what the Dialog calls write to the log, what they pass to an attached presenter and which
 * answer they return. Messages and questions go through fake_gui, which counts them and fills in a
 * fixed answer, while captured_log collects the log lines of the testing thread. The attached
 * presenter, silentmode and the fake's static members are shared by the whole process, so
 * install() zeroes the counters and the fixture's TearDown detaches the presenter and ends silent
 * mode. Questions from a second thread take the post path, where the asker waits on the request's
 * semaphore.
 */
#include "baselib/runtime/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// Points the calling thread's log at a temporary file for the life of the fixture.
class captured_log {
public:
    // The members are initialised in the order they are declared, so context_ is set before saved_
    // reads the old log through it.
    captured_log() : context_(current_context()), saved_(context_->log), file_(tmpfile()) {
        context_->log = file_;
    }
    // The old log goes back before the file is closed, so the context does not keep a closed
    // stream.
    ~captured_log() {
        context_->log = saved_;
        fclose(file_);
    }
    // Reads the file from its start to EOF, which leaves the position at the end. Later log lines
    // are therefore appended, and a second call returns the earlier lines as well.
    std::string text() const {
        fflush(file_);
        rewind(file_);
        std::string out;
        int c;
        while ((c = fgetc(file_)) != EOF)
            out.push_back(static_cast<char>(c));
        return out;
    }

private:
    ThreadContext *context_;
    FILE *saved_;
    FILE *file_;
};

// A stand-in GUI: records what it was asked and answers with a fixed result, on the GUI
// thread at once, from other threads on a helper thread that releases the asker.
struct fake_gui : dialog_presenter {
    // Static, so that a second fake_gui object, as in the not-ready test, counts in the same
    // place.
    static inline int32_t last_event = 0;
    static inline std::string last_text;
    static inline int32_t answer = 1;
    static inline int shown = 0, posted = 0;
    bool is_ready = true;

    // The answer is in the request before this returns, so the semaphore is not needed here. A
    // null text is stored as "", since a std::string cannot be made from a null pointer.
    void show(int32_t event, DialogRequest *request) override {
        ++shown;
        last_event = event;
        last_text = request->text ? request->text : "";
        request->result = answer;
    }
    // The counters and the recorded text are written on the asking thread, before the helper
    // starts. The helper touches just the request.
    void post(int32_t event, DialogRequest *request) override {
        ++posted;
        last_event = event;
        last_text = request->text ? request->text : "";
        std::thread([request] {
            // The result must be stored before the release, because the asker may read it as soon
            // as it wakes.
            request->result = answer;
            request->semaphore->release();
        }).detach();
    }
    void answer_no(DialogRequest *) override {}
    bool ready() const override { return is_ready; }

    // The static object outlives the tests, so the attached pointer stays valid. The value of
    // answer is not reset here: a test that depends on it sets it itself.
    static void install() {
        static fake_gui gui;
        shown = posted = 0;
        Dialog::attach(&gui);
    }
};

class DialogTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the next test starts without a presenter and outside
    // silent mode.
    void TearDown() override {
        Dialog::attach(nullptr);
        silentmode = false;
    }
};

TEST_F(DialogTest, SilentModeWritesOneLinePerMessageAndShowsNothing) {
    fake_gui::install();
    silentmode = true;
    captured_log log;
    Dialog::errormsg("Error", "boom");
    EXPECT_EQ(log.text(), "Error: boom\n");
    Dialog::infomsg("Note", "a");
    Dialog::warningmsg("Careful", "b");
    Dialog::infomsg(nullptr, "c");
    // The text holds all lines since the log was captured. A null title leaves an empty string
    // before the colon, giving ": c".
    EXPECT_EQ(log.text(), "Error: boom\nNote: a\nCareful: b\n: c\n");
    EXPECT_EQ(fake_gui::shown + fake_gui::posted, 0);
}

TEST_F(DialogTest, SilentQuestionsTakeTheirFixedAnswerWithoutALogLine) {
    fake_gui::install();
    silentmode = true;
    captured_log log;
    // Both defaults are tried, because a fixed yes or no would pass one of the two.
    EXPECT_TRUE(Dialog::yesno("Q", "go?", true));
    EXPECT_FALSE(Dialog::yesno("Q", "go?", false));
    // The pending pointer starts out non-null, so the null found afterwards shows that asyncask
    // cleared it.
    DialogRequest stale;
    std::atomic<DialogRequest *> pending{&stale};
    EXPECT_EQ(Dialog::asyncask(&pending, "Q", "which?", "A", "B", "C"), 0);
    EXPECT_EQ(pending.load(), nullptr);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(fake_gui::shown + fake_gui::posted, 0);
}

TEST_F(DialogTest, WithoutAGuiEveryCallBehavesAsSilent) {
    captured_log log;
    Dialog::warningmsg("W", "x");
    EXPECT_FALSE(Dialog::yesno("Q", "y", false));
    // Also shows that asyncask accepts a null pending pointer.
    EXPECT_EQ(Dialog::asyncask(nullptr, "Q", "z", "A", nullptr, nullptr), 0);
    Dialog::answerno(nullptr);
    EXPECT_EQ(log.text(), "W: x\n");
}

TEST_F(DialogTest, AGuiNotReadyYetMakesEveryCallSilent) {
    fake_gui not_ready;
    not_ready.is_ready = false;
    // install() is not used here, so the counters are zeroed by hand.
    fake_gui::shown = fake_gui::posted = 0;
    Dialog::attach(&not_ready);
    captured_log log;
    Dialog::infomsg("Note", "early");
    EXPECT_TRUE(Dialog::yesno("Q", "early?", true));
    EXPECT_EQ(log.text(), "Note: early\n");
    EXPECT_EQ(fake_gui::shown + fake_gui::posted, 0);
}

TEST_F(DialogTest, ErrorIsLoggedBeforeTheBoxOutsideSilentMode) {
    fake_gui::install();
    captured_log log;
    Dialog::errormsg("Error", "boom");
    EXPECT_EQ(log.text(), "Error: boom\n");
    EXPECT_EQ(fake_gui::shown, 1);
    EXPECT_EQ(fake_gui::last_event, dialog_error);
    Dialog::infomsg("I", "shown");
    EXPECT_EQ(log.text(), "Error: boom\n"); // a shown message is not logged
    EXPECT_EQ(fake_gui::last_event, dialog_info);
}

TEST_F(DialogTest, GuiThreadShowsAtOnceOtherThreadsPostAndWait) {
    // The default answer is false and the fake answers 1, so a true result must have come from the
    // presenter.
    fake_gui::install();
    fake_gui::answer = 1;
    EXPECT_TRUE(Dialog::yesno("Q", "here", false));
    EXPECT_EQ(fake_gui::shown, 1);
    EXPECT_EQ(fake_gui::last_event, dialog_yesno);

    struct asker : BThread {
        asker() : BThread(stdout, stdout) {}
        bool answer = false;
        // Starts at a value the fake does not give, so that the 0 found later shows the answer
        // arrived.
        int32_t async = 7;
        void xrun() override {
            answer = Dialog::yesno("Q", "there", false);
            async = Dialog::asyncask(nullptr, "Q", "async", "A", "B", nullptr);
        }
    } worker;
    // Set before start(), while no other thread reads it.
    fake_gui::answer = 0;
    worker.start();
    worker.wait();
    EXPECT_FALSE(worker.answer);
    EXPECT_EQ(worker.async, 0);
    // Both questions of the worker were posted, and the second one left dialog_async as the last
    // event.
    EXPECT_EQ(fake_gui::posted, 2);
    EXPECT_EQ(fake_gui::last_event, dialog_async);
}

TEST_F(DialogTest, EditAnswerStopsTheAskingThreadAtItsNextTracedCall) {
    silentmode = true;
    struct asker : BThread {
        asker() : BThread(stdout, stdout) {}
        int32_t kind = 0;
        void xrun() override {
            // In silent mode this returns normally and leaves an exception pending for this
            // thread. The constructor of the next traced object throws it with kind 255.
            Dialog::editcontinue("Pause", "edit or go on");
            try {
                traced next("test::next");
            } catch (const rt_exception &e) {
                kind = e.kind;
            }
        }
    } worker;
    worker.start();
    worker.wait();
    EXPECT_EQ(worker.kind, 255);

    fake_gui::install();
    silentmode = false;
    fake_gui::answer = 1; // Continue
    Dialog::editcontinue("Pause", "go on");
    // Continue leaves nothing pending, so later traced calls on this thread go on undisturbed.
    EXPECT_EQ(current_context()->trace->pending, 0);
}

TEST_F(DialogTest, UnderConstructionAlwaysThrows) {
    EXPECT_THROW(Dialog::underconstruction(), rt_exception);
}

} // namespace
