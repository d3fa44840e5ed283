/*
 * Keeps the open jobs in a doubly linked list and ties each record to one tab by an id, under
 * which the pages of the job are shown or hidden. A change of the current tab runs pickjob, which
 * walks the whole list and brings pages, icons, caption and buttons in line with the picked id;
 * code that blocks the signals of the tab bar calls pickjob itself where that is needed. The
 * methods with the GUI prefix change the list and the widgets directly, while the short ones at
 * the end only post a task to task_list. A job may be gone by the time a request for it is served,
 * so the GUI methods that take a job first look it up with has_job.
 */
#include "gui/pagestack.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFrame>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <string>
#include <vector>
#include <cstdio>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/about.h"
#include "gui/editpage.h"
#include "gui/filechooser.h"
#include "gui/icons.h"
#include "gui/pdepage.h"
#include "gui/mainwindow.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "run/cmdline.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/tasklist.h"

namespace {

// Taken off the height of the widget in resizeEvent to get the height of the pages.
constexpr int tab_bar_height = 26;

// The values index the array in tab_icon, so both must keep the same order and length.
enum tab_icon_kind { icon_editor, icon_run, icon_plots, icon_blank };

// The tab icons: for the current tab the coloured picture, for the others its grey copy.
QIcon tab_icon(tab_icon_kind kind, bool current) {
    static const picture pictures[] = {picture::editor, picture::bolt, picture::monitor,
                                       picture::blank_page};
    const QPixmap coloured = picture_of(pictures[kind]);
    return QIcon(current ? coloured : grey_copy(coloured));
}

// An edit job has no case of its own and gets the blank page.
tab_icon_kind kind_icon(int32_t kind) {
    return kind == RUNJOB ? icon_editor : kind == VIEWJOB ? icon_plots : icon_blank;
}

// Any state but pdeidle counts as busy, so a thread that has not yet reached idle does too. A job
// without a run page or thread is never busy.
bool thread_busy(const jobnode *job) {
    if (!job->runpage || !job->runpage->thread) return false;
    return job->runpage->thread->state.load() != pdeidle;
}

// The run-job buttons from its mode and whether it has a run page.
int32_t runjob_buttons(int32_t mode, bool has_page) {
    // The edit flag is tested first and wins if both are set. With a page, MODE_EDIT | MODE_IDLE
    // gives 217 and MODE_PLOT | MODE_RUN gives 134; without a page the run flag makes no
    // difference.
    if (mode & MODE_EDIT) {
        if (!has_page) return 216;
        return (mode & MODE_RUN) ? 218 : 217;
    }
    if (mode & MODE_PLOT) {
        if (!has_page) return 132;
        return (mode & MODE_RUN) ? 134 : 133;
    }
    return 0;
}

} // namespace

// Positions shift when a tab is removed, ids do not, so jobs keep the id and look up the position
// here each time they need it. An unknown id gives -1.
int PageBar::index_of(int32_t id) const {
    for (int i = 0; i < count(); ++i)
        if (tabData(i).toInt() == id) return i;
    return -1;
}

// Accepts the -1 that currentIndex() returns for an empty bar and answers -1 for it, so callers
// need no test of their own.
int32_t PageBar::id_at(int index) const {
    return index >= 0 && index < count() ? tabData(index).toInt() : -1;
}

// A right click is not passed on to QTabBar, so it opens the menu of a tab without bringing that
// tab to the front. A right click beside the tabs does nothing.
void PageBar::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::RightButton) {
        QTabBar::mousePressEvent(event);
        return;
    }
    int index = tabAt(event->position().toPoint());
    if (index >= 0) emit rightclick(id_at(index));
}

PageStack::PageStack(QWidget *mainwindow) : QWidget(mainwindow), chooser(&toolkit_chooser()) {
    pagestack = this;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs = new PageBar(this);
    pagearea = new QFrame(this);
    pagearea->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    pagearea->setLineWidth(2);
    MainWindow::set_expanding(pagearea, 1, 1, false);
    column->addWidget(tabs);
    column->addWidget(pagearea);
    connect(tabs, &QTabBar::currentChanged, this, &PageStack::pickjob);
    connect(tabs, &PageBar::rightclick, this, &PageStack::tabpopup);
    tab_menu = new QMenu(this);
    QAction *close = tab_menu->addAction("&Close");
    close->setShortcut(QKeySequence("Ctrl+W"));
    connect(close, &QAction::triggered, this, &PageStack::closetab);
    add_placeholder();
    show();
}

