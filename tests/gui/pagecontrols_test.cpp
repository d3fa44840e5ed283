// The run, stop, edit and view controls of the page stack: the Stop menu by the kind of the
// run, Stop Now!, Pause, the lock the menu holds, the Edit menu on the editor, the frame delay
// and the export of a movie.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextCursor>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/mutex.h"
#include "gui/editpage.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/exdialog.h"
#include "problem/pderec.h"
#include "run/control.h"
#include "run/pdethread.h"
#include "viewfixture.h"

using namespace viewtest;

namespace {

// Atomic, as the run's thread counts while the test's thread reads. The count is not lowered when
// a solve ends, so a test waits for it to rise above an earlier value, not for a fixed one.
std::atomic<int32_t> solving{0}; // solves that wait for a request
std::atomic<int32_t> dumps{0};   // restart dumps written

// A stand-in reader and solver: the script's words TIME, EIGEN and STAGES n choose the kind of
// problem, and every solve waits, polling the interrupt word, until a request ends it.
class waiting_stages : public run_stages {
public:
    bool open_script(pderec *) override { return true; }
    void parse_script(pderec *p) override {
        // The folder must bring its own closing slash, as none is added: "/tmp/t/" and "kind" give
        // "/tmp/t/kind.pde". A folder without text counts as empty.
        std::string path =
            std::string(p->folder.text ? p->folder.text : "") + p->name.text + ".pde";
        std::istringstream words(read_bytes(path));
        p->dimension = 2;
        p->field_vars = 1;
        // Words other than the three are passed over, which is why "steady" leaves a plain steady
        // problem.
        for (std::string word; words >> word;) {
            if (word == "TIME") p->timedep = 1;
            if (word == "EIGEN") {
                p->eigen = 1;
                p->select.modes = 3;
            }
            if (word == "STAGES") {
                // The number is taken from the same stream, so the loop does not see it as a word;
                // "STAGES 3" sets both stage fields to 3.
                words >> p->select.stages;
                p->stage_count = p->select.stages;
            }
        }
    }
    int32_t grid1d(pderec *p) override { return grid(p); }
    int32_t grid2d(pderec *p) override { return grid(p); }
    int32_t grid3d(pderec *p) override { return grid(p); }
    void analyze(pderec *) override {}
    void initial_values(pderec *) override {}
    int32_t steady_state(pderec *p) override { return wait(p); }
    int32_t eigenvalues(pderec *p) override { return wait(p); }
    int32_t time_stepper(pderec *p) override { return wait(p); }
    void restart_dump(pderec *, bstring &path) override {
        ++dumps;
        path.assign("restart");
    }

private:
    // No mesh is made: fixed counts and the gridded state are enough to let the run go on to its
    // solve.
    static int32_t grid(pderec *p) {
        p->nodes = 100;
        p->cells = 180;
        return pdegridded;
    }
    static int32_t wait(pderec *p) {
        // Raised before the first poll, as the sign for running_job that the run has reached its
        // solve.
        ++solving;
        // The loop has no exit of its own: the solve ends only when test_interrupt does not
        // return. It does not look at stop_request, so a graded stop code leaves it running.
        for (;;) {
            p->test_interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// A thread that holds a lock until it is told to let go.
class lock_holder : public BThread {
public:
    explicit lock_holder(Mutex &lock) : BThread(stdout, stdout), lock_(lock) {}
    std::atomic<int32_t> phase{0}; // 1 holding, 2 let go
    // Call this only once phase is 1. A 2 written earlier would be overwritten by the 1 in xrun,
    // and the thread would then hold the lock for good. Waiting for the thread means the lock has
    // been released on return.
    void let_go() {
        phase = 2;
        wait();
    }

protected:
    void xrun() override {
        // Taken and released on this same thread, with phase set to 1 only after the lock is held,
        // so whoever sees the 1 can count on it.
        lock_.lock("Solver");
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock_.unlock();
    }

private:
    Mutex &lock_;
};

// Whether another thread can take the lock now.
bool free_elsewhere(Mutex &lock) {
    // A try from the calling thread would not tell whether others are shut out when that thread is
    // itself the holder. The join comes before the result is read, so a plain bool will do.
    bool taken = false;
    std::thread other([&] {
        taken = lock.tryLock("test") != 0;
        if (taken) lock.unlock();
    });
    other.join();
    return taken;
}

class Controls : public ViewJob {
protected:
    void SetUp() override {
        ViewJob::SetUp();
        // The counters are global to the program and would otherwise carry over from the test
        // before.
        solving = 0;
        dumps = 0;
    }
    void TearDown() override {
        // Closes every job while the stages their threads work on still exist, since stages is a
        // member of this fixture. The loop relies on GUIclosejob taking the closed job off the
        // head of the list.
        while (stack->jobs)
            stack->GUIclosejob(stack->jobs);
        ViewJob::TearDown();
    }

    // A run job of a script of the words, on the stand-in stages, idle.
    jobnode *script_job(const char *name, const char *words) {
        // The file is written before the job is made, so that the job's editor and the run both
        // find the script on disk. Making the job does not start the run.
        std::string file = path(name);
        write_bytes(file, words);
        auto *thread = new PDEThread(bstring(file.c_str()), nullptr, stages, system_clock());
        return stack->GUIcreatejob(file.c_str(), RUNJOB, thread, false);
    }
    // The same, running: its solve waits for a request.
    jobnode *running_job(const char *name, const char *words) {
        jobnode *job = script_job(name, words);
        // Read before the run starts: a quick thread could otherwise raise the count first, and
        // the wait would look for one solve more than there is.
        int32_t before = solving.load();
        stack->runjob(job, false);
        // An EXPECT, as a fatal assertion cannot be used in a function that returns a value. The
        // condition also runs task_loop, since serve_until by itself serves only Qt's events and
        // not the tasks the run posts.
        EXPECT_TRUE(serve_until(
            [&] {
                task_list.task_loop();
                return solving.load() > before;
            },
            10000));
        return job;
    }
    // Serves the GUI until the job's run has ended.
    bool run_ended(jobnode *job) {
        // Gives false when ten seconds pass without the idle state, so callers assert on the
        // result before they look at what the run left behind.
        PDEThread *thread = job->runpage->thread;
        return serve_until(
            [&] {
                task_list.task_loop();
                // Idle once the run's last step (a restart dump) is done.
                return thread->state.load() == pdeidle;
            },
            10000);
    }
    // The three graded items in menu order; Stop Now! is left out because these tests only ask
    // whether it is enabled.
    std::vector<std::string> stop_labels() const {
        return {window->stop1_action->text().toStdString(),
                window->stop2_action->text().toStdString(),
                window->stop3_action->text().toStdString()};
    }

    waiting_stages stages;
};

} // namespace

TEST_F(Controls, TheStopMenuNamesItsItemsByTheKindOfTheRun) {
    // The labels and codes belong to items 1 to 3 in that order; dump tells whether the restart
    // dump box can be used for this kind of run.
    struct stop_case {
        const char *words;
        std::vector<std::string> labels;
        int32_t codes[3];
        bool dump;
    };
    // The code follows the action and not the place in the menu: "Finish Iteration" is 104 as the
    // second item of a steady run and also as the first item of a staged one. 103 serves both
    // "Finish Grid" and "Finish Timestep".
    const stop_case cases[] = {
        {"steady", {"Stop Solver", "Finish Iteration", "Finish Grid"}, {106, 104, 103}, true},
        {"EIGEN", {"Finish Modes", "Finish Iteration", "Finish Grid"}, {105, 104, 103}, false},
        {"TIME", {"Stop Solver", "Finish Iteration", "Finish Timestep"}, {106, 104, 103}, true},
        {"STAGES 3", {"Finish Iteration", "Finish Grid", "Finish Stage"}, {104, 103, 102}, true},
        // A time-dependent run in stages is named as time-dependent.
        {"TIME STAGES 2",
         {"Stop Solver", "Finish Iteration", "Finish Timestep"},
         {106, 104, 103},
         true},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.words);
        jobnode *job = running_job("kind.pde", c.words);
        PDEThread *thread = job->runpage->thread;
        // Set beforehand, so that finding the box clear afterwards shows that building the menu
        // cleared it.
        window->dump_restart->setChecked(true);
        stack->buildstopmenu();
        EXPECT_EQ(stop_labels(), c.labels);
        EXPECT_TRUE(window->stop0_action->isEnabled());
        EXPECT_TRUE(window->stop3_action->isEnabled());
        EXPECT_EQ(window->dump_restart->isEnabled(), c.dump);
        EXPECT_FALSE(window->dump_restart->isChecked());
        // The menu remembers which lock it took, and exitstopmenu releases that one; every
        // buildstopmenu therefore needs its exitstopmenu.
        EXPECT_EQ(stack->stopmenu_lock, &thread->close_lock);
        EXPECT_FALSE(free_elsewhere(thread->close_lock)); // held while the menu is open
        stack->exitstopmenu();
        EXPECT_TRUE(free_elsewhere(thread->close_lock));
        // Each graded item writes its code into the run's problem record.
        stack->stop1button();
        EXPECT_EQ(thread->problem->stop_request.load(), c.codes[0]);
        stack->stop2button();
        EXPECT_EQ(thread->problem->stop_request.load(), c.codes[1]);
        stack->stop3button();
        EXPECT_EQ(thread->problem->stop_request.load(), c.codes[2]);
        // Only this ends the solve. The job must be idle and closed before the next case writes
        // its script under the same name.
        thread->request(interrupt_end);
        ASSERT_TRUE(run_ended(job));
        stack->GUIclosejob(job);
    }
}

TEST_F(Controls, StopNowWithTheDumpBoxSetEndsTheRunWithARestartDump) {
    jobnode *job = running_job("dump.pde", "steady");
    stack->buildstopmenu();
    // Must come after buildstopmenu, which clears the box; the choice has to outlast the closing
    // of the menu, as stop0button is pressed after it.
    window->dump_restart->setChecked(true);
    stack->exitstopmenu();
    stack->stop0button();
    EXPECT_EQ(messages.front(), "Halt dump?");
    // The dump is the run's last step, so its count is final only once the thread is idle.
    ASSERT_TRUE(run_ended(job));
    EXPECT_EQ(dumps.load(), 1);
    // The next opening clears the box again.
    stack->buildstopmenu();
    EXPECT_FALSE(window->dump_restart->isChecked());
    stack->exitstopmenu();
    // Stop Now! on a run that has ended asks nothing.
    size_t asked = messages.size();
    // The earlier question is still in the list, so its length is compared instead of testing for
    // an empty one.
    stack->stop0button();
    EXPECT_EQ(messages.size(), asked);
}

TEST_F(Controls, PauseThenContinueResumesTheRunPauseThenEditEndsIt) {
    jobnode *job = running_job("pause.pde", "steady");
    PDEThread *thread = job->runpage->thread;
    // The answer is arranged before the press, because pausebutton does not return until its
    // question has been answered.
    click_when_shown("Continue");
    stack->pausebutton();
    EXPECT_EQ(thread->interrupt->load(), interrupt_none);
    // The solve polls about every 2 ms, so 50 ms gives it some twenty chances to act on a request
    // that Continue had failed to take back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    task_list.task_loop();
    EXPECT_EQ(thread->state.load(), pdeanalyzed); // still solving

    click_when_shown("Edit");
    stack->pausebutton();
    ASSERT_TRUE(run_ended(job));
    // The whole list is compared: ending by Edit gives this one message, and no question about a
    // dump comes before it.
    EXPECT_EQ(messages, (std::vector<std::string>{"Program Stopped by User!"}));
    EXPECT_EQ(dumps.load(), 0);
}

TEST_F(Controls, WithTheRunsLockHeldElsewhereTheStopMenuOpensAtOnceAndOffersNothing) {
    jobnode *job = script_job("held.pde", "steady");
    Mutex &lock = job->runpage->thread->close_lock;
    lock_holder holder(lock);
    holder.start();
    // The menu may be built only after the other thread really has the lock; otherwise the test
    // could find it free and pass or fail by chance.
    ASSERT_TRUE(serve_until([&] { return holder.phase.load() == 1; }));
    stack->buildstopmenu();
    EXPECT_FALSE(window->stop0_action->isEnabled());
    EXPECT_FALSE(window->stop1_action->isEnabled());
    EXPECT_FALSE(window->dump_restart->isEnabled());
    // The null pointer is what tells exitstopmenu that it has nothing to unlock.
    EXPECT_EQ(stack->stopmenu_lock, nullptr);
    // Closing the menu lets go of nothing it did not take.
    stack->exitstopmenu();
    EXPECT_FALSE(free_elsewhere(lock));
    holder.let_go();
    // The menu is worked out afresh at each opening, so the refusal does not stick once the lock
    // is free.
    stack->buildstopmenu();
    EXPECT_TRUE(window->stop0_action->isEnabled());
    stack->exitstopmenu();
    EXPECT_TRUE(free_elsewhere(lock));
}

TEST_F(Controls, TheStopMenuBuiltByTaskKeepsNoLock) {
    jobnode *job = script_job("task.pde", "steady");
    Mutex &lock = job->runpage->thread->close_lock;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        task_list.post(task_stopmenu, nullptr);
        done = true;
    });
    // The GUI thread has to go on serving tasks until the poster is through; joining it first
    // would stop the very loop that handles the posted task.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return done.load();
    }));
    poster.join();
    // No exitstopmenu follows a menu built by task, so a lock kept here would have nobody to
    // release it.
    EXPECT_EQ(stack->stopmenu_lock, nullptr);
    EXPECT_TRUE(free_elsewhere(lock));
}

