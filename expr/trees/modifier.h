#pragma once
#include <cstdint>

#include "baselib/containers/bvector2.h"
#include "baselib/containers/nvector.h"
#include "expr/trees/treeptr.h"

class problem_view;
class formulas;
class paramtable;
class tree;
class treevector;
class idrec;
class metricrec;
struct tablerec;
enum class treeops : int32_t;

// The context every rewrite, classification and simplification runs in: the problem, the
// compartment whose definitions apply, the call frames of function classification and the
// interception slots of parameter substitution. One per task, usually on the stack.
class modifier {
public:
    static constexpr int32_t intercept_slots = 3;

    uint8_t changed = 0;
    int32_t compartment = 0;
    int32_t mode = 0;
    bvector2 call_arg_orders; // per call level, the class byte of each argument
    nvector call_ids;         // the identifiers of the calls being classified
    int32_t icount = 0;
    int32_t iparam[intercept_slots + 1] = {}; // slots 1-3
    int32_t ivar[intercept_slots + 1] = {};
    int32_t iop[intercept_slots + 1] = {};
    nvector fit_refs;
    problem_view *problem = nullptr;
    formulas *formulation = nullptr;
    paramtable *params = nullptr;

    modifier(problem_view *problem, int32_t compartment, int32_t mode);
    ~modifier();
    modifier(const modifier &) = delete;
    modifier &operator=(const modifier &) = delete;

    // Rebinds the context to a problem and compartment; the interception slots stay.
    void reinitialize(problem_view *problem, int32_t compartment, int32_t mode);

    // Facts of the bound problem, with the answers of a problem that lacks them when there
    // is none: two dimensions, no stages, a fixed mesh.
    int32_t dimension() const;
    int32_t stage() const;
    bool voljac_varies() const;
    tree *fit_tree(int32_t record, int32_t column) const;
    bool fit_uses_args(int32_t record) const;
    // The coordinate system, or null for a Cartesian problem without one.
    const metricrec *metric() const;
    // The definition of parameter index for this context's compartment, or null.
    tree *param_tree(int32_t index) const;
    // The coefficients of a planar surface: its derivatives along x, y and z in result
    // 1-3; "Planar Surface Required" when one of them still holds a coordinate.
    void planarize(treevector &result, tree *surface);
};

// The placeholder leaves of interception slot n carry this index plus n.
constexpr int32_t placeholder_base = 0x7FF0;
constexpr int32_t placeholder_frame = 2047;

namespace treemods {
// The rewrites take the tree and give back the new root; after a script error the tree they
// took is freed.
// Replaces parameter references, constant-index array and matrix elements and user function
// calls by copies of their definitions.
tree_ptr copy_params(modifier &context, tree_ptr node);
// copy_params with the named parameters, variables and coordinates turned into the
// placeholders of slots 1..n (names is 1-based).
tree_ptr intercept_params(modifier &context, tree_ptr node, idrec *const *names, int32_t n);
// Puts copies of the two argument trees in place of the placeholders of slots 1 and 2.
tree_ptr arg_substitute(modifier &context, tree_ptr node, const tree *first, const tree *second);
// The first node of the operator, in the tree or in the definitions and records it uses:
// a node of a tree someone else owns, or null.
tree *find_op(modifier &context, tree *node, treeops op);
tree *find_opix(modifier &context, tree *node, treeops op, int32_t index);
void find_fits(modifier &context, nvector &list, tree *node);
tablerec *find_table(modifier &context, tree *node);
} // namespace treemods

// Guards the expansion of one definition against itself: a parameter or function met again
// while its own definition is being expanded or classified is "Recursive Definition of %s".
class definition_guard {
public:
    definition_guard(modifier &context, tree *node, int32_t index);
    ~definition_guard();
    definition_guard(const definition_guard &) = delete;
    definition_guard &operator=(const definition_guard &) = delete;
};
