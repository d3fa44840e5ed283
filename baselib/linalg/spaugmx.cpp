/*
 * Extends the sparse matrix with dense bordering blocks and applies element access, scaling,
 * products and transposition to the whole. An index up to nbase belongs to the sparse part, and a
 * larger one, less nbase, addresses a dense block. Vectors are split at the same place by views
 * without copying, and their length decides whether an operation covers the sparse order or the
 * full one. The three orders and the block shapes must therefore change together.
 */
#include "baselib/linalg/spaugmx.h"

#include "baselib/containers/dvectorref.h"
#include "baselib/runtime/tbtable.h"

namespace {

// y = M x, or M^T x, and with accumulate y += the product; y and x are views of parts of the
// augmented vectors, whose lengths the block must fit.
void dense_product(dvector &y, const dmatrix &m, const dvector &x, bool transposed,
                   bool accumulate) {
    const int32_t rows = transposed ? m.cols() : m.rows();
    const int32_t inner = transposed ? m.rows() : m.cols();
    // The lengths are checked against the shape after any transposition. y must not overlap x,
    // because y[i] is written while later rows still read x.
    if (x.length() != inner || y.length() != rows) matrix_storage::refuse_dimension();
    for (int32_t i = 1; i <= rows; ++i) {
        double sum = 0.0;
        for (int32_t j = 1; j <= inner; ++j)
            sum += (transposed ? m(j, i) : m(i, j)) * x[j];
        y[i] = accumulate ? y[i] + sum : sum;
    }
}

// target = source^T; target may be source.
void transpose_into(dmatrix &target, const dmatrix &source) {
    // The result is built apart and moved in last, which is what lets target and source be the
    // same block. An empty source leaves target empty.
    dmatrix t;
    if (source.rows() > 0 && source.cols() > 0) {
        t.Create(source.cols(), source.rows(), 0);
        for (int32_t i = 1; i <= source.rows(); ++i)
            for (int32_t j = 1; j <= source.cols(); ++j)
                t(j, i) = source(i, j);
    }
    target.Move(t);
}

void shape_block(dmatrix &block, int32_t rows, int32_t cols) {
    // A block that already has the right shape is left alone, values included.
    if (block.rows() != rows || block.cols() != cols) block.Resize(rows, cols, 0);
}

void scale_block_rows(dmatrix &block, const dvector &d) {
    for (int32_t i = 1; i <= block.rows(); ++i)
        for (int32_t j = 1; j <= block.cols(); ++j)
            block(i, j) *= d[i];
}

void scale_block_columns(dmatrix &block, const dvector &d) {
    for (int32_t i = 1; i <= block.rows(); ++i)
        for (int32_t j = 1; j <= block.cols(); ++j)
            block(i, j) *= d[j];
}

// Non-owning views of the two parts of an augmented vector.
struct split_vector {
    dvectorref head;
    dvectorref tail;
    // The tail starts at element n + 1 counted from 1. Both views point into v's storage, so v
    // must be neither resized nor destroyed while they are in use; the const_cast lets one type
    // serve for reading and writing.
    split_vector(const dvector &v, int32_t n, int32_t m)
        : head(const_cast<double *>(v.begin()), n), tail(const_cast<double *>(v.begin()) + n, m) {}
};

} // namespace

SpaugMx::SpaugMx() = default;

// A negative border count would give views of negative length: it counts as none.
SpaugMx::SpaugMx(int32_t n, int32_t m) : SparseMx(n, n) {
    traced trace("spaugmx::construct");
    naug = m > 0 ? m : 0;
    nbase = n;
    ntotal = n + naug;
    if (naug == 0) return;
    rowaug.Create(naug, n, 0);
    colaug.Create(n, naug, 0);
    diagaug.Create(naug, naug, 0);
}

SpaugMx::~SpaugMx() = default;

void SpaugMx::release() {
    traced trace("spaugmx::release");
    SparseMx::release();
    rowaug.Release();
    colaug.Release();
    diagaug.Release();
    naug = nbase = ntotal = 0;
}

void SpaugMx::resize(int32_t n, int32_t m) {
    traced trace("sparsemx::resize");
    naug = m > 0 ? m : 0;
    nbase = n;
    ntotal = n + naug;
    SparseMx::resize(n, n);
    // Without a border the blocks are freed, so none keeps a shape from an earlier order.
    if (naug == 0) {
        rowaug.Release();
        colaug.Release();
        diagaug.Release();
        return;
    }
    shape_block(rowaug, naug, n);
    shape_block(colaug, n, naug);
    shape_block(diagaug, naug, naug);
}

void SpaugMx::resize_like(const SpaugMx &other) {
    resize(other.nbase, other.naug);
}

double SpaugMx::get(int32_t i, int32_t j) const {
    if (i <= nbase && j <= nbase) return SparseMx::get(i, j);
    if (i < 1 || j < 1 || i > ntotal || j > ntotal) return 0.0;
    // With nbase = 5 and naug = 2, (3, 6) reads colaug(3, 1), (7, 3) reads rowaug(2, 3) and (6, 7)
    // reads diagaug(1, 2).
    if (i <= nbase) return colaug(i, j - nbase);
    if (j <= nbase) return rowaug(i - nbase, j);
    return diagaug(i - nbase, j - nbase);
}

