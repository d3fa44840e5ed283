#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/servicepool.h"

// The sparse kernels beside Eigen 3 on the same data, in the same run: each kernel is
// registered twice, "<kernel>/tervane" and "<kernel>/eigen", and the summary at the end prints
// the two times and their ratio. The kernels that have no Eigen counterpart worth the name
// (the pooled forms, the empty dispatch) are set beside a plain copy of as many bytes instead.
//
// The machine is shared while this runs, so only ratios of the same run mean anything: keep
// runs short with --benchmark_filter and compare the pairs, not the times.
namespace {

using eigen_matrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

// ---- problems --------------------------------------------------------------------------------

// Row i's columns and values for the 5-point operator on an m x m grid: the Laplacian when
// convection is 0, else an unsymmetric convection-diffusion operator.
template <class Add> void five_point(int32_t m, double convection, Add add) {
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = (j - 1) * m + i;
            if (j > 1) add(k, k - m, -1.0 - convection);
            if (i > 1) add(k, k - 1, -1.0 - convection);
            add(k, k, 4.0);
            if (i < m) add(k, k + 1, -1.0 + convection);
            if (j < m) add(k, k + m, -1.0 + convection);
        }
}

struct problem {
    SparseMx a;
    eigen_matrix e;
    int64_t entries = 0;
    problem(int32_t m, double convection) {
        const int32_t n = m * m;
        a.resize(n, n);
        std::vector<Eigen::Triplet<double, int>> t;
        five_point(m, convection, [&](int32_t i, int32_t j, double v) {
            a.store(i, j, v);
            t.emplace_back(i - 1, j - 1, v);
        });
        a.compact();
        entries = static_cast<int64_t>(t.size());
        e.resize(n, n);
        e.setFromTriplets(t.begin(), t.end());
        e.makeCompressed();
    }
    // Bytes a product moves: columns and values of every entry, x read, y written.
    int64_t product_bytes() const { return entries * 12 + 16 * static_cast<int64_t>(a.count); }
};

// The Laplacian of 1000 x 1000 is built the way assembly builds a matrix: the node graph,
// its expansion to the equation pattern, then the additions.
struct assembled {
    SparseMx a;
    eigen_matrix e;
    int64_t entries = 0;
    explicit assembled(int32_t m) {
        const int32_t n = m * m;
        SparseMx graph(n, n);
        five_point(m, 0.0, [&](int32_t i, int32_t j, double) { graph.store(i, j, 0.0); });
        lvector2 eqmap;
        bvector bsize, nvars;
        nvars.create(n, n);
        nvars.fill(1);
        bmatrix varmap;
        varmap.Create(n, 1, 0);
        varmap.Fill(1);
        lvector order;
        a.expand_node_graph(eqmap, bsize, graph, order, varmap, nvars, 0);
        graph.release();
        std::vector<Eigen::Triplet<double, int>> t;
        five_point(m, 0.0, [&](int32_t i, int32_t j, double v) {
            a.add(i, j, v);
            t.emplace_back(i - 1, j - 1, v);
        });
        // Loading is over: the rows move into one block, as an assembly leaves them.
        a.compact();
        entries = static_cast<int64_t>(t.size());
        e.resize(n, n);
        e.setFromTriplets(t.begin(), t.end());
        e.makeCompressed();
    }
    int64_t product_bytes() const { return entries * 12 + 16 * static_cast<int64_t>(a.count); }
};

problem &convection_250k() {
    static problem p(500, 0.4);
    return p;
}
problem &laplacian_250k() {
    static problem p(500, 0.0);
    return p;
}
assembled &laplacian_1m() {
    static assembled p(1000);
    return p;
}

ServicePool &pool8() {
    static ServicePool pool(8, stdout, stdout);
    return pool;
}

void fill(dvector &x, int32_t n) {
    x.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        x[i] = 1.0 + (i % 7) * 0.125;
}
Eigen::VectorXd eigen_copy(const dvector &x) {
    Eigen::VectorXd v(x.length());
    for (int32_t i = 1; i <= x.length(); ++i)
        v[i - 1] = x[i];
    return v;
}

// ---- copy: the bandwidth the streaming kernels are held to ------------------------------------

void copy_bytes(benchmark::State &state, int64_t bytes) {
    const size_t half = static_cast<size_t>(bytes / 2);
    std::vector<char> from(half, 1), to(half);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), half);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * half));
}

