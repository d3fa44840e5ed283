// Plot trees: every plot function resolved per compartment, every REPORT item resolved once,
// every EVAL expression resolved per compartment, and the history points and POINT
// parameters that sit on a domain joint tagged with that joint's mesh node.
#include <cstdio>
#include <utility>
#include <vector>

#include "baselib/containers/pvector.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/coremesh.h"
#include "expr/formulation/domainview.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/fitservices.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/problemview.h"
#include "expr/records/plotrec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecompare.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/evaluation/trvntls.h"
#include "expr/rewriting/vecops.h"

namespace {

FILE *debug_file() {
    return current_context()->debug;
}

void rule(FILE *f, int32_t width) {
    for (int32_t i = 0; i < width; ++i)
        fputc('-', f);
    fputc('\n', f);
}

// The motion variables of X, Y and Z as the coordinate substitution takes them, and the
// variable names its leaves carry.
nvector motion_list(const formdata &facts) {
    nvector list;
    for (int32_t v : facts.motion)
        list.append(static_cast<uint16_t>(v));
    return list;
}

std::vector<bstring *> motion_names(const formulas &f) {
    const formdata &facts = f.facts;
    // Sized to every motion variable, named or not: the substitution reads names[v].
    size_t size = 1;
    for (int32_t v : facts.motion)
        if (v >= 1 && size_t(v) + 1 > size) size = size_t(v) + 1;
    std::vector<bstring *> names(size, nullptr);
    for (int32_t v : facts.motion)
        if (v >= 1 && facts.variable_names) names[size_t(v)] = facts.variable_names[v];
    return names;
}

// Everything a plotted expression needs after its parameters are in place: derivatives
// expanded, basis leaves read as constants (a plot has no test function), time derivatives
// read as rates. Works in the caller's slot, so that after a script error the slot holds a
// whole tree that its owner frees.
void finish_rewrite(modifier &context, tree *&t) {
    uint8_t changed = 0;
    treemods::expand_vecops_in_place(context, t);
    treeclas::classify_rhs(context, t);
    treedif::differ_tree_in_place(context, t);
    trees::basis_constants(t);
    timenorm::keep_time(context, t);
    treesimp::simplify_in_place(context, t, &changed);
}

// A complex value is plotted as the vector of its real and imaginary parts.
void complex_as_vector(tree *t) {
    if (!t || !t->is(treeops::complexval)) return;
    trees::set_op(t, treeops::vector);
    t->arity = 2;
}

} // namespace

// ---- shared subexpressions -----------------------------------------------------------------

namespace {

void close_fits(problem_view *problem, nvector &list) {
    if (problem) problem->fitting().fit_closure(list);
}

} // namespace

// ---- plots -----------------------------------------------------------------------------------

namespace {

// A REPORT item resolved once, with the global definitions (compartment 0).
tree *build_report(formulas &f, const tree *item, nvector &fit_refs, bool shared) {
    modifier &context = *f.rewriter;
    context.compartment = 0;
    params::trace_params(f.params, item, f.params.used);
    uint8_t changed = 0;
    tree_ptr t = treemods::copy_params(context, trees::copy_tree(item));
    treesimp::simplify_in_place(context, t, &changed);
    rewrite_owned(t, [&](tree *&slot) { finish_rewrite(context, slot); });
    treeclas::classify_value(context, t.get(), 0);
    treemods::find_fits(context, fit_refs, t.get());
    if (shared) f.share_subtrees(t.get());
    return t.release();
}

void build_reports(formulas &f, plotrec &plot, bool shared) {
    plot.report_trees.release(true);
    const int32_t n = plot.report_values.count;
    plot.report_trees.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        if (plot.report_values[i])
            plot.report_trees[i] = build_report(f, plot.report_values[i], plot.fit_refs, shared);
}

} // namespace

