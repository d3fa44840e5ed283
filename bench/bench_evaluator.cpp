#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/servicepool.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "baselib/containers/pvector.h"

// Evaluations per second of a diffusion residual k*grad(u).grad(v) + f*v with the nonlinear
// k = 1 + u^2 and f = 10*exp(-(x^2 + y^2)), as a tree of 26 nodes and as the same formula
// compiled, at three points of each cell of a 12 x 12 grid of triangle pairs, on one thread
// and on eight. The points' basis values and gradients are computed once beforehand: what
// is measured is the evaluation alone. The grid is small enough for the point data to stay in
// cache, as a cell's quadrature points do while the assembly evaluates its trees there.
// A second integrand, whose coefficient exp(u^2) repeats four times, is measured unshared and
// with its common subexpressions shared.
namespace {

constexpr int32_t grid = 12;
constexpr int32_t points_per_cell = 3;

// A mesh filled by hand, which never pauses.
struct bench_mesh : coremesh {
    using coremesh::coremesh;
    void pause_quit(const char *) override {}
    void check_mesh(uint8_t, int32_t) override {} // a fixed grid, never checked
};

struct bench_problem {
    bench_mesh mesh{basisfun::tri3};
    dvector2 now;
    problemdata data;
    std::vector<element> elements;
    std::vector<locator> points;
    tree *residual = nullptr;

    bench_problem() {
        int32_t side = grid + 1;
        mesh.NODES = side * side;
        mesh.POS.create(mesh.NODES, mesh.NODES);
        for (int32_t j = 0; j < side; ++j)
            for (int32_t i = 0; i < side; ++i)
                mesh.POS[j * side + i + 1] = dpoint3{double(i) / grid, double(j) / grid, 0};
        mesh.NCELLS = 2 * grid * grid;
        mesh.NODIX.Create(mesh.NCELLS, 3, 0);
        mesh.CELLREG.create(mesh.NCELLS, mesh.NCELLS);
        int32_t c = 0;
        for (int32_t j = 0; j < grid; ++j)
            for (int32_t i = 0; i < grid; ++i) {
                int32_t a = j * side + i + 1, b = a + 1, d = a + side, e = d + 1;
                const int32_t cells[2][3] = {{b, d, a}, {e, d, b}};
                for (const auto &cell : cells) {
                    ++c;
                    for (int32_t k = 0; k < 3; ++k)
                        mesh.NODIX(c, k + 1) = cell[k];
                    mesh.CELLREG[c] = 1;
                }
            }
        now.Create(2, 2);
        for (int32_t v = 1; v <= 2; ++v) {
            now[v].create(mesh.NODES, mesh.NODES);
            for (int32_t n = 1; n <= mesh.NODES; ++n) {
                const dpoint3 &p = mesh.POS[n];
                now[v][n] = v == 1 ? std::sin(3 * p.x) * p.y : p.x * p.x - p.y;
            }
        }
        data.dimension = 2;
        data.basis = basisfun::tri3;
        data.mesh = &mesh;
        data.current_set = &now;

        elements.resize(size_t(mesh.NCELLS));
        points.resize(size_t(mesh.NCELLS) * points_per_cell);
        const double locals[points_per_cell][4] = {{2.0 / 3, 1.0 / 6, 1.0 / 6, 0},
                                                   {1.0 / 6, 2.0 / 3, 1.0 / 6, 0},
                                                   {1.0 / 6, 1.0 / 6, 2.0 / 3, 0}};
        for (int32_t cell = 1; cell <= mesh.NCELLS; ++cell) {
            element &e = elements[size_t(cell - 1)];
            mesh.cell_element(e, cell, mesh.basis, mesh.POS);
            for (int32_t q = 0; q < points_per_cell; ++q) {
                locator &at = points[size_t((cell - 1) * points_per_cell + q)];
                at.set_element(e);
                at.set_local(locals[q]);
                at.eval_basis();
                at.eval_gradients();
            }
        }
        residual = build_residual();
    }
    ~bench_problem() { trees::destroy_tree(residual); }

    static tree *var(int16_t v, uint8_t direction) {
        tree *t = new tree(treeops::varble, v);
        t->slot(1) = direction;
        return t;
    }
    static tree *coord(int axis) { return new tree(axis); }

