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
class nvector;
class pderec;
class plotpanel_tasks;
class plotrec;
struct plotwindowrec;
struct jobnode;
struct textlocator;

// What run control and the start-up need of the application shell beyond Dialog and
// Progress. The GUI implements it and attaches it when it starts (install_shell); without one
// the headless shell below answers, so the layers below run and test without a window.
//
// The any-thread operations (editmode, tabcolor, batchslave, closejob, closeall, hidetab,
// catchparserror, the panel posts) run the GUI operation at once on the GUI thread and
// otherwise go through the GUI task queue; the shell decides which, not the caller. Panel,
// page, plot and job arguments are never null: the shell:: calls below filter null ones out.
class app_shell {
public:
    virtual ~app_shell() = default;

    // Start-up.
    virtual int32_t gui_start(int &argc, char **argv) = 0;
    virtual void about_setlabels() = 0;
    virtual void about_show() = 0;
    virtual void about_hide() = 0;
    // Shows a fatal message and returns.
    virtual void fatal_message(const char *text) = 0;

    // The page stack. create_job runs on the GUI thread: kind 1 a script page with its
    // PDEThread, 2 a stored-plot page; "Illegal Job Type" for others (a job without pages).
    virtual jobnode *create_job(const char *name, int32_t kind) = 0;
    // Saves the script when modified and starts the job's run (domain review when set).
    virtual void run_job(jobnode *job, int32_t domain_review) = 0;
    // Saves an open editor page of that file when it is modified.
    virtual void save_modified(const char *name) = 0;
    // Edit-mode bits EDIT 1, PLOT 2, RUN 4, IDLE 8; an empty group keeps the job's bits.
    // Waits until applied.
    virtual void editmode(jobnode *job, int32_t mode) = 0;
    virtual void tabcolor(jobnode *job, bool running) = 0;
    // Creates and starts a run job for one batch item; waits until the slave runs.
    virtual void batchslave(const char *name, PDEThread *master) = 0;
    // Posted without waiting: the GUI thread waits for the thread, then frees the job.
    virtual void closejob(jobnode *job, PDEThread *thread) = 0;
    // Posted without waiting: asks every job to close.
    virtual void closeall() = 0;
    // A request from outside to end the program, on the GUI thread: every box, dialog and
    // menu that is open is put away as its escape key would, so that the loops that wait on
    // them end and the runs that wait for an answer go on to their end.
    virtual void put_away_dialogs() = 0;
    // Moves the selection away from the job's tab (posted without waiting).
    virtual void hidetab(jobnode *job) = 0;
    // Shows a script error at its place in an editor; waits until it was shown.
    virtual void catchparserror(PDEPage *page, const textlocator *where, const char *message) = 0;

    // A run page's panels.
    virtual SidePanel *sidepanel(PDEPage *page) = 0;
    virtual PDEPanel *plotpanel(PDEPage *page) = 0;

