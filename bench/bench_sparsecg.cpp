#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "baselib/sparsemx.h"

#include "baselib/dvectorpool.h"
#include "baselib/sparsecg.h"
#include "baselib/servicepool.h"

// Every method with every preconditioner it applies, on the 5-point Laplacian of a 500 x 500
// and a 1000 x 1000 grid and on a convection-diffusion matrix of the same sizes, with 1 and 8
// workers. Each solve reports its iterations and the true relative residual ||b - A x|| / ||b||
// beside its time. Orthomin and PCG are meant for symmetric matrices and skip the
// convection-diffusion one.
namespace {

struct problem {
    SparseMx a;
    dvector b;
    dvector inverse_diagonal, root_inverse_diagonal, column_scaling;
    SparseMx block_inverse; // 1 x 1 blocks: the inverse diagonal as a matrix
    bool symmetric = true;

    problem(int32_t m, double convection) {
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
        inverse_diagonal.create(n, n);
        root_inverse_diagonal.create(n, n);
        column_scaling.create(n, n);
        column_scaling.fill(0.0);
        block_inverse.resize(n, n);
        for (int32_t i = 1; i <= n; ++i) {
            b[i] = 1.0 + std::sin(0.001 * i);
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

void solve(benchmark::State &state, int32_t m, bool convection, int32_t method, int32_t precond,
           int32_t workers) {
    problem &p = get_problem(m, convection);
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
    if (precond == 1) solver.diag = method == 0 ? &p.root_inverse_diagonal : &p.inverse_diagonal;
    if (precond == 2) solver.diag = &p.column_scaling;
    if (precond == 3) solver.P = &p.block_inverse;
    bool ok = false;
    for (auto _ : state)
        ok = solver.cg(p.a, x, p.b);
    state.counters["iterations"] = solver.iterations;
    state.counters["true_residual"] = true_residual(p, x, &threads);
    state.counters["success"] = ok ? 1 : 0;
}

void register_all() {
    for (int32_t m : {500, 1000})
        for (bool convection : {false, true})
            for (int32_t method = 0; method < sparsecg::method_count; ++method) {
                if (convection && (method == 0 || method == 4)) continue;
                for (int32_t precond = 0; precond <= 3; ++precond)
                    for (int32_t workers : {1, 8}) {
                        const std::string name =
                            std::string(convection ? "convection" : "laplacian") + "/" +
                            std::to_string(m) + "x" + std::to_string(m) + "/" +
                            sparsecg::method_names[method] + "/" +
                            sparsecg::precond_names[precond] +
                            "/workers:" + std::to_string(workers);
                        benchmark::RegisterBenchmark(name.c_str(), solve, m, convection, method,
                                                     precond, workers)
                            ->Iterations(1)
                            ->Unit(benchmark::kMillisecond)
                            ->UseRealTime();
                    }
            }
}

} // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
