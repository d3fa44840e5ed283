#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#ifdef TERVANE_WITH_EIGEN
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#endif

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/dialog.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/quadrature.h"
#include "fem/solution/solutionrec.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"
#include "run/control.h"
#include "run/pdethread.h"
#include "run/runlink.h"

// The headline solve: P2 Poisson on the unit square, -∇²u = 2π² sin(πx) sin(πy) with u = 0 on
// the sides, run as a whole silent run (reading, meshing, analysis, assembly, solves, error
// measure) on a fixed mesh (REGRID OFF, NGRID chosen for an L2 error near 1e-7) and adaptively
// (ERRLIM), on one worker and on eight. Each run happens in a child process of its own, so
// that its peak memory is its own: wall and processor time of the run, the L2 error of the
// solution against the exact one (measured in the child by a 13-point rule), and the peak
// resident memory per unknown. After the run the child solves the run's last assembled matrix
// again with the run's iterative solver and with Eigen's SimplicialLDLT and
// ConjugateGradient, which shows what the linear solve costs beside the whole run.
//
// The figures of another finite-element program at the same problem (P2 on a structured
// 128 x 128 mesh), as published for this comparison, are printed beside ours as constants:
// that program is not run here.
namespace {

constexpr double reference_wall_seconds = 1.22;
constexpr double reference_l2_error = 1.344e-7;
constexpr double reference_peak_mb = 142;

struct outcome {
    double wall = 0, cpu = 0, l2 = 0, peak_mb = 0;
    int32_t unknowns = 0, grids = 0, ok = 0;
    double own_solve = 0, ldlt = 0, eigen_cg = 0; // seconds on the last matrix
    int32_t own_iterations = 0, cg_iterations = 0;
};

std::string script(bool adaptive, int32_t ngrid, int32_t order = 2) {
    // ERRLIM also sets the linear solver's tolerance (OVERSHOOT times it), which must be
    // below the discretisation error aimed at.
    std::string select =
        adaptive ? "  ERRLIM = 2e-6\n  NGRID = 8\n"
                 : "  ERRLIM = 1e-5\n  REGRID = OFF\n  NGRID = " + std::to_string(ngrid) + "\n";
    return "TITLE 'P2 Poisson'\nSELECT\n" + select + "  ORDER = " + std::to_string(order) +
           "\nVARIABLES\n  u\nEQUATIONS\n"
           "  div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0)\n    VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
}

double l2_error(pderec &p) {
    compmesh &m = *p.mesh;
    const dvector &u = solution_of(p).values[1];
    element e(m.basis);
    locator at(e);
    quadrature rule;
    rule.init(2, 13);
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.localcell(at, c);
        for (int32_t i = 1; i <= rule.count; ++i) {
            at.set_local(rule.points[i]);
            at.jacobian();
            const double exact =
                std::sin(std::numbers::pi * at.global.x) * std::sin(std::numbers::pi * at.global.y);
            const double d = at.interpolate(u) - exact;
            sum += rule.weights[i] * std::fabs(at.measure_factor) * d * d;
        }
    }
    return std::sqrt(sum);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last assembled matrix of the run solved again: ours, then Eigen's direct and iterative
// solvers, on b = A·1.
void compare_solvers(pderec &p, outcome &out) {
    systemrec &s = system_of(p);
    // The run's worker pool ended with the run: the solve below runs on this thread.
    s.pool = nullptr;
    s.solver.threads = nullptr;
    SparseMx &A = s.jacobian;
    const int32_t n = A.count;
    dvector ones, b, x;
    ones.resize(n, n);
    ones.fill(1.0);
    b.resize(n, n);
    x.resize(n, n);
    x.fill(0.0);
    A.mv_serial(b, ones);
    {
        sparsecg &cg = s.solver;
        cg.rtol = 1e-10;
        cg.atol = 0;
        cg.maxit = 20 * n;
        cg.equations = n;
        cg.iterations = 0;
        cg.pool = &p.work_vectors;
        cg.report = false;
        auto start = std::chrono::steady_clock::now();
        cg.cg(A, x, b);
        out.own_solve = seconds_since(start);
        out.own_iterations = cg.iterations;
    }
#ifdef TERVANE_WITH_EIGEN
    using matrix = Eigen::SparseMatrix<double>;
    std::vector<Eigen::Triplet<double>> entries;
    for (int32_t i = 1; i <= n; ++i) {
        const auto &row = A.row[i];
        for (int32_t k = 1; k <= row.length(); ++k)
            entries.emplace_back(i - 1, row.index(k) - 1, row.value(k));
    }
    matrix E(n, n);
    E.setFromTriplets(entries.begin(), entries.end());
    Eigen::VectorXd rhs(n);
    for (int32_t i = 1; i <= n; ++i)
        rhs[i - 1] = b[i];
    {
        auto start = std::chrono::steady_clock::now();
        Eigen::SimplicialLDLT<matrix> direct(E);
        Eigen::VectorXd y = direct.solve(rhs);
        benchmark::DoNotOptimize(y.data());
        out.ldlt = seconds_since(start);
    }
    {
        auto start = std::chrono::steady_clock::now();
        Eigen::ConjugateGradient<matrix, Eigen::Lower | Eigen::Upper> iterative;
        iterative.setTolerance(1e-10);
        iterative.compute(E);
        Eigen::VectorXd y = iterative.solve(rhs);
        benchmark::DoNotOptimize(y.data());
        out.eigen_cg = seconds_since(start);
        out.cg_iterations = int32_t(iterative.iterations());
    }
#endif
}

// Runs `work` in a child process of its own and reads the record it returns (plain data) back
// through a pipe, so that each measured run has a process, and a peak memory, of its own; a
// record of zeros when the child fails.
template <typename record, typename work_fn> record in_child_process(work_fn work) {
    record out{};
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return out;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        record measured = work();
        ssize_t written = write(pipe_ends[1], &measured, sizeof measured);
        _exit(written == ssize_t(sizeof measured) ? 0 : 1);
    }
    close(pipe_ends[1]);
    if (child > 0) {
        ssize_t got = read(pipe_ends[0], &out, sizeof out);
        if (got != ssize_t(sizeof out)) out = record{};
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(pipe_ends[0]);
    return out;
}

// A whole silent run of the script `text`, written as `name` in a fresh folder, in this process
// on one worker: its processor time; `read` receives the run's problem record when the run
// ended without failing.
template <typename read_fn>
double silent_run(const std::string &name, const std::string &text, read_fn read) {
    char pattern[] = "/tmp/tervane_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return 0;
    const std::string dir = std::string(made) + "/";
    {
        std::ofstream file(dir + name);
        file << text;
    }
    silentmode.store(true);
    runlink::switches sw;
    sw.silent = true;
    sw.threads = 1;
    runlink::set_switches(sw);
    auto thread = std::make_unique<PDEThread>(bstring((dir + name).c_str()), nullptr);
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    thread->runjob(0);
    // The process's processor time counts this thread's waiting too: it looks seldom.
    while (thread->state.load() != pdeidle || !thread->problem)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu =
        double(cpu1.tv_sec - cpu0.tv_sec) + 1e-9 * double(cpu1.tv_nsec - cpu0.tv_nsec);
    if (thread->problem && !thread->failed.load()) read(*thread->problem);
    thread->close();
    thread->wait();
    thread.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return cpu;
}

// The child's work: one whole run in-process, measured.
outcome run_case(bool adaptive, int32_t ngrid, int32_t workers, int32_t order = 2,
                 bool compare = true) {
    outcome out;
    char pattern[] = "/tmp/tervane_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return out;
    const std::string dir = std::string(made) + "/";
    {
        std::ofstream file(dir + "job.pde");
        file << script(adaptive, ngrid, order);
    }
    silentmode.store(true);
    runlink::switches sw;
    sw.silent = true;
    sw.threads = workers;
    runlink::set_switches(sw);
    auto thread = std::make_unique<PDEThread>(bstring((dir + "job.pde").c_str()), nullptr);
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    thread->runjob(0);
    // A new thread has no problem record until its run defines one: the run has ended when
    // the thread is idle with a record. The process's processor time counts this thread's
    // waiting too: it looks seldom.
    while (thread->state.load() != pdeidle || !thread->problem)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    out.wall = seconds_since(start);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    out.cpu = double(cpu1.tv_sec - cpu0.tv_sec) + 1e-9 * double(cpu1.tv_nsec - cpu0.tv_nsec);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    out.peak_mb = double(usage.ru_maxrss) / 1024;
    if (thread->problem && !thread->failed.load()) {
        pderec &p = *thread->problem;
        out.ok = 1;
        out.l2 = l2_error(p);
        out.unknowns = system_of(p).total_unknowns;
        out.grids = solution_of(p).grid;
        if (compare) compare_solvers(p, out);
    }
    thread->close();
    thread->wait();
    thread.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

// Runs the case in a child process and reads its outcome back through a pipe.
outcome in_child(bool adaptive, int32_t ngrid, int32_t workers, int32_t order = 2,
                 bool compare = true) {
    return in_child_process<outcome>(
        [&] { return run_case(adaptive, ngrid, workers, order, compare); });
}

void report(benchmark::State &state, const outcome &out) {
    state.counters["cpu_s"] = out.cpu;
    state.counters["L2"] = out.l2;
    state.counters["grids"] = out.grids;
    state.counters["unknowns"] = out.unknowns;
    state.counters["peak_MB"] = out.peak_mb;
    state.counters["bytes/unknown"] =
        out.unknowns > 0 ? out.peak_mb * 1024 * 1024 / out.unknowns : 0;
    state.counters["own_cg_s"] = out.own_solve;
    state.counters["own_cg_it"] = out.own_iterations;
    state.counters["ldlt_s"] = out.ldlt;
    state.counters["eigen_cg_s"] = out.eigen_cg;
    state.counters["eigen_cg_it"] = out.cg_iterations;
    state.counters["ref_wall_s"] = reference_wall_seconds;
    state.counters["ref_L2"] = reference_l2_error;
    state.counters["ref_peak_MB"] = reference_peak_mb;
    if (!out.ok) state.SkipWithError("the run failed");
}

// Arguments: NGRID of the fixed mesh, workers.
void BM_FixedMesh(benchmark::State &state) {
    outcome out;
    for (auto _ : state) {
        out = in_child(false, int32_t(state.range(0)), int32_t(state.range(1)));
        state.SetIterationTime(out.wall);
    }
    report(state, out);
}
BENCHMARK(BM_FixedMesh)
    ->Args({40, 8})
    ->Args({40, 1})
    ->Args({120, 1})
    ->Args({120, 8})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: workers.
void BM_Adaptive(benchmark::State &state) {
    outcome out;
    for (auto _ : state) {
        out = in_child(true, 0, int32_t(state.range(0)));
        state.SetIterationTime(out.wall);
    }
    report(state, out);
}
BENCHMARK(BM_Adaptive)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- the boundary layer, direct beside iterative ----------------------------------------------

// A convection-dominated boundary layer, div(0.01 grad(u)) - dx(u) = 0 on 1 x 0.5 with u = 0 and
// 1 on the short sides, refined to ERRLIM 1e-4 (about 5 300 nodes on its last grid): a
// nonsymmetric system, solved once with DIRECT = ON (the sparse factorisation) and once with
// the iterative solver the run chooses. Both are whole silent runs in a child process each, on
// one worker; the figures are their processor times, and their answers at (0.9, 0.25) agree.
struct layer_outcome {
    double cpu = 0, near = 0;
    int32_t unknowns = 0, grids = 0, ok = 0;
};

layer_outcome run_layer(bool direct) {
    layer_outcome out;
    const std::string text =
        std::string("TITLE 'Boundary layer'\nSELECT\n  ERRLIM = 1e-4\n") +
        (direct ? "  DIRECT = ON\n" : "") +
        "VARIABLES\n  u\nEQUATIONS\n  div(0.01*grad(u)) - dx(u) = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0)\n    NATURAL(u) = 0 LINE TO (1, 0)\n"
        "    VALUE(u) = 1 LINE TO (1, 0.5)\n    NATURAL(u) = 0 LINE TO (0, 0.5)\n"
        "    VALUE(u) = 0 LINE TO CLOSE\nEND\n";
    out.cpu = silent_run("layer.pde", text, [&](pderec &p) {
        compmesh &m = *p.mesh;
        // The value at the node nearest (0.9, 0.25).
        const dvector &u = solution_of(p).values[1];
        double best = 1e300;
        for (int32_t n = 1; n <= m.NODES && n <= u.length(); ++n) {
            const double dx = m.POS[n].x - 0.9, dy = m.POS[n].y - 0.25, d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                out.near = u[n];
            }
        }
        out.unknowns = system_of(p).total_unknowns;
        out.grids = solution_of(p).grid;
        out.ok = solution_of(p).converged != 0;
    });
    return out;
}

layer_outcome layer_in_child(bool direct) {
    return in_child_process<layer_outcome>([direct] { return run_layer(direct); });
}

void BM_BoundaryLayerDirectBesideIterative(benchmark::State &state) {
    layer_outcome direct, iterative;
    for (auto _ : state) {
        direct = layer_in_child(true);
        iterative = layer_in_child(false);
        state.SetIterationTime(direct.cpu);
    }
    const double ratio = iterative.cpu > 0 ? direct.cpu / iterative.cpu : 0;
    state.counters["direct_cpu_s"] = direct.cpu;
    state.counters["iterative_cpu_s"] = iterative.cpu;
    state.counters["ratio"] = ratio;
    state.counters["unknowns"] = direct.unknowns;
    std::printf("boundary layer: DIRECT %.3f s cpu (%d unknowns, %d grids, u near the outflow "
                "%.8g), iterative %.3f s cpu (%d unknowns, %d grids, %.8g), ratio %.2f\n",
                direct.cpu, direct.unknowns, direct.grids, direct.near, iterative.cpu,
                iterative.unknowns, iterative.grids, iterative.near, ratio);
    if (!direct.ok || !iterative.ok) state.SkipWithError("a run failed");
}
BENCHMARK(BM_BoundaryLayerDirectBesideIterative)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- the eigenvalue case beside FreeFEM ------------------------------------------------------

// The 4 lowest Dirichlet eigenvalues of the unit square, 2, 5, 5 and 8 pi^2, on quadratic cells
// of about 17 000 unknowns, to about 1e-6 relative: ours on a fixed mesh (NGRID 60, 17 009
// nodes) as a whole silent run in a child process, Debian's freefem++ as a subprocess on its
// 64 x 64 square (16 641 unknowns) with its shift-and-invert eigenvalue solver. Both figures
// are processor times of the whole run (reading, meshing, assembly, eigenvalues); the largest
// relative error of the four eigenvalues shows that the accuracy is the same. freefem++ is
// installed with apt-get when missing; the product never links it.
constexpr double drum_exact[4] = {2, 5, 5, 8}; // times pi^2

struct eigen_outcome {
    double cpu = 0, worst = 0;
    int32_t unknowns = 0, ok = 0;
};

double worst_error(const double *values, int32_t count) {
    double worst = 0;
    for (int32_t i = 0; i < 4 && i < count; ++i) {
        const double exact = drum_exact[i] * std::numbers::pi * std::numbers::pi;
        worst = std::max(worst, std::fabs(values[i] - exact) / exact);
    }
    return count >= 4 ? worst : 1;
}

eigen_outcome run_drum() {
    eigen_outcome out;
    const std::string text =
        "TITLE 'Drum'\nSELECT\n  MODES = 4\n  ERRLIM = 1e-5\n  REGRID = OFF\n  NGRID = 60\n"
        "VARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    out.cpu = silent_run("drum.pde", text, [&](pderec &p) {
        double values[4] = {};
        const int32_t count = std::min(p.eigenvalues.length(), 4);
        for (int32_t i = 1; i <= count; ++i)
            values[i - 1] = p.eigenvalues[i];
        out.worst = worst_error(values, count);
        out.unknowns = system_of(p).total_unknowns;
        out.ok = count == 4;
    });
    return out;
}

