// The files a run leaves beside its script: run log, debug-file run header, stored-plot header
// and group records, eigenvalue list and restart dump.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "baselib/text/writestream.h"
#include "graphics/drawing.h"
#include "mesh/debug/meshdebug.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runlink.h"
#include "run/shell.h"

namespace {

const char *text_or_empty(const bstring &s) {
    return s.text ? s.text : "";
}

// A file of the run that cannot be written ends the run: the message names the file and the
// system's reason (a full disk, a quota met), which is no fault of the program.
[[noreturn]] void write_failed(const char *what, const char *path, int error) {
    std::string text = std::string(what) + "\n" + path;
    if (error != 0) text += "\n" + system_reason(error);
    Thrower::refused_file(text.c_str());
}

// With grid debugging asked for (DEBUG(GRID)), the run's mesh shows its pieces in the run's
// drawing, seen from the run's viewpoint, and the GUI repaints them through the mesh; without
// it the mesh has no debug view.
void attach_mesh_debug(pderec &p) {
    compmesh *mesh = p.mesh.get();
    if (!mesh) return;
    if (!debug_switch(dbs_grid)) {
        mesh->debug_view = nullptr;
        return;
    }
    if (!p.mesh_debug) p.mesh_debug.reset(new meshdebug());
    p.mesh_debug->attach(p.drawings[0].get(), &p.view);
    mesh->debug_view = p.mesh_debug.get();
}

// Two open descriptors of one file, however it was named.
bool same_file(int a, int b) {
    struct stat first;
    struct stat second;
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

// ---- the job's claim on its folder ----

bool PDEThread::claim_job() {
    if (job_claim >= 0) return true;
    const int script = ::open(text_or_empty(script_path), O_RDONLY | O_CLOEXEC);
    // Without its script the run fails with its own message.
    if (script < 0) return true;
    if (flock(script, LOCK_EX | LOCK_NB) == 0) {
        job_claim = script;
        return true;
    }
    const bool held = errno == EWOULDBLOCK;
    // A batch list that names itself holds its own claim: its item runs in the list's own
    // process, which reads the item and refuses it as a batch list.
    const bool own_list = held && batch_slave && master && master->job_claim >= 0 &&
                          same_file(script, master->job_claim);
    ::close(script);
    return !held || own_list;
}

void PDEThread::release_job() {
    if (job_claim < 0) return;
    exporter::drop_append_shadows();
    ::close(job_claim);
    job_claim = -1;
}

int32_t PDEThread::refuse_run() {
    const std::string text = "Run refused: " + std::string(text_or_empty(script_path)) +
                             " is being run by another process, which writes its files in this "
                             "folder";
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
    if (context->debug) {
        fprintf(context->debug, "%s\n", text.c_str());
        fflush(context->debug);
    }
    mark_failed();
    const runlink::switches sw = runlink::current_switches();
    if (batch_slave || sw.silent || sw.quit_at_end) return pdeclose;
    runlink::errormsg(name.text, text.c_str());
    return pdeidle;
}

// ---- run log ----

void PDEThread::open_logfile() {
    traced trace("PDEThread::open_logfile");
    if (batch_slave && master) {
        run_log = master->run_log;
    } else {
        if (run_log) fclose(run_log);
        log_error = 0;
        log_failure_told = false;
        run_log = open_write_stream(log_path.text, "w", &log_error);
        if (!run_log) {
            log_error = errno;
            if (errno == EACCES)
                Thrower::internal_error(
                    "Problem folder is not writable\n Use Save_As to move to a writable folder");
            write_failed("Can't Open Log File", text_or_empty(log_path), log_error);
        }
        fprintf(run_log, "%s\n", runlink::banner());
        fprintf(run_log, "(Times listed are wall-clock times, not charged CPU).\n");
        if (fflush(run_log) != 0) {
            fclose(run_log);
            run_log = nullptr;
            remove(log_path.text);
            write_failed("Can't Write Log File", text_or_empty(log_path), log_error);
        }
    }
    if (run_log) context->log = run_log;
}

void PDEThread::log_elapsed_time(const char *text, const char *text2) {
    if (!run_log) return;
    datetime now;
    this->now(now);
    int64_t seconds = now.time - start_stamp.time;
    if (seconds < 0) seconds = 0;
    int32_t hours = int32_t(seconds / 3600);
    int32_t minutes = int32_t(seconds / 60 % 60);
    int32_t secs = int32_t(seconds % 60);
    fprintf(run_log, " +%02d:%02d:%02d| ", hours, minutes, secs);
    if (text) fputs(text, run_log);
    if (text2) {
        fputs(text2, run_log);
        fflush(run_log);
    }
}

void PDEThread::log_report(const char *text) {
    log_elapsed_time(text, nullptr);
    if (run_log) fflush(run_log);
    if (!log_whole()) tell_without_log(text);
}

bool PDEThread::log_whole() const {
    if (!run_log) return false;
    const int error = batch_slave && master ? master->log_error : log_error;
    return error == 0 && !ferror(run_log);
}

void PDEThread::tell_without_log(const char *text) {
    const PDEThread *owner = batch_slave && master ? master : this;
    if (!log_failure_told) {
        log_failure_told = true;
        std::string line = "Run log not written: " + std::string(text_or_empty(owner->log_path));
        if (owner->log_error != 0) line += ": " + system_reason(owner->log_error);
        fprintf(stderr, "%s\n", line.c_str());
    }
    if (text) fputs(text, stderr);
    fflush(stderr);
}

void PDEThread::log_unconverged(const char *path) {
    std::string text = std::string("Unconverged values written to: ") + (path ? path : "") + "\n";
    log_report(text.c_str());
}

void PDEThread::export_not_written(const char *path, int error) {
    std::string text = std::string("Export not written: ") + (path ? path : "");
    if (error != 0) text += ": " + system_reason(error);
    text += "\n";
    log_report(text.c_str());
    mark_failed();
}

// ---- the stored-plot file ----

// A run writes its stored plots beside the stored-plot file, under a temporary name of its
// own, and that file takes the stored-plot file's place only when the run has
// stored a whole group of plots or ended as it should: a run that fails before its first
// plot (a script error, a mesh that cannot be made) or in it (a plot that cannot be drawn)
// leaves the plots of the run before it whole.
void PDEThread::open_plot_stream() {
    plot_groups_end = 0;
    unconverged_plots = 0;
    exporter::sweep_temporaries(plot_path.text);
    exporter::temporary_name(plot_part, plot_path.text);
    const bstring &part = plot_part;
    // A folder in the stored-plot file's place could never be replaced: the run is told at
    // its start, as when the file cannot be made.
    struct stat status {};
    const bool folder_in_the_way = stat(plot_path.text, &status) == 0 && S_ISDIR(status.st_mode);
    if (folder_in_the_way || !plot_stream.openput(32768, part.text)) {
        if (folder_in_the_way) errno = EISDIR;
        const int error = errno;
        std::string text = "Create: " + std::string(text_or_empty(plot_path));
        errno = error; // the exception takes the system's text for it
        throw rt_exception(text.c_str(), rt_system);
    }
    // A write that fails (a full disk) names the file the user knows, not its temporary name.
    plot_stream.name.copy(plot_path);
}

void PDEThread::stored_group_ended() {
    if (plot_stream.state == bfilio::writing)
        plot_groups_end = plot_stream.position + plot_stream.used;
}

void PDEThread::close_plot_stream(bool finished) {
    if (plot_stream.state == bfilio::closed) return;
    const bstring &part = plot_part;
    const bool stored = plot_groups_end > 0;
    const int64_t written =
        plot_stream.state == bfilio::writing ? plot_stream.position + plot_stream.used : 0;
    // A stream that stopped on a failed write has lost plots: it replaces nothing.
    bool whole = plot_stream.state == bfilio::writing;
    int error = whole ? 0 : ENOSPC;
    try {
        plot_stream.closeput();
    } catch (const rt_exception &e) {
        if (e.kind != rt_system) throw;
        whole = false;
        error = e.errnum;
    }
    const bool marked = unconverged_plots != 0;
    unconverged_plots = 0;
    if (!whole) {
        remove(part.text);
        export_not_written(plot_path.text, error);
        return;
    }
    if (!stored && !finished) {
        remove(part.text);
        return;
    }
    // The group a failure cut short would make a viewer refuse the file at it: the file ends
    // with the last whole group.
    if (stored && written > plot_groups_end && truncate(part.text, plot_groups_end) != 0) {
        const int failure = errno;
        remove(part.text);
        export_not_written(plot_path.text, failure);
        return;
    }
    bstring target;
    if (marked) {
        target.assign_concat(folder.text, name.text, exporter::unconverged_mark);
        target.append(".pg6");
    } else {
        target.copy(plot_path);
    }
    if (rename(part.text, target.text) != 0) {
        const int failure = errno;
        remove(part.text);
        export_not_written(target.text, failure);
        return;
    }
    if (marked) log_unconverged(target.text);
}

// ---- debug-file run header ----

void control::write_debug_header(PDEThread *thread) {
    FILE *debug = thread->context->debug;
    if (!debug) return;
    datetime now;
    thread->now(now);
    bstring stamp;
    now.stamp_text(stamp);
    std::string rule(64, '=');
    fprintf(debug, "\n%s\n", rule.c_str());
    fprintf(debug, "===  %s  %s\n", runlink::banner(), runlink::notice());
    fprintf(debug, "===  %s%s%s %s\n", text_or_empty(thread->folder), text_or_empty(thread->name),
            text_or_empty(thread->extension), stamp.text);
    fprintf(debug, "%s\n", rule.c_str());
    fflush(debug);
}

// ---- stored-plot file ----

void control::initialize_plots(pderec *problem) {
    traced trace("control::initialize_plots");
    pderec &p = *problem;
    p.plot_count = p.monitors.length() + p.plots.length();
    p.monitor_panes.resize(0, 0);
    p.plot_panes.resize(0, 0);
    if (p.stage <= 1) shell::createplotpanel(p.plot_panel, p.plot_count + (p.eigen ? 1 : 0), false);
    int32_t group = 0;
    int32_t pane = 1;
    if (p.eigen) {
        p.monitor_panes.append(1);
        p.plot_panes.append(1);
        if (p.select.hardmonitor) {
            runlink::infomsg(nullptr, "HARDMONITOR is not supported in Eigenvalue problems.");
            p.select.hardmonitor = 0;
        }
        group = 1;
        pane = 2;
    }
    for (int32_t i = 1; i <= p.monitors.length(); ++i) {
        if (p.select.hardmonitor) ++group;
        p.monitor_panes.append(uint16_t(pane++));
    }
    for (int32_t i = 1; i <= p.plots.length(); ++i) {
        ++group;
        p.plot_panes.append(uint16_t(pane++));
    }
    p.groups = group;
    // Captions, pane registration and the drawing context belong to the plot display.
    stages_of(problem).initialize_plots(problem);
    attach_mesh_debug(p);
    if (p.stage <= 1) {
        p.put_header(runlink::name_and_version());
    }
}

void control::eig_caption(pderec *problem, int32_t mode, int32_t pane, const bstring &title) {
    bstring caption;
    if (mode <= 0) {
        caption.copy(title);
    } else {
        char text[32];
        snprintf(text, sizeof text, " #%d", mode);
        caption.assign_concat(title.text, text);
    }
    shell::post_setcaption(problem->plot_panel, pane, caption.text ? caption.text : "");
}

// ---- eigenvalue list ----

void control::eig_write(pderec *problem) {
    traced trace("control::eig_write");
    bstring path;
    path.assign_concat(problem->folder.text, problem->name.text);
    // A staged run keeps each stage's list, named by its stage as its pages are.
    if (problem->stage_count > 1) {
        char stage[16];
        snprintf(stage, sizeof stage, "_%d", problem->stage);
        path.append(stage);
    }
    if (problem->unconverged) path.append(exporter::unconverged_mark);
    path.append(".eig");
    // Written beside the final name and moved over it only when complete: a failed write
    // never leaves a list that looks whole.
    bstring part;
    exporter::temporary_name(part, path.text);
    int error = 0;
    FILE *out = open_write_stream(part.text, "w", &error);
    if (!out) write_failed("Can't open Eigenvalue File", path.text, errno);
    fprintf(out, "%s\n", text_or_empty(problem->header));
    fprintf(out, "\nEIGENVALUES\n");
    for (int32_t i = 1; i <= problem->eigenvalues.length(); ++i) {
        bstring value;
        format_number(value, problem->eigenvalues[i], 10, false, false);
        fprintf(out, "%4d: %s\n", i, value.text);
    }
    bool ok = fflush(out) == 0 && !ferror(out);
    ok = fclose(out) == 0 && ok;
    if (ok && rename(part.text, path.text) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        remove(part.text);
        write_failed("Can't write Eigenvalue File", path.text, error);
    }
    if (PDEThread *t = PDEThread::of(problem); t && problem->unconverged)
        t->log_unconverged(path.text);
}

// ---- restart dump ----

void control::restart_dump(pderec *problem) {
    traced trace("control::restart_dump");
    if (problem->eigen) {
        runlink::infomsg(nullptr, "Restart Dump is not implemented for Eigenvalue runs.");
        return;
    }
    bstring path;
    stages_of(problem).restart_dump(problem, path);
    // A dump that was not written has told the user why; it must not be announced.
    if (path.length == 0) return;
    char text[1400];
    snprintf(text, sizeof text,
             "A restart file has been written to\n%s\nUse TRANSFERMESH or "
             "TRANSFERMESHTIME\nin a copy of your original script\nto restart from this file.",
             text_or_empty(path));
    runlink::infomsg(nullptr, text);
}
