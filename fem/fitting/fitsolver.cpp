// The cache of FIT and global records: the closure of their dependency lists, the validation
// of a list before the expressions that read them are evaluated, the invalidation after a new
// mesh, solution or time step, and the services the expression layer asks of the records.
#include <cstring>
#include <memory>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/trees/tree.h"
#include "fem/fitting/fitsolver.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

formulas &formulation_of(pderec &p) {
    if (!p.formulation) Thrower::internal_error("FIT Without A Formulation");
    return *p.formulation;
}

problemdata &data_of(pderec &p) {
    if (!p.data) Thrower::internal_error("FIT Without Evaluation Data");
    return *p.data;
}

bool flag(const bvector &v, int32_t k) {
    return k >= 1 && k <= v.length() && v[k] != 0;
}

void set_flag(bvector &v, int32_t k, uint8_t value) {
    if (k >= 1 && k <= v.length()) v[k] = value;
}

// The solver thread's evaluator for FIT work, bound to the values (the current solution when
// null), the problem's time derivatives and the time, on its own element and locator.
evaluator &bind_fit_evaluator(pderec &p, dvector2 *values, double time) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[2];
    ev.bind_problem(&p);
    if (values) ev.solution = values;
    ev.time = time;
    if (p.mesh) ev.setup(tls->elements[2], tls->locators[2], *p.mesh);
    return ev;
}

// An evaluator of one computation on the spot, so that the caller's point, element and
// quadrature stay as they are: bound to the caller's values, time and function arguments.
struct spot_evaluation {
    evaluator ev;
    element e;
    locator at;

    spot_evaluation(const evaluator &caller, coremesh &mesh) {
        ev.bind_data(*caller.data);
        ev.problem = caller.problem;
        ev.solution = caller.solution;
        ev.time_deriv = caller.time_deriv;
        ev.time = caller.time;
        if (caller.cell_rule.count > 0)
            ev.cell_rule.init(caller.cell_rule.kind, caller.cell_rule.count);
        if (caller.face_rule.count > 0)
            ev.face_rule.init(caller.face_rule.kind, caller.face_rule.count);
        const int32_t frames = caller.frames.count();
        ev.frames.Resize(frames, frames);
        for (int32_t i = 1; i <= frames; ++i)
            ev.frames[i].assign(caller.frames[i]);
        ev.function_ids.assign(caller.function_ids);
        ev.setup(e, at, mesh);
    }
};

bool nodal_kind(int32_t kind) {
    switch (static_cast<treeops>(kind)) {
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::jelem:
    case treeops::resolfun:
        return true;
    default:
        return false;
    }
}

} // namespace

fitsolver::fitsolver(pderec &owner) : problem(owner), solver_slot_(thread_slot()) {}

fitsolver::~fitsolver() {
    // The measures outlive this record in the problem: they must not keep it.
    if (problem.measures && problem.measures->fitter == this) problem.measures->fitter = nullptr;
}

fitsolver &fits_of(pderec &problem) {
    if (!problem.fit_work) Thrower::internal_error("Run Without FIT Records");
    return *problem.fit_work;
}

void install_fits(pderec &problem) {
    problem.fit_work.reset(new fitsolver(problem));
    problem.fit_source = problem.fit_work.get();
    measures_of(problem).fitter = problem.fit_work.get();
}

// ---- the FIT trees ----------------------------------------------------------------------------

