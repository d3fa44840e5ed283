/*
 * Routes the calls of run control and start-up to whichever application shell is attached. A
 * single atomic pointer holds the target: it starts at a built-in headless shell, attach() swaps
 * it, and a forwarding call loads it afresh. Calls on a panel, page or plot test that handle
 * first, so a null one ends here with no effect or with null or 0. Because the headless shell
 * hands out null handles, a whole chain such as page, side panel, status plot quietly does nothing
 * without a GUI. Two font records live here as well, independent of the attached shell.
 */
#include "run/shell.h"

#include <atomic>
#include <cstdio>

namespace {

headless_shell headless;
// Never null, since attach() replaces null by the headless shell; the forwarding calls dereference
// it unchecked. Being atomic, it can be read from any thread during a swap, but it does not keep
// the shell it points to alive.
std::atomic<app_shell *> current{&headless};

// The reference is meant for one call only. Two calls in a row may reach different shells if
// attach() runs between them.
app_shell &the_shell() {
    return *current.load();
}

// snprintf cuts the family to 63 characters plus the terminator, so the array always holds a
// proper string. Italic keeps its default of 0.
shellfont make_font(const char *family, int32_t size, int32_t weight) {
    shellfont font;
    snprintf(font.family, sizeof font.family, "%s", family);
    font.size = size;
    font.weight = weight;
    return font;
}

// The status font starts as the toolkit's default (an empty family) at the panel's line
// height; the editor's as the editor's own default.
shellfont status_font = make_font("", 12, 50);
// Size 10 is in points, whereas the 12 above is in pixels. Weight 63 lies between normal (50) and
// bold (75).
shellfont editor_font = make_font("Helvetica", 10, 63);

} // namespace

namespace shell {

void attach(app_shell *given) {
    current.store(given ? given : &headless);
}
// Compares addresses, not types: a test shell derived from headless_shell counts as attached once
// it is given to attach().
bool attached() {
    return current.load() != &headless;
}
void fatal_message(const char *text) {
    the_shell().fatal_message(text);
}

// argc goes on by reference, so the shell can change the caller's count.
int32_t gui_start(int &argc, char **argv) {
    return the_shell().gui_start(argc, argv);
}
void about_setlabels() {
    the_shell().about_setlabels();
}
void about_show() {
    the_shell().about_show();
}
void about_hide() {
    the_shell().about_hide();
}

jobnode *create_job(const char *name, int32_t kind) {
    return the_shell().create_job(name, kind);
}
void run_job(jobnode *job, int32_t domain_review) {
    the_shell().run_job(job, domain_review);
}
void save_modified(const char *name) {
    the_shell().save_modified(name);
}
void editmode(jobnode *job, int32_t mode) {
    if (job) the_shell().editmode(job, mode);
}
void tabcolor(jobnode *job, bool running) {
    if (job) the_shell().tabcolor(job, running);
}
void batchslave(const char *name, PDEThread *master) {
    the_shell().batchslave(name, master);
}
void closejob(jobnode *job, PDEThread *thread) {
    the_shell().closejob(job, thread);
}
void closeall() {
    the_shell().closeall();
}
void put_away_dialogs() {
    the_shell().put_away_dialogs();
}
void hidetab(jobnode *job) {
    if (job) the_shell().hidetab(job);
}
// Only the page is tested; a null place or message reaches the shell as it is.
void catchparserror(PDEPage *page, const textlocator *where, const char *message) {
    if (page) the_shell().catchparserror(page, where, message);
}

SidePanel *sidepanel(PDEPage *page) {
    return page ? the_shell().sidepanel(page) : nullptr;
}
PDEPanel *plotpanel(PDEPage *page) {
    return page ? the_shell().plotpanel(page) : nullptr;
}
void post_clearplotpanel(PDEPanel *panel, bool relayout) {
    if (panel) the_shell().post_clearplotpanel(panel, relayout);
}
void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists) {
    if (panel) the_shell().createplotpanel(panel, panes, own_lists);
}
void post_setcaption(PDEPanel *panel, int32_t pane, const char *text) {
    if (panel) the_shell().post_setcaption(panel, pane, text);
}
void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot) {
    if (panel) the_shell().set_paneview(panel, pane, plot);
}
void post_displayplotgroup(PDEPanel *panel, const nvector &panes) {
    if (panel) the_shell().post_displayplotgroup(panel, panes);
}
void post_displayall(PDEPanel *panel) {
    if (panel) the_shell().post_displayall(panel);
}
void set_paneinfo(PDEPanel *panel, int32_t pane, int32_t plot, int32_t stage, int32_t frame) {
    if (panel) the_shell().set_paneinfo(panel, pane, plot, stage, frame);
}
void set_paneframe(PDEPanel *panel, int32_t pane, int32_t frame) {
    if (panel) the_shell().set_paneframe(panel, pane, frame);
}
void set_panepen(PDEPanel *panel, int32_t pane, int32_t pen) {
    if (panel) the_shell().set_panepen(panel, pane, pen);
}
void set_rotatable(PDEPanel *panel, int32_t pane, bool rotatable) {
    if (panel) the_shell().set_rotatable(panel, pane, rotatable);
}
plotwindowrec *plotwindow(PDEPanel *panel, int32_t pane) {
    return panel ? the_shell().plotwindow(panel, pane) : nullptr;
}
plotpanel_tasks *panel_tasks(PDEPanel *panel) {
    return panel ? the_shell().panel_tasks(panel) : nullptr;
}
// A null problem is passed on deliberately: it tells the panel to let go of its plot records
// before the problem record goes. Only a null panel stops the call.
void set_plotproblem(PDEPanel *panel, pderec *problem) {
    if (panel) the_shell().set_plotproblem(panel, problem);
}

