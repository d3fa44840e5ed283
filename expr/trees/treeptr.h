#pragma once
#include <memory>

class tree;

// Frees a tree with everything it owns: the deleter of tree_ptr.
struct tree_release {
    void operator()(tree *node) const noexcept;
};
// The owner of a tree: a function that takes or hands over a whole tree does so as a tree_ptr.
// A raw pointer is lent, except to the rewrite rules, which rewrite a node their caller keeps
// in its slot (their headers say so).
using tree_ptr = std::unique_ptr<tree, tree_release>;

// Runs a rewrite that keeps a raw slot current on the tree the owner holds: the owner holds
// the slot's tree afterwards, also when the rewrite raises an error.
template <class F> void rewrite_owned(tree_ptr &owner, F &&rewrite) {
    struct give_back {
        tree_ptr &owner;
        tree *slot;
        ~give_back() { owner.reset(slot); }
    } held_slot{owner, owner.release()};
    rewrite(held_slot.slot);
}
