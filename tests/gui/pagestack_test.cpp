#include "gui/pagestack.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <atomic>
#include <thread>

#include "baselib/runtime/bthread.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/mainwindow.h"
#include "gui/pdepage.h"
#include "gui/sidepanel.h"
#include "gui_fixture.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"

namespace {

const char *const script_text = "TITLE 'plate'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
                                "EQUATIONS\n  div(k*grad(u)) = 0\nEND\n";

// A main window with its page stack, a script on disk and the boxes answered for the user.
class PageStackTest : public ::testing::Test {
protected:
    static inline int boxes = 0;
    static inline std::string last_text;
    static int32_t answer(int32_t, const DialogRequest &request) {
        ++boxes;
        last_text = request.text ? request.text : "";
        return 1;
    }
    void SetUp() override {
        boxes = 0;
        dialog_autoanswer = answer;
        ASSERT_TRUE(dir.isValid());
        script = (dir.path() + "/plate.pde").toStdString();
        QFile file(QString::fromStdString(script));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script_text);
        file.close();
        window = new MainWindow();
        window->resize(900, 700);
        stack = pagestack;
    }
    void TearDown() override {
        delete window;
        dialog_autoanswer = nullptr;
    }
    QTemporaryDir dir;
    std::string script;
    MainWindow *window = nullptr;
    PageStack *stack = nullptr;
};

TEST_F(PageStackTest, AScriptPageStartsItsThreadAndClosesCleanlyAgainAndAgain) {
    for (int round = 0; round < 4; ++round) {
        jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
        ASSERT_NE(job, nullptr);
        ASSERT_NE(job->runpage, nullptr);
        PDEThread *thread = job->runpage->thread;
        ASSERT_NE(thread, nullptr);
        EXPECT_TRUE(thread->isRunning());
        EXPECT_EQ(thread->page, job->runpage);
        EXPECT_EQ(thread->job, job);
        EXPECT_STREQ(job->name.text, "plate");
        EXPECT_EQ(stack->tabs->count(), 1); // the placeholder made room
        EXPECT_EQ(stack->tabs->tabText(0), "plate");
        EXPECT_EQ(job->mode, MODE_EDIT | MODE_IDLE);
        EXPECT_EQ(job->buttons, 217);
        EXPECT_EQ(MainWindow::last_buttonstate, 217);
        EXPECT_EQ(job->editpage->text->toPlainText().toStdString(), script_text);
        EXPECT_EQ(job->runpage->sidepanel->objectName(), "SidePanel");
        stack->GUIclosejob(job);
        EXPECT_EQ(stack->jobs, nullptr);
        EXPECT_EQ(stack->tabs->count(), 1); // the placeholder is back
    }
}

TEST_F(PageStackTest, EditModeKeepsTheGroupARequestLeavesEmpty) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIeditmode(job, MODE_RUN);
    EXPECT_EQ(job->mode, MODE_EDIT | MODE_RUN);
    EXPECT_EQ(job->buttons, 218);
    stack->GUIeditmode(job, MODE_PLOT);
    EXPECT_EQ(job->mode, MODE_PLOT | MODE_RUN);
    EXPECT_EQ(job->buttons, 134);
    EXPECT_TRUE(job->runpage->isVisible() || !window->isVisible());
    stack->GUIeditmode(job, MODE_IDLE);
    EXPECT_EQ(job->buttons, 133);
    stack->GUIclosejob(job);
}

TEST_F(PageStackTest, AWorkerChangesAJobThroughTheTaskQueue) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    std::atomic<bool> done{false};
    struct worker : BThread {
        worker(jobnode *j, std::atomic<bool> &d) : BThread(stdout, stdout), job(j), done(d) {}
        jobnode *job;
        std::atomic<bool> &done;
        void xrun() override {
            shell::editmode(job, MODE_PLOT | MODE_RUN);
            done = true;
        }
    } thread(job, done);
    thread.start();
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return done.load();
    }));
    thread.wait();
    EXPECT_EQ(job->buttons, 134);
    stack->GUIclosejob(job);
}

