#include "baselib/linalg/sparsemx.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/nvector2.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

// Runs body (handle) -> bool between progress_begin and progress_end: the display is ended on
// every exit, an exception from service or from the body included.
template <class Body> bool with_progress(SparseMx &m, const char *text, int32_t total, Body body) {
    const int32_t handle = m.progress_begin(text, total);
    bool done;
    try {
        done = body(handle);
    } catch (...) {
        m.progress_end(handle);
        throw;
    }
    m.progress_end(handle);
    return done;
}

int32_t first_column(const ldvector &r) {
    return r.length() > 0 ? r.index(1) : 0;
}

int32_t last_column(const ldvector &r) {
    return r.length() > 0 ? r.index(r.length()) : 0;
}

void size_to(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
}

void size_to(nvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
}

// The part of a pivot's terms below which the pivot is taken for cancellation to zero: well
// above what round-off leaves of a zero pivot on long chains of rows, well below the pivots of
// a nonsingular field.
constexpr double cancelled = 1e-10;

// Row i of the incomplete Cholesky factor; diagonal[k] is the position of the reciprocal
// pivot of every row k < i. False when the pivot is unusable: a row without its diagonal
// entry has a pivot that is structurally zero, and an infinite or NaN pivot (which every
// non-finite entry of L on the row produces, since the pivot sums their squares) would turn
// each solve into garbage.
//
// The sums over the columns rows i and k share left of k are taken from row k against the
// positions of row i's columns, scattered into where (all 0 on entry and on return): the
// same products in the same ascending column order as a merge of the two rows, without
// walking row i again for every k.
bool cholesky_row(SparseMx &m, int32_t i, int32_t limit, double raise, lvector &diagonal,
                  std::vector<int32_t> &where) {
    ldvector &r = m.row[i];
    const int32_t len = r.length();
    int32_t *columns = &r.index(0);
    double *values = &r.value(0);
    int32_t left = 1;
    for (; left <= len && columns[left] < i; ++left)
        if (columns[left] >= 1) where[static_cast<size_t>(columns[left])] = left;
    auto clear = [&] {
        for (int32_t p = 1; p < left; ++p)
            if (columns[p] >= 1) where[static_cast<size_t>(columns[p])] = 0;
    };
    for (int32_t p = 1; p <= len; ++p) {
        const int32_t k = columns[p];
        if (k > i) break;
        double c = 0.0;
        if (k < 1) {
            clear();
            c = m.rowdot(i, k, k); // refuses the column
        }
        const ldvector &b = m.row[k];
        const int32_t *bc = &const_cast<ldvector &>(b).index(0);
        const double *bv = &const_cast<ldvector &>(b).value(0);
        for (int32_t q = 1; q <= b.length() && bc[q] < k; ++q) {
            const int32_t at = bc[q] >= 1 ? where[static_cast<size_t>(bc[q])] : 0;
            if (at != 0) c += bv[q] * values[at];
        }
        if (k < i) {
            values[p] = (values[p] - c) * m.row[k].value(diagonal[k]);
            continue;
        }
        clear();
        diagonal[i] = p;
        // The raised diagonal keeps the incomplete factor of a positive definite matrix
        // from meeting the non-positive pivots that dropping fill can cause.
        const double raised = raise * values[p];
        double pivot = raised - c;
        if (!std::isfinite(pivot)) return false;
        // A pivot that is round-off next to the terms it was made from is zero, and its
        // reciprocal would blow the factor up. The rows above then hold a singular block: a
        // field with natural conditions all round, whose level a constraint appended below
        // fixes. The factor takes the row's own diagonal for the pivot instead, which makes it
        // the factor of the matrix with that one diagonal entry raised: a change of rank one,
        // which costs an iterative solve one step. Without constraint rows the singular block
        // is the whole system, and the factor is refused.
        if (std::fabs(pivot) <= cancelled * (std::fabs(raised) + std::fabs(c))) {
            if (i > limit || limit >= m.count || !(raised > 0.0)) return false;
            pivot = raised;
        }
        if (pivot > 0.0) {
            values[p] = 1.0 / std::sqrt(pivot);
            return true;
        }
        // Only the constraint equations at the end of the system may be indefinite.
        if (pivot < 0.0 && i > limit) {
            values[p] = 1.0 / std::sqrt(-pivot);
            return true;
        }
        return false;
    }
    clear();
    return false;
}

