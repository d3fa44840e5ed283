// The arithmetic of SparseMx: products, sums, copies and scaling, each as a range form on the
// calling thread and a pooled form that splits the rows over a ServicePool.
//
// The row loops below are the inner loops of every iterative solve: they trace nothing, take
// no lock and allocate nothing. The pooled forms give every worker a contiguous range of rows,
// so that no two workers write the same row or the same element of a result; only the
// transposed product scatters, and it gives each worker a vector of its own.
#include "baselib/linalg/sparsemx.h"

#include <array>
#include <cstdio>

#include "baselib/containers/dvectorpool.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/linalg/sparsemx_detail.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

using sparserow::columns_of;
using sparserow::values_of;

// The sum over row i of a(i,j) x[j], in column order, without the diagonal entry when
// skip_diagonal is set; x points at element 1.
template <bool skip_diagonal> inline double row_sum(const ldvector &r, const double *x, int32_t i) {
    const int32_t n = r.length();
    double sum = 0.0;
    if (n == 0) return sum;
    const int32_t *c = columns_of(r);
    const double *v = values_of(r);
    for (int32_t k = 1; k <= n; ++k)
        if (!skip_diagonal || c[k] != i) sum += v[k] * x[c[k] - 1];
    return sum;
}

// y[i] = row sum for the rows first..last; y points at element 1.
void product_rows(const ldvector *rows, double *y, const double *x, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i)
        y[i - 1] = row_sum<false>(rows[i], x, i);
}

void offdiag_rows(const ldvector *rows, double *y, const double *x, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i)
        y[i - 1] = row_sum<true>(rows[i], x, i);
}

// y[i] = scale * row sum (accumulate: y[i] += scale * row sum).
template <bool accumulate>
void scaled_rows(const ldvector *rows, double *y, double scale, const double *x, int32_t first,
                 int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        const double sum = row_sum<false>(rows[i], x, i);
        if (accumulate)
            y[i - 1] += scale * sum;
        else
            y[i - 1] = scale * sum;
    }
}

// y[j] += a(i,j) x[i] (scaled: y[j] += c a(i,j) x[i]) for the rows first..last.
template <bool scaled>
void scatter_rows(const ldvector *rows, double *y, double scale, const double *x, int32_t first,
                  int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        const ldvector &r = rows[i];
        const int32_t n = r.length();
        if (n == 0) continue;
        const int32_t *c = columns_of(r);
        const double *v = values_of(r);
        const double xi = x[i - 1];
        for (int32_t k = 1; k <= n; ++k) {
            if (scaled)
                y[c[k] - 1] += scale * v[k] * xi;
            else
                y[c[k] - 1] += v[k] * xi;
        }
    }
}

// Row i of a += scale * row i of b, merging the sorted patterns in one pass: an entry of b
// absent from a is inserted at its column's place. Results that come out 0 stay stored.
void merge_row(ldvector &a, const ldvector &b, double scale) {
    int32_t p = 1;
    for (int32_t q = 1; q <= b.length(); ++q) {
        const int32_t j = b.index(q);
        const double v = scale * b.value(q);
        const int32_t n = a.length();
        if (p > n) {
            p = a.append(j, v) + 1;
            continue;
        }
        while (p < n && a.index(p) < j)
            ++p;
        if (a.index(p) == j) {
            a.value(p) += v;
        } else if (a.index(p) > j) {
            a.insert_at(p, j, v);
        } else {
            p = a.append(j, v);
        }
        ++p;
    }
}

// ---- pool jobs: each unpacks its packet and runs the range kernel over its rows -------------

struct product_packet {
    const ldvector *rows;
    double *y;
    const double *x;
};

void mv_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<product_packet *>(packet);
    product_rows(p->rows, p->y, p->x, first, last);
}

struct transposed_packet {
    const ldvector *rows;
    const double *x;
    int32_t n;
    int32_t workers;
    std::array<double *, ServicePool::max_workers + 1> targets; // worker k writes targets[k]
};

