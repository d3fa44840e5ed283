#include "baselib/linalg/sparsecholesky.h"

#include <algorithm>
#include <cholmod.h>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "baselib/containers/ldvector.h"
#include "baselib/linalg/rowentries.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/tbtable.h"

// The OpenMP runtime's one call made here (libgomp's C interface; its header is the
// compiler's own and not every compiler ships it).
extern "C" void omp_set_max_active_levels(int levels);

namespace {

// The supernodal factorisation opens parallel regions of four threads (OpenMP) to clear and
// assemble its fronts. Beside the run's worker pool, or on cores that other jobs keep busy,
// those threads spin and wait for each other far longer than the work takes: the drum of
// 17 000 unknowns factored in 50 ms on one thread and in 0.3 to 2.4 s of processor time with
// them. Nothing else in the program runs OpenMP, so its regions are made to run on the thread
// that opens them, once for the process.
void one_thread() {
    static std::once_flag done;
    std::call_once(done, [] { omp_set_max_active_levels(0); });
}

} // namespace

// The library's workspace, the factor and the solve's workspaces, kept between solves so that
// the passes that solve with one factor allocate nothing.
struct sparsecholesky::state {
    cholmod_common common;
    cholmod_factor *factor = nullptr;
    cholmod_dense *solution = nullptr, *work_y = nullptr, *work_e = nullptr;
    int32_t order = 0;
    double sign = 1;

    state() {
        cholmod_start(&common);
        // Failures come back as outcomes; the library prints nothing.
        common.print = 0;
        common.error_handler = nullptr;
        // Always the supernodal LL': it meets an indefinite matrix as a pivot that is not
        // positive, where the simplicial LDL' chosen for small matrices factors it, and its
        // solves take a block of right-hand sides through the BLAS.
        common.supernodal = CHOLMOD_SUPERNODAL;
        one_thread();
    }
    ~state() {
        clear();
        cholmod_finish(&common);
    }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    void clear() {
        if (factor) cholmod_free_factor(&factor, &common);
        if (solution) cholmod_free_dense(&solution, &common);
        if (work_y) cholmod_free_dense(&work_y, &common);
        if (work_e) cholmod_free_dense(&work_e, &common);
        order = 0;
    }
};

sparsecholesky::sparsecholesky() = default;

sparsecholesky::~sparsecholesky() = default;

bool sparsecholesky::ready() const {
    return state_ && state_->factor && state_->order > 0;
}

int32_t sparsecholesky::order() const {
    return ready() ? state_->order : 0;
}

void sparsecholesky::release() {
    if (state_) state_->clear();
}

namespace {

// The lower triangle of a's rows as CHOLMOD's upper triangle by columns (the same numbers for
// a symmetric matrix), each column's rows ascending and repeats summed, times sign. False when
// the diagonal is not of one sign throughout (the sign is then that of its first entry).
bool lower_rows(const SparseMx &a, std::vector<int> &starts, std::vector<int> &rows,
                std::vector<double> &values, double &sign) {
    const int32_t n = a.count;
    starts.assign(size_t(n) + 1, 0);
    rows.clear();
    values.clear();
    std::vector<std::pair<int32_t, double>> entries;
    bool one_sign = true;
    sign = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &row = a.row[i];
        entries.clear();
        bool sorted = true;
        for (int32_t k = 1; k <= row.length(); ++k) {
            const int32_t j = row.index(k);
            // A slot the row keeps free holds column 0.
            if (j < 1 || j > i) continue;
            if (!entries.empty() && j - 1 <= entries.back().first) sorted = false;
            entries.emplace_back(j - 1, row.value(k));
        }
        if (!sorted) sort_row_entries(entries);
        const double diagonal =
            !entries.empty() && entries.back().first == i - 1 ? entries.back().second : 0;
        if (sign == 0) sign = diagonal > 0 ? 1 : -1;
        if (!(diagonal * sign > 0)) one_sign = false;
        for (const auto &[j, v] : entries) {
            rows.push_back(j);
            values.push_back(v);
        }
        starts[size_t(i)] = int(rows.size());
    }
    if (sign < 0)
        for (double &v : values)
            v = -v;
    return one_sign;
}

} // namespace

