/*
 * Keeps equations, boundary conditions, constraints and open loops in arrays of owned records
 * numbered from 1. Three templates grow, extend and free the arrays and charge their storage to
 * the calling thread's byte total, so a list has to be freed on the thread that filled it for the
 * totals to balance. Trees handed to the setters belong to the record from then on. BC tags sit
 * beside the conditions: find_tag gives equal index lists one number, and merge_tags combines two
 * tags on a scratch list and looks the result up the same way.
 */
#include "expr/formrecords.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/tree.h"
#include "expr/treecompare.h"
#include "expr/treeprint.h"

namespace {

void count_bytes(int64_t n) {
    // A negative n wraps when made unsigned, and the addition, modulo 2^64, then subtracts: -72
    // takes 72 bytes off the total.
    current_context()->bytes_in_use += static_cast<uint64_t>(n);
}

// Record arrays: slots 0..capacity, slot 0 unused, counted in the thread's byte total.
template <class R> void grow_records(R **&items, int32_t &capacity, int32_t step) {
    // From empty with step 8 this allocates 9 pointers, slots 0 to 8. The trailing () sets them
    // null, which free_records relies on to tell used slots from unused ones.
    const int32_t wanted = capacity + step;
    count_bytes(int64_t(wanted + 1) * int64_t(sizeof(R *)));
    R **grown = new R *[wanted + 1]();
    for (int32_t i = 0; items && i <= capacity; ++i)
        grown[i] = items[i];
    if (items) {
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(R *)));
        delete[] items;
    }
    items = grown;
    capacity = wanted;
}

template <class R>
int32_t append_record(R **&items, int32_t &count, int32_t &capacity, int32_t step) {
    if (count >= capacity) grow_records(items, capacity, step);
    count_bytes(int64_t(sizeof(R)));
    items[++count] = new R;
    return count;
}

template <class R> void free_records(R **&items, int32_t &count, int32_t &capacity) {
    if (items) {
        // Runs to capacity rather than count and skips null slots, so a slot emptied by
        // forloops::pop is not deleted again. The reset at the end lets a destructor run after an
        // explicit release without effect.
        for (int32_t i = 1; i <= capacity; ++i) {
            if (!items[i]) continue;
            delete items[i];
            count_bytes(-int64_t(sizeof(R)));
        }
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(R *)));
        delete[] items;
    }
    items = nullptr;
    count = capacity = 0;
}

// The kinds that merge_tag_lists treats as one class: two of them on the same variable are settled
// by level.
bool value_class(int32_t kind) {
    switch (kind) {
    case bc_value:
    case bc_point_value:
    case bc_fixed:
    case bc_velocity:
    case bc_point_velocity:
        return true;
    default:
        return false;
    }
}

const char *kind_name(int32_t kind, bool upper) {
    static const char *const lower_names[12] = {"???", "nat", "val", "???", "nrm", "tan",
                                                "vpt", "lpt", "jmp", "fix", "vel", "velpt"};
    static const char *const upper_names[12] = {"???", "NAT", "VAL", "???", "NRM", "TAN",
                                                "VPT", "LPT", "JMP", "FIX", "VEL", "VELPT"};
    if (kind < 0 || kind > 11) return "???";
    return upper ? upper_names[kind] : lower_names[kind];
}

const bcrec &checked(const bcvector &list, int32_t index) {
    const bcrec *r = list.at(index);
    // An index of 0 fails too, so callers test for 0 first. The dereference below depends on
    // internal_error not returning.
    if (!r) Thrower::internal_error("BAD BC INDEX");
    return *r;
}

} // namespace

// ---- equations

equationrec::~equationrec() {
    trees::destroy_tree(equation);
    trees::destroy_tree(second);
    for (treevector *v :
         {&lhs, &source, &galerkin, &surface, &time_galerkin, &spare1, &lagrange, &spare2,
          &upwind_residual, &upwind_diffusion, &upwind_velocity, &upwind_second})
        v->release(true);
    for (treevector2 *v :
         {&volume_jacobians, &surface_jacobians, &spare_rows1, &time_jacobians, &spare_rows2,
          &lagrange_jacobians, &lagrange_time_jacobians, &upwind_jacobians})
        v->release(true);
}

equationrec *eqnvector::at(int32_t i) const {
    return i >= 1 && i <= count ? items[i] : nullptr;
}

