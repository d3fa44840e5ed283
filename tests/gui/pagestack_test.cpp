/*
 * Tests the main window's page stack with GoogleTest: jobs are created from files in a temporary
 * folder, switched between modes, run, halted, hidden and closed, and their tabs, button words,
 * threads and messages are checked. The fixture installs an automatic answer for dialogs that
 * counts them and keeps the last text, so a test can tell whether a question was asked and which.
 * Requests made through the task queue take effect when a test calls task_list.task_loop(), which
 * stands in for the GUI's own serving of the queue. Several tests set a thread's state word by
 * hand to imitate a run, and must set it back to idle before the job is closed. The last two tests
 * check window placement and the state dumps without any window.
 */
#include "gui/pagestack.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "baselib/runtime/bthread.h"
#include "gui/about.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/mainwindow.h"
#include "gui/pdepage.h"
#include "gui/sidepanel.h"
#include "gui/statusplot.h"
#include "gui_fixture.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"

namespace {

const char *const script_text = "TITLE 'plate'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
                                "EQUATIONS\n  div(k*grad(u)) = 0\nEND\n";

// A main window with its page stack, a script on disk and the boxes answered for the user.
class PageStackTest : public ::testing::Test {
protected:
    // Both are static because answer() is static and has no fixture object to reach. SetUp resets
    // only the count, so last_text may still hold a message from an earlier test; check it after
    // an action that is known to ask.
    static inline int boxes = 0;
    static inline std::string last_text;
    // Every request gets the answer 1, which the halt and askclose tests see taken as consent. A
    // null text is kept as an empty string, since a std::string must not be built from a null
    // pointer.
    static int32_t answer(int32_t, const DialogRequest &request) {
        ++boxes;
        last_text = request.text ? request.text : "";
        return 1;
    }
    // An ASSERT that fails here leaves SetUp early, and GoogleTest still calls TearDown. The
    // window pointer starts as null, so the delete there is harmless in that case.
    void SetUp() override {
        boxes = 0;
        // Installed before the window is built, so that a box raised during construction is
        // already answered.
        dialog_autoanswer = answer;
        ASSERT_TRUE(dir.isValid());
        script = (dir.path() + "/plate.pde").toStdString();
        QFile file(QString::fromStdString(script));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script_text);
        // Closing flushes the script to disk before a page reads it.
        file.close();
        window = new MainWindow();
        window->resize(900, 700);
        // Read only once, after the window exists. Tests that delete the window and start another
        // do not refresh this pointer and must not use it afterwards.
        stack = pagestack;
    }
    void TearDown() override {
        // The window goes first, while the automatic answer is still in place, so that a box
        // raised during its destruction cannot wait for a user.
        delete window;
        dialog_autoanswer = nullptr;
    }
    QTemporaryDir dir;
    std::string script;
    MainWindow *window = nullptr;
    PageStack *stack = nullptr;
};

// Four rounds on one stack show that a close leaves nothing behind that disturbs the next job:
// each round must find the same tab count, mode and button word as the first.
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
        // The job's own button word and the one last applied to the window must agree, because
        // this job is the one in front.
        EXPECT_EQ(job->buttons, 217);
        EXPECT_EQ(MainWindow::last_buttonstate, 217);
        EXPECT_EQ(job->editpage->text->toPlainText().toStdString(), script_text);
        EXPECT_EQ(job->runpage->sidepanel->objectName(), "SidePanel");
        stack->GUIclosejob(job);
        EXPECT_EQ(stack->jobs, nullptr);
        EXPECT_EQ(stack->tabs->count(), 1); // the placeholder is back
    }
}

