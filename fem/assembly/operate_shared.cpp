// What the residual, the source and their boundary rows share.
#include <cmath>
#include <cstdio>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/assembly/operatepacket.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

// ---- the packet ------------------------------------------------------------------------------

OperatePacket::OperatePacket(pderec *problem_record, double at_time, int32_t workers,
                             int32_t length, int32_t second_request)
    : problem(problem_record), time(at_time) {
    // Each worker gets a vector of its own, numbered from 1, so cells can be added without locks.
    // Contents are not set here: the job must zero its vector first, as cell_operate does.
    auto size = [&](dvector2 &set) {
        set.Resize(workers, workers);
        for (dvector &v : set)
            if (v.length() != length) v.resize(length, length);
    };
    // The destructor does not run for an object whose constructor threw, so the same release is
    // done here before the failure goes on.
    try {
        size(partial);
        // Without a second request partial_time stays unsized, and cell_operate tells from its
        // count that there is no time vector to fill.
        if (second_request > 0) size(partial_time);
    } catch (...) {
        partial_time.Release(true);
        partial.Release(true);
        throw;
    }
}

OperatePacket::~OperatePacket() {
    partial_time.Release(true);
    partial.Release(true);
}

namespace operate_detail {

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("Residual Without A Mesh");
    return *p.mesh;
}

formulas &formulation_of(pderec &p) {
    if (!p.formulation) Thrower::internal_error("Residual Without A Formulation");
    return *p.formulation;
}

systemrec &laid_out(pderec &p) {
    systemrec &s = system_of(p);
    // Only the field variables are checked. A global without a map row is no error here: unknown()
    // gives 0 for it and its row is skipped.
    if (s.equation_map.count() < p.field_vars)
        Thrower::internal_error("Residual Before The System Is Laid Out");
    return s;
}

double value_scale(const systemrec &s, int32_t variable) {
    // A magnitude of exactly 0 also gives 1, so the scale returned is never zero.
    const double b = entry_or(s.space_magnitudes, variable, 0);
    return b != 0 ? b : 1.0;
}

variable_table::variable_table(pderec &p) : fields(p.field_vars) {
    const int32_t variables = p.field_vars + p.global_vars;
    // At least one slot is made, so a problem without variables still gets vectors of length 1.
    const int32_t n = variables > 0 ? variables : 1;
    for (bvector *flags : {&in_set, &point_equation, &upwinded, &old_geometry, &linear_only}) {
        flags->create(n, n);
        flags->fill(0);
    }
    // Global variables can be in the equation set too, so this runs over fields and globals; the
    // loop below sets the other flags for field variables only, and they stay 0 for globals.
    for (int32_t k = 1; k <= p.eqset_vars.length(); ++k) {
        const int32_t v = p.eqset_vars[k];
        if (v >= 1 && v <= variables) in_set[v] = 1;
    }
    const formulas *f = p.formulation;
    const systemrec *s = p.linear.get();
    for (int32_t v = 1; v <= fields; ++v) {
        // The bound is strict here: variable 3 is read only when there are at least 4 slots, while
        // in the 1-based lists below a count of 3 is enough.
        if (f && v < f->facts.variable_slots)
            point_equation[v] = f->facts.variables[v].point_equation;
        if (f && v <= f->equations.count) upwinded[v] = f->equations[v].upwind_velocity.count > 0;
        if (s && v <= s->old_geometry.length()) old_geometry[v] = s->old_geometry[v] != 0;
        if (s && v <= s->linear_only.length()) linear_only[v] = s->linear_only[v] != 0;
        any_point_equation = any_point_equation || point_equation[v];
        any_upwinded = any_upwinded || upwinded[v];
        any_old_geometry = any_old_geometry || old_geometry[v];
        any_linear_only = any_linear_only || linear_only[v];
    }
}

// Members are initialised in the order of their declaration, so p is set before the look-ups that
// use it and tls before the references into its first slots. Nothing is bound to a time yet: call
// bind_first before evaluating.
thread_pass::thread_pass(pderec *problem)
    : p(*problem), m(mesh_of(p)), f(formulation_of(p)), s(system_of(p)), tls(solver_record()),
      ev(tls.evaluators[0]), e(tls.elements[0]), at(tls.locators[0]) {}

