// Parameter locking: every DEFINITIONS entry expanded once per problem (and per compartment
// where a region or layer redefines it) before any equation is built.
#include <cstdio>
#include <utility>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/expandarr.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"

namespace {

// A definition's messages point at the definition; one without a tree is unplaced.
[[noreturn]] void at_definition(paramrec &p, const char *text) {
    if (p.definition) Thrower::reader_error(p.definition, text);
    Thrower::parse_error_unplaced(text);
}

// The bracketed wording is used for elements that come from expanding a definition, the plain one
// for elements written out one by one. A long name is cut to fit the buffer.
[[noreturn]] void missing_array_element(paramrec &p, int32_t e, bool bracketed) {
    char text[300];
    snprintf(text, sizeof text,
             bracketed ? "Array %s Element [%d] Has No Definition."
                       : "Array %s Element %d Has No Definition.",
             p.name_text(), e);
    at_definition(p, text);
}

[[noreturn]] void missing_matrix_element(paramrec &p, int32_t i, int32_t j) {
    char text[300];
    snprintf(text, sizeof text, "Matrix %s Element [%d,%d] Has No Definition.", p.name_text(), i,
             j);
    at_definition(p, text);
}

// Drops the old trees and leaves n null slots, so callers may assign to a slot directly without
// freeing anything first.
void empty_list(treevector &list, int32_t n) {
    list.release(true);
    list.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        list[i] = nullptr;
}

// An expansion that shares nodes with its source would be freed twice: it is refused, and
// left unfreed, before it is stored.
tree *checked(modifier &context, tree *source, tree *expanded) {
    if (treemods::crosslinked(context, source, expanded))
        Thrower::reader_error(source, "Cross-Linked trees");
    return expanded;
}

// The script's elements of an explicit array (or matrix) that is expanded in place: moved
// apart the first time, with empty slots left for the expansions.
const treevector &script_elements(paramrec &p) {
    // On a later analysis array_elements holds the previous expansions. Moving them again would
    // put expanded trees in the place of the script's.
    if (p.script_elements.count == 0 && p.array_elements.count > 0) {
        // The count is read before the move, which takes the list's contents away.
        const int32_t n = p.array_elements.count;
        p.script_elements = std::move(p.array_elements);
        empty_list(p.array_elements, n);
    }
    return p.script_elements;
}

// Works like script_elements, one row at a time. Rows keep their own lengths: script rows of 3 and
// 2 entries leave empty rows of 3 and 2.
const treevector2 &script_rows(paramrec &p) {
    if (p.script_rows.count == 0 && p.matrix_elements.count > 0) {
        const int32_t n = p.matrix_elements.count;
        p.script_rows = std::move(p.matrix_elements);
        p.matrix_elements.create(n, n);
        for (int32_t i = 1; i <= n; ++i)
            empty_list(p.matrix_elements[i], p.script_rows[i].count);
    }
    return p.script_rows;
}

// The number takes over the where of the tree it replaces, so that a later message can still point
// into the script.
tree *constant_node(double v, const tree *like) {
    tree *n = like ? new tree(v, like->where) : new tree(v);
    return n;
}

} // namespace

// Works on a copy, so the source tree can be expanded again for another compartment or analysis.
// Parameters are copied in before vector operations are expanded and derivatives taken, so those
// steps see the full expression. The caller owns the result, and sets rewriter->compartment
// beforehand to say where the expansion is for.
tree *formulas::expand_param(const tree *node) {
    modifier &context = *rewriter;
    tree_ptr x = trees::copy_tree(node);
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, x, &changed);
    x = treemods::copy_params(context, std::move(x));
    treesimp::simplify_in_place(context, x, &changed);
    treemods::expand_vecops_in_place(context, x);
    treedif::differ_tree_in_place(context, x);
    treesimp::simplify_in_place(context, x, &changed);
    // Classes are worked out after the rewriting, on the tree that will be stored.
    treeclas::classify_value(context, x.get(), 0);
    treemods::check_vectors(context, x.get());
    treeclas::classify_rhs(context, x.get());
    return x.release();
}

