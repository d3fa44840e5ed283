/*
 * Numbers EVAL expressions and their derivatives, giving an equal entry its existing number so
 * that each is kept once, and looks up their trees by compartment.
 */
#include "expr/records/evalrec.h"

#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"

int32_t evalvector::enter(tree *source) {
    for (int32_t i = 1; i <= count(); ++i) {
        const evalrec &r = (*this)[i];
        // Derivative records have no source of their own, so they are kept out of the comparison.
        if (r.parent == 0 && trees::same_tree(r.source, source)) {
            trees::destroy_tree(source);
            return i;
        }
    }
    records_.emplace_back();
    records_.back().source = source;
    return count();
}

int32_t evalvector::derivative(int32_t parent, int32_t selector) {
    for (int32_t i = 1; i <= count(); ++i) {
        const evalrec &r = (*this)[i];
        if (r.parent == parent && r.selector == selector) return i;
    }
    // This may reallocate the vector, so references to records must not be held across the call.
    records_.emplace_back();
    records_.back().parent = parent;
    records_.back().selector = selector;
    return count();
}

tree *evalvector::tree_for(int32_t i, int32_t k) const {
    if (i < 1 || i > count()) return nullptr;
    const treevector &list = (*this)[i].trees;
    return k >= 1 && k <= list.count ? list[k] : nullptr;
}

void evalvector::release() {
    for (evalrec &r : records_) {
        trees::destroy_tree(r.source);
        r.trees.release(true);
    }
    records_.clear();
}
