#include "run/control.h"

#include <mutex>

#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/problemhooks.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"
#include "expr/evaluation/trvntls.h"
#include "script/rdtable.h"
#include "script/rdequations.h"
#include "script/rdpde.h"
#include "script/rdvars.h"
#include "script/readerhooks.h"
#include "script/switches.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "run/configrec.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runlink.h"
#include "run/shell.h"
#include "baselib/runtime/progress.h"

namespace {

// What the reader needs of its problem record.
displaytable *problem_scopes(pderec *p) {
    return &p->names;
}
const char *problem_folder(pderec *p) {
    return p->folder.text ? p->folder.text : "";
}
int32_t problem_stage(pderec *p) {
    return p->stage > 0 ? p->stage : 1;
}
void problem_coded(pderec *p, bool coded) {
    p->coded = coded ? 1 : 0;
}
void problem_stage_dependent(pderec *p) {
    p->select.stagegrid = 1;
}

selectrec *problem_select(pderec *p) {
    return &p->select;
}
bstring *problem_alias(pderec *p, int32_t axis) {
    return axis >= 0 && axis < 4 ? &p->alias[axis] : nullptr;
}
bstringvector *problem_delete_list(pderec *p) {
    return p->thread ? &p->thread->delete_list : nullptr;
}
void problem_stage_count(pderec *p, int32_t count) {
    p->stage_count = count;
}
void problem_eigen(pderec *p, bool eigen) {
    p->eigen = eigen ? 1 : 0;
}
void problem_threads(pderec *p, int32_t count) {
    if (p->thread) p->thread->worker_count = count;
}
// RANDOM_SEED seeds the generator that RANDOM draws from: the problem's own.
ranfstate *problem_random(pderec *p) {
    return p->data ? &p->data->random : nullptr;
}
void problem_textsize(pderec *p, int32_t size, int32_t size2) {
    p->set_textsize(size, size2);
}
void problem_font(pderec *p, int32_t font) {
    p->allfonts(font);
}
void problem_font_named(pderec *p, const char *name) {
    p->allfonts(name);
}
// The declaring sections write these fields of the record; the script's TITLE is its
// further text.
void problem_fields_of(pderec *p, problem_fields &f) {
    f.dimension = &p->dimension;
    f.field_vars = &p->field_vars;
    f.global_vars = &p->global_vars;
    f.stage_count = &p->stage_count;
    f.timedep = &p->timedep;
    f.title = &p->further_text;
    f.var_names = &p->var_names;
    f.coord_names = &p->coord_names;
    f.metric = p->metric;
}
// Told once per user, for good: the preferences keep the answer.
bool problem_scalar_notice(pderec *) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (preferences.scalar_notice) return false;
    preferences.scalar_notice = 1;
    config::write_config(preferences);
    return true;
}
bool problem_timedep(pderec *p) {
    return p->timedep != 0;
}
void problem_set_timedep(pderec *p, const textlocator &where) {
    if (p->reader) rdexpr::set_timedep(*p->reader, where);
}
bstring *problem_variable_name(pderec *p, int32_t number) {
    return number >= 1 && number <= p->var_names.length ? &p->var_names.data[number] : nullptr;
}

void problem_time_range(pderec *p, double *start, double *end) {
    *start = p->start_time;
    *end = p->end_time;
}
int32_t problem_modes(pderec *p) {
    return p->select.modes;
}
// A parameter's value for file names: evaluated by the calling thread's evaluator when it is
// bound to this problem; a definition that cannot be evaluated here gives no value.
bool problem_param_value(pderec *p, int32_t index, double *value) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls || tls->problem != p) return false;
    try {
        *value = tls->evaluators[0].param_value(index);
    } catch (const rt_exception &) {
        return false;
    }
    return true;
}

// The evaluator's view of the record, brought up to date with the record's sizes at each bind.
problemdata *problem_view(pderec *p) {
    problemdata *d = p->data;
    if (!d) return nullptr;
    d->problem = p;
    d->formulation = p->formulation;
    d->params = p->formulation ? &p->formulation->params : nullptr;
    d->dimension = p->dimension;
    d->basis = p->solution_basis;
    d->stage = p->stage_count > 0 ? p->stage : 0;
    d->time = p->time;
    d->timestep = p->timestep;
    return d;
}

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

