#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/linalg/sparsefactor.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/problempart.h"
#include "fem/structure/cmatrix.h"

class pderec;
class ServicePool;
class tree;

// The side panel's convergence plot as the solver core reaches it. Run control implements it
// for a run that a page shows and lends it to the run's system record; a run without one shows
// no convergence.
class convergence_display {
public:
    virtual ~convergence_display() = default;
    // Appends the value to the plot's first trace at its last x position plus 1, and
    // publishes the new point for the next repaint.
    virtual void append_value(float value) = 0;
};

// Codes of the iterative method and of the preconditioner, as the sparse solver numbers them.
namespace solvermethod {
constexpr int32_t orthomin = 0, bicgstab = 1, lanczos = 2, vandenberg = 3, pcg = 4, lsqr = 5;
}
namespace precondkind {
constexpr int32_t none = 0, dinv = 1, ata = 2, binv = 3, ilu = 4, blu = 5;
constexpr int32_t unchosen = 9; // while the choice is being made
} // namespace precondkind

// Which nodes and cells of the mesh carry which boundary conditions, rebuilt whole by
// operate::tabulate_bcs. The per-variable lists exist for every variable (fields, then
// globals) and are filled for field variables: a node list and, entry by entry, the index of
// its condition record.
struct bctables {
    lvector2 value_nodes, value_bcs;   // val, vpt, fix, vel and velpt conditions
    lvector2 load_nodes, load_bcs;     // lpt conditions
    lvector2 normal_nodes, normal_bcs; // nrm and tan conditions on edges (3D: faces)
    // Nodes on a jump boundary where some other variable jumps and this one does not, each
    // pair of twins listed once, by the lower node.
    lvector2 jump_nodes;
    lvector natural_cells;  // cells with a face where some variable has a nat condition
    lvector jump_cells;     // cells with a face where some variable has a jmp condition
    lvector implicit_cells; // ascending: the cells around nodes with implicit value conditions
    lvector periodic_nodes; // declared-side nodes of periodic pairs, whose rows go to the image
    // The periodic images of nodes split at a jump, whose IMAGE is their twin across it.
    std::unordered_map<int32_t, int32_t> split_images;

    // The node's image across its periodic map, given its IMAGE.
    int32_t periodic_image(int32_t node, int32_t image) const {
        const auto found = split_images.find(node);
        return found == split_images.end() ? image : found->second;
    }
};

// The linear system of a run: the structure laid out for the current mesh and equation set,
// the matrices assembled on it, the boundary-condition tables and the choice of solver. The
// problem record owns it as a part; system_of makes it on first use.
class systemrec : public problem_part {
public:
    // ---- structure (loading::map_matrix) ----
    bmatrix node_vars;     // per node, the variables that have unknowns there, ascending
    bvector node_counts;   // per node, the length of its row of node_vars
    lvector block_sizes;   // per variable block: NODES per field, 1 per global, constraints
    lvector2 equation_map; // per variable block and node (global: 1, constraints: each)
    lvector reorder;       // position to mesh node; empty when the mesh order is kept
    lvector reorder_inverse;
    bvector row_blocks; // per node position, the node's number of unknowns
    int32_t node_unknowns = 0, solved_unknowns = 0, total_unknowns = 0;

    // ---- matrices, each owned here ----
    cmatrix node_graph;    // nodes sharing a live cell, in mesh numbering; values unused
    cmatrix precon;        // the incomplete-factor preconditioner
    cmatrix step_matrix;   // the combined matrix of a time step
    cmatrix jacobian;      // the system matrix (space Jacobian)
    cmatrix time_jacobian; // the Jacobian of the time terms
    cmatrix fit_mass;      // the mass matrix of the FIT functions

    bctables tables;

    // ---- solver choice (operate::set_method) ----
    int32_t method = solvermethod::orthomin;
    int32_t preconditioner = precondkind::ilu;
    sparsecg solver;

    // The weights w0..w3 of U' = w0 U(n+1) + w1 U(n) + w2 U(n-1) + w3 U(n-2), kept by the
    // time stepper.
    double time_weights[4] = {0, 0, 0, 0};

    // The run's convergence plot; lent by run control, null for none.
    convergence_display *display = nullptr;
    // The run's worker pool; lent by run control. Without one the solver thread does the
    // pooled work alone.
    ServicePool *pool = nullptr;