TEST_F(Controls, ARunWhoseModifiedScriptCannotBeSavedIsNotStarted) {
    QDir(dir.path()).mkdir("sub");
    std::string file = path("sub/lost.pde");
    write_bytes(file, "steady");
    auto *thread = new PDEThread(bstring(file.c_str()), nullptr, stages, system_clock());
    jobnode *job = stack->GUIcreatejob(file.c_str(), RUNJOB, thread, false);
    // Typing marks the script as modified, which makes the run save it first; with the folder
    // removed on the next line that save must fail.
    job->editpage->text->insertPlainText("TIME ");
    ASSERT_TRUE(QDir(dir.path() + "/sub").removeRecursively());
    stack->runbutton();
    // The editor tells why it could not save; then the run is refused.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Tervane was not able to automatically save the script file.\nRun "
                               "aborted.Please save the script to a new name.");
    // Still idle: the thread was never set going, so the old text of the script was not run in
    // place of the edited one.
    EXPECT_EQ(thread->state.load(), pdeidle);
}

TEST_F(Controls, TheEditMenuFollowsTheEditorsSelectionAndActsOnIt) {
    std::string file = path("notes.txt");
    write_bytes(file, "alpha beta\n");
    jobnode *job = stack->GUIcreatejob(file.c_str(), EDITJOB, nullptr, false);
    TextWindow *text = job->editpage->text;
    stack->buildeditmenu();
    EXPECT_FALSE(window->cut_action->isEnabled());
    EXPECT_FALSE(window->undo_action->isEnabled());
    QTextCursor cursor = text->textCursor();
    cursor.setPosition(0);
    // The anchor stays at 0 while the position moves to 6, which selects "alpha " with its blank;
    // deleting it leaves "beta".
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    stack->buildeditmenu();
    EXPECT_TRUE(window->cut_action->isEnabled());
    EXPECT_TRUE(window->copy_action->isEnabled());
    EXPECT_TRUE(window->delete_action->isEnabled());
    stack->deletebutton();
    EXPECT_EQ(text->toPlainText().toStdString(), "beta\n");
    // The items are brought up to date only by buildeditmenu, so it is called again after each
    // change. The deletion used up the selection but left a step to undo.
    stack->buildeditmenu();
    EXPECT_TRUE(window->undo_action->isEnabled());
    EXPECT_FALSE(window->delete_action->isEnabled());
    stack->undobutton();
    EXPECT_EQ(text->toPlainText().toStdString(), "alpha beta\n");
}

