#include "expr/formulation/formbuild.h"
#include "expr/evaluation/fitservices.h"
#include "expr/trees/problemview.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/segregate.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"
#include "expr/rewriting/weakform.h"

// Global (scalar) equations and integral constraints: the residuals and the Jacobians the
// assembly integrates compartment by compartment into the rows of the global variables.

namespace {

// Takes the two parts of a segregation node apart; an empty part reads as zero.
void split(tree *seg, tree_ptr &first, tree_ptr &second) {
    first.reset(seg->child(1) ? seg->child(1) : new tree(0.0));
    second.reset(seg->child(2) ? seg->child(2) : new tree(0.0));
    seg->child(1) = seg->child(2) = nullptr;
    trees::delete_node(seg);
}

void map_fits(constraintrec &record) {
    if (record.problem) record.problem->fitting().map_constraint_fits(record);
}

// The compartment Jacobians of residual Q, for each included compartment. Global equation
// number i (of variable E + i) is differentiated by the variables of its equation set and marks
// its own variable nonlinear; a constraint (i = 0) is differentiated by every variable and marks
// the variable of the derivative.
void region_jacobians(formulas &f, constraintrec &record, const tree *Q, int32_t i) {
    const int32_t compartments = f.compartment_count();
    const int32_t nvars = f.variable_count();
    const int32_t own = f.field_count() + i;
    const int32_t level = formbuild::formulas_level(f);
    formbuild::size_rows(record.region_jacobians, compartments);
    modifier context(f.problem, 0, 0);
    uint8_t changed = 0;
    for (int32_t r = 1; r <= compartments; ++r) {
        treevector &row = record.region_jacobians[r];
        if (!f.included(r)) {
            row.release(true);
            continue;
        }
        formbuild::prepare(context, f, r);
        tree_ptr A = treemods::copy_params(context, trees::copy_tree(Q));
        if (f.facts.moving && i == 0) formbuild::motion_convert(context, f, A.get());
        treesimp::simplify_in_place(context, A, &changed);
        treemods::expand_vecops_in_place(context, A);
        treeclas::classify_rhs(context, A.get());
        treeclas::classify_value(context, A.get(), 0);
        treemods::find_fits(context, f.facts.equation_fits, A.get());
        if (i > 0) f.set_nonlin_fits(own, context, A.get());
        formbuild::size_list(row, nvars);
        for (int32_t v = 1; v <= nvars; ++v) {
            if (i > 0 && !f.common_eqset(own, v)) {
                formbuild::store(row, v, nullptr);
                continue;
            }
            tree_ptr J(treedif::differ(context, trees::copy_tree(A.get()), -v));
            treesimp::simplify_in_place(context, J, &changed);
            if (i > 0) treemods::expand_vecops_in_place(context, J);
            treeclas::classify_value(context, J.get(), 0);
            f.share_subtrees(J.get());
            if (i > 0 && level > 0) f.dbscal(i, r, v, J.get(), "VOLUME JACOBIAN");
            if (treeclas::classify_rhs(context, J.get()) == Varex)
                f.set_nonlin(i > 0 ? own : v, J.get(), "VOLUME JACOBIAN");
            formbuild::store(row, v, J.release());
        }
    }
}

} // namespace

