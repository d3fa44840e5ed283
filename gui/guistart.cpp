/*
 * Connects the layers below with the GUI in two directions. Work posted to the task queue arrives
 * at gui_tasks, which unpacks each record and calls the page stack, a page or a panel; direct
 * requests arrive at gui_shell, which forwards them to the same objects, some at once and some by
 * posting a task. install_shell attaches both objects and has to run before either route is used.
 * The page stack may be absent at start-up or shutdown, so the functions that use it test it
 * first.
 */
#include "gui/guistart.h"

#include <QApplication>
#include <QMenu>
#include <cstdio>

#include "baselib/runtime/platform.h"
#include "baselib/text/bstring.h"
#include "gui/about.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/pdepage.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plottasks.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/plotwindows/rotatewindow.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/statusplot.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"

namespace {

// The GUI operations that the task queue runs for other threads.
int32_t run_closejob(const taskrec &task) {
    // The pointer may be stale when the task runs, so it is only compared by has_job until the job
    // is known to exist.
    auto *job = static_cast<jobnode *>(task.object);
    // A job closed meanwhile took its thread with it.
    if (!pagestack || !pagestack->has_job(job)) return 0;
    if (PDEThread *thread = job->runpage ? job->runpage->thread : nullptr) {
        // Waits in short slices and serves the queue in between. The thread may itself be waiting
        // for a task it has posted, as catchparserror does, and a plain wait here would then block
        // both sides for good.
        while (!thread->wait(20))
            task_list.task_loop();
    }
    if (ViewThread *thread = job->viewpage ? job->viewpage->thread : nullptr) {
        while (!thread->wait(20))
            task_list.task_loop();
    }
    // The threads have ended by now, so closing the job cannot pull its data from under them.
    pagestack->GUIclosejob(job);
    return 0;
}
int32_t run_editmode(const taskrec &task) {
    if (pagestack) pagestack->GUIeditmode(static_cast<jobnode *>(task.object), task.int1);
    return 0;
}
// The outcome is both stored in the page stack and returned. Without a page stack there is nothing
// to close, which counts as success, 1.
int32_t run_closeall(const taskrec &) {
    if (!pagestack) return 1;
    pagestack->closeall_result = pagestack->GUIcloseall() ? 1 : 0;
    return pagestack->closeall_result;
}
int32_t run_hidetab(const taskrec &task) {
    if (pagestack) pagestack->GUIhidetab(static_cast<jobnode *>(task.object));
    return 0;
}
// The object field carries a file name here, not a job, and pointer1 carries the thread passed as
// master.
int32_t run_batchslave(const taskrec &task) {
    if (pagestack)
        pagestack->GUIbatchslave(static_cast<const char *>(task.object),
                                 static_cast<PDEThread *>(task.pointer1));
    return 0;
}
int32_t run_tabcolor(const taskrec &task) {
    // The flag travels as an integer; above 0 means running.
    if (pagestack) pagestack->GUItabcolor(static_cast<jobnode *>(task.object), task.int1 > 0);
    return 0;
}
// The receiving end of GUIPage::catchparserror: pointer1 is the locator and pointer2 the message.
// The call is virtual, so the page's own class decides how the error is shown.
int32_t run_catch_parserror(const taskrec &task) {
    auto *page = static_cast<GUIPage *>(task.object);
    if (page)
        page->GUIcatch_parserror(static_cast<const textlocator *>(task.pointer1),
                                 static_cast<const char *>(task.pointer2));
    return 0;
}
int32_t run_stopmenu(const taskrec &) {
    if (!pagestack) return 0;
    // Building the menu takes a lock that exitstopmenu releases, so the two calls have to stay
    // paired.
    pagestack->buildstopmenu();
    // Built for a menu that is not open, it keeps no lock: nothing would let it go.
    if (!mainwindow || !mainwindow->stop_menu->isVisible()) pagestack->exitstopmenu();
    return 0;
}
int32_t run_showselect(const taskrec &task) {
    if (auto *list = static_cast<SelectList *>(task.object)) list->GUIshow();
    return 0;
}
int32_t run_resize_sidepanel(const taskrec &task) {
    if (auto *panel = static_cast<SidePanel *>(task.object)) panel->GUIresize();
    return 0;
}
// The file commands and the run that other threads may ask the GUI thread for.
int32_t run_file_command(const taskrec &task) {
    if (!pagestack) return 0;
    // For most codes the object is a job, but for task_savemodified it is a file name. The cast
    // alone does no harm; job must not be followed before the code is known.
    auto *job = static_cast<jobnode *>(task.object);
    switch (task.code) {
    case task_newfile:
        pagestack->newfile();
        break;
    case task_openfile:
        pagestack->openfile(task.int1);
        break;
    case task_savefile:
        printf("SaveFile\n");
        pagestack->savefile(job);
        break;
    case task_saveasfile:
        pagestack->saveasfile(job);
        break;
    case task_closefile:
        pagestack->closefile(job);
        break;
    case task_viewfile:
        pagestack->viewfile();
        break;
    case task_runjob:
        // The check stands here for runjob, while the save, save as and close commands make it
        // themselves.
        if (pagestack->has_job(job)) pagestack->runjob(job, task.int1 > 0);
        break;
    case task_savemodified:
        pagestack->savemodified(static_cast<const char *>(task.object));
        break;
    default:
        break;
    }
    return 0;
}

// The GUI operations of the task codes this shell serves.
class gui_tasks : public task_dispatcher {
public:
    // Runs one task and returns its result to the queue. A new file command needs its code both in
    // this list and in run_file_command. Codes not listed are offered to the plot tasks, and one
    // that is unknown there too gives 0.
    int32_t run(const taskrec &task) override {
        switch (task.code) {
        case task_newfile:
        case task_openfile:
        case task_savefile:
        case task_saveasfile:
        case task_closefile:
        case task_viewfile:
        case task_runjob:
        case task_savemodified:
            return run_file_command(task);
        case task_closejob:
            return run_closejob(task);
        case task_editmode:
            return run_editmode(task);
        case task_closeall:
            return run_closeall(task);
        case task_hidetab:
            return run_hidetab(task);
        case task_batchslave:
            return run_batchslave(task);
        case task_tabcolor:
            return run_tabcolor(task);
        case task_catch_parserror:
            return run_catch_parserror(task);
        case task_resize_sidepanel:
            return run_resize_sidepanel(task);
        case task_stopmenu:
            return run_stopmenu(task);
        case task_showselect:
            return run_showselect(task);
        default:
            return is_plot_task(task.code) ? run_plot_task(task) : 0;
        }
    }
};

// The application shell as run control and the start-up reach it.
class gui_shell : public app_shell {
public:
    // The leading :: picks the free function; without it the method would call itself.
    int32_t gui_start(int &argc, char **argv) override { return ::gui_start(argc, argv); }
    void about_setlabels() override {
        if (aboutbox) aboutbox->setlabels();
    }
    void about_show() override {
        if (!aboutbox) return;
        aboutbox->show();
        aboutbox->raise();
    }
    void about_hide() override {
        if (aboutbox) aboutbox->hide();
    }
    // Passes the text to the same hook that the GUI uses for fatal errors.
    void fatal_message(const char *text) override { gui_fatal_hook(text); }