void formulas::build_plots() {
    traced trace("formulas::build_plots");
    modifier &context = *rewriter;
    const int32_t level = listing_level();
    if (level > 0) banner("PLOTS");
    plotrecvector *plots = problem ? problem->plot_list() : nullptr;
    const int32_t count = plots ? plots->count : 0;
    Progress *progress = problem ? problem->progress() : nullptr;
    if (progress) progress->start("Analyze Plots", count, false);
    const int32_t m = compartment_count();
    const bool moving = facts.moving != 0;
    const nvector motion = motion_list(facts);
    std::vector<bstring *> names = motion_names(*this);
    nvector *error_plots = problem ? problem->error_plot_list() : nullptr;

    for (int32_t p = 1; p <= count; ++p) {
        if (progress) progress->update(p);
        plotrec &plot = (*plots)[p];
        const int32_t k_count = plot.functions.count;
        plot.release_built();
        plot.function_trees.create(k_count, k_count);
        plot.base_counts.Create(k_count, k_count);
        plot.uses_error = 0;
        for (int32_t k = 1; k <= k_count; ++k) {
            treevector &row = plot.function_trees[k];
            row.create(m, m);
            plot.base_counts[k].resize(m, m);
            plot.base_counts[k].fill(0);
            const tree *function = plot.functions[k];
            params::trace_params(params, function, params.used);
            for (int32_t r = 1; r <= m; ++r) {
                // The tree lives in its slot from the start: a script error leaves it whole
                // there, and the record frees it.
                tree *&t = row[r];
                t = trees::copy_tree(function).release();
                if (!t || !included(r)) continue;
                context.compartment = r;
                uint8_t changed = 0;
                t = treemods::copy_params(context, tree_ptr(std::exchange(t, nullptr))).release();
                if (moving) treemods::motion_convert(context, t, motion, names.data());
                treesimp::simplify_in_place(context, t, &changed);
                t = treemods::complex_branch(context, tree_ptr(std::exchange(t, nullptr)))
                        .release();
                complex_as_vector(t);
                finish_rewrite(context, t);
                if (level > 0) dbpl(p, r, t, "PLOT");
                treeclas::classify_value(context, t, 0);
                plot.base_counts[k][r] = trees::node_count(t);
                treemods::find_fits(context, plot.fit_refs, t);
                if (treemods::find_op(context, t, treeops::error)) plot.uses_error = 1;
                if (facts.cse) {
                    share_subtrees(t);
                    if (level > 1) dbpl(p, r, t, "CSE PLOT");
                }
            }
        }
        context.compartment = 0;

        for (int32_t i = 1; i <= plot.at_points.count; ++i)
            treemods::find_fits(context, plot.fit_refs, plot.at_points[i]);
        tag_movable_atpoints(plot.at_points, plot.at_numbers);

        build_reports(*this, plot, facts.cse != 0);
        close_fits(problem, plot.fit_refs);
        if (plot.uses_error && error_plots) error_plots->enlist(static_cast<uint16_t>(p));
    }

    if (plotrec *summary = problem ? problem->summary_plot() : nullptr) {
        build_reports(*this, *summary, false);
        close_fits(problem, summary->fit_refs);
    }
    context.compartment = 0;
}

// ---- EVAL expressions ------------------------------------------------------------------------

void formulas::build_evals() {
    traced trace("formulas::build_evals");
    modifier &context = *rewriter;
    const int32_t m = compartment_count();
    const bool moving = facts.moving != 0;
    const nvector motion = motion_list(facts);
    std::vector<bstring *> names = motion_names(*this);
    // A record's expression may hold an EVAL of its own, which enters a record as it is
    // rewritten: the count grows while the loop runs, and a record is read by its number, not
    // held, since the list moves as it grows.
    for (int32_t i = 1; i <= evals.count(); ++i) {
        evals[i].trees.release(true);
        evals[i].trees.create(m, m);
        for (int32_t r = 1; r <= m; ++r)
            evals[i].trees[r] = nullptr;
        for (int32_t r = 1; r <= m; ++r) {
            if (!included(r)) continue;
            context.compartment = r;
            uint8_t changed = 0;
            tree_ptr t;
            if (const int32_t parent = evals[i].parent; parent > 0) {
                // The derivative's parent has a smaller number: it is formulated already.
                const tree *of = evals.tree_for(parent, r);
                if (!of) continue;
                t = trees::copy_tree(of);
                treeclas::classify_rhs(context, t.get());
                t = treedif::differ(context, std::move(t), evals[i].selector);
                treedif::differ_tree_in_place(context, t);
                treesimp::simplify_in_place(context, t, &changed);
            } else {
                // The record of an EVAL in a function's body, read apart from any call: each
                // call has a record of its own with its arguments.
                if (trees::reads_argument(evals[i].source)) continue;
                t = treemods::copy_params(context, trees::copy_tree(evals[i].source));
                if (moving) treemods::motion_convert(context, t.get(), motion, names.data());
                treesimp::simplify_in_place(context, t, &changed);
                rewrite_owned(t, [&](tree *&slot) { finish_rewrite(context, slot); });
            }
            treeclas::classify_value(context, t.get(), 0);
            evals[i].trees[r] = t.release();
        }
    }
    context.compartment = 0;
}