void thread_pass::bind_first(double time) {
    bind(ev, p, time, e, at, m);
}

void thread_pass::bind_second(double time) {
    bind(tls.evaluators[1], p, time, tls.elements[1], tls.locators[1], m);
}

bool exists_in(const pderec &p, int32_t variable, int32_t region) {
    // Without problem data there is no activity table to ask, and the variable counts as existing
    // in every region.
    return !p.data || p.data->active_in(variable, region);
}

int32_t boundary_condition(const domain *d, int32_t dimension, int32_t b, int32_t variable,
                           const bcvector &bcs) {
    if (!d || b < 1) return 0;
    switch (dimension) {
    case 1:
        return b <= d->joints.count ? d->joint_bcindex(b, variable, bcs) : 0;
    case 2:
        return b <= d->edge_list.count ? d->edge_bcindex(b, variable, bcs) : 0;
    case 3:
        return d->faces.has(b) ? d->face_bcindex(b, variable, bcs) : 0;
    default:
        return 0;
    }
}

double periodic_factor(const compmesh &m, int32_t node) {
    const int32_t kind = m.NODEKIND[node];
    const int32_t index = m.KINDEX[node];
    const domain *d = m.owner_domain;
    int32_t record = 0;
    switch (kind) {
    case meshbits::joint:
        if (d && index >= 1 && index <= d->joints.count) record = d->joints[index].periodic;
        break;
    case meshbits::edge:
        if (d && index >= 1 && index <= d->edge_list.count) record = d->edge_list[index].periodic;
        break;
    case meshbits::face:
        if (d && d->faces.has(index)) record = d->faces[index].periodic;
        break;
    default:
        Thrower::internal_error("Periodic Interior Node");
    }
    if (!d || record < 1 || record > d->periodic_records.count) return 1.0;
    return d->periodic_records[record].factor;
}

trvnTLS &solver_record() {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    return *tls;
}

void bind(evaluator &ev, pderec &p, double time, element &e, locator &at, compmesh &m) {
    ev.bind_problem(&p);
    ev.time = time;
    ev.setup(e, at, m);
}

void bind_worker(evaluator &ev, pderec &p, double time, element &e, locator &at, compmesh &m) {
    // A worker must not bring the view up to date itself, since other workers may be reading it,
    // so a missing view is an error here.
    if (!p.data) Thrower::internal_error("Evaluator bound to a problem without data");
    ev.bind_data(*p.data);
    ev.problem = &p;
    ev.time = time;
    ev.setup(e, at, m);
}

void unlink_sides(evaluator &ev) {
    // A cell has at most four sides, the faces of a tetrahedron; link_across keeps to the same
    // range for the side it finds.
    for (int32_t f = 1; f <= 4; ++f)
        for (int32_t j = 1; j <= ev.face_points[f].length(); ++j)
            ev.face_points[f][j].neighbour = nullptr;
}

bool link_across(compmesh &m, evaluator &ev, int32_t f, evaluator &other_ev, element &other_e,
                 int32_t other) {
    const int32_t cell = ev.current ? ev.current->cell : 0;
    m.load_cell(other_e, other);
    other_ev.face_quadrature(other_e);
    unlink_sides(other_ev);
    // The facing side is looked up under the negated number of the first element's cell, -7 for
    // cell 7.
    const int32_t g = m.nabor_index(other, -cell);
    // When this returns false the second element has already been loaded and its partners cleared,
    // but the points of side f keep the partners they had.
    if (g < 1 || g > 4) return false;
    const int32_t count = ev.face_point_count;
    locvector &here = ev.face_points[f];
    locvector &there = other_ev.face_points[g];
    for (int32_t i = 1; i <= count && i <= here.length(); ++i) {
        locator &at = here[i];
        locator *nearest = nullptr;
        double best = 0;
        // The search takes the nearest point and keeps the first on a tie. With points at 0.2 and
        // 0.8 on this side and 0.8 and 0.2 on the other, point 1 is paired with point 2 and point
        // 2 with point 1.
        for (int32_t j = 1; j <= count && j <= there.length(); ++j) {
            const double d = at.global.distance(there[j].global);
            if (!nearest || d < best) {
                nearest = &there[j];
                best = d;
            }
        }
        // The partner is a pointer into the second evaluator's own points, so the link holds only
        // until that evaluator is given another cell.
        at.neighbour = nearest;
    }
    return true;
}

