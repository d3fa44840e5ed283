#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "expr/trees/treevector.h"

class problem_view;
class tree;
struct dpoint3;

// A script call whose value is computed over the whole mesh or over time (FIT, SAVE, LUMP,
// RESOLVE, FRONT, global and time extremes, integrals, JACOBIAN, VAL, boundary positions).
// The call's leaf carries the record's kind as its operator and the record's number as its
// index. The record owns its trees, vectors and sets.
class fitrec {
public:
    uint8_t used[4] = {0, 0, 0, 0}; // 1..3: the selector name at that position was recognised
    problem_view *owner = nullptr;
    int32_t index = 0; // the record's own number in its table
    bstring name;
    tree *expr = nullptr;   // the argument expression
    tree *second = nullptr; // FIT or RESOLVE weight, FRONT delta, VAL point
    treevector regiontrees; // per region: the expression as formulated there
    treevector2 vartrees;   // per region, per variable: derivative trees of a VAL
    nvector deps;           // records this record's expression refers to
    nvector vars;           // variables the expression refers to
    float weight = 0;
    int32_t key = 0;  // JACOBIAN: the second variable's number
    int32_t sel1 = 0; // selector numbers given in place of the first two names
    int32_t sel2 = 0;
    int32_t jrow = 0; // JACOBIAN: the two variables
    int32_t jcol = 0;
    int32_t kind = 0; // the operator code of the call
    uint8_t rhsclass = 0;
    uint8_t timeclass = 0;
    uint8_t spare = 0;
    uint8_t hasvartrees = 0;
    int32_t cell = 0;    // VAL: where the point was last found
    bstringvector names; // selector names in argument order, "" where a number was given
    textlocator where;
    textlocator selector_where[4]; // 1..3: where each selector was written
    bitvector regions;             // evaluation regions; length 0: no restriction
    bitvector faces;
    bitvector edges;
    bitvector inneredges; // selected edges with the same region on both sides
    dvector2 varvals;     // VAL: per variable, the derivative value or basis array
    int32_t complexity = 0;
    int32_t csecomplexity = 0;
    uint8_t argdep = 0; // the integrand refers to a function argument

    fitrec() = default;
    ~fitrec();
    fitrec(const fitrec &) = delete;
    fitrec &operator=(const fitrec &) = delete;

    // The boundary position the record measures at a point, found by the services of the
    // problem that owns the record; 0 for a record without one.
    double find_bpos(const dpoint3 &point) const;
};

// The records of a formulation, numbered from 1 in order of creation and kept until the
// table is released. items holds capacity + 1 pointers; slot 0 stays empty.
class fitting {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    fitrec **items = nullptr;

    fitting() = default;
    ~fitting() { release(); }
    fitting(const fitting &) = delete;
    fitting &operator=(const fitting &) = delete;

    // Record i; "BAD FIT INDEX" outside 1..count.
    fitrec &record(int32_t i) const;
    fitrec &operator[](int32_t i) const { return record(i); }

    // Destroys every record and frees the slots.
    void release();
    // Takes the other table's records whole after releasing its own; the other is left empty.
    void take(fitting &other);
    // Appends an empty record and returns its number.
    int32_t new_fit();

    // Give record i its expression (taken; the previous one is destroyed) and the fields of
    // the form; the other fields stay.
    void define_fit(int32_t i, tree *expr, int32_t key, double weight, int32_t kind);
    void define_fit(int32_t i, tree *expr, int32_t sel1, const bstring &name, int32_t kind);
    void define_fit(int32_t i, tree *expr, int32_t sel1, int32_t sel2, const bstringvector &names,
                    int32_t kind);
    void define_fit(int32_t i, tree *expr, tree *second, int32_t kind);

    // The number of the record of this kind whose keys, names and trees agree (trees by
    // structure; the last such record), else of a new record defined by the same form. The
    // trees are taken either way: when a record is reused they are destroyed, so callers
    // read the stored record's trees afterwards.
    int32_t make_fit(tree *expr, int32_t key, double weight, int32_t kind);
    int32_t make_fit(tree *expr, int32_t sel1, const bstring &name, int32_t kind);
    int32_t make_fit(tree *expr, int32_t sel1, int32_t sel2, const bstringvector &names,
                     int32_t kind);
    int32_t make_fit(tree *expr, tree *second, int32_t kind);

    // The tree that stands for record i in a region: the region's formulated tree, or that
    // of the variable when it has one, else the argument expression.
    tree *find_fit_tree(int32_t i, int32_t region, int32_t variable) const;
};
