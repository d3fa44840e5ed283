#include "baselib/linalg/sparsefactor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <umfpack.h>
#include <utility>

#include "baselib/containers/dvector.h"
#include "baselib/containers/ldvector.h"
#include "baselib/linalg/rowentries.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

// A factorisation estimated to take more floating-point operations than this (about a tenth of
// a second here) runs on a thread of its own, watched; a smaller one runs at once.
constexpr double watched_flops = 2e8;

// How often a watched factorisation looks at the owner's interrupt and stop request.
constexpr std::chrono::milliseconds poll_interval{20};

// Where the ordering of the first analysis leaves a factorisation this costly, the graph
// partitioning ordering is tried as well and the cheaper of the two kept: on the meshes of a
// 3D domain it takes a fraction of the minimum degree's work, and on a plane it rarely
// repays its own cost.
constexpr double second_ordering_flops = 1e10;

// A pivot this small beside the largest is what rounding leaves of a zero one: the matrix is
// singular, and a solve with it would return its rounding blown up.
constexpr double negligible_pivot = 1e-14;

// The factorisations and solves of every thread take turns: the optimised BLAS they call is
// built for one thread at a time, and a factorisation abandoned by a stop request may still run
// beside the next one.
std::mutex blas_turn;

// Factorisations abandoned that have not ended yet: while there are any, every factorisation is
// watched, so that one waiting its turn still answers its owner's polls.
std::atomic<int32_t> abandoned_running{0};

void defaults(double *control) {
    umfpack_di_defaults(control);
    control[UMFPACK_PRL] = 0;
}

} // namespace

// The compressed rows of an analysed matrix, with the analysis (its ordering and the
// factorisation's plan). Shared with a factorisation still running when its owner let go.
struct sparsefactor::pattern {
    int32_t n = 0;
    std::vector<int32_t> starts, columns;
    void *symbolic = nullptr;
    double flops = 0;    // of a factorisation, estimated
    double estimate = 0; // the peak memory of a factorisation, estimated

    pattern() = default;
    pattern(const pattern &) = delete;
    pattern &operator=(const pattern &) = delete;
    ~pattern() {
        if (symbolic) umfpack_di_free_symbolic(&symbolic);
    }
};

// One factorisation: the values factored, the factors and how it went. The thread that makes
// them holds the record as long as it runs.
struct sparsefactor::numbers {
    std::shared_ptr<pattern> shape;
    std::vector<double> values;
    void *numeric = nullptr;
    int status = UMFPACK_OK;
    double rcond = 0;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;

    numbers() = default;
    numbers(const numbers &) = delete;
    numbers &operator=(const numbers &) = delete;
    ~numbers() {
        if (numeric) umfpack_di_free_numeric(&numeric);
    }

    void run() {
        double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
        defaults(control);
        void *made = nullptr;
        int result = 0;
        {
            std::lock_guard<std::mutex> turn(blas_turn);
            result = umfpack_di_numeric(shape->starts.data(), shape->columns.data(), values.data(),
                                        shape->symbolic, &made, control, info);
        }
        std::lock_guard<std::mutex> hold(lock);
        numeric = made;
        status = result;
        rcond = info[UMFPACK_RCOND];
        done = true;
        if (abandoned) --abandoned_running;
        finished.notify_all();
    }

    // Called by the owner that stops waiting for it.
    void abandon() {
        std::lock_guard<std::mutex> hold(lock);
        if (done) return;
        abandoned = true;
        ++abandoned_running;
    }
};

sparsefactor::sparsefactor() = default;

sparsefactor::~sparsefactor() = default;

bool sparsefactor::ready() const {
    return numbers_ && numbers_->numeric;
}

int32_t sparsefactor::order() const {
    return ready() ? numbers_->shape->n : 0;
}

void sparsefactor::release() {
    numbers_.reset();
}

double sparsefactor::memory_bound() {
    const int64_t room = platform::memory_room();
    return room > 0 ? 0.5 * double(room) : 0;
}

// The factored matrix is the transpose of A as UMFPACK reads it, which takes compressed
// columns: A's compressed rows are the columns of A^T, and solve asks for the transposed system.
bool sparsefactor::read_rows(const SparseMx &a, std::vector<int32_t> &starts,
                             std::vector<int32_t> &columns, std::vector<double> &values) const {
    const int32_t n = a.count;
    starts.assign(size_t(n) + 1, 0);
    columns.clear();
    values.clear();
    std::vector<std::pair<int32_t, double>> entries;
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &row = a.row[i];
        entries.clear();
        bool sorted = true;
        for (int32_t k = 1; k <= row.length(); ++k) {
            const int32_t j = row.index(k);
            // A slot the row keeps free holds column 0.
            if (j == 0) continue;
            if (j < 0 || j > n)
                SparseMx::matrix_error("Column Outside The Matrix In A Factorisation");
            if (!entries.empty() && j <= entries.back().first) sorted = false;
            entries.emplace_back(j - 1, row.value(k));
        }
        if (!sorted) sort_row_entries(entries);
        for (const auto &[j, v] : entries) {
            columns.push_back(j);
            values.push_back(v);
        }
        starts[size_t(i)] = int32_t(columns.size());
    }
    return pattern_ && pattern_->n == n && pattern_->starts == starts &&
           pattern_->columns == columns;
}

