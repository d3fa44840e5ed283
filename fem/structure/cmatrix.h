#pragma once
#include <cstdint>

#include "baselib/linalg/sparsemx.h"

class pderec;
class bvector;
class dvector;

// The sparse matrix of the solver core: a SparseMx that knows the run it belongs to and routes
// the matrix library's progress and interrupt hooks into that run's progress bar, convergence
// plot, interrupt test and stop menu. So a long factorisation or iterative solve shows its
// progress and stops when the user asks, while the matrix library knows nothing of runs.
class cmatrix : public SparseMx {
public:
    // The run that uses the matrix; lent, null after construction. Whoever assembles into the
    // matrix sets it first; without an owner every hook does nothing.
    pderec *owner = nullptr;

    cmatrix() = default;

    // The owner's progress bar: a counted step with the label (handle 0), its count, and the
    // bar cleared again (an empty label of 100).
    int32_t progress_begin(const char *text, int32_t total) override;
    void progress_step(int32_t handle, int32_t position) override;
    void progress_end(int32_t handle) override;
    // One more point of the owner's convergence plot, when the run shows one.
    void show_value(double value) override;
    // The owner's elapsed-time display and interrupt test: an interrupt or a request to close
    // the run leaves as an exception.
    void service() override;
    // True once the user has chosen "Stop Solver" (stop level above 105).
    bool stop_requested() override;

    // The block-inverse preconditioner of this matrix into P: for every node position
    // 1..block_count with row_blocks[i] unknowns, the inverse (root: the inverse square root)
    // of its diagonal block; a node without unknowns has no rows. Every row after the node
    // blocks (the global and constraint rows) gets the diagonal 1/d (root: 1/sqrt(d)) of its
    // value d of extra_diagonal, 1 where d is 0. A singular block is reported on the debug
    // stream and is the singular-block error naming its node row.
    void diag_bip(SparseMx &P, const dvector &extra_diagonal, const bvector &row_blocks,
                  int32_t block_count, bool root);
};