// The pooled copy: each worker copies its own chunk.
struct copy_job {
    const char *from;
    char *to;
};
void copy_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    auto *j = static_cast<copy_job *>(argument);
    if (first > last) return;
    const size_t block = 4096;
    std::memcpy(j->to + (first - 1) * block, j->from + (first - 1) * block,
                static_cast<size_t>(last - first + 1) * block);
}
void copy_bytes_pooled(benchmark::State &state, int64_t bytes) {
    const int32_t blocks = static_cast<int32_t>(bytes / 2 / 4096);
    std::vector<char> from(static_cast<size_t>(blocks) * 4096, 1),
        to(static_cast<size_t>(blocks) * 4096);
    copy_job j{from.data(), to.data()};
    for (auto _ : state) {
        pool8().dispatch(copy_chunk, &j, blocks, "bench::copy");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(blocks) * 4096);
}

// ---- incomplete LU ---------------------------------------------------------------------------

void ilu_tervane(benchmark::State &state) {
    problem &p = convection_250k();
    SparseMx f;
    dvector pivots;
    for (auto _ : state) {
        state.PauseTiming();
        f.copy(p.a, nullptr);
        state.ResumeTiming();
        if (!f.lu_factor(pivots)) state.SkipWithError("factorisation failed");
    }
}
void ilu_eigen(benchmark::State &state) {
    problem &p = convection_250k();
    Eigen::SparseMatrix<double> column_major = p.e;
    for (auto _ : state) {
        Eigen::IncompleteLUT<double> ilu;
        ilu.compute(column_major);
        if (ilu.info() != Eigen::Success) state.SkipWithError("factorisation failed");
    }
}

// The incomplete Cholesky-type factor of the Laplacian on its own pattern.
void ic_tervane(benchmark::State &state) {
    problem &p = laplacian_250k();
    SparseMx f;
    for (auto _ : state) {
        state.PauseTiming();
        f.copy(p.a, nullptr);
        state.ResumeTiming();
        if (!f.ilu_factor(f.count)) state.SkipWithError("factorisation failed");
    }
}
void ic_eigen(benchmark::State &state) {
    problem &p = laplacian_250k();
    Eigen::SparseMatrix<double> column_major = p.e;
    for (auto _ : state) {
        Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>> ic;
        ic.compute(column_major);
        if (ic.info() != Eigen::Success) state.SkipWithError("factorisation failed");
    }
}

// ---- reductions ------------------------------------------------------------------------------

constexpr int32_t vector_length = 10000000;

struct vectors {
    dvector x, y;
    Eigen::VectorXd ex, ey;
    vectors() {
        fill(x, vector_length);
        fill(y, vector_length);
        for (int32_t i = 1; i <= vector_length; ++i)
            y[i] = 0.5 - x[i] * 0.25;
        ex = eigen_copy(x);
        ey = eigen_copy(y);
    }
};
vectors &long_vectors() {
    static vectors v;
    return v;
}

void dot_tervane(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(v.x.dot_serial(v.y));
    state.SetBytesProcessed(state.iterations() * 16 * int64_t{vector_length});
}
void dot_eigen(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(v.ex.dot(v.ey));
    state.SetBytesProcessed(state.iterations() * 16 * int64_t{vector_length});
}
void norm_tervane(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::sqrt(v.x.selfdot_serial()));
    state.SetBytesProcessed(state.iterations() * 8 * int64_t{vector_length});
}
void norm_eigen(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(v.ex.norm());
    state.SetBytesProcessed(state.iterations() * 8 * int64_t{vector_length});
}
void dot_pooled(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(v.x.dot(v.y, 0, &pool8()));
    state.SetBytesProcessed(state.iterations() * 16 * int64_t{vector_length});
}
void norm_pooled(benchmark::State &state) {
    vectors &v = long_vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::sqrt(v.x.selfdot(0, &pool8())));
    state.SetBytesProcessed(state.iterations() * 8 * int64_t{vector_length});
}

// ---- products --------------------------------------------------------------------------------

void spmv_tervane(benchmark::State &state) {
    assembled &p = laplacian_1m();
    dvector x, y;
    fill(x, p.a.count);
    for (auto _ : state) {
        p.a.mv_serial(y, x);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * p.product_bytes());
}
void spmv_eigen(benchmark::State &state) {
    assembled &p = laplacian_1m();
    dvector x0;
    fill(x0, p.a.count);
    Eigen::VectorXd x = eigen_copy(x0), y(p.a.count);
    for (auto _ : state) {
        y.noalias() = p.e * x;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * p.product_bytes());
}
void spmv_pooled(benchmark::State &state) {
    assembled &p = laplacian_1m();
    dvector x, y;
    fill(x, p.a.count);
    for (auto _ : state) {
        p.a.mv(y, x, &pool8());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * p.product_bytes());
}