PageStack::~PageStack() {
    // Pages go with the page area; the job records are ours.
    while (jobs) {
        jobnode *job = jobs;
        jobs = job->next;
        delete job;
    }
    // The global is cleared only if it still points here, so that destroying one stack does not
    // take away another that was set after it.
    if (pagestack == this) pagestack = nullptr;
}

// Ids come from a counter and are not used again after a tab has gone. The first tab in an empty
// bar becomes current at once, and Qt would announce that before the id is stored; with the
// signals blocked, pickjob cannot run on a tab that has no id yet.
int32_t PageStack::add_tab(const QIcon &icon, const QString &text) {
    int32_t id = next_id_++;
    QSignalBlocker quiet(tabs);
    int index = tabs->addTab(icon, text);
    tabs->setTabData(index, id);
    return id;
}

void PageStack::add_placeholder() {
    placeholder = add_tab(QIcon(), QString());
}

// The member goes back to -1 first, so a second call returns at once. The signals are blocked
// because the removal can make another tab current, and the caller decides when that tab is
// picked.
void PageStack::remove_placeholder() {
    if (placeholder < 0) return;
    int index = tabs->index_of(placeholder);
    placeholder = -1;
    if (index < 0) return;
    QSignalBlocker quiet(tabs);
    tabs->removeTab(index);
}

int32_t PageStack::job_count() const {
    int32_t n = 0;
    for (jobnode *job = jobs; job; job = job->next)
        ++n;
    return n;
}

jobnode *PageStack::GUIcreatejob(const char *name, int32_t kind, PDEThread *thread, bool batch) {
    check_thread("PageStack::GUIcreatejob");
    auto *job = new jobnode;
    // The walk ends at the null link at the tail and sets previous at each step, so it is left on
    // the last record. With A and B in the list, previous becomes A, then B, and the new job is
    // hung on B.
    jobnode **tail = &jobs;
    while (*tail) {
        job->previous = *tail;
        tail = &(*tail)->next;
    }
    *tail = job;
    job->kind = kind;
    // The tab comes before the pages because the editor is given its id when it is made.
    job->tab = add_tab(tab_icon(kind_icon(kind), true), QString());

    bstring path(name ? name : ""), folder, base, extension;
    switch (kind) {
    case VIEWJOB:
        job->viewpage = new ViewPage(job, name, pagearea);
        job->name.copy(job->viewpage->thread->name);
        job->viewpage->show();
        job->buttons = VIEW | STOP;
        job->viewpage->thread->command(ViewThread::cmd_open);
        break;
    case EDITJOB:
        job->editpage = new EditPage(this, pagearea, name, job->tab);
        job->editpage->show();
        job->mode = MODE_EDIT;
        job->buttons = SAVE | PRINT | EDIT;
        // The folder is split off, so the tab and the caption show only the file name with its
        // extension.
        bstring::split_path(path, folder, base, extension, '/');
        job->name.assign_concat(base.text ? base.text : "", extension.text);
        break;
    case RUNJOB: {
        // A thread handed in by the caller is taken over and pointed at this job; without one, a
        // new thread is made from the path.
        if (!thread) thread = new PDEThread(path, job);
        thread->job = job;
        job->runpage = new PDEPage(job, thread, pagearea);
        job->name.copy(thread->name);
        job->editpage = new EditPage(this, pagearea, name, job->tab);
        job->runpage->editor = job->editpage;
        // A batch job starts with its plots in front, another run job with its editor. The mode is
        // posted as a task rather than set here.
        editmode(job, batch ? MODE_PLOT | MODE_IDLE : MODE_EDIT | MODE_IDLE);
        break;
    }
    default:
        Dialog::errormsg(nullptr, "Illegal Job Type");
        break;
    }

    int index = tabs->index_of(job->tab);
    tabs->setTabText(index, QString::fromLatin1(job->name.text ? job->name.text : ""));
    remove_placeholder();
    // Removing the placeholder shifts the tabs: with the placeholder at 0 and the new tab at 1,
    // the new tab is now at 0, so the old index no longer holds.
    index = tabs->index_of(job->tab);
    // If the removal has already made the new tab current, its signal was blocked and
    // setCurrentIndex would emit none, since nothing changes. The job is then picked by a direct
    // call.
    if (tabs->currentIndex() == index)
        pickjob(index);
    else
        tabs->setCurrentIndex(index); // picks the job
    tabs->update();
    if (mainwindow) mainwindow->setbuttonstate(job->buttons);
    return job;
}