void mtv_job(void *packet, int32_t first, int32_t last, int32_t worker) {
    auto *p = static_cast<transposed_packet *>(packet);
    double *y = p->targets[worker];
    for (int32_t j = 0; j < p->n; ++j)
        y[j] = 0.0;
    scatter_rows<false>(p->rows, y, 1.0, p->x, first, last);
}

// The workers' partial results added into worker 1's, in worker order: the sums of one
// vector addition per work vector, reading each vector once.
void reduce_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<transposed_packet *>(packet);
    double *y = p->targets[1];
    for (int32_t i = first - 1; i < last; ++i) {
        double sum = y[i];
        for (int32_t k = 2; k <= p->workers; ++k)
            sum += p->targets[k][i];
        y[i] = sum;
    }
}

struct matrix_packet {
    SparseMx *a;
    const SparseMx *b;
    double scale;
};

void merge_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<matrix_packet *>(packet);
    for (int32_t i = first; i <= last; ++i)
        merge_row(p->a->row[i], p->b->row[i], p->scale);
}

void copy_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<matrix_packet *>(packet);
    for (int32_t i = first; i <= last; ++i)
        p->a->row[i].assign(p->b->row[i]);
}

void copyw_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<matrix_packet *>(packet);
    for (int32_t i = first; i <= last; ++i)
        p->a->row[i].assign_scaled(p->b->row[i], p->scale);
}

struct scale_packet {
    ldvector *rows;
    const double *d; // element 1
};

void scale_rows_kernel(ldvector *rows, const double *d, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        ldvector &r = rows[i];
        const double f = d[i - 1];
        for (int32_t p = 1; p <= r.length(); ++p)
            r.value(p) *= f;
    }
}

void scale_columns_kernel(ldvector *rows, const double *d, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        ldvector &r = rows[i];
        for (int32_t p = 1; p <= r.length(); ++p)
            r.value(p) *= d[r.index(p) - 1];
    }
}

void row_scale_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<scale_packet *>(packet);
    scale_rows_kernel(p->rows, p->d, first, last);
}

void column_scale_job(void *packet, int32_t first, int32_t last, int32_t) {
    auto *p = static_cast<scale_packet *>(packet);
    scale_columns_kernel(p->rows, p->d, first, last);
}

bool use_pool(const ServicePool *pool) {
    return pool && pool->count >= 2;
}

// Where a product's chunks run: a product of a few thousand rows takes some microseconds, what
// the hand-over to the workers saves of it on an idle machine is no more than the time of a
// few rows, and on a busy one a worker descheduled with a chunk in hand holds it up for
// milliseconds; the dispatcher runs those chunks itself, with the same rows each.
chunk_placement product_placement(int32_t rows) {
    return rows < 4096 ? chunk_placement::this_thread : chunk_placement::any_thread;
}

// Sizes y to n; with keep set, its values stay and a grown tail is zero.
void size_result(dvector &y, int32_t n, bool keep) {
    const int32_t old = y.length();
    if (old != n) y.resize(n, n);
    if (!keep) return;
    for (int32_t i = old + 1; i <= n; ++i)
        y[i] = 0.0;
}

// The range forms check x and size y only for the whole matrix (last <= 0); a caller that
// names rows has sized y already, and it must then be the matrix's length too.
void prepare_range(dvector &y, const dvector &x, int32_t n, int32_t last) {
    if (x.length() != n) SparseMx::vector_length_error(x.length(), n);
    if (last <= 0)
        size_result(y, n, false);
    else if (y.length() != n)
        SparseMx::vector_length_error(y.length(), n);
}

} // namespace

// Row i's sums with K vectors at once, the vectors interleaved (entry i of vector j at
// [(i - 1) K + j]): each sum in row_sum's order, and one gather serves all K.
template <int32_t K>
[[gnu::always_inline]] inline void product_rows_block(const ldvector *rows, int32_t count,
                                                      double *y, const double *x) {
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = rows[i];
        const int32_t n = r.length();
        double sum[K];
#pragma GCC unroll 8
        for (int32_t j = 0; j < K; ++j)
            sum[j] = 0.0;
        if (n > 0) {
            const int32_t *c = columns_of(r);
            const double *v = values_of(r);
            for (int32_t q = 1; q <= n; ++q) {
                const double a = v[q];
                const double *xc = x + size_t(c[q] - 1) * K;
#pragma GCC unroll 8
                for (int32_t j = 0; j < K; ++j)
                    sum[j] += a * xc[j];
            }
        }
        double *yi = y + size_t(i - 1) * K;
#pragma GCC unroll 8
        for (int32_t j = 0; j < K; ++j)
            yi[j] = sum[j];
    }
}

