#include "run/pdethread.h"

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "baselib/runtime/platform.h"
#include "baselib/functions/dnurbworkspace.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "run/configrec.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/runlink.h"
#include "run/shell.h"
#include "run/tasklist.h"
#include "run/trvnmain.h"

const char *const pdestate_names[15] = {
    "pdestart",  "pdeidle",    "pdenamed",    "dxfnamed",  "pdedefined",
    "pdeparsed", "pdegridded", "pdeanalyzed", "pdesolved", "pdeendstage",
    "pdedone",   "pdestop",    "pdeclose",    "pdeclosed", "pdebatchrun",
};

namespace {

constexpr const char *xrun_name = "PDEThread::xrun";

// The list of solver threads. Threads are made and destroyed by the GUI thread and, without a
// GUI, by batch masters, so the links are kept under a lock.
std::mutex list_lock;
PDEThread *list_head = nullptr;

std::atomic<int32_t> failed_runs{0};

// servicestartup and its shut-down twin run once on every worker of a pool. A worker whose
// part of the range ends at 0 makes its solver record (a new pool); one whose part ends above
// 0 keeps its own and only binds it to the new problem.
// The solver record of each solver thread and pool worker: bound to the run, and its
// quadrature rules set once the script has given the dimension and the basis order.
void bind_solver_record(trvnTLS *record, pderec *p) {
    if (!record || !p) return;
    trvnTLS::bind(record, p);
    if (p->dimension < 1) return;
    int32_t order = p->select.order > 0 ? p->select.order : 2;
    for (evaluator &e : record->evaluators)
        e.quadrate(p->dimension, order);
}

void servicestartup(void *argument, int32_t, int32_t last, int32_t) {
    traced trace("servicestartup");
    auto *problem = static_cast<pderec *>(argument);
    ThreadContext *context = current_context();
    if (last <= 0 || !context->tls) context->tls = trvnTLS::create();
    bind_solver_record(context->tls, problem);
}

void serviceshutdown(void *, int32_t, int32_t, int32_t) {
    traced trace("serviceshutdown");
    ThreadContext *context = current_context();
    if (context->tls) trvnTLS::destroy(context->tls);
    context->tls = nullptr;
}

std::string text_of(const char *text) {
    return text ? text : "";
}

// A SQRT of a negative number goes on with minus the root of its magnitude: no error stops
// the run, so the run log says so, once, at the first place where it happened.
void report_negative_root(PDEThread &thread) {
    problemdata *data = thread.problem ? thread.problem->data : nullptr;
    if (!data || data->negative_root.reported) return;
    if (!data->negative_root.ready.load(std::memory_order_acquire)) return;
    data->negative_root.reported = 1;
    const textlocator &where = data->negative_root.where;
    char place[64] = "";
    if (where.line > 0)
        snprintf(place, sizeof place, " at Line %d Col %d", where.line, where.column);
    char text[256];
    snprintf(text, sizeof text,
             "SQRT of a negative number (%g)%s: the run goes on with minus the root of its "
             "magnitude\n",
             data->negative_root.operand, place);
    thread.log_report(text);
}

// A pause that may not go on leaves the end of the run pending for the next traced call; a
// failure caught here ends the run already, and its handling (traced calls that write the log)
// must not be cut short by that pending end.
void drop_pending_end() {
    if (TBtable *table = current_context()->trace) table->clear_pending();
}

} // namespace

PDEThread *PDEThread::of(pderec *problem) {
    return problem ? dynamic_cast<PDEThread *>(problem->thread) : nullptr;
}

void PDEThread::now(datetime &stamp) const {
    clock->now(stamp);
}

const char *PDEThread::identity_line() const {
    return runlink::banner();
}

PDEPanel *PDEThread::plot_panel() {
    return shell::plotpanel(page);
}

SidePanel *PDEThread::side_panel() {
    return shell::sidepanel(page);
}

Progress *PDEThread::progress() {
    return shell::progress(side_panel());
}