// A run job shows the bolt as long as its thread is busy, whatever its mode; the state is read
// anew at each call.
void PageStack::set_icon(jobnode *job, bool current) {
    QIcon icon = tab_icon(kind_icon(job->kind), current);
    if (job->kind == RUNJOB && thread_busy(job)) icon = tab_icon(icon_run, current);
    tabs->setTabIcon(tabs->index_of(job->tab), icon);
}

// An index of -1 or the placeholder matches no job: every page is hidden and the buttons are
// cleared after the loop, while current_tab keeps its last value.
void PageStack::pickjob(int index) {
    int32_t picked = tabs->id_at(index);
    bool found = false;
    for (jobnode *job = jobs; job; job = job->next) {
        bool current = job->tab == picked;
        if (current) {
            found = true;
            // The window's title names the program and the file in front.
            if (mainwindow) {
                std::string caption =
                    std::string(identity::product.text ? identity::product.text : "") + " - " +
                    (job->name.text ? job->name.text : "");
                mainwindow->setcaption(caption.c_str());
            }
            if (job->kind == EDITJOB && job->editpage) job->editpage->show();
            if (job->kind == VIEWJOB && job->viewpage) job->viewpage->show();
            if (job->kind == RUNJOB) {
                // A run job has two pages in the same area, and the edit flag of its mode decides
                // which one is visible, never both.
                bool editing = job->mode & MODE_EDIT;
                if (job->editpage) job->editpage->setVisible(editing);
                if (job->runpage) job->runpage->setVisible(!editing);
            }
            if (mainwindow) mainwindow->setbuttonstate(job->buttons);
            current_tab = picked;
        } else {
            if (job->runpage) job->runpage->hide();
            if (job->viewpage) job->viewpage->hide();
            if (job->editpage) job->editpage->hide();
        }
        set_icon(job, current);
    }
    // Without a job in front (the last one closed) no command of a job is offered.
    if (!found && mainwindow) {
        mainwindow->setbuttonstate(0);
        mainwindow->setcaption(identity::product.text);
    }
    tabs->update();
}

// Only addresses are compared and the record itself is not read, so the question can be asked
// about a job that has already been deleted. Null is never found, which lets callers pass the
// result of currentjob() unchecked.
bool PageStack::has_job(const jobnode *job) const {
    for (jobnode *j = jobs; j; j = j->next)
        if (j == job) return true;
    return false;
}

void PageStack::GUIclosejob(jobnode *job) {
    check_thread("PageStack::GUIclosejob");
    // A request for a job that is already gone (its thread asked after the job was closed
    // another way) finds nothing to free.
    if (!has_job(job)) return;
    try {
        // Out of the list first: tasks served while the page joins its thread must not find
        // the job half taken apart.
        if (job->previous)
            job->previous->next = job->next;
        else
            jobs = job->next;
        if (job->next) job->next->previous = job->previous;
        // The open Stop menu lets go of the lock of a thread that is about to go.
        if (stopmenu_lock) {
            PDEThread *solver = job->runpage ? job->runpage->thread : nullptr;
            ViewThread *viewer = job->viewpage ? job->viewpage->thread : nullptr;
            // The locks are members of the threads and are told apart by address, so this test has
            // to come before the pages are deleted below.
            if ((solver && stopmenu_lock == &solver->close_lock) ||
                (viewer && stopmenu_lock == &viewer->lock))
                exitstopmenu();
        }
        // The master is read now because the run page is deleted next, and it is released only at
        // the end, when the record and tab of its slave are gone.
        PDEThread *master = nullptr;
        if (job->runpage) {
            if (job->runpage->thread) master = job->runpage->thread->master;
            delete job->runpage;
            job->runpage = nullptr;
        }
        delete job->editpage;
        job->editpage = nullptr;
        // The page ends its view thread before it goes.
        delete job->viewpage;
        job->viewpage = nullptr;
        int index = tabs->index_of(job->tab);
        if (index >= 0) {
            // The signal of the removal would run pickjob while this record is half done; the call
            // further down does it once, after the delete.
            QSignalBlocker quiet(tabs);
            tabs->removeTab(index);
        }
        delete job;
        // The bar may still hold a placeholder from GUIhidetab, in which case no second one is
        // added. This comes before pickjob so that the index it is given is the final one.
        if (!jobs && tabs->count() == 0) add_placeholder();
        pickjob(tabs->currentIndex());
        if (cmdline::quit_at_end && !jobs && mainwindow) mainwindow->exitbutton();
        if (master) master->command_semaphore.release();
    } catch (const rt_exception &e) {
        ThreadContext *context = current_context();
        printf("Caught rt_exception in GUIclosejob (dbf=%p): %s\n%s\n",
               static_cast<void *>(context->debug), e.message ? e.message : "",
               e.traceback ? e.traceback : "");
    }
}

