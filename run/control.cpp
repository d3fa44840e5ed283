#include "run/control.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "baselib/text/writestream.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"
#include "fem/measures/measurerec.h"
#include "fem/fitting/fitsolver.h"
#include "fem/solution/cgsolve.h"
#include "fem/solution/eigensol.h"
#include "fem/solution/init.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/solution/timsolve.h"
#include "fem/structure/systemrec.h"
#include "graphics/drawing.h"
#include "mesh/generation/mesher.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshtransfer.h"
#include "plots/drawings/plotdomainviews.h"
#include "plots/exporter/exporter.h"
#include "plots/records/histsaves.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/restartdump.h"
#include "problem/pderec.h"
#include "run/configrec.h"
#include "run/pdethread.h"
#include "run/runlink.h"
#include "run/shell.h"
#include "script/rdequations.h"
#include "script/rdpde.h"
#include "script/rdtable.h"
#include "script/rdvars.h"
#include "script/switches.h"

namespace {

// The lists change hands whole: what the formulation held from an earlier parse of the
// record is freed first, so every tree and record keeps exactly one owner.
void move_list(eqnvector &to, eqnvector &from) {
    to.destruct();
    std::swap(to.count, from.count);
    std::swap(to.capacity, from.capacity);
    std::swap(to.items, from.items);
}

void move_list(constrn &to, constrn &from) {
    to.release();
    std::swap(to.count, from.count);
    std::swap(to.capacity, from.capacity);
    std::swap(to.items, from.items);
}

// Moves what the reader's equation sections built into the formulation and the problem
// record, and clears the reader's pointer so that its next initialize frees nothing handed
// over. Without a formulation the reader keeps the state and frees it itself. A script
// without equation sections still replaces what an earlier parse of the record left.
void take_equations(pderec *p) {
    parse_pde *r = p->reader.get();
    if (!r || !p->formulation) return;
    equation_work none;
    equation_work &work = r->equation_state ? *r->equation_state : none;
    formulas &f = *p->formulation;
    f.initials.release(true);
    f.initials = std::move(work.initials);
    move_list(f.equations, work.equations);
    move_list(f.initial_equations, work.initial_equations);
    move_list(f.constraints, work.constraints);
    move_list(f.globals, work.global_equations);
    f.fits.take(work.fits);
    p->jacobian_fits = std::move(work.jacobian_fits);
    p->time_integral_fits = std::move(work.time_integral_fits);
    p->resolve_fits = std::move(work.resolve_fits);
    p->front_fits = std::move(work.front_fits);
    trees::destroy_tree(p->eigen_guess);
    p->eigen_guess = std::exchange(work.eigen_guess, nullptr);
    p->equation_groups = std::move(work.groups);
    p->finally_group = std::move(work.finally_group);
    p->initial_group = std::move(work.initial_group);
    p->equations = work.equation_count;
    p->lagrangian = work.lagrangian ? 1 : 0;
    p->div_grad = work.div_grad ? 1 : 0;
    release_equation_work(*r);
}

// What the error measures read of each declared variable: its threshold, error weight, time
// derivative and place in the script.
void take_variables(pderec *p) {
    parse_pde *r = p->reader.get();
    if (!r) return;
    const variablevector &declared = declared_of(*r).variables;
    measurerec &rec = measures_of(*p);
    rec.variables.assign(1, variable_range{});
    rec.size_variables(declared.count);
    for (int32_t v = 1; v <= declared.count; ++v) {
        const variablerec *d = declared.at(v);
        if (!d) continue;
        variable_range &to = rec.variable(v);
        to.threshold = d->threshold;
        to.error_weight = d->error_weight;
        to.time_derivative = d->time_derivative;
        to.where = d->where;
    }
}

// Only the time stepper moves the nodes to the values of the variables declared with MOVE. A
// steady or eigenvalue solve would hold a mover's equation on a mesh that never follows it,
// and a mover diffused as div(grad(v)) has no positions of a step before to be taken on.
void refuse_steady_motion(const pderec *p) {
    parse_pde *r = p->reader.get();
    if (p->timedep || !r) return;
    const variablevector &declared = declared_of(*r).variables;
    for (int32_t v = 1; v <= declared.count; ++v) {
        const variablerec *d = declared.at(v);
        if (d && d->moving_coordinate)
            Thrower::parse_error(d->move_where,
                                 "A steady run does not move its mesh:\nMOVE needs a TIME section");
    }
}

// A mesh coordinate whose equation is div(grad(v)) is integrated on the positions of the step
// before: on the moving positions, which are its own values, the term vanishes whatever they
// are, and the nodes between the boundaries would be left undetermined. On the positions before
// the step the mover is the harmonic extension of its boundary motion.
void mark_old_geometry(pderec *p) {
    parse_pde *r = p->reader.get();
    systemrec &s = system_of(*p);
    const int32_t count = p->field_vars + p->global_vars;
    s.old_geometry.create(count, count);
    s.old_geometry.fill(0);
    if (!r || !p->timedep) return;
    const variablevector &declared = declared_of(*r).variables;
    for (int32_t v = 1; v <= count && v <= p->field_vars; ++v) {
        const variablerec *d = declared.at(v);
        if (d && d->moving_coordinate && d->div_grad) s.old_geometry[v] = 1;
    }
}

// A batch list read by the parse goes to the run thread, which runs it; any other script
// leaves the thread without one, so that a page whose script stopped being a list runs it.
void take_batch(pderec *p) {
    parse_pde *r = p->reader.get();
    PDEThread *t = PDEThread::of(p);
    if (!r || !t) return;
    t->batch_list = r->batch_list ? 1 : 0;
    if (!r->batch_list) return;
    t->batch_names.move(r->batch_names);
    t->close_delay = r->batch_delay;
    t->terminate_batch.store(0);
}

// The clock of a run without a solver thread, and of every thread not given another.
class system_run_clock : public run_clock {
public:
    void now(datetime &stamp) const override { stamp.set_now(0); }
};

// The OVERSHOOT default that control::sizes falls back on. A constant: every solver thread's
// parse read it while another one wrote it back to the same value.
constexpr double overshoot_default = 0.0005;

// A stage whose subsystem this program does not have ends the run with an error that says so.
[[noreturn]] void missing(const char *what) {
    std::string text =
        std::string("Error: ") + what + " is not part of this build of the program.\nRun Halted.";
    TBtable *table = current_context()->trace;
    throw rt_exception(text.c_str(), table ? table->traceback(10) : "", rt_error);
}

// The evaluator reads the run's mesh through the record's view of it: the view follows the
// mesh the record holds.
void show_mesh_to_evaluator(pderec &p) {
    if (p.data) p.data->mesh = p.mesh.get();
}

// What building the run's domain and mesh asks of the run: its pauses go through the problem
// record (the Continue/Edit question, or the run log of a silent run), its polls are the
// record's, the progress display and pictures the run's.
class problem_domainrun : public domainrun, public problem_part {
public:
    problem_domainrun(pderec &problem, domainviews &pictures)
        : problem_(problem), pictures_(pictures) {}
    void pause_quit(const char *message, bool go_on) override {
        problem_.pause_quit(message, go_on);
    }
    void poll_interrupt() override { problem_.poll_interrupt(); }
    Progress *progress() override { return problem_.progress(); }
    fdrawing *domain_picture() override {
        return problem_.domain_review ? problem_.drawings[0].get() : nullptr;
    }
    domainviews &views() override { return pictures_; }

private:
    pderec &problem_;
    domainviews &pictures_;
};

// The node plot of the run's side panel; nothing for a run without a panel.
class panel_grid_status : public grid_status {
public:
    explicit panel_grid_status(pderec &problem)
        : plot_(problem.side_panel ? shell::statusplot(problem.side_panel, 0) : nullptr) {}
    void set_traces(int32_t traces) override {
        if (plot_) shell::plot_set_traces(plot_, traces);
    }
    void push(double nodes, double cells) override {
        if (!plot_) return;
        const double values[2] = {nodes, cells};
        shell::plot_push(plot_, 2, values);
    }

private:
    StatusPlot *plot_;
};

// The run's plot panel as the plot driver sees it.
class shell_panes : public plot_panes {
public:
    explicit shell_panes(pderec &problem) : panel_(problem.plot_panel) {}
    void display_group(const nvector &panes) override {
        shell::post_displayplotgroup(panel_, panes);
    }
    void display_all() override { shell::post_displayall(panel_); }
    void set_frame(int32_t pane, int32_t frame) override {
        shell::set_paneframe(panel_, pane, frame);
    }
    void set_rotatable(int32_t pane, bool rotatable) override {
        shell::set_rotatable(panel_, pane, rotatable);
    }
    void set_caption(int32_t pane, const char *text) override {
        shell::post_setcaption(panel_, pane, text);
    }
    plotwindowrec *window(int32_t pane) override { return shell::plotwindow(panel_, pane); }
    plotpanel_tasks *tasks() override { return shell::panel_tasks(panel_); }
    const char *banner() const override { return runlink::name_and_version(); }

private:
    PDEPanel *panel_;
};

// What the solvers show of a run: the script's plots, monitors and histories through the plot
// driver, and on a run with a side panel its node, convergence and error plots, the linear
// solver's convergence among them. The points pushed one per trace and those pushed at the
// next x share one count per plot, so that the traces of a plot keep in step.
class panel_views : public plot_driver, public convergence_display {
public:
    explicit panel_views(pderec &problem) : panel_(problem.side_panel), panes_(problem) {
        panes = &panes_;
    }
    void set_traces(pderec &, int32_t plot, int32_t traces) override {
        if (StatusPlot *s = at(plot)) shell::plot_set_traces(s, traces);
        restart_x(plot);
    }
    void restart(pderec &, int32_t plot, int32_t traces) override {
        if (StatusPlot *s = at(plot)) shell::plot_restart(s, traces);
        restart_x(plot);
    }
    // Both set-ups start their traces with a point at x = 1.
    void setup_convergence(pderec &, double tolerance, int32_t traces) override {
        if (StatusPlot *s = at(convergence_plot))
            shell::plot_setup_convergence(s, tolerance, traces);
        restart_x(convergence_plot, 1);
    }
    void setup_error(pderec &, double limit, double tolerance, int32_t traces) override {
        if (StatusPlot *s = at(error_plot)) shell::plot_setup_error(s, limit, tolerance, traces);
        restart_x(error_plot, 1);
    }
    void push_next(pderec &, int32_t plot, int32_t trace, double value) override {
        StatusPlot *s = at(plot);
        if (!s) return;
        shell::plot_push_xy(s, trace, ++next_x_[plot], value);
    }
    void push(pderec &, int32_t plot, int32_t count, const double *values) override {
        StatusPlot *s = at(plot);
        if (!s) return;
        shell::plot_push(s, count, values);
        ++next_x_[plot];
    }
    void append_value(float value) override {
        StatusPlot *s = at(convergence_plot);
        if (!s) return;
        shell::plot_push_xy(s, 0, ++next_x_[convergence_plot], value);
        shell::plot_sync(s);
    }
    void sync(pderec &, int32_t plot) override {
        if (StatusPlot *s = at(plot)) shell::plot_sync(s);
    }

private:
    StatusPlot *at(int32_t plot) const {
        return panel_ && plot >= 0 && plot <= 3 ? shell::statusplot(panel_, plot) : nullptr;
    }
    void restart_x(int32_t plot, double at = 0) {
        if (plot >= 0 && plot <= 3) next_x_[plot] = at;
    }
    SidePanel *panel_;
    shell_panes panes_;
    double next_x_[4] = {0, 0, 0, 0};
};

// The domain of a 1D or 2D script built from the records the reader left: flat sheets for its
// regions, then the construction; the region count goes into the record.
void build_plane_domain(pderec &p) {
    domainspec &d = *p.domain3;
    trvnTLS *record = trvnTLS::current();
    evaluator own;
    evaluator &ev = record && record->problem == &p ? record->evaluators[0] : own;
    domainbuild build = problem_build(p, ev);
    d.phoney_sheets();
    if (p.dimension == 1)
        d.build_1d_domain(build);
    else
        d.build_2d_domain(build);
    p.regions = d.regions.count;
}

// The solvers and the final plots draw through the run's views: the plot driver with the
// side panel's status plots, unless a caller lent others.
void ensure_views(pderec &p) {
    solutionrec &s = solution_of(p);
    if (s.views) return;
    s.own_views = std::make_unique<panel_views>(p);
    s.views = s.own_views.get();
}

void flush_outputs(pderec *problem) {
    PDEThread *t = PDEThread::of(problem);
    if (!t) return;
    if (t->run_log) fflush(t->run_log);
    if (t->context->debug) fflush(t->context->debug);
}

} // namespace