TEST_F(Controls, TheViewJobsStopMenuOffersOnlyStopNowWhileTheFileIsRead) {
    storedfile::write(path("view.pg6"), stored_file(2, 1));
    jobnode *job = open(path("view.pg6"));
    ViewThread *thread = viewer(job);
    window->dump_restart->setChecked(true);
    stack->buildstopmenu();
    EXPECT_FALSE(window->stop0_action->isEnabled()); // read to its end already
    EXPECT_FALSE(window->stop2_action->isEnabled());
    EXPECT_FALSE(window->dump_restart->isEnabled());
    EXPECT_FALSE(window->dump_restart->isChecked());
    // A view job lends the menu its thread's lock, where a run job lends close_lock.
    EXPECT_EQ(stack->stopmenu_lock, &thread->lock);
    EXPECT_FALSE(free_elsewhere(thread->lock));
    stack->exitstopmenu();
    EXPECT_TRUE(free_elsewhere(thread->lock));
    // With the read over, both buttons are without effect: no question is asked and no interrupt
    // is left for a later command to trip over.
    stack->stop0button();
    stack->pausebutton();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(thread->interrupt_word.load(), 0);
}

TEST_F(Controls, TheFrameDelayIsAskedForInMilliseconds) {
    storedfile::write(path("delay.pg6"), stored_file(1, 1));
    open(path("delay.pg6"));
    // Arranged before the button is pressed, as the dialog holds up framedelaybutton until it
    // closes. The handler returns false for a modal that is not the expected dialog.
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        if (!dialog) return false;
        EXPECT_EQ(dialog->windowTitle(), "Movie Frame Delay");
        EXPECT_EQ(dialog->labelText(), "Enter Delay in Milliseconds:");
        EXPECT_EQ(dialog->intMaximum(), 10000);
        dialog->setIntValue(250);
        dialog->accept();
        return true;
    });
    stack->framedelaybutton();
    EXPECT_EQ(movie_frame_delay.load(), 250);
    // A cancelled dialog must leave the 250 from before in place.
    click_when_shown("Cancel");
    stack->framedelaybutton();
    EXPECT_EQ(movie_frame_delay.load(), 250);
}