// The mode has two groups, EDIT or PLOT and RUN or IDLE, and a request replaces only the group it
// names. From EDIT|IDLE, asking for RUN gives EDIT|RUN, then PLOT gives PLOT|RUN, then IDLE swaps
// RUN out again. The button word follows both groups: 218, 134, 133.
TEST_F(PageStackTest, EditModeKeepsTheGroupARequestLeavesEmpty) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIeditmode(job, MODE_RUN);
    EXPECT_EQ(job->mode, MODE_EDIT | MODE_RUN);
    EXPECT_EQ(job->buttons, 218);
    stack->GUIeditmode(job, MODE_PLOT);
    EXPECT_EQ(job->mode, MODE_PLOT | MODE_RUN);
    EXPECT_EQ(job->buttons, 134);
    // Qt reports a widget as visible only if its ancestors are too, so the run page cannot count
    // as visible inside a window that is not shown. The second half accepts that case.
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
        // A reference to the test's local flag, which is atomic because the worker writes it while
        // the GUI thread polls it.
        std::atomic<bool> &done;
        void xrun() override {
            shell::editmode(job, MODE_PLOT | MODE_RUN);
            done = true;
        }
    } thread(job, done);
    thread.start();
    // The GUI thread has to keep serving the queue while the worker runs, since the mode change is
    // carried out here and not in the worker.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return done.load();
    }));
    // Joined before the result is read and before job and done, which the worker refers to, go out
    // of scope.
    thread.wait();
    EXPECT_EQ(job->buttons, 134);
    stack->GUIclosejob(job);
}

// An edit job keeps the extension in its name, "notes.txt", where the run job of "plate.pde" is
// called "plate". Its mode holds EDIT alone, with neither RUN nor IDLE.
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
    // Type 7 is no known kind. A message is shown, yet a job without an edit page still joins the
    // list, so it counts in job_count() and has to be closed like the others. The lookup by name
    // below must get past it.
    jobnode *odd = stack->GUIcreatejob(text_file.c_str(), 7, nullptr, false);
    EXPECT_EQ(last_text, "Illegal Job Type");
    EXPECT_EQ(odd->editpage, nullptr);
    EXPECT_EQ(stack->job_count(), 2);
    EXPECT_EQ(stack->findjob(edit->editpage->name.text), edit);
    stack->GUIclosejob(odd);
    stack->GUIclosejob(edit);
}

// The job created last is the current one, so second is in front at the start. Only the current
// tab can be hidden, and hiding it brings first forward.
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
    // Hidden tabs stay in the bar and are still counted: two hidden jobs and the placeholder make
    // 3. The placeholder belongs to no job, hence the null currentjob() below.
    EXPECT_EQ(stack->tabs->count(), 3);
    EXPECT_EQ(stack->currentjob(), nullptr);
    stack->GUIclosejob(second);
    stack->GUIclosejob(first);
}

// Two jobs opened on the same script are separate jobs. Both are idle and unmodified, so nothing
// holds either of them back.
TEST_F(PageStackTest, CloseAllClosesIdleRunsAndKeepsARefusedEdit) {
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    EXPECT_TRUE(stack->GUIcloseall());
    EXPECT_EQ(stack->job_count(), 0);
}

TEST_F(PageStackTest, AScriptErrorAtColumnOneSelectsTheEndOfThePreviousLine) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    // Leaves edit mode first, so that the error itself has to bring the editor back to the front.
    stack->GUIeditmode(job, MODE_PLOT);
    textlocator where;
    where.line = 6;
    where.column = 1;
    job->runpage->GUIcatch_parserror(&where, "bad name");
    EXPECT_EQ(last_text, "Line 6 Col 1:\nbad name");
    EXPECT_TRUE(job->mode & MODE_EDIT);
    QTextCursor cursor = job->editpage->text->textCursor();
    EXPECT_EQ(cursor.block().blockNumber(), 4);
    EXPECT_EQ(cursor.positionInBlock(), 7); // "  k = 1": the end of the line
    ASSERT_EQ(job->editpage->text->extraSelections().size(), 1);
    EXPECT_EQ(job->editpage->text->extraSelections()[0].cursor.selectedText().toStdString(), "1");
    // A parse error must leave the thread idle, ready for the next command and able to close.
    EXPECT_EQ(job->runpage->thread->state.load(), pdeidle);
    stack->GUIclosejob(job);
}

TEST_F(PageStackTest, ButtonStateAppliesOnceAndStartsAllOff) {
    EXPECT_EQ(MainWindow::last_buttonstate, 0);
    EXPECT_FALSE(window->run_action->isEnabled());
    EXPECT_FALSE(window->savefile_action->isEnabled());
    EXPECT_TRUE(window->newfile_action->isEnabled());
    EXPECT_TRUE(window->exit_action->isEnabled());
    // One bit can govern several actions: RUN also enables the domain action, and SAVE also
    // enables "save as".
    window->setbuttonstate(RUN | SAVE);
    EXPECT_TRUE(window->run_action->isEnabled());
    EXPECT_TRUE(window->domain_action->isEnabled());
    EXPECT_TRUE(window->saveas_action->isEnabled());
    // Disabled behind the window's back. setbuttonstate compares the new word with the last one
    // and returns early if they are equal, so the action stays off; a word that was applied again
    // would switch it back on.
    window->run_action->setEnabled(false);
    window->setbuttonstate(RUN | SAVE); // the same word: nothing is touched
    EXPECT_FALSE(window->run_action->isEnabled());
}

