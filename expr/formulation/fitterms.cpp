// FIT trees: every FIT, integral, extremum and SAVE record of the script resolved per
// compartment it covers, with the records and variables it depends on, and the problem's
// per-record values sized and started for the run.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "baselib/containers/pvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/fitservices.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/problemview.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecompare.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"

namespace {

FILE *debug_file() {
    return current_context()->debug;
}

// Time extrema start from values any real value passes: a minimum from 1e300, a maximum
// from -1e300 (not from a tiny positive value, which an expression that stays negative
// never passes: its maximum would be reported as that value).
constexpr double timemin_start = 1e300;
constexpr double timemax_start = -1e300;

// The evaluator's view of the problem, where the per-record values live; null without one.
problemdata *problem_data(formulas &f) {
    return f.problem ? f.problem->evaluation_data() : nullptr;
}

// The problem's per-record values, sized to n records (what they hold is kept where the
// size does not change).
void size_record_values(formulas &f, int32_t n) {
    const int32_t old = f.facts.fit_basis.length();
    f.facts.fit_basis.resize(n, n);
    for (int32_t i = old + 1; i <= n; ++i)
        f.facts.fit_basis[i] = 0;
    problemdata *data = problem_data(f);
    if (!data) return;
    auto size_bytes = [n](bvector &v) {
        const int32_t from = v.length();
        v.resize(n, n);
        for (int32_t i = from + 1; i <= n; ++i)
            v[i] = 0;
    };
    auto size_reals = [n](dvector &v) {
        const int32_t from = v.length();
        v.resize(n, n);
        for (int32_t i = from + 1; i <= n; ++i)
            v[i] = 0;
    };
    data->global_count = n;
    size_bytes(data->global_valid);
    size_bytes(data->global_always);
    size_bytes(data->global_argdep);
    size_reals(data->global_values);
    size_reals(data->global_aux);
    const int32_t points = data->global_where.length();
    data->global_where.resize(n, n);
    for (int32_t i = points + 1; i <= n; ++i)
        data->global_where[i] = dpoint3{};
    data->fit_values.Resize(n, n);
}

[[noreturn]] void circular(const fitrec &record) {
    const char *text = "Circular Reference\nA Definition Refers to Itself";
    if (record.expr) Thrower::reader_error(record.expr, text);
    Thrower::parse_error_unplaced(text);
}

bool covers(const fitrec &record, int32_t r) {
    return record.regions.length() == 0 || record.regions.test(r);
}

} // namespace

