#pragma once
#include <cstdint>

class GUIPage;
class PDEPage;
class PDEPanel;
class PDEThread;
class PageStack;
class Progress;
class SidePanel;
class StatusPlot;
class plotrec;
struct jobnode;
struct textlocator;

// What run control, the start-up and the script reader need of the application shell
// beyond Dialog and Progress. The GUI registers these when it is linked in (install_shell);
// without it every operation does nothing and answers null or 0, so the layers below run
// and test without a window.
//
// The any-thread operations (editmode, tabcolor, batchslave, closejob, closeall, hidetab,
// catchparserror, the panel posts) run the GUI operation at once on the GUI thread and
// otherwise go through the GUI task queue; the shell decides which, not the caller.
struct shell_hooks {
    // Start-up.
    int32_t (*gui_start)(int &argc, char **argv) = nullptr;
    void (*about_setlabels)() = nullptr;
    void (*about_show)() = nullptr;
    void (*about_hide)() = nullptr;

    // The page stack. create_job runs on the GUI thread: kind 1 a script page with its
    // PDEThread, 2 a stored-plot page; "Illegal Job Type" for others (a job without pages).
    jobnode *(*create_job)(const char *name, int32_t kind) = nullptr;
    // Saves the script when modified and starts the job's run (domain review when set).
    void (*run_job)(jobnode *job, int32_t domain_review) = nullptr;
    // Saves an open editor page of that file when it is modified.
    void (*save_modified)(const char *name) = nullptr;
    // Edit-mode bits EDIT 1, PLOT 2, RUN 4, IDLE 8; an empty group keeps the job's bits.
    // Waits until applied. A null job does nothing.
    void (*editmode)(jobnode *job, int32_t mode) = nullptr;
    void (*tabcolor)(jobnode *job, bool running) = nullptr;
    // Creates and starts a run job for one batch item; waits until the slave runs.
    void (*batchslave)(const char *name, PDEThread *master) = nullptr;
    // Posted without waiting: the GUI thread waits for the thread, then frees the job.
    void (*closejob)(jobnode *job, PDEThread *thread) = nullptr;
    // Posted without waiting: asks every job to close.
    void (*closeall)() = nullptr;
    // Moves the selection away from the job's tab (posted without waiting).
    void (*hidetab)(jobnode *job) = nullptr;
    // Shows a script error at its place in an editor; waits until it was shown.
    void (*catchparserror)(PDEPage *page, const textlocator *where, const char *message) = nullptr;

    // A run page's panels.
    SidePanel *(*sidepanel)(PDEPage *page) = nullptr;
    PDEPanel *(*plotpanel)(PDEPage *page) = nullptr;

    // The plot panel.
    void (*post_clearplotpanel)(PDEPanel *panel, bool relayout) = nullptr;
    void (*createplotpanel)(PDEPanel *panel, int32_t panes, bool own_lists) = nullptr;
    // The text is copied.
    void (*post_setcaption)(PDEPanel *panel, int32_t pane, const char *text) = nullptr;
    void (*set_paneview)(PDEPanel *panel, int32_t pane, plotrec *plot) = nullptr;

    // The side panel (any thread, under its lock). report: 0 appends and returns the new
    // line's number; an existing number sets its non-null texts and returns it; else 0.
    int32_t (*report)(SidePanel *panel, int32_t i, const char *label, const char *value) = nullptr;
    int32_t (*report_int)(SidePanel *panel, int32_t i, const char *label, int32_t n) = nullptr;
    int32_t (*report_pair)(SidePanel *panel, int32_t i, const char *label, int32_t a,
                           int32_t b) = nullptr;
    int32_t (*report_real)(SidePanel *panel, int32_t i, const char *label, double x) = nullptr;
    void (*clear_reports)(SidePanel *panel, int32_t i) = nullptr;
    void (*show_threads)(SidePanel *panel, int32_t n) = nullptr;
    void (*set_plotwindow)(SidePanel *panel, int32_t n) = nullptr;
    void (*set_reservedlines)(SidePanel *panel, int32_t n) = nullptr;
    void (*resize)(SidePanel *panel) = nullptr;
    void (*start_ticks)(SidePanel *panel) = nullptr;
    void (*stop_ticks)(SidePanel *panel) = nullptr;
    Progress *(*progress)(SidePanel *panel) = nullptr;
    // The four status plots: 0 nodes, 1 convergence, 2 error, 3 time step.
    StatusPlot *(*statusplot)(SidePanel *panel, int32_t which) = nullptr;