const run_clock &system_clock() {
    static const system_run_clock clock;
    return clock;
}

// ---- the program's stages ----

// The script reader: one per problem record, made by the first parse and kept.
bool run_stages::open_script(pderec *p) {
    if (!p->reader) p->reader.reset(new parse_pde(p));
    PDEThread *t = PDEThread::of(p);
    bstring path;
    if (t)
        path.copy(t->script_path);
    else
        path.assign_concat(p->folder.text, p->name.text, ".pde");
    return p->reader->initialize(path.text, nullptr);
}

void run_stages::parse_script(pderec *p) {
    PDEThread *t = PDEThread::of(p);
    p->reader->batch_slave = t && t->batch_slave;
    p->reader->parse_script(current_context()->debug, runlink::current_switches().presets);
    take_batch(p);
}

int32_t run_stages::grid1d(pderec *p) {
    build_plane_domain(*p);
    panel_grid_status status(*p);
    const int32_t next_state = mesher1::grid1d(*p, &status);
    p->mesh->find_bounds();
    return next_state;
}

int32_t run_stages::grid2d(pderec *p) {
    build_plane_domain(*p);
    panel_grid_status status(*p);
    const int32_t next_state = mesher2::grid2d(*p, &status);
    p->mesh->find_bounds();
    return next_state;
}

