#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/nvector2.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "expr/treevector.h"

class pderec;
class tree;

// ---- equations

// One field equation: the tree the reader built and, once formulated, every tree the
// assembly needs for it, per region (treevector) or per region and variable (treevector2).
// The record owns all of them.
class equationrec {
public:
    bstring name;
    bstring note;
    uint8_t flags = 0;
    tree *equation = nullptr;
    tree *second = nullptr;
    treevector lhs;
    treevector source;
    treevector galerkin;
    treevector surface;
    treevector time_galerkin;
    treevector spare1;
    treevector lagrange;
    treevector spare2;
    treevector upwind_residual;
    treevector upwind_diffusion;
    treevector upwind_velocity;
    treevector upwind_second;
    treevector2 volume_jacobians;
    treevector2 surface_jacobians;
    treevector2 spare_rows1;
    treevector2 time_jacobians;
    treevector2 spare_rows2;
    treevector2 lagrange_jacobians;
    treevector2 lagrange_time_jacobians;
    treevector2 upwind_jacobians;
    nvector param_deps;
    lvector source_base;
    lvector galerkin_base;
    lvector surface_base;
    lvector2 volume_jacobian_base;
    lvector2 surface_jacobian_base;

    equationrec() = default;
    ~equationrec();
    equationrec(const equationrec &) = delete;
    equationrec &operator=(const equationrec &) = delete;
};

// The equations of a problem, record e for variable e (slot 0 empty); the list owns them.
class eqnvector {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    equationrec **items = nullptr;

    eqnvector() = default;
    ~eqnvector() { destruct(); }
    eqnvector(const eqnvector &) = delete;
    eqnvector &operator=(const eqnvector &) = delete;

    equationrec &operator[](int32_t i) { return *items[i]; }
    // The record at i, or null outside 1..count.
    equationrec *at(int32_t i) const;

    // Replaces the equation tree (the old one freed) and forgets the second tree.
    void set_equation(int32_t index, tree *equation);
    void set_trees(int32_t index, tree *equation, tree *second);
    // The equation for k = 0, else its spatial part in region k.
    tree *get_tree(int32_t index, int32_t k) const;
    // Stores an initial value at index, growing the list in steps of 8 as needed.
    static void set_initial(treevector &list, int32_t index, tree *value);
    void destruct();
};

namespace eqns {
// Appends an empty record; returns its index.
int32_t new_equation(eqnvector &list);
} // namespace eqns

// ---- boundary conditions

// Condition kinds; 3 has no meaning.
enum bckind : int32_t {
    bc_natural = 1,
    bc_value = 2,
    bc_normal = 4,
    bc_tangential = 5,
    bc_point_value = 6,
    bc_point_load = 7,
    bc_contact = 8,
    bc_fixed = 9,
    bc_velocity = 10,
    bc_point_velocity = 11,
};

class bcrec {
public:
    bstring name;
    bstring note;
    tree *formula = nullptr;
    lvector regions;
    int32_t kind = 0;
    uint8_t coupled = 0;
    int32_t variable = 0;
    int32_t level = 0; // 0 path, 1-2 layer and surface statements, 3 point: higher wins
    treevector bc_form;
    treevector residual;
    treevector2 jacobians;
    treevector2 time_jacobians;
    nvector param_deps;

    bcrec() = default;
    ~bcrec();
    bcrec(const bcrec &) = delete;
    bcrec &operator=(const bcrec &) = delete;

    // The 1-based position of a region in regions; an unlisted one is an internal error.
    int32_t region_index(int32_t region) const;
};

// The conditions of a problem and the BC tags of the boundary pieces: tag t lists, per
// variable, the index of the condition that applies (0 none, the natural zero flux).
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

    bcrec &operator[](int32_t i) { return *items[i]; }
    bcrec *at(int32_t i) const;
    void release();
};

namespace bcs {
int32_t new_bc(bcvector &list);
void set_bc(bcvector &list, int32_t index, tree *formula, int32_t kind, int32_t variable,
            int32_t level);
// An equal condition already listed, or a new one; the formula is taken either way.
int32_t share_bc(bcvector &list, tree *formula, int32_t kind, int32_t variable, int32_t level);
// The tag number of a BC-index list (0 when it holds no condition), added when new.
int32_t find_tag(bcvector &list, const nvector &indices);
// Merges B into A by kind and level; returns the count of value-against-value conflicts.
int32_t merge_tag_lists(bcvector &list, nvector &a, const nvector &b);
int32_t merge_tags(bcvector &list, int32_t t1, int32_t t2);
// names: variable names by number (1-based, may be null).
void print_tags(bcvector &list, FILE *stream, bstring *const *names);
} // namespace bcs

// ---- constraints and global equations

class constraintrec {
public:
    pderec *problem = nullptr;
    bstring name;
    bstring note;
    tree *expression = nullptr;
    tree *time_residual = nullptr;
    treevector time_jacobians;
    treevector2 region_jacobians;
    bitvector fit_sets[4];

    constraintrec() = default;
    ~constraintrec();
    constraintrec(const constraintrec &) = delete;
    constraintrec &operator=(const constraintrec &) = delete;
};

class constrn {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    constraintrec **items = nullptr;

    constrn() = default;
    ~constrn() { release(); }
    constrn(const constrn &) = delete;
    constrn &operator=(const constrn &) = delete;

    constraintrec &operator[](int32_t i) { return *items[i]; }
    int32_t new_constraint();
    void define_constraint(int32_t index, tree *expression);
    void release();
};

// ---- REPEAT loops

class forlooprec {
public:
    bstring name;
    double value = 0;
    double start = 0;
    double step = 1;
    double limit = 0;
    textlocator location;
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

    forlooprec &innermost() { return *items[depth]; }
    // Pushes a loop at its start value; returns the new depth.
    int32_t new_forloop(const char *name, double start, double step, double limit,
                        const textlocator &location);
    void pop();
    void destruct();
};