// The upper part of every row takes the L entries of its mirrors, row j's entry (j, i) going
// to row i's entry (i, j): as j grows, each row's upper entries are reached in column order,
// so a cursor per row (next, from the entry after the diagonal) finds them without a search.
// An upper entry without a mirror must be 0.
class mirror_cursors {
public:
    mirror_cursors(SparseMx &m, const lvector &diagonal) : m_(m), next_(m.count + 1) {
        for (int32_t i = 1; i <= m.count; ++i)
            next_[static_cast<size_t>(i)] = diagonal[i] + 1;
    }
    // The mirrors of row j's L entries; false when an upper entry passed over is not 0.
    bool mirror_from(int32_t j) {
        const ldvector &lower = m_.row[j];
        for (int32_t p = 1; p <= lower.length() && lower.index(p) < j; ++p) {
            const int32_t i = lower.index(p);
            if (i < 1) continue;
            ldvector &r = m_.row[i];
            int32_t q = next_[static_cast<size_t>(i)];
            for (; q <= r.length() && r.index(q) < j; ++q)
                if (r.value(q) != 0.0) return false;
            if (q <= r.length() && r.index(q) == j) r.value(q++) = lower.value(p);
            next_[static_cast<size_t>(i)] = q;
        }
        return true;
    }
    // Whether the upper entries no row's L reached are all 0.
    bool rest_zero() const {
        for (int32_t i = 1; i <= m_.count; ++i) {
            const ldvector &r = m_.row[i];
            for (int32_t q = next_[static_cast<size_t>(i)]; q <= r.length(); ++q)
                if (r.value(q) != 0.0) return false;
        }
        return true;
    }

private:
    SparseMx &m_;
    std::vector<int32_t> next_;
};

// The receiver of a fill is emptied row by row while its source is read.
void refuse_overwrite(const SparseMx *receiver, const SparseMx &a) {
    if (receiver == &a) SparseMx::matrix_error("MATRIX OVERWRITE");
}

constexpr uint16_t no_level = 0x7fff;

} // namespace

// ---- incomplete Cholesky -------------------------------------------------------------------

double SparseMx::rowdot(int32_t i, int32_t k, int32_t lim) const {
    if (i < 1 || i > count || k < 1 || k > count) matrix_error("BAD MATRIX MAP ROW");
    const ldvector &a = row[i];
    const ldvector &b = row[k];
    const int32_t na = a.length(), nb = b.length();
    double sum = 0.0;
    int32_t p = 1, q = 1;
    for (; p <= na && a.index(p) < lim; ++p) {
        if (nb == 0) continue;
        const int32_t c = a.index(p);
        while (q < nb && b.index(q) < c)
            ++q;
        if (b.index(q) == c) sum += b.value(q) * a.value(p);
    }
    if (p <= na && a.index(p) == lim) return sum;
    FILE *debug = current_context()->debug;
    fprintf(debug, "NO ROWDOT ELEMENT, LISTI=%d, COL=%d, LIM=%d\n", p, p <= na ? a.index(p) : 0,
            lim);
    matrix_error("NO ROWDOT ELEMENT");
}

bool SparseMx::ilu_factor(int32_t limit, bool raise) {
    traced trace("SparseMx::ilu_factor");
    const int32_t n = count;
    lvector diagonal;
    diagonal.create(n, n);
    std::vector<int32_t> where(static_cast<size_t>(n) + 1, 0);
    const bool factored = with_progress(*this, "Factoring", n, [&](int32_t handle) {
        for (int32_t i = 1; i <= n; ++i) {
            if (i % 16384 == 0) progress_step(handle, i);
            if (i % 100 == 0) service();
            if (!cholesky_row(*this, i, limit, raise ? 1.2 : 1.0, diagonal, where)) return false;
        }
        return true;
    });
    if (!factored) return false;
    // The sweeps of every solve start from the diagonal: they read its position here instead
    // of searching each row for it.
    size_to(diagpos, n);
    for (int32_t i = 1; i <= n; ++i)
        diagpos[i] = static_cast<uint16_t>(diagonal[i] <= 0xffff ? diagonal[i] : 0);
    mirror_cursors mirror(*this, diagonal);
    return with_progress(*this, "Transpose", n, [&](int32_t handle) {
        for (int32_t j = 1; j <= n; ++j) {
            if (j % 256 == 0) progress_step(handle, j);
            if (!mirror.mirror_from(j)) return false;
            if (j % 100 != 0) continue;
            service();
            if (stop_requested()) return false;
        }
        return mirror.rest_zero();
    });
}