    static tree *build_residual() {
        using T = treeops;
        tree *k =
            compose(T::addop, compose(1.0), compose(T::powerop, tree_ptr(var(1, 0)), compose(2.0)))
                .release();
        tree *grads = compose(T::addop, compose(T::mulop, tree_ptr(var(1, 1)), tree_ptr(var(2, 1))),
                              compose(T::mulop, tree_ptr(var(1, 2)), tree_ptr(var(2, 2))))
                          .release();
        tree *r2 = compose(T::addop, compose(T::mulop, tree_ptr(coord(1)), tree_ptr(coord(1))),
                           compose(T::mulop, tree_ptr(coord(2)), tree_ptr(coord(2))))
                       .release();
        tree *f =
            compose(T::mulop, compose(10.0), compose(T::expop, compose(T::negateop, tree_ptr(r2))))
                .release();
        return compose(T::addop, compose(T::mulop, tree_ptr(k), tree_ptr(grads)),
                       compose(T::mulop, tree_ptr(f), tree_ptr(var(2, 0))))
            .release();
    }
};

// The integrand of a residual whose coefficient repeats:
//   exp(u^2) (u_x v_x + u_y v_y) + exp(u^2) sin(exp(u^2)) v - x exp(u^2) v,
// the weak form of -div(exp(u^2) grad(u)) + exp(u^2) sin(exp(u^2)) - x exp(u^2) against v.
// Unshared, exp(u^2) is computed four times per point; shared, once.
tree *repeated_coefficient() {
    using T = treeops;
    auto coefficient = [] {
        return compose(T::expop, compose(T::mulop, tree_ptr(bench_problem::var(1, 0)),
                                         tree_ptr(bench_problem::var(1, 0))))
            .release();
    };
    tree *flux = compose(T::addop,
                         compose(T::mulop, tree_ptr(bench_problem::var(1, 1)),
                                 tree_ptr(bench_problem::var(2, 1))),
                         compose(T::mulop, tree_ptr(bench_problem::var(1, 2)),
                                 tree_ptr(bench_problem::var(2, 2))))
                     .release();
    tree *diffusion = compose(T::mulop, tree_ptr(coefficient()), tree_ptr(flux)).release();
    tree *source = compose(T::mulop,
                           compose(T::mulop, tree_ptr(coefficient()),
                                   compose(T::sinop, tree_ptr(coefficient()))),
                           tree_ptr(bench_problem::var(2, 0)))
                       .release();
    tree *drift =
        compose(T::mulop,
                compose(T::mulop, tree_ptr(bench_problem::coord(1)), tree_ptr(coefficient())),
                tree_ptr(bench_problem::var(2, 0)))
            .release();
    return compose(T::subop, compose(T::addop, tree_ptr(diffusion), tree_ptr(source)),
                   tree_ptr(drift))
        .release();
}

// The same residual written by hand, reading the same point data.
double compiled_residual(const locator &at, const dvector2 &now) {
    const element &e = *at.elem;
    const dvector &u = now[1];
    const dvector &v = now[2];
    double uv = 0, ux = 0, uy = 0, vv = 0, vx = 0, vy = 0;
    for (int32_t j = 1; j <= e.nodes; ++j) {
        int32_t n = e.node_numbers[j];
        uv += at.values[j] * u[n];
        ux += at.gradients[0][j] * u[n];
        uy += at.gradients[1][j] * u[n];
        vv += at.values[j] * v[n];
        vx += at.gradients[0][j] * v[n];
        vy += at.gradients[1][j] * v[n];
    }
    double x = at.global.x, y = at.global.y;
    double k = 1 + std::pow(uv, 2.0);
    return k * (ux * vx + uy * vy) + 10 * std::exp(-(x * x + y * y)) * vv;
}

bench_problem &problem() {
    static bench_problem p;
    return p;
}

double tree_sweep(evaluator &ev, bench_problem &p) {
    double total = 0;
    for (locator &at : p.points) {
        ev.point = &at;
        ev.current = at.elem;
        total += ev.eval_scalar(p.residual);
    }
    return total;
}

double compiled_sweep(bench_problem &p) {
    double total = 0;
    for (const locator &at : p.points)
        total += compiled_residual(at, p.now);
    return total;
}

void BM_TreeOneThread(benchmark::State &state) {
    bench_problem &p = problem();
    evaluator ev;
    ev.bind_data(p.data);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree_sweep(ev, p));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.points.size()));
}
BENCHMARK(BM_TreeOneThread)->Unit(benchmark::kMillisecond);