    // The plot panel.
    virtual void post_clearplotpanel(PDEPanel *panel, bool relayout) = 0;
    virtual void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists) = 0;
    // The text is copied.
    virtual void post_setcaption(PDEPanel *panel, int32_t pane, const char *text) = 0;
    virtual void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot) = 0;
    // Shows the panes of the list (pane numbers) and hides the others; shows all panes. Both
    // wait until the panel is laid out.
    virtual void post_displayplotgroup(PDEPanel *panel, const nvector &panes) = 0;
    virtual void post_displayall(PDEPanel *panel) = 0;
    // Plain stores from any thread: the numbers that name a pane's exports, its frame alone,
    // the line-width factor of its replay, and whether its 3D view may be turned.
    virtual void set_paneinfo(PDEPanel *panel, int32_t pane, int32_t plot, int32_t stage,
                              int32_t frame) = 0;
    virtual void set_paneframe(PDEPanel *panel, int32_t pane, int32_t frame) = 0;
    virtual void set_panepen(PDEPanel *panel, int32_t pane, int32_t pen) = 0;
    virtual void set_rotatable(PDEPanel *panel, int32_t pane, bool rotatable) = 0;
    // The window of a pane that drawings bind to (null for none), and the panel's requests
    // that those drawings make (fdrawing::attach takes both).
    virtual plotwindowrec *plotwindow(PDEPanel *panel, int32_t pane) = 0;
    virtual plotpanel_tasks *panel_tasks(PDEPanel *panel) = 0;
    // The problem record whose plots the panel shows: given once the record is made, and
    // null before it goes, so that the panes drop its plot records and the GUI lets go of its
    // plot lock. Waits until the panel has taken it.
    virtual void set_plotproblem(PDEPanel *panel, pderec *problem) = 0;

    // The side panel (any thread, under its lock). report: 0 appends and returns the new
    // line's number; an existing number sets its non-null texts and returns it; else 0.
    virtual int32_t report(SidePanel *panel, int32_t i, const char *label, const char *value) = 0;
    virtual int32_t report_int(SidePanel *panel, int32_t i, const char *label, int32_t n) = 0;
    virtual int32_t report_pair(SidePanel *panel, int32_t i, const char *label, int32_t a,
                                int32_t b) = 0;
    virtual int32_t report_real(SidePanel *panel, int32_t i, const char *label, double x) = 0;
    virtual void clear_reports(SidePanel *panel, int32_t i) = 0;
    virtual void show_threads(SidePanel *panel, int32_t n) = 0;
    virtual void set_plotwindow(SidePanel *panel, int32_t n) = 0;
    virtual void set_reservedlines(SidePanel *panel, int32_t n) = 0;
    virtual void resize(SidePanel *panel) = 0;
    virtual void start_ticks(SidePanel *panel) = 0;
    virtual void stop_ticks(SidePanel *panel) = 0;
    virtual Progress *progress(SidePanel *panel) = 0;
    // The four status plots: 0 nodes, 1 convergence, 2 error, 3 time step.
    virtual StatusPlot *statusplot(SidePanel *panel, int32_t which) = 0;

    // The status plots (any thread, under the plot's lock).
    virtual void plot_show(StatusPlot *plot, bool shown) = 0;
    virtual void plot_clear(StatusPlot *plot) = 0;
    virtual void plot_push_xy(StatusPlot *plot, int32_t trace, double x, double y) = 0;
    // Appends values[i] at the trace's next sample number for i below count, then trims.
    virtual void plot_push(StatusPlot *plot, int32_t count, const double *values) = 0;
    virtual void plot_sync(StatusPlot *plot) = 0;
    virtual void plot_restart(StatusPlot *plot, int32_t traces) = 0;
    virtual void plot_set_traces(StatusPlot *plot, int32_t traces) = 0;
    virtual void plot_setup_convergence(StatusPlot *plot, double floor, int32_t traces) = 0;
    virtual void plot_setup_error(StatusPlot *plot, double target, double floor,
                                  int32_t traces) = 0;
};

