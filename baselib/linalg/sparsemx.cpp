/*
 * Holds a sparse matrix as an array of rows counted from 1, each row a list of column and value
 * pairs in ascending column order. Rows own their arrays or lie in one shared block, which
 * set_pattern, compact and copy_compact lay out and which is freed only after the rows pointing
 * into it. Assembly goes through store and add, which insert what is not there yet; the row edits
 * mostly write zeros and leave the pattern standing, while pack and keep_diagonal change it. The
 * hooks do nothing by default, and errors leave as rt_exception.
 */
#include "baselib/linalg/sparsemx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

// ---- life cycle ----------------------------------------------------------------------------

SparseMx::SparseMx() = default;

SparseMx::SparseMx(int32_t rows, int32_t capacity_wanted) {
    traced trace("sparsemx::construct");
    // A negative count is refused before it reaches new_rows, where the cast to size_t would turn
    // it into an enormous size.
    if (rows < 0) index_error(rows, 0, "sparsemx::construct");
    capacity_wanted = capacity_wanted > rows ? capacity_wanted : rows;
    allocate_rows(capacity_wanted);
    count = rows;
}

SparseMx::~SparseMx() {
    free_rows();
}

// A row array of slots 0..rows_wanted, all empty, counted in the thread's byte total.
static ldvector *new_rows(int32_t rows_wanted) {
    // Slot 0 is allocated so that rows can be addressed from 1. The cast comes before the
    // addition, so the largest int32_t count does not overflow.
    auto *rows = new ldvector[static_cast<size_t>(rows_wanted) + 1];
    current_context()->bytes_in_use += (static_cast<uint64_t>(rows_wanted) + 1) * sizeof(ldvector);
    return rows;
}

// Overwrites row without freeing it, so the matrix must hold no rows at this point. The caller
// sets count.
void SparseMx::allocate_rows(int32_t rows_wanted) {
    row = new_rows(rows_wanted);
    capacity = rows_wanted;
}

void SparseMx::free_rows() {
    if (row) {
        // The rows go before the block, since they may still point into it. The byte total is
        // reduced by the same formula new_rows added, which needs capacity before it is reset.
        delete[] row;
        current_context()->bytes_in_use -= (static_cast<uint64_t>(capacity) + 1) * sizeof(ldvector);
    }
    // With everything back to null and zero, a second call finds nothing to free, so release
    // followed by the destructor is harmless.
    row = nullptr;
    count = 0;
    capacity = 0;
    free_slab(slab_, slab_entries_);
    slab_ = nullptr;
    slab_entries_ = 0;
}

// One entry of the block: a key and a value. The keys of all rows come first, then the
// values (aligned: the key count is rounded up to an even number).
namespace {
constexpr size_t slab_entry_bytes = sizeof(int32_t) + sizeof(double);
int32_t slab_cells(int32_t entries) {
    return entries + 1;
}
} // namespace

// The entry count must be the one the block was taken with, because the size given back is worked
// out from it again.
void SparseMx::free_slab(void *slab, int32_t entries) {
    if (slab) vector_storage::give_back(slab, slab_cells(entries), slab_entry_bytes);
}

// Whether every non-empty row lies in the block already, in row order and sized to its length,
// as compact leaves them.
bool SparseMx::rows_compact() const {
    if (!slab_) return false;
    auto *keys = static_cast<int32_t *>(slab_);
    auto *values = reinterpret_cast<double *>(keys + slab_entries_);
    // Each non-empty row occupies one entry more than its length. Rows of 2, 0 and 3 pairs start
    // at offsets 0 and 3 and end at 7, which rounds up to a block of 8.
    int64_t offset = 0;
    for (int32_t i = 1; i <= capacity; ++i) {
        const ldvector &r = row[i];
        const int32_t n = r.length();
        if (n == 0) continue;
        if (offset + n + 1 > slab_entries_ || r.capacity() != n ||
            sparserow::columns_of(r) != keys + offset || sparserow::values_of(r) != values + offset)
            return false;
        offset += n + 1;
    }
    // Compares the rounded total with the block's size, so a block with more room than the rows
    // now fill does not pass as compact.
    return offset + (offset & 1) == slab_entries_;
}

