/*
 * Keeps a growing table of records, numbered from 1, each holding an expression tree and the
 * fields that tell one call from another. make_fit looks for an equal record and, finding none,
 * runs new_fit and then the define_fit of the same form. Trees handed in belong to the table from
 * then on: a record stores them, or they are destroyed because an existing record stands for them.
 * The bytes of records and slots are added to and taken off a total in the current context.
 * find_fit_tree reads the result back, choosing between the argument expression and the trees held
 * per region and variable.
 */
#include "expr/records/fitrec.h"

#include <cstring>
#include <utility>

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/fitservices.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"

namespace {

// A negative count wraps when made unsigned, so the addition subtracts: -40 takes 40 off the
// total.
void count_bytes(int64_t bytes) {
    current_context()->bytes_in_use += uint64_t(bytes);
}

// The table grows by 16 items at a time and keeps slot 0 empty.
constexpr int32_t growth = 16;

// The names are compared in order, from slot 1; a null text counts as equal to "".
bool same_names(const bstringvector &a, const bstringvector &b) {
    if (a.length != b.length) return false;
    for (int32_t i = 1; i <= a.length; ++i)
        if (std::strcmp(a.data[i].text ? a.data[i].text : "",
                        b.data[i].text ? b.data[i].text : "") != 0)
            return false;
    return true;
}

// Only a list of exactly one name can match, which is what the single-name define_fit stores.
bool same_name(const bstringvector &a, const bstring &b) {
    if (a.length != 1) return false;
    return std::strcmp(a.data[1].text ? a.data[1].text : "", b.text ? b.text : "") == 0;
}

} // namespace

fitrec::~fitrec() {
    trees::destroy_tree(expr);
    trees::destroy_tree(second);
    regiontrees.release(true);
    vartrees.release(true);
}

double fitrec::find_bpos(const dpoint3 &point) const {
    return owner ? owner->fitting().boundary_position(index, point) : 0;
}

fitrec &fitting::record(int32_t i) const {
    // With a count of 0 the range test fails first, so a null items is not read.
    if (i < 1 || i > count || !items[i]) Thrower::internal_error("BAD FIT INDEX");
    return *items[i];
}

void fitting::release() {
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(fitrec)));
    }
    if (items) {
        delete[] items;
        // Takes off what new_fit added for the array: a capacity of 16 was counted as 17 pointers.
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(fitrec *)));
    }
    items = nullptr;
    count = capacity = 0;
}

void fitting::take(fitting &other) {
    // Releasing first would destroy the very records about to be taken.
    if (&other == this) return;
    release();
    // The byte total is left alone, since the records and slots change hands without being freed.
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    items = std::exchange(other.items, nullptr);
}

int32_t fitting::new_fit() {
    if (count + 1 > capacity) {
        const int32_t grown = capacity + growth;
        // The parentheses set the slots to null; growing from 16 to 32 allocates 33 of them.
        auto **array = new fitrec *[grown + 1]();
        count_bytes(int64_t(grown + 1) * int64_t(sizeof(fitrec *)));
        if (items) {
            // Only pointers move, so a reference to a record stays valid when the table grows.
            for (int32_t i = 0; i <= capacity; ++i)
                array[i] = items[i];
            delete[] items;
            count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(fitrec *)));
        }
        items = array;
        capacity = grown;
    }
    auto *r = new fitrec;
    count_bytes(int64_t(sizeof(fitrec)));
    r->index = count + 1;
    items[++count] = r;
    return count;
}

void fitting::define_fit(int32_t i, tree *expr, int32_t key, double weight, int32_t kind) {
    fitrec &r = record(i);
    // The old tree goes before the new one is stored, so expr must not be the tree the record
    // already holds.
    trees::destroy_tree(r.expr);
    r.expr = expr;
    r.key = key;
    r.weight = float(weight);
    r.kind = kind;
    r.sel1 = r.sel2 = 0;
    r.names.release(true);
}