    jobnode *create_job(const char *name, int32_t kind) override {
        // Gives null when there is no page stack, so callers have to be ready for that.
        return pagestack ? pagestack->GUIcreatejob(name, kind, nullptr, false) : nullptr;
    }
    void run_job(jobnode *job, int32_t domain) override {
        // Acts on the page stack at once, as create_job does, while save_modified below only posts
        // a task and returns.
        if (pagestack) pagestack->runjob(job, domain != 0);
    }
    void save_modified(const char *name) override { PageStack::post_savemodified(name); }
    void editmode(jobnode *job, int32_t mode) override { PageStack::editmode(job, mode); }
    void tabcolor(jobnode *job, bool running) override { PageStack::tabcolor(job, running); }
    void batchslave(const char *name, PDEThread *master) override {
        PageStack::batchslave(name, master);
    }
    void closejob(jobnode *job, PDEThread *thread) override { PageStack::closejob(job, thread); }
    void closeall() override { PageStack::closeall(); }
    // Closes what could keep a run from ending: first the open dialogs, then the rotation windows.
    // The search covers all widgets of the application, and the showing test leaves out rotation
    // windows that are not in use.
    void put_away_dialogs() override {
        ::put_away_dialogs();
        // A rotation window holds its run's plot lock while it is open: the run would wait
        // there at its next plot, short of the interrupt test that ends it.
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *rotation = qobject_cast<RotateWindow *>(widget);
                rotation && rotation->showing)
                rotation->cancelbutton();
    }
    void hidetab(jobnode *job) override { PageStack::hidetab(job); }
    // Blocks the calling thread until the GUI has handled the error.
    void catchparserror(PDEPage *page, const textlocator *where, const char *message) override {
        GUIPage::catchparserror(page, where, message);
    }

    // This accessor and the next one follow the page pointer without a test, so the page must
    // exist.
    SidePanel *sidepanel(PDEPage *page) override { return page->sidepanel; }
    PDEPanel *plotpanel(PDEPage *page) override { return page->plotpanel; }