sparsecholesky::outcome sparsecholesky::factor(const SparseMx &a, const limits &allowed) {
    traced trace("sparsecholesky::factor");
    if (!state_) state_ = std::make_unique<state>();
    state &s = *state_;
    s.clear();
    matrix_entries_ = factor_entries_ = factor_flops_ = estimate_ = 0;
    const int32_t n = a.count;
    if (n < 1) return outcome::not_definite;
    std::vector<int> starts, rows;
    std::vector<double> values;
    double sign = 1;
    if (!lower_rows(a, starts, rows, values, sign)) return outcome::not_definite;
    matrix_entries_ = double(rows.size());

    // The library reads the arrays in place: a matrix record over them, nothing copied.
    cholmod_sparse matrix;
    std::memset(&matrix, 0, sizeof matrix);
    matrix.nrow = size_t(n);
    matrix.ncol = size_t(n);
    matrix.nzmax = rows.size();
    matrix.p = starts.data();
    matrix.i = rows.data();
    matrix.x = values.data();
    matrix.stype = 1;
    matrix.itype = CHOLMOD_INT;
    matrix.xtype = CHOLMOD_REAL;
    matrix.dtype = CHOLMOD_DOUBLE;
    matrix.sorted = 1;
    matrix.packed = 1;

    cholmod_common &c = s.common;
    cholmod_factor *analysed = cholmod_analyze(&matrix, &c);
    if (!analysed) return outcome::too_large;
    factor_entries_ = c.lnz;
    factor_flops_ = c.fl;
    // The factor's numbers and row indices, and the solve's workspace.
    const double entries = std::max(c.lnz, double(analysed->is_super ? analysed->xsize : 0));
    estimate_ = entries * double(sizeof(double) + sizeof(int)) + 16.0 * n * sizeof(double);
    const bool beyond = (allowed.memory > 0 && estimate_ > allowed.memory) ||
                        (allowed.flops > 0 && factor_flops_ > allowed.flops) ||
                        (allowed.fill > 0 && factor_entries_ > allowed.fill * matrix_entries_) ||
                        (allowed.pays && !allowed.pays(*this));
    if (beyond) {
        cholmod_free_factor(&analysed, &c);
        return outcome::too_large;
    }
    const int factored = cholmod_factorize(&matrix, analysed, &c);
    if (!factored || c.status == CHOLMOD_OUT_OF_MEMORY) {
        cholmod_free_factor(&analysed, &c);
        return outcome::too_large;
    }
    if (c.status == CHOLMOD_NOT_POSDEF || analysed->minor < size_t(n)) {
        cholmod_free_factor(&analysed, &c);
        return outcome::not_definite;
    }
    s.factor = analysed;
    s.order = n;
    s.sign = sign;
    return outcome::factored;
}

void sparsecholesky::solve(double *x, int32_t columns) {
    traced trace("sparsecholesky::solve");
    if (!ready()) SparseMx::matrix_error("Solve Without A Factorisation");
    if (columns < 1) return;
    state &s = *state_;
    const size_t n = size_t(s.order);
    cholmod_dense b;
    std::memset(&b, 0, sizeof b);
    b.nrow = n;
    b.ncol = size_t(columns);
    b.nzmax = n * size_t(columns);
    b.d = n;
    b.x = x;
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    if (!cholmod_solve2(CHOLMOD_A, s.factor, &b, nullptr, &s.solution, nullptr, &s.work_y,
                        &s.work_e, &s.common))
        SparseMx::matrix_error("Factorisation Solve Failed");
    const double *solved = static_cast<const double *>(s.solution->x);
    const size_t count = n * size_t(columns);
    for (size_t k = 0; k < count; ++k)
        x[k] = s.sign * solved[k];
}