void formulas::build_fits() {
    traced trace("formulas::build_fits");
    modifier &context = *rewriter;
    no_fit_services none;
    fit_services &fh = problem ? problem->fitting() : none;

    // The listing follows the larger of the FITTING and FORMULAS levels.
    int32_t level = 0;
    if (problem && !problem->coded_script())
        level = std::max(problem->fitting_level(), problem->formulas_level());
    fh.make_fitrees();
    if (level > 0) banner("FIT DEFINITIONS");

    // The per-record values.
    const int32_t n = fits.count;
    size_record_values(*this, n);
    problemdata *data = problem_data(*this);

    const int32_t m = compartment_count();
    const int32_t dimension = context.dimension();
    const bool moving = facts.moving != 0;
    nvector motion;
    for (int32_t v : facts.motion)
        motion.append(static_cast<uint16_t>(v));
    std::vector<bstring *> names(4, nullptr);
    for (int32_t v : facts.motion)
        if (v >= 1) {
            if (size_t(v) >= names.size()) names.resize(size_t(v) + 1, nullptr);
            if (facts.variable_names) names[size_t(v)] = facts.variable_names[v];
        }

    // Each record.
    for (int32_t i = 1; i <= n; ++i) {
        fitrec &record = fits[i];
        record.owner = problem;
        record.deps.release();
        record.vars.release();
        record.rhsclass = moving ? Varex : Constex;
        record.timeclass = NoTIMEclass;
        switch (static_cast<treeops>(record.kind)) {
        case treeops::fitfun:
            facts.fit_basis[i] = problem ? problem->basis_selector() : 0;
            break;
        case treeops::timemin:
            record.timeclass = Timex;
            if (data) data->global_values[i] = timemin_start;
            break;
        case treeops::timemax:
            record.timeclass = Timex;
            if (data) data->global_values[i] = timemax_start;
            break;
        case treeops::volint:
            fh.map_fit_regions(record, record.kind);
            break;
        case treeops::surfint:
        case treeops::bzposop:
            fh.map_fit_faces(record, record.kind);
            break;
        case treeops::bdryint:
            fh.map_fit_boundaries(record, record.kind);
            break;
        case treeops::bxposop:
        case treeops::byposop:
            if (dimension == 3)
                fh.map_fit_faces(record, record.kind);
            else
                fh.map_fit_boundaries(record, record.kind);
            break;
        default:
            break;
        }

        // Records that use each other are refused before any of their trees is classified:
        // classifying one would follow the other back to it without end.
        nvector uses;
        treemods::find_fits(context, uses, record.expr);
        fh.fit_closure(uses);
        if (uses.find(static_cast<uint16_t>(i)) > 0) circular(record);

        record.regiontrees.release(true);
        record.regiontrees.create(m, m);
        for (int32_t r = 1; r <= m; ++r) {
            if (!record.expr || !included(r) || !covers(record, r)) continue;
            context.compartment = r;
            // The tree lives in its slot from the start: after a script error the record
            // holds it whole and frees it.
            tree *&t = record.regiontrees[r];
            t = trees::copy_tree(record.expr).release();
            uint8_t changed = 0;
            t = treemods::copy_params(context, tree_ptr(std::exchange(t, nullptr))).release();
            if (moving) treemods::motion_convert(context, t, motion, names.data());
            treesimp::simplify_in_place(context, t, &changed);
            treemods::expand_vecops_in_place(context, t);
            treesimp::simplify_in_place(context, t, &changed);
            treeclas::classify_rhs(context, t);
            treedif::differ_tree_in_place(context, t);
            treesimp::simplify_in_place(context, t, &changed);
            timenorm::keep_time(context, t);
            if (t && treeclas::classify_value(context, t, 0) != Scalar)
                Thrower::reader_error(t, "Argument must be scalar");

            record.rhsclass = std::max(record.rhsclass, treeclas::classify_rhs(context, t));
            record.timeclass =
                std::max(record.timeclass, treeclas::classify_time(context, t, true));
            // The time class counts t only at the root (it serves the equations' split into
            // time terms); a record changes with time wherever t stands in its expression,
            // definitions and the records it reads included.
            if (treemods::find_op(context, t, treeops::tcoord)) record.timeclass = Timex;
            treemods::find_fits(context, record.deps, t);
            if (tree *leaf = treemods::find_op(context, t, treeops::varble))
                record.vars.enlist(static_cast<uint16_t>(leaf->index));
            if (tree *leaf = treemods::find_op(context, t, treeops::vardot))
                record.vars.enlist(static_cast<uint16_t>(leaf->index));
            if (treemods::find_op(context, t, treeops::fargop)) record.argdep = 1;
            record.complexity = trees::node_count(t);
            record.csecomplexity = record.complexity; // until the tree is shared
            if (level > 0) dbfit(i, r, t, "FINAL FIT");
        }
        context.compartment = 0;
        // A VAL whose point moves with the time is found again at each time.
        if (record.kind == int32_t(treeops::valop) &&
            treemods::find_op(context, record.second, treeops::tcoord))
            record.timeclass = Timex;

        if (problemdata *data = problem_data(*this); data && i <= data->global_argdep.length())
            data->global_argdep[i] = record.argdep;
        fh.fit_closure(record.deps);
        if (record.deps.find(static_cast<uint16_t>(i)) > 0) circular(record);
    }

    // A record that reads a time-dependent record changes with time as well; the closed
    // dependency lists make one pass enough.
    std::vector<uint8_t> timed(size_t(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i)
        timed[size_t(i)] = fits[i].timeclass == Timex;
    for (int32_t i = 1; i <= n; ++i)
        for (uint16_t d : fits[i].deps)
            if (d >= 1 && d <= n && timed[d]) fits[i].timeclass = Timex;

    // The global records the HALT condition uses.
    if (facts.halt) treemods::find_fits(context, facts.halt_fits, facts.halt);
}

void formulas::cse_fits() {
    if (!facts.cse) return;
    const int32_t m = compartment_count();
    for (int32_t i = 1; i <= fits.count; ++i) {
        fitrec &record = fits[i];
        for (int32_t r = 1; r <= m && r <= record.regiontrees.count; ++r) {
            tree *t = record.regiontrees[r];
            if (!t || !included(r) || !covers(record, r)) continue;
            share_subtrees(t);
            record.csecomplexity = trees::node_count(t);
        }
    }
}

void formulas::summarize_fits() {
    FILE *f = debug_file();
    if (!f || fits.count == 0) return;
    fprintf(f, "\n--------------------------------\nSUMMARIZE FITS AND INTEGRALS\n"
               "---------------------------------\n");
    fprintf(f, "                                  REGION/       BASE        CSE\n");
    fprintf(f, "    FIT         KIND            COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n");
    for (int32_t i = 0; i < 78; ++i)
        fputc('-', f);
    fputc('\n', f);
    const int32_t m = compartment_count();
    for (int32_t i = 1; i <= fits.count; ++i) {
        const fitrec &record = fits[i];
        for (int32_t r = 1; r <= m; ++r) {
            if (!included(r) || !covers(record, r)) continue;
            fprintf(f, "%6d %20s %10d %14d %10d %12d\n", i, treeop_description(record.kind), r,
                    record.complexity, record.csecomplexity,
                    record.csecomplexity * int32_t(tree::counted_bytes));
        }
    }
}
