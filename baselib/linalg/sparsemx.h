#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/ldvector.h"
#include "baselib/runtime/mutex.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/rtexception.h"

class ServicePool;
class dvectorpool;
class dmatrix;
class bmatrix;
class bvector;
class lvector;
class lvector2;
class dbandmxp;
class dtensor;

// The sparse matrix of the solvers: rows 1..count, each a list of (column, value) pairs in
// strictly ascending column order. The matrix keeps no column count; an operation that needs
// one takes it from the vector or matrix it is given, and square matrices are the rule.
//
// A stored entry may hold 0: an absent entry and a stored zero differ until pack runs.
// Lookups are linear scans of one row (rows of a finite-element matrix are short); the
// position an insertion or addition returns is the hint that makes ordered assembly of a row
// linear in its length.
//
// Long operations report progress and poll for interruption through six hooks that a solver's
// matrix class overrides; here they do nothing. The kernels that run on a worker pool split
// the rows, so that a worker writes only its own rows or its own elements of the result.
class SparseMx {
public:
    SparseMx();
    // rows rows in use and room for max(capacity, rows), all empty.
    SparseMx(int32_t rows, int32_t capacity);
    virtual ~SparseMx();
    SparseMx(const SparseMx &) = delete;
    SparseMx &operator=(const SparseMx &) = delete;

    // ---- hooks -----------------------------------------------------------------------------
    // progress_begin's handle goes unchanged to progress_step and progress_end of the same
    // operation. service is where the owner refreshes its displays and may deliver a pending
    // interrupt (as an exception); stop_requested asks whether a long operation is to be
    // abandoned.
    virtual int32_t progress_begin(const char *text, int32_t total);
    virtual void progress_step(int32_t handle, int32_t position);
    virtual void progress_end(int32_t handle);
    virtual void show_value(double value);
    virtual void service();
    virtual bool stop_requested();

    // ---- life cycle ------------------------------------------------------------------------
    // Frees every row and the row array.
    void release();
    // rows rows in use and room for max(capacity, rows). Growth moves the row records into a
    // larger array; rows beyond a smaller count keep their storage and contents and come back
    // unchanged when the count grows again within the capacity.
    void resize(int32_t rows, int32_t capacity);
    // Moves the entries of every non-empty row into one block, in row order and each row
    // sized to its length, so that the products stream memory: for an assembly to call once
    // the element loads are over. A row that grows afterwards moves to storage of its own,
    // and so does a row moved out of the matrix; releasing the matrix frees the block.
    void compact();
    // This matrix becomes a copy of b's rows 1..count (b's row count and capacity), its rows
    // in one block as compact leaves them, without first copying them row by row. A matrix
    // compacted already, with b's shape and row lengths, keeps its block.
    void copy_compact(const SparseMx &b);

    // ---- elements (i row, j column, 1-based; hint: a position in row i, 0 for none) --------
    // 0 for an absent entry or a row outside 1..count; nothing is inserted.
    double get(int32_t i, int32_t j) const;
    // Sets (i, j), inserting it in column order when absent; returns its position in the row.
    // An index below 1 or a row beyond count is an error.
    int32_t store(int32_t i, int32_t j, double value, int32_t hint = 0);
    // Adds to (i, j), inserting it when absent; returns its position.
    int32_t add(int32_t i, int32_t j, double value, int32_t hint = 0);
    // Multiplies an entry found after the hint; 0 and no change when it is not there.
    int32_t scale_element(int32_t i, int32_t j, double factor, int32_t hint = 0);
    // Sum of the squares of row i's values in columns below limit (0: below count).
    double row_norm2_below(int32_t i, int32_t limit) const;
    // Root mean square of row i's entries each times its column's scale, over the entries in
    // columns up to last (0: every column) whose value and scale are both set; 0 for none.
    double scaled_row_rms(int32_t i, const dvector &scale, int32_t last = 0) const;
    // The largest i - first column and last column - i over the non-empty rows, each >= 0.
    void bandwidth(int32_t &lower, int32_t &upper) const;

