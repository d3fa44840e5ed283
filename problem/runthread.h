#pragma once
#include <atomic>
#include <cstdint>

#include "baselib/text/bstringvector.h"

class pderec;
class PDEPage;
class PDEPanel;
class Progress;
class SidePanel;
struct datetime;

// Values of the interrupt word (written by the GUI, read and cleared by the solver).
enum : int32_t {
    interrupt_none = 0,
    interrupt_pause = 1,
    interrupt_break = 2, // becomes the error "INTERRUPT" at the next interrupt test
    interrupt_close = 3, // close the run
    interrupt_end = 4,   // end the run
};

// The solver thread that runs a problem, with the page that shows the run, as the problem
// record and the stages below run control see it. The solver thread (run/pdethread.h) is
// one; a record made without a thread (a reader's constants, a test) goes without one.
class run_thread {
public:
    // The thread's interrupt word (0 none, 1 pause, 2 interrupt, 3 close the run, 4 end the
    // run): written by the page, read and cleared by the record's interrupt test.
    std::atomic<int32_t> *interrupt = nullptr;
    // Set by the page once it is built, while the thread may already wait idle.
    std::atomic<PDEPage *> page{nullptr};
    int64_t run_start = 0;     // wall-clock seconds when stage 1 of the run was parsed
    int64_t last_elapsed = 0;  // seconds of the last elapsed-time display
    int32_t worker_count = 1;  // workers of the run's service pool (THREADS)
    bstringvector delete_list; // the script's companion files removed when the thread ends

    run_thread() = default;
    virtual ~run_thread() = default;
    run_thread(const run_thread &) = delete;
    run_thread &operator=(const run_thread &) = delete;

    // The wall clock of the run's time stamps and elapsed times.
    virtual void now(datetime &stamp) const = 0;
    // The program's identity line (name, version and build) that export headers begin with.
    virtual const char *identity_line() const { return ""; }
    // Writes " +hh:mm:ss| " and the texts (either may be null) to the run log.
    virtual void log_elapsed_time(const char *text, const char *text2) = 0;
    // The page's plot panel and side panel; null without a page.
    virtual PDEPanel *plot_panel() = 0;
    virtual SidePanel *side_panel() = 0;
    // The page's progress display; null without one.
    virtual Progress *progress() = 0;
    // The problem's status lines changed from line `from` on: the side panel copies them.
    virtual void status_changed(pderec &problem, int32_t from) = 0;
    // An export file of the run could not be written (its old file, if any, stays) for the
    // system's reason `error` (an errno, 0 for none): the run goes on, names the file and the
    // reason in its log and counts as failed when it ends.
    virtual void export_not_written(const char *path, int error) = 0;
    // Shows the run's worker count beside the status lines.
    virtual void show_threads(int32_t count) = 0;
    // Clears the page's four status plots for a new record.
    virtual void clear_status_plots() = 0;
    // Shows the page's time-step plot beside the other status plots (a time-dependent run), or
    // leaves it out of the side panel (the other runs, which have no time step to show).
    virtual void show_time_plot(bool) {}
    // A group of stored plots has just been written whole, its end included: the stored
    // plots up to here are worth keeping, whatever happens to the run after it.
    virtual void stored_group_ended() {}

    // What the script reader asks of the application around the run.
    // Saves an open editor page of that file when it is modified.
    virtual void save_modified(const char *path) = 0;
    // True once per user (the preferences keep the answer): the script that says SCALAR
    // VARIABLES is to be told that they are now called GLOBAL VARIABLES.
    virtual bool scalar_notice() = 0;
    // The same for the script that closes a path with FINISH, which is now called CLOSE.
    virtual bool finish_notice() = 0;
};