// Gives each row i an array for room[i] pairs out of one new block, which the matrix then owns. It
// returns false, with nothing changed, when no row wants room or the block would be too large; the
// caller then has to create the rows singly.
bool SparseMx::lend_block(const lvector &room) {
    int64_t total = 0;
    for (int32_t i = 1; i <= room.length() && i <= capacity; ++i)
        if (room[i] > 0) total += room[i] + 1;
    if (total == 0 || total + 1 > vector_storage::max_capacity) return false;
    const int32_t entries = static_cast<int32_t>(total + (total & 1));
    void *slab = vector_storage::take(slab_cells(entries), slab_entry_bytes);
    auto *keys = static_cast<int32_t *>(slab);
    // With 8 entries the keys take 32 bytes and the values start right behind them, on a multiple
    // of 8.
    auto *values = reinterpret_cast<double *>(keys + entries);
    int32_t offset = 0;
    for (int32_t i = 1; i <= room.length() && i <= capacity; ++i) {
        if (room[i] <= 0) continue;
        row[i].carve(keys + offset, values + offset, room[i]);
        offset += room[i] + 1;
    }
    free_slab(slab_, slab_entries_);
    slab_ = slab;
    slab_entries_ = entries;
    return true;
}

void SparseMx::set_pattern(int32_t rows, const std::vector<int32_t> &starts,
                           const std::vector<int32_t> &columns) {
    traced trace("SparseMx::set_pattern");
    // The size is tested first because the later tests index starts. A negative last offset
    // becomes huge in the cast and is refused too.
    if (rows < 0 || starts.size() != static_cast<size_t>(rows) + 1 || starts[0] != 0 ||
        static_cast<size_t>(starts[static_cast<size_t>(rows)]) > columns.size())
        matrix_error("MATRIX SIZE MISMATCH");
    release();
    allocate_rows(rows);
    count = rows;
    lvector room;
    room.create(rows, rows);
    for (int32_t i = 1; i <= rows; ++i) {
        room[i] = starts[static_cast<size_t>(i)] - starts[static_cast<size_t>(i) - 1];
        // Offsets that never fall and a last one within columns together keep the copying below
        // inside the array. The old contents are already released when this throws.
        if (room[i] < 0) matrix_error("MATRIX SIZE MISMATCH");
    }
    const bool lent = lend_block(room);
    for (int32_t i = 1; i <= rows; ++i) {
        ldvector &r = row[i];
        const int32_t n = room[i];
        if (n == 0) continue;
        if (lent)
            r.resize(n, -1);
        else
            r.create(n, n);
        // Offsets count from 0: with starts 0, 2, 5, row 1 takes columns[0] and [1], row 2 takes
        // columns[2] to [4]. The column numbers are copied unchanged, so they must count from 1
        // and ascend.
        const int32_t *from = columns.data() + starts[static_cast<size_t>(i) - 1];
        // A lent block comes zeroed: its values are left unwritten, so that a graph whose
        // values nobody reads never touches their pages.
        for (int32_t k = 1; k <= n; ++k)
            r.index(k) = from[k - 1];
        if (!lent)
            for (int32_t k = 1; k <= n; ++k)
                r.value(k) = 0.0;
    }
}

void SparseMx::compact() {
    if (!row) return;
    // A matrix compacted before and changed in its values alone is copied no more.
    if (rows_compact()) return;
    // Summed in 64 bits, so that the test against the largest block is made on the true total and
    // the narrowing after it loses nothing. The loop runs to capacity because rows past count may
    // hold pairs as well.
    int64_t total = 0;
    for (int32_t i = 1; i <= capacity; ++i)
        if (row[i].length() > 0) total += row[i].length() + 1;
    // The block is counted in 28-bit cells like every container; a larger matrix keeps its
    // rows where they are.
    if (total == 0 || total + 1 > vector_storage::max_capacity) return;
    const int32_t entries = static_cast<int32_t>(total + (total & 1));
    void *slab = vector_storage::take(slab_cells(entries), slab_entry_bytes);
    auto *keys = static_cast<int32_t *>(slab);
    auto *values = reinterpret_cast<double *>(keys + entries);
    int32_t offset = 0;
    for (int32_t i = 1; i <= capacity; ++i) {
        ldvector &r = row[i];
        const int32_t n = r.length();
        if (n == 0) continue;
        r.carve(keys + offset, values + offset, n);
        offset += n + 1;
    }
    // No row lies in the old block any more.
    free_slab(slab_, slab_entries_);
    slab_ = slab;
    slab_entries_ = entries;
}

