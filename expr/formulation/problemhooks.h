#pragma once
#include <cstdint>

class pderec;
class formulas;
class paramtable;
class metricrec;
class tree;

// What the expression layer reads of a run's problem record, which run control owns and
// registers. Every hook takes the record the rewriting context was made with (never null
// when called); a hook left unset answers as a problem without that feature would.
struct problem_hooks {
    formulas *(*formulation)(pderec *problem) = nullptr;
    paramtable *(*params)(pderec *problem) = nullptr;
    // Space dimension, 1 to 3.
    int32_t (*dimension)(pderec *problem) = nullptr;
    // Whether the volume Jacobian depends on the solution (moving meshes).
    bool (*voljac_varies)(pderec *problem) = nullptr;
    // The current stage number, 0 or less when the run has no stages.
    int32_t (*stage)(pderec *problem) = nullptr;
    // The definition tree of a FIT, integral, SAVE or extremum record, its variant for the
    // compartment when one exists.
    tree *(*find_fit_tree)(pderec *problem, int32_t record, int32_t compartment,
                           int32_t column) = nullptr;
    // Whether that record's definition uses arguments of a user function.
    bool (*fit_uses_args)(pderec *problem, int32_t record) = nullptr;
    // The problem's coordinate system; without one the problem is Cartesian.
    metricrec *(*metric)(pderec *problem) = nullptr;
    // Differentiation: whether variable v is global (no spatial field), the basis selector
    // that FEM-basis leaves carry, and whether integrals are differentiated under the sign.
    bool (*global_variable)(pderec *problem, int32_t v) = nullptr;
    uint8_t (*basis_selector)(pderec *problem) = nullptr;
    bool (*differentiate_integrals)(pderec *problem) = nullptr;
    // Whether FIT or integral record k applies in compartment c.
    bool (*fit_applies)(pderec *problem, int32_t record, int32_t compartment) = nullptr;
    // Takes the derivative tree of VAL record k by variable v in compartment c; find_fit_tree
    // with column v answers it from then on. Unset, the tree is freed.
    void (*store_val_derivative)(pderec *problem, int32_t record, int32_t compartment,
                                 int32_t variable, tree *derivative) = nullptr;
};
void set_problem_hooks(const problem_hooks &hooks);
const problem_hooks &current_problem_hooks();
