/*
 * Makes a run's solution record on first use and ties its vectors to the evaluator and the mesh.
 * bind_solution sizes the sets first, then hands their addresses to the evaluation data, then
 * links the field items into the mesh. Asking for the views does not create a record.
 */
#include "fem/solution/solutionrec.h"

#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/problemdata.h"
#include "fem/solution/solutionviews.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

solutionrec::solutionrec() {
    counted_ = sizeof(solutionrec);
    // Counts the record itself, not what its vectors allocate; the destructor takes off the same
    // figure.
    current_context()->bytes_in_use += counted_;
}

solutionrec::~solutionrec() {
    // views may point at the object in own_views, so it is cleared before that object is
    // destroyed.
    views = nullptr;
    own_views.reset();
    current_context()->bytes_in_use -= counted_;
}

solutionrec &solution_of(pderec &problem) {
    if (!problem.solution) problem.solution.reset(new solutionrec());
    return *problem.solution;
}

solution_views &views_of(pderec &problem) {
    static silent_views nothing_shown;
    if (problem.solution && problem.solution->views) return *problem.solution->views;
    return nothing_shown;
}

namespace {

// Sizes the set to the variable blocks, keeping what it holds: fields to the node count,
// globals to one value.
void size_set(pderec &p, dvector2 &set, int32_t nodes) {
    const int32_t blocks = p.field_vars + p.global_vars;
    if (set.count() != blocks) set.Resize(blocks, blocks);
    for (int32_t v = 1; v <= blocks; ++v) {
        // Fields come before globals: 2 fields, 1 global and 50 nodes give lengths 50, 50 and 1.
        const int32_t length = v <= p.field_vars ? nodes : 1;
        if (set[v].length() != length) set[v].resize(length, length);
    }
}

} // namespace

void bind_solution(pderec &problem) {
    solutionrec &s = solution_of(problem);
    compmesh *m = problem.mesh.get();
    const int32_t nodes = m ? m->NODES : 0;
    size_set(problem, s.values, nodes);
    size_set(problem, s.rates, nodes);
    if (problem.timedep)
        for (dvector2 &level : s.history)
            size_set(problem, level, nodes);
    problemdata *d = problem.data;
    if (d) {
        d->current_set = &s.values;
        d->deriv_set = &s.rates;
        for (int32_t k = 0; k < 4; ++k)
            d->history[k] = problem.timedep ? &s.history[k] : nullptr;
    }
    if (!m) return;
    auto link_fields = [&](dvector2 &set) {
        // Subspace vectors are not sized here and may hold fewer items than there are fields.
        const int32_t fields = set.count() < problem.field_vars ? set.count() : problem.field_vars;
        for (int32_t v = 1; v <= fields; ++v)
            m->link_values(set[v]);
    };
    if (problem.eigen) {
        for (dvector2 *vector : s.subspace_slots)
            if (vector) link_fields(*vector);
        return;
    }
    link_fields(s.values);
    if (!problem.timedep) return;
    link_fields(s.rates);
    for (dvector2 &level : s.history)
        link_fields(level);
    // Linked like a field, though size_set leaves its length alone.
    m->link_values(s.history_age);
}
