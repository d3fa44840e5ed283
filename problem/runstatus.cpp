// The status lines of a run and the solver's interrupt test.
#include <cinttypes>
#include <cstdio>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/datetime.h"
#include "expr/formulation/formulas.h"
#include "problem/pderec.h"

// Labels and values are two parallel lists, so both appends must happen together. A null becomes
// an empty text instead of skipping a list, which would pair later labels with the wrong values.
int32_t pderec::report(const char *label, const char *value) {
    report_labels.append(label ? label : "");
    return report_values.append(value ? value : "");
}

int32_t pderec::report_int(const char *label, int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and the terminator, so
    // 32 bytes never cut it.
    char text[32];
    snprintf(text, sizeof text, "%" PRId64, value);
    return report(label, text);
}

int32_t pderec::report_real(const char *label, double value) {
    char text[32];
    // %g keeps six significant digits: 0.000123456789 is shown as 0.000123457.
    snprintf(text, sizeof text, "%g", value);
    return report(label, text);
}

// Rewrites the value of a line that already exists and leaves its label alone. Lines count from 1,
// and a number outside the list is ignored.
void pderec::report_text(int32_t line, const char *value) {
    if (line < 1 || line > report_values.length) return;
    report_values.data[line].assign(value ? value : "");
    if (thread) thread->status_changed(*this, line);
}

void pderec::clear_reports(int32_t from) {
    while (report_labels.length >= from && report_labels.length > 0) {
        report_labels.remove(report_labels.length);
        report_values.remove(report_values.length);
    }
}

namespace {

// The limit counts live nodes and refinement stops at it or a few under it: the node count,
// dead nodes included, says neither whether the limit stopped the mesh nor whether it did not.
void nodes_line(pderec &p) {
    p.lines.nodes = p.report_int(p.nodes_at_limit ? "Nodes>Limit" : "Nodes", p.nodes);
}

void common_mesh_lines(pderec &p) {
    p.lines.cells = p.report_int("Cells", p.cells);
    // Widened before the multiplication, so that a large mesh cannot overflow 32 bits. 1000 nodes
    // with 3 field variables, 1 global and 2 constraints give 3003.
    int64_t unknowns = int64_t(p.nodes) * p.field_vars + p.global_vars + p.constraints;
    p.lines.unknowns = p.report_int("Unknowns", unknowns);
    p.lines.memory = p.report_int("Mem(K)", int64_t(current_context()->bytes_in_use / 1024));
}

void set_line(pderec &p) {
    // Set 0 still adds a line, a blank one, and a negative number stands for the final set.
    if (p.eqset == 0)
        p.lines.set = p.report("", "");
    else if (p.eqset < 0)
        p.lines.set = p.report("Final set", "");
    else
        p.lines.set = p.report_int("PDE set", p.eqset);
}

// The time-step plot belongs to time-dependent runs alone.
void finish_status(pderec &p, bool time_plot) {
    if (!p.thread) return;
    p.thread->show_time_plot(time_plot);
    p.thread->show_threads(p.thread->worker_count);
    // The report was rebuilt from its first line, so the whole of it has to be copied again.
    p.thread->status_changed(p, 1);
}

} // namespace

void pderec::ss_status() {
    traced trace("pdedat::ss_status");
    // Held from the clearing to the notification, so that another status report cannot mix its
    // lines into this one.
    MutexLock hold(&status_lock, "pdedat::ss_status");
    clear_reports(1);
    show_elapsed_time(0);
    // Present only in a staged run, where it moves the lines below it down by one; their positions
    // are therefore stored in `lines` as they are added.
    if (stage_count > 0) lines.stage = report_int("Stage", stage);
    lines.grid = report_int("Grid", regrids);
    nodes_line(*this);
    common_mesh_lines(*this);
    lines.error1 = report_real("RMS Error", rms_error);
    lines.error2 = report_real("Max Error", max_error);
    if (select.resolve) lines.resolve = report_real("Resolve Error", resolve_error);
    set_line(*this);
    finish_status(*this, false);
}

