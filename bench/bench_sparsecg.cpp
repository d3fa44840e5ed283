#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baselib/linalg/sparsemx.h"

#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/servicepool.h"
#include "busyload.h"

// Every method with every preconditioner it applies, on the 5-point Laplacian of a 500 x 500
// and a 1000 x 1000 grid and on a convection-diffusion matrix of the same sizes, with 1 and 8
// workers. Each solve reports its iterations and the true relative residual ||b - A x|| / ||b||
// beside its time; the time of making the preconditioner is not in it (the counter setup_s
// gives it). Orthomin and PCG are meant for symmetric matrices and skip the convection-diffusion
// one.
//
// Some pairs cost the square of the row count: the transposed sweeps (Lanczos with ILU and
// SGS, LSQR with ILU) scan every row for every row in each iteration, the incomplete LU
// factorisation visits every row for every column, and the band factors of BLU hold the grid's
// width times the row count. Those run on a 50 x 50 grid instead; at 250000 rows and more
// they would take hours or more memory than the machine has.
namespace {

constexpr int32_t small_grid = 50;

struct problem {
    int32_t m;
    SparseMx a;
    dvector b;
    bool symmetric = true;
    // Preconditioner data, made on first use.
    dvector inverse_diagonal, root_inverse_diagonal, column_scaling;
    SparseMx block_inverse; // 1 x 1 blocks: the inverse diagonal as a matrix
    SparseMx cholesky;      // incomplete Cholesky-type factor
    SparseMx lu;            // incomplete LU factors, pivots in lu_pivots
    dvector lu_pivots;
    dbandmxp band;
    dtensor blocks;
    bool made[8] = {};
    bool usable[8] = {};
    double setup_seconds[8] = {};

    problem(int32_t grid, double convection) : m(grid) {
        const int32_t n = m * m;
        symmetric = convection == 0;
        a.resize(n, n);
        for (int32_t j = 1; j <= m; ++j)
            for (int32_t i = 1; i <= m; ++i) {
                const int32_t k = (j - 1) * m + i;
                if (j > 1) a.store(k, k - m, -1.0 - convection);
                if (i > 1) a.store(k, k - 1, -1.0 - convection);
                a.store(k, k, 4.0);
                if (i < m) a.store(k, k + 1, -1.0 + convection);
                if (j < m) a.store(k, k + m, -1.0 + convection);
            }
        b.create(n, n);
        for (int32_t i = 1; i <= n; ++i)
            b[i] = 1.0 + std::sin(0.001 * i);
    }