// The pooled product beside the pooled copy of as many bytes, both from memory. Run one
// after another on the same data, the copy's 76 MB fit in this machine's large last-level
// cache and run at the cache's speed, while the product's data do not fit (its row records,
// the empty slot that heads every row and the result's cache lines make 120 MB of the 76 MB
// counted): the copy is then no measure of the bandwidth that the product can draw. So every
// round first reads a buffer far larger than the cache (untimed) before each of the two
// kernels, which then both stream from memory, as the product does in a solve too large for
// the cache. Alternating also lets both meet the same load on a shared machine; the medians of
// the rounds are compared.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}
using wall = std::chrono::steady_clock;
double seconds_between(wall::time_point a, wall::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct flush_job {
    const char *data;
    std::atomic<int64_t> sum{0};
};
void flush_chunk(void *argument, int32_t first, int32_t last, int32_t) {
    auto *j = static_cast<flush_job *>(argument);
    int64_t sum = 0;
    for (int64_t i = (first - 1) * int64_t{4096}; i < last * int64_t{4096}; i += 64)
        sum += j->data[i];
    j->sum += sum;
}
// Reads 1 GiB on the pool: what the kernels left in the cache is gone.
void flush_cache() {
    static std::vector<char> buffer(size_t{1} << 30, 1);
    flush_job j{buffer.data()};
    pool8().dispatch(flush_chunk, &j, static_cast<int32_t>(buffer.size() / 4096), "bench::flush");
    benchmark::DoNotOptimize(j.sum.load());
}

void spmv_copy_paired(benchmark::State &state) {
    assembled &p = laplacian_1m();
    dvector x, y;
    fill(x, p.a.count);
    const int32_t blocks = static_cast<int32_t>(p.product_bytes() / 2 / 4096);
    std::vector<char> from(static_cast<size_t>(blocks) * 4096, 1),
        to(static_cast<size_t>(blocks) * 4096);
    copy_job j{from.data(), to.data()};
    std::vector<double> copies, products;
    for (auto _ : state) {
        state.PauseTiming();
        flush_cache();
        state.ResumeTiming();
        const wall::time_point start = wall::now();
        pool8().dispatch(copy_chunk, &j, blocks, "bench::copy");
        benchmark::ClobberMemory();
        const wall::time_point copied = wall::now();
        state.PauseTiming();
        flush_cache();
        state.ResumeTiming();
        const wall::time_point resumed = wall::now();
        p.a.mv(y, x, &pool8());
        benchmark::ClobberMemory();
        const wall::time_point multiplied = wall::now();
        copies.push_back(seconds_between(start, copied));
        products.push_back(seconds_between(resumed, multiplied));
    }
    const double copy_bandwidth = 2.0 * blocks * 4096 / median_of(copies);
    const double product_bandwidth = static_cast<double>(p.product_bytes()) / median_of(products);
    state.counters["copy_ms"] = median_of(copies) * 1e3;
    state.counters["spmv_ms"] = median_of(products) * 1e3;
    state.counters["share"] = product_bandwidth / copy_bandwidth;
}

// ---- the pool --------------------------------------------------------------------------------

void empty_job(void *, int32_t, int32_t, int32_t) {}
// Every dispatch is timed on its own as well: the median shows the usual cost beside the
// mean, which the moments when another program holds a core inflate.
void dispatch_empty(benchmark::State &state) {
    std::vector<double> times;
    for (auto _ : state) {
        const wall::time_point start = wall::now();
        pool8().dispatch(empty_job, nullptr, 1000, "bench::empty");
        times.push_back(seconds_between(start, wall::now()));
    }
    state.counters["median_us"] = median_of(times) * 1e6;
}

// ---- element loads ---------------------------------------------------------------------------

// Linear triangles on an m x m grid of nodes, two to a square: every element adds its 3 x 3
// block into a pattern that already holds it.
constexpr int32_t load_grid = 500;

struct triangles {
    std::vector<std::array<int32_t, 3>> nodes;
    dmatrix block;
    triangles() {
        const int32_t m = load_grid;
        for (int32_t j = 1; j < m; ++j)
            for (int32_t i = 1; i < m; ++i) {
                const int32_t k = (j - 1) * m + i;
                nodes.push_back({k, k + 1, k + m + 1});
                nodes.push_back({k, k + m + 1, k + m});
            }
        block.Create(3, 3, 0);
        for (int32_t a = 1; a <= 3; ++a)
            for (int32_t b = 1; b <= 3; ++b)
                block(a, b) = a == b ? 1.0 : -0.5;
    }
};
triangles &mesh() {
    static triangles t;
    return t;
}

void loads_tervane(benchmark::State &state) {
    triangles &t = mesh();
    const int32_t n = load_grid * load_grid;
    SparseMx a(n, n);
    lvector rows;
    rows.create(3, 3);
    for (const auto &e : t.nodes) {
        for (int32_t k = 0; k < 3; ++k)
            rows[k + 1] = e[static_cast<size_t>(k)];
        a.load_submatrix(rows, rows, t.block);
    }
    for (auto _ : state)
        for (const auto &e : t.nodes) {
            for (int32_t k = 0; k < 3; ++k)
                rows[k + 1] = e[static_cast<size_t>(k)];
            a.load_submatrix(rows, rows, t.block);
        }
    state.SetItemsProcessed(state.iterations() * 9 * static_cast<int64_t>(t.nodes.size()));
}
void loads_eigen(benchmark::State &state) {
    triangles &t = mesh();
    const int32_t n = load_grid * load_grid;
    eigen_matrix a(n, n);
    a.reserve(Eigen::VectorXi::Constant(n, 7));
    for (const auto &e : t.nodes)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
                a.coeffRef(e[static_cast<size_t>(r)] - 1, e[static_cast<size_t>(c)] - 1) +=
                    t.block(r + 1, c + 1);
    for (auto _ : state)
        for (const auto &e : t.nodes)
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 3; ++c)
                    a.coeffRef(e[static_cast<size_t>(r)] - 1, e[static_cast<size_t>(c)] - 1) +=
                        t.block(r + 1, c + 1);
    state.SetItemsProcessed(state.iterations() * 9 * static_cast<int64_t>(t.nodes.size()));
}