    // ---- row edits -------------------------------------------------------------------------
    void zero_row(int32_t i);
    void zero();
    // Imposes a fixed value on equation i: its diagonal gets value, every other entry of row
    // i and of column i becomes 0 (the column entries inserted where absent, so that the
    // pattern stays structurally symmetric in row and column i).
    void fix_row(int32_t i, double value);
    // Adds row r into row s (r's diagonal onto s's diagonal) and zeroes row r's values.
    void fold_row(int32_t s, int32_t r);
    // Stores row r into row s (r's diagonal onto s's diagonal); row r is unchanged.
    void copy_row_to(int32_t s, int32_t r);
    // Removes the entries whose value is exactly 0; NaN entries stay.
    void pack();
    void remove_zeros() { pack(); }
    // Rows 1..n keep only their diagonal entry (a stored 0 when it was absent).
    void keep_diagonal(int32_t n);
    // Row-sum lumping of the leading n x n block onto the diagonal.
    void lump_rows(int32_t n, bool absolute);

    // ---- element loads ---------------------------------------------------------------------
    // Under the load lock: M(a, b) added at (rowmap[L[a]], colmap[L[b]]).
    void load_submatrix(const lvector &list, const dmatrix &m, const lvector &rowmap,
                        const lvector &colmap);
    // Under the load lock: M(a, b) added at (rows[a], cols[b]).
    void load_submatrix(const lvector &rows, const lvector &cols, const dmatrix &m);
    // M(i, j) added into the existing entry (P[i], P[j]); a missing entry is an error. No lock.
    void Load_Mapped_Block(const lvector &map, const dmatrix &m);
    // values[j] added into the existing entry (i, colmap[j]).
    void Load_Mapped_Row(int32_t i, const lvector &colmap, const dvector &values);
    // block's row k and column m are the k-th equation of node r and the m-th of node c, whose
    // equation numbers eqs[r] and eqs[c] list.
    void store_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block);
    void add_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block);

    // ---- structure -------------------------------------------------------------------------
    // Renumbers a square node graph in place by sorting nodes on the mean position of their
    // neighbours; newpos[input node] = new number, order[new number] = input node.
    void reduce_bandwidth(lvector &newpos, lvector &order, bool weighted);
    // The permutations reduce_bandwidth gives, with every row left where it is and as it is;
    // service is called as there.
    void bandwidth_order(lvector &newpos, lvector &order, bool weighted);
    // Makes this matrix the equation pattern of the node graph G (all values 0): a dense
    // block for every pair of coupled nodes, then extra empty rows. order maps new to input
    // node numbers (empty: identity); nvars[input node] is the node's equation count and
    // varmap(input node, k) the variable of its k-th equation. bsize[new node] receives the
    // block sizes, eqmap[variable][input node] the equation numbers. With newpos (and order
    // not empty), G is still in input numbering: it is read as the graph reduce_bandwidth
    // would have made of it, newpos and order being that renumbering's.
    void expand_node_graph(lvector2 &eqmap, bvector &bsize, const SparseMx &graph,
                           const lvector &order, const bmatrix &varmap, const bvector &nvars,
                           int32_t extra, const lvector *newpos = nullptr);
    // rows rows, row i holding the columns columns[starts[i - 1]] .. columns[starts[i] - 1]
    // (ascending, 0-based positions; starts has rows + 1 entries) with value 0, all in one
    // block as compact leaves them.
    void set_pattern(int32_t rows, const std::vector<int32_t> &starts,
                     const std::vector<int32_t> &columns);
    // a's rows, columns and row capacities, every value 0.
    void copy_pattern(const SparseMx &a);
    // a's row count, capacity and per-row lengths and capacities, all entries zero.
    void copy_shape(const SparseMx &a);
    // This matrix becomes the transpose of the square matrix a.
    void transpose_of(const SparseMx &a);
    // a's pattern with the values (a(i,j) + a(j,i)) / 2.
    void symmetrize_from(const SparseMx &a);
    // Completes a symmetric matrix held as its lower triangle (every row i holds only columns
    // <= i) by appending the mirrored entries.
    void mirror_lower();
    // In place: a(i,j) and a(j,i) both become their mean, inserting whichever is absent.
    void symmetrize();

    // ---- conversions -----------------------------------------------------------------------
    // The band of half width w / 2 into band; entries outside it are dropped.
    void to_band(dbandmxp &band, int32_t w);
    // The dense n x n copy; flags 0 all entries, else bit 4 below, 2 on, 1 above the diagonal.
    void to_dense(dmatrix &m, int32_t flags) const;

    // ---- products (x of length count; y sized to count) ------------------------------------
    // Every sum runs over a row's entries in column order. The pooled forms use the pool
    // when it has 2 or more workers and otherwise run on the calling thread.
    void mv(dvector &y, const dvector &x, ServicePool *pool) const;
    void mv_serial(dvector &y, const dvector &x) const;
    // y = A x for a block of 1 <= k <= block_limit vectors, interleaved (entry i of vector j
    // at [(i - 1) k + j], j from 0), on the calling thread: one pass over the rows serves all
    // k, and every sum is in the order of mv_serial's. y and x distinct.
    static constexpr int32_t block_limit = 8;
    void mv_block(double *y, const double *x, int32_t k) const;
    // y = A^T x; with a pool each extra worker scatters into a work vector of vectors.
    void mtv(dvector &y, const dvector &x, ServicePool *pool, dvectorpool *vectors) const;
    void mtv_serial(dvector &y, const dvector &x) const;
    // Rows first..last (first <= 0: 1, last <= 0: count, and then y is sized).
    void mv_rows(dvector &y, const dvector &x, int32_t first, int32_t last) const;
    // y[i] = sum over j != i; rows first..last.
    void mv_offdiag(dvector &y, const dvector &x, int32_t first, int32_t last) const;
    // y[i] = c times the row sum; rows first..last.
    void mv_scaled(dvector &y, double c, const dvector &x, int32_t first, int32_t last) const;
    // y zeroed whole, then y[j] += c a(i,j) x[i] for rows first..last.
    void mtv_scaled(dvector &y, double c, const dvector &x, int32_t first, int32_t last) const;
    // Accumulating products; y keeps its values and is extended by zeros to count.
    void mv_add(dvector &y, const dvector &x) const;
    void mv_addw(dvector &y, double c, const dvector &x) const;
    void mtv_add(dvector &y, const dvector &x) const;
    void mtv_addw(dvector &y, double c, const dvector &x) const;
    // y[(b-1) m + l] *= d[l] for blocks b = 1..k.
    void scale_blocks(dvector &y, const dvector &d, int32_t m, int32_t k) const;

    // ---- matrix combinations (rows first..last; pooled forms over all rows) ----------------
    // Sums merge the patterns: an entry of b absent from this row is inserted.
    void add_matrix(const SparseMx &b, ServicePool *pool);
    void add_matrix(const SparseMx &b, int32_t first, int32_t last);
    void addw(const SparseMx &b, double c, ServicePool *pool);
    void addw(const SparseMx &b, double c, int32_t first, int32_t last);
    void sub_matrix(const SparseMx &b, int32_t first, int32_t last);
    // Copies replace rows wholesale; the whole-matrix forms take b's row count and capacity.
    void copy(const SparseMx &b, ServicePool *pool);
    void copy_rows(const SparseMx &b, int32_t first, int32_t last);
    void copyw(const SparseMx &b, double c, ServicePool *pool);
    void copyw(const SparseMx &b, double c, int32_t first, int32_t last);
    // a(i,j) *= d[i], respectively d[j].
    void scale_rows(const dvector &d, ServicePool *pool);
    void scale_rows(const dvector &d, int32_t first, int32_t last);
    void scale_columns(const dvector &d, ServicePool *pool);
    void scale_columns(const dvector &d, int32_t first, int32_t last);

    // ---- printouts and checks --------------------------------------------------------------
    void print(FILE *file, const char *title) const;
    void print_row(FILE *file, int32_t i) const;
    void print_map(FILE *file, const char *title) const;
    void print_profile(FILE *file, const char *title) const;
    void print_block_map(FILE *file, const char *title, const bvector &bsize) const;
    void print_xmap(FILE *file, const char *title) const;
    void print_dense(FILE *file, int32_t first, int32_t last, const char *title) const;
    // Whether y equals A x (A^T x) to 1e-10 of y's root mean square; mismatches are listed
    // on the thread's debug stream.
    bool check_mv(const dvector &y, const dvector &x) const;
    bool check_mtv(const dvector &y, const dvector &x) const;
    // The dominant eigenvalue by power iteration (of A^T A, its signed root, when normal is
    // set); ratios, when given, receives the element ratios of the last product to the
    // iterate. A failure of the iteration is reported and the latest estimate returned; an
    // interrupt or a request to stop the run passes on.
    double big_eigen(dvectorpool &vectors, double amplitude, double base, double tol, bool normal,
                     dvector *ratios);

    // ---- scaling vectors, products and symmetry tests (v sized to count) ------------------
    // v[i] = 1 / a(i,i), or 1 / the row's root mean square where the diagonal is negligible
    // beside it, or 1 for a row of zeros; with root set, sqrt(|v[i]|).
    void diag_inverse(dvector &v, bool root) const;
    // v[j] = 1 / (sum of a(i,j)^2 over column j), or 1 for an empty column, then k times
    // its square root.
    void column_scale(dvector &v, int32_t k) const;
    void column_norm2(dvector &v) const;
    void get_diagonal(dvector &v) const;
    // This matrix (never a itself) receives the pattern of a a^T: entry (i, j) wherever rows
    // i and j of a share a column, valued a(i,j) when values is set, else 0.
    void product_pattern(const SparseMx &a, bool values);
    void product_AAt(const SparseMx &a);
    // The pattern of a b^T (entries 0), and the product itself; a's columns must lie within
    // b's rows and b's columns within a's rows.
    void product_pattern_ABt(const SparseMx &a, const SparseMx &b);
    void product_ABt(const SparseMx &a, const SparseMx &b);
    // a b with every one of the n^2 entries stored.
    void product_AB_dense(const SparseMx &a, const SparseMx &b);
    // Whether every entry (i, j) of rows first..last with j <= last matches a(j,i) within
    // tol times the norm of row i (0 for first and last: the whole matrix).
    bool is_symmetric(double tol, int32_t first, int32_t last) const;
    // Whether the matrix with row i multiplied by factors[i] is symmetric, tested as above over
    // all rows (factors of the row count's length).
    bool is_symmetric(double tol, const dvector &factors) const;
    // A randomised test of A x = A^T x on four random vectors, the whole vector or each
    // group (variable) apart: varmap(input node, k) is the group of a node's k-th equation,
    // bsize[node] its equation count, order[new node] the input node (empty: the identity).
    bool probe_symmetry(dvectorpool &vectors, double tol, int32_t groups, const bmatrix &varmap,
                        const bvector &bsize, const lvector &order) const;
    bool probe_symmetry(ServicePool *pool, dvectorpool &vectors, double tol, int32_t groups,
                        const bmatrix &varmap, const bvector &bsize, const lvector &order) const;

    // ---- incomplete factorisations (in place; the pattern is made beforehand) --------------
    // Incomplete Cholesky of the matrix with its diagonal raised by 20 %: L below the
    // diagonal, 1 / L(i,i) on it, L^T above it. False when a pivot is zero, infinite or NaN,
    // or negative in a row at or below limit, when an upper entry has no mirror, or when the
    // owner asks to stop; the matrix is then partly factored and of no use. Without raise the
    // diagonal is taken as it is: the raise makes up for dropped fill, and on a pattern that
    // drops none (fills_nothing) it only spoils the factor, the more the longer a chain.
    // A pivot that cancels to round-off counts as zero; in a row at or below a limit that
    // rows follow (the constraints of a field whose level they fix), the row's raised
    // diagonal stands in for it.
    bool ilu_factor(int32_t limit, bool raise = true);
    // Whether eliminating the rows in order fills nothing outside the (symmetric) pattern, so
    // that the incomplete factor is the complete one, as on a chain numbered along itself.
    bool fills_nothing() const;
    // Sum of a(i,c) a(k,c) over the columns c < lim held by both rows; row i must hold lim.
    double rowdot(int32_t i, int32_t k, int32_t lim) const;
    // a's values on its envelope fill pattern, respectively on the entries of fill level at
    // most level.
    void ilu_fill(const SparseMx &a);
    void level_fill(const SparseMx &a, int32_t level);
    // Left-looking incomplete LU: unit lower multipliers below the diagonal, U on and above
    // it, the pivots U(j,j) in pivots. False when a pivot or an entry of the factors comes
    // out zero (pivots only), infinite or NaN: the factors are then of no use.
    bool lu_factor(dvector &pivots);
    // The inverses (root set: inverse square roots) of the count / m diagonal blocks of m
    // rows, as the block-diagonal matrix b or as the m x m slices of t.
    void block_inverse_rows(SparseMx &b, int32_t m, bool root) const;
    void block_inverse_tensor(dtensor &t, int32_t m, bool root) const;

    // ---- preconditioner solves (vectors of length count) -----------------------------------
    // With the factor of ilu_factor: y = L^-1 b, x = L^-T y (x may be y), x = (L L^T)^-1 b.
    void ilu_forward(dvector &y, const dvector &b) const;
    void ilu_backward(dvector &x, const dvector &y) const;
    void ilu_solve(dvector &x, const dvector &b) const;
    // ilu_forward and ilu_backward of a block of vectors as mv_block takes them, in one sweep
    // of the rows and each in the single sweep's arithmetic; y and b (x and y) distinct.
    void ilu_forward_block(double *y, const double *b, int32_t k) const;
    void ilu_backward_block(double *x, const double *y, int32_t k) const;
    // With the factors and pivots of lu_factor: x = (L U)^-1 b and x = (L U)^-T b.
    void lu_solve(dvector &x, const dvector &pivots, const dvector &b);
    void lu_solvet(dvector &x, const dvector &pivots, const dvector &b);
    // Symmetric Gauss-Seidel on this matrix: x = M^-1 b, M = (D + L) D^-1 (D + U), and
    // x = M^-T b.
    void sgs_solve(dvector &x, const dvector &b);
    void sgs_solvet(dvector &x, const dvector &b);
    // The block form with the inverses of the diagonal blocks in t (as block_inverse_tensor
    // makes them); the transposed form does not exist and raises an internal error.
    void bsgs_solve(dvector &y, const dtensor &t, const dvector &b);
    void bsgs_solvet(dvector &y, const dtensor &t, const dvector &b);
    // diagpos[i] = the position of row i's diagonal; a row without one is an internal error.
    void diag_positions();

    // ---- errors ----------------------------------------------------------------------------
    // "The Linear System Solver has encountered ... Singular Diagonal Block at Node Row %d".
    [[noreturn]] static void singular_block_error(int32_t block);
    // The module's fixed matrix errors (kind 1) and "VECTOR LENGTH ERROR", which first prints
    // the two lengths to the thread's debug stream.
    [[noreturn]] static void matrix_error(const char *text);
    [[noreturn]] static void vector_length_error(int32_t length, int32_t expected);
    // "Incommensurate Matrix block", after the rows, entries per row and total size.
    [[noreturn]] static void incommensurate_block(int32_t rows, int32_t per_row, int32_t total);
    // Whether an exception is the user's interrupt, a pause turned into a stop, or a request
    // to close or end the run: such an exception must reach the run whatever it interrupts.
    static bool stops_the_run(const rt_exception &e);

    Mutex lock; // serialises the additions of several threads into one matrix
    int32_t count = 0;
    int32_t capacity = 0;
    ldvector *row = nullptr; // rows 0..capacity; row 0 is never used
    dvector work;            // work vector of the factor solves
    nvector cursor;          // per-row search positions of the transposed solves
    nvector diagpos;         // per-row position of the diagonal entry