void fitsolver::make_fitrees() {
    traced trace("fitsolver::make_fitrees");
    pderec &p = problem;
    const uint8_t selector = p.basis_selector();
    int32_t dimension = p.dimension > 0 ? p.dimension : p.mesh ? p.mesh->dimension : 0;
    if (dimension < 1 || dimension > 3) dimension = 2;
    auto basis = [selector](uint8_t along) {
        tree *b = new tree(treeops::febasis, int16_t(selector));
        b->slot(1) = along;
        return b;
    };
    auto integral = [](uint8_t along, tree *t) {
        tree *n = new tree(treeops::integral, int16_t(0));
        n->child(1) = t;
        n->slot(1) = along;
        return n;
    };
    for (tree *&t : p.fit_trees)
        trees::destroy_tree(t);
    p.fit_trees[0] = integral(0, basis(0));
    tree *smooth = integral(1, basis(1));
    for (uint8_t k = 2; k <= dimension; ++k)
        smooth =
            compose(treeops::addop, tree_ptr(smooth), tree_ptr(integral(k, basis(k)))).release();
    p.fit_trees[1] = smooth;
    tree *gradient = new tree(treeops::vector, int16_t(0));
    gradient->arity = static_cast<uint8_t>(dimension);
    for (uint8_t k = 1; k <= dimension; ++k)
        gradient->child(k) = basis(k);
    tree *side = new tree(treeops::bintegral, int16_t(0));
    side->child(1) = compose(treeops::vncomp, tree_ptr(gradient)).release();
    p.fit_trees[2] = side;
}

// ---- closure and validation ---------------------------------------------------------------

void fitsolver::fit_closure(nvector &list) {
    if (!problem.formulation) return;
    const fitting &fits = problem.formulation->fits;
    for (int32_t i = 1; i <= list.length(); ++i) {
        const int32_t k = list[i];
        if (k < 1 || k > fits.count) continue;
        for (int32_t d : fits[k].deps)
            list.enlist(static_cast<uint16_t>(d));
    }
}

void fitsolver::close_equation_fits(formulas &f) {
    nvector &list = f.facts.equation_fits;
    for (int32_t k : list) {
        if (k < 1 || k > f.fits.count || f.fits[k].kind != int32_t(treeops::timeint)) continue;
        Thrower::reader_error(f.fits[k].expr, "Implicit dependences of variables\nin "
                                              "TIME_INTEGRALs are illegal.\nUse a SCALAR VARIABLE");
    }
    fit_closure(list);
}

void fitsolver::validate_fits(const nvector &list, dvector2 *values, double time) {
    if (list.length() == 0) return;
    traced trace("fitsolver::validate_fits");
    pderec &p = problem;
    problemdata &data = data_of(p);
    solver_slot_ = thread_slot();
    evaluator &ev = bind_fit_evaluator(p, values, time);
    // Point evaluations search the mesh, also on the pool's workers: the finder is built
    // here, before any of them may look.
    if (coremesh *m = p.mesh.get(); m && m->NCELLS > 0) {
        m->finder.mesh.store(m);
        finder::build_finder(m->finder, *m, 0);
    }
    for (int32_t k : list) {
        if (flag(data.global_valid, k) || flag(data.global_argdep, k)) continue;
        validate_fit_now(k, ev);
    }
}