void PDEThread::status_changed(pderec &problem, int32_t from) {
    SidePanel *panel = side_panel();
    if (!panel || from < 1) return;
    shell::clear_reports(panel, from);
    for (int32_t i = from; i <= problem.report_labels.length; ++i)
        shell::report(panel, 0, problem.report_labels.data[i].text,
                      problem.report_values.data[i].text);
    if (problem.report_labels.length > reserved_lines) {
        reserved_lines = problem.report_labels.length;
        shell::set_reservedlines(panel, reserved_lines);
        shell::resize(panel);
    }
}

void PDEThread::show_threads(int32_t count) {
    shell::show_threads(side_panel(), count);
}

void PDEThread::clear_status_plots() {
    SidePanel *panel = side_panel();
    for (int32_t i = 0; i < 4; ++i)
        shell::plot_clear(shell::statusplot(panel, i));
}

void PDEThread::show_time_plot(bool shown) {
    SidePanel *panel = side_panel();
    StatusPlot *plot = panel ? shell::statusplot(panel, 3) : nullptr;
    if (!plot || time_plot_shown == int32_t(shown)) return;
    time_plot_shown = shown ? 1 : 0;
    shell::plot_show(plot, shown);
    shell::resize(panel);
}

void PDEThread::save_modified(const char *path) {
    shell::save_modified(path);
}

// Each notice is told once per user, for good: the preferences keep the answer.
bool PDEThread::scalar_notice() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (preferences.scalar_notice) return false;
    preferences.scalar_notice = 1;
    config::write_config(preferences);
    return true;
}

bool PDEThread::finish_notice() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (preferences.finish_notice) return false;
    preferences.finish_notice = 1;
    config::write_config(preferences);
    return true;
}

void PDEThread::mark_failed() {
    failed.store(1);
    failed_runs.fetch_add(1);
}

void PDEThread::mark_unconverged() {
    unconverged_stage = 1;
    mark_failed();
}

int32_t PDEThread::failures() {
    return failed_runs.load();
}

PDEThread *PDEThread::first() {
    std::lock_guard guard(list_lock);
    return list_head;
}

PDEThread::PDEThread(const bstring &script, jobnode *job_node)
    : PDEThread(script, job_node, program_stages(), system_clock()) {}

PDEThread::PDEThread(const bstring &script, jobnode *job_node, run_stages &given_stages,
                     const run_clock &given_clock)
    : BThread(default_debug_stream, default_debug_stream), stages(&given_stages),
      clock(&given_clock), job(job_node) {
    traced trace("PDEThread::PDEThread");
    now(start_stamp);
    interrupt = &interrupt_word_;
    interrupt_word_.store(interrupt_none);
    setpdename(script);
    bstring path;
    path.assign_concat(folder.text, name.text, ".dbg");
    // The debug file of a job that another run holds is that run's: this thread writes into
    // the program's debug log instead.
    const bool held_elsewhere = !claim_job();
    release_job();
    debug_file = held_elsewhere ? nullptr : fopen(path.text, "w");
    if (debug_file) {
        context->debug = debug_file;
        context->log = debug_file;
    } else if (!held_elsewhere) {
        // Without its own file the thread writes into the program's debug log, so that
        // nothing that writes to the thread's debug stream needs a test.
        char text[1100];
        snprintf(text, sizeof text, "Failed to open %s!", path.text);
        runlink::warningmsg("Error", text);
    }
    link();
    close_delay = 1;
    worker_count = 1;
    start();
    start_semaphore.acquire();
}