void check_volume(const evaluator &ev, const element &e) {
    for (int32_t i = 1; i <= ev.cell_point_count; ++i) {
        const double factor = const_cast<evaluator &>(ev).cell_points[i].measure_factor;
        // Written as a test for positive, so a factor that is not a number stops the run as well
        // as a zero or negative one.
        if (factor > 0) continue;
        char text[200];
        snprintf(text, sizeof text,
                 "Cell %d of Region %d is tangled or degenerate:\nits volume factor is %g", e.cell,
                 e.region, factor);
        Thrower::run_halted(text);
    }
}

void record_failure(pderec &p, const evaluator &ev, tree *evaluating, const char *caption) {
    tree *expression = ev.root ? ev.root : evaluating;
    // The given tree is the context only when the evaluator had a different top-level expression;
    // otherwise it is itself the expression and there is no context.
    tree *context = expression != evaluating ? evaluating : nullptr;
    if (FILE *debug = current_context()->debug) {
        if (expression) trees::print_tree(expression, debug, caption);
        if (context) trees::print_tree(context, debug, "IN CONTEXT");
        fflush(debug);
    }
    systemrec &s = system_of(p);
    // Several workers can fail in the same dispatch. The lock keeps the expression and its context
    // a pair from one failure; the last to record wins.
    MutexLock hold(&s.failure_lock, caption);
    s.failed_expression = expression;
    s.failed_context = context;
}

void report_failure(pderec &p, const rt_exception &e) {
    // A stop asked for while an expression was being evaluated (the Stop command, a signal, a
    // closed page) is no failure of that expression: made a script error there, it ended the
    // run with an empty message at the expression instead of as the stop it was.
    if (e.kind == rt_end_run || e.kind == rt_close || e.kind == rt_edit) throw e;
    tree *failed = p.linear ? p.linear->failed_expression : nullptr;
    // An expression without a place in the script could only give an internal error, which
    // says less than the failure itself.
    if (!failed || !failed->where.file) throw e;
    // A failure already reported at this place goes on as it is, so its message is not wrapped in
    // a second script error.
    if (Thrower::reported_at(e, failed->where)) throw e;
    Thrower::reader_error(failed, e.message ? e.message : "");
}

namespace {

struct merge_work {
    OperatePacket *packet;
    dvector *sum;
    dvector *time_sum;
};

// Adds the workers' rows first..last: partial vectors (1, 2, 0) and (0, 3, 4) give (1, 5, 4).
// Adding in worker order makes each row's rounding independent of how the rows are divided among
// the threads.
void merge_rows(const dvector2 &partial, dvector &sum, int32_t first, int32_t last) {
    // An empty range has no storage to step back from.
    if (last < first) return;
    const int32_t workers = partial.count();
    // Stepping back one element lets the 1-based row number index the storage directly.
    double *out = sum.begin() - 1;
    for (int32_t i = first; i <= last; ++i)
        out[i] = 0;
    for (int32_t w = 1; w <= workers; ++w) {
        const double *in = partial[w].begin() - 1;
        for (int32_t i = first; i <= last; ++i)
            out[i] += in[i];
    }
}

// Needs no lock and no worker number, because the ranges handed out share no row and the partial
// vectors are only read.
void merge_job(void *argument, int32_t first, int32_t last, int32_t) {
    merge_work &work = *static_cast<merge_work *>(argument);
    merge_rows(work.packet->partial, *work.sum, first, last);
    if (work.time_sum) merge_rows(work.packet->partial_time, *work.time_sum, first, last);
}

} // namespace

