/*
 * Stores boundary conditions as records numbered from 1 and interns lists of those numbers as
 * tags, so that one integer stands for a whole combination of conditions. A formula enters through
 * share_bc, which reuses an equal record or makes one; the resulting indices are gathered in a
 * list that find_tag turns into a tag number. merge_tags combines two tags by looking up the kind
 * and level of the records behind them, so records must exist before tags that name them are
 * merged. Index 0 and tag 0 both mean that nothing is set. Allocations of records and of their
 * pointer array are tallied in the thread's context.
 */
#include "expr/records/bcrec.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "expr/trees/treeprint.h"

namespace {

// A negative count works through unsigned wraparound: 1000 plus the converted value of -72 gives
// 928.
void count_bytes(int64_t bytes) {
    current_context()->bytes_in_use += uint64_t(bytes);
}

// Decides precedence when two conditions meet at one position of a tag; a kind in class none is
// never carried over by a merge.
enum class merge_class { none, natural, value, load };

merge_class class_of(int32_t kind) {
    switch (kind) {
    case bckind::natural:
        return merge_class::natural;
    case bckind::value:
    case bckind::point_value:
    case bckind::fixed:
    case bckind::velocity:
    case bckind::point_velocity:
        return merge_class::value;
    case bckind::point_load:
    case bckind::contact:
        return merge_class::load;
    default:
        return merge_class::none;
    }
}

const char *const lower_names[] = {"???", "nat", "val", "???", "nrm", "tan",
                                   "vpt", "lpt", "jmp", "fix", "vel", "velpt"};
const char *const upper_names[] = {"???", "NAT", "VAL", "???", "NRM", "TAN",
                                   "VPT", "LPT", "JMP", "FIX", "VEL", "VELPT"};

// Both tables have twelve entries, so only kinds 1 to 11 may index them; kind 0 also stands for a
// missing record.
const char *listed_name(const char *const *names, int32_t kind) {
    return kind < 1 || kind > 11 ? "???" : names[kind];
}

} // namespace

bcrec::~bcrec() {
    // The record owns its formula, so a tree handed to set_bc must not be freed elsewhere.
    trees::destroy_tree(formula);
    jacobians.release(true);
    time_jacobians.release(true);
    bc_form.release(true);
    residual.release(true);
}

// Gives the 1-based position of the region in this record's list. An unlisted region is an
// internal error, with the list written to the debug file first because the message carries no
// numbers.
int32_t bcrec::region_index(int32_t region) const {
    const int32_t n = regions.length();
    for (int32_t i = 1; i <= n; ++i)
        if (regions[i] == region) return i;
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "UNLISTED REGION %d OF %d:", region, n);
        for (int32_t i = 1; i <= n; ++i)
            fprintf(debug, " %d", regions[i]);
        fprintf(debug, "\n");
    }
    Thrower::internal_error("Look Up BC in Unlisted Region");
}

bcrec &bcvector::record(int32_t i) const {
    if (i < 1 || i > count || !items[i]) Thrower::internal_error("BAD BC INDEX");
    return *items[i];
}

const nvector &bcvector::tag(int32_t t) const {
    if (t < 1 || t > tags.count()) Thrower::internal_error("BAD BC TAG");
    return tags[t];
}

// Resetting the pointer and both counts leaves an empty list that new_bc can fill again.
void bcvector::release() {
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(bcrec)));
    }
    if (items) {
        delete[] items;
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(bcrec *)));
    }
    items = nullptr;
    count = capacity = 0;
    tags.Release(true);
}