PDEThread::~PDEThread() {
    traced trace("PDEThread::Destruct");
    if (isRunning()) {
        // The close may wait for the GUI thread: when that is the caller, serve its tasks
        // meanwhile.
        close();
        bool gui_thread = is_thread_slot(gui_slot);
        while (!wait(QDeadlineTimer(gui_thread ? 20 : 1000)))
            if (gui_thread) task_list.task_loop();
    }
    if (debug_file) {
        if (fflush(debug_file) == 0) {
            long position = ftell(debug_file);
            fclose(debug_file);
            if (position == 0) {
                bstring path;
                path.assign_concat(folder.text, name.text, ".dbg");
                remove(path.text);
            }
        } else {
            fclose(debug_file);
        }
        debug_file = nullptr;
    }
    for (int32_t i = 1; i <= delete_list.length; ++i) {
        bstring path;
        path.assign_concat(folder.text, name.text, ".");
        path.append(delete_list.data[i].text);
        remove(path.text);
    }
    // A parse-only run leaves its stored plots open.
    try {
        close_plot_stream();
    } catch (const rt_exception &) {
    }
    release_job();
    unlink();
    delete problem;
    problem = nullptr;
    delete pool;
    pool = nullptr;
    if (run_log && !batch_slave) fclose(run_log);
    run_log = nullptr;
    if (context->tls) trvnTLS::destroy(context->tls);
    context->tls = nullptr;
    context->debug = default_debug_stream;
    context->log = default_debug_stream;
}

void PDEThread::link() {
    std::lock_guard guard(list_lock);
    if (!list_head) {
        list_head = this;
        return;
    }
    PDEThread *tail = list_head;
    while (tail->next)
        tail = tail->next;
    tail->next = this;
    previous = tail;
}

void PDEThread::unlink() {
    std::lock_guard guard(list_lock);
    if (previous) previous->next = next;
    if (next) next->previous = previous;
    if (list_head == this) list_head = next;
    next = previous = nullptr;
    if (master && master->slave == this) master->slave = nullptr;
}

void PDEThread::setpdename(const bstring &path) {
    traced trace("PDEThread::setpdename");
    bstring trimmed(path);
    trimmed.trim();
    bstring::split_path(trimmed, folder, name, extension, '/');
    if (folder.length == 0) {
        char cwd[1024];
        platform::get_cwd(cwd, sizeof cwd);
        folder.assign(cwd);
    }
    script_path.assign_concat(folder.text, name.text, extension.text);
    plot_path.assign_concat(folder.text, name.text, ".pg6");
    log_path.assign_concat(folder.text, name.text, ".log");
}

void PDEThread::runjob(uint8_t domain) {
    command_.store(pdenamed);
    state.store(pdenamed);
    domain_review = domain;
    interrupt->store(interrupt_none);
    command_semaphore.release();
}

void PDEThread::request(int32_t value) {
    interrupt->store(value);
}

void PDEThread::close() {
    owner_closing.store(1);
    interrupt->store(interrupt_close);
    // An idle thread waits on its command semaphore: wake it into the close. A running one
    // meets the request at its next interrupt test or turn of the loop.
    int32_t idle = pdeidle;
    if (state.compare_exchange_strong(idle, pdeclose)) {
        command_.store(pdeclose);
        command_semaphore.release();
    }
}

void PDEThread::xrun() {
    traced trace(xrun_name);
    fprintf(default_debug_stream, "START THREAD %d %s\n", slot, name.text ? name.text : "");
    process::fp_precision();
    fflush(default_debug_stream);
    srand(static_cast<unsigned>(::time(nullptr)));
    context->tls = trvnTLS::create();
    while (state.load() != pdeclosed) {
        // The commands of the page: pause holds the thread here, close and end redirect it.
        int32_t word = interrupt->load();
        while (word == interrupt_pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            word = interrupt->load();
        }
        int32_t current = state.load();
        bool active = current != pdeidle && current != pdestart && current < pdeclose;
        if (word == interrupt_close && current < pdeclose) {
            interrupt->store(interrupt_none);
            log_closed_early(current);
            current = pdeclose;
        } else if ((word == interrupt_end || word == interrupt_break) && active) {
            // An interrupt that no step took ends the run like the end request.
            interrupt->store(interrupt_none);
            current = pdedone;
        } else if (word == interrupt_break || word == interrupt_end) {
            interrupt->store(interrupt_none);
        }
        state.store(run_state(current));
        report_negative_root(*this);
    }
    // The workspaces the thread's solves made for themselves end with it.
    dmworkspace::free_current();
    dnurbworkspace::free_current();
    finished.store(1);
}