// What expression rewriting reads of the record. The FIT records' trees come from the
// formulation's fit list; the rest of the FIT and VAL services (fit_applies,
// store_val_derivative), the per-variable global flags
// (global_variable) and integral differentiation are the equation analysis's and the fitting
// layer's to register: the record does not hold them.
formulas *problem_formulation(pderec *p) {
    return p->formulation;
}
tree *problem_fit_tree(pderec *p, int32_t record, int32_t compartment, int32_t column) {
    if (!p->formulation || record < 1 || record > p->formulation->fits.count) return nullptr;
    return p->formulation->fits.find_fit_tree(record, compartment, column);
}
bool problem_global_variable(pderec *p, int32_t v) {
    return v > p->field_vars && v <= p->field_vars + p->global_vars;
}
bool problem_fit_uses_args(pderec *p, int32_t record) {
    if (!p->formulation || record < 1 || record > p->formulation->fits.count) return false;
    return p->formulation->fits[record].argdep != 0;
}
paramtable *problem_params(pderec *p) {
    return p->formulation ? &p->formulation->params : nullptr;
}
int32_t problem_dimension(pderec *p) {
    return p->dimension;
}
int32_t problem_run_stage(pderec *p) {
    return p->stage_count > 0 ? p->stage : 0;
}
metricrec *problem_metric(pderec *p) {
    return p->metric;
}
bool problem_voljac_varies(pderec *p) {
    return p->select.moving != 0;
}
uint8_t problem_basis(pderec *p) {
    return p->solution_basis;
}

// What the formulation reads of the record. Compartments, equation sets, nonlinear marks,
// the FORMULAS listing level and progress are registered by the mesh and equation layers.
int32_t formulation_fields(pderec *p) {
    return p->field_vars;
}
int32_t formulation_globals(pderec *p) {
    return p->global_vars;
}
bool formulation_coded(pderec *p) {
    return p->coded != 0;
}
bool formulation_eigen(pderec *p) {
    return p->eigen != 0;
}
const char *formulation_variable(pderec *p, int32_t v) {
    bstring *name = problem_variable_name(p, v);
    return name ? name->text : nullptr;
}

// Tree listings name coordinates and variables after the problem the printing thread works on.
pderec *printing_problem() {
    trvnTLS *tls = trvnTLS::current();
    return tls ? tls->problem : nullptr;
}
const char *tree_coordinate(int32_t axis) {
    pderec *p = printing_problem();
    if (!p || axis < 1 || axis > p->coord_names.length) return nullptr;
    return p->coord_names.data[axis].text;
}
const char *tree_variable(int32_t v) {
    pderec *p = printing_problem();
    return p ? formulation_variable(p, v) : nullptr;
}

// A table whose dependency is the time coordinate makes the problem time dependent.
bool table_time_coordinate(pderec *p, const bstring &name, const textlocator &where) {
    if (p->coord_names.length < 4 || !name.text) return false;
    const char *time = p->coord_names.data[4].text;
    if (!time || strcasecmp(time, name.text) != 0) return false;
    problem_set_timedep(p, where);
    return p->timedep != 0;
}

formulas *create_formulation(pderec *p) {
    return new formulas(p);
}
void delete_formulation(formulas *f) {
    delete f;
}

// Registered once, before the first record is made: every hook by which the lower folders
// reach the problem record.
void install_problem_hooks() {
    pderec_hooks ph = current_pderec_hooks();
    if (!ph.create_formulation) {
        ph.create_formulation = create_formulation;
        ph.delete_formulation = delete_formulation;
    }
    set_pderec_hooks(ph);

    solver_record_hooks sr;
    sr.create = trvnTLS::create;
    sr.setup = bind_solver_record;
    sr.destroy = trvnTLS::destroy;
    set_solver_record_hooks(sr);

    evaluator_hooks eh = current_evaluator_hooks();
    eh.data = problem_view;
    eh.table_view = table_view_of;
    eh.lock_array = formulas_lock_array;
    eh.lock_matrix = formulas_lock_matrix;
    set_evaluator_hooks(eh);

    problem_hooks prh = current_problem_hooks();
    prh.formulation = problem_formulation;
    prh.find_fit_tree = problem_fit_tree;
    prh.fit_uses_args = problem_fit_uses_args;
    prh.global_variable = problem_global_variable;
    prh.params = problem_params;
    prh.dimension = problem_dimension;
    prh.stage = problem_run_stage;
    prh.metric = problem_metric;
    prh.voljac_varies = problem_voljac_varies;
    prh.basis_selector = problem_basis;
    set_problem_hooks(prh);

    formulation_hooks fh = current_formulation_hooks();
    fh.field_count = formulation_fields;
    fh.global_count = formulation_globals;
    fh.coded = formulation_coded;
    fh.eigen_problem = formulation_eigen;
    fh.variable_name = formulation_variable;
    set_formulation_hooks(fh);

    tree_name_hooks th;
    th.coordinate_name = tree_coordinate;
    th.variable_name = tree_variable;
    set_tree_name_hooks(th);

    table_hooks tb;
    tb.time_coordinate = table_time_coordinate;
    set_table_hooks(tb);
}