namespace bcs {

int32_t new_bc(bcvector &list) {
    if (list.count >= list.capacity) {
        const int32_t grown = list.capacity + 8;
        // Slot 0 stays unused, hence one extra pointer: a full list of capacity 8 grows to 16 with
        // 17 slots, zeroed so that unfilled ones read as null. Only the pointers move, so
        // references to existing records stay valid.
        auto **array = new bcrec *[grown + 1]();
        count_bytes(int64_t(grown + 1) * int64_t(sizeof(bcrec *)));
        if (list.items) {
            for (int32_t i = 0; i <= list.capacity; ++i)
                array[i] = list.items[i];
            delete[] list.items;
            count_bytes(-int64_t(list.capacity + 1) * int64_t(sizeof(bcrec *)));
        }
        list.items = array;
        list.capacity = grown;
    }
    list.items[++list.count] = new bcrec;
    count_bytes(int64_t(sizeof(bcrec)));
    return list.count;
}

// Takes ownership of the formula and frees the one it replaces, except when the same tree is
// passed again.
void set_bc(bcvector &list, int32_t index, tree *formula, int32_t kind, int32_t variable,
            int32_t level) {
    bcrec &r = list.record(index);
    if (r.formula != formula) trees::destroy_tree(r.formula);
    r.formula = formula;
    r.kind = kind;
    r.variable = variable;
    r.level = level;
}

// On a match the passed formula is neither stored nor freed and remains the caller's; otherwise
// the new record owns it.
int32_t share_bc(bcvector &list, tree *formula, int32_t kind, int32_t variable, int32_t level) {
    for (int32_t i = 1; i <= list.count; ++i) {
        const bcrec &r = *list.items[i];
        if (r.kind == kind && r.variable == variable && r.level == level &&
            trees::same_tree(r.formula, formula))
            return i;
    }
    const int32_t index = new_bc(list);
    set_bc(list, index, formula, kind, variable, level);
    return index;
}

int32_t find_tag(bcvector &list, const nvector &entries) {
    const int32_t n = entries.length();
    bool any = false;
    for (int32_t i = 1; i <= n && !any; ++i)
        any = entries[i] != 0;
    if (!any) return 0;
    const int32_t tags = list.tags.count();
    for (int32_t t = 1; t <= tags; ++t) {
        const nvector &known = list.tags[t];
        // Lengths must agree exactly, so {4} and {4, 0} receive different tags.
        if (known.length() != n) continue;
        bool same = true;
        for (int32_t i = 1; i <= n && same; ++i)
            same = known[i] == entries[i];
        if (same) return t;
    }
    const int32_t capacity = list.tags.capacity();
    list.tags.Resize(tags + 1, tags + 1 > capacity ? capacity + 8 : capacity);
    nvector &added = list.tags[tags + 1];
    added.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        added[i] = entries[i];
    return tags + 1;
}

// Merges b into a and returns how many value conditions of b lost to one already in a. With value
// records at level 1 in a and level 2 in b, b's index replaces a's; at equal levels a's stays and
// the count rises by one.
int32_t merge_tag_lists(const bcvector &list, nvector &a, const nvector &b) {
    const int32_t n = b.length();
    if (a.length() < n) {
        const int32_t old = a.length();
        a.resize(n, n);
        for (int32_t i = old + 1; i <= n; ++i)
            a[i] = 0;
    }
    int32_t conflicts = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t ai = a[i], bi = b[i];
        if (bi == 0 || bi == ai) continue;
        const bcrec &rb = list.record(bi);
        if (rb.kind > 11) continue;
        const bcrec *ra = ai ? &list.record(ai) : nullptr;
        const int32_t c = ra ? ra->kind : 0;
        const int32_t alevel = ra ? ra->level : 0;
        switch (class_of(rb.kind)) {
        case merge_class::value:
            if (class_of(c) == merge_class::value) {
                if (rb.level > alevel)
                    a[i] = uint16_t(bi);
                else
                    ++conflicts;
            } else if (c != bckind::contact) {
                // A value displaces a natural condition or a point load whatever the levels, but a
                // contact stays and is not counted as a conflict.
                a[i] = uint16_t(bi);
            }
            break;
        case merge_class::natural:
            // A natural condition fills an empty position or outranks a lower-level natural one;
            // it never displaces a value or a load.
            if (c == 0 || (class_of(c) == merge_class::natural && rb.level > alevel))
                a[i] = uint16_t(bi);
            break;
        case merge_class::load:
            // A load replaces whatever is there, without comparing levels.
            a[i] = uint16_t(bi);
            break;
        case merge_class::none:
            break;
        }
    }
    return conflicts;
}

int32_t merge_tags(bcvector &list, int32_t t1, int32_t t2) {
    if (t1 == 0) return t2;
    if (t2 == 0 || t1 == t2) return t1;
    // The merge works on a copy because the stored list of t1 must keep its meaning for everything
    // already holding that tag.
    nvector work;
    work.assign(list.tag(t1));
    merge_tag_lists(list, work, list.tag(t2));
    return find_tag(list, work);
}

void print_tags(const bcvector &list, FILE *stream, const char *const *variable_names,
                int32_t name_count) {
    if (!stream) return;
    fprintf(stream, "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n");
    for (int32_t t = 1; t <= list.tags.count(); ++t) {
        const nvector &entries = list.tags[t];
        fprintf(stream, "BC TAG %3d:", t);
        for (int32_t i = 1; i <= entries.length(); ++i) {
            const int32_t index = entries[i];
            const int32_t kind = (index >= 1 && index <= list.count && list.items[index])
                                     ? list.items[index]->kind
                                     : 0;
            if (index == 0)
                fprintf(stream, " nat(0)");
            else
                fprintf(stream, " %s(%d)", listed_name(lower_names, kind), index);
        }
        fprintf(stream, "\n");
    }
    fprintf(stream, "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n");
    for (int32_t j = 1; j <= list.count; ++j) {
        bcrec &r = *list.items[j];
        const char *name = (variable_names && r.variable >= 1 && r.variable <= name_count &&
                            variable_names[r.variable])
                               ? variable_names[r.variable]
                               : "";
        char caption[200];
        snprintf(caption, sizeof caption, "BC INDEX %d %s(%s)", j, listed_name(upper_names, r.kind),
                 name);
        trees::print_tree(r.formula, stream, caption);
        r.regions.print(stream, "REGIONS", 7, 10);
    }
}

} // namespace bcs