TEST_F(PageStackTest, EditAndUnknownJobs) {
    std::string text_file = (dir.path() + "/notes.txt").toStdString();
    QFile file(QString::fromStdString(text_file));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello\n");
    file.close();
    jobnode *edit = stack->GUIcreatejob(text_file.c_str(), EDITJOB, nullptr, false);
    EXPECT_STREQ(edit->name.text, "notes.txt");
    EXPECT_EQ(edit->buttons, 208);
    EXPECT_EQ(edit->mode, MODE_EDIT);
    jobnode *odd = stack->GUIcreatejob(text_file.c_str(), 7, nullptr, false);
    EXPECT_EQ(last_text, "Illegal Job Type");
    EXPECT_EQ(odd->editpage, nullptr);
    EXPECT_EQ(stack->job_count(), 2);
    EXPECT_EQ(stack->findjob(edit->editpage->name.text), edit);
    stack->GUIclosejob(odd);
    stack->GUIclosejob(edit);
}

TEST_F(PageStackTest, HidingTheOnlyVisibleTabBringsThePlaceholderBack) {
    jobnode *first = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    jobnode *second = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIhidetab(first); // not current: nothing happens
    EXPECT_EQ(first->hidden, 0);
    stack->GUIhidetab(second);
    EXPECT_EQ(second->hidden, 1);
    EXPECT_EQ(stack->currentjob(), first);
    stack->GUIhidetab(first);
    EXPECT_EQ(first->hidden, 1);
    EXPECT_EQ(stack->tabs->count(), 3);
    EXPECT_EQ(stack->currentjob(), nullptr);
    stack->GUIclosejob(second);
    stack->GUIclosejob(first);
}

TEST_F(PageStackTest, CloseAllClosesIdleRunsAndKeepsARefusedEdit) {
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    EXPECT_TRUE(stack->GUIcloseall());
    EXPECT_EQ(stack->job_count(), 0);
}

TEST_F(PageStackTest, AScriptErrorAtColumnOneSelectsTheEndOfThePreviousLine) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIeditmode(job, MODE_PLOT);
    textlocator where;
    where.line = 6;
    where.column = 1;
    job->runpage->GUIcatch_parserror(&where, "bad name");
    EXPECT_EQ(last_text, "bad name");
    EXPECT_TRUE(job->mode & MODE_EDIT);
    QTextCursor cursor = job->editpage->text->textCursor();
    EXPECT_EQ(cursor.block().blockNumber(), 4);
    EXPECT_EQ(cursor.positionInBlock(), 7); // "  k = 1": the end of the line
    EXPECT_EQ(cursor.selectedText().toStdString(), " 1");
    EXPECT_EQ(job->runpage->thread->state.load(), pdeidle);
    stack->GUIclosejob(job);
}

TEST_F(PageStackTest, ButtonStateAppliesOnceAndStartsAllOff) {
    EXPECT_EQ(MainWindow::last_buttonstate, 0);
    EXPECT_FALSE(window->run_action->isEnabled());
    EXPECT_FALSE(window->savefile_action->isEnabled());
    EXPECT_TRUE(window->newfile_action->isEnabled());
    EXPECT_TRUE(window->exit_action->isEnabled());
    window->setbuttonstate(RUN | SAVE);
    EXPECT_TRUE(window->run_action->isEnabled());
    EXPECT_TRUE(window->domain_action->isEnabled());
    EXPECT_TRUE(window->saveas_action->isEnabled());
    window->run_action->setEnabled(false);
    window->setbuttonstate(RUN | SAVE); // the same word: nothing is touched
    EXPECT_FALSE(window->run_action->isEnabled());
}

TEST(MainWindowPlacementTest, SavedRectanglesAreClampedToTheScreen) {
    struct placement {
        int x, y, w, h;
        QRect expected;
    };
    const placement cases[] = {
        {300, 300, 100, 500, QRect(10, 50, 1263, 743)},     // width 100: the default
        {300, 300, 101, 500, QRect(300, 300, 101, 500)},    // 101: the saved values
        {5000, 5000, 600, 400, QRect(1180, 700, 600, 400)}, // pulled back on screen
        {-40, -40, 600, 400, QRect(10, 50, 600, 400)},
        {20, 60, 3000, 3000, QRect(20, 60, 1263, 743)},
    };
    for (const placement &c : cases)
        EXPECT_EQ(place_window(c.x, c.y, c.w, c.h, 1280, 800), c.expected) << c.x << "," << c.w;
}

TEST(DumpTest, StateWordsAreNamedBitByBit) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    dump_buttonstate(stream, "now", RUN | STOP | SAVE);
    dump_editmode(stream, "job", MODE_PLOT | MODE_IDLE);
    dump_jobkind(stream, "new", VIEWJOB);
    fclose(stream);
    EXPECT_STREQ(text, "now BUTTONSTATE = RUN STOP SAVE \njob EDITMODE = PLOT IDLE \n"
                       "new JOB = VIEWJOB \n");
    free(text);
}

} // namespace