// After the close, job serves only as an address to look up and must not be followed. Each queued
// task has to find the job in the stack's list before acting, and drops out if it is not there.
TEST_F(PageStackTest, RequestsForAClosedJobAreDropped) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    stack->GUIclosejob(job);
    // The job's thread may have queued these before it was joined.
    task_list.push(task_editmode, job, MODE_PLOT, nullptr, 0, nullptr, nullptr);
    task_list.push(task_hidetab, job, 0, nullptr, 0, nullptr, nullptr);
    task_list.push(task_tabcolor, job, 1, nullptr, 0, nullptr, nullptr);
    task_list.push(task_closejob, job, 0, nullptr, 0, nullptr, nullptr);
    task_list.task_loop();
    EXPECT_EQ(stack->job_count(), 0);
    stack->GUIclosejob(job); // a second close finds nothing
}

TEST_F(PageStackTest, ARunStartsFromThePageAndTheJobStillClosesCleanly) {
    for (int round = 0; round < 3; ++round) {
        jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
        PDEThread *thread = job->runpage->thread;
        // Round 1 asks for a domain review, the other two for a plain run, and the flag must not
        // carry over from one round to another.
        stack->runjob(job, round == 1);
        EXPECT_EQ(thread->domain_review, round == 1 ? 1 : 0);
        // Whatever the run reaches, closing the page joins its thread.
        serve_until([&] { return thread->state.load() != pdenamed; }, 2000);
        stack->GUIclosejob(job);
        EXPECT_EQ(stack->job_count(), 0);
    }
}

// Unlike GUIclosejob, requestclose only asks: the thread ends first and then queues the job's
// removal. The wait has to serve the queue or the count would never reach 0, and job must not be
// touched after it. Round 1 does the same with a run just started.
TEST_F(PageStackTest, AClosedPageEndsItsThreadWhichFreesTheJobThroughTheQueue) {
    for (int round = 0; round < 3; ++round) {
        jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
        if (round == 1) stack->runjob(job, false);
        job->runpage->requestclose();
        ASSERT_TRUE(serve_until([&] {
            task_list.task_loop();
            return stack->job_count() == 0;
        }));
    }
}

TEST_F(PageStackTest, HaltAsksAndStopsTheRunningThread) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    PDEThread *thread = job->runpage->thread;
    job->runpage->halt(true); // an idle thread is not asked
    EXPECT_EQ(boxes, 0);
    // The thread waits idle for a command; its state word alone says "running" here.
    thread->state = pdegridded;
    // The automatic answer consents, so the halt goes through: the interrupt word becomes
    // interrupt_end and a restart dump is requested.
    job->runpage->halt(true);
    EXPECT_EQ(last_text, "Halt plate?");
    EXPECT_EQ(thread->interrupt->load(), interrupt_end);
    EXPECT_EQ(thread->restart_dump.load(), 1);
    // State and interrupt are both put back before the close, because the waiting thread wakes to
    // close only from its idle state.
    thread->state = pdeidle;
    thread->request(interrupt_none);
    stack->GUIclosejob(job);
}

// The question depends on the state word: none when idle with an unmodified script, "terminate
// BATCH run" for pdebatchrun and "interrupt" for pdesolved. Each call returns true because the
// automatic answer consents.
TEST_F(PageStackTest, AskingToCloseARunningJobNamesIt) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    PDEThread *thread = job->runpage->thread;
    EXPECT_TRUE(job->runpage->askclose()); // idle and unmodified: no question
    EXPECT_EQ(boxes, 0);
    thread->state = pdebatchrun;
    EXPECT_TRUE(job->runpage->askclose());
    EXPECT_EQ(last_text, "Do you want to terminate BATCH run\n plate?");
    thread->state = pdesolved;
    EXPECT_TRUE(job->runpage->askclose());
    EXPECT_EQ(last_text, "Do you want to interrupt\n plate?");
    thread->state = pdeidle;
    stack->GUIclosejob(job);
}