void BM_CompiledOneThread(benchmark::State &state) {
    bench_problem &p = problem();
    for (auto _ : state)
        benchmark::DoNotOptimize(compiled_sweep(p));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.points.size()));
}
BENCHMARK(BM_CompiledOneThread)->Unit(benchmark::kMillisecond);

// The repeated-coefficient integrand, unshared and shared as the formulation shares an
// integrand with CSE on; the node counts before and after sharing are reported beside the
// rate.
void repeated_coefficient_sweep(benchmark::State &state, bool shared) {
    bench_problem &p = problem();
    tree *integrand = repeated_coefficient();
    const int64_t before = trees::node_count(integrand);
    pvector table;
    if (shared) {
        trees::cse_share(integrand, integrand);
        trees::cse_define(integrand, table);
    }
    tree *kept = p.residual;
    p.residual = integrand;
    evaluator ev;
    ev.bind_data(p.data);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree_sweep(ev, p));
    p.residual = kept;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.points.size()));
    state.counters["nodes_before"] = double(before);
    state.counters["nodes_after"] = double(trees::node_count(integrand));
    table.Release();
    trees::destroy_tree(integrand);
}

void BM_RepeatedCoefficientUnshared(benchmark::State &state) {
    repeated_coefficient_sweep(state, false);
}
BENCHMARK(BM_RepeatedCoefficientUnshared)->Unit(benchmark::kMillisecond);

void BM_RepeatedCoefficientShared(benchmark::State &state) {
    repeated_coefficient_sweep(state, true);
}
BENCHMARK(BM_RepeatedCoefficientShared)->Unit(benchmark::kMillisecond);

// Eight pool workers, each with its own evaluator. The pool gives each worker n / 8 + 1
// consecutive indices, so 8 * sweeps - 1 indices keep all eight busy for about `sweeps` sweeps
// each: waking the workers is a small part of the time measured.
constexpr int32_t sweeps = 100;
constexpr int32_t sweep_count = 8 * sweeps - 1;

struct pool_job {
    bench_problem *p;
    evaluator *evaluators[9];
    bool compiled;
    double totals[9];
};

void sweep_job(void *argument, int32_t first, int32_t last, int32_t worker) {
    auto &job = *static_cast<pool_job *>(argument);
    if (!job.evaluators[worker]) {
        job.evaluators[worker] = new evaluator;
        job.evaluators[worker]->bind_data(job.p->data);
    }
    double total = 0;
    for (int32_t k = first; k <= last; ++k)
        total +=
            job.compiled ? compiled_sweep(*job.p) : tree_sweep(*job.evaluators[worker], *job.p);
    job.totals[worker] = total;
}

void release_job(void *argument, int32_t, int32_t, int32_t worker) {
    auto &job = *static_cast<pool_job *>(argument);
    delete job.evaluators[worker];
    job.evaluators[worker] = nullptr;
}

// The processor time of the whole process, all threads, in seconds.
double process_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec);
}

// On a shared machine the eight workers may get fewer than eight processors; evaluations per
// processor-second, beside the wall-clock rate, show whether the workers slow each other.
void eight_threads(benchmark::State &state, bool compiled) {
    bench_problem &p = problem();
    ServicePool pool(8, stdout, stdout);
    pool_job job{&p, {}, compiled, {}};
    pool.dispatch(sweep_job, &job, 15, "bench evaluator"); // evaluators made on their threads
    double start = process_seconds();
    for (auto _ : state)
        pool.dispatch(sweep_job, &job, sweep_count, "bench evaluator");
    double used = process_seconds() - start;
    pool.dispatch(release_job, &job, 15, "bench evaluator");
    double items = double(state.iterations()) * sweep_count * double(p.points.size());
    state.SetItemsProcessed(int64_t(items));
    state.counters["per_cpu_second"] = used > 0 ? items / used : 0;
}

void BM_TreeEightThreads(benchmark::State &state) {
    eight_threads(state, false);
}
BENCHMARK(BM_TreeEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompiledEightThreads(benchmark::State &state) {
    eight_threads(state, true);
}
BENCHMARK(BM_CompiledEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
