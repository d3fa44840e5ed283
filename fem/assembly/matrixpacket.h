#pragma once
#include <atomic>
#include <cstdint>

#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/mutex.h"

class pderec;

// The work packet of one matrix assembly. Beyond what every dispatch reads, it holds each
// worker's own sums (magnitudes, global rows and columns, constraint rows), which the solver
// thread merges in worker order once the cells are done, so that a run with the same worker
// count gives the same bits.
class MatrixPacket {
public:
    pderec *problem;  // lent
    dvector2 *values; // node values of every variable block; lent
    Mutex lock;       // guards the merge of the magnitude sums
    double time;      // at which every tree is evaluated
    bool flag;

    // The cells of the current dispatch (one class of cells sharing no node); null: every
    // cell in order.
    const lvector *cells = nullptr;
    // Element blocks go in one by one under the matrix's lock instead of straight into the
    // rows (the plain form, kept to check the fast one).
    bool locked = false;
    // The cell-to-entry map (null: every block by search), its stride per cell and per
    // (equation, variable) pair, and whether this assembly takes the positions into it.
    uint16_t *entry_map = nullptr;
    int64_t entry_cell_stride = 0;
    int32_t entry_nodes = 0, entry_fields = 0;
    bool record_entries = false;
    // Set by any worker that met a global's derivative of the wrong length; reported once.
    std::atomic<bool> length_mismatch{false};

    // Per worker: space and time magnitude sums per variable block; per global, the row and
    // the column of the global's unknown; per constraint, its row. Sized by size_workers.
    dvector2 space_sums, time_sums;
    dvector2 global_rows, global_columns, constraint_rows;
    int32_t workers = 0, blocks = 0, globals = 0, constraints = 0, unknowns = 0;

    MatrixPacket(pderec *problem_record, dvector2 &node_values, double at_time, bool flag_value);
    ~MatrixPacket() = default;
    MatrixPacket(const MatrixPacket &) = delete;
    MatrixPacket &operator=(const MatrixPacket &) = delete;

    // Sizes every worker's sums to zero.
    void size_workers(int32_t worker_count, int32_t block_count, int32_t global_count,
                      int32_t constraint_count, int32_t unknown_count);
    // Worker w's slice of a per-worker set: global or constraint k of w.
    dvector &global_row(int32_t w, int32_t g) { return global_rows[(w - 1) * globals + g]; }
    dvector &global_column(int32_t w, int32_t g) { return global_columns[(w - 1) * globals + g]; }
    dvector &constraint_row(int32_t w, int32_t k) {
        return constraint_rows[(w - 1) * constraints + k];
    }
};