// The shell of a program without a window (tests, a silent run before its GUI exists): every
// operation does nothing and answers null or 0. Tests derive from it to stand in for the GUI.
class headless_shell : public app_shell {
public:
    int32_t gui_start(int &, char **) override { return 0; }
    void about_setlabels() override {}
    void about_show() override {}
    void about_hide() override {}
    void fatal_message(const char *) override {}
    jobnode *create_job(const char *, int32_t) override { return nullptr; }
    void run_job(jobnode *, int32_t) override {}
    void save_modified(const char *) override {}
    void editmode(jobnode *, int32_t) override {}
    void tabcolor(jobnode *, bool) override {}
    void batchslave(const char *, PDEThread *) override {}
    void closejob(jobnode *, PDEThread *) override {}
    void closeall() override {}
    void put_away_dialogs() override {}
    void hidetab(jobnode *) override {}
    void catchparserror(PDEPage *, const textlocator *, const char *) override {}
    SidePanel *sidepanel(PDEPage *) override { return nullptr; }
    PDEPanel *plotpanel(PDEPage *) override { return nullptr; }
    void post_clearplotpanel(PDEPanel *, bool) override {}
    void createplotpanel(PDEPanel *, int32_t, bool) override {}
    void post_setcaption(PDEPanel *, int32_t, const char *) override {}
    void set_paneview(PDEPanel *, int32_t, plotrec *) override {}
    void post_displayplotgroup(PDEPanel *, const nvector &) override {}
    void post_displayall(PDEPanel *) override {}
    void set_paneinfo(PDEPanel *, int32_t, int32_t, int32_t, int32_t) override {}
    void set_paneframe(PDEPanel *, int32_t, int32_t) override {}
    void set_panepen(PDEPanel *, int32_t, int32_t) override {}
    void set_rotatable(PDEPanel *, int32_t, bool) override {}
    plotwindowrec *plotwindow(PDEPanel *, int32_t) override { return nullptr; }
    plotpanel_tasks *panel_tasks(PDEPanel *) override { return nullptr; }
    void set_plotproblem(PDEPanel *, pderec *) override {}
    int32_t report(SidePanel *, int32_t, const char *, const char *) override { return 0; }
    int32_t report_int(SidePanel *, int32_t, const char *, int32_t) override { return 0; }
    int32_t report_pair(SidePanel *, int32_t, const char *, int32_t, int32_t) override { return 0; }
    int32_t report_real(SidePanel *, int32_t, const char *, double) override { return 0; }
    void clear_reports(SidePanel *, int32_t) override {}
    void show_threads(SidePanel *, int32_t) override {}
    void set_plotwindow(SidePanel *, int32_t) override {}
    void set_reservedlines(SidePanel *, int32_t) override {}
    void resize(SidePanel *) override {}
    void start_ticks(SidePanel *) override {}
    void stop_ticks(SidePanel *) override {}
    Progress *progress(SidePanel *) override { return nullptr; }
    StatusPlot *statusplot(SidePanel *, int32_t) override { return nullptr; }
    void plot_show(StatusPlot *, bool) override {}
    void plot_clear(StatusPlot *) override {}
    void plot_push_xy(StatusPlot *, int32_t, double, double) override {}
    void plot_push(StatusPlot *, int32_t, const double *) override {}
    void plot_sync(StatusPlot *) override {}
    void plot_restart(StatusPlot *, int32_t) override {}
    void plot_set_traces(StatusPlot *, int32_t) override {}
    void plot_setup_convergence(StatusPlot *, double, int32_t) override {}
    void plot_setup_error(StatusPlot *, double, double, int32_t) override {}
};

// A font as the preferences file stores it. Weights are on the 0..99 scale (50 normal,
// 75 bold); the status font's size is in pixels, the editor's in points.
struct shellfont {
    char family[64] = "";
    int32_t size = 0;
    int32_t weight = 50;
    int32_t italic = 0;
};

// The calls of run control and the start-up. Each forwards to the attached shell; a null
// panel, page, plot or job is not passed on (the call does nothing and returns null or 0).
namespace shell {
// The shell of every later call; lent, it must outlive its use. Null attaches the headless
// shell again.
void attach(app_shell *given);
// Whether a GUI shell is attached (the task queue has a reader only then).
bool attached();

void fatal_message(const char *text);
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
void put_away_dialogs();
void hidetab(jobnode *job);
void catchparserror(PDEPage *page, const textlocator *where, const char *message);

SidePanel *sidepanel(PDEPage *page);
PDEPanel *plotpanel(PDEPage *page);
void post_clearplotpanel(PDEPanel *panel, bool relayout);
void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists);
void post_setcaption(PDEPanel *panel, int32_t pane, const char *text);
void set_paneview(PDEPanel *panel, int32_t pane, plotrec *plot);
void post_displayplotgroup(PDEPanel *panel, const nvector &panes);
void post_displayall(PDEPanel *panel);
void set_paneinfo(PDEPanel *panel, int32_t pane, int32_t plot, int32_t stage, int32_t frame);
void set_paneframe(PDEPanel *panel, int32_t pane, int32_t frame);
void set_panepen(PDEPanel *panel, int32_t pane, int32_t pen);
void set_rotatable(PDEPanel *panel, int32_t pane, bool rotatable);
plotwindowrec *plotwindow(PDEPanel *panel, int32_t pane);
plotpanel_tasks *panel_tasks(PDEPanel *panel);
void set_plotproblem(PDEPanel *panel, pderec *problem);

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