// Simplifies the tree in place, which is why node is a reference: the caller's pointer may be
// replaced even when the answer is false. value is set only when the answer is true.
bool formulas::if_constant(tree *&node, double &value) {
    if (!node) return false;
    modifier &context = *rewriter;
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, node, &changed);
    treeclas::classify_rhs(context, node);
    treeclas::classify_value(context, node, 0);
    // The parameters met are added to params.used whether or not the tree turns out to be
    // constant.
    params::trace_params(params, node, params.used);
    if (!node || node->rhs_class != Constex) return false;
    value = constant_evaluator().eval_scalar(node);
    return true;
}

// Walks params.order, which puts a parameter after those it depends on, so it must have been built
// beforehand. Arrays and matrices go to their own lock methods; other parameters get one expanded
// tree for the whole problem and, if regional, one per included compartment.
void formulas::lock_params() {
    // expand_param and the lock methods work through this shared rewriter, so it is tied to the
    // problem, formulation and table before the loops start.
    rewriter->reinitialize(problem, 0, 0);
    rewriter->formulation = this;
    rewriter->params = &params;
    if (listing_level() > 0) banner("PARAMETER DEFINITIONS");
    Progress *progress = problem ? problem->progress() : nullptr;
    if (progress) progress->start("Analyze Parameters", params.count, false);
    const int32_t m = compartment_count();
    // Each analysis (each stage) prepares every array and matrix afresh from the script's
    // trees: a lock left from the last one would keep its values. No evaluation runs while
    // the analysis does, so nothing reads the elements as they are rebuilt.
    for (int32_t index = 1; index <= params.count; ++index) {
        paramrec &p = params[index];
        // locked covers the forms with a single value for the problem; locked_compartments tells
        // how many compartments, counted from 1, are prepared.
        p.locked = 0;
        p.locked_compartments = 0;
    }
    for (int32_t i = 1; i <= params.order.length(); ++i) {
        if (progress) progress->increment(1);
        const int32_t index = params.order[i];
        paramrec &p = params[index];
        const int32_t kind = p.kind();
        if (kind == idkind::ArrayName) {
            lock_array_param(p);
            continue;
        }
        if (kind == idkind::MatrixName) {
            lock_matrix_param(p);
            continue;
        }
        const tree *global = params.element_tree(index, 0, 0);
        // A string parameter has no tree here, since its definition is stored as null.
        if (!global) continue;
        rewriter->compartment = 0;
        params::define_expanded_param(params, index, 0, expand_param(global));
        if (!p.regional) continue;
        for (int32_t k = 1; k <= m; ++k) {
            compartment_info info;
            if (!included(k, &info)) continue;
            rewriter->compartment = k;
            // The compartment's region and layer select the tree, with the global definition as
            // the fallback.
            const tree *t = params.element_tree(index, info.base_region, info.layer);
            params::define_expanded_param(params, index, k, t ? expand_param(t) : nullptr);
        }
        rewriter->compartment = 0;
    }
}