int32_t PDEThread::run_state(int32_t current) {
    ThreadContext *ctx = context;
    TBtable *table = ctx->trace;
    try {
        int signal = sigsetjmp(ctx->jump, 1);
        if (signal != 0) {
            rt_exception failure(platform::signal_name(signal),
                                 table ? table->text : "*NO TRACEBACK DATA*", rt_error);
            if (table) table->unwind_to(xrun_name);
            throw failure;
        }
        platform::set_recovery(ctx);
        int32_t next_state = current;
        switch (current) {
        case pdestart:
            // Idle before the constructor returns, so that the first command cannot be
            // overwritten by the start.
            // The page being built shows a job that is not running: nothing to ask of the
            // GUI, which is still busy making the page.
            state.store(pdeidle);
            start_semaphore.release();
            next_state = state_idle(false);
            break;
        case pdeidle:
            next_state = state_idle(true);
            break;
        case pdenamed:
            next_state = state_named();
            break;
        case pdedefined:
            next_state = state_defined();
            break;
        case pdeparsed:
            runlink::editmode(this, 2);
            runlink::start_ticks(this);
            next_state = control::do_gridgen(problem);
            break;
        case pdegridded:
            next_state = control::do_analyze(problem);
            break;
        case pdeanalyzed:
            next_state = control::do_runjob(problem);
            break;
        case pdesolved:
            next_state = control::do_finalplots(problem);
            break;
        case pdeendstage:
            runlink::wait_gui(this);
            next_state = control::do_nextstage(problem);
            stage = problem->stage;
            break;
        case pdedone:
            next_state = state_done();
            break;
        case pdestop:
            next_state = state_stop();
            break;
        case pdeclose:
            next_state = state_close();
            break;
        case pdebatchrun:
            next_state = state_batchrun();
            break;
        case pdeclosed:
            break;
        default:
            // Nothing sets these states (dxfnamed, numbers past the table): go idle rather
            // than spin on them.
            next_state = pdeidle;
            break;
        }
        platform::clear_recovery();
        return next_state;
    } catch (const rt_exception &e) {
        platform::clear_recovery();
        drop_pending_end();
        return handle(e);
    } catch (const std::bad_alloc &) {
        // Whatever ran out of memory (a container, the library's own storage), the run ends
        // with the one message every allocation failure gets. Its frames are gone: where it
        // happened says nothing the message does not.
        platform::clear_recovery();
        drop_pending_end();
        return handle(rt_exception("Memory allocation failed", "", rt_error));
    } catch (int n) {
        platform::clear_recovery();
        drop_pending_end();
        char text[160];
        snprintf(text, sizeof text,
                 "PDEThread has caught an INT=%d exception.\nProblem will terminate.", n);
        printf("%s\n", text);
        fflush(stdout);
        if (problem) log_report((std::string(text) + "\n").c_str());
        return run_failed(text, false);
    } catch (...) {
        platform::clear_recovery();
        drop_pending_end();
        const char *text = "PDEThread has caught an unknown exception.\nProblem will terminate.";
        printf("%s\n", text);
        fflush(stdout);
        if (problem) log_report((std::string(text) + "\n").c_str());
        return run_failed(text, false);
    }
}

// A run that ends in an error. Where nobody can answer a message (a silent run, a run that
// quits at its end, a batch item) the run closes instead of waiting idle for a user.
int32_t PDEThread::run_failed(const char *text, bool titled) {
    mark_failed();
    const runlink::switches sw = runlink::current_switches();
    if (batch_slave || sw.silent || sw.quit_at_end) return pdeclose;
    runlink::errormsg(titled ? name.text : nullptr, text);
    if (titled) runlink::editmode(this, 1);
    return pdedone;
}

