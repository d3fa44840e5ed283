/*
 * Supplies the tree and list handling that the builders of the formulation share. The lists own
 * their trees, so shrinking one or storing into a slot frees what is displaced. prepare ties a
 * rewriting context to one formulation and compartment.
 */
#include "expr/formulation/formbuild.h"

#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"

namespace formbuild {

tree_ptr simplified(modifier &context, tree_ptr node) {
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, node, &changed);
    return node;
}

// Judges literals alone: a sum such as 1-1 is not zero here until simplification has folded it.
bool is_zero(const tree *node) {
    return !node || node->is(treeops::realzero) || (node->is(treeops::realval) && node->value == 0);
}

void prepare(modifier &context, formulas &f, int32_t compartment) {
    context.reinitialize(f.problem, compartment, 0);
    context.formulation = &f;
    context.params = &f.params;
}

void size_list(treevector &list, int32_t n) {
    // Going from 5 slots to 3 frees trees 4 and 5 before the resize drops their pointers; growing
    // skips the loop.
    for (int32_t i = n + 1; i <= list.count; ++i)
        trees::destroy_tree(list[i]);
    list.resize(n, n);
}

void size_rows(treevector2 &rows, int32_t n) {
    for (int32_t i = n + 1; i <= rows.count; ++i)
        rows[i].release(true);
    rows.resize(n, n);
}

void store(treevector &list, int32_t i, tree *node) {
    // The list takes the tree over in either case: with an index outside 1..count it is freed
    // here, so the caller must not free it again.
    if (i < 1 || i > list.count) {
        trees::destroy_tree(node);
        return;
    }
    list.replace(i, node);
}

tree_ptr variable_leaf(const formulas &f, treeops op, int32_t v) {
    bstring *name = f.facts.variable_names && v >= 1 && v <= f.variable_count()
                        ? f.facts.variable_names[v]
                        : nullptr;
    return tree_ptr(name ? new tree(op, int16_t(v), *name) : new tree(op, int16_t(v)));
}

void motion_convert(modifier &context, const formulas &f, tree *node) {
    nvector motion;
    for (int32_t axis : f.facts.motion)
        motion.append(uint16_t(axis));
    treemods::motion_convert(context, node, motion, f.facts.variable_names);
}

bool skipped(const formulas &f, int32_t compartment) {
    // Without a problem the compartment count is 0, so every compartment counts as skipped.
    if (compartment < 1 || compartment > f.compartment_count()) return true;
    compartment_info info;
    info.base_region = compartment;
    if (f.problem && !f.problem->domain_facts().compartment(compartment, info)) return true;
    return info.skip;
}

int32_t formulas_level(const formulas &f) {
    return f.problem ? f.problem->formulas_level() : 0;
}

} // namespace formbuild