    // The status plots (any thread, under the plot's lock).
    void (*plot_show)(StatusPlot *plot, bool shown) = nullptr;
    void (*plot_clear)(StatusPlot *plot) = nullptr;
    void (*plot_push_xy)(StatusPlot *plot, int32_t trace, double x, double y) = nullptr;
    // Appends values[i] at the trace's next sample number for i below count, then trims.
    void (*plot_push)(StatusPlot *plot, int32_t count, const double *values) = nullptr;
    void (*plot_sync)(StatusPlot *plot) = nullptr;
    void (*plot_restart)(StatusPlot *plot, int32_t traces) = nullptr;
    void (*plot_set_traces)(StatusPlot *plot, int32_t traces) = nullptr;
    void (*plot_setup_convergence)(StatusPlot *plot, double floor, int32_t traces) = nullptr;
    void (*plot_setup_error)(StatusPlot *plot, double target, double floor,
                             int32_t traces) = nullptr;
};
void set_shell_hooks(const shell_hooks &hooks);
const shell_hooks &get_shell_hooks();

// A font as the preferences file stores it. Weights are on the 0..99 scale (50 normal,
// 75 bold); the status font's size is in pixels, the editor's in points.
struct shellfont {
    char family[64] = "";
    int32_t size = 0;
    int32_t weight = 50;
    int32_t italic = 0;
};

// The calls of the layers below. Each forwards to the registered hook; without one it does
// nothing and returns null or 0.
namespace shell {
int32_t gui_start(int &argc, char **argv);
void about_setlabels();
void about_show();
void about_hide();

jobnode *create_job(const char *name, int32_t kind);
void run_job(jobnode *job, int32_t domain_review);
void save_modified(const char *name);
void editmode(jobnode *job, int32_t mode);
void tabcolor(jobnode *job, bool running);
void batchslave(const char *name, PDEThread *master);
void closejob(jobnode *job, PDEThread *thread);
void closeall();
void hidetab(jobnode *job);
void catchparserror(PDEPage *page, const textlocator *where, const char *message);

SidePanel *sidepanel(PDEPage *page);
PDEPanel *plotpanel(PDEPage *page);
void post_clearplotpanel(PDEPanel *panel, bool relayout);
void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists);
void post_setcaption(PDEPanel *panel, int32_t pane, const char *text);
void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot);

int32_t report(SidePanel *panel, int32_t i, const char *label, const char *value);
int32_t report_text(SidePanel *panel, int32_t i, const char *label, const char *value);
int32_t report_int(SidePanel *panel, int32_t i, const char *label, int32_t n);
int32_t report_pair(SidePanel *panel, int32_t i, const char *label, int32_t a, int32_t b);
int32_t report_real(SidePanel *panel, int32_t i, const char *label, double x);
void update_int(SidePanel *panel, int32_t i, int32_t n);
void update_pair(SidePanel *panel, int32_t i, int32_t a, int32_t b);
void update_real(SidePanel *panel, int32_t i, double x);
void clear_reports(SidePanel *panel, int32_t i);
void show_threads(SidePanel *panel, int32_t n);
void set_plotwindow(SidePanel *panel, int32_t n);
void set_reservedlines(SidePanel *panel, int32_t n);
void resize(SidePanel *panel);
void start_ticks(SidePanel *panel);
void stop_ticks(SidePanel *panel);
Progress *progress(SidePanel *panel);
StatusPlot *statusplot(SidePanel *panel, int32_t which);

void plot_show(StatusPlot *plot, bool shown);
void plot_clear(StatusPlot *plot);
void plot_push_xy(StatusPlot *plot, int32_t trace, double x, double y);
void plot_push(StatusPlot *plot, int32_t count, const double *values);
void plot_sync(StatusPlot *plot);
void plot_restart(StatusPlot *plot, int32_t traces);
void plot_set_traces(StatusPlot *plot, int32_t traces);
void plot_setup_convergence(StatusPlot *plot, double floor, int32_t traces);
void plot_setup_error(StatusPlot *plot, double target, double floor, int32_t traces);

// The status panel's and the editor's fonts, for the preferences reader and writer. They
// exist before the GUI starts; the GUI takes them up when it builds its fonts and gives the
// status font's last laid-out size back.
shellfont &statusfont();
shellfont &editorfont();
} // namespace shell

// The main routine's fatal-message slot: gui_start fills it, the main routine clears it
// before it ends. The hook only shows the text and returns.
extern void (*fatal_message_hook)(const char *text);
