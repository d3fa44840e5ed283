// The solver core's matrix: its hooks routed to the owning run, and the block-inverse
// preconditioner.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/progress.h"
#include "baselib/text/datetime.h"
#include "fem/femfixture.h"
#include "fem/structure/cmatrix.h"
#include "fem/structure/systemrec.h"
#include "mesh/meshfixture.h"
#include "problem/runthread.h"

using namespace femtest;

namespace {

// A run's thread as far as the record reaches it: a progress bar and an interrupt word.
struct bare_thread : run_thread {
    Progress bar;
    std::atomic<int32_t> word{interrupt_none};
    bare_thread() { interrupt = &word; }
    void now(datetime &stamp) const override { stamp.time = 0; }
    void log_elapsed_time(const char *, const char *) override {}
    PDEPanel *plot_panel() override { return nullptr; }
    SidePanel *side_panel() override { return nullptr; }
    Progress *progress() override { return &bar; }
    void status_changed(pderec &, int32_t) override {}
    void export_not_written(const char *, int) override {}
    void show_threads(int32_t) override {}
    void clear_status_plots() override {}
    void save_modified(const char *) override {}
    bool scalar_notice() override { return false; }
    bool finish_notice() override { return false; }
};

// The convergence plot: the points it was given, with the progress bar's total at each.
struct recording_plot : convergence_display {
    Progress *bar = nullptr;
    std::vector<float> values;
    std::vector<int32_t> totals;
    void append_value(float value) override {
        values.push_back(value);
        totals.push_back(bar ? bar->total() : -1);
    }
};

// The 1D Laplacian with a small shift: symmetric positive definite, and slow enough to solve
// without a preconditioner that a stopped solve is plainly short.
void laplacian(SparseMx &a, int32_t n) {
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        if (i > 1) a.store(i, i - 1, -1.0);
        a.store(i, i, 2.001);
        if (i < n) a.store(i, i + 1, -1.0);
    }
}

struct solve_result {
    bool converged = false;
    int32_t iterations = 0;
    double residual = 0;
};

solve_result solve(cmatrix &a) {
    const int32_t n = a.count;
    dvector x, b, y;
    x.create(n, n);
    b.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        b[i] = std::sin(0.1 * i);
    dvectorpool pool(4, 16);
    sparsecg cg;
    cg.pool = &pool;
    cg.method = 0;
    cg.precond = 0;
    cg.rtol = 1e-10;
    cg.atol = 0;
    cg.maxit = 2000;
    solve_result r;
    r.converged = cg.cg(a, x, b);
    r.iterations = cg.iterations;
    a.mv_serial(y, x);
    for (int32_t i = 1; i <= n; ++i)
        r.residual = std::max(r.residual, std::fabs(y[i] - b[i]));
    return r;
}

} // namespace

// Without an owner the matrix solves as the plain matrix does and never stops early; owned by
// a run whose stop level says "Stop Solver" (106) the iterative solve stops at once, while
// "Finish Modes" (105) does not stop it.
TEST(SystemMatrix, StopLevelOfTheOwnerStopsTheIterativeSolver) {
    cmatrix a;
    laplacian(a, 300);
    solve_result free_run = solve(a);
    EXPECT_TRUE(free_run.converged);
    EXPECT_GT(free_run.iterations, 50);
    EXPECT_LT(free_run.residual, 1e-6);
    EXPECT_FALSE(a.stop_requested());

    fem_problem f;
    a.owner = &f.pd;
    f.pd.stop_request = 105;
    EXPECT_FALSE(a.stop_requested());
    EXPECT_EQ(solve(a).iterations, free_run.iterations);
    f.pd.stop_request = 106;
    EXPECT_TRUE(a.stop_requested());
    solve_result stopped = solve(a);
    EXPECT_EQ(stopped.iterations, 1);
}

// The progress of a solve goes to the run's progress bar (the solver's label and its
// iteration limit, cleared to an empty step of 100 at the end), its convergence to the run's
// plot, and an end request of the user leaves the solve as an exception.
TEST(SystemMatrix, HooksReachTheRunsProgressPlotAndInterrupts) {
    bare_thread thread;
    pderec p(&thread, bstring("job"), bstring(""), 1, true);
    systemrec &s = system_of(p);
    EXPECT_EQ(s.jacobian.owner, &p);
    recording_plot plot;
    plot.bar = &thread.bar;
    s.display = &plot;
    cmatrix &a = s.jacobian;
    laplacian(a, 200);
    solve_result r = solve(a);
    EXPECT_TRUE(r.converged);
    ASSERT_GE(plot.values.size(), 2u);
    EXPECT_EQ(plot.values.front(), 1.0f);
    EXPECT_EQ(plot.totals.front(), 2000);
    EXPECT_EQ(thread.bar.total(), 100);
    progress_view view;
    ASSERT_TRUE(thread.bar.take_view(view));
    EXPECT_EQ(view.title, "");

    a.progress_begin("Factoring", 40);
    a.progress_step(0, 17);
    EXPECT_EQ(thread.bar.total(), 40);
    EXPECT_EQ(thread.bar.current(), 17);

    thread.word = interrupt_end;
    auto [message, kind] = raised([&] { solve(a); });
    EXPECT_EQ(kind, rt_end_run);
    EXPECT_EQ(thread.word.load(), interrupt_none);
}

