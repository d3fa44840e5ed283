#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/bthread.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/datetime.h"
#include "plots/records/histsaves.h"
#include "problem/runthread.h"

class PDEPage;
struct jobnode;
class pderec;
class ServicePool;
class run_stages;
class run_clock;
struct trvnTLS;
struct rt_exception;

// The run states of a solver thread.
enum pdestate : int32_t {
    pdestart = 0,
    pdeidle = 1,
    pdenamed = 2,
    dxfnamed = 3,
    pdedefined = 4,
    pdeparsed = 5,
    pdegridded = 6,
    pdeanalyzed = 7,
    pdesolved = 8,
    pdeendstage = 9,
    pdedone = 10,
    pdestop = 11,
    pdeclose = 12,
    pdeclosed = 13,
    pdebatchrun = 14,
};

// The state names as the name table spells them (index = state).
extern const char *const pdestate_names[15];

// The solver thread of a script page. It lives as long as the page: created idle, it walks
// each run the page commands through the run states and ends when the page is closed.
class PDEThread : public BThread, public run_thread {
public:
    // Starts the thread and returns once it waits idle. The job node is lent (may be null);
    // the thread runs the stages it is given by the clock it is given (both lent, the
    // program's own unless a test stands in).
    PDEThread(const bstring &script, jobnode *job);
    PDEThread(const bstring &script, jobnode *job, run_stages &stages, const run_clock &clock);
    // The owner joins the thread (it has reached pdeclosed) before deleting it.
    ~PDEThread() override;

    PDEThread *next = nullptr, *previous = nullptr; // the process-wide list of solver threads
    PDEThread *master = nullptr;                    // of a batch slave
    run_stages *stages = nullptr;                   // lent; a batch slave takes its master's
    const run_clock *clock = nullptr;               // lent; a batch slave takes its master's
    PDEThread *slave = nullptr;                     // of a batch master, while one runs
    jobnode *job = nullptr;
    uint8_t domain_review = 0;
    uint8_t batch_slave = 0;
    uint8_t batch_list = 0;
    std::atomic<uint8_t> terminate_batch{0};
    std::atomic<uint8_t> restart_dump{0};
    std::atomic<int32_t> state{pdestart};
    pderec *problem = nullptr; // owned
    datetime start_stamp;
    bstring script_path, folder, name, extension, plot_path, log_path;
    uint32_t define_time = 0;
    int32_t close_delay = 1;
    int32_t stage = 0;
    bfilio plot_stream;
    bstring plot_part;       // the stored plots' temporary name while the stream is open
    histsaves history_saves; // the history curves kept while a stage parses the script again
    FILE *run_log = nullptr;
    // The errno of the run log's first failure (0 while it takes everything written to it).
    // A batch slave writes its master's log, whose failure is its master's.
    int log_error = 0;
    // Standard error has been told that the run log failed.
    bool log_failure_told = false;
    Semaphore start_semaphore{1};
    Semaphore command_semaphore{1};
    ServicePool *pool = nullptr;
    bstringvector batch_names;
    int32_t question_slot = 0;
    Mutex close_lock;
    int32_t system_errors = 0;
    FILE *debug_file = nullptr; // folder + name + ".dbg"; null when it could not be created
    // The open script holding the job's claim (an exclusive lock) while a run writes its files;
    // -1 when none is held. The system drops the lock with the process, however it ends.
    int job_claim = -1;
    // Set when a run of this thread ended in an error: a silent run exits with 1 then.
    std::atomic<uint8_t> failed{0};
    // The stored-plot file holds plots drawn from a stage that did not converge: it is given
    // the unconverged mark when it is closed.
    uint8_t unconverged_plots = 0;
    // A stage of the current run ended above its tolerance: the run fails, and its end in the
    // side panel says why.
    uint8_t unconverged_stage = 0;
    // Where the last whole group of stored plots ends in the stream; 0 while none is. A group
    // cut short by a failure lies beyond it.
    int64_t plot_groups_end = 0;
    // The report lines the side panel has made room for: raised, never lowered, so that the
    // panel's icons, progress box and status plots stay below every line a run shows.
    int32_t reserved_lines = 0;
    // Whether the side panel shows the time-step plot; a panel shows all four when it is made.
    int32_t time_plot_shown = 1;
    std::atomic<uint8_t> finished{0}; // the loop has ended
    // Set by close(): the page may be waiting for the thread to end, so the thread asks
    // nothing more of the GUI that it would have to wait for.
    std::atomic<uint8_t> owner_closing{0};