// ---- PCG with the diagonal preconditioner ----------------------------------------------------

constexpr double pcg_tolerance = 1e-8;

void pcg_tervane(benchmark::State &state) {
    problem &p = laplacian_250k();
    const int32_t n = p.a.count;
    dvector b, x, inverse_diagonal;
    fill(b, n);
    inverse_diagonal.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        inverse_diagonal[i] = 1.0 / p.a.get(i, i);
    ServicePool threads(1, stdout, stdout);
    dvectorpool vectors(12, 16);
    sparsecg solver;
    solver.method = 4;
    solver.precond = 1;
    solver.rtol = pcg_tolerance * 1e-13; // its rule stops on the change of x, not on the residual
    solver.maxit = 5000;
    solver.pool = &vectors;
    solver.threads = &threads;
    solver.diag = &inverse_diagonal;
    for (auto _ : state)
        if (!solver.cg(p.a, x, b)) state.SkipWithError("no convergence");
    dvector ax;
    p.a.mv_serial(ax, x);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= n; ++i) {
        rr += (b[i] - ax[i]) * (b[i] - ax[i]);
        bb += b[i] * b[i];
    }
    state.counters["iterations"] = solver.iterations;
    state.counters["true_residual"] = std::sqrt(rr / bb);
}
void pcg_eigen(benchmark::State &state) {
    problem &p = laplacian_250k();
    const int32_t n = p.a.count;
    dvector b0;
    fill(b0, n);
    Eigen::VectorXd b = eigen_copy(b0), x;
    Eigen::ConjugateGradient<eigen_matrix, Eigen::Lower | Eigen::Upper,
                             Eigen::DiagonalPreconditioner<double>>
        cg;
    cg.setTolerance(pcg_tolerance);
    cg.setMaxIterations(5000);
    cg.compute(p.e);
    for (auto _ : state)
        x = cg.solve(b);
    state.counters["iterations"] = static_cast<double>(cg.iterations());
    state.counters["true_residual"] = (b - p.e * x).norm() / b.norm();
}

// ---- the summary -----------------------------------------------------------------------------