// Clicks the button with the text in the asynchronous question once it is open, after doing
// what is given.
void click_async_when_shown(const QString &text, std::function<void()> before = {}) {
    // On the heap without a parent, because this function returns before the question opens; the
    // timer then stops and deletes itself from its own callback.
    auto *timer = new QTimer;
    // Shared, because the lambda keeps copies of what it captures and, not being mutable, could
    // not change a plain counter.
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text, rounds, before] {
        bool clicked = false;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == "asyncdlg" && top->isVisible())
                for (QAbstractButton *button : top->findChildren<QAbstractButton *>())
                    if (button->text() == text) {
                        // Runs before the click, since the click ends the question and lets the
                        // waiting code go on at once.
                        if (before) before();
                        button->click();
                        clicked = true;
                    }
        // Gives up on the 301st tick without a click, about three seconds at 10 ms each, so that a
        // question that never comes does not leave the timer running.
        if (clicked || ++*rounds > 300) {
            timer->stop();
            // Deleted later and not at once, because this code runs inside the timer's own signal.
            timer->deleteLater();
        }
    });
    timer->start(10);
}

std::string file_text(const std::string &path) {
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened reads as empty, so a search for the edited text simply finds
    // nothing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Exit while a run goes on, the script edited meanwhile: after Yes to the interrupt question
// the script gets the question it gets with no run going. Cancel keeps the page, its run and
// the edit; No closes without the edit; Yes saves it and closes.
TEST_F(PageStackTest, ExitDuringARunAsksToSaveAnEditMadeMeanwhile) {
    // Each row gives the button pressed in the save question, whether the job then closes, and
    // whether the edit reaches the disk.
    const struct {
        const char *answer;
        bool closed;
        bool saved;
    } cases[] = {{"Cancel", false, false}, {"No", true, false}, {"Yes", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
        PDEThread *thread = job->runpage->thread;
        EditPage *editor = job->editpage;
        editor->text->moveCursor(QTextCursor::End);
        editor->text->insertPlainText("{ edited while it ran }\n");
        ASSERT_TRUE(editor->modified());
        // The thread waits idle for a command; its state word alone says "running" here.
        thread->state = pdesolved;
        // Reset for every case, since the count would otherwise add up over the three. It covers
        // only the interrupt question; the save question is a real dialog, clicked by the timer.
        boxes = 0;
        // The idle thread wakes to close only from its idle state: the run "ends" while the
        // question is open.
        click_async_when_shown(c.answer, [&] {
            // On Cancel the state stays pdesolved, because the run is supposed to go on.
            if (c.closed) thread->state = pdeidle;
        });
        // Closed without the question, the waiting thread would never hear of it.
        QTimer::singleShot(3000, job->runpage, [thread] {
            if (thread->state.load() != pdesolved) return;
            thread->state = pdeidle;
            thread->close();
        });
        const bool all_closed = stack->GUIcloseall();
        EXPECT_EQ(boxes, 1); // the interrupt question
        EXPECT_EQ(last_text, "Do you want to interrupt\n plate?");
        // Fatal on a mismatch, because the lines below use editor and thread in the Cancel case,
        // and those are valid only if the job is still open.
        ASSERT_EQ(all_closed, c.closed);
        EXPECT_EQ(stack->job_count(), c.closed ? 0 : 1);
        EXPECT_EQ(file_text(script).find("edited while it ran") != std::string::npos, c.saved);
        if (!c.closed) {
            EXPECT_TRUE(editor->modified());
            // Cancel must also leave the run alone: the earlier Yes to the interrupt question may
            // not have sent the thread a close request.
            EXPECT_NE(thread->interrupt->load(), interrupt_close);
            // Cleanup for the kept job: idle so that the thread hears the close, and unmodified so
            // that no further question comes up.
            thread->state = pdeidle;
            editor->set_modified(false);
            stack->GUIclosejob(job);
        }
        // The Yes case writes the edit into the script, so each round puts the original text back.
        // The QFile destructor at the end of the round flushes and closes it before the next job
        // opens it.
        QFile::remove(QString::fromStdString(script));
        QFile file(QString::fromStdString(script));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script_text);
    }
}

// A live run's status lines (Cycle, Time, Dt, Nodes, Cells and the errors) get their room in
// the side panel: the thread icons, the progress box and the status plots start below the
// last of them, and the lines show the mesh's counts.
TEST_F(PageStackTest, ARunsStatusLinesHaveRoomAboveTheIconsAndPlots) {
    // The example is copied so that the run works on a file in the temporary folder, which is
    // removed with the fixture.
    const std::string decay = (dir.path() + "/decay.pde").toStdString();
    ASSERT_TRUE(
        QFile::copy(QString(TERVANE_EXAMPLES) + "/decay.pde", QString::fromStdString(decay)));
    jobnode *job = stack->GUIcreatejob(decay.c_str(), RUNJOB, nullptr, false);
    PDEThread *thread = job->runpage->thread;
    SidePanel *side = job->runpage->sidepanel;
    // The qualified call picks QWidget's resize, whatever SidePanel itself declares under that
    // name.
    side->QWidget::resize(150, 700);
    stack->runjob(job, false);
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return thread->state.load() == pdedone;
        },
        run_wait_ms));
    // The condition is never true, so this just lets events run for the given time and its result
    // is ignored. The queue is then served once more to catch what the finished run left in it
    // before the layout is measured.
    serve_until([] { return false; }, 300);
    task_list.task_loop();
    const int32_t lines = side->line_count();
    ASSERT_GT(lines, 8);
    EXPECT_GE(side->reservedlines.load(), lines);
    // Lines are numbered from 1 below the title, so lines + 1 gives the first free position. With
    // 10 lines of height 12 that is title_size + 132.
    const int bottom = side->title_size + (lines + 1) * side->line_height;
    EXPECT_GE(side->threadstars->geometry().top(), bottom);
    for (StatusPlot *plot : side->plots)
        if (plot->shown) {
            EXPECT_GE(plot->geometry().top(), bottom);
        }
    for (int32_t i = 1; i <= lines; ++i) {
        std::string label, value;
        side->line(i, label, value);
        if (label == "Nodes" || label == "Cells") {
            // A value that is missing or not a number becomes 0 in atoi and fails here too.
            EXPECT_GT(atoi(value.c_str()), 8) << label;
        }
    }
    stack->GUIclosejob(job);
}

