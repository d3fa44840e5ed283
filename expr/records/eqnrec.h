#pragma once
#include <cstdint>

#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/text/bstring.h"
#include "expr/trees/treevector.h"

class tree;

// One field equation of a script and, once formulated, every tree the assembly needs for it,
// per region and per variable. The record owns all its trees.
class equationrec {
public:
    bstring name;
    bstring note;
    uint8_t flags = 0;
    tree *equation = nullptr; // left side minus right side, as read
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
    treevector2 mesh_jacobians; // per region and mesh-motion variable: by the node positions
    treevector2 time_jacobians;
    treevector2 mesh_time_jacobians; // the same for the time residual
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

// The equation records of a section, slot = variable number; the list owns its records.
class eqnvector {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    equationrec **items = nullptr; // capacity + 1 slots, slot 0 empty

    eqnvector() = default;
    ~eqnvector() { destruct(); }
    eqnvector(const eqnvector &) = delete;
    eqnvector &operator=(const eqnvector &) = delete;

    // Record i; "BAD EQUATION INDEX" outside 1..count.
    equationrec &record(int32_t i) const;
    equationrec &operator[](int32_t i) const { return record(i); }

    void set_equation(int32_t index, tree *equation);
    void set_trees(int32_t index, tree *equation, tree *second);
    // The equation for k = 0, else the spatial part kept for region k.
    tree *get_tree(int32_t index, int32_t k) const;
    // Stores the INITIAL VALUES tree of a variable, growing the list by 8 slots at a time.
    static void set_initial(treevector &initials, int32_t index, tree *value);
    void destruct();
};

namespace eqns {
// Appends an empty record; returns its index.
int32_t new_equation(eqnvector &list);
} // namespace eqns
