// The page stack's run, stop, edit and view controls: the slots of the Stop, Edit and View
// menus, which act on the job of the current tab.
#include <QCheckBox>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>
#include <atomic>
#include <cstdio>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/datetime.h"
#include "gui/about.h"
#include "gui/editpage.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/exdialog.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "problem/pderec.h"
#include "run/identity.h"
#include "run/pdethread.h"

namespace {

// The stop request codes of the Stop menu's second, third and fourth items, chosen each time
// the menu opens.
std::atomic<int32_t> stop_codes[3] = {106, 104, 103};

PDEThread *solver_of(const jobnode *job) {
    return job && job->runpage ? job->runpage->thread : nullptr;
}

ViewThread *viewer_of(const jobnode *job) {
    return job && job->viewpage ? job->viewpage->thread : nullptr;
}

// A run that may be paused or stopped: not idle, done or closing.
bool running(const PDEThread *thread) {
    int32_t state = thread->state.load();
    return state != pdeidle && state != pdedone && state != pdeclose;
}

// The view thread reads its file (lays out or reads to the end).
bool reading_file(const ViewThread *thread) {
    int32_t word = thread->command_word.load();
    return word == ViewThread::cmd_layout || word == ViewThread::cmd_to_end;
}

bool dump_checked() {
    return mainwindow && mainwindow->dump_restart->isChecked();
}

void hide_about() {
    if (aboutbox) aboutbox->hide();
}

// Writes a View-menu command, unless the thread is to close the job: the released unit then
// closes it.
void give_command(ViewThread *thread, int32_t word) {
    if (thread->command_word.load() != ViewThread::cmd_close) thread->command_word.store(word);
    thread->command_semaphore.release();
}

struct stop_row {
    const char *labels[3];
    int32_t codes[3];
    bool dump;
};

// The labels and codes of the graded items by the kind of problem, tested in this order.
const stop_row &stop_row_of(const pderec &problem) {
    static const stop_row time_dependent = {
        {"Stop Solver", "Finish Iteration", "Finish Timestep"}, {106, 104, 103}, true};
    static const stop_row staged = {
        {"Finish Iteration", "Finish Grid", "Finish Stage"}, {104, 103, 102}, true};
    static const stop_row modes = {
        {"Finish Modes", "Finish Iteration", "Finish Grid"}, {105, 104, 103}, false};
    static const stop_row steady = {
        {"Stop Solver", "Finish Iteration", "Finish Grid"}, {106, 104, 103}, true};
    if (problem.timedep) return time_dependent;
    if (problem.stage_count > 1) return staged;
    if (problem.eigen) return modes;
    return steady;
}

} // namespace

// ---- the Stop menu ---------------------------------------------------------------------------

void PageStack::buildstopmenu() {
    traced trace("PageStack::buildstopmenu");
    if (!mainwindow) return;
    MainWindow &w = *mainwindow;
    QAction *graded[3] = {w.stop1_action, w.stop2_action, w.stop3_action};
    // A menu that opens again before it closed lets go of the lock it took the first time.
    exitstopmenu();
    jobnode *job = currentjob();
    if (PDEThread *thread = solver_of(job)) {
        // The solver takes its lock also while it waits for this thread (closing a run asks
        // the user): waiting for it here would never end. The menu then offers nothing.
        if (!thread->close_lock.tryLock("Anon")) {
            w.stop0_action->setEnabled(false);
            for (QAction *item : graded)
                item->setEnabled(false);
            w.dump_restart->setEnabled(false);
            return;
        }
        stopmenu_lock = &thread->close_lock;
        pderec *problem = thread->problem;
        w.stop0_action->setEnabled(true);
        if (!problem) {
            for (QAction *item : graded)
                item->setEnabled(false);
            w.dump_restart->setEnabled(false);
            return;
        }
        const stop_row &row = stop_row_of(*problem);
        for (int k = 0; k < 3; ++k) {
            graded[k]->setEnabled(true);
            graded[k]->setText(QString::fromLatin1(row.labels[k]));
            stop_codes[k].store(row.codes[k]);
        }
        w.dump_restart->setEnabled(row.dump);
        w.dump_restart->setChecked(false);
        return;
    }
    if (ViewThread *thread = viewer_of(job)) {
        w.stop0_action->setEnabled(false);
        for (QAction *item : graded)
            item->setEnabled(false);
        if (thread->lock.tryLock("Anon")) stopmenu_lock = &thread->lock;
        w.stop0_action->setEnabled(reading_file(thread));
        w.dump_restart->setChecked(false);
        w.dump_restart->setEnabled(false);
    }
}

