#include "baselib/text/symtab.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

constexpr uint8_t lesser_side = 1;
constexpr uint8_t greater_side = 2;

// Negative when (hash, name) orders before the entry, positive after, 0 for its key.
int compare_key(uint32_t hash, const bstring &name, const SYMnode *entry) {
    if (hash != entry->hash) return hash < entry->hash ? -1 : 1;
    return name.compare(entry->name);
}

SYMnode *&child(SYMnode *node, uint8_t side) {
    return side == lesser_side ? node->lesser : node->greater;
}

void delete_subtree(SYMnode *node) {
    if (!node) return;
    delete_subtree(node->lesser);
    delete_subtree(node->greater);
    delete node;
}

void print_subtree(const SYMnode *node, FILE *file, int depth) {
    if (!node) return;
    std::fprintf(file, "%8p hash=%8x  (%8p,%8p)%3d%2d  %8p|%s\n", static_cast<const void *>(node),
                 node->hash, static_cast<const void *>(node->lesser),
                 static_cast<const void *>(node->greater), depth, node->balance,
                 static_cast<const void *>(node->name.text),
                 node->name.text ? node->name.text : "");
    print_subtree(node->lesser, file, depth + 1);
    print_subtree(node->greater, file, depth + 1);
}

} // namespace

SYMnode::SYMnode() {
    name.assign("");
}

SYMnode::SYMnode(const bstring &n, int h) : name(n), hash(static_cast<uint32_t>(h)) {}

SYMnode::SYMnode(const bstring &n) : name(n), hash(n.hash()) {}

SYMnode::~SYMnode() {
    name.release();
}

SYMtable::~SYMtable() {
    pending_hold hold;
    clear();
}

SYMnode *SYMtable::insert(SYMnode *node) {
    traced trace("SYMtable::insert");
    node->lesser = node->greater = nullptr;
    node->balance = 0;
    if (!root) {
        root = node;
        return node;
    }

    // Descend, remembering the deepest unbalanced entry on the path and its parent: only
    //    the subtree below it can change height.
    SYMnode *pivot = root;
    SYMnode *pivot_parent = nullptr;
    SYMnode *parent = nullptr;
    SYMnode *at = root;
    while (at) {
        int order = compare_key(node->hash, node->name, at);
        if (order == 0) {
            delete node;
            return at;
        }
        if (at->balance != 0) {
            pivot = at;
            pivot_parent = parent;
        }
        parent = at;
        at = order < 0 ? at->lesser : at->greater;
    }

    // Attach the new leaf.
    uint8_t last_side =
        compare_key(node->hash, node->name, parent) < 0 ? lesser_side : greater_side;
    child(parent, last_side) = node;

    // Every entry below the pivot on the path now leans toward the new leaf.
    uint8_t a = compare_key(node->hash, node->name, pivot) < 0 ? lesser_side : greater_side;
    uint8_t b = a == lesser_side ? greater_side : lesser_side;
    for (SYMnode *p = child(pivot, a); p != node;) {
        uint8_t side = compare_key(node->hash, node->name, p) < 0 ? lesser_side : greater_side;
        p->balance = side;
        p = child(p, side);
    }

    // Settle the pivot, rotating when side a is now two levels deeper.
    if (pivot->balance == 0) {
        pivot->balance = a;
        return node;
    }
    if (pivot->balance == b) {
        pivot->balance = 0;
        return node;
    }
    SYMnode *c = child(pivot, a);
    SYMnode *subtree_root;
    if (c->balance == a) {
        child(pivot, a) = child(c, b);
        child(c, b) = pivot;
        pivot->balance = c->balance = 0;
        subtree_root = c;
    } else {
        SYMnode *g = child(c, b);
        child(c, b) = child(g, a);
        child(pivot, a) = child(g, b);
        child(g, a) = c;
        child(g, b) = pivot;
        pivot->balance = g->balance == a ? b : 0;
        c->balance = g->balance == b ? a : 0;
        g->balance = 0;
        subtree_root = g;
    }
    if (!pivot_parent)
        root = subtree_root;
    else if (pivot_parent->greater == pivot)
        pivot_parent->greater = subtree_root;
    else
        pivot_parent->lesser = subtree_root;
    return node;
}

SYMnode *SYMtable::find(const bstring &name, uint32_t hash) const {
    SYMnode *at = root;
    while (at) {
        int order = compare_key(hash, name, at);
        if (order == 0) return at;
        at = order < 0 ? at->lesser : at->greater;
    }
    return nullptr;
}

void SYMtable::clear() {
    traced trace("SYMtable::clear");
    delete_subtree(root);
    root = nullptr;
}

