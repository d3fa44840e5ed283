#include "run/shell.h"

#include <cstdio>

void (*fatal_message_hook)(const char *text) = nullptr;

namespace {

shell_hooks hooks;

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
shellfont editor_font = make_font("Helvetica", 10, 63);

} // namespace

void set_shell_hooks(const shell_hooks &given) {
    hooks = given;
}

const shell_hooks &get_shell_hooks() {
    return hooks;
}

namespace shell {

int32_t gui_start(int &argc, char **argv) {
    return hooks.gui_start ? hooks.gui_start(argc, argv) : 0;
}
void about_setlabels() {
    if (hooks.about_setlabels) hooks.about_setlabels();
}
void about_show() {
    if (hooks.about_show) hooks.about_show();
}
void about_hide() {
    if (hooks.about_hide) hooks.about_hide();
}

jobnode *create_job(const char *name, int32_t kind) {
    return hooks.create_job ? hooks.create_job(name, kind) : nullptr;
}
void run_job(jobnode *job, int32_t domain_review) {
    if (hooks.run_job) hooks.run_job(job, domain_review);
}
void save_modified(const char *name) {
    if (hooks.save_modified) hooks.save_modified(name);
}
void editmode(jobnode *job, int32_t mode) {
    if (job && hooks.editmode) hooks.editmode(job, mode);
}
void tabcolor(jobnode *job, bool running) {
    if (job && hooks.tabcolor) hooks.tabcolor(job, running);
}
void batchslave(const char *name, PDEThread *master) {
    if (hooks.batchslave) hooks.batchslave(name, master);
}
void closejob(jobnode *job, PDEThread *thread) {
    if (hooks.closejob) hooks.closejob(job, thread);
}
void closeall() {
    if (hooks.closeall) hooks.closeall();
}
void hidetab(jobnode *job) {
    if (job && hooks.hidetab) hooks.hidetab(job);
}
void catchparserror(PDEPage *page, const textlocator *where, const char *message) {
    if (page && hooks.catchparserror) hooks.catchparserror(page, where, message);
}

SidePanel *sidepanel(PDEPage *page) {
    return page && hooks.sidepanel ? hooks.sidepanel(page) : nullptr;
}
PDEPanel *plotpanel(PDEPage *page) {
    return page && hooks.plotpanel ? hooks.plotpanel(page) : nullptr;
}
void post_clearplotpanel(PDEPanel *panel, bool relayout) {
    if (panel && hooks.post_clearplotpanel) hooks.post_clearplotpanel(panel, relayout);
}
void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists) {
    if (panel && hooks.createplotpanel) hooks.createplotpanel(panel, panes, own_lists);
}
void post_setcaption(PDEPanel *panel, int32_t pane, const char *text) {
    if (panel && hooks.post_setcaption) hooks.post_setcaption(panel, pane, text);
}
void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot) {
    if (panel && hooks.set_paneview) hooks.set_paneview(panel, pane, plot);
}

int32_t report(SidePanel *panel, int32_t i, const char *label, const char *value) {
    return panel && hooks.report ? hooks.report(panel, i, label, value) : 0;
}
int32_t report_text(SidePanel *panel, int32_t i, const char *label, const char *value) {
    return report(panel, i, label, value);
}
int32_t report_int(SidePanel *panel, int32_t i, const char *label, int32_t n) {
    return panel && hooks.report_int ? hooks.report_int(panel, i, label, n) : 0;
}
int32_t report_pair(SidePanel *panel, int32_t i, const char *label, int32_t a, int32_t b) {
    return panel && hooks.report_pair ? hooks.report_pair(panel, i, label, a, b) : 0;
}
int32_t report_real(SidePanel *panel, int32_t i, const char *label, double x) {
    return panel && hooks.report_real ? hooks.report_real(panel, i, label, x) : 0;
}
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
    if (panel && hooks.clear_reports) hooks.clear_reports(panel, i);
}
void show_threads(SidePanel *panel, int32_t n) {
    if (panel && hooks.show_threads) hooks.show_threads(panel, n);
}
void set_plotwindow(SidePanel *panel, int32_t n) {
    if (panel && hooks.set_plotwindow) hooks.set_plotwindow(panel, n);
}
void set_reservedlines(SidePanel *panel, int32_t n) {
    if (panel && hooks.set_reservedlines) hooks.set_reservedlines(panel, n);
}
void resize(SidePanel *panel) {
    if (panel && hooks.resize) hooks.resize(panel);
}
void start_ticks(SidePanel *panel) {
    if (panel && hooks.start_ticks) hooks.start_ticks(panel);
}
void stop_ticks(SidePanel *panel) {
    if (panel && hooks.stop_ticks) hooks.stop_ticks(panel);
}
Progress *progress(SidePanel *panel) {
    return panel && hooks.progress ? hooks.progress(panel) : nullptr;
}
StatusPlot *statusplot(SidePanel *panel, int32_t which) {
    return panel && hooks.statusplot ? hooks.statusplot(panel, which) : nullptr;
}

void plot_show(StatusPlot *plot, bool shown) {
    if (plot && hooks.plot_show) hooks.plot_show(plot, shown);
}
void plot_clear(StatusPlot *plot) {
    if (plot && hooks.plot_clear) hooks.plot_clear(plot);
}
void plot_push_xy(StatusPlot *plot, int32_t trace, double x, double y) {
    if (plot && hooks.plot_push_xy) hooks.plot_push_xy(plot, trace, x, y);
}
void plot_push(StatusPlot *plot, int32_t count, const double *values) {
    if (plot && hooks.plot_push) hooks.plot_push(plot, count, values);
}
void plot_sync(StatusPlot *plot) {
    if (plot && hooks.plot_sync) hooks.plot_sync(plot);
}
void plot_restart(StatusPlot *plot, int32_t traces) {
    if (plot && hooks.plot_restart) hooks.plot_restart(plot, traces);
}
void plot_set_traces(StatusPlot *plot, int32_t traces) {
    if (plot && hooks.plot_set_traces) hooks.plot_set_traces(plot, traces);
}
void plot_setup_convergence(StatusPlot *plot, double floor, int32_t traces) {
    if (plot && hooks.plot_setup_convergence) hooks.plot_setup_convergence(plot, floor, traces);
}
void plot_setup_error(StatusPlot *plot, double target, double floor, int32_t traces) {
    if (plot && hooks.plot_setup_error) hooks.plot_setup_error(plot, target, floor, traces);
}

shellfont &statusfont() {
    return status_font;
}
shellfont &editorfont() {
    return editor_font;
}

} // namespace shell