void formulas::build_scalars() {
    facts.globals_in_progress = 1;
    const int32_t level = formbuild::formulas_level(*this);
    if (level > 0) banner("GLOBAL VARIABLES");
    modifier context(problem, 0, 0);
    formbuild::prepare(context, *this, 0);
    uint8_t changed = 0;
    for (int32_t i = 1; i <= globals.count; ++i) {
        constraintrec &g = globals[i];
        g.problem = problem;
        if (!g.expression) continue; // the script gave this global no equation

        // Parameters resolved on a copy: the record keeps its tree as read.
        params::trace_params(params, g.expression, params.used);
        tree_ptr t = treemods::copy_params(context, trees::copy_tree(g.expression));
        if (facts.moving) formbuild::motion_convert(context, *this, t.get());

        // The terms with variables apart from the source. An equation without any
        // variable is all source.
        treeclas::classify_rhs(context, t.get());
        treeclas::classify_value(context, t.get(), 0);
        t = treemods::segregate_rhs(context, std::move(t));
        treesimp::simplify_in_place(context, t, &changed);
        if (!t.get()) t.reset(new tree(0.0));
        tree_ptr part, S;
        if (t.get()->is(treeops::kkkrhs)) {
            split(t.release(), part, S);
            treemods::expand_vecops_in_place(context, S);
        } else if (t.get()->rhs_class == Varex) {
            part.reset(t.release());
            S.reset(new tree(0.0));
        } else {
            part.reset(new tree(0.0));
            S.reset(t.release());
        }

        // The time terms apart from the spatial ones.
        treeclas::classify_time(context, part.get(), false);
        tree_ptr T = treemods::segregate_time(context, std::move(part));
        treesimp::simplify_in_place(context, T, &changed);
        if (!T.get()) T.reset(new tree(0.0));
        tree_ptr Q;
        if (T.get()->is(treeops::kkktime)) {
            tree_ptr timed, spatial;
            split(T.release(), timed, spatial);
            Q = compose(treeops::addop, std::move(spatial), std::move(S));
            scalar_timedep(g, timed.release(), i);
        } else if (T.get()->time_class == Timex) {
            Q.reset(S.release());
            scalar_timedep(g, T.release(), i);
        } else {
            Q = compose(treeops::addop, std::move(T), std::move(S));
            if (facts.time_dependent) scalar_timedep(g, new tree(0.0), i);
        }

        // The spatial residual, kept beside the equation: a later analysis (the next stage
        // of a run) starts again from the equation as read, time terms included.
        treesimp::simplify_in_place(context, Q, &changed);
        timenorm::keep_time(context, Q);
        trees::destroy_tree(g.spatial_residual);
        g.spatial_residual = Q.release();
        if (level > 0) dbscal(i, 0, 0, g.spatial_residual, "GLOBAL SPATIAL EQUATION");

        // Its compartment Jacobians by the variables of the global's equation set.
        region_jacobians(*this, g, g.spatial_residual, i);

        // The stored residual with its derivatives expanded, and the global records it
        // uses.
        formbuild::prepare(context, *this, 0);
        treedif::differ_tree_in_place(context, g.spatial_residual);
        map_fits(g);
    }
    facts.globals_in_progress = 0;
}

void formulas::scalar_timedep(constraintrec &g, tree *time_part, int32_t i) {
    const int32_t level = formbuild::formulas_level(*this);
    const int32_t E = field_count();
    const int32_t G = variable_count() - E;
    modifier context(problem, 0, 0);
    formbuild::prepare(context, *this, 0);
    uint8_t changed = 0;

    // No integral node: a global equation is not weighted by a basis function.
    tree_ptr H(treemods::pullup(context, time_part));
    treeclas::classify_rhs(context, H.get());
    treeclas::classify_order(context, H.get());
    treedif::differ_tree_in_place(context, H);
    treesimp::simplify_in_place(context, H, &changed);

    // Its derivatives by the global variables of the equation's set.
    formbuild::size_list(g.time_jacobians, G);
    for (int32_t k = 1; k <= G; ++k) {
        const int32_t v = E + k;
        if (!common_eqset(E + i, v)) {
            formbuild::store(g.time_jacobians, k, nullptr);
            continue;
        }
        tree_ptr J(treedif::differ(context, trees::copy_tree(H.get()), -v));
        treesimp::simplify_in_place(context, J, &changed);
        treesimp::simplify_in_place(context, J, &changed);
        if (level > 0) dbscal(i, 0, v, J.get(), "TIME JACOBIAN");
        if (treeclas::classify_rhs(context, J.get()) == Varex)
            set_nonlin(E + i, J.get(), "TIME JACOBIAN");
        treeclas::classify_value(context, J.get(), 0);
        share_subtrees(J.get());
        formbuild::store(g.time_jacobians, k, J.release());
    }

    timenorm::keep_time(context, H);
    if (level > 0) dbscal(i, 0, 0, H.get(), "TIME GALERKIN");
    trees::destroy_tree(g.time_residual);
    g.time_residual = H.release();
}

void formulas::build_constraints() {
    for (int32_t c = 1; c <= constraints.count; ++c) {
        constraintrec &record = constraints[c];
        record.problem = problem;
        formbuild::size_rows(record.region_jacobians, compartment_count());
        facts.globals_in_progress = 1;
        if (!record.expression) continue;
        params::trace_params(params, record.expression, params.used);
        region_jacobians(*this, record, record.expression, 0);
        map_fits(record);
    }
}