template <int32_t K>
[[gnu::target("avx2")]] void product_rows_wide(const ldvector *rows, int32_t count, double *y,
                                               const double *x) {
    product_rows_block<K>(rows, count, y, x);
}

template <int32_t K>
void product_rows_plain(const ldvector *rows, int32_t count, double *y, const double *x) {
    product_rows_block<K>(rows, count, y, x);
}

// ---- checks --------------------------------------------------------------------------------

void SparseMx::resolve_rows(int32_t &first, int32_t &last) const {
    if (first <= 0) first = 1;
    if (last <= 0) last = count;
    if (last > count) index_error(last, count, "SparseMx");
}

void SparseMx::check_same_rows(const SparseMx &b, const char *operation) const {
    if (b.count == count) return;
    fprintf(current_context()->debug, "%s SparseMx DEST.LENGTH=%d SRC.LENGTH=%d\n", operation,
            count, b.count);
    matrix_error("MATRIX SIZE MISMATCH");
}

// ---- products ------------------------------------------------------------------------------

void SparseMx::mv(dvector &y, const dvector &x, ServicePool *pool) const {
    traced trace("SparseMx::mv");
    if (!use_pool(pool)) {
        mv_rows(y, x, 0, 0);
        return;
    }
    if (x.length() != count) vector_length_error(x.length(), count);
    size_result(y, count, false);
    product_packet packet{row, y.begin(), x.begin()};
    pool->dispatch(mv_job, &packet, count, "SparseMx::mvthread", product_placement(count));
}

void SparseMx::mv_serial(dvector &y, const dvector &x) const {
    traced trace("SparseMx::mv_serial");
    mv_rows(y, x, 0, 0);
}

void SparseMx::mv_rows(dvector &y, const dvector &x, int32_t first, int32_t last) const {
    prepare_range(y, x, count, last);
    resolve_rows(first, last);
    product_rows(row, y.begin(), x.begin(), first, last);
}

void SparseMx::mv_block(double *y, const double *x, int32_t k) const {
    if (k < 1 || k > block_limit) index_error(k, block_limit, "SparseMx::mv_block");
    if (sparserow::wide_registers())
        sparserow::for_count<block_limit>(
            k, [&](auto K) { product_rows_wide<K()>(row, count, y, x); });
    else
        sparserow::for_count<block_limit>(
            k, [&](auto K) { product_rows_plain<K()>(row, count, y, x); });
}

void SparseMx::mtv(dvector &y, const dvector &x, ServicePool *pool, dvectorpool *vectors) const {
    traced trace("SparseMx::mtv");
    if (!use_pool(pool) || !vectors) {
        mtv_serial(y, x);
        return;
    }
    if (x.length() != count) vector_length_error(x.length(), count);
    size_result(y, count, false);
    // Each worker sums its rows into its own vector; the vectors are added after.
    const int32_t workers = pool->count;
    sparsework::borrowed_vectors borrowed(vectors);
    transposed_packet packet{row, x.begin(), count, workers, {}};
    packet.targets[1] = y.begin();
    for (int32_t k = 2; k <= workers; ++k)
        packet.targets[k] = borrowed.take(count)->begin();
    pool->dispatch(mtv_job, &packet, count, "SparseMx::mtvthread", product_placement(count));
    pool->dispatch(reduce_job, &packet, count, "dvector::add", product_placement(count));
}