void SpaugMx::store(int32_t i, int32_t j, double value) {
    if (i <= nbase && j <= nbase) {
        SparseMx::store(i, j, value);
        return;
    }
    if (i < 1 || j < 1) SparseMx::store(i, j, value); // refused as a bad reference
    if (i > ntotal || j > ntotal) return;
    if (i <= nbase)
        colaug(i, j - nbase) = value;
    else if (j <= nbase)
        rowaug(i - nbase, j) = value;
    else
        diagaug(i - nbase, j - nbase) = value;
}

void SpaugMx::scale_columns(const dvector &d) {
    traced trace("SpaugMx::scale_columns");
    // The row block has the sparse part's columns, so it is scaled too, while the other two blocks
    // belong to the border's columns. With no border both accepted lengths coincide and this
    // branch takes them.
    if (d.length() == nbase) {
        SparseMx::scale_columns(d, 0, 0);
        scale_block_columns(rowaug, d);
        return;
    }
    if (d.length() != ntotal) return;
    split_vector parts(d, nbase, naug);
    SparseMx::scale_columns(parts.head, 0, 0);
    scale_block_columns(rowaug, parts.head);
    scale_block_columns(colaug, parts.tail);
    scale_block_columns(diagaug, parts.tail);
}

void SpaugMx::scale_rows(const dvector &d) {
    traced trace("SpaugMx::scale_rows");
    if (d.length() == nbase) {
        SparseMx::scale_rows(d, 0, 0);
        // For rows it is the column block that shares the sparse part's rows.
        scale_block_rows(colaug, d);
        return;
    }
    if (d.length() != ntotal) return;
    split_vector parts(d, nbase, naug);
    SparseMx::scale_rows(parts.head, 0, 0);
    scale_block_rows(colaug, parts.head);
    scale_block_rows(rowaug, parts.tail);
    scale_block_rows(diagaug, parts.tail);
}

void SpaugMx::mv(dvector &y, const dvector &x) {
    traced trace("SpaugMx::mv");
    product(y, x, false);
}

void SpaugMx::mtv(dvector &y, const dvector &x) {
    traced trace("SpaugMx::mtv");
    product(y, x, true);
}

// y1 = A x1 + B x2 and y2 = R x1 + D x2; transposed, y1 = A^T x1 + R^T x2 and
// y2 = B^T x1 + D^T x2.
void SpaugMx::product(dvector &y, const dvector &x, bool transposed) {
    const int32_t n = x.length();
    // y gets its length before the views are made, since resizing could move the storage they
    // point to.
    if (y.length() != n) y.resize(n, n);
    if (n != nbase && n != ntotal) return;
    split_vector xs(x, nbase, n - nbase);
    split_vector ys(y, nbase, n - nbase);
    if (transposed)
        mtv_serial(ys.head, xs.head);
    else
        mv_serial(ys.head, xs.head);
    if (n == nbase) return;
    // The sparse product has set the head, so this one must add to it. The tail still holds old
    // values, so its first product overwrites and only the second adds. For A = 2, B = 3, R = 4, D
    // = 5 and x = (1, 10), y is (32, 54), and transposed (42, 53).
    dense_product(ys.head, transposed ? rowaug : colaug, xs.tail, transposed, true);
    dense_product(ys.tail, transposed ? colaug : rowaug, xs.head, transposed, false);
    dense_product(ys.tail, diagaug, xs.tail, transposed, true);
}

// The transpose of the whole matrix: R^T borders the columns and B^T the rows, so R comes
// from the other's B and B from its R.
void SpaugMx::transpose_of(const SpaugMx &other) {
    traced trace("SpaugMx::transpose_of");
    SparseMx::transpose_of(other);
    nbase = other.nbase;
    naug = other.naug;
    ntotal = other.ntotal;
    // In place, each border is the source of the other, so the row block is set aside before it is
    // overwritten. With n = 5 and m = 2, the 5 x 2 column block becomes the 2 x 5 row block.
    if (&other == this) {
        dmatrix border;
        border.Move(rowaug);
        transpose_into(rowaug, colaug);
        transpose_into(colaug, border);
        transpose_into(diagaug, diagaug);
        return;
    }
    transpose_into(rowaug, other.colaug);
    transpose_into(colaug, other.rowaug);
    transpose_into(diagaug, other.diagaug);
}

void SpaugMx::print(FILE *file, const char *title) const {
    traced trace("SpaugMx::print");
    SparseMx::print(file, title);
    // The blocks are printed in their own numbering: row 1 of the row block is row nbase + 1 of
    // the whole matrix.
    rowaug.Print(file, "Row Augment", 10, 10);
    colaug.Print(file, "Column Augment", 10, 10);
    diagaug.Print(file, "Diag Augment", 10, 10);
}