private:
    // The symmetry tests, with each row multiplied by its factor (null: by 1).
    bool symmetric_rows(double tol, int32_t first, int32_t last, const dvector *factors) const;
    void *slab_ = nullptr; // the block of the compacted rows: keys, then values
    int32_t slab_entries_ = 0;
    void free_slab(void *slab, int32_t entries);
    bool rows_compact() const;
    // Lends rows 1..room.length(), none of which holds pairs, arrays in one new block: room[i]
    // pairs for row i (none for 0), in row order. False, with nothing lent, when the block
    // would exceed a container's size.
    bool lend_block(const lvector &room);
    void allocate_rows(int32_t rows_wanted);
    void free_rows();
    void resolve_rows(int32_t &first, int32_t &last) const;
    void check_same_rows(const SparseMx &b, const char *operation) const;
    void merge_pooled(const SparseMx &b, double c, ServicePool *pool, const char *operation,
                      const char *job_name);
    void merge_rows(const SparseMx &b, double c, int32_t first, int32_t last,
                    const char *operation);
    void carry_row(int32_t s, int32_t r, bool adding);
    void take_rows(SparseMx &other);
    [[noreturn]] static void bad_element(int32_t i, int32_t j, const char *operation);
    [[noreturn]] void missing_element(const ldvector &r, int32_t position, const char *text) const;
    void add_mapped(int32_t i, int32_t j, double value, const char *text);
    template <bool add_entries>
    void load_node_block(const lvector2 &eqs, int32_t r, int32_t c, const SparseMx &block);
    bool check_product(const dvector &y, const dvector &x, bool transposed) const;
};