int32_t run_stages::grid3d(pderec *p) {
    panel_grid_status status(*p);
    const int32_t next_state = mesher3::grid3d(*p, &status);
    p->mesh->find_bounds();
    return next_state;
}

void run_stages::analyze(pderec *p) {
    if (!p->formulation) missing("The equation analysis");
    // The evaluator weighs the upwinding by the script's UPFACTOR (0: none) and, under
    // DEBUG(DIVTRAP), stops at a negligible divisor.
    if (p->data) {
        p->data->upfactor = p->select.upfactor;
        p->data->divtrap = p->select.divtrap;
    }
    control::prepare_formulation(p);
    p->formulation->analyze_eq(p);
}

// The solvers work on the run's worker pool; the values they start from are the stage's
// initial values (a later stage keeps the last stage's solution unless told otherwise).
void run_stages::initial_values(pderec *p) {
    PDEThread *t = PDEThread::of(p);
    system_of(*p).pool = t ? t->pool : nullptr;
    // The linear solver shows its convergence in the run's convergence plot, when the run's
    // views have one.
    ensure_views(*p);
    system_of(*p).display = dynamic_cast<convergence_display *>(solution_of(*p).views);
    init::initial_val(p, p->timedep ? p->start_time : 0.0);
}

// A steady run where the last solve of any equation set stopped above its tolerance has said
// so in the run log; it ends as a failure, whatever the mesh loop made of it, and the files
// written from its solution carry the unconverged mark.
int32_t run_stages::steady_state(pderec *p) {
    const int32_t next_state = cgsolve::ss_shell(p);
    if (!solution_of(*p).converged) {
        p->unconverged = 1;
        if (PDEThread *t = PDEThread::of(p)) t->mark_unconverged();
    }
    return next_state;
}