void fitting::define_fit(int32_t i, tree *expr, int32_t sel1, const bstring &name, int32_t kind) {
    fitrec &r = record(i);
    trees::destroy_tree(r.expr);
    r.expr = expr;
    r.sel1 = sel1;
    r.sel2 = 0;
    r.names.release(true);
    r.names.append(name.text ? name.text : "");
    r.kind = kind;
}

void fitting::define_fit(int32_t i, tree *expr, int32_t sel1, int32_t sel2,
                         const bstringvector &names, int32_t kind) {
    fitrec &r = record(i);
    trees::destroy_tree(r.expr);
    r.expr = expr;
    r.sel1 = sel1;
    r.sel2 = sel2;
    // The record's list is emptied before the copy, so names must not be that same list.
    r.names.release(true);
    for (int32_t k = 1; k <= names.length; ++k)
        r.names.append(names.data[k].text ? names.data[k].text : "");
    r.kind = kind;
}

void fitting::define_fit(int32_t i, tree *expr, tree *second, int32_t kind) {
    fitrec &r = record(i);
    trees::destroy_tree(r.expr);
    trees::destroy_tree(r.second);
    r.expr = expr;
    r.second = second;
    r.sel1 = 0;
    r.names.release(true);
    r.kind = kind;
}

int32_t fitting::make_fit(tree *expr, int32_t key, double weight, int32_t kind) {
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const fitrec &r = *items[i];
        // The cheap comparisons come first and the walk over both trees last. A record with a
        // second tree belongs to another form and is passed over.
        if (r.kind == kind && r.key == key && double(r.weight) == weight && !r.second &&
            trees::same_tree(r.expr, expr))
            found = i;
    }
    if (found) {
        trees::destroy_tree(expr);
        return found;
    }
    // The record has to exist before define_fit, which finds it by number.
    const int32_t i = new_fit();
    define_fit(i, expr, key, weight, kind);
    return i;
}

int32_t fitting::make_fit(tree *expr, int32_t sel1, const bstring &name, int32_t kind) {
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const fitrec &r = *items[i];
        if (r.kind == kind && r.sel1 == sel1 && same_name(r.names, name) && !r.second &&
            trees::same_tree(r.expr, expr))
            found = i;
    }
    if (found) {
        trees::destroy_tree(expr);
        return found;
    }
    const int32_t i = new_fit();
    define_fit(i, expr, sel1, name, kind);
    return i;
}

int32_t fitting::make_fit(tree *expr, int32_t sel1, int32_t sel2, const bstringvector &names,
                          int32_t kind) {
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const fitrec &r = *items[i];
        if (r.kind == kind && r.sel1 == sel1 && r.sel2 == sel2 && same_names(r.names, names) &&
            !r.second && trees::same_tree(r.expr, expr))
            found = i;
    }
    if (found) {
        trees::destroy_tree(expr);
        return found;
    }
    const int32_t i = new_fit();
    define_fit(i, expr, sel1, sel2, names, kind);
    return i;
}

int32_t fitting::make_fit(tree *expr, tree *second, int32_t kind) {
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const fitrec &r = *items[i];
        if (r.kind == kind && trees::same_tree(r.expr, expr) && trees::same_tree(r.second, second))
            found = i;
    }
    if (found) {
        trees::destroy_tree(expr);
        trees::destroy_tree(second);
        return found;
    }
    const int32_t i = new_fit();
    define_fit(i, expr, second, kind);
    return i;
}

tree *fitting::find_fit_tree(int32_t i, int32_t region, int32_t variable) const {
    const fitrec &r = record(i);
    // A region beyond the formulated trees falls back to the argument expression: region 3 with
    // two region trees returns expr.
    if (region < 1 || region > r.regiontrees.count || !r.regiontrees[region]) return r.expr;
    // A variable's tree is considered only once the region is known to have a tree of its own.
    if (variable > 0 && region <= r.vartrees.count) {
        const treevector &row = r.vartrees[region];
        if (variable <= row.count && row[variable]) return row[variable];
    }
    return r.regiontrees[region];
}