int32_t report(SidePanel *panel, int32_t i, const char *label, const char *value) {
    return panel ? the_shell().report(panel, i, label, value) : 0;
}
// Needs no null test of its own, because report() makes it.
int32_t report_text(SidePanel *panel, int32_t i, const char *label, const char *value) {
    return report(panel, i, label, value);
}
int32_t report_int(SidePanel *panel, int32_t i, const char *label, int32_t n) {
    return panel ? the_shell().report_int(panel, i, label, n) : 0;
}
int32_t report_pair(SidePanel *panel, int32_t i, const char *label, int32_t a, int32_t b) {
    return panel ? the_shell().report_pair(panel, i, label, a, b) : 0;
}
int32_t report_real(SidePanel *panel, int32_t i, const char *label, double x) {
    return panel ? the_shell().report_real(panel, i, label, x) : 0;
}
// The null label leaves the line's label as it was and changes only the value. For example, if
// report_int(panel, 0, "Nodes", 5) returned 3, update_int(panel, 3, 8) turns that line's 5 into 8.
// An i of 0 would append a line instead, and its number would be lost here.
void update_int(SidePanel *panel, int32_t i, int32_t n) {
    report_int(panel, i, nullptr, n);
}
void update_pair(SidePanel *panel, int32_t i, int32_t a, int32_t b) {
    report_pair(panel, i, nullptr, a, b);
}
void update_real(SidePanel *panel, int32_t i, double x) {
    report_real(panel, i, nullptr, x);
}
void clear_reports(SidePanel *panel, int32_t i) {
    if (panel) the_shell().clear_reports(panel, i);
}
void show_threads(SidePanel *panel, int32_t n) {
    if (panel) the_shell().show_threads(panel, n);
}
void set_plotwindow(SidePanel *panel, int32_t n) {
    if (panel) the_shell().set_plotwindow(panel, n);
}
void set_reservedlines(SidePanel *panel, int32_t n) {
    if (panel) the_shell().set_reservedlines(panel, n);
}
void resize(SidePanel *panel) {
    if (panel) the_shell().resize(panel);
}
void start_ticks(SidePanel *panel) {
    if (panel) the_shell().start_ticks(panel);
}
void stop_ticks(SidePanel *panel) {
    if (panel) the_shell().stop_ticks(panel);
}
Progress *progress(SidePanel *panel) {
    return panel ? the_shell().progress(panel) : nullptr;
}
// The result may be null, and callers can hand it straight to the plot_ calls below, which ignore
// a null plot.
StatusPlot *statusplot(SidePanel *panel, int32_t which) {
    return panel ? the_shell().statusplot(panel, which) : nullptr;
}

void plot_show(StatusPlot *plot, bool shown) {
    if (plot) the_shell().plot_show(plot, shown);
}
void plot_clear(StatusPlot *plot) {
    if (plot) the_shell().plot_clear(plot);
}
void plot_push_xy(StatusPlot *plot, int32_t trace, double x, double y) {
    if (plot) the_shell().plot_push_xy(plot, trace, x, y);
}
// values must hold at least count entries; neither is checked here.
void plot_push(StatusPlot *plot, int32_t count, const double *values) {
    if (plot) the_shell().plot_push(plot, count, values);
}
void plot_sync(StatusPlot *plot) {
    if (plot) the_shell().plot_sync(plot);
}
void plot_restart(StatusPlot *plot, int32_t traces) {
    if (plot) the_shell().plot_restart(plot, traces);
}
void plot_set_traces(StatusPlot *plot, int32_t traces) {
    if (plot) the_shell().plot_set_traces(plot, traces);
}
void plot_setup_convergence(StatusPlot *plot, double floor, int32_t traces) {
    if (plot) the_shell().plot_setup_convergence(plot, floor, traces);
}
void plot_setup_error(StatusPlot *plot, double target, double floor, int32_t traces) {
    if (plot) the_shell().plot_setup_error(plot, target, floor, traces);
}

// Hands out the record itself, not a copy, so a write through the reference is seen by every later
// reader. No lock guards it.
shellfont &statusfont() {
    return status_font;
}
shellfont &editorfont() {
    return editor_font;
}

} // namespace shell