void PageStack::GUIhidetab(jobnode *job) {
    // Only the job in front is hidden; for another one there is nothing on view to replace.
    if (!has_job(job) || job->tab != tabs->id_at(tabs->currentIndex())) return;
    jobnode *other = nullptr;
    // Only the direct neighbours are tried, the previous one first. If neither can come forward,
    // an empty placeholder tab does.
    if (job->previous && !job->previous->hidden)
        other = job->previous;
    else if (job->next && !job->next->hidden)
        other = job->next;
    if (other) {
        // The change of the current tab runs pickjob, and that is what hides the pages of this
        // job.
        tabs->setCurrentIndex(tabs->index_of(other->tab));
    } else {
        add_placeholder();
        tabs->setCurrentIndex(tabs->index_of(placeholder));
    }
    job->hidden = 1;
}

void PageStack::GUIeditmode(jobnode *job, int32_t mode) {
    if (!has_job(job)) return;
    // A caller may give only one half of the mode, and the other half is kept from the job. A job
    // in MODE_EDIT | MODE_RUN asked for MODE_PLOT ends in MODE_PLOT | MODE_RUN, and with a run
    // page its buttons become 134.
    if (!(mode & (MODE_EDIT | MODE_PLOT))) mode |= job->mode & (MODE_EDIT | MODE_PLOT);
    if (!(mode & (MODE_RUN | MODE_IDLE))) mode |= job->mode & (MODE_RUN | MODE_IDLE);
    bool current = job->tab == tabs->id_at(tabs->currentIndex());
    if (mode & MODE_EDIT) {
        if (job->runpage) job->runpage->hide();
        // A page is shown only if its tab is in front, else it would cover the page of another
        // job. For a job at the back the stored mode is enough: pickjob reads it when the tab is
        // picked.
        if (job->editpage && current) job->editpage->show();
    } else if (mode & MODE_PLOT) {
        if (job->runpage && current) job->runpage->show();
        if (job->editpage) job->editpage->hide();
    }
    job->buttons = runjob_buttons(mode, job->runpage != nullptr);
    job->mode = mode;
    if (current && mainwindow) mainwindow->setbuttonstate(job->buttons);
}

void PageStack::settabstate(jobnode *job, int32_t buttons) {
    if (!has_job(job)) return;
    // Stored even for a job at the back, so that pickjob can hand the buttons to the window later.
    job->buttons = buttons;
    if (job->tab == tabs->id_at(tabs->currentIndex()) && mainwindow)
        mainwindow->setbuttonstate(buttons);
}

// The caller says whether the job runs; unlike set_icon, this does not look at the state of the
// thread.
void PageStack::GUItabcolor(jobnode *job, bool running) {
    if (!has_job(job)) return;
    bool current = job->tab == tabs->id_at(tabs->currentIndex());
    tabs->setTabIcon(tabs->index_of(job->tab), tab_icon(running ? icon_run : icon_editor, current));
    tabs->update();
}

