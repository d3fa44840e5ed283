#pragma once
#include <cstdint>
#include <vector>

class pderec;
class dvector;
class dvector2;
class lvector;
class locator;
class OperatePacket;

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

// The boundary conditions, the residual, the source and the solver choice of a run.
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

// ---- the residual ----------------------------------------------------------------------------

// Fills the residual R of the current solution at the time (and, for a time-dependent
// problem, the time residual T): the cell integrals and natural conditions on the run's
// worker pool, then point equations, global equations, point loads, constraints (scaled by
// 1/divisor when the divisor is positive), jump conditions, value conditions and periodic
// images, and the rows of linear-only variables. A failure while evaluating an expression is
// a script error at that expression.
void operate(pderec *problem, double time, double constraint_divisor);
// The worker job of operate: cells first..last into the worker's own vectors of the packet.
void cell_operate(pderec *problem, OperatePacket &packet, int32_t first, int32_t last,
                  int32_t worker);
// The point-equation residuals, one evaluation per node and variable.
void node_operate(pderec *problem, double time);

// ---- rows of boundary conditions, on the solver thread ----------------------------------

// Adds the point loads at their nodes.
void lbc_operate(pderec *problem, double time);
// Subtracts the jump integrals on both sides of a split boundary, then makes each twin pair
// of a variable without a jump condition share one balance row, the other row holding the
// difference of the twins' values.
void jbc_operate(pderec *problem, double time);
// Value conditions (rows to 0, or the implicit condition's scaled residual summed over the
// node's cells) and periodic images (rows carried to the image under the map's factor).
void vbc_operate(pderec *problem, double time);
// Chooses the side of the locator's cell that carries the condition of the variable; sets
// the locator's face (0 when none does, always in 1D) and marks the search as made.
void value_face(pderec *problem, locator &at, int32_t variable, int32_t condition);

// ---- the source and the equation signs --------------------------------------------------------

// Fills the source S: the source integrals of the current equation set, the point-equation
// sources, with value rows cleared and periodic, jump and linear-only rows carried as the
// residual carries them.
void build_source(pderec *problem, double time);
// The worker job of build_source.
void cell_source(pderec *problem, OperatePacket &packet, int32_t first, int32_t last,
                 int32_t worker);
// The point-equation sources; the thread's first evaluator must be bound already.
void node_source(pderec *problem, double time);
// What build_source does to the rows after the integrals and point sources: value rows
// cleared, periodic and jump rows carried to their images and twins, the higher nodes of
// linear-only variables cleared.
void carry_source_rows(pderec *problem);

// One entry of the source's cell integrals seen as a linear map of nodal values: the row of
// unknown `row` takes value times the value of variable `variable` at node `node`.
struct source_entry {
    int32_t row = 0, variable = 0, node = 0;
    double value = 0;
};
// The cell integrals of the current equation set's source as such entries, at the time, found
// by evaluating each cell's source with one nodal value of probe at 1 and the cell's others at
// 0, on the calling thread. The evaluator must read the eigenfunctions from probe (the caller
// points the problem's view at it); probe holds zeros on entry and is left so. Returns false,
// with no entries, where the entries cannot stand for the source: a point equation, an
// upwinded one, or a source that reads anything of the solution but the eigenfunctions, or
// reads them other than through sums, products and numerators (whose evaluation at the
// probe's values could fail or warn where the run's own would not). Even then the entries
// stand for the source only where it is linear in the eigenfunctions: the caller compares
// them with an assembled source. With any_reading, a source that reads the eigenfunctions
// otherwise is probed too (point and upwinded equations still are not): its entries then tell
// only how the source is made up, the sizes of its couplings, not what it is at other values.
bool source_columns(pderec *problem, dvector2 &probe, double time,
                    std::vector<source_entry> &entries, bool any_reading = false);
// The source S = entries * values, its rows then carried as build_source carries them.
void source_product(pderec *problem, const std::vector<source_entry> &entries,
                    const dvector2 &values);
// The sign of every field equation: of its own time-derivative coefficient, else minus its
// upwind diffusion, else of the strongest inflow over its value boundaries; 0 when nothing
// decides. Only included regions decide.
void equation_signs(pderec *problem);
// Scatters per-variable nodal values into a vector indexed by unknowns; values without an
// unknown are dropped.
void unmap_variable(pderec *problem, dvector &out, const dvector2 &values);

} // namespace operate