void PageStack::exitstopmenu() {
    if (!stopmenu_lock) return;
    Mutex *held = stopmenu_lock;
    stopmenu_lock = nullptr;
    held->unlock();
}

void PageStack::stop0button() {
    jobnode *job = currentjob();
    if (job && job->runpage) {
        if (job->runpage->thread && running(job->runpage->thread))
            job->runpage->halt(dump_checked());
        return;
    }
    ViewThread *thread = viewer_of(job);
    if (!thread || !reading_file(thread)) return;
    char question[1200];
    snprintf(question, sizeof question, "Stop Reading %s?",
             job->viewpage->fullname.text ? job->viewpage->fullname.text : "");
    if (!Dialog::yesno("Interrupt", question, true)) return;
    // The box let other work run: the job may have gone meanwhile.
    if (has_job(job) && viewer_of(job) == thread) thread->interrupt_word.store(4);
}

namespace {

void graded_stop(PageStack &stack, int k) {
    hide_about();
    PDEThread *thread = solver_of(stack.currentjob());
    if (!thread) return;
    // The solver replaces its problem record under this lock; it holds it only briefly or
    // while it closes the run, when a stop request has nothing left to stop.
    if (!thread->close_lock.tryLock("Anon")) return;
    if (pderec *problem = thread->problem) {
        problem->stop_request.store(stop_codes[k].load());
        thread->restart_dump.store(dump_checked() ? 1 : 0);
    }
    thread->close_lock.unlock();
}

} // namespace

void PageStack::stop1button() {
    graded_stop(*this, 0);
}

void PageStack::stop2button() {
    graded_stop(*this, 1);
}

void PageStack::stop3button() {
    graded_stop(*this, 2);
}

void PageStack::pausebutton() {
    jobnode *job = currentjob();
    if (PDEThread *thread = solver_of(job)) {
        if (!running(thread)) return;
        thread->request(interrupt_pause);
        char text[1200];
        snprintf(text, sizeof text, "Pause %s\nContinue?",
                 thread->name.text ? thread->name.text : "");
        QMessageBox box(QMessageBox::Warning, "Pause", QString::fromLatin1(text),
                        QMessageBox::NoButton, this);
        QPushButton *resume = box.addButton("Continue", QMessageBox::AcceptRole);
        QPushButton *edit = box.addButton("Edit", QMessageBox::RejectRole);
        box.setDefaultButton(resume);
        // Closing the box goes on with the run; only Edit ends it.
        box.setEscapeButton(resume);
        box.exec();
        if (!has_job(job) || solver_of(job) != thread) return;
        thread->request(box.clickedButton() == edit ? interrupt_end : interrupt_none);
        return;
    }
    ViewThread *thread = viewer_of(job);
    if (!thread || !reading_file(thread)) return;
    thread->interrupt_word.store(1);
    char text[1200];
    snprintf(text, sizeof text, "Pause %s\nContinue?",
             job->viewpage->fullname.text ? job->viewpage->fullname.text : "");
    int32_t answer = Dialog::asyncask(&thread->pending, "Pause", text, "Continue", "Halt", nullptr);
    if (!has_job(job) || viewer_of(job) != thread) return;
    thread->interrupt_word.store(answer == 0 ? 4 : 0);
}

// ---- the Edit menu ---------------------------------------------------------------------------

void PageStack::buildeditmenu() {
    EditPage *editor = currenteditor();
    if (!editor || !mainwindow) return;
    bool selected = editor->text->textCursor().hasSelection();
    mainwindow->undo_action->setEnabled(editor->text->undoable);
    mainwindow->cut_action->setEnabled(selected);
    mainwindow->copy_action->setEnabled(selected);
    mainwindow->delete_action->setEnabled(selected);
}

void PageStack::undobutton() {
    if (EditPage *editor = currenteditor()) editor->text->undo();
}

void PageStack::cutbutton() {
    if (EditPage *editor = currenteditor()) editor->text->cut();
}

void PageStack::copybutton() {
    if (EditPage *editor = currenteditor()) editor->text->copy();
}

void PageStack::pastebutton() {
    if (EditPage *editor = currenteditor()) editor->text->paste();
}

void PageStack::deletebutton() {
    EditPage *editor = currenteditor();
    if (!editor) return;
    QTextCursor cursor = editor->text->textCursor();
    cursor.removeSelectedText();
    editor->text->setTextCursor(cursor);
}

void PageStack::findbutton() {
    if (EditPage *editor = currenteditor()) editor->text->find();
}

void PageStack::printbutton() {
    if (EditPage *editor = currenteditor()) editor->text->print();
}