TEST_F(Controls, ExportingAMovieNeedsAPaneShownFullSize) {
    storedfile::write(path("none.pg6"), stored_file(3, 2));
    jobnode *job = open(path("none.pg6"));
    ViewThread *thread = viewer(job);
    // Taken before the press: an unchanged count and the word still at cmd_step show that the
    // refusal sent the view thread no command.
    int32_t done = thread->commands_done.load();
    stack->exmoviebutton();
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Explode a single plot pane\nbefore exporting a movie."}));
    EXPECT_EQ(thread->exporting.load(), 0);
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_step);
    EXPECT_EQ(thread->commands_done.load(), done);
}

namespace {

// The full path of a program on the PATH; empty when there is none.
std::string program(const char *name) {
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // Walks the entries between colons. For "/a:/b", of length 5, start is 0, then 3, then 6,
    // which is past the end and stops the loop. The first match in the order of the PATH wins.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && (info.st_mode & S_IXUSR)) return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

TEST_F(Controls, AMovieExportWritesOnePictureFilePerGroupNamedByItsFrame) {
    std::string pngcheck = program("pngcheck");
    ASSERT_FALSE(pngcheck.empty()) << "pngcheck is not installed: run scripts/deps.sh";
    // Position 2 is drawn in groups 1, 2 and 4, with the group number as its frame.
    storedfile::write(path("film.pg6"), stored_file(4, 2, {{1, 2}, {2}, {1}, {1, 2}}));
    jobnode *job = open(path("film.pg6"));
    ViewThread *thread = viewer(job);
    // Pane 2 is shown full size, which the export demands before it opens a dialog.
    panel(job)->explode(2);
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<ExDialog *>(modal);
        if (!dialog) return false;
        dialog->ExPNG->click();
        dialog->accept();
        return true;
    });
    // The export asks twice, first for the format and then for the file, so the two answers are
    // set up in that order.
    answer_modal([this](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) return false;
        auto *box = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!box) return false;
        box->setText(QString::fromStdString(path("film.png")));
        // accept is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
    ASSERT_TRUE(served(thread, [&] { stack->exmoviebutton(); }));
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_step);
    EXPECT_EQ(thread->exporting.load(), 0);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (int32_t frame : {1, 2, 4}) {
        char name[32];
        // The frame number is padded to three digits and put before the extension: film.png and
        // frame 2 give film_002.png.
        snprintf(name, sizeof name, "film_%03d.png", frame);
        std::string file = path(name);
        ASSERT_TRUE(QFile::exists(QString::fromStdString(file))) << name;
        // The quotes keep a folder name with blanks together in the shell. A picture passes only
        // if the checker ended normally with status 0.
        int status = std::system(("'" + pngcheck + "' -q '" + file + "' > /dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("film_003.png"))));
    // Compares the complete list, so an extra picture under any other number would fail the test
    // too.
    EXPECT_EQ(QDir(dir.path()).entryList({"film_*.png"}),
              QStringList({"film_001.png", "film_002.png", "film_004.png"}));
}

TEST_F(Controls, AStoppedMovieExportWritesNoMorePictures) {
    storedfile::write(path("cut.pg6"), stored_file(5, 1));
    jobnode *job = open(path("cut.pg6"));
    ViewThread *thread = viewer(job);
    panel(job)->explode(1);
    // Ten seconds between frames leave ample time to stop the movie before it draws another.
    movie_frame_delay.store(10000);
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<ExDialog *>(modal);
        if (!dialog) return false;
        dialog->ExPNG->click();
        dialog->accept();
        return true;
    });
    answer_modal([this](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) return false;
        auto *box = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!box) return false;
        box->setText(QString::fromStdString(path("cut.png")));
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
    // The export counts as one command, so after the stop the thread has settled when this count
    // has grown by one.
    int32_t done = thread->commands_done.load();
    stack->exmoviebutton();
    // The movie waits after its first frame: stopped there, it ends at once.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return thread->movie_frame.load() >= 1;
    }));
    stack->stopmoviebutton();
    ASSERT_TRUE(settle(thread, done + 1));
    EXPECT_EQ(thread->exporting.load(), 0);
    // Two pictures from one movie frame: group 1, on show when the export began, and group 2, the
    // first frame the movie stepped to.
    EXPECT_EQ(QDir(dir.path()).entryList({"cut_*.png"}),
              QStringList({"cut_001.png", "cut_002.png"}));
    // A plain step after the stop leads from group 2 to group 3 and must not write a third
    // picture, which it would if the export were still armed.
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    EXPECT_EQ(thread->current_group, 3);
    EXPECT_EQ(QDir(dir.path()).entryList({"cut_*.png"}).size(), 2);
}