// The pattern is symmetric and the later neighbours of every row (its columns right of the
// diagonal) are linked with one another, for which it is enough that all but the first of them
// lie in the first one's row.
bool SparseMx::fills_nothing() const {
    const int32_t n = count;
    auto holds = [this](int32_t r, int32_t c) {
        const ldvector &line = row[r];
        int32_t low = 1, high = line.length();
        while (low <= high) {
            const int32_t mid = low + (high - low) / 2;
            const int32_t at = line.index(mid);
            if (at == c) return true;
            if (at < c)
                low = mid + 1;
            else
                high = mid - 1;
        }
        return false;
    };
    for (int32_t k = 1; k <= n; ++k) {
        const ldvector &r = row[k];
        int32_t first = 0;
        for (int32_t q = 1; q <= r.length(); ++q) {
            const int32_t j = r.index(q);
            if (j < 1 || j > n) return false;
            if (j != k && !holds(j, k)) return false;
            if (j > k && (first == 0 || j < first)) first = j;
        }
        if (first == 0) continue;
        for (int32_t q = 1; q <= r.length(); ++q) {
            const int32_t j = r.index(q);
            if (j > first && !holds(first, j)) return false;
        }
    }
    return true;
}

// ---- fill patterns -------------------------------------------------------------------------

// Row i may hold column j when a's row i does, or when a row k between row i's first column
// and i already holds j. The scan of a row runs on while a's row i, or a's row k of that
// range, reaches further right: the envelope holds all the fill of a banded matrix, but may
// drop fill that only filled rows carry beyond a's own.
void SparseMx::ilu_fill(const SparseMx &a) {
    traced trace("SparseMx::ilu_fill");
    refuse_overwrite(this, a);
    const int32_t n = a.count;
    with_progress(*this, "Matrix Fill-in", n, [&](int32_t handle) {
        resize(n, n);
        bitvector2 held;
        held.Create(n, n);
        lvector last;
        last.create(n, n);
        for (int32_t i = 1; i <= n; ++i)
            last[i] = last_column(a.row[i]);
        for (int32_t i = 1; i <= n; ++i) {
            if (i % 256 == 0) {
                progress_step(handle, i);
                service();
            }
            const ldvector &source = a.row[i];
            ldvector &target = row[i];
            target.resize(0, source.length());
            held[i].create(n, n);
            if (source.length() == 0) continue;
            const int32_t f = first_column(source);
            int32_t p = 1;
            for (int32_t j = f; j <= n; ++j) {
                bool more = j < last[i];
                while (p <= source.length() && source.index(p) < j)
                    ++p;
                if (p <= source.length() && source.index(p) == j) {
                    held[i].set(j);
                    target.append(j, source.value(p));
                    more = true;
                } else {
                    for (int32_t k = f; k <= i; ++k) {
                        if (last[k] >= j) more = true;
                        if (!held[k].test(j)) continue;
                        held[i].set(j);
                        target.append(j, 0.0);
                        break;
                    }
                }
                if (!more) break;
            }
        }
        return true;
    });
}

// The level of an entry of a is 0; fill at (i, j) through row k has the larger of the levels
// of (i, k) and (k, j), plus one. Levels of rows above i are final when row i is made, and
// those of row i are final left of the column being computed.
void SparseMx::level_fill(const SparseMx &a, int32_t level) {
    traced trace("SparseMx::level_fill");
    refuse_overwrite(this, a);
    const int32_t n = a.count;
    with_progress(*this, "Matrix Fill-in", n, [&](int32_t handle) {
        resize(n, n);
        nvector2 levels;
        levels.Create(n, n);
        lvector last;
        last.create(n, n);
        dvector values;
        values.create(n, n);
        int32_t reach = 0;
        for (int32_t i = 1; i <= n; ++i) {
            if (i % 256 == 0) {
                progress_step(handle, i);
                service();
            }
            // Columns beyond the row count have no level: the source is not square.
            const ldvector &source = a.row[i];
            nvector &li = levels[i];
            li.create(n, n);
            li.fill(no_level);
            values.fill(0.0);
            for (int32_t p = 1; p <= source.length(); ++p) {
                const int32_t j = source.index(p);
                if (j > n) break;
                li[j] = 0;
                values[j] = source.value(p);
            }
            const int32_t source_last = last_column(source) < n ? last_column(source) : n;
            if (source_last > reach) reach = source_last;
            last[i] = reach;
            ldvector &target = row[i];
            target.resize(0, source.length());
            if (source.length() == 0) continue;
            const int32_t f = first_column(source);
            // Each fill entry's level is the least over the rows it comes through.
            for (int32_t j = f; j <= last[i]; ++j) {
                if (li[j] == 0) continue;
                int32_t best = li[j];
                for (int32_t k = f; k <= i; ++k) {
                    if (last[k] < j) continue;
                    const int32_t ik = li[k];
                    const int32_t kj = levels[k][j];
                    const int32_t through = (ik > kj ? ik : kj) + 1;
                    if (through < best) best = through;
                }
                li[j] = static_cast<uint16_t>(best);
            }
            // Keep the entries up to the allowed level.
            for (int32_t j = f; j <= last[i]; ++j)
                if (li[j] <= level) target.append(j, values[j]);
        }
        return true;
    });
}

