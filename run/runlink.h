#pragma once
#include <cstdint>

class PDEThread;
class pderec;
class bstring;
struct rt_exception;

// Everything the solver thread asks of the application around it: the GUI requests of a run
// (job view, tab colour, plot panel, the wait for the GUI thread, script-error display, tab and
// job closing, batch slaves), the messages, and the process-wide switches of the command line.
// Run control calls only these, so that the shell and the start-up code stay behind one small
// door. Where no GUI is installed (tests, a program without a shell), each request does the
// least that keeps a run sound: views and colours are dropped, messages become "%s: %s\n"
// lines in the thread's run log, and batch slaves are run and joined by their master.
namespace runlink {

// Job view: 1 editor, 2 plots, 4 running, 8 not running.
void editmode(PDEThread *thread, int32_t mode);
void tabcolor(PDEThread *thread, int32_t running);
void start_ticks(PDEThread *thread);
void stop_ticks(PDEThread *thread);
void clear_plotpanel(PDEThread *thread);
// Hands the thread's problem record to its page's plot panel: after the record is made, and
// null before it is freed. Returns when the panel has taken it.
void show_problem(PDEThread *thread, pderec *problem);
// Returns when the GUI thread has handled every request posted before.
void wait_gui(PDEThread *thread);
// Shows a script error at its place in the page's editor.
void script_error(PDEThread *thread, const rt_exception &error);
void hide_tab(PDEThread *thread);
// Asks every job to close (posted, no wait).
void close_all();
// Closes the thread's job once the thread has finished (posted, no wait). For a batch slave
// the master's command semaphore is released after the job is closed.
void close_job(PDEThread *thread);
// Starts a batch slave for the script path: a new run job whose thread is linked to the
// master, set to the run's first state and released. Returns when the slave runs.
void start_batch_slave(PDEThread *master, const bstring &path);
// Called by a master once its slave's job is closed: frees the slave where no GUI owns it.
void reap_batch_slave(PDEThread *master);

// Messages. Each also goes to the calling thread's run log as "%s: %s\n".
void errormsg(const char *title, const char *text);
void warningmsg(const char *title, const char *text);
void infomsg(const char *title, const char *text);
// The non-modal Edit/Continue question: true for Edit. Without a user it logs and continues.
bool editcontinue(const char *title, const char *text);
// True for Yes; false without a user to ask.
bool yesno(const char *title, const char *text, bool default_answer);

// The progress display of the thread's page.
void progress_start(PDEThread *thread, const char *label, int32_t total);
void progress_increment(PDEThread *thread, int32_t n);
// Takes the box out of the page's side panel and lays the panel out without it; nothing when
// it is out already. Run control sets it active again when the next run sizes its problem.
void progress_idle(PDEThread *thread);

// The problem's status lines changed (rebuilt from line `from` on): the side panel copies them.
void status_changed(pderec *problem, int32_t from);

// The non-modal "Start Next Stage?" question: true for Yes.
bool ask_next_stage(PDEThread *thread);

// The process-wide switches as run control reads them: the command line's (silent, quit at
// the end, parse only) and the preferences' thread count (-T folded in) and presets text.
struct switches {
    bool silent = false;           // -S: no windows, messages into the run log
    bool quit_at_end = false;      // the process ends when its runs end
    bool parse_only = false;       // -P: parse, no solve
    int32_t threads = 1;           // -T, else the preferences' thread count
    const char *presets = nullptr; // the preferences' presets text, read ahead of every script
};
switches current_switches();
// Writes the process-wide switches (the main routine does so before any thread exists;
// tests between runs). The presets text is copied.
void set_switches(const switches &given);

// The program's identity strings, as the run outputs print them.
const char *banner();
const char *notice();
const char *name_and_version();
const char *product_name();

} // namespace runlink