    // Makes the data of preconditioner pc in the form the method takes it; false when the
    // factorisation fails.
    bool prepare(int32_t pc, bool lu_form) {
        const int32_t slot = pc == 4 && lu_form ? 0 : pc; // slot 0 holds the LU form of ILU
        if (made[slot]) return usable[slot];
        const auto start = std::chrono::steady_clock::now();
        const int32_t n = a.count;
        bool ok = true;
        switch (pc) {
        case 1:
        case 2:
        case 3:
            inverse_diagonal.create(n, n);
            root_inverse_diagonal.create(n, n);
            column_scaling.create(n, n);
            column_scaling.fill(0.0);
            block_inverse.resize(n, n);
            for (int32_t i = 1; i <= n; ++i) {
                const double d = a.get(i, i);
                inverse_diagonal[i] = 1.0 / d;
                root_inverse_diagonal[i] = 1.0 / std::sqrt(d);
                block_inverse.store(i, i, 1.0 / d);
                const ldvector &r = a.row[i];
                for (int32_t p = 1; p <= r.length(); ++p)
                    column_scaling[r.index(p)] += r.value(p) * r.value(p);
            }
            for (int32_t i = 1; i <= n; ++i)
                column_scaling[i] = 1.0 / std::sqrt(column_scaling[i]);
            made[1] = made[2] = made[3] = usable[1] = usable[2] = usable[3] = true;
            break;
        case 4:
            if (lu_form) {
                lu.copy(a, nullptr);
                ok = lu.lu_factor(lu_pivots);
            } else {
                cholesky.copy(a, nullptr);
                ok = cholesky.ilu_factor(n);
            }
            break;
        case 5:
            a.to_band(band, 2 * m);
            band.Factor();
            break;
        case 7:
            a.block_inverse_tensor(blocks, 1, false);
            break;
        default:
            break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        made[slot] = true;
        usable[slot] = ok;
        setup_seconds[slot] = seconds;
        // The scalings and the block inverse are made together.
        if (pc >= 1 && pc <= 3) setup_seconds[1] = setup_seconds[2] = setup_seconds[3] = seconds;
        return ok;
    }

    double setup_time(int32_t pc, bool lu_form) const {
        return setup_seconds[pc == 4 && lu_form ? 0 : pc];
    }
};

problem &get_problem(int32_t m, bool convection) {
    static std::map<std::pair<int32_t, bool>, std::unique_ptr<problem>> made;
    auto &slot = made[{m, convection}];
    if (!slot) slot = std::make_unique<problem>(m, convection ? 0.4 : 0.0);
    return *slot;
}

double true_residual(const problem &p, const dvector &x, ServicePool *threads) {
    dvector ax;
    p.a.mv(ax, x, threads);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= p.b.length(); ++i) {
        rr += (p.b[i] - ax[i]) * (p.b[i] - ax[i]);
        bb += p.b[i] * p.b[i];
    }
    return std::sqrt(rr / bb);
}

bool lu_form(int32_t method) {
    return method == 1 || method == 2 || method == 5;
}

void solve(benchmark::State &state, int32_t m, bool convection, int32_t method, int32_t precond,
           int32_t workers) {
    problem &p = get_problem(m, convection);
    if (!p.prepare(precond, lu_form(method))) {
        state.SkipWithError("the preconditioner's factorisation failed");
        return;
    }
    ServicePool threads(workers, stdout, stdout);
    dvectorpool pool(12, 16);
    dvector x;
    sparsecg solver;
    solver.method = method;
    solver.precond = precond;
    solver.rtol = 1e-12;
    solver.maxit = 2000;
    solver.pool = &pool;
    solver.threads = &threads;
    switch (precond) {
    case 1:
        solver.diag = method == 0 ? &p.root_inverse_diagonal : &p.inverse_diagonal;
        break;
    case 2:
        solver.diag = &p.column_scaling;
        break;
    case 3:
        solver.P = &p.block_inverse;
        break;
    case 4:
        solver.P = lu_form(method) ? &p.lu : &p.cholesky;
        if (lu_form(method)) solver.diag = &p.lu_pivots;
        break;
    case 5:
        solver.band = &p.band;
        break;
    case 7:
        solver.blocks = &p.blocks;
        break;
    default:
        break;
    }
    bool ok = false;
    for (auto _ : state)
        ok = solver.cg(p.a, x, p.b);
    state.counters["iterations"] = solver.iterations;
    state.counters["true_residual"] = true_residual(p, x, &threads);
    state.counters["success"] = ok ? 1 : 0;
    state.counters["workers"] = workers;
    state.counters["setup_s"] = p.setup_time(precond, lu_form(method));
}

// The preconditioners each method applies; Lanczos leaves out the block sweeps, whose
// transpose does not exist.
bool applies(int32_t method, int32_t precond) {
    static const unsigned accepted[sparsecg::method_count] = {0x3f, 0xdf, 0x5f, 0x1f, 0x7f, 0x1f};
    return ((accepted[method] >> precond) & 1u) != 0;
}

bool quadratic(int32_t method, int32_t precond) {
    if (precond == 5) return true;
    if (precond == 4 && lu_form(method)) return true;
    return method == 2 && precond == 6;
}

void add(int32_t m, bool convection, int32_t method, int32_t precond, int32_t workers) {
    const std::string name =
        std::string(convection ? "convection" : "laplacian") + "/" + std::to_string(m) + "x" +
        std::to_string(m) + "/" + sparsecg::method_names[method] + "/" +
        sparsecg::precond_names[precond] + "/workers:" + std::to_string(workers);
    benchmark::RegisterBenchmark(name.c_str(), solve, m, convection, method, precond, workers)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void register_all() {
    for (int32_t m : {small_grid, 500, 1000})
        for (bool convection : {false, true})
            for (int32_t method = 0; method < sparsecg::method_count; ++method) {
                if (convection && (method == 0 || method == 4)) continue;
                for (int32_t precond = 0; precond <= 7; ++precond) {
                    if (!applies(method, precond)) continue;
                    if (quadratic(method, precond) != (m == small_grid)) continue;
                    for (int32_t workers : {1, 8})
                        add(m, convection, method, precond, workers);
                }
            }
}

} // namespace

namespace {

// The usual console output, and after it each solve's time per iteration on 8 workers against
// that on 1: the median over the repetitions, which take turns with the other solves', and the
// lowest and highest.
class versus_one : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            const size_t cut = name.rfind("/workers:");
            if (cut == std::string::npos) continue;
            const auto iterations = run.counters.find("iterations");
            const double count = iterations != run.counters.end() && iterations->second.value > 0
                                     ? iterations->second.value
                                     : 1.0;
            const double ms = run.GetAdjustedRealTime() / count; // the unit is ms
            per_iteration_[name.substr(0, cut)][std::atoi(name.c_str() + cut + 9)].push_back(ms);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %14s %14s %8s %16s\n", "solve", "1 worker ms/it", "8 workers ms/it",
                    "8/1", "1: low-high");
        for (auto &[solve, times] : per_iteration_) {
            const auto one = times.find(1), eight = times.find(8);
            if (one == times.end() || eight == times.end()) continue;
            const double a = median(one->second), b = median(eight->second);
            std::printf("%-40s %14.4f %14.4f %8.2f %7.4f-%-8.4f\n", solve.c_str(), a, b, b / a,
                        one->second.front(), one->second.back());
            std::printf("%-40s %14s %14s %8s %7.4f-%-8.4f\n", "", "", "", "8: low-high",
                        eight->second.front(), eight->second.back());
        }
    }