void pderec::tr_status() {
    traced trace("pdedat::tr_status");
    MutexLock hold(&status_lock, "pdedat::tr_status");
    clear_reports(1);
    show_elapsed_time(0);
    lines.cycle = report_int("Cycle", cycle);
    lines.time = report_real("Time", time);
    lines.timestep = report_real("Dt", timestep);
    nodes_line(*this);
    common_mesh_lines(*this);
    lines.error1 = report_real("RMS XError", rms_error);
    lines.error2 = report_real("Max XError", max_error);
    lines.error3 = report_real("RMS TError", rms_terror);
    lines.error4 = report_real("Max TError", max_terror);
    set_line(*this);
    tr_cpu = cpu_msec(0);
    finish_status(*this, true);
}

void pderec::eig_status() {
    traced trace("pdedat::eig_status");
    MutexLock hold(&status_lock, "pdedat::eig_status");
    clear_reports(1);
    show_elapsed_time(0);
    lines.grid = report_int("Grid", regrids);
    nodes_line(*this);
    common_mesh_lines(*this);
    lines.error1 = report_real("RMS Error", rms_error);
    lines.error2 = report_real("Max Error", max_error);
    // The slot that the other reports use for the equation set holds the mode line here, written
    // as 0.
    lines.set = report_int("Mode", 0);
    finish_status(*this, false);
}

// Any other kind leaves the present report untouched.
void pderec::do_status(int32_t kind) {
    if (kind == 1) ss_status();
    if (kind == 2) tr_status();
    if (kind == 3) eig_status();
}

// Elapsed time as the status line shows it: minutes and seconds below an hour.
static void elapsed_text(char *text, size_t size, int64_t seconds) {
    // 3725 seconds become 1:02:05, and 125 seconds become 2:05.
    int64_t hours = seconds / 3600;
    if (hours > 0)
        snprintf(text, size, "%" PRId64 ":%02d:%02d", hours, int(seconds / 60 % 60),
                 int(seconds % 60));
    else
        snprintf(text, size, "%d:%02d", int(seconds / 60), int(seconds % 60));
}

void pderec::show_elapsed_time(int32_t line) {
    if (!thread) return;
    datetime now;
    thread->now(now);
    int64_t seconds = now.time - thread->run_start;
    // A wall clock set back before the start of the run would give a negative time.
    if (seconds < 0) seconds = 0;
    // A refresh is skipped until a further whole second has passed; a rebuild goes on regardless,
    // since its line has just been cleared.
    if (line != 0 && seconds <= thread->last_elapsed) return;
    thread->last_elapsed = seconds;
    char text[32];
    elapsed_text(text, sizeof text, seconds);
    if (line != 0)
        report_text(line, text);
    else
        lines.elapsed = report("Elapsed Time", text);
}

// Whether the equation analysis marked a variable as nonlinear.
bool pderec::nonlinear_in_analysis(int32_t v) const {
    if (!formulation) return false;
    const formdata &facts = formulation->facts;
    // The upper bound is exclusive: with 4 slots, variables 1 to 3 can be looked up.
    return v >= 1 && v < facts.variable_slots && facts.variables[v].nonlinear != 0;
}

// Replaces the current equation set and tells whether it must be treated as nonlinear: when the
// script's setting says so, or when one variable of the set is marked. An empty set returns the
// setting alone.
bool pderec::set_eqset(const nvector &set) {
    eqset_vars.resize(0, set.length());
    bool nonlinear = select.nonlinear != 0;
    for (int32_t i = 1; i <= set.length(); ++i) {
        eqset_vars.append(set[i]);
        // No early exit on the first hit, because the remaining variables still have to be copied.
        if (nonlinear_in_analysis(set[i])) nonlinear = true;
    }
    return nonlinear;
}