    // ---- what the declarations say of each variable (1..V) ----
    // Filled by run control from the script's variables before the structure is laid out; a
    // variable beyond a list has no such mark.
    bvector linear_only;  // interpolated linearly on the higher-order cells of the mesh
    bvector old_geometry; // a mesh coordinate whose equation is integrated on the old positions

    // ---- the residual and the source (operate::operate, operate::build_source) ----
    dvector residual;      // R, one entry per unknown
    dvector time_residual; // T, the terms that multiply time derivatives (time-dependent runs)
    dvector source;        // S: at a solution, S - R vanishes

    // ---- the right-hand side of the linear solve ----
    dvector rhs;            // b
    uint8_t rhs_scaled = 0; // b holds the rows multiplied by lscale

    // ---- what the matrix assembly keeps for the residual ----
    dvector equation_signs;   // per field variable: +1, -1 or 0 (operate::equation_signs)
    dvector space_magnitudes; // per variable block; the scale of value-condition rows
    dvector extra_diagonal;   // per global, then per constraint: the RMS of its Jacobian row
    // Per global, the RMS of its row's entries each times its column variable's range: the
    // size of the row in a share of each variable it reads, whatever their units and the
    // equation's factor (0 for an empty row).
    dvector global_row_sizes;
    // Progress and interrupt tests of the cell loops run once per progress_mask + 1 cells.
    int32_t progress_mask = 31;

    // ---- what the matrix assembly makes for the solve (coupling::build_matrix) ----
    dvector variable_weights; // per variable block: the equation sign (1 for none), -1 beyond
    dvector time_magnitudes;  // per variable block, as space_magnitudes for the time Jacobian
    // LSCALE and RSCALE: the row and column scale of every unknown (coupling::scale_factors,
    // from the variable ranges that measures::get_range writes to the measures record).
    dvector lscale, rscale;
    // Per unknown, the factor of its equation's row that makes the system symmetric where it
    // is so but for a constant in an equation or a variable's units (empty: none needed, or
    // none make it so; coupling::equation_factors). LSCALE carries it.
    dvector equation_factors;
    // For the linear solver's stopping rule: each unknown's variable block (0 for a
    // constraint) and, per block, the size of one unit of its variable's changes in the
    // scaled unknowns (coupling::size_kinds).
    lvector unknown_kinds;
    dvector kind_units;
    dvector precon_vector; // the diagonal or column-norm preconditioner, or ILU pivots
    dbandmxp band;         // the band factors of BANDLU
    // The complete factorisation of the matrix last preconditioned (factored_matrix, null for
    // none): the engine of a DIRECT solve, and the last retry of the iterative methods where
    // the system fits in memory.
    sparsefactor factor;
    const SparseMx *factored_matrix = nullptr;
    // Set once the iterative methods failed on a system of the run that the factorisation
    // solved: the later systems of the run are factored in their place while they fit.
    bool factored_solves = false;
    bool factored_noted = false; // the run log said so
    // The live cells in classes of which no two cells share a node, made with the structure:
    // the workers of one class add their element blocks without a lock, and every entry
    // receives its additions in class order, whatever the worker count.
    lvector2 cell_classes;
    int32_t classes_for_cells = -1; // the cell count the classes were made for; -1 for none
    int64_t compacted_entries = -1; // the system matrix's entries when it was last compacted
    // The cell-to-entry map: per cell, per equation e and variable v (fields x fields), per
    // element node pair (a, b) (entry_nodes squared), the position of the element block's entry
    // in the system matrix's row (0: not known). Taken by the assembly that first loads the
    // structure's pattern; later assemblies add through it without a search.
    std::vector<uint16_t> entry_map;
    int32_t entry_nodes = 0, entry_fields = 0;
    int32_t entries_for_cells = -1; // the cell count the map was taken for; -1 for none
    int64_t entry_map_entries = -1; // the system matrix's entries when the map was taken
    // The assembly loads every element block under the matrix's lock, over plain cell ranges:
    // the slower form, kept to check the classes against.
    bool locked_loads = false;
    // Faults injected per 256 assemblies (the command line's rate; 0 never).
    int32_t fault_rate = 0;

    // The expression a worker failed to evaluate and the one that encloses it (null for
    // none); lent from the formulation, written under failure_lock.
    tree *failed_expression = nullptr;
    tree *failed_context = nullptr;
    Mutex failure_lock;

    // Counts its own size in the thread's byte total.
    systemrec();
    ~systemrec() override;

private:
    uint64_t counted_ = 0;
};

// The run's system record, made on the first call; every cmatrix of a new record belongs to
// the run.
systemrec &system_of(pderec &problem);