void PageStack::fontbutton() {
    if (EditPage *editor = currenteditor()) editor->text->choosefont();
}

// ---- the View menu ---------------------------------------------------------------------------

void PageStack::buildviewmenu() {
    if (!mainwindow) return;
    MainWindow &w = *mainwindow;
    ViewThread *thread = viewer_of(currentjob());
    for (QAction *item : {w.next_action, w.back_action, w.restart_action, w.end_action,
                          w.select_action, w.exmovie_action, w.framedelay_action})
        item->setEnabled(thread != nullptr);
    w.movie_action->setEnabled(thread && (thread->time_dependent.load() || thread->staged.load()));
    w.stopmovie_action->setEnabled(thread && thread->command_word.load() == ViewThread::cmd_movie);
    w.viewfile_action->setEnabled(true);
}

void PageStack::nextbutton() {
    ViewThread *thread = viewer_of(currentjob());
    if (!thread) return;
    thread->forward_steps.fetch_add(1);
    thread->command_semaphore.release();
}

void PageStack::backbutton() {
    ViewThread *thread = viewer_of(currentjob());
    if (!thread) return;
    thread->backward_steps.fetch_add(1);
    thread->command_semaphore.release();
}

void PageStack::endbutton() {
    ViewThread *thread = viewer_of(currentjob());
    if (!thread) return;
    thread->backward_steps.fetch_add(1);
    give_command(thread, ViewThread::cmd_to_end);
}

void PageStack::restartbutton() {
    ViewThread *thread = viewer_of(currentjob());
    if (!thread) return;
    thread->movie_frame.store(0);
    give_command(thread, ViewThread::cmd_first);
}

void PageStack::selectbutton() {
    jobnode *job = currentjob();
    ViewThread *thread = viewer_of(job);
    if (!thread) return;
    if (thread->group_count.load() <= 0) {
        Dialog::infomsg(identity::product.text, "Select 'Last Frame' to rebuild frame table");
        return;
    }
    SelectList *list = thread->select_list;
    list->setModal(true);
    int result = list->exec();
    // Only a chosen time moves the view; the job may have closed while the list was open.
    if (result != QDialog::Accepted || !has_job(job) || viewer_of(job) != thread) return;
    give_command(thread, ViewThread::cmd_select);
}

void PageStack::moviebutton() {
    ViewThread *thread = viewer_of(currentjob());
    if (!thread) return;
    thread->movie_frame.store(0);
    give_command(thread, ViewThread::cmd_movie);
}

void PageStack::stopmoviebutton() {
    jobnode *job = currentjob();
    ViewThread *thread = viewer_of(job);
    if (!thread) return;
    thread->command_word.store(ViewThread::cmd_step);
    // A stopped movie export writes no more pictures at later steps.
    thread->exporting.store(0);
    thread->forward_steps.store(0);
    thread->backward_steps.store(0);
    job->viewpage->sidepanel->progress->progress.idle();
    job->viewpage->sidepanel->resize();
}

void PageStack::framedelaybutton() {
    if (!viewer_of(currentjob())) return;
    bool ok = false;
    int delay = QInputDialog::getInt(this, "Movie Frame Delay",
                                     "Enter Delay in Milliseconds:", movie_frame_delay.load(), 0,
                                     10000, 10, &ok);
    if (ok) movie_frame_delay.store(delay);
}

void PageStack::exmoviebutton() {
    traced trace("PageStack::exmoviebutton");
    jobnode *job = currentjob();
    ViewThread *thread = viewer_of(job);
    if (!thread) return;
    PDEPanel *panel = job->viewpage->plotpanel;
    int32_t index = panel->exploded.load();
    PlotPane *pane = index >= 1 ? panel->pane(index) : nullptr;
    if (!pane) {
        Dialog::warningmsg(nullptr, "Explode a single plot pane\nbefore exporting a movie.");
        return;
    }
    ExDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const export_settings &choice = export_choices();
    std::string base, sequence;
    if (!pane->set_exportname(base, sequence, choice.extension)) return;
    // The dialogs let other work run: the job or the pane may have gone meanwhile.
    if (!has_job(job) || viewer_of(job) != thread || panel->pane(index) != pane) return;
    // The movie is armed whole, name included, before the thread can see any of it.
    thread->export_base = base;
    thread->export_format = choice.format_code;
    thread->export_width = choice.width;
    thread->export_pen = choice.pen;
    thread->movie_frame.store(0);
    thread->export_start = cpu_msec(0);
    thread->exporting.store(1);
    pane->window->exportplot(sequence.c_str(), choice.format_code, choice.width, choice.pen);
    give_command(thread, ViewThread::cmd_movie);
}