void SparseMx::copy_compact(const SparseMx &b) {
    traced trace("SparseMx::copy_compact");
    if (&b == this) return;
    // A copy made again of a matrix of the same shape (a factor remade after every assembly)
    // takes the block it has: its memory is in place already, and a new one would be touched
    // page by page again.
    if (row && count == b.count && capacity == b.capacity && rows_compact()) {
        // Equal row lengths are enough to reuse the block: assign brings b's columns along with
        // its values, so the patterns themselves may differ.
        bool same = true;
        for (int32_t i = 1; i <= count && same; ++i)
            same = row[i].length() == b.row[i].length();
        if (same) {
            for (int32_t i = 1; i <= count; ++i)
                if (b.row[i].length() > 0) row[i].assign(b.row[i]);
            return;
        }
    }
    release();
    allocate_rows(b.capacity);
    count = b.count;
    int64_t total = 0;
    for (int32_t i = 1; i <= count; ++i)
        if (b.row[i].length() > 0) total += b.row[i].length() + 1;
    if (total == 0) return;
    // Too large for one block, so the rows are copied one by one into storage of their own.
    if (total + 1 > vector_storage::max_capacity) {
        for (int32_t i = 1; i <= count; ++i)
            row[i].assign(b.row[i]);
        return;
    }
    const int32_t entries = static_cast<int32_t>(total + (total & 1));
    void *slab = vector_storage::take(slab_cells(entries), slab_entry_bytes);
    auto *keys = static_cast<int32_t *>(slab);
    auto *values = reinterpret_cast<double *>(keys + entries);
    int32_t offset = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const int32_t n = b.row[i].length();
        if (n == 0) continue;
        // An empty row takes the lent arrays as they are, then b's pairs.
        row[i].carve(keys + offset, values + offset, n);
        row[i].assign(b.row[i]);
        offset += n + 1;
    }
    slab_ = slab;
    slab_entries_ = entries;
}

void SparseMx::release() {
    traced trace("sparsemx::release");
    free_rows();
}

// Takes the other's row array and gives it this one's.
void SparseMx::take_rows(SparseMx &other) {
    // The block has to travel with the rows that point into it, and the capacity with the array
    // whose bytes it accounts for. The thread's byte total stays the same.
    std::swap(row, other.row);
    std::swap(capacity, other.capacity);
    std::swap(count, other.count);
    std::swap(slab_, other.slab_);
    std::swap(slab_entries_, other.slab_entries_);
}

// The row array only grows. Lowering count from 10 to 4 leaves rows 5 to 10 with their entries,
// and raising it again brings them back into use.
void SparseMx::resize(int32_t rows, int32_t capacity_wanted) {
    traced trace("sparsemx::resize");
    if (rows < 0) index_error(rows, capacity, "sparsemx::resize");
    capacity_wanted = capacity_wanted > rows ? capacity_wanted : rows;
    if (!row) {
        allocate_rows(capacity_wanted);
    } else if (capacity_wanted > capacity) {
        ldvector *grown = new_rows(capacity_wanted);
        for (int32_t i = 0; i <= capacity; ++i)
            grown[i].relocate(row[i]);
        delete[] row;
        // Subtracts the old array's size, so it has to come before capacity takes its new value.
        current_context()->bytes_in_use -= (static_cast<uint64_t>(capacity) + 1) * sizeof(ldvector);
        row = grown;
        capacity = capacity_wanted;
    }
    count = rows;
}

