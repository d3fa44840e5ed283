#pragma once
#include <cstdint>

#include "baselib/containers/bvector.h"
#include "baselib/containers/bvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/pvector.h"
#include "baselib/text/bstring.h"

class tree;

// What the formulation knows of one variable (1..V) and leaves for the solver.
struct variable_facts {
    uint8_t nonlinear = 0;      // its equation set needs Newton iteration
    uint8_t upwind_done = 0;    // a convective velocity was found in the last compartment built
    uint8_t point_equation = 0; // its equation holds no derivative (POINTEQS survives)
    uint8_t point_error = 0;
    int32_t mesh_coordinate = 0; // 1-3 for the variables that carry the mesh motion
    // The round of the initial values in which this variable's is evaluated again, once those
    // of the variables it reads hold theirs; 0: the first round alone.
    int32_t initial_round = 0;
};

// The problem's facts that the builders read, and the flags and lists they write back. Run
// control fills the switches and variables before an analysis and reads the results after
// it; a record left as constructed describes a steady Cartesian problem without options.
class formdata {
public:
    // SELECT switches.
    uint8_t cse = 0;
    uint8_t moving = 0;
    uint8_t upwind = 0;
    uint8_t firstparts = 0;
    uint8_t couplevbc = 0;
    uint8_t pointeqs = 0;
    uint8_t pointerrs = 0;

    uint8_t lagrangian = 0; // the equations are written in the moving (Lagrangian) frame
    uint8_t time_dependent = 0;
    uint8_t symmetric = 1;           // cleared by a first-order term or NONSYMMETRIC
    uint8_t globals_in_progress = 0; // set while global equations and constraints are built
    int32_t point_equation_count = 0;

    // Variables 1..V, slot 0 unused; sized by run control (or by the analysis to V).
    variable_facts *variables = nullptr;
    int32_t variable_slots = 0;

    // The variable numbers that carry the X, Y and Z mesh motion (0: none).
    int32_t motion[3] = {0, 0, 0};

    // The coordinate system's volume and surface factors; null means 1. Not owned.
    tree *volume_factor = nullptr;
    tree *surface_factor = nullptr;
    // The factor of the sides where the surface factor is not their measure; null: the same.
    tree *side_factor = nullptr;

    // [equation][compartment]: 1 where the script states the equation explicitly.
    bvector2 explicit_equations;

    // FIT-reference lists: equations, constraints and globals; BCs; initial values; HALT.
    nvector equation_fits;
    nvector bc_fits;
    nvector initial_fits;
    nvector halt_fits;
    tree *halt = nullptr; // the HALT condition; not owned
    // Per global record 1..n: the mesh's basis code where the record is a FIT.
    bvector fit_basis;

    // Variable names by number (1..V) for the leaves the builders make; null leaves them
    // unnamed. Not owned.
    bstring *const *variable_names = nullptr;
    // The shared subexpressions of the stored trees, numbered for the evaluator; the trees
    // own the nodes, the table only points at them. Emptied at the start of each analysis.
    pvector cse_table;

    formdata() = default;
    ~formdata();
    formdata(const formdata &) = delete;
    formdata &operator=(const formdata &) = delete;

    // Grows the variable records to hold 1..count, keeping what they hold.
    void size_variables(int32_t count);
    // Variable v's record; v outside 1..slots is an internal error.
    variable_facts &variable(int32_t v);
    bool stated_explicitly(int32_t e, int32_t compartment) const;
};