    // The post_ functions of the panel are static and take it as an argument. The set_ functions
    // further down are called on the panel itself, which must therefore not be null.
    void post_clearplotpanel(PDEPanel *panel, bool relayout) override {
        PDEPanel::post_clearplotpanel(panel, relayout);
    }
    void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists) override {
        PDEPanel::createplotpanel(panel, panes, own_lists);
    }
    void post_setcaption(PDEPanel *panel, int32_t pane, const char *text) override {
        PDEPanel::post_setcaption(panel, pane, text);
    }
    void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot) override {
        panel->set_paneview(pane, plot);
    }
    void post_displayplotgroup(PDEPanel *panel, const nvector &panes) override {
        PDEPanel::post_displayplotgroup(panel, panes);
    }
    void post_displayall(PDEPanel *panel) override { PDEPanel::post_displayall(panel); }
    void set_paneinfo(PDEPanel *panel, int32_t pane, int32_t plot, int32_t stage,
                      int32_t frame) override {
        panel->set_paneinfo(pane, plot, stage, frame);
    }
    void set_paneframe(PDEPanel *panel, int32_t pane, int32_t frame) override {
        panel->set_paneframe(pane, frame);
    }
    void set_panepen(PDEPanel *panel, int32_t pane, int32_t pen) override {
        panel->set_panepen(pane, pen);
    }
    void set_rotatable(PDEPanel *panel, int32_t pane, bool rotatable) override {
        panel->set_rotatable(pane, rotatable);
    }
    // Hands out the record inside the window, or null when the pane has no window. The window
    // keeps ownership, so the pointer is good only as long as the window lives.
    plotwindowrec *plotwindow(PDEPanel *panel, int32_t pane) override {
        PlotWindow *window = panel->plotwindow(pane);
        return window ? &window->rec : nullptr;
    }
    // The panel itself implements the task interface; the caller gets a second view of it, not an
    // object to delete.
    plotpanel_tasks *panel_tasks(PDEPanel *panel) override { return panel; }
    void set_plotproblem(PDEPanel *panel, pderec *problem) override {
        PDEPanel::setproblem(panel, problem);
    }

    int32_t report(SidePanel *panel, int32_t i, const char *label, const char *value) override {
        return panel->report(i, label, value);
    }
    int32_t report_int(SidePanel *panel, int32_t i, const char *label, int32_t n) override {
        return panel->report_int(i, label, n);
    }
    int32_t report_pair(SidePanel *panel, int32_t i, const char *label, int32_t a,
                        int32_t b) override {
        return panel->report_pair(i, label, a, b);
    }
    int32_t report_real(SidePanel *panel, int32_t i, const char *label, double x) override {
        return panel->report_real(i, label, x);
    }
    void clear_reports(SidePanel *panel, int32_t i) override { panel->clear_reports(i); }
    void show_threads(SidePanel *panel, int32_t n) override { panel->show_threads(n); }
    void set_plotwindow(SidePanel *panel, int32_t n) override { panel->set_plotwindow(n); }
    // Only stores the number; unlike its neighbours it calls no method of the panel.
    void set_reservedlines(SidePanel *panel, int32_t n) override { panel->reservedlines = n; }
    void resize(SidePanel *panel) override { panel->resize(); }
    void start_ticks(SidePanel *panel) override { panel->start_ticks(); }
    void stop_ticks(SidePanel *panel) override { panel->stop_ticks(); }
    // Points into the panel's own progress box, so it must not be kept beyond the life of the
    // panel.
    Progress *progress(SidePanel *panel) override { return &panel->progress->progress; }
    // An index outside the array gives null instead of reading past it: if plot_count is 2, then 0
    // and 1 are valid, and -1 and 2 give null.
    StatusPlot *statusplot(SidePanel *panel, int32_t which) override {
        return which >= 0 && which < SidePanel::plot_count ? panel->plots[which] : nullptr;
    }

    // Sets the flag alone; drawing is left to later calls.
    void plot_show(StatusPlot *plot, bool shown) override { plot->shown = shown ? 1 : 0; }
    void plot_clear(StatusPlot *plot) override { plot->clear(); }
    void plot_push_xy(StatusPlot *plot, int32_t trace, double x, double y) override {
        plot->push_xy(trace, x, y);
    }
    void plot_push(StatusPlot *plot, int32_t count, const double *values) override {
        plot->push_values(count, values);
    }
    void plot_sync(StatusPlot *plot) override { plot->sync(); }
    void plot_restart(StatusPlot *plot, int32_t traces) override { plot->restart(traces); }
    void plot_set_traces(StatusPlot *plot, int32_t traces) override { plot->set_traces(traces); }
    void plot_setup_convergence(StatusPlot *plot, double floor, int32_t traces) override {
        plot->setup_convergence(floor, traces);
    }
    void plot_setup_error(StatusPlot *plot, double target, double floor, int32_t traces) override {
        plot->setup_error(target, floor, traces);
    }
};

// Files opened from the desktop become job pages.
class page_opener : public platform::document_opener {
public:
    // A file that arrives while there is no page stack is dropped without a message.
    void create_job(const bstring &path, int32_t kind) override {
        if (pagestack) pagestack->GUIcreatejob(path.text, kind, nullptr, false);
    }
};

} // namespace

// Attaches the dialogs, the shell and the task dispatcher. The attached objects are static because
// only their addresses are handed over: they have to outlive this call, and a second call would
// attach the same ones again.
void install_shell() {
    install_dialogs();
    static gui_shell application_shell;
    shell::attach(&application_shell);
    static gui_tasks tasks;
    task_list.attach(&tasks);
    // Asked for only when the application object already exists.
    if (QCoreApplication::instance()) task_list.serve_in_nested_loops();
}

// Returns the same object on each call, so the reference may be kept.
platform::document_opener &document_pages() {
    static page_opener opener;
    return opener;
}