void eqnvector::set_equation(int32_t index, tree *equation) {
    equationrec &r = (*this)[index];
    // The old tree is destroyed before the new one is stored, so the caller must not pass the tree
    // the record already holds. The same goes for set_bc and define_constraint.
    trees::destroy_tree(r.equation);
    r.equation = equation;
    r.second = nullptr;
}

void eqnvector::set_trees(int32_t index, tree *equation, tree *second) {
    equationrec &r = (*this)[index];
    trees::destroy_tree(r.equation);
    r.equation = equation;
    r.second = second;
}

tree *eqnvector::get_tree(int32_t index, int32_t k) const {
    const equationrec *r = at(index);
    if (!r) return nullptr;
    if (k == 0) return r->equation;
    return k >= 1 && k <= r->lhs.count ? r->lhs[k] : nullptr;
}

void eqnvector::set_initial(treevector &list, int32_t index, tree *value) {
    if (list.count < index) {
        int32_t c = list.capacity;
        // Capacity 8 and index 20 give 16, then 24; the count becomes 20 in the same call, so
        // replace finds its slot.
        while (c < index)
            c += 8;
        list.resize(index, c);
    }
    list.replace(index, value);
}

void eqnvector::destruct() {
    free_records(items, count, capacity);
}

namespace eqns {
int32_t new_equation(eqnvector &list) {
    return append_record(list.items, list.count, list.capacity, 8);
}
} // namespace eqns

// ---- boundary conditions

bcrec::~bcrec() {
    trees::destroy_tree(formula);
    jacobians.release(true);
    time_jacobians.release(true);
    bc_form.release(true);
    residual.release(true);
}

int32_t bcrec::region_index(int32_t region) const {
    // The position found here is also the slot of that region in the condition's bc_form, residual
    // and jacobians lists, which build_bcs sizes to match regions.
    for (int32_t i = 1; i <= regions.length(); ++i)
        if (regions[i] == region) return i;
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "UNLISTED REGION %d OF %d:", region, regions.length());
        for (int32_t i = 1; i <= regions.length(); ++i)
            fprintf(debug, " %d", regions[i]);
        fputc('\n', debug);
    }
    Thrower::internal_error("Look Up BC in Unlisted Region");
}

bcrec *bcvector::at(int32_t i) const {
    return i >= 1 && i <= count ? items[i] : nullptr;
}

void bcvector::release() {
    free_records(items, count, capacity);
    tags.Release(true);
}