void SparseMx::mtv_serial(dvector &y, const dvector &x) const {
    traced trace("SparseMx::mtv_serial");
    if (x.length() != count) vector_length_error(x.length(), count);
    size_result(y, count, false);
    y.fill(0.0);
    scatter_rows<false>(row, y.begin(), 1.0, x.begin(), 1, count);
}

void SparseMx::mv_offdiag(dvector &y, const dvector &x, int32_t first, int32_t last) const {
    traced trace("SparseMx::mv_offdiag");
    prepare_range(y, x, count, last);
    resolve_rows(first, last);
    offdiag_rows(row, y.begin(), x.begin(), first, last);
}

void SparseMx::mv_scaled(dvector &y, double c, const dvector &x, int32_t first,
                         int32_t last) const {
    traced trace("SparseMx::mv_scaled");
    prepare_range(y, x, count, last);
    resolve_rows(first, last);
    scaled_rows<false>(row, y.begin(), c, x.begin(), first, last);
}

void SparseMx::mtv_scaled(dvector &y, double c, const dvector &x, int32_t first,
                          int32_t last) const {
    traced trace("SparseMx::mtv_scaled");
    prepare_range(y, x, count, last);
    resolve_rows(first, last);
    y.fill(0.0);
    scatter_rows<true>(row, y.begin(), c, x.begin(), first, last);
}

// With c = 1 the scaled forms multiply by 1 exactly: the plain sums are those forms.
void SparseMx::mv_add(dvector &y, const dvector &x) const {
    mv_addw(y, 1.0, x);
}

void SparseMx::mv_addw(dvector &y, double c, const dvector &x) const {
    traced trace("SparseMx::mv_addw");
    if (x.length() != count) vector_length_error(x.length(), count);
    size_result(y, count, true);
    scaled_rows<true>(row, y.begin(), c, x.begin(), 1, count);
}

void SparseMx::mtv_add(dvector &y, const dvector &x) const {
    mtv_addw(y, 1.0, x);
}

void SparseMx::mtv_addw(dvector &y, double c, const dvector &x) const {
    traced trace("SparseMx::mtv_addw");
    if (x.length() != count) vector_length_error(x.length(), count);
    size_result(y, count, true);
    scatter_rows<true>(row, y.begin(), c, x.begin(), 1, count);
}

void SparseMx::scale_blocks(dvector &y, const dvector &d, int32_t m, int32_t k) const {
    traced trace("SparseMx::scale_blocks");
    if (m <= 0 || k <= 0) return;
    if (d.length() < m) vector_length_error(d.length(), m);
    if (y.length() < m * k) vector_length_error(y.length(), m * k);
    for (int32_t b = 1; b <= k; ++b)
        for (int32_t l = 1; l <= m; ++l)
            y[(b - 1) * m + l] *= d[l];
}

// ---- matrix combinations -------------------------------------------------------------------

void SparseMx::merge_pooled(const SparseMx &b, double c, ServicePool *pool, const char *operation,
                            const char *job_name) {
    if (!use_pool(pool)) {
        merge_rows(b, c, 0, 0, operation);
        return;
    }
    check_same_rows(b, operation);
    matrix_packet packet{this, &b, c};
    pool->dispatch(merge_job, &packet, count, job_name);
}

// The range forms compare the row counts only for the whole matrix, and refuse rows that b
// does not hold.
void SparseMx::merge_rows(const SparseMx &b, double c, int32_t first, int32_t last,
                          const char *operation) {
    if (last <= 0 || last > b.count) check_same_rows(b, operation);
    resolve_rows(first, last);
    for (int32_t i = first; i <= last; ++i)
        merge_row(row[i], b.row[i], c);
}

void SparseMx::add_matrix(const SparseMx &b, ServicePool *pool) {
    traced trace("SparseMx::add_matrix");
    merge_pooled(b, 1.0, pool, "ADD", "SparseMx::addthread");
}

void SparseMx::add_matrix(const SparseMx &b, int32_t first, int32_t last) {
    traced trace("SparseMx::add_matrix");
    merge_rows(b, 1.0, first, last, "ADD");
}

void SparseMx::addw(const SparseMx &b, double c, ServicePool *pool) {
    traced trace("SparseMx::addw");
    merge_pooled(b, c, pool, "ADDW", "SparseMx::addwthread");
}

