/*
 * Normalises trees with time-derivative selectors by running a pass from trees over them and
 * simplifying the result, with one version for a lent slot and one for an owned tree.
 */
#include "expr/rewriting/timenorm.h"

#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"

namespace timenorm {

namespace {

// found is the result of the pass written as this argument, so that pass has finished before the
// body simplifies the slot it rewrote. The caller gets the pass's answer, not whether
// simplification changed anything.
bool simplified(modifier &context, tree *&node, bool found) {
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, node, &changed);
    return found;
}

} // namespace

bool keep_time(modifier &context, tree *&node) {
    if (!node) return false;
    return simplified(context, node, trees::keep_time(node));
}

bool keep_space(modifier &context, tree *&node) {
    if (!node) return false;
    return simplified(context, node, trees::keep_space(node));
}

bool plain(modifier &context, tree *&node) {
    if (!node) return false;
    return simplified(context, node, trees::drop_time(node));
}

bool keep_time(modifier &context, tree_ptr &node) {
    bool found = false;
    rewrite_owned(node, [&](tree *&slot) { found = keep_time(context, slot); });
    return found;
}

bool keep_space(modifier &context, tree_ptr &node) {
    bool found = false;
    rewrite_owned(node, [&](tree *&slot) { found = keep_space(context, slot); });
    return found;
}

bool plain(modifier &context, tree_ptr &node) {
    bool dropped = false;
    rewrite_owned(node, [&](tree *&slot) { dropped = plain(context, slot); });
    return dropped;
}

} // namespace timenorm