// ---- hooks ---------------------------------------------------------------------------------

int32_t SparseMx::progress_begin(const char *, int32_t) {
    return 0;
}
void SparseMx::progress_step(int32_t, int32_t) {}
void SparseMx::progress_end(int32_t) {}
void SparseMx::show_value(double) {}
// sparsefactor::factor calls this between its polls of a watched factorisation. An exception
// thrown from here abandons that factorisation and passes on to its caller.
void SparseMx::service() {}
bool SparseMx::stop_requested() {
    // Returning true makes a watched factorisation end as stopped; with this default it runs to
    // its end.
    return false;
}

// ---- errors --------------------------------------------------------------------------------

void SparseMx::matrix_error(const char *text) {
    throw rt_exception(text, rt_error);
}

void SparseMx::vector_length_error(int32_t length, int32_t expected) {
    FILE *debug = current_context()->debug;
    fprintf(debug, "%s %d :: %d\n", "VECTOR LENGTH ERROR", length, expected);
    matrix_error("VECTOR LENGTH ERROR");
}

void SparseMx::singular_block_error(int32_t block) {
    char text[256];
    snprintf(text, sizeof text,
             "The Linear System Solver has encountered\n a Singular Diagonal Block at Node Row "
             "%d.\nAn equation has collapsed to 0=0\n",
             block);
    throw rt_exception(text, rt_error);
}

void SparseMx::incommensurate_block(int32_t rows, int32_t per_row, int32_t total) {
    fprintf(current_context()->debug, "TRAP_BLOCK: %d ROWS of %d ELEMENTS <> TOTAL SIZE %d\n", rows,
            per_row, total);
    matrix_error("Incommensurate Matrix block");
}

// Tells an exception that must end the run from a failure a caller may handle. An rt_error with
// the text "VECTOR LENGTH ERROR" gives false; one with a null or empty message, or "INTERRUPT",
// gives true.
bool SparseMx::stops_the_run(const rt_exception &e) {
    if (e.kind == rt_close || e.kind == rt_end_run || e.kind == rt_edit) return true;
    if (e.kind != rt_error) return false;
    // A pending stop is delivered as a bare kind 1, without a message.
    return !e.message || !e.message[0] || strcmp(e.message, "INTERRUPT") == 0;
}

// An entry with an index below 1 would be written outside the row array or give a row an
// entry no product can use: it is refused, never dropped in silence.
void SparseMx::bad_element(int32_t i, int32_t j, const char *operation) {
    ThreadContext *context = current_context();
    FILE *debug = context->debug;
    fprintf(debug, "BAD ELEMENT (%d,%d) IN SparseMx::%s\n", i, j, operation);
    if (context->trace) context->trace->print_traceback(debug);
    // Flushed before the throw, so the report is written out even if the exception ends the
    // program.
    fflush(debug);
    char text[64];
    snprintf(text, sizeof text, "BAD Matrix Reference (%d,%d)", i, j);
    throw rt_exception(text, rt_error);
}

// ---- elements ------------------------------------------------------------------------------

double SparseMx::get(int32_t i, int32_t j) const {
    if (i < 1 || i > count) return 0.0;
    const ldvector &r = row[i];
    int32_t n = r.length();
    // Relies on ascending columns. In a row with columns 2, 5 and 9, column 10 is answered here at
    // once, while 7 goes through the scan and also comes back as 0.
    if (n == 0 || j < r.index(1) || j > r.index(n)) return 0.0;
    for (int32_t p = 1; p <= n; ++p)
        if (r.index(p) == j) return r.value(p);
    return 0.0;
}

int32_t SparseMx::store(int32_t i, int32_t j, double value, int32_t hint) {
    if (i <= 0 || j <= 0) bad_element(i, j, "STORE");
    if (i > count) matrix_error("BAD MATRIX MAP ROW");
    ldvector &r = row[i];
    int32_t n = r.length();
    // A column outside the row's present range cannot be stored yet, so the search is skipped and
    // the entry inserted. In ascending assembly that is the usual case.
    if (n > 0 && r.index(1) <= j && j <= r.index(n)) {
        int32_t p = sparserow::find_after(r, j, hint);
        if (p > 0) {
            r.value(p) = value;
            return p;
        }
    }
    return sparserow::insert(r, j, value);
}