// Passes that ended at their limit above the tolerance leave the solution as it is and make
// the run a failure; the files written from it carry the unconverged mark.
int32_t run_stages::eigenvalues(pderec *p) {
    const int32_t next_state = eigensol::do_eigen(p);
    if (p->solution && !p->solution->converged) {
        p->unconverged = 1;
        if (PDEThread *t = PDEThread::of(p)) t->mark_unconverged();
    }
    return next_state;
}

int32_t run_stages::time_stepper(pderec *p) {
    timsolve stepper(*p);
    return stepper.evolve();
}

// The plots of a steady stage's end: a history point at the stage number when the run has
// stages, the eigenmode pages or the plot list, then the exports.
void run_stages::final_plots(pderec *p) {
    ensure_views(*p);
    solution_views &views = views_of(*p);
    if (p->stage_count > 1) views.history_point(*p, dvector(), double(p->stage));
    if (p->eigen)
        views.show_eig_plots(*p, p->plots, 0);
    else
        views.show_plots(*p, p->plots);
    views.do_exports(*p, p->exports);
}

void run_stages::close_exports(pderec *p) {
    exporter::close_exports(*p);
    // Sets kept for a stage that never took them back.
    if (PDEThread *t = PDEThread::of(p)) plot::close_saved_sets(t->history_saves);
}

// Each monitor and plot gets its pane, caption and 3D view; each plot (and each monitor with
// HARDMONITOR) its place in the stored-plot groups.
void run_stages::initialize_plots(pderec *p) {
    // A run with a plot panel: the status pane's drawing, and the views through which the
    // status views mark it as one to turn, before the domain and the mesh are built.
    if (p->plot_panel) {
        if (!p->drawings[0])
            p->drawings[0].reset(new fdrawing(shell::plotwindow(p->plot_panel, 0), &p->styles[0],
                                              shell::panel_tasks(p->plot_panel)));
        ensure_views(*p);
    }
    int32_t stored = p->eigen ? 1 : 0;
    // In an eigenvalue problem both pane lists begin with the eigenvalue list's pane, which
    // no record takes.
    const int32_t first = p->eigen ? 2 : 1;
    auto number = [&](const nvector &list, const nvector &panes, bool stores) {
        for (int32_t i = 1; i <= list.length(); ++i) {
            plotrec *record = p->plot_records.at(list[i]);
            if (!record) continue;
            plotrecstate &state = plot::state_of(*record);
            const int32_t at = i + first - 1;
            state.pane = uint16_t(at <= panes.length() ? panes[at] : 0);
            if (stores) state.stored_number = uint16_t(++stored);
            const bstring title = record->labels.length >= 1 ? record->labels.data[1] : bstring();
            if (p->eigen)
                control::eig_caption(p, record->mode, state.pane, title);
            else
                shell::post_setcaption(p->plot_panel, state.pane, title.text ? title.text : "");
            shell::set_paneview(p->plot_panel, state.pane, record);
        }
    };
    number(p->monitors, p->monitor_panes, p->select.hardmonitor != 0);
    number(p->plots, p->plot_panes, true);
}

// The next stage samples its plots afresh and computes every FIT, integral and point value
// again: a staged value changes what they are made of (a VAL's point, say) whether or not
// the stage's solution reaches them.
void run_stages::next_stage(pderec *p) {
    plotbase::invalidate_plotmeshes(p->plot_bases);
    if (p->fit_work) fits_of(*p).invalidate_fits(1, 0);
}

// A stage that parses the script again makes new plot records: the solver thread keeps the
// history curves, times and plot counts of the old ones meanwhile.
void run_stages::save_histories(pderec *p) {
    if (PDEThread *t = PDEThread::of(p))
        plot::save_histories(p->plot_records, t->history_saves, p->history_times);
}

void run_stages::restore_histories(pderec *p) {
    if (PDEThread *t = PDEThread::of(p))
        plot::restore_histories(p->plot_records, t->history_saves, p->history_times);
}

void run_stages::restart_dump(pderec *p, bstring &path) {
    plot::restart_dump(*p, path);
}