// The walk compares the whole key, hash and then name: entries of equal hash lie on both
// sides of each other, and a walk by hash alone would miss those on the lesser side.
// Removing the leaf makes its side of every entry above it possibly shallower; the balance
// fields are brought back to the true heights (rotating where a side became two levels
// shallower), since insert relies on them.
void SYMtable::detach(SYMnode *node) {
    traced trace("SYMtable::detach");
    if (!node) return;
    if (node->lesser || node->greater) trap_error("SYMtable detach of an entry with children");
    if (root == node) {
        root = nullptr;
        delete node;
        return;
    }
    // The path from the root to the leaf's parent and the side taken at each entry; a
    // height-balanced tree of 2^32 entries is less than 64 levels deep.
    constexpr int max_path = 96;
    SYMnode *path[max_path];
    uint8_t sides[max_path];
    int n = 0;
    SYMnode *at = root;
    while (at && n < max_path) {
        int order = compare_key(node->hash, node->name, at);
        if (order == 0) return; // an entry of the same key that is not this node
        uint8_t side = order < 0 ? lesser_side : greater_side;
        path[n] = at;
        sides[n] = side;
        ++n;
        SYMnode *&link = child(at, side);
        if (link == node) {
            link = nullptr;
            delete node;
            rebalance_after_removal(path, sides, n);
            return;
        }
        at = link;
    }
}

// path[0..n-1] runs from the root down; the subtree on side sides[n-1] of path[n-1] has just
// become one level shallower.
void SYMtable::rebalance_after_removal(SYMnode **path, const uint8_t *sides, int n) {
    for (int i = n - 1; i >= 0; --i) {
        SYMnode *p = path[i];
        uint8_t s = sides[i];
        uint8_t o = s == lesser_side ? greater_side : lesser_side;
        if (p->balance == s) {
            p->balance = 0; // p itself is now shallower: go on upward
            continue;
        }
        if (p->balance == 0) {
            p->balance = o; // p keeps its height
            return;
        }
        // Side o is now two levels deeper: rotate.
        SYMnode *c = child(p, o);
        SYMnode *subtree_root;
        bool shorter = true;
        if (c->balance != s) {
            child(p, o) = child(c, s);
            child(c, s) = p;
            if (c->balance == 0) {
                p->balance = o;
                c->balance = s;
                shorter = false;
            } else {
                p->balance = c->balance = 0;
            }
            subtree_root = c;
        } else {
            SYMnode *g = child(c, s);
            child(c, s) = child(g, o);
            child(p, o) = child(g, s);
            child(g, o) = c;
            child(g, s) = p;
            p->balance = g->balance == o ? s : 0;
            c->balance = g->balance == s ? o : 0;
            g->balance = 0;
            subtree_root = g;
        }
        if (i == 0)
            root = subtree_root;
        else
            child(path[i - 1], sides[i - 1]) = subtree_root;
        if (!shorter) return;
    }
}

void SYMtable::print(FILE *file, int depth) const {
    traced trace("SYMtable::print");
    print_subtree(root, file, depth);
}

// ---- displaytable -------------------------------------------------------------------------

displaytable::~displaytable() {
    pending_hold hold;
    release(true);
}

SYMtable *displaytable::nest() {
    traced trace("symtab::nest");
    if (depth == capacity) {
        int32_t grown = capacity + 10;
        // The depth and capacity are 16-bit fields.
        if (grown > 65535) resize();
        auto *array =
            static_cast<SYMtable **>(std::realloc(scopes, (grown + 1) * sizeof(SYMtable *)));
        if (!array) throw std::bad_alloc();
        int32_t kept = scopes ? capacity + 1 : 0;
        std::fill(array + kept, array + grown + 1, nullptr);
        ThreadContext *context = current_context();
        if (scopes) context->bytes_in_use -= (capacity + 1) * sizeof(SYMtable *);
        scopes = array;
        capacity = static_cast<uint16_t>(grown);
        context->bytes_in_use += (capacity + 1) * sizeof(SYMtable *);
    }
    // The scope is made before it is counted: a failed allocation leaves the stack as it was.
    auto *scope = new SYMtable;
    mark = 1;
    scopes[depth + 1] = scope;
    ++depth;
    return scope;
}

SYMtable *displaytable::pop() {
    traced trace("symtab::pop");
    if (depth > 0) {
        delete scopes[depth];
        scopes[depth] = nullptr;
        --depth;
    }
    return depth > 0 ? scopes[depth] : nullptr;
}

SYMnode *displaytable::find(const bstring &name, uint32_t hash) const {
    traced trace("symtab::find");
    for (int32_t scope = depth; scope >= 1; --scope)
        if (SYMnode *entry = scopes[scope]->find(name, hash)) return entry;
    return nullptr;
}

void displaytable::release(bool subfree) {
    traced trace("symtab::release");
    if (capacity != 0) {
        if (!subfree) trap_error("SYMtable release no-subfree is not implemented");
        for (int32_t scope = 1; scope <= depth; ++scope) {
            delete scopes[scope];
            scopes[scope] = nullptr;
        }
        std::free(scopes);
        current_context()->bytes_in_use -= (capacity + 1) * sizeof(SYMtable *);
    }
    depth = 0;
    capacity = 0;
    scopes = nullptr;
}

void displaytable::resize() {
    traced trace("symtab::resize");
    throw rt_exception("RESIZE SYMtable_nest", rt_error);
}