// Accumulates, where store overwrites. An entry not yet present is inserted with value, even a
// zero one, so the pattern grows with what is added. Returns the entry's position in the row.
int32_t SparseMx::add(int32_t i, int32_t j, double value, int32_t hint) {
    if (i <= 0 || j <= 0) bad_element(i, j, "ADD");
    if (i > count) matrix_error("BAD MATRIX MAP ROW");
    ldvector &r = row[i];
    int32_t p = sparserow::find_after(r, j, hint);
    if (p > 0) {
        r.value(p) += value;
        return p;
    }
    return sparserow::insert(r, j, value);
}

int32_t SparseMx::scale_element(int32_t i, int32_t j, double factor, int32_t hint) {
    if (i <= 0 || i > count) matrix_error("BAD MATRIX MAP ROW");
    ldvector &r = row[i];
    // The scan starts behind hint, so a caller passing one must walk the row in ascending order:
    // with columns 2, 5, 9 and hint 2, only column 9 can be found. A missing entry is not created,
    // and 0 is returned.
    for (int32_t p = hint > 0 ? hint + 1 : 1; p <= r.length(); ++p) {
        if (r.index(p) != j) continue;
        r.value(p) *= factor;
        return p;
    }
    return 0;
}

double SparseMx::row_norm2_below(int32_t i, int32_t limit) const {
    if (i < 1 || i > count) return 0.0;
    if (limit == 0) limit = count;
    const ldvector &r = row[i];
    double sum = 0.0;
    for (int32_t p = 1; p <= r.length(); ++p)
        if (r.index(p) < limit) sum += r.value(p) * r.value(p);
    return sum;
}

double SparseMx::scaled_row_rms(int32_t i, const dvector &scale, int32_t last) const {
    if (i < 1 || i > count) return 0.0;
    if (last == 0) last = count;
    const ldvector &r = row[i];
    double sum = 0.0;
    int32_t counted = 0;
    for (int32_t p = 1; p <= r.length(); ++p) {
        const int32_t j = r.index(p);
        if (j < 1 || j > last || j > scale.length()) continue;
        const double v = r.value(p) * scale[j];
        // Zero products are left out of the mean as well as the sum: scaled values 3, 0, 4 give
        // the root of 25 / 2, about 3.54, not of 25 / 3.
        if (v == 0) continue;
        sum += v * v;
        ++counted;
    }
    return counted > 0 ? std::sqrt(sum / counted) : 0.0;
}

void SparseMx::bandwidth(int32_t &lower, int32_t &upper) const {
    lower = 0;
    upper = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        int32_t n = r.length();
        if (n == 0) continue;
        // Ascending columns make the first and last entry sufficient. Row 5 with columns 2 to 9
        // gives a lower width of 3 and an upper one of 4.
        if (i - r.index(1) > lower) lower = i - r.index(1);
        if (r.index(n) - i > upper) upper = r.index(n) - i;
    }
}

// ---- row edits -----------------------------------------------------------------------------

void SparseMx::zero_row(int32_t i) {
    if (i < 1 || i > count) return;
    ldvector &r = row[i];
    // The entries stay in the pattern with value zero. sparsefactor compares patterns, stored
    // zeros included, so a matrix zeroed and refilled in the same places keeps its analysis.
    for (int32_t p = 1; p <= r.length(); ++p)
        r.value(p) = 0.0;
}

void SparseMx::zero() {
    traced trace("SparseMx::zero");
    for (int32_t i = 1; i <= count; ++i)
        zero_row(i);
}

