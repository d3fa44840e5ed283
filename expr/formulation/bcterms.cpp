/*
 * Builds, for each boundary condition, the trees that assembly needs in the compartments the
 * condition touches. build_bcs finds those compartments from the edges, faces and joints that
 * carry the condition, sizes one slot per compartment, and lets build_position fill it. There the
 * formula is rewritten, put into its kind's form, differentiated by each variable of the equation
 * set and, for a coupled value, turned into a residual. Position l in bc.regions is the same l in
 * bc_form, residual and jacobians, so these lists must be rebuilt together. summarize_bcs reads
 * the stored trees and changes nothing.
 */
#include "expr/formulation/formbuild.h"

#include <cstdio>

#include "baselib/containers/nvector.h"
#include "baselib/containers/pvector.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/fitservices.h"
#include "expr/formulation/domainview.h"
#include "expr/trees/problemview.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecompare.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"

// ---- services shared by the builders ------------------------------------------------------

// ---- boundary conditions ------------------------------------------------------------------

namespace {

// Kinds that build_position couples when the formula contains a solution variable or couplevbc is
// set; the two velocity kinds among them get a residual in the time derivative instead of the
// variable itself.
bool value_kind(int32_t kind) {
    return kind == bckind::value || kind == bckind::point_value || kind == bckind::velocity ||
           kind == bckind::point_velocity;
}

bool velocity_kind(int32_t kind) {
    return kind == bckind::velocity || kind == bckind::point_velocity;
}

bool flux_kind(int32_t kind) {
    return kind == bckind::natural || kind == bckind::point_load || kind == bckind::contact;
}

void add_compartment(lvector &regions, int32_t r) {
    // Numbers of 0 or less, such as a face side left at its initial 0, name no compartment and are
    // dropped here, so callers need no test.
    if (r > 0) regions.insert_sorted(r);
}

void add_edge_compartments(domain_view &d, int32_t edge, lvector &regions) {
    nvector list;
    d.edge_compartments(edge, list);
    for (int32_t i = 1; i <= list.length(); ++i)
        add_compartment(regions, list[i]);
}

// The sorted compartments next to the boundary edges, faces and joints that carry condition b.
void find_compartments(problem_view *problem, const bcrec &bc, int32_t b, lvector &regions) {
    if (!problem) return;
    domain_view &d = problem->domain_facts();
    const int32_t v = bc.variable;
    const int32_t edges = d.edge_count();
    for (int32_t k = 1; k <= edges; ++k)
        if (d.edge_bcindex(k, v) == b) add_edge_compartments(d, k, regions);
    const int32_t faces = d.face_count();
    for (int32_t k = 1; k <= faces; ++k) {
        if (d.face_bcindex(k, v) != b) continue;
        int32_t left = 0, right = 0;
        d.face_sides(k, left, right);
        add_compartment(regions, left);
        add_compartment(regions, right);
    }
    const int32_t joints = d.joint_count();
    for (int32_t k = 1; k <= joints; ++k) {
        if (d.joint_bcindex(k, v) != b) continue;
        nvector met;
        d.joint_edges(k, met);
        for (int32_t i = 1; i <= met.length(); ++i)
            add_edge_compartments(d, met[i], regions);
        // Joints that meet edges have their compartments from those edges. Only a joint without
        // edges asks for the compartments that hold it and, if there are none, for the region
        // found at its point.
        if (met.length() != 0) continue;
        nvector held;
        d.joint_compartments(k, held);
        for (int32_t i = 1; i <= held.length(); ++i)
            add_compartment(regions, held[i]);
        if (held.length() == 0) add_compartment(regions, d.find_region(d.joint_point(k)));
    }
}

// The condition's formula rewritten for compartment r: parameters, vector operators, mesh
// motion and derivatives resolved, time derivatives as rates.
tree *rewritten_formula(formulas &f, modifier &context, const bcrec &bc) {
    // Works on a copy, so bc.formula can be rewritten afresh for the next compartment. A condition
    // without a formula becomes the constant 0.
    tree_ptr t(bc.formula ? trees::copy_tree(bc.formula).release() : new tree(0.0));
    uint8_t changed = 0;
    t = treemods::copy_params(context, std::move(t));
    treesimp::simplify_in_place(context, t, &changed);
    treemods::expand_vecops_in_place(context, t);
    if (f.facts.moving) formbuild::motion_convert(context, f, t.get());
    t = treemods::complex_branch(context, std::move(t));
    // Trees are classified before they are differentiated, here as in kind_form and
    // build_position; keep the two steps in this order.
    treeclas::classify_rhs(context, t.get());
    treedif::differ_tree_in_place(context, t);
    treesimp::simplify_in_place(context, t, &changed);
    timenorm::keep_time(context, t);
    return t.release();
}

// The kind's own form of the rewritten formula t (taken).
tree *kind_form(formulas &f, modifier &context, const bcrec &bc, tree *t) {
    uint8_t changed = 0;
    if (flux_kind(bc.kind)) {
        // A point load has no side to measure.
        const bool side = bc.kind != bckind::point_load && f.facts.side_factor;
        // The factor may be missing; then the integral holds t alone. With one, a flux t becomes
        // bintegral(t * factor).
        tree_ptr factor = trees::copy_tree(side ? f.facts.side_factor : f.facts.surface_factor);
        const textlocator where = t->where;
        tree_ptr T =
            compose(treeops::bintegral,
                    factor ? compose(treeops::mulop, tree_ptr(t), std::move(factor)) : tree_ptr(t));
        T.get()->where = where;
        treesimp::simplify_in_place(context, T, &changed);
        return T.release();
    }
    // The remaining kinds, such as values and velocities, pass unchanged; a coupled one gets its
    // variable in build_position.
    if (bc.kind != bckind::normal && bc.kind != bckind::tangential) return t;
    tree_ptr value(t);
    tree_ptr u = formbuild::variable_leaf(f, treeops::varble, bc.variable);
    u->where = t->where;
    const treeops part = bc.kind == bckind::normal ? treeops::vncomp : treeops::vtcomp;
    tree_ptr q = compose(part, compose(treeops::grad, std::move(u)));
    treemods::expand_vecops_in_place(context, q);
    treeclas::classify_rhs(context, q.get());
    treedif::differ_tree_in_place(context, q);
    treesimp::simplify_in_place(context, q, &changed);
    // For a normal condition with value 5 this is vncomp(grad(u)) - 5, which is zero when the
    // gradient's component has the wanted value.
    return compose(treeops::subop, std::move(q), std::move(value)).release();
}

bool is_zero(const tree *node) {
    return !node || node->is(treeops::realzero) || (node->is_constant() && node->value == 0);
}

// The trees of condition b at position l, compartment r.
void build_position(formulas &f, int32_t b, int32_t l, int32_t r) {
    bcrec &bc = f.bcs[b];
    const int32_t level = f.listing_level();
    const int32_t nvars = f.variable_count();
    modifier context(f.problem, r, 0);
    formbuild::prepare(context, f, r);
    uint8_t changed = 0;

    // The formula as the compartment reads it.
    tree_ptr t(rewritten_formula(f, context, bc));
    // bc_form keeps the rewritten formula as it is before the kind's form is applied; it gets a
    // copy because kind_form takes t further down.
    formbuild::store(bc.bc_form, l, trees::copy_tree(t.get()).release());
    treemods::find_fits(context, f.facts.equation_fits, t.get());
    f.set_nonlin_fits(bc.variable, context, t.get());

    // A value that depends on the solution is coupled into the matrix.
    if (value_kind(bc.kind) &&
        (f.facts.couplevbc || treemods::find_op(context, t.get(), treeops::varble)))
        bc.coupled = 1;

    // The kind's form.
    tree_ptr T(kind_form(f, context, bc, t.release()));
    if (level > 0) f.dbbc(b, r, 0, T.get(), "SURFACE GALERKIN BC");

    // Its derivatives by the variables of the condition's equation set.
    treevector &row = bc.jacobians[l];
    // The row has one slot per variable, 1 to nvars; variables outside the equation set get a null
    // entry, which the sign and simplify loops below test for.
    formbuild::size_list(row, nvars);
    treeclas::classify_rhs(context, T.get());
    for (int32_t v = 1; v <= nvars; ++v) {
        if (!f.common_eqset(bc.variable, v)) {
            formbuild::store(row, v, nullptr);
            continue;
        }
        // differ consumes its tree, hence a new copy of T for each variable. The variable to
        // differentiate by is passed as a negative number.
        tree_ptr J(treedif::differ(context, trees::copy_tree(T.get()), -v));
        treesimp::simplify_in_place(context, J, &changed);
        timenorm::keep_time(context, J);
        if (treeclas::classify_rhs(context, J.get()) == Varex)
            f.set_nonlin(bc.variable, J.get(), "BC JACOBIAN");
        treeclas::classify_value(context, J.get(), 0);
        // Even if the search above did not flag it, a value whose derivative is not zero depends
        // on the solution and has to be coupled. The velocity kinds are not flagged here.
        if (!is_zero(J.get()) && (bc.kind == bckind::value || bc.kind == bckind::point_value))
            bc.coupled = 1;
        if (level > 0) f.dbbc(b, r, v, J.get(), "BC JACOBIAN");
        formbuild::store(row, v, J.release());
    }

    // A coupled value becomes the residual variable minus value (for the velocity kinds
    // the time derivative minus value).
    const int32_t own = bc.variable;
    if (bc.coupled && own >= 1 && own <= nvars) {
        const bool velocity = velocity_kind(bc.kind);
        tree_ptr X(formbuild::variable_leaf(f, velocity ? treeops::vardot : treeops::varble, own));
        X.get()->where = T.get()->where;
        // A copy of X goes into the residual because X itself is differentiated below. T is given
        // away here and stays empty until D is put back into it, so it must not be read in
        // between.
        tree_ptr D = compose(treeops::subop, trees::copy_tree(X.get()), std::move(T));
        treesimp::simplify_in_place(context, D, &changed);
        if (velocity) {
            // build_bcs sizes time_jacobians for the velocity kinds even when the mesh stands
            // still; without that there would be no slot l here.
            treevector &times = bc.time_jacobians[l];
            formbuild::size_list(times, nvars);
            timenorm::plain(context, X);
            treeclas::classify_rhs(context, X.get());
            formbuild::store(times, own, treedif::differ(context, std::move(X), -own).release());
            treesimp::simplify_in_place(context, times[own], &changed);
            treeclas::classify_value(context, times[own], 0);
        } else {
            treeclas::classify_rhs(context, X.get());
            tree_ptr unit = treedif::differ(context, std::move(X), -own);
            tree *old = row[own];
            // Example with value 3*u + v for u: the residual is u - (3*u + v), this entry becomes
            // 1 - 3 = -2, and the entry for v turns from 1 into -1 in the loop below. The old tree
            // becomes a child of the new one, so the slot is simply overwritten and nothing is
            // freed.
            row[own] = old ? compose(treeops::subop, std::move(unit), tree_ptr(old)).release()
                           : unit.release();
        }
        for (int32_t v = 1; v <= nvars; ++v)
            if (v != own && row[v]) row[v] = compose(treeops::negateop, tree_ptr(row[v])).release();
        for (int32_t v = 1; v <= nvars; ++v) {
            if (!row[v]) continue;
            treesimp::simplify_in_place(context, row[v], &changed);
            treeclas::classify_value(context, row[v], 0);
        }
        T.reset(D.release());
    } else {
        // Shared only once it is certain that the coupling leaves the row as it is: the
        // table keeps pointers into the shared trees, which a rewrite would leave dangling.
        for (int32_t v = 1; v <= nvars; ++v)
            f.share_subtrees(row[v]);
    }

    // The residual.
    treeclas::classify_value(context, T.get(), 0);
    // Fits are collected from the finished residual, so they include what the kind's form added;
    // build_bcs closes the set once the conditions are done.
    treemods::find_fits(context, f.facts.bc_fits, T.get());
    f.share_subtrees(T.get());
    if (level > 1) f.dbbc(b, r, 0, T.get(), "CSE BC");
    formbuild::store(bc.residual, l, T.release());
}

} // namespace