eigen_outcome drum_in_child() {
    return in_child_process<eigen_outcome>([] { return run_drum(); });
}

int32_t command_status(const std::string &command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// FreeFEM's command-line program, installed with apt-get when it is not there.
bool freefem_available() {
    const std::string check = "command -v FreeFem++-nw > /dev/null 2>&1";
    if (command_status(check) == 0) return true;
    std::printf("  freefem++ is not installed: apt-get install freefem++\n");
    std::fflush(stdout);
    const std::string install = "DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                                "--no-install-recommends freefem++ > /dev/null 2>&1";
    if (command_status(install) != 0)
        command_status("apt-get update -q > /dev/null 2>&1 && " + install);
    return command_status(check) == 0;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

eigen_outcome run_freefem() {
    eigen_outcome out;
    if (!freefem_available()) return out;
    char pattern[] = "/tmp/tervane_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return out;
    const std::string dir = std::string(made) + "/";
    {
        std::ofstream file(dir + "drum.edp");
        file << "int n = 64;\nmesh Th = square(n, n);\nfespace Vh(Th, P2);\nVh u, v;\n"
                "varf a(u, v) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) + on(1, 2, 3, 4, u = 0);\n"
                "varf b(u, v) = int2d(Th)(u*v);\n"
                "matrix A = a(Vh, Vh, solver = sparsesolver);\n"
                "matrix B = b(Vh, Vh, solver = CG, eps = 1e-20);\n"
                "real[int] ev(4);\nVh[int] eV(4);\n"
                "int k = EigenValue(A, B, sym = true, sigma = 0, value = ev, vector = eV, "
                "tol = 1e-10, maxit = 0, ncv = 0);\n"
                "cout.precision(12);\ncout << \"unknowns \" << Vh.ndof << endl;\n"
                "for (int i = 0; i < 4; i++) cout << \"eigenvalue \" << ev[i] << endl;\n";
    }
    const double before = children_cpu_seconds();
    const int status =
        command_status("cd '" + dir + "' && FreeFem++-nw -nw -v 0 drum.edp > drum.out 2>&1");
    out.cpu = children_cpu_seconds() - before;
    std::ifstream in(dir + "drum.out");
    std::string word;
    double values[4] = {};
    int32_t count = 0;
    while (in >> word) {
        if (word == "unknowns") in >> out.unknowns;
        if (word == "eigenvalue" && count < 4) in >> values[count++];
    }
    out.worst = worst_error(values, count);
    out.ok = status == 0 && count == 4;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

void BM_EigenDrumBesideFreeFem(benchmark::State &state) {
    eigen_outcome own, reference;
    for (auto _ : state) {
        own = drum_in_child();
        reference = run_freefem();
        state.SetIterationTime(own.cpu);
    }
    state.counters["cpu_s"] = own.cpu;
    state.counters["unknowns"] = own.unknowns;
    state.counters["worst_rel_err"] = own.worst;
    state.counters["freefem_cpu_s"] = reference.cpu;
    state.counters["freefem_unknowns"] = reference.unknowns;
    state.counters["freefem_worst_rel_err"] = reference.worst;
    const double ratio = reference.ok && reference.cpu > 0 ? own.cpu / reference.cpu : 0;
    state.counters["ratio"] = ratio;
    std::printf("eigenvalues of the unit square: tervane %.3f s cpu (%d unknowns, worst relative "
                "error %.2e), freefem++ %.3f s cpu (%d unknowns, %.2e)%s, ratio %.2f\n",
                own.cpu, own.unknowns, own.worst, reference.cpu, reference.unknowns,
                reference.worst, reference.ok ? "" : " [freefem++ did not run]", ratio);
    if (!own.ok) state.SkipWithError("the run failed");
}
BENCHMARK(BM_EigenDrumBesideFreeFem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the Poisson case beside FreeFEM ---------------------------------------------------------

// The headline problem at an L2 error below 1e-7: ours on P2 cells with NGRID 120 (67 285
// unknowns) on one worker, freefem++ on P2 over its 144 x 144 square (83 521 unknowns) with
// its default direct solver and the error measured by a 10th-order rule. Ours is measured
// twice: in-process (the child of run_case, whose peak leaves out what the program adds
// around the run) and as the program itself, `tervane -S` in a process of its own, with the
// processor time and peak resident memory that wait4 gives for it (what /usr/bin/time -v
// reports). The ratios are those of the two whole programs.
constexpr int32_t poisson_ngrid = 120;
constexpr int32_t freefem_poisson_n = 144;

struct process_outcome {
    double cpu = 0, peak_mb = 0;
    int32_t status = -1;
};

// Runs argv in dir with the toolkit held off the screen, its output into log, and measures
// the process (and whatever it waited for) from its end.
process_outcome run_measured(const std::string &dir, const std::vector<std::string> &args,
                             const std::string &log) {
    process_outcome out;
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return out;
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The program keeps its settings under HOME: the bench leaves the user's alone.
        setenv("HOME", dir.c_str(), 1);
        FILE *sink = std::freopen(log.c_str(), "w", stdout);
        if (sink) dup2(fileno(stdout), 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return out;
    out.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    out.peak_mb = double(usage.ru_maxrss) / 1024;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

#ifdef TERVANE_PATH
process_outcome run_program(int32_t ngrid) {
    process_outcome out;
    char pattern[] = "/tmp/tervane_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return out;
    const std::string dir = std::string(made) + "/";
    {
        std::ofstream file(dir + "job.pde");
        file << script(false, ngrid);
    }
    out = run_measured(dir, {TERVANE_PATH, "-S", dir + "job.pde"}, dir + "job.out");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}
#endif

struct freefem_outcome {
    process_outcome run;
    double l2 = 0;
    int32_t unknowns = 0, ok = 0;
};

freefem_outcome run_freefem_poisson(int32_t n) {
    freefem_outcome out;
    if (!freefem_available()) return out;
    char pattern[] = "/tmp/tervane_bench_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) return out;
    const std::string dir = std::string(made) + "/";
    {
        std::ofstream file(dir + "poisson.edp");
        file << "int n = " << n
             << ";\nmesh Th = square(n, n);\nfespace Vh(Th, P2);\nVh u, v;\n"
                "func f = 2*pi^2*sin(pi*x)*sin(pi*y);\nfunc ue = sin(pi*x)*sin(pi*y);\n"
                "solve poisson(u, v) = int2d(Th)(dx(u)*dx(v) + dy(u)*dy(v)) - int2d(Th)(f*v)"
                " + on(1, 2, 3, 4, u = 0);\n"
                "real err = sqrt(int2d(Th, qforder = 10)((u - ue)^2));\n"
                "cout.precision(12);\ncout << \"unknowns \" << Vh.ndof << endl;\n"
                "cout << \"l2error \" << err << endl;\n";
    }
    out.run =
        run_measured(dir, {"FreeFem++-nw", "-nw", "-v", "0", "poisson.edp"}, dir + "poisson.out");
    std::ifstream in(dir + "poisson.out");
    std::string word;
    while (in >> word) {
        if (word == "unknowns") in >> out.unknowns;
        if (word == "l2error") in >> out.l2;
    }
    out.ok = out.run.status == 0 && out.unknowns > 0 && out.l2 > 0;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return out;
}

void BM_PoissonBesideFreeFem(benchmark::State &state) {
    outcome own;
    process_outcome program;
    freefem_outcome reference;
    for (auto _ : state) {
        own = in_child(false, poisson_ngrid, 1, 2, false);
#ifdef TERVANE_PATH
        program = run_program(poisson_ngrid);
#endif
        reference = run_freefem_poisson(freefem_poisson_n);
        state.SetIterationTime(program.status == 0 ? program.cpu : own.cpu);
    }
    const bool whole = program.status == 0;
    const double cpu_ratio = reference.ok && whole ? program.cpu / reference.run.cpu : 0;
    const double peak_ratio = reference.ok && whole ? program.peak_mb / reference.run.peak_mb : 0;
    state.counters["cpu_s"] = own.cpu;
    state.counters["L2"] = own.l2;
    state.counters["unknowns"] = own.unknowns;
    state.counters["peak_MB"] = own.peak_mb;
    state.counters["program_cpu_s"] = program.cpu;
    state.counters["program_peak_MB"] = program.peak_mb;
    state.counters["freefem_cpu_s"] = reference.run.cpu;
    state.counters["freefem_L2"] = reference.l2;
    state.counters["freefem_unknowns"] = reference.unknowns;
    state.counters["freefem_peak_MB"] = reference.run.peak_mb;
    state.counters["cpu_ratio"] = cpu_ratio;
    state.counters["peak_ratio"] = peak_ratio;
    std::printf("P2 Poisson at L2 <= 1e-7: tervane %.3f s cpu in-process, %.3f s as the program "
                "(%d unknowns, L2 %.2e), peak %.1f MB in-process, %.1f MB the program%s; "
                "freefem++ %.3f s cpu (%d unknowns, L2 %.2e), peak %.1f MB%s; ratios %.2f cpu, "
                "%.2f peak\n",
                own.cpu, program.cpu, own.unknowns, own.l2, own.peak_mb, program.peak_mb,
                whole ? "" : " [the program did not run]", reference.run.cpu, reference.unknowns,
                reference.l2, reference.run.peak_mb, reference.ok ? "" : " [freefem++ did not run]",
                cpu_ratio, peak_ratio);
    if (!own.ok) state.SkipWithError("the run failed");
}
BENCHMARK(BM_PoissonBesideFreeFem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time per unknown of the whole run in-process on P1 cells, one worker, at about
// 16 000 unknowns (NGRID 120) and about a million (NGRID 920): a cost that grows faster than
// the unknowns shows up as the ratio of the second to the first.
double small_per_unknown_us = 0;

void BM_TimePerUnknown(benchmark::State &state) {
    outcome out;
    for (auto _ : state) {
        out = in_child(false, int32_t(state.range(0)), 1, 1, false);
        state.SetIterationTime(out.cpu);
    }
    const double per_unknown = out.unknowns > 0 ? 1e6 * out.cpu / out.unknowns : 0;
    if (state.range(0) == 120) small_per_unknown_us = per_unknown;
    const double growth = small_per_unknown_us > 0 ? per_unknown / small_per_unknown_us : 0;
    state.counters["cpu_s"] = out.cpu;
    state.counters["unknowns"] = out.unknowns;
    state.counters["L2"] = out.l2;
    state.counters["peak_MB"] = out.peak_mb;
    state.counters["us/unknown"] = per_unknown;
    char beside[64] = "";
    if (state.range(0) != 120 && growth > 0)
        std::snprintf(beside, sizeof beside, ", %.2fx that at NGRID 120", growth);
    std::printf("P1 Poisson, NGRID %d: %d unknowns, %.3f s cpu, %.2f us per unknown%s\n",
                int32_t(state.range(0)), out.unknowns, out.cpu, per_unknown, beside);
    if (!out.ok) state.SkipWithError("the run failed");
}
BENCHMARK(BM_TimePerUnknown)
    ->Arg(120)
    ->Arg(920)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