void fitsolver::validate_fit_now(int32_t k, evaluator &ev) {
    pderec &p = problem;
    formulas &f = formulation_of(p);
    problemdata &data = data_of(p);
    fitrec &record = f.fits[k];
    record.owner = &p;
    // The dependencies with the current solution; then the evaluator is bound again to
    // the values this record was asked for (an eigenmode being plotted, say).
    if (record.deps.length() > 0) {
        dvector2 *asked = ev.solution;
        const double time = ev.time;
        record.deps.remove(static_cast<uint16_t>(k));
        validate_fits(record.deps, data.current_set, time);
        bind_fit_evaluator(p, asked, time);
    }
    compmesh *m = p.mesh.get();
    auto nodal = [&]() -> dvector & {
        if (!m) Thrower::internal_error("FIT Without A Mesh");
        if (data.fit_values.count() < k) Thrower::internal_error("BAD FIT INDEX");
        return data.fit_values[k];
    };
    switch (static_cast<treeops>(record.kind)) {
    case treeops::fitfun: {
        mass_matrix(0, record.second, ev, nullptr, nullptr, true);
        dvector &out = nodal();
        if (out.length() != m->NODES) out.resize(m->NODES, m->NODES);
        out.fill(0.0);
        fit(out, 0, ev, record.regiontrees, nullptr, nullptr);
        set_flag(data.global_valid, k, 1);
        return;
    }
    case treeops::resolfun:
    // A boundary position is found afresh at each use, at the point of that use: there is
    // nothing to keep.
    case treeops::bxposop:
    case treeops::byposop:
    case treeops::bzposop:
        return;
    case treeops::SAVE:
    case treeops::LUMP: {
        dvector &out = nodal();
        if (record.kind == int32_t(treeops::SAVE))
            do_save(record, out, ev.solution, ev.time);
        else
            do_lump(record, out, ev.solution, ev.time);
        set_flag(f.facts.fit_basis, k, m->basis);
        set_flag(data.global_valid, k, 1);
        return;
    }
    case treeops::jelem:
        if (m) set_flag(f.facts.fit_basis, k, m->basis);
        if (m && k <= data.fit_values.count() && data.fit_values[k].length() == m->NODES)
            set_flag(data.global_valid, k, 1);
        return;
    case treeops::timeint:
        // The time stepper accumulates it; a list validation leaves its value.
        set_flag(data.global_valid, k, 1);
        return;
    default:
        break;
    }
    fitscalar result;
    if (k <= data.global_values.length()) result.value = data.global_values[k];
    if (k <= data.global_aux.length()) result.time = data.global_aux[k];
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    if (m) ev.setup(tls->elements[2], tls->locators[2], *m);
    compute_scalar(record, k, ev, result);
    if (k <= data.global_values.length()) data.global_values[k] = result.value;
    if (k <= data.global_aux.length()) data.global_aux[k] = result.time;
    if (k <= data.global_where.length()) data.global_where[k] = result.where;
    set_flag(data.global_valid, k, 1);
}

void fitsolver::compute_scalar(fitrec &record, int32_t, evaluator &ev, fitscalar &out, bool keep) {
    switch (static_cast<treeops>(record.kind)) {
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
        if (!ev.point) Thrower::internal_error("FIT Without A Locator");
        find_minmax(record, ev, *ev.point, out);
        return;
    case treeops::volint:
        out.value = do_volint(record, ev);
        return;
    case treeops::surfint:
        out.value = do_surfint(record, ev);
        return;
    case treeops::bdryint:
        out.value = do_bdryint(record, ev);
        return;
    case treeops::valop:
        out.value = evalat(record, ev, keep);
        return;
    case treeops::timeint:
        // The time stepper accumulates it step by step; a value read between steps (a plot, a
        // report, a halt condition) is the sum so far, which out already holds.
        return;
    default:
        Thrower::internal_error("Illegal FIT operator");
    }
}

void fitsolver::validate_fit(int32_t k, evaluator &caller) {
    pderec &p = problem;
    formulas &f = formulation_of(p);
    problemdata &data = data_of(p);
    if (k < 1 || k > f.fits.count || !p.mesh) return;
    fitrec &record = f.fits[k];
    const bool shared = thread_slot() == solver_slot_ && !flag(data.global_argdep, k);
    if (nodal_kind(record.kind)) {
        // Read only through their nodal values, which a list validation must have made.
        if (!shared) return;
        evaluator &ev = bind_fit_evaluator(p, caller.solution, caller.time);
        validate_fit_now(k, ev);
        return;
    }
    // Workers share the record: only the validating thread writes it.
    if (shared) record.owner = &p;
    trvnTLS *tls = trvnTLS::current();
    if (shared && record.deps.length() > 0 && tls && &caller != &tls->evaluators[2]) {
        record.deps.remove(static_cast<uint16_t>(k));
        validate_fits(record.deps, data.current_set, caller.time);
    }
    auto spot = std::make_unique<spot_evaluation>(caller, *p.mesh);
    // The running records (time extremes, time integrals) go on from what they hold; a time
    // integral keeps its last integrand in the location.
    fitscalar result;
    if (k <= data.global_values.length()) result.value = data.global_values[k];
    if (k <= data.global_aux.length()) result.time = data.global_aux[k];
    if (k <= data.global_where.length()) result.where = data.global_where[k];
    compute_scalar(record, k, spot->ev, result, shared);
    if (!shared) {
        // Only this evaluator reads it: workers never write the problem's results.
        caller.own_fit.index = k;
        caller.own_fit.value = result.value;
        caller.own_fit.time = result.time;
        caller.own_fit.where = result.where;
        return;
    }
    if (k <= data.global_values.length()) data.global_values[k] = result.value;
    if (k <= data.global_aux.length()) data.global_aux[k] = result.time;
    if (k <= data.global_where.length()) data.global_where[k] = result.where;
    set_flag(data.global_valid, k, 1);
}