void SparseMx::addw(const SparseMx &b, double c, int32_t first, int32_t last) {
    traced trace("SparseMx::addw");
    merge_rows(b, c, first, last, "ADDW");
}

void SparseMx::sub_matrix(const SparseMx &b, int32_t first, int32_t last) {
    traced trace("SparseMx::sub_matrix");
    merge_rows(b, -1.0, first, last, "SUB");
}

void SparseMx::copy(const SparseMx &b, ServicePool *pool) {
    traced trace("SparseMx::copy");
    if (!use_pool(pool)) {
        copy_rows(b, 0, 0);
        return;
    }
    resize(b.count, b.capacity);
    matrix_packet packet{this, &b, 1.0};
    pool->dispatch(copy_job, &packet, count, "SparseMx::copythread");
}

// Copying the whole matrix first takes b's row count, so that a fresh matrix becomes a copy.
void SparseMx::copy_rows(const SparseMx &b, int32_t first, int32_t last) {
    traced trace("SparseMx::copy_rows");
    if (last <= 0) resize(b.count, b.capacity);
    resolve_rows(first, last);
    if (last > b.count) matrix_error("MATRIX SIZE MISMATCH");
    matrix_packet packet{this, &b, 1.0};
    copy_job(&packet, first, last, 1);
}

void SparseMx::copyw(const SparseMx &b, double c, ServicePool *pool) {
    traced trace("SparseMx::copyw");
    if (!use_pool(pool)) {
        copyw(b, c, 0, 0);
        return;
    }
    resize(b.count, b.capacity);
    matrix_packet packet{this, &b, c};
    pool->dispatch(copyw_job, &packet, count, "SparseMx::copywthread");
}

void SparseMx::copyw(const SparseMx &b, double c, int32_t first, int32_t last) {
    traced trace("SparseMx::copyw");
    if (last <= 0) resize(b.count, b.capacity);
    resolve_rows(first, last);
    if (last > b.count) matrix_error("MATRIX SIZE MISMATCH");
    matrix_packet packet{this, &b, c};
    copyw_job(&packet, first, last, 1);
}

// A scaling vector shorter than the rows or columns it scales would be read past its end: it
// is refused before anything is scaled.
void SparseMx::scale_rows(const dvector &d, ServicePool *pool) {
    traced trace("SparseMx::scale_rows");
    if (!use_pool(pool)) {
        scale_rows(d, 0, 0);
        return;
    }
    if (d.length() < count) vector_length_error(d.length(), count);
    scale_packet packet{row, d.begin()};
    pool->dispatch(row_scale_job, &packet, count, "SparseMx::rowscalethread");
}

void SparseMx::scale_rows(const dvector &d, int32_t first, int32_t last) {
    traced trace("SparseMx::scale_rows");
    resolve_rows(first, last);
    if (d.length() < last) vector_length_error(d.length(), last);
    scale_rows_kernel(row, d.begin(), first, last);
}

void SparseMx::scale_columns(const dvector &d, ServicePool *pool) {
    traced trace("SparseMx::scale_columns");
    if (!use_pool(pool)) {
        scale_columns(d, 0, 0);
        return;
    }
    for (int32_t i = 1; i <= count; ++i) {
        const ldvector &r = row[i];
        if (r.length() > 0 && r.index(r.length()) > d.length())
            vector_length_error(d.length(), r.index(r.length()));
    }
    scale_packet packet{row, d.begin()};
    pool->dispatch(column_scale_job, &packet, count, "SparseMx::columnscalethread");
}

void SparseMx::scale_columns(const dvector &d, int32_t first, int32_t last) {
    traced trace("SparseMx::scale_columns");
    resolve_rows(first, last);
    for (int32_t i = first; i <= last; ++i) {
        const ldvector &r = row[i];
        if (r.length() > 0 && r.index(r.length()) > d.length())
            vector_length_error(d.length(), r.index(r.length()));
    }
    scale_columns_kernel(row, d.begin(), first, last);
}
