#include "gui/guistart.h"

#include "baselib/runtime/platform.h"
#include "baselib/text/bstring.h"
#include "gui/about.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/pdepage.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepanel.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/statusplot.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"

namespace {

// The GUI operations that the task queue runs for other threads.
int32_t run_closejob(const taskrec &task) {
    auto *job = static_cast<jobnode *>(task.object);
    // A job closed meanwhile took its thread with it.
    if (!pagestack || !pagestack->has_job(job)) return 0;
    if (PDEThread *thread = job->runpage ? job->runpage->thread : nullptr) {
        while (!thread->wait(20))
            task_list.task_loop();
    }
    pagestack->GUIclosejob(job);
    return 0;
}
int32_t run_editmode(const taskrec &task) {
    if (pagestack) pagestack->GUIeditmode(static_cast<jobnode *>(task.object), task.int1);
    return 0;
}
int32_t run_closeall(const taskrec &) {
    if (!pagestack) return 1;
    pagestack->closeall_result = pagestack->GUIcloseall() ? 1 : 0;
    return pagestack->closeall_result;
}
int32_t run_hidetab(const taskrec &task) {
    if (pagestack) pagestack->GUIhidetab(static_cast<jobnode *>(task.object));
    return 0;
}
int32_t run_batchslave(const taskrec &task) {
    if (pagestack)
        pagestack->GUIbatchslave(static_cast<const char *>(task.object),
                                 static_cast<PDEThread *>(task.pointer1));
    return 0;
}
int32_t run_tabcolor(const taskrec &task) {
    if (pagestack) pagestack->GUItabcolor(static_cast<jobnode *>(task.object), task.int1 > 0);
    return 0;
}
int32_t run_catch_parserror(const taskrec &task) {
    auto *page = static_cast<GUIPage *>(task.object);
    if (page)
        page->GUIcatch_parserror(static_cast<const textlocator *>(task.pointer1),
                                 static_cast<const char *>(task.pointer2));
    return 0;
}
int32_t run_resize_sidepanel(const taskrec &task) {
    if (auto *panel = static_cast<SidePanel *>(task.object)) panel->GUIresize();
    return 0;
}
int32_t run_createplotpanel(const taskrec &task) {
    if (auto *panel = static_cast<PDEPanel *>(task.object))
        panel->GUIcreateplotpanel(task.int1, task.int2 != 0);
    return 0;
}
int32_t run_clearplotpanel(const taskrec &task) {
    if (auto *panel = static_cast<PDEPanel *>(task.object)) panel->clearplotpanel(task.int1 > 0);
    return 0;
}
int32_t run_setcaption(const taskrec &task) {
    if (auto *panel = static_cast<PDEPanel *>(task.object))
        panel->setcaption(task.int1, static_cast<const char *>(task.pointer1));
    return 0;
}

// The GUI operations of the task codes this shell serves.
class gui_tasks : public task_dispatcher {
public:
    int32_t run(const taskrec &task) override {
        switch (task.code) {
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
        case task_createplotpanel:
            return run_createplotpanel(task);
        case task_clearplotpanel:
            return run_clearplotpanel(task);
        case task_setcaption:
            return run_setcaption(task);
        default:
            return 0;
        }
    }
};

SidePanel *panel_of(PDEPage *page) {
    return page ? page->sidepanel : nullptr;
}

void install_shell_hooks() {
    shell_hooks hooks;
    hooks.gui_start = gui_start;
    hooks.about_setlabels = [] {
        if (aboutbox) aboutbox->setlabels();
    };
    hooks.about_show = [] {
        if (!aboutbox) return;
        aboutbox->show();
        aboutbox->raise();
    };
    hooks.about_hide = [] {
        if (aboutbox) aboutbox->hide();
    };
    hooks.create_job = [](const char *name, int32_t kind) -> jobnode * {
        return pagestack ? pagestack->GUIcreatejob(name, kind, nullptr, false) : nullptr;
    };
    hooks.run_job = [](jobnode *job, int32_t domain) {
        if (pagestack) pagestack->runjob(job, domain != 0);
    };
    hooks.save_modified = [](const char *name) {
        if (pagestack) pagestack->savemodified(name);
    };
    hooks.editmode = PageStack::editmode;
    hooks.tabcolor = PageStack::tabcolor;
    hooks.batchslave = PageStack::batchslave;
    hooks.closejob = PageStack::closejob;
    hooks.closeall = PageStack::closeall;
    hooks.hidetab = PageStack::hidetab;
    hooks.catchparserror = [](PDEPage *page, const textlocator *where, const char *message) {
        GUIPage::catchparserror(page, where, message);
    };
    hooks.sidepanel = panel_of;
    hooks.plotpanel = [](PDEPage *page) { return page ? page->plotpanel : nullptr; };
    hooks.post_clearplotpanel = PDEPanel::post_clearplotpanel;
    hooks.createplotpanel = PDEPanel::createplotpanel;
    hooks.post_setcaption = PDEPanel::post_setcaption;
    hooks.set_paneview = [](PDEPanel *panel, int32_t pane, plotrec *plot) {
        panel->set_paneview(pane, plot);
    };
    hooks.report = [](SidePanel *panel, int32_t i, const char *label, const char *value) {
        return panel->report(i, label, value);
    };
    hooks.report_int = [](SidePanel *panel, int32_t i, const char *label, int32_t n) {
        return panel->report_int(i, label, n);
    };
    hooks.report_pair = [](SidePanel *panel, int32_t i, const char *label, int32_t a, int32_t b) {
        return panel->report_pair(i, label, a, b);
    };
    hooks.report_real = [](SidePanel *panel, int32_t i, const char *label, double x) {
        return panel->report_real(i, label, x);
    };
    hooks.clear_reports = [](SidePanel *panel, int32_t i) { panel->clear_reports(i); };
    hooks.show_threads = [](SidePanel *panel, int32_t n) { panel->show_threads(n); };
    hooks.set_plotwindow = [](SidePanel *panel, int32_t n) { panel->set_plotwindow(n); };
    hooks.set_reservedlines = [](SidePanel *panel, int32_t n) { panel->reservedlines = n; };
    hooks.resize = [](SidePanel *panel) { panel->resize(); };
    hooks.start_ticks = [](SidePanel *panel) { panel->start_ticks(); };
    hooks.stop_ticks = [](SidePanel *panel) { panel->stop_ticks(); };
    hooks.progress = [](SidePanel *panel) { return &panel->progress->progress; };
    hooks.statusplot = [](SidePanel *panel, int32_t which) -> StatusPlot * {
        return which >= 0 && which < SidePanel::plot_count ? panel->plots[which] : nullptr;
    };
    hooks.plot_show = [](StatusPlot *plot, bool shown) { plot->shown = shown ? 1 : 0; };
    hooks.plot_clear = [](StatusPlot *plot) { plot->clear(); };
    hooks.plot_push_xy = [](StatusPlot *plot, int32_t trace, double x, double y) {
        plot->push_xy(trace, x, y);
    };
    hooks.plot_push = [](StatusPlot *plot, int32_t count, const double *values) {
        plot->push_values(count, values);
    };
    hooks.plot_sync = [](StatusPlot *plot) { plot->sync(); };
    hooks.plot_restart = [](StatusPlot *plot, int32_t traces) { plot->restart(traces); };
    hooks.plot_set_traces = [](StatusPlot *plot, int32_t traces) { plot->set_traces(traces); };
    hooks.plot_setup_convergence = [](StatusPlot *plot, double floor, int32_t traces) {
        plot->setup_convergence(floor, traces);
    };
    hooks.plot_setup_error = [](StatusPlot *plot, double target, double floor, int32_t traces) {
        plot->setup_error(target, floor, traces);
    };
    set_shell_hooks(hooks);
}

// Files opened from the desktop become job pages.
class page_opener : public platform::document_opener {
public:
    void create_job(const bstring &path, int32_t kind) override {
        if (pagestack) pagestack->GUIcreatejob(path.text, kind, nullptr, false);
    }
};

} // namespace

void install_shell() {
    install_dialogs();
    install_shell_hooks();
    static gui_tasks tasks;
    task_list.attach(&tasks);
}

platform::document_opener &document_pages() {
    static page_opener opener;
    return opener;
}