int32_t PDEThread::handle(const rt_exception &e) {
    const runlink::switches sw = runlink::current_switches();
    switch (e.kind) {
    case rt_error: {
        std::string text = "***** " + text_of(e.message) + "\n";
        log_report(text.c_str());
        // A halted run (a solver that failed, a time step too small) is the script's failure,
        // and a file refused (a full disk, a folder not writable) the system's, not the
        // program's: where the program was tells its user nothing, and the debug file keeps it.
        const std::string halted = "\nRun Halted.";
        const std::string message = text_of(e.message);
        const bool run_halted =
            message.size() >= halted.size() &&
            message.compare(message.size() - halted.size(), halted.size(), halted) == 0;
        const bool refused = message.rfind("Error: ", 0) == 0 &&
                             message.find(internal_error_advice) == std::string::npos;
        if (run_log && e.traceback && !run_halted && !refused) {
            fputs(e.traceback, run_log);
            fflush(run_log);
        }
        printf("%s", text.c_str());
        fflush(stdout);
        if (context->debug) {
            fprintf(context->debug, "%s\n", text.c_str());
            fflush(context->debug);
        }
        return run_failed(text.c_str(), true);
    }
    case rt_system: {
        ++system_errors;
        // A system call that failed (a full disk) names its file and the reason; where the
        // program was goes to the debug file only.
        std::string text = text_of(e.message) + "\n";
        log_report(text.c_str());
        printf("Catch System Error %d\n", e.errnum);
        fflush(stdout);
        if (system_errors > 1) {
            mark_failed();
            return pdeclose;
        }
        return run_failed(text.c_str(), true);
    }
    case rt_script:
        // The raiser has written the error into the debug file and the run log already. The
        // run failed, also where the page waits for the user to mend the script.
        if (!log_whole()) {
            const std::string text = text_of(e.message) + "\n";
            tell_without_log(text.c_str());
        }
        mark_failed();
        if (batch_slave || sw.silent || sw.quit_at_end) return pdeclose;
        runlink::script_error(this, e);
        return pdeidle;
    case rt_close:
        log_closed_early(state.load());
        return pdeclose;
    case rt_end_run:
        if (const int32_t signal = platform::termination_signal()) return interrupted(signal);
        runlink::warningmsg("Interrupt", "Program Stopped by User!");
        [[fallthrough]];
    case rt_edit: {
        // An Edit answered for nobody once the program was asked to end from outside.
        if (const int32_t signal = platform::termination_signal()) return interrupted(signal);
        runlink::editmode(this, 1);
        log_report(" User Interrupt\n");
        if (!batch_slave) return pdedone;
        terminate_batch.store(1);
        char text[1100];
        snprintf(text, sizeof text, "Do you want to terminate BATCH run%c%s?", '\n',
                 master ? master->name.text : "");
        if (runlink::yesno("Interrupt", text, false) && master) master->terminate_batch.store(1);
        return pdeclose;
    }
    default: {
        char text[160];
        snprintf(text, sizeof text,
                 "PDEThread has caught an INT=%d exception.\nProblem will terminate.", e.kind);
        printf("%s\n", text);
        fflush(stdout);
        if (problem) log_report((std::string(text) + "\n").c_str());
        return run_failed(text, false);
    }
    }
}

// A run ended from outside the program (a kill, ^C in a silent run): the end of a failed
// run, without a question to anybody; a batch ends with it.
int32_t PDEThread::interrupted(int32_t signal) {
    std::string text =
        std::string("***** Run interrupted by ") + platform::termination_name(signal) + "\n";
    log_report(text.c_str());
    printf("%s", text.c_str());
    fflush(stdout);
    mark_failed();
    if (batch_slave) {
        terminate_batch.store(1);
        if (master) master->terminate_batch.store(1);
        return pdeclose;
    }
    runlink::editmode(this, 1);
    return pdedone;
}

