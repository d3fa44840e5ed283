#include "expr/formulation/formbuild.h"
#include "expr/evaluation/fitservices.h"
#include "expr/trees/problemview.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"

// The initial values, resolved per compartment into the trees that start a time-dependent run
// or a Newton iteration at the nodes.
void formulas::build_init() {
    const int32_t nvars = variable_count();
    const int32_t compartments = compartment_count();
    formbuild::size_list(initials, nvars);
    formbuild::size_rows(initial_terms, nvars);
    modifier context(problem, 0, 0);
    uint8_t changed = 0;
    for (int32_t v = 1; v <= nvars; ++v) {
        // A variable without an initial value starts at 0.
        if (!initials[v]) initials[v] = new tree(treeops::realzero, int16_t(0));
        treevector &terms = initial_terms[v];
        formbuild::size_list(terms, compartments);
        params::trace_params(params, initials[v], params.used);
        for (int32_t r = 1; r <= compartments; ++r) {
            if (!included(r)) {
                formbuild::store(terms, r, nullptr);
                continue;
            }
            formbuild::prepare(context, *this, r);
            tree_ptr t = treemods::copy_params(context, trees::copy_tree(initials[v]));
            treesimp::simplify_in_place(context, t, &changed);
            treemods::expand_vecops_in_place(context, t);
            treeclas::classify_rhs(context, t.get());
            treedif::differ_tree_in_place(context, t);
            // A basis function left by differentiation stands for the nodal value itself.
            trees::basis_constants(t.get());
            timenorm::keep_time(context, t);
            treesimp::simplify_in_place(context, t, &changed);
            treeclas::classify_value(context, t.get(), 0);
            treemods::find_fits(context, facts.initial_fits, t.get());
            share_subtrees(t.get());
            formbuild::store(terms, r, t.release());
        }
    }
    if (problem) problem->fitting().fit_closure(facts.initial_fits);
}