namespace bcs {

int32_t new_bc(bcvector &list) {
    return append_record(list.items, list.count, list.capacity, 8);
}

void set_bc(bcvector &list, int32_t index, tree *formula, int32_t kind, int32_t variable,
            int32_t level) {
    bcrec &r = list[index];
    trees::destroy_tree(r.formula);
    r.formula = formula;
    r.kind = kind;
    r.variable = variable;
    r.level = level;
}

int32_t share_bc(bcvector &list, tree *formula, int32_t kind, int32_t variable, int32_t level) {
    // Level is part of the match: the same formula set on a path and at a point stays two
    // conditions, because merge_tag_lists needs their levels to choose between them.
    for (int32_t i = 1; i <= list.count; ++i) {
        const bcrec &r = list[i];
        if (r.kind == kind && r.variable == variable && r.level == level &&
            trees::same_tree(r.formula, formula)) {
            // The caller's tree is freed here, so only the returned index may be used afterwards.
            trees::destroy_tree(formula);
            return i;
        }
    }
    const int32_t n = new_bc(list);
    set_bc(list, n, formula, kind, variable, level);
    return n;
}

int32_t find_tag(bcvector &list, const nvector &indices) {
    bool any = false;
    for (int32_t i = 1; i <= indices.length(); ++i)
        if (indices[i]) any = true;
    if (!any) return 0;
    const int32_t n = list.tags.count();
    for (int32_t t = 1; t <= n; ++t) {
        const nvector &tag = list.tags[t];
        // Lengths must match as well: {3} and {3, 0} get separate tags although both name the same
        // condition.
        if (tag.length() != indices.length()) continue;
        bool same = true;
        for (int32_t i = 1; same && i <= tag.length(); ++i)
            same = tag[i] == indices[i];
        if (same) return t;
    }
    const int32_t capacity = list.tags.capacity();
    list.tags.Resize(n + 1, n + 1 > capacity ? capacity + 8 : capacity);
    list.tags[n + 1].assign(indices);
    return n + 1;
}

int32_t merge_tag_lists(bcvector &list, nvector &a, const nvector &b) {
    if (a.length() < b.length()) {
        const int32_t old = a.length();
        // Variables that only B covers start at 0 in A, that is, without a condition.
        a.resize(b.length(), b.length());
        for (int32_t i = old + 1; i <= a.length(); ++i)
            a[i] = 0;
    }
    int32_t conflicts = 0;
    for (int32_t i = 1; i <= b.length(); ++i) {
        const int32_t ai = a[i];
        const int32_t bi = b[i];
        if (bi == 0 || bi == ai) continue;
        const bcrec &rb = checked(list, bi);
        const int32_t c = ai ? checked(list, ai).kind : 0;
        const int32_t level_a = ai ? checked(list, ai).level : 0;
        if (rb.kind > 11) continue;
        if (value_class(rb.kind)) {
            if (value_class(c)) {
                // A level 3 value replaces a level 0 one without being counted; at an equal or
                // lower level A's index stays and a conflict is counted.
                if (rb.level > level_a)
                    a[i] = uint16_t(bi);
                else
                    ++conflicts;
            } else if (c != bc_contact) {
                // Reached when A has neither a value nor a contact. A point load in A gives way to
                // B's value here, whereas further down a point load in B displaces A's value, so
                // the order of the two lists matters.
                a[i] = uint16_t(bi);
            }
        } else if (rb.kind == bc_natural) {
            // A natural condition never displaces another kind; it fills an empty slot or replaces
            // a natural one of lower level.
            if (c == 0 || (c == bc_natural && rb.level > level_a)) a[i] = uint16_t(bi);
        } else if (rb.kind == bc_point_load || rb.kind == bc_contact) {
            a[i] = uint16_t(bi);
        }
    }
    return conflicts;
}

int32_t merge_tags(bcvector &list, int32_t t1, int32_t t2) {
    if (t1 == 0) return t2;
    if (t2 == 0 || t1 == t2) return t1;
    const int32_t n = list.tags.count();
    if (t1 < 0 || t1 > n || t2 < 0 || t2 > n) Thrower::internal_error("BAD BC TAG");
    // Merging on a scratch list leaves tag t1 unchanged for the boundary pieces that carry it;
    // find_tag then returns an existing number if the result is already listed.
    nvector work;
    work.assign(list.tags[t1]);
    merge_tag_lists(list, work, list.tags[t2]);
    return find_tag(list, work);
}

void print_tags(bcvector &list, FILE *stream, bstring *const *names) {
    fprintf(stream, "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n");
    for (int32_t t = 1; t <= list.tags.count(); ++t) {
        fprintf(stream, "BC TAG %3d:", t);
        const nvector &tag = list.tags[t];
        for (int32_t i = 1; i <= tag.length(); ++i) {
            const int32_t k = tag[i];
            const bcrec *r = list.at(k);
            fprintf(stream, " %s(%d)", k == 0 ? "nat" : kind_name(r ? r->kind : 0, false), k);
        }
        fputc('\n', stream);
    }
    fprintf(stream, "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n");
    for (int32_t j = 1; j <= list.count; ++j) {
        bcrec &r = list[j];
        const char *name =
            names && names[r.variable] && names[r.variable]->text ? names[r.variable]->text : "";
        char caption[200];
        snprintf(caption, sizeof caption, "BC INDEX %d %s(%s)", j, kind_name(r.kind, true), name);
        trees::print_tree(r.formula, stream, caption);
        r.regions.print(stream, "REGIONS", 7, 10);
    }
}

} // namespace bcs

// ---- constraints

constraintrec::~constraintrec() {
    trees::destroy_tree(expression);
    trees::destroy_tree(time_residual);
    region_jacobians.release(true);
    time_jacobians.release(true);
}

int32_t constrn::new_constraint() {
    return append_record(items, count, capacity, 8);
}

void constrn::define_constraint(int32_t index, tree *expression) {
    constraintrec &r = (*this)[index];
    trees::destroy_tree(r.expression);
    r.expression = expression;
}

void constrn::release() {
    free_records(items, count, capacity);
}

// ---- loops

int32_t forloops::new_forloop(const char *name, double start, double step, double limit,
                              const textlocator &location) {
    const int32_t n = append_record(items, depth, capacity, 32);
    forlooprec &r = *items[n];
    r.name.assign(name);
    r.value = r.start = start;
    r.step = step;
    r.limit = limit;
    r.location = location;
    return n;
}

void forloops::pop() {
    if (depth < 1) return;
    delete items[depth];
    count_bytes(-int64_t(sizeof(forlooprec)));
    items[depth--] = nullptr;
}

void forloops::destruct() {
    free_records(items, depth, capacity);
}