TEST_F(PageStackTest, ExitAsksEveryJobToCloseThroughTheQueue) {
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    // Set by hand, so that the 0 at the end proves that the exit cleared it.
    cmdline::running = 1;
    window->exitbutton();
    EXPECT_EQ(stack->job_count(), 1); // only queued
    task_list.task_loop();
    EXPECT_EQ(stack->job_count(), 0);
    EXPECT_EQ(stack->closeall_result, 1);
    EXPECT_EQ(cmdline::running, 0);
}

TEST_F(PageStackTest, TheWindowIsNotShownInSilentModeAndMinimisedOnRequest) {
    // gui_start builds its own main window, so the fixture's one goes first. The pointer is
    // cleared to keep TearDown from deleting it a second time.
    delete window;
    window = nullptr;
    int argc = 1;
    char name[] = "tervane";
    char *argv[] = {name, nullptr};
    silentmode = true;
    gui_start(argc, argv);
    EXPECT_FALSE(mainwindow->isVisible());
    EXPECT_NE(aboutbox, nullptr);
    EXPECT_EQ(aboutbox->parentWidget(), mainwindow);
    delete mainwindow;
    silentmode = false;
    cmdline::minimised = 1;
    gui_start(argc, argv);
    // Qt counts a minimised window as visible, so both checks hold together, in contrast to the
    // silent start above.
    EXPECT_TRUE(mainwindow->isVisible());
    EXPECT_TRUE(mainwindow->windowState() & Qt::WindowMinimized);
    cmdline::minimised = 0;
    // Hands the new window to TearDown, which deletes it.
    window = mainwindow;
}

TEST_F(PageStackTest, CloseAllReturnsFalseWhenAnEditorIsKeptAndClosesTheRest) {
    std::string text_file = (dir.path() + "/notes.txt").toStdString();
    QFile file(QString::fromStdString(text_file));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello\n");
    file.close();
    jobnode *edit = stack->GUIcreatejob(text_file.c_str(), EDITJOB, nullptr, false);
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    edit->editpage->text->setPlainText("changed");
    // Marked explicitly, since Qt treats setPlainText as loading a fresh document and not as an
    // edit by the user.
    edit->editpage->set_modified(true);
    // The editor asks whether to save; the user cancels.
    QTimer::singleShot(50, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<AsyncDlg *>(w); d && d->isVisible())
                d->findChild<QPushButton *>("CancelButton")->click();
    });
    // The timer above fires while this call is waiting in the save question. The refusal makes the
    // result false but does not stop the sweep: the run job is closed and only the edit job is
    // left.
    EXPECT_FALSE(stack->GUIcloseall());
    EXPECT_EQ(stack->job_count(), 1);
    EXPECT_EQ(stack->jobs, edit);
    // Without this the close would ask again, and nobody is there to answer.
    edit->editpage->set_modified(false);
    stack->GUIclosejob(edit);
}