bool sparsefactor::analyse(const SparseMx &a, std::vector<double> &values) {
    std::vector<int32_t> starts, columns;
    if (read_rows(a, starts, columns, values)) return true;
    pattern_.reset();
    auto made = std::make_shared<pattern>();
    made->n = a.count;
    made->starts = std::move(starts);
    made->columns = std::move(columns);
    double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
    defaults(control);
    auto analyse_with = [&](double ordering) {
        control[UMFPACK_ORDERING] = ordering;
        void *symbolic = nullptr;
        const int status =
            umfpack_di_symbolic(made->n, made->n, made->starts.data(), made->columns.data(),
                                values.data(), &symbolic, control, info);
        if (status == UMFPACK_ERROR_out_of_memory) return false;
        if (status != UMFPACK_OK) SparseMx::matrix_error("Factorisation Analysis Failed");
        if (made->symbolic) umfpack_di_free_symbolic(&made->symbolic);
        made->symbolic = symbolic;
        made->flops = info[UMFPACK_FLOPS_ESTIMATE];
        made->estimate = info[UMFPACK_PEAK_MEMORY_ESTIMATE] * info[UMFPACK_SIZE_OF_UNIT];
        return true;
    };
    if (!analyse_with(UMFPACK_ORDERING_AMD)) return false;
    if (made->flops > second_ordering_flops) {
        const double first_flops = made->flops, first_estimate = made->estimate;
        void *first = made->symbolic;
        made->symbolic = nullptr;
        if (analyse_with(UMFPACK_ORDERING_METIS) && made->flops < first_flops) {
            umfpack_di_free_symbolic(&first);
        } else {
            if (made->symbolic) umfpack_di_free_symbolic(&made->symbolic);
            made->symbolic = first;
            made->flops = first_flops;
            made->estimate = first_estimate;
        }
    }
    pattern_ = std::move(made);
    return true;
}

double sparsefactor::cost(const SparseMx &a) {
    traced trace("sparsefactor::cost");
    std::vector<double> values;
    if (!analyse(a, values)) return -1;
    estimate_ = pattern_->estimate;
    return pattern_->flops;
}

sparsefactor::outcome sparsefactor::factor(SparseMx &a, double memory) {
    traced trace("sparsefactor::factor");
    release();
    auto job = std::make_shared<numbers>();
    if (!analyse(a, job->values)) return outcome::too_large;
    estimate_ = pattern_->estimate;
    if (memory > 0 && estimate_ > memory) return outcome::too_large;
    job->shape = pattern_;

    if (job->shape->flops <= watched_flops && abandoned_running.load() == 0) {
        job->run();
    } else {
        // The factorisation runs beside this thread, which serves the owner's displays and
        // interrupts meanwhile. Abandoned, it keeps its record and frees it when it ends.
        FILE *debug = current_context()->debug;
        const auto begin = std::chrono::steady_clock::now();
        if (debug) {
            fprintf(debug, "FACTORING %d UNKNOWNS: %.3g FLOPS, %.0f MB ESTIMATED\n", a.count,
                    job->shape->flops, estimate_ / 1048576.0);
            fflush(debug);
        }
        std::thread worker([job] { job->run(); });
        bool finished = false;
        try {
            std::unique_lock<std::mutex> hold(job->lock);
            for (;;) {
                if (job->finished.wait_for(hold, poll_interval, [&] { return job->done; })) {
                    finished = true;
                    break;
                }
                hold.unlock();
                a.service();
                const bool stop = a.stop_requested();
                hold.lock();
                finished = job->done;
                if (finished || stop) break;
            }
        } catch (...) {
            job->abandon();
            worker.detach();
            // Its analysis is still read by the abandoned factorisation: the next one makes
            // its own.
            pattern_.reset();
            throw;
        }
        if (!finished) {
            job->abandon();
            worker.detach();
            pattern_.reset();
            return outcome::stopped;
        }
        worker.join();
        if (debug)
            fprintf(
                debug, "FACTORED IN %.0f MS\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count());
    }

    rcond_ = job->rcond;
    if (job->status == UMFPACK_ERROR_out_of_memory) return outcome::too_large;
    if (job->status == UMFPACK_WARNING_singular_matrix || !job->numeric ||
        !(rcond_ > negligible_pivot))
        return outcome::singular;
    if (job->status != UMFPACK_OK) SparseMx::matrix_error("Factorisation Failed");
    numbers_ = std::move(job);
    return outcome::factored;
}

void sparsefactor::solve(dvector &x, const dvector &b) {
    traced trace("sparsefactor::solve");
    if (!ready()) SparseMx::matrix_error("Solve Without A Factorisation");
    const numbers &f = *numbers_;
    const int32_t n = f.shape->n;
    if (b.length() != n) SparseMx::vector_length_error(b.length(), n);
    solve_rhs_.assign(b.begin(), b.end());
    if (x.length() != n) x.resize(n, n);
    double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
    defaults(control);
    std::lock_guard<std::mutex> turn(blas_turn);
    const int status =
        umfpack_di_solve(UMFPACK_At, f.shape->starts.data(), f.shape->columns.data(),
                         f.values.data(), x.begin(), solve_rhs_.data(), f.numeric, control, info);
    if (status != UMFPACK_OK && status != UMFPACK_WARNING_singular_matrix)
        SparseMx::matrix_error("Factorisation Solve Failed");
}
