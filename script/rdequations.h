#pragma once
#include <cstdint>
#include <vector>

#include "expr/records/constrn.h"
#include "expr/records/eqnrec.h"
#include "expr/records/fitrec.h"
#include "expr/trees/treevector.h"
#include "script/pdeactions.h"

class parse_pde;
class tree;

// What the INITIAL VALUES, INITIAL EQUATIONS, EQUATIONS and CONSTRAINTS sections of one
// parse build. The reader owns it (parse_pde::equation_state) until run control moves the
// trees and records into the problem's formulation; every tree here is owned once.
struct equation_work {
    treevector initials;         // initial value per variable number
    tree *eigen_guess = nullptr; // LAMBDA =
    eqnvector equations;
    eqnvector initial_equations;
    bool in_initial = false; // equations go to initial_equations and initial_group
    // Group g (from 0) lists the variable numbers of its equations in order.
    std::vector<std::vector<int32_t>> groups;
    std::vector<int32_t> finally_group;
    std::vector<int32_t> initial_group;
    int32_t current_group = 0; // index into groups, or -1 for the FINALLY group
    constrn constraints;
    constrn global_equations; // record v - f for global variable v, f field variables
    int32_t equation_count = 0;
    bool lagrangian = false;
    bool div_grad = false; // some moving variable's equation is div(grad(v))
    // The records of the calls computed over the whole mesh or over time, made by every
    // section's expressions, and the record lists that name some of them.
    fitting fits;
    std::vector<int32_t> jacobian_fits;      // JACOBIAN calls, in order of reading
    std::vector<int32_t> time_integral_fits; // time integrals, each once
    std::vector<int32_t> resolve_fits;       // RESOLVE entries, repeats kept
    std::vector<int32_t> front_fits;         // FRONT entries

    equation_work() = default;
    ~equation_work();
    equation_work(const equation_work &) = delete;
    equation_work &operator=(const equation_work &) = delete;

    std::vector<int32_t> &group();
};

// The reader's equation state, made at first use.
equation_work &equations_of(parse_pde &r);
// Frees the reader's equation state (before its next parse; run control takes the state
// over, setting the reader's pointer to null, before that).
void release_equation_work(parse_pde &r);

extern const pde_handlerrec rdequations_handlers[];
extern const int32_t rdequations_handler_count;