// Returns true once no job is left and false if the user has kept at least one. It does not return
// before all the others have gone, and it serves both queues while it waits.
bool PageStack::GUIcloseall() {
    // A request from outside (a kill, a logout) ends the program as a silent run ends: nobody
    // is there to answer a question, so none is asked, and each run ends itself at its next
    // interrupt test with its outputs whole before its page closes.
    const bool from_outside = platform::termination_signal() != 0;
    // Every solver pauses while the user is asked.
    std::vector<std::pair<PDEThread *, int32_t>> paused;
    for (jobnode *job = jobs; job && !from_outside; job = job->next) {
        PDEThread *thread = job->runpage ? job->runpage->thread : nullptr;
        if (!thread || !thread->interrupt) continue;
        // The old word is kept so that a run the user refuses to close goes on exactly as it was,
        // even if it had been paused or interrupted before.
        paused.emplace_back(thread, thread->interrupt->load());
        thread->interrupt->store(interrupt_pause);
    }
    auto restore = [&paused](PDEThread *thread) {
        for (auto &[t, word] : paused)
            if (t == thread) thread->interrupt->store(word);
    };
    // Closing a run page serves the GUI queue while its thread ends, and a task served there
    // may close other jobs: the loops walk a copy of the list and skip the jobs already gone.
    auto current_jobs = [this] {
        std::vector<jobnode *> list;
        for (jobnode *job = jobs; job; job = job->next)
            list.push_back(job);
        return list;
    };
    // A run that a signal ends is closed once it has come to rest; closing it in the middle
    // of a step would end it without the line that says why it stopped.
    auto at_rest = [](PDEThread *thread) {
        // The state is read once, since the solver may change it between the comparisons. States
        // from pdeclose upward count as rest, except pdebatchrun, which is excluded by name.
        const int32_t state = thread->state.load();
        return state == pdestart || state == pdeidle || (state >= pdeclose && state != pdebatchrun);
    };
    std::vector<jobnode *> ending;
    // Counts the jobs that will stay. With three jobs and one refusal the loop below ends when one
    // job is left and returns false; with no refusal it ends at zero and returns true.
    int32_t refusing = 0;
    for (jobnode *job : current_jobs()) {
        if (!has_job(job)) continue;
        // A stored-plot page has nothing to save and no question to ask: it closes.
        if (job->kind == VIEWJOB) {
            GUIclosejob(job);
            continue;
        }
        if (job->kind == EDITJOB) {
            // A signal skips the question by short circuit, so the editor is closed without
            // asktosave being called.
            if (!from_outside && job->editpage && !job->editpage->asktosave())
                ++refusing;
            else
                GUIclosejob(job);
            continue;
        }
        if (job->kind != RUNJOB || !job->runpage) continue;
        if (from_outside) {
            PDEThread *thread = job->runpage->thread;
            // Only noted here; the waiting loop asks for the close once the thread has come to
            // rest.
            if (thread && !at_rest(thread))
                ending.push_back(job);
            else
                job->runpage->requestclose();
        } else if (job->runpage->askclose()) {
            job->runpage->requestclose();
        } else {
            // Only the refused run gets its old word back; the others stay paused on their way to
            // closing.
            restore(job->runpage->thread);
            ++refusing;
        }
    }
    for (;;) {
        if (job_count() <= refusing) return refusing == 0;
        // Both queues must be served: the task list for requests posted by the threads, and the Qt
        // events, for up to 50 ms a pass, for the windows and the signals.
        task_list.task_loop();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (auto at = ending.begin(); at != ending.end();) {
            // has_job comes first because the job may have been deleted by a task just served, and
            // only then may the record be read. A job that has gone gives a null thread and simply
            // drops off the list.
            PDEThread *thread = has_job(*at) && (*at)->runpage ? (*at)->runpage->thread : nullptr;
            if (thread && !at_rest(thread)) {
                ++at;
                continue;
            }
            if (thread) (*at)->runpage->requestclose();
            at = ending.erase(at);
        }
        // A thread that ended without asking for its job to be freed must not keep the
        // program waiting here for ever.
        for (jobnode *job : current_jobs()) {
            if (!has_job(job)) continue;
            PDEThread *thread = job->runpage ? job->runpage->thread : nullptr;
            if (thread && thread->isFinished()) GUIclosejob(job);
        }
    }
}

void PageStack::GUIbatchslave(const char *name, PDEThread *master) {
    jobnode *job = GUIcreatejob(name, RUNJOB, nullptr, true);
    if (!job->runpage || !job->runpage->thread) return;
    PDEThread *slave = job->runpage->thread;
    job->runpage->batch_slave = 1;
    slave->batch_slave = 1;
    if (master) slave->close_delay = master->close_delay;
    slave->state = pdenamed;
    slave->master = master;
    // The thread starts as it is made; should it not run yet, the GUI thread goes on serving
    // its events until the thread has started (or already ended), instead of sleeping.
    if (!slave->isRunning() && !slave->isFinished()) {
        QEventLoop started;
        // Connected before the second test, so a start in between is not missed: it is either seen
        // by the test or, being emitted in the other thread, waits as a queued call that ends
        // exec().
        connect(slave, &QThread::started, &started, &QEventLoop::quit);
        connect(slave, &QThread::finished, &started, &QEventLoop::quit);
        if (!slave->isRunning() && !slave->isFinished()) {
            printf("Batch slave is not running!\n");
            started.exec();
        }
    }
    // The link and the fields above are set before the release, so that a slave waiting on its
    // semaphore finds them filled in when it wakes.
    if (master) master->slave = slave;
    slave->command_semaphore.release();
}