// ---- incomplete LU -------------------------------------------------------------------------

// Column j of U is built top down in work: work(k) is U(k,j) where row k holds column j, and
// where it does not, the fill value that is used for this column but not stored. The
// multipliers of column j follow from the same work vector.
//
// Only two kinds of row take part in column j: the rows k <= j that reach column j (their
// last column is j or beyond: every other row's work value is 0), and the rows below j that
// hold column j. The first kind is kept as a list in ascending order, entering at its own
// column and leaving after its last; the second is read from a column index of the strictly
// lower entries. Each sum runs over the same entries in the same order as a sweep over every
// row would, so the factors are the same to the bit, and the cost follows the band instead of
// the square of the row count.
bool SparseMx::lu_factor(dvector &pivots) {
    traced trace("SparseMx::lu_factor");
    const int32_t n = count;
    size_to(pivots, n);
    size_to(work, n);
    size_to(diagpos, n);
    size_to(cursor, n);
    if (n == 0) return with_progress(*this, "Factoring", n, [](int32_t) { return true; });
    double *w = &work[1] - 1;
    for (int32_t k = 1; k <= n; ++k)
        w[k] = 0.0;
    const size_t rows = static_cast<size_t>(n) + 1;
    // lower[k]: the entries of row k left of column k; next[k]: the first position whose
    // column is at or beyond the column being built.
    std::vector<int32_t> lower(rows), next(rows), last(rows, 0);
    // Rows below k that hold column k, in ascending order, with the position of column k.
    std::vector<int32_t> start(rows + 1, 0);
    // The rows that begin at or left of column j, counted as one operation each for the
    // service pacing: all such rows below j, whether they hold column j or not.
    std::vector<int32_t> begins_at(rows + 1, 0), late(rows + 1, 0);
    for (int32_t k = 1; k <= n; ++k) {
        const ldvector &r = row[k];
        const int32_t len = r.length();
        if (len == 0) continue;
        const int32_t *col = sparserow::columns_of(r);
        last[k] = col[len];
        int32_t p = 1;
        for (; p <= len && col[p] < k; ++p)
            ++start[static_cast<size_t>(col[p]) + 1];
        lower[k] = p - 1;
        next[k] = p;
        if (col[1] <= n) {
            ++begins_at[static_cast<size_t>(col[1])];
            if (col[1] > k) ++late[static_cast<size_t>(col[1])];
        }
    }
    for (size_t j = 1; j <= rows; ++j)
        start[j] += start[j - 1];
    std::vector<int32_t> below_row(static_cast<size_t>(start[rows])),
        below_pos(static_cast<size_t>(start[rows]));
    {
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        for (int32_t k = 1; k <= n; ++k) {
            if (lower[k] == 0) continue;
            const int32_t *col = sparserow::columns_of(row[k]);
            for (int32_t p = 1; p <= lower[k]; ++p) {
                const size_t at = static_cast<size_t>(fill[static_cast<size_t>(col[p])]++);
                below_row[at] = k;
                below_pos[at] = p;
            }
        }
    }
    std::vector<int32_t> active;
    return with_progress(*this, "Factoring", n, [&](int32_t handle) {
        int32_t operations = 0;
        int32_t begun = 0, begun_above = 0; // rows whose first column is <= j: all, and <= j
        for (int32_t j = 1; j <= n; ++j) {
            if (operations > n) {
                service();
                progress_step(handle, j);
                operations = 0;
            }
            // Rows that end left of column j leave with a work value of 0; row j enters.
            size_t kept = 0;
            for (const int32_t k : active) {
                if (last[k] < j)
                    w[k] = 0.0;
                else
                    active[kept++] = k;
            }
            active.resize(kept);
            if (last[j] >= j) active.push_back(j);
            for (const int32_t k : active) {
                ldvector &r = row[k];
                const int32_t *col = sparserow::columns_of(r);
                double *val = &r.value(0);
                double s = 0.0;
                const int32_t lk = lower[k];
                for (int32_t p = 1; p <= lk; ++p)
                    s += val[p] * w[col[p]];
                const int32_t len = r.length();
                int32_t p = next[k];
                while (p <= len && col[p] < j)
                    ++p;
                next[k] = p;
                if (p > len || col[p] != j) {
                    w[k] = -s;
                    continue;
                }
                val[p] -= s;
                w[k] = val[p];
                if (!std::isfinite(w[k])) return false;
            }
            operations += static_cast<int32_t>(active.size());
            // A zero, infinite or NaN pivot leaves factors that no solve can use.
            pivots[j] = w[j];
            if (pivots[j] == 0.0 || !std::isfinite(pivots[j])) return false;
            const size_t jj = static_cast<size_t>(j);
            for (int32_t e = start[jj]; e < start[jj + 1]; ++e) {
                ldvector &r = row[below_row[static_cast<size_t>(e)]];
                const int32_t *col = sparserow::columns_of(r);
                double *val = &r.value(0);
                const int32_t p = below_pos[static_cast<size_t>(e)];
                double s = 0.0;
                for (int32_t q = 1; q < p; ++q)
                    s += val[q] * w[col[q]];
                val[p] = (val[p] - s) / pivots[j];
                if (!std::isfinite(val[p])) return false;
            }
            begun += begins_at[jj];
            begun_above += late[jj] + (row[j].length() > 0 && first_column(row[j]) <= j);
            operations += begun - begun_above;
        }
        return true;
    });
}