    // Splits the script path into folder, name and extension and derives the other paths.
    void setpdename(const bstring &path);

    // A second run of the job in its folder (another process, or another page of this one)
    // would write over the files of the first: a run claims its job before it writes
    // anything. False while another holds it; true also where the system keeps no locks.
    bool claim_job();
    void release_job();
    // A run of a job that another run holds ends at its start, saying so on the standard
    // error and in a message, without touching the other run's files; the next state.
    int32_t refuse_run();

    // Run log (see the run outputs).
    void open_logfile();
    void log_elapsed_time(const char *text, const char *text2) override;
    // Writes the report into the run log; when the log cannot take it, it goes to standard
    // error (after a line naming the log and the cause): a failure is never lost with it.
    void log_report(const char *text);
    // Whether the run log has taken everything written to it so far.
    bool log_whole() const;
    // Tells standard error, once, that the run log failed (its name and the system's
    // reason), then the text (when given) that the log could not take.
    void tell_without_log(const char *text);
    // Tells the run log that the file at the path holds values that did not converge.
    void log_unconverged(const char *path);
    // The stored plots of a run go to a file of their own until the run ends; one that
    // cannot be made raises the stream's "Create" error.
    void open_plot_stream();
    void stored_group_ended() override;
    // Closes the stored plots, when they are open: they take the stored-plot file's place
    // when they hold a whole group of plots or the run has `finished`, else the file before
    // them stays. A group that a failure cut short is left out. Plots of unconverged values
    // go to the marked name instead.
    void close_plot_stream(bool finished = false);

    // What the problem record asks of its thread and page (run_thread).
    void now(datetime &stamp) const override;
    const char *identity_line() const override;
    PDEPanel *plot_panel() override;
    SidePanel *side_panel() override;
    Progress *progress() override;
    void status_changed(pderec &problem, int32_t from) override;
    void export_not_written(const char *path, int error) override;
    void show_threads(int32_t count) override;
    void clear_status_plots() override;
    void show_time_plot(bool shown) override;
    void save_modified(const char *path) override;
    bool scalar_notice() override;
    bool finish_notice() override;

    // The solver thread that runs the problem; null when another kind of thread or none does.
    static PDEThread *of(pderec *problem);

    // Commands of the page, from any thread.
    // Starts a run: state pdenamed, the domain-review flag, interrupt cleared, released.
    void runjob(uint8_t domain);
    // Writes the interrupt word.
    void request(int32_t value);
    // Closes the run and ends the thread: the running step stops at its next interrupt test,
    // an idle thread is woken for it. The owner then joins the thread.
    void close();

    // Records that the current run failed.
    void mark_failed();
    // Records that a stage of the current run did not converge, which fails the run.
    void mark_unconverged();
    // Runs that ended in an error since the process started (a silent run exits with 1).
    static int32_t failures();
    // The head of the list of solver threads.
    static PDEThread *first();

protected:
    void xrun() override;

private:
    std::atomic<int32_t> interrupt_word_{0};
    std::atomic<int32_t> command_{-1}; // the state a command asked for, -1 when none waits

    int32_t run_state(int32_t current);
    int32_t state_named();
    int32_t state_idle(bool show);
    int32_t state_defined();
    int32_t state_done();
    int32_t state_stop();
    int32_t state_close();
    int32_t state_batchrun();
    int32_t handle(const rt_exception &e);
    int32_t interrupted(int32_t signal);
    void log_closed_early(int32_t current);
    int32_t run_failed(const char *text, bool quiet_exit);
    void free_pool(const char *job_name);
    void link();
    void unlink();
};