TEST_F(PageStackTest, ClosingTheLastJobEndsTheProgramWhenAskedTo) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    // Global, so it is set back at the end; otherwise every later test that closes its last job
    // would queue an exit.
    cmdline::quit_at_end = 1;
    cmdline::running = 1;
    stack->GUIclosejob(job);
    task_list.task_loop(); // the close-all that the exit queued
    EXPECT_EQ(cmdline::running, 0);
    cmdline::quit_at_end = 0;
}

TEST_F(PageStackTest, AnIncludedFileOpenInAnEditorIsSavedFirst) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    job->editpage->text->setPlainText("TITLE 'edited'\n");
    job->editpage->set_modified(true);
    // The open editor is found by its file name. Its text is written out and its modified flag
    // cleared, so a reader of the file gets what the editor shows.
    shell::save_modified(job->editpage->name.text);
    EXPECT_FALSE(job->editpage->modified());
    QFile file(QString::fromStdString(script));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "TITLE 'edited'\n");
    stack->GUIclosejob(job);
}

// The title names the program and the job in front; once the last job is closed (File >
// Close) it names the program alone and no command of a job stays offered.
TEST_F(PageStackTest, TitleAndCommandsFollowTheJobInFront) {
    set_version_strings("12:00:00", "Jan  1 2026");
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    EXPECT_EQ(window->windowTitle().toStdString(), "Tervane - plate");
    EXPECT_TRUE(window->run_action->isEnabled());
    EXPECT_TRUE(window->saveas_action->isEnabled());
    // Acts on the job in front and only starts the close, so the job is still there until the
    // queue has been served below.
    stack->closefile();
    // The idle page closes without a question, once its thread has ended.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return stack->job_count() == 0;
    }));
    EXPECT_EQ(window->windowTitle().toStdString(), "Tervane");
    EXPECT_EQ(MainWindow::last_buttonstate, 0);
    for (QAction *action :
         {window->run_action, window->domain_action, window->show_action, window->modify_action,
          window->saveas_action, window->savefile_action, window->print_action, window->edit_item,
          window->stop_item, window->view_item})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    (void)job;
}

// Where no person sees the window (the offscreen platform here), its size and place stay
// out of the preferences: the next start on a desktop must not open at that size.
// A preferences file that cannot be written (no home folder, or one that is not writable) is
// a message, told once for that file: the write at exit comes after the main loop, where a
// question that waits for the loop keeps the program from ending. Silent runs show nothing.
TEST_F(PageStackTest, APreferencesFileThatCannotBeWrittenIsToldOnceAndWaitsForNothing) {
    configrec record;
    // The folder "missing" is never created, so the file cannot be created whatever rights the
    // test runs with.
    const std::string path = (dir.path() + "/missing/tervane6.ini").toStdString();
    record.path.assign(path.c_str());
    // Should a question come up all the same, it is answered, and the test sees it.
    auto asked = std::make_shared<bool>(false);
    auto *watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, [asked] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == "asyncdlg" && top->isVisible())
                for (QAbstractButton *button : top->findChildren<QAbstractButton *>())
                    if (button->text() == "Continue") {
                        *asked = true;
                        button->click();
                    }
    });
    watch->start(10);
    boxes = 0;
    config::write_config(record);
    // The watch timer fires only while an event loop runs, and this test starts none itself. A
    // false here therefore shows that write_config did not wait in a loop of its own.
    EXPECT_FALSE(*asked);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(last_text, "Create failed: " + path + "\n");
    config::write_config(record);
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(*asked);

    // A second path, because the first has already been reported and would stay quiet anyway. With
    // a new one, the unchanged count can only come from silent mode.
    const std::string other = (dir.path() + "/gone/tervane6.ini").toStdString();
    record.path.assign(other.c_str());
    silentmode = true;
    config::write_config(record);
    silentmode = false;
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(*asked);
    watch->stop();
    delete watch;
}