std::once_flag reader_hooks_installed;

void install_reader_hooks() {
    std::call_once(reader_hooks_installed, [] {
        install_problem_hooks();
        control::install_formulation_hooks();
        reader_hooks h = get_reader_hooks();
        h.scopes = problem_scopes;
        h.folder = problem_folder;
        h.stage = problem_stage;
        h.set_coded = problem_coded;
        h.stage_dependent = problem_stage_dependent;
        h.save_modified = shell::save_modified;
        h.select = problem_select;
        h.alias = problem_alias;
        h.delete_list = problem_delete_list;
        h.set_stage_count = problem_stage_count;
        h.set_eigen = problem_eigen;
        h.set_threads = problem_threads;
        h.random = problem_random;
        h.set_textsize = problem_textsize;
        h.set_font = problem_font;
        h.set_font_named = problem_font_named;
        h.fields = problem_fields_of;
        h.scalar_notice = problem_scalar_notice;
        h.time_dependent = problem_timedep;
        h.set_timedep = problem_set_timedep;
        h.variable_name = problem_variable_name;
        h.modes = problem_modes;
        h.param_value = problem_param_value;
        h.time_range = problem_time_range;
        set_reader_hooks(h);
    });
}

} // namespace

void control::install_hooks() {
    install_reader_hooks();
}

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
    parse_pde *r = p->reader;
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

// The script reader: one per problem record, made by the first parse and kept.
bool open_script(pderec *p) {
    install_reader_hooks();
    if (!p->reader) p->reader = new parse_pde(p);
    PDEThread *t = p->thread;
    bstring path;
    if (t)
        path.copy(t->script_path);
    else
        path.assign_concat(p->folder.text, p->name.text, ".pde");
    return p->reader->initialize(path.text, nullptr);
}

// A batch list read by the parse goes to the run thread, which runs it; any other script
// leaves the thread without one, so that a page whose script stopped being a list runs it.
void take_batch(pderec *p) {
    parse_pde *r = p->reader;
    PDEThread *t = p->thread;
    if (!r || !t) return;
    t->batch_list = r->batch_list ? 1 : 0;
    if (!r->batch_list) return;
    t->batch_names.move(r->batch_names);
    t->close_delay = r->batch_delay;
    t->terminate_batch.store(0);
}

void parse_script(pderec *p) {
    p->reader->batch_slave = p->thread && p->thread->batch_slave;
    p->reader->parse_script(current_context()->debug, runlink::current_switches().presets);
    take_batch(p);
}

stage_hooks default_stages() {
    stage_hooks h;
    h.open_script = open_script;
    h.parse_script = parse_script;
    return h;
}

stage_hooks stages = default_stages();

void system_clock(datetime &stamp) {
    stamp.set_now(0);
}

void (*clock_source)(datetime &) = system_clock;

// The process-wide OVERSHOOT default that control::sizes falls back on.
double overshoot_default = 0.0005;

// A stage whose subsystem this program does not have ends the run with an error that says so.
[[noreturn]] void missing(const char *what) {
    std::string text =
        std::string("Error: ") + what + " is not part of this build of the program.\nRun Halted.";
    TBtable *table = current_context()->trace;
    throw rt_exception(text.c_str(), table ? table->traceback(10) : "", rt_error);
}

void flush_outputs(pderec *problem) {
    PDEThread *t = problem->thread;
    if (!t) return;
    if (t->run_log) fflush(t->run_log);
    if (t->context->debug) fflush(t->context->debug);
}

} // namespace

void set_stage_hooks(const stage_hooks &hooks) {
    stages = hooks;
    if (!stages.open_script && !stages.parse_script) {
        stages.open_script = open_script;
        stages.parse_script = parse_script;
    }
}