// Keeps every run's time per iteration (and per PCG iteration where there is one) and prints
// the pairs side by side when all have run.
class pair_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            double seconds = r.GetAdjustedRealTime() / 1e9;
            if (r.time_unit == benchmark::kMillisecond) seconds = r.GetAdjustedRealTime() / 1e3;
            if (r.time_unit == benchmark::kMicrosecond) seconds = r.GetAdjustedRealTime() / 1e6;
            auto it = r.counters.find("iterations");
            if (it != r.counters.end() && it->second.value > 0) seconds /= it->second.value;
            times_[r.run_name.function_name] = seconds;
            for (const auto &[name, counter] : r.counters)
                counters_[r.run_name.function_name + ":" + name] = counter.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %14s %14s %8s\n", "kernel", "Tervane", "reference", "ratio");
        const char *pairs[][3] = {
            {"ilu0 250k", "ilu/tervane", "ilu/eigen"},
            {"ic0 250k", "ic/tervane", "ic/eigen"},
            {"dot 10M", "dot/tervane", "dot/eigen"},
            {"dot 10M vs copy", "dot/tervane", "copy/160MB"},
            {"norm 10M", "norm/tervane", "norm/eigen"},
            {"norm 10M vs copy", "norm/tervane", "copy/80MB"},
            {"dot 8 workers vs copy", "dot/pool8", "copy/pool8/160MB"},
            {"norm 8 workers vs copy", "norm/pool8", "copy/pool8/80MB"},
            {"spmv 1M", "spmv/tervane", "spmv/eigen"},
            {"spmv 8 workers vs copy", "spmv/pool8", "copy/pool8/spmv"},
            {"element loads", "loads/tervane", "loads/eigen"},
            {"pcg per iteration", "pcg/tervane", "pcg/eigen"},
        };
        for (const auto &p : pairs) {
            auto a = times_.find(p[1]), b = times_.find(p[2]);
            if (a == times_.end() || b == times_.end()) continue;
            // A copy of the same bytes is the reference of a streaming kernel: the ratio is
            // then the kernel's time over the copy's, the inverse of its share of bandwidth.
            std::printf("%-22s %12.3f ms %12.3f ms %8.2f", p[0], a->second * 1e3, b->second * 1e3,
                        a->second / b->second);
            if (std::strncmp(p[2], "copy", 4) == 0)
                std::printf("   %3.0f %% of the copy bandwidth", 100.0 * b->second / a->second);
            std::printf("\n");
        }
        if (counters_.count("spmv+copy/pool8:share"))
            std::printf("%-22s %12.3f ms %12.3f ms %8.2f   %3.0f %% of the copy bandwidth "
                        "(medians, caches flushed; target 60 %%)\n",
                        "spmv 8 workers, memory", counters_["spmv+copy/pool8:spmv_ms"],
                        counters_["spmv+copy/pool8:copy_ms"],
                        1.0 / counters_["spmv+copy/pool8:share"],
                        100.0 * counters_["spmv+copy/pool8:share"]);
        auto d = times_.find("dispatch/empty/pool8");
        if (d != times_.end())
            std::printf("%-22s %12.2f us mean, %.2f us median (target 10 us)\n",
                        "empty dispatch, 8", d->second * 1e6,
                        counters_["dispatch/empty/pool8:median_us"]);
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> counters_; // "<run>:<counter>"
};

void register_all() {
    auto reg = [](const char *name, auto fn) {
        return benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    reg("ilu/tervane", ilu_tervane)->Iterations(3);
    reg("ilu/eigen", ilu_eigen)->Iterations(3);
    reg("ic/tervane", ic_tervane)->Iterations(3);
    reg("ic/eigen", ic_eigen)->Iterations(3);
    reg("dot/tervane", dot_tervane)->MinTime(0.3);
    reg("dot/eigen", dot_eigen)->MinTime(0.3);
    reg("norm/tervane", norm_tervane)->MinTime(0.3);
    reg("norm/eigen", norm_eigen)->MinTime(0.3);
    reg("dot/pool8", dot_pooled)->MinTime(0.3);
    reg("norm/pool8", norm_pooled)->MinTime(0.3);
    benchmark::RegisterBenchmark("copy/160MB", copy_bytes, int64_t{160000000})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("copy/80MB", copy_bytes, int64_t{80000000})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("copy/pool8/160MB", copy_bytes_pooled, int64_t{160000000})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
    benchmark::RegisterBenchmark("copy/pool8/80MB", copy_bytes_pooled, int64_t{80000000})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
    reg("spmv/tervane", spmv_tervane)->MinTime(0.3);
    reg("spmv/eigen", spmv_eigen)->MinTime(0.3);
    reg("spmv/pool8", spmv_pooled)->MinTime(0.3);
    // 5 * 10^6 - 4000 entries of 12 bytes, x read and y written: the bytes of the product.
    benchmark::RegisterBenchmark("copy/pool8/spmv", copy_bytes_pooled,
                                 int64_t{(5000000 - 4000) * 12 + 16 * 1000000})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
    reg("spmv+copy/pool8", spmv_copy_paired)->MinTime(2.0);
    benchmark::RegisterBenchmark("dispatch/empty/pool8", dispatch_empty)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3);
    reg("loads/tervane", loads_tervane)->MinTime(0.3);
    reg("loads/eigen", loads_eigen)->MinTime(0.3);
    reg("pcg/tervane", pcg_tervane)->Iterations(1);
    reg("pcg/eigen", pcg_eigen)->Iterations(1);
}

} // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    pair_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