// A run closed before its end (its page closed, the program quit) says so in its log, and
// where it was: without the line the log ended as a finished run's does. Such a run did not
// do its work, which a run that quits at its end tells by its exit code.
void PDEThread::log_closed_early(int32_t current) {
    if (current < pdenamed || current == pdedone || current > pdestop) return;
    const char *doing = "while reading the script";
    switch (current) {
    case pdeparsed:
        doing = "while meshing";
        break;
    case pdegridded:
        doing = "while preparing the equations";
        break;
    case pdeanalyzed:
        doing = "while solving";
        break;
    case pdesolved:
        doing = "while drawing the final plots";
        break;
    case pdeendstage:
        doing = "at the end of a stage";
        break;
    case pdestop:
        doing = "while stopping";
        break;
    default:
        break;
    }
    std::string text = std::string("***** Run closed before its end, ") + doing;
    char where[128] = "";
    // The record is the new run's once the script is read.
    const pderec *run = current >= pdeparsed ? problem : nullptr;
    if (run && run->stage_count > 1) {
        snprintf(where, sizeof where, ", in stage %d of %d", run->stage, run->stage_count);
        text += where;
    }
    if (run && run->timedep && current >= pdeanalyzed) {
        snprintf(where, sizeof where, ", at Time=%.6g (cycle %d)", run->time, run->cycle);
        text += where;
    }
    log_report((text + "\n").c_str());
    mark_failed();
}

int32_t PDEThread::state_idle(bool show) {
    // A run that ended in an error left its stored plots open.
    close_plot_stream();
    // Its files are all closed: another run of the job may write them now.
    release_job();
    if (show) {
        runlink::editmode(this, 8);
        runlink::tabcolor(this, 0);
        // However the run ended (its end, an error, a halt, Stop, a script error), its
        // progress box leaves the panel: only the end of a finished run took it out before.
        // Set before the ticks stop, so that the two left hide it.
        runlink::progress_idle(this);
        runlink::stop_ticks(this);
    }
    command_semaphore.acquire();
    runlink::start_ticks(this);
    // The command word keeps what the commander asked for even when the state word was
    // written while the thread was still on its way into idle.
    int32_t command = command_.exchange(-1);
    return command >= 0 ? command : state.load();
}

int32_t PDEThread::state_named() {
    traced trace("PDEThread::pdenamed");
    stage = 1;
    failed.store(0);
    unconverged_stage = 0;
    if (!claim_job()) return refuse_run();
    runlink::clear_plotpanel(this);
    open_logfile();
    close_plot_stream();
    open_plot_stream();
    control::write_debug_header(this);
    return pdedefined;
}

int32_t PDEThread::state_defined() {
    traced trace("PDEThread::pdedefined");
    runlink::editmode(this, 4);
    runlink::tabcolor(this, 1);
    runlink::show_problem(this, nullptr);
    {
        // The open Stop menu reads the record under this lock.
        MutexLock hold(&close_lock, "PdeDefined");
        delete problem;
        problem = nullptr;
        problem = control::make_problem(this, name, folder, stage, batch_slave != 0);
    }
    problem->domain_review = domain_review;
    problem->stage = stage;
    define_time = cpu_msec(0);
    problem->plot_stream = &plot_stream;
    runlink::show_problem(this, problem);
    // The thread's own solver record serves the reader's constant expressions; bound again
    // once the script has given the dimension and order.
    bind_solver_record(context->tls, problem);
    int32_t next_state = control::do_parse(problem);
    bind_solver_record(context->tls, problem);
    if (!pool) {
        pool = new ServicePool(worker_count, context->debug, context->log);
        pool->dispatch(servicestartup, problem, 0, "servicestartup", chunk_placement::own_worker);
    } else {
        pool->dispatch(servicestartup, problem, 100, "servicestartup", chunk_placement::own_worker);
    }
    return next_state;
}

void PDEThread::free_pool(const char *job_name) {
    if (!pool) return;
    ServicePool *p = pool;
    pool = nullptr;
    try {
        p->dispatch(serviceshutdown, nullptr, 0, job_name, chunk_placement::own_worker);
    } catch (...) {
        delete p;
        throw;
    }
    delete p;
}