void formulas::build_bcs() {
    if (listing_level() > 0) banner("BOUNDARY CONDITIONS");
    for (int32_t b = 1; b <= bcs.count; ++b) {
        bcrec &bc = bcs[b];
        // What the condition uses.
        bc.param_deps.resize(0, -1);
        params::trace_params(params, bc.formula, bc.param_deps);
        params.used.merge_sorted(bc.param_deps);

        // Where it applies; positions change when the domain does, so every list starts
        // afresh.
        bc.regions.resize(0, -1);
        find_compartments(problem, bc, b, bc.regions);
        const int32_t n = bc.regions.length();

        // One slot per position. The velocity kinds store time Jacobians whether or not
        // the mesh moves.
        bc.bc_form.release(true);
        // Without the release a slot could keep a tree of the compartment that held its position
        // in the last build.
        bc.residual.release(true);
        bc.jacobians.release(true);
        bc.time_jacobians.release(true);
        bc.bc_form.resize(n, n);
        bc.residual.resize(n, n);
        bc.jacobians.resize(n, n);
        if (facts.moving || velocity_kind(bc.kind)) bc.time_jacobians.resize(n, n);

        // Each position whose compartment takes part.
        for (int32_t l = 1; l <= n; ++l) {
            const int32_t r = bc.regions[l];
            // A skipped compartment keeps its position with nothing built, so l still matches
            // bc.regions; summarize_bcs skips by the same test.
            if (formbuild::skipped(*this, r)) continue;
            build_position(*this, b, l, r);
        }
    }
    // The global records the conditions use, and what those use.
    if (problem) problem->fitting().fit_closure(facts.bc_fits);
}

