#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/nvector2.h"
#include "baselib/text/bstring.h"
#include "expr/trees/treevector.h"

class tree;

// Condition kinds; 3 carries no meaning but is stored and listed like the others.
namespace bckind {
constexpr int32_t natural = 1, value = 2, unused = 3, normal = 4, tangential = 5, point_value = 6,
                  point_load = 7, contact = 8, fixed = 9, velocity = 10, point_velocity = 11;
}

// One boundary condition as stated, and the trees the formulation builds for it per region.
class bcrec {
public:
    bstring name;
    bstring note;
    tree *formula = nullptr; // owned
    lvector regions;         // regions next to the pieces that carry the condition
    int32_t kind = 0;
    uint8_t coupled = 0;
    int32_t variable = 0;
    int32_t level = 0; // 0 path, 1-2 layer and surface statements, 3 point
    treevector bc_form;
    treevector residual;
    treevector2 jacobians;
    treevector2 time_jacobians;
    nvector param_deps;

    bcrec() = default;
    ~bcrec();
    bcrec(const bcrec &) = delete;
    bcrec &operator=(const bcrec &) = delete;

    // 1-based position of the region in `regions`; an unlisted region is an internal error.
    int32_t region_index(int32_t region) const;
};

// The boundary-condition records (slot 0 empty) and the BC tags: tag t lists, per variable,
// the index of the record that applies (0: none).
class bcvector {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    bcrec **items = nullptr;
    nvector2 tags;

    bcvector() = default;
    ~bcvector() { release(); }
    bcvector(const bcvector &) = delete;
    bcvector &operator=(const bcvector &) = delete;

    // Record i; "BAD BC INDEX" outside 1..count.
    bcrec &record(int32_t i) const;
    bcrec &operator[](int32_t i) const { return record(i); }
    // Tag t; "BAD BC TAG" outside 1..tag count.
    const nvector &tag(int32_t t) const;
    int32_t tag_count() const { return tags.count(); }
    void release();
};

namespace bcs {
int32_t new_bc(bcvector &list);
void set_bc(bcvector &list, int32_t index, tree *formula, int32_t kind, int32_t variable,
            int32_t level);
// The index of an equal existing condition, or of a new record holding these values. The
// list takes the formula only when it makes a new record; otherwise the caller keeps it.
int32_t share_bc(bcvector &list, tree *formula, int32_t kind, int32_t variable, int32_t level);
// The tag of a list of record indexes (0 when all are 0), appended when new.
int32_t find_tag(bcvector &list, const nvector &entries);
// Merges B into A by kind and level; returns the number of value conditions that lost.
int32_t merge_tag_lists(const bcvector &list, nvector &a, const nvector &b);
int32_t merge_tags(bcvector &list, int32_t t1, int32_t t2);
// Variable names are looked up by number; null or a short list prints empty names.
void print_tags(const bcvector &list, FILE *stream, const char *const *variable_names,
                int32_t name_count);
} // namespace bcs