int32_t PDEThread::state_done() {
    traced trace("PDEThread::pdedone");
    runlink::wait_gui(this);
    runlink::editmode(this, 8);
    if (!batch_slave && problem && problem->stop_request.load() > 0)
        log_report(" User Interrupt\n");
    if (restart_dump.load() && problem) {
        restart_dump.store(0);
        control::restart_dump(problem);
    }
    free_pool("PDEThread::pdedone");
    const runlink::switches sw = runlink::current_switches();
    int32_t next_state = (sw.quit_at_end || batch_slave) ? pdeclose : pdeidle;
    if (context->debug) fflush(context->debug);
    return next_state;
}

int32_t PDEThread::state_stop() {
    runlink::wait_gui(this);
    int32_t next_state = control::do_stop(problem, pdestop);
    runlink::editmode(this, 8);
    return next_state;
}

int32_t PDEThread::state_close() {
    traced trace("PDEThread::pdeclose");
    runlink::wait_gui(this);
    runlink::editmode(this, 8);
    runlink::stop_ticks(this);
    MutexLock hold(&close_lock, "PdeClose");
    free_pool("serviceshutdown");
    const runlink::switches sw = runlink::current_switches();
    if (batch_slave) {
        if (problem && problem->stop_request.load() > 0) {
            terminate_batch.store(1);
            runlink::warningmsg("Interrupt", "Program Stopped by User!");
            log_report(" User Interrupt\n");
            char text[1100];
            snprintf(text, sizeof text, "Do you want to terminate BATCH run\n %s?",
                     master ? master->name.text : "");
            if (runlink::yesno("Interrupt", text, false) && master)
                master->terminate_batch.store(1);
        }
        if (!terminate_batch.load() && close_delay > 0) {
            runlink::progress_start(this, "Delay", close_delay);
            for (int32_t i = 0; i < close_delay; ++i) {
                if (!terminate_batch.load() && interrupt->load() != interrupt_close)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                runlink::progress_increment(this, 1);
            }
        }
    }
    if (problem) {
        runlink::show_problem(this, nullptr);
        // A failed close stage must not keep the job open: the record goes all the same.
        try {
            control::do_close(problem);
        } catch (...) {
            delete problem;
            problem = nullptr;
            throw;
        }
        delete problem;
        problem = nullptr;
    }
    if (!batch_slave && run_log) {
        // A log that lost part of the run fails it, and says so where it can be seen.
        bool whole = fflush(run_log) == 0 && log_whole();
        whole = fclose(run_log) == 0 && whole;
        run_log = nullptr;
        context->log = debug_file ? debug_file : default_debug_stream;
        if (!whole) {
            if (!failed.load()) mark_failed();
            tell_without_log(nullptr);
        }
    }
    state.store(pdeclosed);
    runlink::hide_tab(this);
    // The job's own close goes first: a close of all jobs served before it would free the
    // job whose close is still queued.
    runlink::close_job(this);
    if (sw.quit_at_end && !batch_slave) runlink::close_all();
    return pdeclosed;
}

int32_t PDEThread::state_batchrun() {
    traced trace("PDEThread::pdebatchrun");
    const runlink::switches sw = runlink::current_switches();
    if (sw.parse_only) close_delay = 0;
    if (batch_names.length > 0 && !terminate_batch.load()) {
        bstring path(batch_names.data[1]);
        runlink::start_batch_slave(this, path);
        command_semaphore.acquire();
        if (context->debug) fflush(context->debug);
        runlink::reap_batch_slave(this);
        slave = nullptr;
        bstringvector rest;
        for (int32_t i = 2; i <= batch_names.length; ++i)
            rest.append_string(batch_names.data[i]);
        batch_names.move(rest);
        return pdebatchrun;
    }
    if (sw.quit_at_end) return pdeclose;
    runlink::infomsg(runlink::product_name(), "Batch Done.");
    runlink::editmode(this, 1);
    return pdeidle;
}