run_stages &program_stages() {
    static run_stages stages;
    return stages;
}

run_stages &control::stages_of(pderec *problem) {
    PDEThread *t = PDEThread::of(problem);
    return t ? *t->stages : program_stages();
}

void control::clock_time(pderec *problem, datetime &stamp) {
    if (problem && problem->thread)
        problem->thread->now(stamp);
    else
        system_clock().now(stamp);
}

// ---- the stages ----

int32_t control::do_parse(pderec *problem) {
    traced trace("control::do_parse");
    PDEThread *t = PDEThread::of(problem);
    build_header(problem);
    if (t && t->run_log) {
        fprintf(t->run_log, "\nSTART %s%s\n", problem->folder.text ? problem->folder.text : "",
                problem->header.text ? problem->header.text : "");
        fflush(t->run_log);
    }
    int32_t result = parse_file(problem);
    problem->errlim_name = find_magic(problem, "ERRLIM");
    problem->xerrlim_name = find_magic(problem, "XERRLIM");
    problem->terrlim_name = find_magic(problem, "TERRLIM");
    if (t && t->batch_list) return pdebatchrun;
    if (runlink::current_switches().parse_only) return pdedone;
    if (result != pdeparsed) return result;
    set_debug(problem);
    aliases(problem);
    initialize_plots(problem);
    if (t && problem->stage <= 1) {
        datetime now;
        clock_time(problem, now);
        t->last_elapsed = 0;
        t->run_start = now.time;
        if (t->worker_count > 8) t->worker_count = 8;
        if (t->run_log) {
            fprintf(t->run_log, "Using %d Thread(s)\n", t->worker_count);
            fflush(t->run_log);
        }
    }
    return result;
}

int32_t control::parse_file(pderec *problem) {
    traced trace("control::parse_file");
    run_stages &stages = stages_of(problem);
    PDEThread *t = PDEThread::of(problem);
    errno = 0; // what the system says of a script that cannot be read, and nothing older
    if (!stages.open_script(problem)) {
        const int error = errno;
        std::string text = std::string("Can't Open File: ") +
                           (t && t->script_path.text ? t->script_path.text : "");
        if (!problem->quiet && !runlink::current_switches().silent)
            runlink::warningmsg("ERROR", text.c_str());
        // A run that ends here has read nothing: its log says why, as any failed run's does.
        if (t) {
            if (error != 0) text += "\n" + system_reason(error);
            t->log_report(("***** " + text + "\n").c_str());
            t->mark_failed();
        }
        return pdeclose;
    }
    preset(problem);
    stages.parse_script(problem);
    // The mesh's geometry options as the script set them: the preset gave the mesh the
    // defaults before the script was read.
    if (compmesh *m = problem->mesh.get()) {
        m->curvegrid = problem->select.mesh.curvegrid;
        m->curveall = problem->select.mesh.curveall;
    }
    take_equations(problem);
    take_variables(problem);
    return pdeparsed;
}

int32_t control::do_gridgen(pderec *problem) {
    traced trace("control::do_gridgen");
    sizes(problem);
    int32_t next_state = pdegridded;
    switch (problem->dimension) {
    case 1:
        next_state = stages_of(problem).grid1d(problem);
        break;
    case 2:
        next_state = stages_of(problem).grid2d(problem);
        break;
    case 3:
        next_state = stages_of(problem).grid3d(problem);
        break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "ILLEGAL DIMENSION %d", problem->dimension);
        Thrower::internal_error(text);
    }
    }
    show_mesh_to_evaluator(*problem);
    ulinks(problem);
    // The status lines and every group of the stored plots carry the counts of the mesh, in
    // every kind of run: the solvers only update them when they change the mesh.
    if (const compmesh *m = problem->mesh.get()) {
        problem->nodes = m->NODES;
        problem->cells = m->NCELLS;
        problem->nodes_at_limit = m->at_node_limit() ? 1 : 0;
        problem->do_status(problem->timedep ? 2 : (problem->eigen ? 3 : 1));
    }
    return next_state;
}

int32_t control::do_analyze(pderec *problem) {
    traced trace("control::do_analyze");
    refuse_steady_motion(problem);
    mark_old_geometry(problem);
    stages_of(problem).analyze(problem);
    return pdeanalyzed;
}

int32_t control::do_runjob(pderec *problem) {
    traced trace("control::do_runjob");
    run_stages &stages = stages_of(problem);
    // Each stage's outputs are named by its own verdict.
    problem->unconverged = 0;
    if (problem->stage > 1 && problem->select.stagegrid) stages.restore_histories(problem);
    if (problem->field_vars + problem->global_vars == 0) return pdesolved;
    ensure_views(*problem);
    stages.initial_values(problem);
    if (problem->select.debug_init >= 2) {
        runlink::infomsg(nullptr, "INIT=2 Halts.");
        return pdesolved;
    }
    if (problem->timedep) {
        if (problem->select.moving && !problem->select.prefer_speed) {
            if (problem->select.newton < 3) problem->select.newton = 3;
            problem->select.rematrix = 1;
        }
        return stages.time_stepper(problem);
    }
    if (problem->eigen) {
        return stages.eigenvalues(problem);
    }
    return stages.steady_state(problem);
}