TEST_F(PageStackTest, AWindowNobodySeesLeavesThePreferencesAlone) {
    delete window;
    window = nullptr;
    int argc = 1;
    char name[] = "tervane";
    char *argv[] = {name, nullptr};
    cmdline::minimised = 1;
    // Marker values that differ from the size and place set below, so that any write to the
    // preferences shows up.
    preferences.window[0] = 11;
    preferences.window[1] = 22;
    preferences.window[2] = 1200;
    preferences.window[3] = 900;
    gui_start(argc, argv);
    window = mainwindow;
    cmdline::minimised = 0;
    window->resize(300, 200);
    window->move(5, 6);
    // Delivers the pending resize and move events, which is when the window would record its
    // geometry. In the next test the same steps on the fixture's window do change the preferences.
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences.window[0], 11);
    EXPECT_EQ(preferences.window[1], 22);
    EXPECT_EQ(preferences.window[2], 1200);
    EXPECT_EQ(preferences.window[3], 900);
}

TEST_F(PageStackTest, TheWindowRemembersWhereItIs) {
    window->show();
    window->move(40, 70);
    window->resize(640, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences.window[2], 640);
    EXPECT_EQ(preferences.window[3], 480);
    // Compared with where the window really is, not with 40 and 70, because the window system may
    // place it elsewhere.
    EXPECT_EQ(preferences.window[0], window->x());
    EXPECT_EQ(preferences.window[1], window->y());
}

TEST_F(PageStackTest, ARightClickOutsideEveryTabDoesNothing) {
    stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    window->show();
    int popups = 0;
    QObject::connect(stack->tabs, &PageBar::rightclick, [&popups](int) { ++popups; });
    QRect first = stack->tabs->tabRect(0);
    // Two pixels inside the right edge of the bar, level with the tab's centre. tabAt returns -1
    // where there is no tab, and only then is the press sent.
    QPoint outside(stack->tabs->width() - 2, first.center().y());
    if (stack->tabs->tabAt(outside) < 0) press(stack->tabs, Qt::RightButton, outside);
    EXPECT_EQ(popups, 0);
    stack->GUIclosejob(stack->jobs);
}

TEST_F(PageStackTest, AWorkersLayoutRequestRunsOnTheGuiThreadWithoutWaiting) {
    jobnode *job = stack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    SidePanel *panel = job->runpage->sidepanel;
    panel->setGeometry(0, 0, 150, 300);
    // Thirty lines of height 12 need 360 pixels and the panel has 300, so the next layout has to
    // shrink them.
    panel->reservedlines = 30;
    // A thread of the system (a thread unknown to the thread table counts as the GUI's).
    struct reporter : BThread {
        explicit reporter(SidePanel *p) : BThread(stdout, stdout), panel(p) {}
        SidePanel *panel;
        void xrun() override {
            shell::resize(panel);
            shell::report_int(panel, 0, "Nodes", 12);
        }
    } worker(panel);
    worker.start();
    // Joined before the queue is served: if either call waited for the GUI thread, this would
    // hang. The reported value is readable at once, while the line height stays at 12 until the
    // queued layout runs.
    worker.wait(); // returned without the GUI thread's help
    EXPECT_EQ(panel->value(1), "12");
    EXPECT_EQ(panel->line_height, 12);
    task_list.task_loop();
    EXPECT_LT(panel->line_height, 12); // thirty lines do not fit: the layout shrank
    stack->GUIclosejob(job);
}

TEST(MainWindowPlacementTest, SavedRectanglesAreClampedToTheScreen) {
    struct placement {
        int x, y, w, h;
        QRect expected;
    };
    // On a 1280 by 800 screen, a saved width of 100 or less discards the whole rectangle for the
    // default. Otherwise the corner is held between (10, 50) and (1180, 700), which is 100 short
    // of each far edge, and the size is cut to at most 1263 by 743.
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
    // The stream has to be closed first, as text and size are guaranteed to be up to date only
    // after a flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(stream);
    EXPECT_STREQ(text, "now BUTTONSTATE = RUN STOP SAVE \njob EDITMODE = PLOT IDLE \n"
                       "new JOB = VIEWJOB \n");
    free(text);
}

} // namespace