private:
    static double median(std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::map<int, std::vector<double>>> per_iteration_;
};

} // namespace

// With --loaded, eight busy processes run beside the solves, by default the diagonally
// preconditioned PCG and BiCGSTAB on 250000 unknowns and BiCGSTAB with ILU on 2500 (another
// --benchmark_filter chooses others), each three times in turn with the others (another
// --benchmark_repetitions chooses how often), and each solve's time per iteration on 8 workers
// is printed against that on 1.
int main(int argc, char **argv) {
    std::unique_ptr<busy_load> load;
    const bool loaded = busy_load::requested(argc, argv);
    std::vector<char *> arguments(argv, argv + argc);
    std::string filter = "--benchmark_filter=laplacian/500x500/PCG/DInv|"
                         "convection/500x500/Bicgstab/DInv|convection/50x50/Bicgstab/ILU";
    std::string repetitions = "--benchmark_repetitions=3";
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    if (loaded) {
        bool chosen = false, repeated = false;
        for (char *a : arguments) {
            chosen = chosen || std::string(a).rfind("--benchmark_filter", 0) == 0;
            repeated = repeated || std::string(a).rfind("--benchmark_repetitions", 0) == 0;
        }
        if (!chosen) arguments.push_back(filter.data());
        if (!repeated) arguments.push_back(repetitions.data());
        arguments.push_back(interleaved.data());
        load = std::make_unique<busy_load>(8);
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    register_all();
    benchmark::Initialize(&count, arguments.data());
    if (loaded) {
        versus_one reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