namespace {

// A matrix with node blocks of the given sizes, coupled to each other and to the dense rows
// after them, each block symmetric and diagonally dominant.
void block_matrix(SparseMx &a, const std::vector<int32_t> &sizes, int32_t extra, uint32_t seed) {
    int32_t n = extra;
    for (int32_t s : sizes)
        n += s;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1, 1);
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= i; ++j) {
            double v = value(random);
            if (i == j) v = 3.0 * n + v;
            a.store(i, j, v);
            a.store(j, i, v);
        }
}

} // namespace

// Each node block of P is the inverse of A's block (with root set, P_b A_b P_b = I); a node
// with no unknowns has no rows; every row after the blocks has one diagonal entry: 1 for a
// zero extra diagonal, 1/d or 1/sqrt(d) otherwise.
TEST(SystemMatrix, BlockInversePreconditioner) {
    const std::vector<int32_t> sizes = {2, 0, 3, 1, 0, 2};
    for (bool root : {false, true}) {
        SCOPED_TRACE(root);
        cmatrix a;
        block_matrix(a, sizes, 2, 13);
        bvector blocks;
        blocks.create(int32_t(sizes.size()), int32_t(sizes.size()));
        for (size_t k = 0; k < sizes.size(); ++k)
            blocks[int32_t(k) + 1] = uint8_t(sizes[k]);
        dvector extra;
        extra.create(2, 2);
        extra[1] = 0;
        extra[2] = 4;
        SparseMx p;
        p.resize(3, 3); // an old pattern is replaced
        p.store(1, 3, 5.0);
        a.diag_bip(p, extra, blocks, int32_t(sizes.size()), root);
        ASSERT_EQ(p.count, a.count);
        int32_t o = 0;
        for (int32_t s : sizes) {
            if (s == 0) continue;
            dmatrix ab, pb;
            ab.Create(s, s, 0);
            pb.Create(s, s, 0);
            for (int32_t i = 1; i <= s; ++i) {
                ASSERT_EQ(p.row[o + i].length(), s);
                for (int32_t j = 1; j <= s; ++j) {
                    EXPECT_EQ(p.row[o + i].index(j), o + j);
                    ab(i, j) = a.get(o + i, o + j);
                    pb(i, j) = p.get(o + i, o + j);
                }
            }
            dmatrix product, twice;
            product.Product(pb, ab);
            if (root) {
                twice.Product(product, pb);
                product.Assign(twice);
            }
            for (int32_t i = 1; i <= s; ++i)
                for (int32_t j = 1; j <= s; ++j)
                    EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-12);
            o += s;
        }
        ASSERT_EQ(o, a.count - 2);
        for (int32_t i = o + 1; i <= a.count; ++i)
            ASSERT_EQ(p.row[i].length(), 1);
        EXPECT_EQ(p.get(o + 1, o + 1), 1.0);
        EXPECT_EQ(p.get(o + 2, o + 2), root ? 0.5 : 0.25);
    }
}

// A singular block stops the build: the debug stream names the block row and its rows, and
// the error names the node row.
TEST(SystemMatrix, ASingularBlockNamesItsNodeRow) {
    cmatrix a;
    a.resize(4, 4);
    a.store(1, 1, 2.0);
    a.store(2, 3, 1.0); // the block of rows 2-3 is singular: [[0, 1], [0, 0]]
    a.store(2, 1, 1.0);
    a.store(4, 4, 1.0);
    bvector blocks;
    blocks.create(4, 4);
    blocks[1] = 1;
    blocks[2] = 0;
    blocks[3] = 2;
    blocks[4] = 1;
    dvector extra;
    SparseMx p;
    std::pair<std::string, int32_t> error;
    std::string written = meshtest::debug_written(
        [&] { error = raised([&] { a.diag_bip(p, extra, blocks, 4, false); }); });
    EXPECT_EQ(error.first, "The Linear System Solver has encountered\n a Singular Diagonal Block "
                           "at Node Row 3.\nAn equation has collapsed to 0=0\n");
    EXPECT_EQ(written.rfind("SINGULAR DIAGONAL AT BLOCK ROW 3 (2-3)!\n", 0), 0u);
}