// ---- block inverses ------------------------------------------------------------------------

namespace {

// Inverts the diagonal blocks one after another, handing each inverse to store (block,
// inverse). Blocks before a singular one stay stored.
template <class Store> void invert_blocks(const SparseMx &m, int32_t size, bool root, Store store) {
    const int32_t n = m.count;
    if (size < 1 || n % size != 0) Thrower::internal_error("Size Mismatch");
    dmworkspace &workspace = *dmworkspace::current();
    dmatrix block;
    block.Create(size, size, 0);
    for (int32_t b = 1; b <= n / size; ++b) {
        const int32_t first = (b - 1) * size + 1, last = b * size;
        block.Fill(0.0);
        for (int32_t i = first; i <= last; ++i) {
            const ldvector &r = m.row[i];
            for (int32_t p = 1; p <= r.length(); ++p) {
                const int32_t c = r.index(p);
                if (c >= first && c <= last) block(i - first + 1, c - first + 1) = r.value(p);
            }
        }
        bool inverted = true;
        if (root)
            block.InverseRoot(block, 1, workspace);
        else
            inverted = block.Invert(workspace);
        // A block of NaN or infinite values inverts into garbage without a zero pivot.
        for (int32_t i = 1; inverted && i <= size; ++i)
            for (int32_t c = 1; c <= size; ++c)
                if (!std::isfinite(block(i, c))) inverted = false;
        if (!inverted) {
            FILE *debug = current_context()->debug;
            fprintf(debug, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", b, first, last);
            fflush(debug);
            SparseMx::singular_block_error(b);
        }
        store(b, block);
    }
}

} // namespace

void SparseMx::block_inverse_rows(SparseMx &b, int32_t m, bool root) const {
    traced trace("SparseMx::block_inverse_rows");
    const int32_t n = count;
    if (m < 1 || n % m != 0) Thrower::internal_error("Size Mismatch");
    b.resize(n, n);
    invert_blocks(*this, m, root, [&](int32_t block, const dmatrix &inverse) {
        const int32_t base = (block - 1) * m;
        for (int32_t k = 1; k <= m; ++k) {
            ldvector &r = b.row[base + k];
            r.resize(m, m);
            for (int32_t c = 1; c <= m; ++c) {
                r.index(c) = base + c;
                r.value(c) = inverse(k, c);
            }
        }
    });
}

void SparseMx::block_inverse_tensor(dtensor &t, int32_t m, bool root) const {
    traced trace("SparseMx::block_inverse_tensor");
    const int32_t n = count;
    if (m < 1 || n % m != 0) Thrower::internal_error("Size Mismatch");
    t.resize(n / m, m, m, n / m);
    invert_blocks(*this, m, root, [&](int32_t block, const dmatrix &inverse) {
        for (int32_t k = 1; k <= m; ++k)
            for (int32_t c = 1; c <= m; ++c)
                t(block, k, c) = inverse(k, c);
    });
}
