// The projection of an expression onto the mesh's basis: the FIT matrix (mass matrix, with a
// weight the smoothing and its boundary term) over a set of cells, and the solve of M u = b
// with b the integrals of the expression against the basis functions.
#include <cmath>
#include <cstdio>

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/trees/tree.h"
#include "expr/trees/treevector.h"
#include "fem/fitting/fitsolver.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("FIT Without A Mesh");
    return *p.mesh;
}

trvnTLS &thread_record() {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    return *tls;
}

// The problem's own evaluator for FIT work on this thread, bound to the solution at the time.
evaluator &bound_fit_evaluator(pderec &p, double time) {
    trvnTLS &tls = thread_record();
    evaluator &ev = tls.evaluators[2];
    compmesh &m = mesh_of(p);
    ev.bind_problem(&p);
    ev.time = time;
    ev.setup(tls.elements[2], tls.locators[2], m);
    return ev;
}

bool admitted(const compmesh &m, int32_t cell, int32_t selector, const bvector *mask) {
    if (!m.cell_select(cell, selector)) return false;
    if (!mask || mask->length() == 0) return true;
    const int32_t r = m.CELLREG[cell];
    return r >= 1 && r <= mask->length() && (*mask)[r] != 0;
}

// The cell's nodes as local rows of the FIT matrix.
void local_rows(const fitsolver &s, const element &e, lvector &rows) {
    if (rows.length() != e.nodes) rows.resize(e.nodes, e.nodes);
    for (int32_t j = 1; j <= e.nodes; ++j) {
        const int32_t node = e.node_numbers[j];
        rows[j] = node >= 1 && node <= s.fitmap.length() ? s.fitmap[node] : 0;
    }
}

} // namespace

void fitsolver::mass_matrix(int32_t selector, tree *weight, const lvector *fixed,
                            const bvector *region_mask, bool boundary) {
    evaluator &ev = bound_fit_evaluator(problem, problem.data ? problem.data->time : 0);
    mass_matrix(selector, weight, ev, fixed, region_mask, boundary);
}

void fitsolver::mass_matrix(int32_t selector, tree *weight, evaluator &ev, const lvector *fixed,
                            const bvector *region_mask, bool boundary) {
    traced trace("fitsolver::mass_matrix");
    pderec &p = problem;
    compmesh &m = mesh_of(p);
    if (!p.fit_trees[0]) make_fitrees();
    tree *mass = p.fit_trees[0], *smooth = p.fit_trees[1], *bdry = p.fit_trees[2];
    cmatrix &A = system_of(p).fit_mass;
    A.owner = &p;

    // The pattern over the selected cells' nodes, with its maps, all entries 0.
    loading::link_matrix(&p, A, fitrows, fitmap, selector, m.basis);
    A.zero();
    element &e = *ev.current;
    dmatrix local, extra;
    lvector rows;

    // Every admitted cell.
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!admitted(m, c, selector, region_mask)) continue;
        m.load_cell(e, c);
        local_rows(*this, e, rows);
        ev.cell_quadrature(e, e.basis);
        ev.vol_jacobian(local, mass);
        A.Load_Mapped_Block(rows, local);
        if (!weight) continue;
        const double measure = e.sarea;
        const double mean = measure != 0 ? ev.cell_integral(weight) / measure : 0;
        const double s = 4.0 * mean * mean;
        if (s == 0) continue;
        ev.vol_jacobian(extra, smooth);
        extra.Scale(s);
        A.Load_Mapped_Block(rows, extra);
        if (!boundary) continue;
        const int32_t sides = m.dimension + 1;
        bool outer = false;
        for (int32_t k = 1; k <= sides; ++k)
            outer = outer || m.BDID(c, k) > 0;
        if (!outer) continue;
        ev.face_quadrature(e);
        // Periodic sides have a negative neighbour: no boundary term there.
        for (int32_t k = 1; k <= sides; ++k) {
            if (m.BDID(c, k) <= 0 || m.NABOR(c, k) != 0) continue;
            ev.face_matrix_integral(extra, bdry, k);
            extra.Scale(-s);
            A.Load_Mapped_Block(rows, extra);
        }
    }

    // Identity rows at the fixed nodes.
    if (!fixed) return;
    for (int32_t node : *fixed) {
        const int32_t i = node >= 1 && node <= fitmap.length() ? fitmap[node] : 0;
        if (i == 0) continue;
        A.zero_row(i);
        A.store(i, i, 1.0);
    }
}

void fitsolver::fit(dvector &out, int32_t selector, double time, const treevector &trees,
                    const lvector *fixed, const dvector *fixed_values) {
    evaluator &ev = bound_fit_evaluator(problem, time);
    fit(out, selector, ev, trees, fixed, fixed_values);
}