void formulas::summarize_plots() {
    FILE *f = debug_file();
    if (!f) return;
    plotrecvector *plots = problem ? problem->plot_list() : nullptr;
    fprintf(f, "\nSUMMARIZE PLOT EQUATIONS\n\n");
    fprintf(f, "                                     BASE        CSE\n");
    fprintf(f, "   PLOT    ARGUMENT COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n");
    rule(f, 66);
    if (!plots) return;
    const int32_t m = compartment_count();
    for (int32_t p = 1; p <= plots->count; ++p) {
        const plotrec &plot = (*plots)[p];
        for (int32_t k = 1; k <= plot.function_trees.count; ++k) {
            const treevector &row = plot.function_trees[k];
            for (int32_t r = 1; r <= m && r <= row.count; ++r) {
                if (!included(r)) continue;
                const int32_t base = r <= plot.base_counts[k].length() ? plot.base_counts[k][r] : 0;
                const int32_t cse = trees::node_count(row[r]);
                fprintf(f, "%6d %10d %10d %10d %10d %12d\n", p, k, r, base, cse,
                        cse * int32_t(tree::counted_bytes));
            }
        }
    }
}

// ---- movable points --------------------------------------------------------------------------

namespace {

// The evaluator the points are placed with: the thread's first, bound to its element,
// locator and the problem's mesh with no cell loaded, when the thread serves this problem.
evaluator &point_evaluator(evaluator &fallback, problem_view *problem) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls || !problem || tls->problem != problem) return fallback;
    evaluator &e = tls->evaluators[0];
    if (e.data && e.data->mesh) e.setup(tls->elements[0], tls->locators[0], *e.data->mesh);
    return e;
}

// The mesh node of the last joint that lies within the domain's tolerance of the point; 0
// when none does.
int32_t joint_node_at(problem_view *problem, const dpoint3 &point) {
    if (!problem) return 0;
    domain_view &d = problem->domain_facts();
    int32_t node = 0;
    const int32_t joints = d.joint_count();
    for (int32_t j = 1; j <= joints; ++j)
        if (d.near_point(j, point)) node = d.joint_node(j);
    return node;
}

} // namespace

void formulas::tag_movable_points() {
    traced trace("formulas::tag_movable_points");
    evaluator &e = point_evaluator(constant_evaluator(), problem);
    const int32_t dimension = rewriter->dimension();
    for (int32_t i = 1; i <= params.count; ++i) {
        paramrec &p = params[i];
        if (p.kind() != idkind::PointParameter || !p.definition) continue;
        dpoint3 point{};
        e.eval_point(point, p.definition, dimension);
        p.node_tag = 0;
        p.node_tag = joint_node_at(problem, point);
    }
}

void formulas::tag_movable_atpoints(treevector &points, lvector &tags) {
    evaluator &e = point_evaluator(constant_evaluator(), problem);
    const int32_t dimension = rewriter->dimension();
    // A tag list shorter than the point list leaves the points beyond it untagged.
    const int32_t n = points.count < tags.length() ? points.count : tags.length();
    for (int32_t k = 1; k <= n; ++k) {
        if (tags[k] == 0 || !points[k]) continue;
        dpoint3 point{};
        e.eval_point(point, points[k], dimension);
        tags[k] = joint_node_at(problem, point);
    }
}