// Makes row i read value times unknown i, and clears column i in the rows that row i refers to.
// For row 3 with columns 1, 3, 7 it zeroes (3,1), (3,7), (1,3) and (7,3). The whole column is
// cleared only where the pattern is symmetric, and the diagonal is set only if it is stored.
void SparseMx::fix_row(int32_t i, double value) {
    traced trace("SparseMx::fix_row");
    if (i < 1 || i > count) return;
    ldvector &r = row[i];
    for (int32_t p = 1; p <= r.length(); ++p) {
        int32_t j = r.index(p);
        if (j == i) {
            r.value(p) = value;
            continue;
        }
        r.value(p) = 0.0;
        // The column's values are lost here, so a right-hand side that needs them has to be
        // adjusted beforehand. A mirrored entry that does not exist is inserted as zero.
        store(j, i, 0.0);
    }
}

// Row r carried into row s, r's diagonal onto s's; stored zeros are not carried.
void SparseMx::carry_row(int32_t s, int32_t r, bool adding) {
    if (s < 1 || r < 1 || s > count || r > count) return;
    ldvector &from = row[r];
    for (int32_t p = 1; p <= from.length(); ++p) {
        double v = from.value(p);
        if (v == 0.0) continue;
        // Folding row 5 into row 2 sends column 5 to column 2. If row 5 also holds column 2, both
        // values add up on the diagonal (2,2).
        int32_t j = from.index(p) == r ? s : from.index(p);
        if (adding)
            add(s, j, v);
        else
            store(s, j, v);
    }
}

void SparseMx::fold_row(int32_t s, int32_t r) {
    traced trace("SparseMx::fold_row");
    if (s < 1 || r < 1 || s > count || r > count) return;
    // Must come before zero_row: carry_row skips zeros and would find nothing left to carry. Row r
    // keeps its emptied entries, ready for another equation.
    carry_row(s, r, true);
    zero_row(r);
}

void SparseMx::copy_row_to(int32_t s, int32_t r) {
    traced trace("SparseMx::copy_row_to");
    // Row s is not cleared first: entries at columns that r does not carry keep their values.
    carry_row(s, r, false);
}

void SparseMx::pack() {
    traced trace("SparseMx::pack");
    for (int32_t i = 1; i <= count; ++i) {
        ldvector &r = row[i];
        int32_t kept = 0;
        for (int32_t p = 1; p <= r.length(); ++p) {
            if (r.value(p) == 0.0) continue;
            // kept never passes p, so moving entries down in place overwrites nothing still to be
            // read. Values 4, 0, 7 in columns 1, 2, 5 become 4, 7 in columns 1, 5. A changed
            // pattern makes sparsefactor analyse the matrix again.
            ++kept;
            r.index(kept) = r.index(p);
            r.value(kept) = r.value(p);
        }
        r.resize(kept, -1);
    }
}

void SparseMx::keep_diagonal(int32_t n) {
    traced trace("SparseMx::keep_diagonal");
    if (n > count) n = count;
    for (int32_t i = 1; i <= n; ++i) {
        ldvector &r = row[i];
        // Read before the row is cut to one entry. A missing diagonal reads as 0, so even an empty
        // row ends with an explicit diagonal entry.
        double d = get(i, i);
        r.resize(1, -1);
        r.index(1) = i;
        r.value(1) = d;
    }
}

void SparseMx::lump_rows(int32_t n, bool absolute) {
    traced trace("SparseMx::lump_rows");
    if (n > count) n = count;
    for (int32_t i = 1; i <= n; ++i) {
        ldvector &r = row[i];
        double sum = 0.0;
        int32_t diagonal = 0;
        for (int32_t p = 1; p <= r.length(); ++p) {
            if (r.index(p) == i) diagonal = p;
            // Columns past n are neither summed nor cleared. Row 1 with 4, -1, 2 in columns 1, 2,
            // 5 and n = 3 becomes 3, 0, 2, or 5, 0, 2 with absolute.
            if (r.index(p) > n) continue;
            sum += absolute ? std::fabs(r.value(p)) : r.value(p);
            r.value(p) = 0.0;
        }
        // Written after the loop, which has zeroed the diagonal along with the rest. The row needs
        // a stored diagonal entry to receive the sum.
        if (diagonal) r.value(diagonal) = sum;
    }
}