const stage_hooks &current_stage_hooks() {
    return stages;
}

void set_run_clock(void (*now)(datetime &stamp)) {
    clock_source = now ? now : system_clock;
}

void run_clock(datetime &stamp) {
    clock_source(stamp);
}

// ---- the stages ----

int32_t control::do_parse(pderec *problem) {
    traced trace("control::do_parse");
    PDEThread *t = problem->thread;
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
        run_clock(now);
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
    if (!stages.open_script || !stages.parse_script) missing("The script reader");
    PDEThread *t = problem->thread;
    if (!stages.open_script(problem)) {
        if (!problem->quiet && !runlink::current_switches().silent) {
            std::string text = std::string("Can't Open File: ") +
                               (t && t->script_path.text ? t->script_path.text : "");
            runlink::warningmsg("ERROR", text.c_str());
        }
        if (t) t->mark_failed();
        return pdeclose;
    }
    preset(problem);
    stages.parse_script(problem);
    take_equations(problem);
    return pdeparsed;
}

int32_t control::do_gridgen(pderec *problem) {
    traced trace("control::do_gridgen");
    sizes(problem);
    int32_t next_state = pdegridded;
    switch (problem->dimension) {
    case 1:
        if (!stages.grid1d) missing("Mesh generation in 1D");
        next_state = stages.grid1d(problem);
        break;
    case 2:
        if (!stages.grid2d) missing("Mesh generation in 2D");
        next_state = stages.grid2d(problem);
        break;
    case 3:
        if (!stages.grid3d) missing("Mesh generation in 3D");
        next_state = stages.grid3d(problem);
        break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "ILLEGAL DIMENSION %d", problem->dimension);
        Thrower::internal_error(text);
    }
    }
    ulinks(problem);
    return next_state;
}

int32_t control::do_analyze(pderec *problem) {
    traced trace("control::do_analyze");
    if (stages.analyze) {
        stages.analyze(problem);
        return pdeanalyzed;
    }
    if (!problem->formulation) missing("The equation analysis");
    prepare_formulation(problem);
    problem->formulation->analyze_eq(problem);
    return pdeanalyzed;
}

int32_t control::do_runjob(pderec *problem) {
    traced trace("control::do_runjob");
    if (problem->stage > 1 && problem->select.stagegrid && stages.restore_histories)
        stages.restore_histories(problem);
    if (problem->field_vars + problem->global_vars == 0) return pdesolved;
    if (!stages.initial_values) missing("The solver");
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
        if (!stages.time_stepper) missing("The time-dependent solver");
        return stages.time_stepper(problem);
    }
    if (problem->eigen) {
        if (!stages.eigenvalues) missing("The eigenvalue solver");
        return stages.eigenvalues(problem);
    }
    if (!stages.steady_state) missing("The steady-state solver");
    return stages.steady_state(problem);
}

int32_t control::do_finalplots(pderec *problem) {
    traced trace("control::do_finalplots");
    if (problem->timedep) return pdeendstage;
    if (problem->plot_count > 0 && !stages.final_plots) missing("Plotting");
    if (stages.final_plots) stages.final_plots(problem);
    return pdeendstage;
}

int32_t control::do_nextstage(pderec *problem) {
    traced trace("control::do_nextstage");
    PDEThread *t = problem->thread;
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
    if (problem->stage < problem->stage_count && problem->stop_request.load() <= 101) {
        problem->test_interrupt();
        bool go_on =
            problem->select.autostage || problem->quiet || sw.silent || runlink::ask_next_stage(t);
        if (go_on) {
            ++problem->stage;
            int32_t next_state = pdegridded;
            if (problem->select.stagegrid) {
                if (stages.save_histories) stages.save_histories(problem);
                next_state = pdedefined;
            }
            if (stages.next_stage) stages.next_stage(problem);
            problem->next_stage = 1;
            return next_state;
        }
    }
    if (problem->eigen) eig_write(problem);
    if (stages.close_exports) stages.close_exports(problem);
    if (t && t->plot_stream.state == bfilio::writing) t->plot_stream.closeput();
    problem->do_status(problem->timedep ? 2 : (problem->eigen ? 3 : 1));
    datetime now;
    run_clock(now);
    bstring stamp;
    now.stamp_text(stamp);
    problem->report("--DONE--", "");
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
    if (stages.close_exports) stages.close_exports(problem);
    PDEThread *t = problem->thread;
    if (t) t->log_elapsed_time("--STOP--\n", nullptr);
    flush_outputs(problem);
    return pdeendstage;
}