int32_t control::do_finalplots(pderec *problem) {
    traced trace("control::do_finalplots");
    if (problem->timedep) return pdeendstage;
    PDEThread *t = PDEThread::of(problem);
    auto stored_bytes = [t] {
        return t && t->plot_stream.state == bfilio::writing
                   ? t->plot_stream.position + t->plot_stream.used
                   : int64_t(0);
    };
    const int64_t stored_before = stored_bytes();
    stages_of(problem).final_plots(problem);
    if (!problem->unconverged) return pdeendstage;
    // The run log names every file written from the values that did not converge.
    if (t && stored_bytes() > stored_before) t->unconverged_plots = 1;
    bstringvector &files = problem->unconverged_files;
    for (int32_t i = 1; i <= files.length; ++i)
        if (t) t->log_unconverged(files.data[i].text);
    files.release(true);
    return pdeendstage;
}

int32_t control::do_nextstage(pderec *problem) {
    traced trace("control::do_nextstage");
    PDEThread *t = PDEThread::of(problem);
    FILE *debug = current_context()->debug;
    if (debug) {
        fprintf(debug, "DO_NEXTSTAGE pde %p  MAXSTAGE=%d\n", static_cast<void *>(problem),
                problem->stage_count);
        fflush(debug);
    }
    if (problem->stage_count > 1 && t) {
        t->log_elapsed_time(nullptr, nullptr);
        if (t->run_log) {
            fprintf(t->run_log, "END STAGE %d\n", problem->stage);
            fflush(t->run_log);
        }
    }
    const runlink::switches sw = runlink::current_switches();
    // Every stage of an eigenvalue run leaves its own list.
    if (problem->eigen) eig_write(problem);
    if (problem->stage < problem->stage_count && problem->stop_request.load() <= 101) {
        problem->test_interrupt();
        bool go_on =
            problem->select.autostage || problem->quiet || sw.silent || runlink::ask_next_stage(t);
        if (go_on) {
            ++problem->stage;
            int32_t next_state = pdegridded;
            if (problem->select.stagegrid) {
                stages_of(problem).save_histories(problem);
                next_state = pdedefined;
            }
            stages_of(problem).next_stage(problem);
            problem->next_stage = 1;
            return next_state;
        }
    }
    stages_of(problem).close_exports(problem);
    if (t) t->close_plot_stream(true);
    problem->do_status(problem->timedep ? 2 : (problem->eigen ? 3 : 1));
    datetime now;
    clock_time(problem, now);
    bstring stamp;
    now.stamp_text(stamp);
    // A run that ends on values that did not converge has failed, as its exit code says in a
    // silent run: its end must not look like a result's on the desktop either.
    problem->report("--DONE--", t && t->unconverged_stage ? "UNCONVERGED" : "");
    runlink::status_changed(problem, problem->report_values.length);
    if (t) {
        t->log_elapsed_time(nullptr, nullptr);
        if (t->run_log) fprintf(t->run_log, "--DONE-- %s\n", stamp.text);
    }
    flush_outputs(problem);
    runlink::progress_idle(t);
    if (!problem->quiet && !sw.quit_at_end && problem->select.notify_done)
        runlink::infomsg(runlink::product_name(), "DONE\nClick to continue");
    return pdedone;
}

int32_t control::do_stop(pderec *problem, int32_t) {
    traced trace("control::do_stop");
    if (problem->eigen) eig_write(problem);
    stages_of(problem).close_exports(problem);
    PDEThread *t = PDEThread::of(problem);
    if (t) t->log_elapsed_time("--STOP--\n", nullptr);
    flush_outputs(problem);
    return pdeendstage;
}

int32_t control::do_close(pderec *problem) {
    traced trace("control::do_close");
    PDEThread *t = PDEThread::of(problem);
    datetime now;
    clock_time(problem, now);
    bstring stamp;
    now.stamp_text(stamp);
    if (t) {
        t->log_elapsed_time(nullptr, nullptr);
        if (t->run_log) fprintf(t->run_log, "END %s\n", stamp.text);
    }
    // A run ended by an interrupt or an error has not closed its exports: a file kept open
    // between exports gets its last header here.
    stages_of(problem).close_exports(problem);
    flush_outputs(problem);
    if (t && !runlink::current_switches().parse_only) t->close_plot_stream();
    return pdeidle;
}

// ---- preparation of the record ----