void fitsolver::invalidate_fits(int32_t level, int32_t variable) {
    pderec &p = problem;
    if (!p.formulation || !p.data) return;
    solver_slot_ = thread_slot();
    {
        std::lock_guard<std::mutex> hold(side_lock_);
        side_indexes_.clear();
    }
    const fitting &fits = p.formulation->fits;
    for (int32_t k = 1; k <= fits.count; ++k) {
        const fitrec &record = fits[k];
        if (record.rhsclass < level && record.timeclass != 2) continue;
        if (variable != 0 && record.vars.find(static_cast<uint16_t>(variable)) == 0) continue;
        set_flag(p.data->global_valid, k, 0);
    }
}

// ---- what the formulation and the rewriting ask ----------------------------------------------

// Integrals are differentiated under the sign while the global equations and the constraints
// are built: their Jacobian rows are the integrals of the integrands' derivatives. Anywhere
// else an integral is a number of the solution, whose derivative by a variable is 0.
bool fitsolver::differentiate_integrals() {
    return problem.formulation && problem.formulation->facts.globals_in_progress;
}

bool fitsolver::fit_applies(int32_t k, int32_t compartment) {
    if (!problem.formulation || k < 1 || k > problem.formulation->fits.count) return false;
    const fitrec &record = problem.formulation->fits[k];
    return record.regions.length() == 0 || record.regions.test(compartment);
}

void fitsolver::store_val_derivative(int32_t k, int32_t compartment, int32_t variable,
                                     tree *derivative) {
    if (!problem.formulation || k < 1 || k > problem.formulation->fits.count || compartment < 1 ||
        variable < 1) {
        trees::destroy_tree(derivative);
        return;
    }
    fitrec &record = problem.formulation->fits[k];
    treevector2 &rows = record.vartrees;
    if (rows.count < compartment) {
        const int32_t had = rows.count;
        rows.resize(compartment, compartment);
        for (int32_t r = had + 1; r <= compartment; ++r)
            rows[r].resize(0, 0);
    }
    treevector &row = rows[compartment];
    if (row.count < variable) {
        const int32_t had = row.count;
        row.resize(variable, variable);
        for (int32_t j = had + 1; j <= variable; ++j)
            row[j] = nullptr;
    }
    row.replace(variable, derivative);
    record.hasvartrees = 1;
}

const dvector *fitsolver::fit_derivative(int32_t k, int32_t variable) {
    if (!problem.formulation || k < 1 || k > problem.formulation->fits.count) return nullptr;
    fitrec &record = problem.formulation->fits[k];
    if (variable < 1 || variable > record.varvals.count()) return nullptr;
    return &record.varvals[variable];
}

bool fitsolver::fit_view(int32_t k, fitview &view) {
    if (!problem.formulation || k < 1 || k > problem.formulation->fits.count) return false;
    fitrec &record = problem.formulation->fits[k];
    // A surface or boundary integral: its compartments and the ids of the sides it sums (the
    // faces of a 3D mesh, else the boundary pieces), which its derivatives sum over too.
    if (record.kind == int32_t(treeops::surfint) || record.kind == int32_t(treeops::bdryint)) {
        view.regions = &record.regions;
        view.boundaries = problem.dimension == 3 ? &record.faces : &record.edges;
        return true;
    }
    // A VAL's derivatives by the unknowns of the cell that holds its point: the rows of a
    // global read there take them whole. The volume integrals give no sets.
    if (record.kind != int32_t(treeops::valop)) return false;
    view.cell = record.cell;
    view.derivatives = &record.varvals;
    return true;
}
