#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "expr/trees/treevector.h"

class problem_view;
class tree;

// One CONSTRAINTS entry or global equation, with the trees the formulation builds for it.
class constraintrec {
public:
    problem_view *problem = nullptr;
    bstring name;
    bstring note;
    tree *expression = nullptr; // owned; the equation or constraint as the script states it
    // Global equations: the spatial residual built from the expression (owned), replaced at
    // every analysis while the expression stays as read.
    tree *spatial_residual = nullptr;
    tree *time_residual = nullptr;
    treevector time_jacobians;
    treevector2 region_jacobians;
    bitvector fit_sets[4];

    constraintrec() = default;
    ~constraintrec();
    constraintrec(const constraintrec &) = delete;
    constraintrec &operator=(const constraintrec &) = delete;
};

// A list of constraint records, slot 0 empty; the list owns its records.
class constrn {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    constraintrec **items = nullptr;

    constrn() = default;
    ~constrn() { release(); }
    constrn(const constrn &) = delete;
    constrn &operator=(const constrn &) = delete;

    // Record i; "BAD CONSTRAINT INDEX" outside 1..count.
    constraintrec &record(int32_t i) const;
    constraintrec &operator[](int32_t i) const { return record(i); }

    static int32_t new_constraint(constrn &list);
    static void define_constraint(constrn &list, int32_t index, tree *expression);
    void release();
};

// One open REPEAT loop of the reader.
class forlooprec {
public:
    bstring name;
    double value = 0;
    double start = 0;
    double step = 1; // never 0
    double limit = 0;
    textlocator location; // where the next pass resumes
};

// The open REPEAT loops, innermost at slot depth.
class forloops {
public:
    int32_t depth = 0;
    int32_t capacity = 0;
    forlooprec **items = nullptr;

    forloops() = default;
    ~forloops() { destruct(); }
    forloops(const forloops &) = delete;
    forloops &operator=(const forloops &) = delete;

    // The innermost loop; "BAD LOOP DEPTH" when none is open.
    forlooprec &innermost() const;
    // Pushes a loop whose value starts at start; returns the new depth.
    static int32_t new_forloop(forloops &stack, const char *name, double start, double step,
                               double limit, const textlocator &location);
    static void pop(forloops &stack);
    // Steps the innermost loop at its end; true when the body runs again (reading resumes at
    // its location), false when the loop has been popped.
    static bool next_pass(forloops &stack);
    void destruct();
};