pderec *control::make_problem(run_thread *thread, const bstring &name, const bstring &folder,
                              int32_t stage, bool quiet) {
    traced trace("control::make_problem");
    // The plot floor draws the domain and its mesh while a run builds them; its views keep no
    // state, so every run shares them.
    static plot_domainviews pictures;
    auto problem = std::make_unique<pderec>(thread, name, folder, stage, quiet);
    pderec &p = *problem;
    // A triangle mesh that keeps node sizes and periodic images, not time-dependent until the
    // run job says so.
    p.mesh.reset(new compmesh(&p, basisfun::tri3, true, true));
    p.mesh->timedep = 0;
    p.mesh->surface = 1;
    p.domain3.reset(new domainspec(&p));
    p.domain3->views = &pictures;
    // The domain's and the mesh's builds pause, poll and draw through the record.
    auto host = std::make_unique<problem_domainrun>(p, pictures);
    p.domain3->run = host.get();
    p.domain_host.reset(host.release());
    // The mesh-spacing expressions that the formulation collects from the script.
    p.domain3->size_controls = &p.formulation->spacings;
    // The mesh belongs to the domain, which answers which node sits on a joint from it.
    p.mesh->attach_domain(p.domain3.get());
    p.domain_source = p.domain3.get();
    install_fits(p);
    p.mesh_transfer.reset(new mesh_transfer_rec());
    show_mesh_to_evaluator(p);
    return problem.release();
}

void control::preset(pderec *problem) {
    traced trace("control::preset");
    pderec &p = *problem;
    p.flag1 = p.flag2 = 0;
    p.eigen = p.timedep = 0;
    p.solution_basis = 5;
    for (bstring &a : p.alias)
        a.assign(nullptr);
    p.dimension = p.order = p.equations = p.field_vars = p.global_vars = 0;
    p.constraints = p.total_vars = p.total_kinds = p.regions = p.plot_count = 0;
    p.regrids = p.refine_limit = p.subspace = p.cycle = p.eqset = 0;
    p.rms_error = p.max_error = 1.0;
    select_preset(p.select, runlink::current_switches().threads);
    p.squeeze = 0;
    if (p.thread) p.thread->worker_count = runlink::current_switches().threads;
    // The domain's merge distances and fuzz come only from the script's settings.
    if (domainspec *d = p.domain3.get()) {
        d->bounds.reset();
        d->take_selects(p.select.domain);
    }
    // The run's mesh: its options as the settings preset them, sizes kept, no split codes
    // recorded, arrays growing by 4096 rows, no cell search built yet.
    if (compmesh *m = p.mesh.get()) {
        m->curvegrid = p.select.mesh.curvegrid;
        m->curveall = p.select.mesh.curveall;
        m->scaled = m->surface = 1;
        m->timedep = m->debug = 0;
        m->node_block = m->cell_block = 4096;
        m->longest_edge_first = 1;
        m->finder.clear();
    }
    if (p.names.depth > 0) p.names.release(true);
}

void control::sizes(pderec *problem) {
    traced trace("control::sizes");
    pderec &p = *problem;
    selectrec &s = p.select;
    // Defaults of the options the script left at 0.
    if (s.aspect == 0) s.aspect = 2.0;
    if (s.grow3 == 0) s.grow3 = 0.25;
    if (s.grow2 == 0) s.grow2 = p.dimension == 3 ? s.grow3 : 0.3;
    if (s.gridarc == 0) s.gridarc = 30.0;
    if (s.ngrid == 0) s.ngrid = p.dimension == 1 ? 100 : (p.dimension == 3 ? 10 : 15);
    if (s.mergerr < 0) s.mergerr = 0.01;
    if (s.curvature < 0) s.curvature = s.gridarc;
    // The constraint count from the formulation (the region count came with the domain):
    // the structure, the assembly and the residual give each constraint its row by it.
    p.constraints = p.formulation ? p.formulation->constraints.count : 0;
    // Basis codes by dimension and order.
    int32_t order = s.order >= 1 && s.order <= 3 ? s.order : 1;
    p.order = order;
    if (p.dimension >= 1 && p.dimension <= 3) {
        static const int32_t first_code[4] = {0, 1, 4, 8};
        p.solution_basis = static_cast<uint8_t>(first_code[p.dimension] + order - 1);
        p.geometry_basis = static_cast<uint8_t>(first_code[p.dimension]);
    }
    // Limits and totals.
    p.refine_limit = s.gridlimit;
    p.total_vars = p.field_vars + p.global_vars;
    p.total_kinds = p.total_vars + p.constraints;
    // The centre of a cell in barycentric coordinates.
    for (double &c : p.centre)
        c = 0.0;
    if (p.dimension == 1) {
        p.centre[0] = p.centre[1] = 0.5;
    } else if (p.dimension == 2) {
        p.centre[0] = p.centre[1] = 1.0 / 3.0;
        p.centre[2] = 1.0 - p.centre[0] - p.centre[1];
    } else if (p.dimension == 3) {
        p.centre[0] = p.centre[1] = p.centre[2] = p.centre[3] = 0.25;
    }
    // One value per constraint, 1.0.
    p.constraint_one.resize(p.constraints, p.constraints);
    for (int32_t i = 1; i <= p.constraints; ++i)
        p.constraint_one[i] = 1.0;
    // The status plots' width.
    if (s.status_window <= 0) s.status_window = 200;
    shell::set_plotwindow(p.side_panel, s.status_window);
    // By run kind.
    if (p.timedep) {
        if (s.changelim < 0) s.changelim = 0.1;
        p.tr_status();
    } else if (p.eigen) {
        int32_t wanted = s.modes + 8 < 2 * s.modes ? s.modes + 8 : 2 * s.modes;
        p.subspace = s.subspace > 0 ? s.subspace : wanted;
        p.eigenvalues.resize(s.modes, s.modes);
        if (s.changelim < 0) s.changelim = 0.5;
        p.eig_status();
    } else {
        if (s.changelim < 0) s.changelim = 0.5;
        p.ss_status();
    }
    // SQUEEZE unset squeezes the matrices of problems with more than four variables.
    if (s.squeeze == select_on)
        p.squeeze = 1;
    else if (s.squeeze == select_unset)
        p.squeeze = p.field_vars > 4 ? 1 : 0;
    else
        p.squeeze = 0;
    // The progress display is active again; the panel lays out its new lines.
    if (Progress *progress = shell::progress(p.side_panel)) progress->active.store(1);
    shell::resize(p.side_panel);
    // End time, overshoot and its degraded variant.
    if (s.endtime == 0) s.endtime = p.end_time;
    if (s.overshoot <= 0) s.overshoot = p.eigen ? 1e-6 : overshoot_default;
    if (s.degradecg < 0) s.degradecg = s.overshoot;
}