void fitsolver::fit(dvector &out, int32_t selector, evaluator &ev, const treevector &trees,
                    const lvector *fixed, const dvector *fixed_values) {
    traced trace("fitsolver::fit");
    pderec &p = problem;
    compmesh &m = mesh_of(p);
    systemrec &sys = system_of(p);
    cmatrix &A = sys.fit_mass;
    const int32_t n = fitrows.length();

    // One tree for every cell, or one per region.
    const int32_t regions = p.formulation ? p.formulation->compartment_count() : 0;
    const bool per_region = trees.count > 1 && (trees.count == regions || trees.count == p.regions);
    if (trees.count != 1 && !per_region) {
        tree *first = trees.count >= 1 ? trees[1] : nullptr;
        Thrower::reader_error(first, "Incomplete Regional Tree List");
    }
    if (n == 0) return;

    dvector b, d, u;
    b.create(n, n);
    b.fill(0.0);
    u.create(n, n);
    u.fill(0.0);
    d.create(n, n);

    // The right-hand side, cell by cell.
    tree node(treeops::integral, int16_t(0));
    element &e = *ev.current;
    dvector local;
    lvector rows;
    try {
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if ((c & 0xFFFF) == 0) p.poll_interrupt();
            if (!m.cell_select(c, selector)) continue;
            const int32_t r = m.CELLREG[c];
            tree *t = per_region ? (r >= 1 && r <= trees.count ? trees[r] : nullptr) : trees[1];
            if (!t) continue;
            m.load_cell(e, c);
            local_rows(*this, e, rows);
            ev.cell_quadrature(e, e.basis);
            node.child(1) = t;
            ev.cell_basis_integral(local, &node);
            for (int32_t j = 1; j <= rows.length() && j <= local.length(); ++j)
                if (rows[j] != 0) b[rows[j]] += local[j];
        }
    } catch (...) {
        node.child(1) = nullptr;
        throw;
    }
    node.child(1) = nullptr; // the tree is the caller's

    // A fixed node's identity row takes its given value as right-hand side.
    if (fixed && fixed_values)
        for (int32_t node_number : *fixed) {
            const int32_t i =
                node_number >= 1 && node_number <= fitmap.length() ? fitmap[node_number] : 0;
            if (i != 0 && node_number <= fixed_values->length())
                b[i] = (*fixed_values)[node_number];
        }

    // Orthomin with the symmetric diagonal scaling on a symmetric matrix, else Lanczos.
    sparsecg solver;
    const bool symmetric = A.is_symmetric(1e-6, 0, 0);
    A.diag_inverse(d, symmetric);
    solver.method = symmetric ? solvermethod::orthomin : solvermethod::lanczos;
    solver.precond = precondkind::dinv;
    solver.diag = &d;
    solver.rtol = tolerance;
    solver.atol = 0;
    solver.maxit = iteration_limit;
    solver.equations = n;
    solver.pool = &vectors;
    solver.threads = sys.pool;

    // Solve and scatter.
    const bool converged = solver.cg(A, u, b);
    last_iterations = solver.iterations;
    last_residual = std::sqrt(solver.rr);
    if (!converged) {
        char text[160];
        snprintf(text, sizeof text, "FIT did not converge: residual %g after %d iterations",
                 last_residual, last_iterations);
        for (FILE *f : {current_context()->log, current_context()->debug})
            if (f) fprintf(f, "%s\n", text);
        Thrower::reader_error(trees.count >= 1 ? trees[1] : nullptr, text);
    }
    if (out.length() < m.NODES) {
        const int32_t had = out.length();
        out.resize(m.NODES, m.NODES);
        for (int32_t i = had + 1; i <= m.NODES; ++i)
            out[i] = 0;
    }
    for (int32_t i = 1; i <= n; ++i)
        out[fitrows[i]] = u[i];
}

void fitsolver::fit_material(pderec &p, int32_t record, int32_t material, double time,
                             dvector &values) {
    traced trace("fitsolver::fit_material");
    if (&p != &problem) Thrower::internal_error("FIT Of Another Problem");
    if (!p.formulation) Thrower::internal_error("FIT Without A Formulation");
    formulas &f = *p.formulation;
    const fitrec &r = f.fits[record];
    // The records the expression reads first: computing one of them in the middle of the
    // projection would put its own matrix and rows in place of this one's.
    if (r.deps.length() > 0) {
        nvector deps;
        deps.create(0, r.deps.length());
        for (int32_t k : r.deps)
            if (k != record) deps.append(uint16_t(k));
        validate_fits(deps, nullptr, time);
    }
    evaluator &ev = bound_fit_evaluator(p, time);
    mass_matrix(-material, nullptr, ev, nullptr, nullptr, false);
    // One tree for every region, as the measure reads the expression there.
    int32_t regions = f.compartment_count();
    if (regions < 1) regions = p.regions;
    if (regions < 1) regions = 1;
    treevector trees;
    trees.create(regions, regions);
    for (int32_t region = 1; region <= regions; ++region)
        trees[region] = f.fits.find_fit_tree(record, region, 0);
    fit(values, -material, ev, trees, nullptr, nullptr);
}