// Compares with the name held by the editor, not with the job name on the tab, and skips jobs
// without an editor. The first match wins.
jobnode *PageStack::findjob(const char *file_name) {
    if (!file_name) return nullptr;
    for (jobnode *job = jobs; job; job = job->next)
        if (job->editpage && job->editpage->name.compare_text(file_name) == 0) return job;
    return nullptr;
}

// Gives null when the placeholder is in front or the bar is empty, as no job has that id.
jobnode *PageStack::currentjob() {
    int32_t id = tabs->id_at(tabs->currentIndex());
    for (jobnode *job = jobs; job; job = job->next)
        if (job->tab == id) return job;
    return nullptr;
}

EditPage *PageStack::currenteditor() {
    jobnode *job = currentjob();
    return job ? job->editpage : nullptr;
}

void PageStack::showjob(jobnode *job) {
    if (job && job->tab >= 0) tabs->setCurrentIndex(tabs->index_of(job->tab));
}

void PageStack::runjob(jobnode *job, bool domain_review) {
    if (!job || !job->runpage) return;
    // A changed script is saved before the run, and a failed save stops it. An unchanged script,
    // or a job without an editor, goes straight to the run page.
    if (job->editpage && job->editpage->modified() && !job->editpage->save()) {
        Dialog::errormsg("Error", "Tervane was not able to automatically save the script "
                                  "file.\nRun aborted.Please save the script to a new name.");
        return;
    }
    job->runpage->runjob(domain_review ? 1 : 0);
}

void PageStack::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Hidden pages are resized too, so pickjob only has to show them. A widget of 800 by 626 gives
    // pages of 800 by 600.
    const int w = width(), h = height() - tab_bar_height;
    for (jobnode *job = jobs; job; job = job->next) {
        if (job->runpage) job->runpage->resize(w, h);
        if (job->viewpage) job->viewpage->resize(w, h);
        if (job->editpage) job->editpage->resize(w, h);
    }
}

void PageStack::tabpopup(int id) {
    // Noted before the menu opens, because closetab runs while exec() is still waiting and reads
    // it. As an id it still names the same tab if others go in the meantime.
    popup_tab = id;
    int index = tabs->index_of(id);
    if (index < 0) return;
    tab_menu->exec(tabs->mapToGlobal(tabs->tabRect(index).bottomLeft()));
}

void PageStack::closetab() {
    if (aboutbox) aboutbox->hide();
    for (jobnode *job = jobs; job; job = job->next)
        if (job->tab == popup_tab) {
            closefile(job);
            // The loop must not go on to job->next, as closing may have freed the record.
            return;
        }
}

void PageStack::runbutton() {
    if (aboutbox) aboutbox->hide();
    runjob(currentjob(), false);
}

void PageStack::domainbutton() {
    runjob(currentjob(), true);
}

void PageStack::modifybutton() {
    if (aboutbox) aboutbox->hide();
    // Gives only the edit half, so GUIeditmode keeps the run or idle flag. Without a job in front
    // it gets null and returns.
    GUIeditmode(currentjob(), MODE_EDIT);
}

void PageStack::showbutton() {
    if (aboutbox) aboutbox->hide();
    GUIeditmode(currentjob(), MODE_PLOT);
}

void PageStack::editmode(jobnode *job, int32_t mode) {
    if (!job) return;
    task_list.post(task_editmode, job, mode);
}

void PageStack::tabcolor(jobnode *job, bool running) {
    if (!job) return;
    task_list.post(task_tabcolor, job, running ? 1 : 0);
}

void PageStack::batchslave(const char *name, PDEThread *master) {
    task_list.post(task_batchslave, const_cast<char *>(name), 0, master);
}

void PageStack::closeall() {
    task_list.post(task_closeall, pagestack, 0, nullptr, 0, nullptr, false);
}

void PageStack::closejob(jobnode *job, PDEThread *thread) {
    // The line is only a notice; the task is posted from the GUI thread as well.
    if (is_thread_slot(gui_slot)) printf("Mainthread calls closejob!\n");
    task_list.post(task_closejob, job, 0, thread, 0, nullptr, false);
}

void PageStack::hidetab(jobnode *job) {
    task_list.post(task_hidetab, job, 0, nullptr, 0, nullptr, false);
}