// The script's print-grid request asks the mesh build for its extra grid reports.
void control::set_debug(pderec *problem) {
    if (compmesh *m = problem->mesh.get()) m->debug = problem->select.print_grid ? 1 : 0;
}

void control::aliases(pderec *problem) {
    pderec &p = *problem;
    for (int32_t i = 0; i < 3; ++i)
        if (p.alias[i].length == 0 && p.coord_names.length > i)
            p.alias[i].copy(p.coord_names.data[i + 1]);
    if (p.alias[3].length == 0) {
        if (p.stage_count != 0)
            p.alias[3].assign("STAGE");
        else if (p.coord_names.length > 3)
            p.alias[3].copy(p.coord_names.data[4]);
    }
}

void control::build_header(pderec *problem) {
    traced trace("control::build_header");
    datetime now;
    clock_time(problem, now);
    if (PDEThread *t = PDEThread::of(problem)) t->start_stamp = now;
    now.stamp_text(problem->timestamp);
    problem->header.assign_concat(problem->name.text, ".pde", "  ", problem->timestamp.text);
}

int32_t control::find_magic(pderec *problem, const char *name) {
    bstring key(name);
    SYMnode *entry = problem->names.find(key, key.hash());
    return entry ? static_cast<idrec *>(entry)->code : 0;
}

// The solution's nodal vectors that exist (the evaluator's view holds them) follow the mesh's
// node set from now on: a steady-state run's current solution; a time-dependent run's also
// its time derivative and the earlier time levels; an eigenvalue run's eigenvectors. Each
// field variable's vector is linked; a global variable's single value is not nodal.
void control::ulinks(pderec *problem) {
    traced trace("control::ulinks");
    pderec &p = *problem;
    compmesh *m = p.mesh.get();
    problemdata *d = p.data;
    if (!m || !d) return;
    m->ULIST.unlink_all();
    auto link_set = [&](dvector2 *set) {
        if (!set) return;
        const int32_t fields = set->count() < p.field_vars ? set->count() : p.field_vars;
        for (int32_t v = 1; v <= fields; ++v)
            m->link_values((*set)[v]);
    };
    if (p.eigen) {
        if (d->eigenvectors)
            for (int32_t mode = 1; mode <= d->eigenvector_count; ++mode)
                link_set(d->eigenvectors[mode]);
        return;
    }
    link_set(d->current_set);
    if (!p.timedep) return;
    link_set(d->deriv_set);
    for (dvector2 *level : d->history)
        link_set(level);
}

namespace control {

bool build_newfile(FILE *stream) {
    static const char *const lines[] = {
        "{ Fill in the following sections (removing comment marks ! if necessary),",
        "  and delete those that are unused.}",
        "TITLE 'New Problem'     { the problem identification }",
        "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }",
        "VARIABLES        { system variables }",
        "  u              { choose your own names }",
        "! SELECT         { method controls }",
        "! DEFINITIONS    { parameter definitions }",
        "! INITIAL VALUES",
        "EQUATIONS        { PDE's, one for each variable }",
        "  div(grad(u))=0 { one possibility }",
        "! CONSTRAINTS    { Integral constraints }",
        "BOUNDARIES       { The domain definition }",
        "  REGION 1       { For each material region }",
        "    START(0,0)   { Walk the domain boundary }",
        "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE",
        "! TIME 0 TO 1    { if time dependent }",
        "MONITORS         { show progress }",
        "PLOTS            { save result displays }",
        "  CONTOUR(u)",
        "END",
    };
    bool written = true;
    for (const char *line : lines)
        written = fprintf(stream, "%s\n", line) >= 0 && written;
    return written;
}

} // namespace control