int32_t control::do_close(pderec *problem) {
    traced trace("control::do_close");
    PDEThread *t = problem->thread;
    datetime now;
    run_clock(now);
    bstring stamp;
    now.stamp_text(stamp);
    if (t) {
        t->log_elapsed_time(nullptr, nullptr);
        if (t->run_log) fprintf(t->run_log, "END %s\n", stamp.text);
    }
    flush_outputs(problem);
    if (t && !runlink::current_switches().parse_only && t->plot_stream.state == bfilio::writing)
        t->plot_stream.closeput();
    return pdeidle;
}

// ---- preparation of the record ----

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
    const pderec_hooks &h = current_pderec_hooks();
    if (p.mesh && h.preset_mesh) h.preset_mesh(p.mesh);
    if (p.domain3 && h.preset_domain) h.preset_domain(p.domain3);
    if (p.names.depth > 0) p.names.release(true);
    overshoot_default = 0.0005;
}

void control::sizes(pderec *problem) {
    traced trace("control::sizes");
    pderec &p = *problem;
    selectrec &s = p.select;
    // 1. Defaults of the options the script left at 0.
    if (s.aspect == 0) s.aspect = 2.0;
    if (s.grow3 == 0) s.grow3 = 0.25;
    if (s.grow2 == 0) s.grow2 = p.dimension == 3 ? s.grow3 : 0.3;
    if (s.gridarc == 0) s.gridarc = 30.0;
    if (s.ngrid == 0) s.ngrid = p.dimension == 1 ? 100 : (p.dimension == 3 ? 10 : 15);
    if (s.mergerr < 0) s.mergerr = 0.01;
    if (s.curvature < 0) s.curvature = s.gridarc;
    // 3. Basis codes by dimension and order.
    int32_t order = s.order >= 1 && s.order <= 3 ? s.order : 1;
    p.order = order;
    if (p.dimension >= 1 && p.dimension <= 3) {
        static const int32_t first_code[4] = {0, 1, 4, 8};
        p.solution_basis = static_cast<uint8_t>(first_code[p.dimension] + order - 1);
        p.geometry_basis = static_cast<uint8_t>(first_code[p.dimension]);
    }
    // 4. Limits and totals.
    p.refine_limit = s.gridlimit;
    p.total_vars = p.field_vars + p.global_vars;
    p.total_kinds = p.total_vars + p.constraints;
    // 5. The centre of a cell in barycentric coordinates.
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
    // 7. One value per constraint, 1.0.
    p.constraint_one.resize(p.constraints, p.constraints);
    for (int32_t i = 1; i <= p.constraints; ++i)
        p.constraint_one[i] = 1.0;
    // 8. The status plots' width.
    if (s.status_window <= 0) s.status_window = 200;
    shell::set_plotwindow(p.side_panel, s.status_window);
    // 9. By run kind.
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
    // 10. Squeeze.
    if (s.squeeze == select_on)
        p.squeeze = 1;
    else if (s.squeeze == select_unset)
        p.squeeze = p.field_vars > 4 ? 1 : 0;
    else
        p.squeeze = 0;
    // 11. The progress display is active again; the panel lays out its new lines.
    if (Progress *progress = shell::progress(p.side_panel)) progress->active.store(1);
    shell::resize(p.side_panel);
    // 12. End time, overshoot and its degraded variant.
    if (s.endtime == 0) s.endtime = p.end_time;
    if (s.overshoot <= 0) s.overshoot = p.eigen ? 1e-6 : overshoot_default;
    if (s.degradecg < 0) s.degradecg = s.overshoot;
}

void control::set_debug(pderec *) {
    // The print-grid request travels with the record until the mesh subsystem takes it.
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
    run_clock(now);
    if (problem->thread) problem->thread->start_stamp = now;
    now.stamp_text(problem->timestamp);
    problem->header.assign_concat(problem->name.text, ".pde", "  ", problem->timestamp.text);
}

int32_t control::find_magic(pderec *problem, const char *name) {
    bstring key(name);
    SYMnode *entry = problem->names.find(key, key.hash());
    return entry ? static_cast<idrec *>(entry)->code : 0;
}

void control::ulinks(pderec *) {
    // The mesh keeps the per-node solution vectors; it links them when it exists.
}