systemrec &ready_for_cells(pderec &p, const variable_table &vars) {
    systemrec &s = laid_out(p);
    // Signs already kept for every field variable are not made again. Making them rebinds the
    // first evaluator, so operate::operate calls this before its own bind_first.
    if (vars.any_upwinded && s.equation_signs.length() < vars.fields) operate::equation_signs(&p);
    return s;
}

namespace {

struct cells_work {
    OperatePacket *packet;
    cell_job job;
};

// Fits a cell_job to the argument form of the pool, which passes one untyped pointer.
void cells_job(void *argument, int32_t first, int32_t last, int32_t worker) {
    cells_work &work = *static_cast<cells_work *>(argument);
    work.job(work.packet->problem, *work.packet, first, last, worker);
}

// The storage is kept when the length already fits, but the values are always cleared.
void sized_zero(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
    v.fill(0.0);
}

} // namespace

void sum_cells(pderec &p, double time, cell_job job, const char *caption, dvector &sum,
               dvector *time_sum, const char *job_name) {
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    if (Progress *progress = p.progress()) progress->start(caption, m.NCELLS, true);
    const int32_t n = s.total_unknowns;
    sized_zero(sum, n);
    if (time_sum) sized_zero(*time_sum, n);
    // Cleared before the dispatch, so that report_failure cannot blame an expression left from an
    // earlier failure.
    s.failed_expression = s.failed_context = nullptr;
    ServicePool *pool = s.pool;
    // Without a pool there is one partial vector, and the job below runs all the cells as worker
    // 1.
    const int32_t workers = pool && pool->count > 0 ? pool->count : 1;
    OperatePacket packet(&p, time, workers, n, time_sum ? 2 : 0);
    try {
        m.finder.mesh.store(&m);
        finder::build_finder(m.finder, m, 0);
        cells_work work{&packet, job};
        if (pool && pool->count > 0)
            pool->dispatch(cells_job, &work, m.NCELLS, job_name);
        else
            job(&p, packet, 1, m.NCELLS, 1);
    } catch (const rt_exception &e) {
        // This never returns, so the merge below sees only partial vectors from a dispatch that
        // did not fail. The packet frees its vectors as the exception leaves.
        report_failure(p, e);
    }
    merge_partials(p, packet, sum, time_sum, job_name);
    p.poll_interrupt();
}

void merge_partials(pderec &p, OperatePacket &packet, dvector &sum, dvector *time_sum,
                    const char *job_name) {
    merge_work work{&packet, &sum, time_sum};
    const int32_t n = sum.length();
    ServicePool *pool = p.linear ? p.linear->pool : nullptr;
    // A pool of one worker gains nothing here, so the merge then runs on this thread. With no
    // unknowns the range is 1..0, which merge_rows leaves at once.
    if (pool && pool->count > 1 && n > 0)
        pool->dispatch(merge_job, &work, n, job_name);
    else
        merge_job(&work, 1, n, 1);
}

namespace {

template <size_t Rows, size_t Columns>
simplex_sides side_table(int32_t inner, const int32_t (&rows)[Rows][Columns]) {
    simplex_sides out;
    // Row 0 of a table is not used, so a table of 4 rows describes 3 sides and one of 7 rows 6
    // edges, the most that rows[7] can hold.
    out.count = int32_t(Rows) - 1, out.inner = inner;
    // Only pointers to the rows are kept, so the table passed in must outlive the result.
    for (int32_t k = 1; k <= out.count; ++k)
        out.rows[k] = rows[k];
    return out;
}

} // namespace

simplex_sides sides_of(uint8_t basis) {
    if (basis == basisfun::tri6) return side_table(1, basisfun::tri6_sides);
    if (basis == basisfun::tri9) return side_table(2, basisfun::tri9_sides);
    if (basis == basisfun::tet10) return side_table(1, basisfun::tet10_edges);
    if (basis == basisfun::tet20) return side_table(2, basisfun::tet20_edges);
    return {};
}

} // namespace operate_detail
