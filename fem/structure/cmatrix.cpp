/*
 * Links the matrix library to a running solve and builds its block-inverse preconditioner. The
 * hooks reach the run through the owner pointer, testing it on each call, so a matrix that belongs
 * to no run can still be factorised. The preconditioner walks the rows once from top to bottom,
 * first the node blocks and then the extra rows, reading this matrix and writing only into the one
 * passed in. Each inverted block is checked before it is stored.
 */
#include "fem/structure/cmatrix.h"

#include <cmath>
#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "fem/structure/systemrec.h"
#include "problem/pderec.h"

// ---- hooks ---------------------------------------------------------------------------------

int32_t cmatrix::progress_begin(const char *text, int32_t total) {
    if (!owner) return 0;
    if (Progress *bar = owner->progress()) bar->start(text, total, false);
    return 0;
}

void cmatrix::progress_step(int32_t, int32_t position) {
    if (!owner) return;
    if (Progress *bar = owner->progress()) bar->update(position);
}

void cmatrix::progress_end(int32_t) {
    if (!owner) return;
    if (Progress *bar = owner->progress()) bar->start("", 100, false);
}

void cmatrix::show_value(double value) {
    if (!owner || !owner->linear) return;
    if (convergence_display *plot = owner->linear->display)
        plot->append_value(static_cast<float>(value));
}

void cmatrix::service() {
    if (owner) owner->poll_interrupt();
}

bool cmatrix::stop_requested() {
    return owner && owner->stop_request.load() > 105;
}

// ---- block-inverse preconditioner ----------------------------------------------------------

namespace {

// A block of NaN or infinite values inverts into garbage without a zero pivot: it is as
// useless as a singular one.
bool all_finite(const dmatrix &d) {
    for (int32_t i = 1; i <= d.rows(); ++i)
        for (int32_t j = 1; j <= d.cols(); ++j)
            if (!std::isfinite(d(i, j))) return false;
    return true;
}

} // namespace

void cmatrix::diag_bip(SparseMx &P, const dvector &extra_diagonal, const bvector &row_blocks,
                       int32_t block_count, bool root) {
    traced trace("cmatrix::diag_bip");
    const int32_t n = count;
    // This comes before the sum below, which reads row_blocks up to block_count.
    if (block_count > row_blocks.length())
        length_error(row_blocks.length(), block_count, "cmatrix::diag_bip");
    int32_t node_rows = 0;
    for (int32_t i = 1; i <= block_count; ++i)
        node_rows += row_blocks[i];
    // Keeps o + k within the n rows later on, and n - node_rows from going negative in the next
    // check.
    if (node_rows > n) length_error(n, node_rows, "cmatrix::diag_bip");
    if (extra_diagonal.length() < n - node_rows)
        length_error(extra_diagonal.length(), n - node_rows, "cmatrix::diag_bip");

    P.resize(n, n);
    const int32_t handle = progress_begin("Build Preconditioner", n);
    dmworkspace &workspace = *dmworkspace::current();
    dmatrix block;
    int32_t o = 0;
    // Each block of rows is inverted (or its inverse root taken) in place.
    for (int32_t i = 1; i <= block_count; ++i) {
        const int32_t s = row_blocks[i];
        // A node without unknowns leaves o unchanged: sizes 2, 0, 3 start their blocks at o = 0,
        // 2, 2.
        if (s == 0) continue;
        if ((i & 0xff) == 0) progress_step(handle, i);
        // Rows hold their columns ascending: the block's columns end the scan.
        if (block.rows() != s || block.cols() != s) block.Create(s, s, 0);
        // The block still holds the previous inverse, and the scan writes only the entries a row
        // stores.
        block.Fill(0.0);
        for (int32_t k = 1; k <= s; ++k) {
            const ldvector &r = row[o + k];
            for (int32_t p = 1; p <= r.length(); ++p) {
                const int32_t c = r.index(p);
                // With o = 5 and s = 3, columns 6 to 8 land in block columns 1 to 3 and column 9
                // ends the row.
                if (c > o + s) break;
                if (c > o) block(k, c - o) = r.value(p);
            }
        }
        // The root branch returns no status, so there only the finiteness test can detect failure.
        bool inverted = true;
        if (root)
            block.InverseRoot(block, 1, workspace);
        else
            inverted = block.Invert(workspace);
        if (!inverted || !all_finite(block)) {
            FILE *debug = current_context()->debug;
            if (debug) {
                // The block printed next is what the inversion left behind, not the matrix
                // entries.
                fprintf(debug, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", i, o + 1, o + s);
                block.Print(debug, "BLOCK", 6, 0);
                fflush(debug);
            }
            SparseMx::singular_block_error(i);
        }
        for (int32_t k = 1; k <= s; ++k) {
            ldvector &r = P.row[o + k];
            r.resize(s, s);
            for (int32_t j = 1; j <= s; ++j) {
                r.index(j) = o + j;
                r.value(j) = block(k, j);
            }
        }
        o += s;
    }
    // The extra rows take the inverse (root) of their diagonal, 1 where that is zero.
    for (int32_t i = o + 1, j = 1; i <= n; ++i, ++j) {
        // j restarts at 1: with o = 5 and n = 7, rows 6 and 7 take entries 1 and 2.
        const double d = extra_diagonal[j];
        ldvector &r = P.row[i];
        r.resize(1, 1);
        r.index(1) = i;
        // For d = 4 this stores 0.25, or 0.5 with root.
        r.value(1) = d == 0 ? 1.0 : root ? 1.0 / std::sqrt(d) : 1.0 / d;
    }
    progress_end(handle);
}