// There are four cases: elements written out or a definition to expand, each with or without
// regional differences. Regional arrays fill one row per compartment, the others fill
// array_elements. The lock is set only after the elements are done, and a repeated call then finds
// nothing left to do.
void formulas::lock_array_param(paramrec &p) {
    modifier &context = *rewriter;
    const int32_t m = compartment_count();
    if (p.explicit_elements && p.regional) {
        if (p.array_by_compartment.count < m) p.array_by_compartment.resize(m, m);
        // This branch leaves the script's elements where they are. They stand in script_elements
        // only if an earlier lock without regions moved them there.
        const treevector &source =
            p.script_elements.count > 0 ? p.script_elements : p.array_elements;
        const int32_t n = source.count;
        // Continues after the compartments already prepared: with 2 locked out of 4, only 3 and 4
        // are expanded.
        for (int32_t k = p.locked_compartments + 1; k <= m; ++k) {
            context.compartment = k;
            treevector &row = p.array_by_compartment[k];
            empty_list(row, n);
            for (int32_t e = 1; e <= n; ++e) {
                if (!source[e]) missing_array_element(p, e, false);
                row[e] = checked(context, source[e], expand_param(source[e]));
            }
        }
        if (p.locked_compartments < m) p.locked_compartments = m;
    } else if (p.explicit_elements) {
        if (p.locked) return;
        context.compartment = 0;
        const treevector &source = script_elements(p);
        for (int32_t e = 1; e <= source.count; ++e) {
            if (!source[e]) missing_array_element(p, e, false);
            tree *x = checked(context, source[e], expand_param(source[e]));
            p.array_elements.replace(e, x);
            // Elements declared constant must reduce to a number, which then replaces the
            // expression: 2*3 is stored as a single node holding 6.
            if (p.constant_elements) {
                double v = 0;
                if (!if_constant(p.array_elements[e], v))
                    Thrower::reader_error(p.array_elements[e], "expression is not constant");
                // The new node is built before replace runs, so the old element can still be read
                // for its where.
                p.array_elements.replace(e, constant_node(v, p.array_elements[e]));
            }
        }
        p.locked = 1;
    } else if (p.regional) {
        if (p.array_by_compartment.count < m) p.array_by_compartment.resize(m, m);
        for (int32_t k = p.locked_compartments + 1; k <= m; ++k) {
            context.compartment = k;
            treevector &row = p.array_by_compartment[k];
            row.release(true);
            // expand_array consumes the tree it is given. The definition itself is needed for the
            // other compartments and the next analysis, so a copy goes in.
            treemods::expand_array(context, row, trees::copy_tree(p.definition).release());
            for (int32_t e = 1; e <= row.count; ++e) {
                if (!row[e]) missing_array_element(p, e, true);
                // expand_param copies the element before replace puts the expansion in its slot.
                row.replace(e, expand_param(row[e]));
            }
        }
        if (p.locked_compartments < m) p.locked_compartments = m;
    } else {
        if (p.locked) return;
        context.compartment = 0;
        // With neither elements nor a definition there is nothing to expand; the array is marked
        // done as it stands.
        if (!p.definition) {
            p.locked = 1;
            return;
        }
        treeclas::classify_value(context, p.definition, 0);
        // A constant definition is evaluated in one go and stored as number nodes, with no element
        // trees to expand. A definition with the values 1, 4, 9 gives three nodes.
        if (treeclas::classify_rhs(context, p.definition) == Constex) {
            dvector values;
            constant_evaluator().eval_array(values, p.definition);
            empty_list(p.array_elements, values.length());
            for (int32_t e = 1; e <= values.length(); ++e)
                p.array_elements[e] = constant_node(values[e], p.definition);
        } else {
            p.array_elements.release(true);
            treemods::expand_array(context, p.array_elements,
                                   trees::copy_tree(p.definition).release());
            for (int32_t e = 1; e <= p.array_elements.count; ++e) {
                if (!p.array_elements[e]) missing_array_element(p, e, true);
                p.array_elements.replace(e, expand_param(p.array_elements[e]));
            }
        }
        p.locked = 1;
    }
}

