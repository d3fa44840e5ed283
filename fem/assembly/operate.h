#pragma once
#include <cstdint>

class pderec;
class dvector2;
class lvector;

// The cell flags the boundary-condition tables write (bit 0, live, and the split and merge
// marks 0x04 and 0x08 belong to the mesh).
namespace cellflag {
constexpr uint16_t boundary = 0x02;   // a face with a positive boundary id
constexpr uint16_t constraint = 0x10; // the cell takes part in a constraint
constexpr uint16_t spare = 0x20;      // cleared with the others, set by nothing here
constexpr uint16_t natural = 0x40;    // a face with a nat condition
constexpr uint16_t jump = 0x80;       // a face with a jmp condition
constexpr uint16_t tabulated = boundary | constraint | spare | natural | jump;
} // namespace cellflag

// The boundary conditions and the solver choice of a run.
namespace operate {

// Rebuilds the run's condition tables (systemrec::tables) from the mesh, the domain's
// condition tags and the formulation's condition records: per field variable the value, load,
// normal and jump-continuity nodes, the natural, jump and implicit-value cells, the periodic
// image nodes, and the cell flags of cellflag. A periodic pair whose images are not each
// other's, or a condition found at an interior node, is an internal error.
void tabulate_bcs(pderec *problem);

// Writes the prescribed values of the value-type conditions into values (per variable, per
// node) at the time: a velocity condition gives the time derivative, turned into a value with
// the time weights and as many previous solutions as the velocity mode (0-3) says (mode 0
// leaves the value). An implicit condition leaves its value to the solve and makes the
// problem nonsymmetric. Then both nodes of every periodic pair take their average, under the
// map's factor (-1: antiperiodic). Evaluates with the calling thread's first evaluator.
void set_bvals(pderec *problem, dvector2 &values, double time, int32_t velocity_mode);

// Chooses the iterative method and the preconditioner from the script's switches, and may
// turn on REORDER. A band factorisation cannot carry constraints: asking for one in a problem
// with constraints is a script error at the SELECT that asked for it.
void set_method(pderec *problem);

// Inserts every cell of the node's cell list into the ascending set, once.
void add_node_cells(lvector &cells, const lvector &node_cells);

} // namespace operate
