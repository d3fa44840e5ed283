#pragma once
#include <cstdint>

#include "expr/trees/treeptr.h"

class formulas;
class modifier;
class tree;
class treevector;
class treevector2;
enum class treeops : int32_t;

// Small services shared by the builders of the formulation: field equations, boundary
// conditions, global equations, constraints and initial values.
namespace formbuild {

// Simplifies a tree it takes and gives it back; a script error part way through frees it.
tree_ptr simplified(modifier &context, tree_ptr node);
// A missing tree or a literal zero.
bool is_zero(const tree *node);

// Binds a rewriting context to the formulation's problem, parameters and compartment.
void prepare(modifier &context, formulas &f, int32_t compartment);
// Sizes a list to n slots; the trees of the slots it drops are freed.
void size_list(treevector &list, int32_t n);
void size_rows(treevector2 &rows, int32_t n);
// Stores the tree in slot i (within the count), freeing what the slot held.
void store(treevector &list, int32_t i, tree *node);
// A variable leaf (varble or vardot) of variable v, named as the problem names it.
tree_ptr variable_leaf(const formulas &f, treeops op, int32_t v);
// The coordinates become the mesh-motion variables.
void motion_convert(modifier &context, const formulas &f, tree *node);
// The derivative of a volume residual (a sum of cell integrals) by the positions of the mesh
// nodes along the axis (1..3), as a basis tree for the columns of that axis's mesh-motion
// variable: the change of the cell's volume, of the gradients of field variables 1..fields
// and of the test function's gradient as one node moves, the nodal values held. Null for a
// residual that is not made of cell integrals (sums, negations and multiples of them).
tree *mesh_jacobian(modifier &context, const tree *residual, int32_t axis, int32_t fields);
// Whether the compartment's skip flag is set, or the compartment does not exist.
bool skipped(const formulas &f, int32_t compartment);
// The FORMULAS debug level, also for a coded script.
int32_t formulas_level(const formulas &f);

} // namespace formbuild