// Unlike arrays, every call used to rebuild a matrix, while evaluating threads may be
// reading its rows; a matrix now locks once per analysis (and once per compartment) like an
// array.
void formulas::lock_matrix_param(paramrec &p) {
    modifier &context = *rewriter;
    const int32_t m = compartment_count();
    // Expands the entries of rows that expand_matrix has just built, replacing each in its slot.
    // An empty slot is reported before anything reads it.
    auto expand_rows = [&](treevector2 &rows) {
        for (int32_t i = 1; i <= rows.count; ++i)
            for (int32_t j = 1; j <= rows[i].count; ++j) {
                if (!rows[i][j]) missing_matrix_element(p, i, j);
                rows[i].replace(j, checked(context, rows[i][j], expand_param(rows[i][j])));
            }
    };
    if (p.regional) {
        if (p.matrix_by_compartment.count < m) p.matrix_by_compartment.resize(m, m);
        // As for arrays, only compartments after the last prepared one are expanded, each into
        // rows of its own.
        for (int32_t k = p.locked_compartments + 1; k <= m; ++k) {
            context.compartment = k;
            treevector2 &rows = p.matrix_by_compartment[k];
            rows.release(true);
            if (p.explicit_elements) {
                // The source is read and not moved, because the expansions go to the compartment's
                // rows and leave it intact.
                const treevector2 &source =
                    p.script_rows.count > 0 ? p.script_rows : p.matrix_elements;
                rows.create(source.count, source.count);
                for (int32_t i = 1; i <= source.count; ++i) {
                    const treevector &from = source[i];
                    empty_list(rows[i], from.count);
                    for (int32_t j = 1; j <= from.count; ++j) {
                        if (!from[j]) missing_matrix_element(p, i, j);
                        rows[i][j] = checked(context, from[j], expand_param(from[j]));
                    }
                }
            } else {
                // A copy again, since the tree passed in is consumed and the next compartment
                // needs the definition.
                treemods::expand_matrix(context, rows, trees::copy_tree(p.definition).release());
                expand_rows(rows);
            }
        }
        if (p.locked_compartments < m) p.locked_compartments = m;
        return;
    }
    if (p.locked) return;
    context.compartment = 0;
    if (p.explicit_elements) {
        // From here matrix_elements holds empty slots of the same layout, and the script's trees
        // are read from script_rows.
        const treevector2 &source = script_rows(p);
        for (int32_t i = 1; i <= source.count; ++i)
            for (int32_t j = 1; j <= source[i].count; ++j) {
                if (!source[i][j]) missing_matrix_element(p, i, j);
                p.matrix_elements[i].replace(
                    j, checked(context, source[i][j], expand_param(source[i][j])));
            }
        // A second pass, run once the whole matrix is expanded, turns the entries into numbers.
        if (p.constant_elements)
            for (int32_t i = 1; i <= p.matrix_elements.count; ++i)
                for (int32_t j = 1; j <= p.matrix_elements[i].count; ++j) {
                    // e refers to the slot itself, so a tree that if_constant replaces while
                    // simplifying is also replaced in the matrix.
                    tree *&e = p.matrix_elements[i][j];
                    double v = 0;
                    if (!if_constant(e, v)) Thrower::reader_error(e, "expression is not constant");
                    p.matrix_elements[i].replace(j, constant_node(v, e));
                }
    } else if (p.definition) {
        treeclas::classify_value(context, p.definition, 0);
        // A constant matrix is evaluated whole: 2 rows by 3 columns give two lists of three number
        // nodes.
        if (treeclas::classify_rhs(context, p.definition) == Constex) {
            dmatrix values;
            constant_evaluator().eval_matrix(values, p.definition);
            p.matrix_elements.release(true);
            p.matrix_elements.create(values.rows(), values.rows());
            for (int32_t i = 1; i <= values.rows(); ++i) {
                empty_list(p.matrix_elements[i], values.cols());
                for (int32_t j = 1; j <= values.cols(); ++j)
                    p.matrix_elements[i][j] = constant_node(values(i, j), p.definition);
            }
        } else {
            p.matrix_elements.release(true);
            treemods::expand_matrix(context, p.matrix_elements,
                                    trees::copy_tree(p.definition).release());
            expand_rows(p.matrix_elements);
        }
    }
    // Also reached when the matrix has neither elements nor a definition, so later calls return at
    // once.
    p.locked = 1;
}

// Lets a caller ask for one array by number. A null formulation or a number outside the table is
// ignored, and an array already locked costs only the checks.
void formulas_lock_array(formulas *formulation, int32_t p, int32_t compartment) {
    if (!formulation || p < 1 || p > formulation->params.count) return;
    (void)compartment; // a lock prepares every compartment at once
    formulation->lock_array_param(formulation->params[p]);
}

// The matrix counterpart, with the same treatment of a null formulation or a number outside the
// table.
void formulas_lock_matrix(formulas *formulation, int32_t p, int32_t compartment) {
    if (!formulation || p < 1 || p > formulation->params.count) return;
    (void)compartment;
    formulation->lock_matrix_param(formulation->params[p]);
}