TEST_F(Controls, ACancelledMovieExportLeavesNothingArmed) {
    storedfile::write(path("cancel.pg6"), stored_file(3, 1));
    jobnode *job = open(path("cancel.pg6"));
    ViewThread *thread = viewer(job);
    panel(job)->explode(1);
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<ExDialog *>(modal);
        if (!dialog) return false;
        dialog->accept();
        return true;
    });
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) return false;
        // The format has been accepted by now, so this cancels at the last point before the export
        // would begin.
        dialog->reject();
        return true;
    });
    int32_t done = thread->commands_done.load();
    stack->exmoviebutton();
    EXPECT_EQ(thread->exporting.load(), 0);
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_step);
    ASSERT_TRUE(served(thread, [&] { stack->nextbutton(); }));
    // Just one more than before the export: the step itself counted, and the cancelled export sent
    // no command.
    EXPECT_EQ(thread->commands_done.load(), done + 1);
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.png"}).isEmpty());
}

TEST_F(Controls, PauseAndStopNowActOnAViewJobWhileItReadsItsFile) {
    // 1500 groups make the read long enough to be caught under way; the small files of the other
    // tests are read to their end too soon.
    storedfile::write(path("big.pg6"), stored_file(1500, 4));
    jobnode *job = stack->GUIcreatejob(path("big.pg6").c_str(), VIEWJOB, nullptr, false);
    ViewThread *thread = viewer(job);
    // Waits until the thread has its order to read to the end, as Stop Now! is offered only while
    // that goes on.
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return thread->command_word.load() == ViewThread::cmd_to_end;
    }));
    stack->buildstopmenu();
    EXPECT_TRUE(window->stop0_action->isEnabled());
    stack->exitstopmenu();
    // The pause question is answered with Continue: the read goes on.
    QTimer::singleShot(20, [] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == "asyncdlg" && top->isVisible())
                for (QAbstractButton *button : top->findChildren<QAbstractButton *>())
                    if (button->text() == "Continue") button->click();
    });
    stack->pausebutton();
    EXPECT_EQ(thread->interrupt_word.load(), 0);
    EXPECT_EQ(thread->command_word.load(), ViewThread::cmd_to_end);
    stack->stop0button();
    // The list holds the stop question alone, so the pause question shown before it is not
    // recorded in messages.
    EXPECT_EQ(messages, (std::vector<std::string>{"Stop Reading " + path("big.pg6") + "?"}));
    ASSERT_TRUE(settle(thread, 1));
    // Stopped before its end, the read left no frame table.
    EXPECT_EQ(thread->group_count.load(), 0);
    // Fewer entries than the file has groups shows that the read was cut short and did not just
    // finish before the stop.
    EXPECT_LT(thread->index.size(), 1500u);
    EXPECT_EQ(thread->current_group, 1);
}