void formulas::summarize_bcs() {
    FILE *f = current_context()->debug;
    if (!f) return;
    fprintf(f, "\nSUMMARIZE BOUNDARY CONDITIONS\n\n");
    fprintf(f, "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n");
    for (int i = 0; i < 70; ++i)
        fputc('-', f);
    fputc('\n', f);
    const int32_t nvars = variable_count();
    for (int32_t b = 1; b <= bcs.count; ++b) {
        const bcrec &bc = bcs[b];
        for (int32_t k = 1; k <= bc.regions.length(); ++k) {
            if (formbuild::skipped(*this, bc.regions[k])) continue;
            // A list with no slot k counts as 0 nodes instead of being read past its end. The
            // memory column is the node count times counted_bytes, so 10 nodes show 10 times that
            // size.
            const int32_t count = k <= bc.residual.count ? trees::node_count(bc.residual[k]) : 0;
            fprintf(f, "%6d %10d              Surf Galerkin %10d %10d\n", b, k, count,
                    count * int32_t(tree::counted_bytes));
            for (int32_t v = 1; v <= nvars; ++v) {
                const treevector *row = k <= bc.jacobians.count ? &bc.jacobians[k] : nullptr;
                const int32_t jc = row && v <= row->count ? trees::node_count((*row)[v]) : 0;
                fprintf(f, "%6d %10d       Var %2d Surf Jacobian %10d %10d\n", b, k, v, jc,
                        jc * int32_t(tree::counted_bytes));
            }
        }
    }
}
