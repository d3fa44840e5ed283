// The cache of FIT records: closure of dependency lists, validation in dependency order with
// the values asked for, invalidation by level and variable, and records computed on pool
// workers, which never write the problem's results.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <cmath>
#include <vector>

#include "fem/fitting/fitfixture.h"

using namespace fittest;

namespace {

nvector list_of(std::initializer_list<int32_t> records) {
    nvector list;
    list.create(0, 8);
    for (int32_t k : records)
        list.append(uint16_t(k));
    return list;
}

std::vector<int32_t> as_vector(const nvector &list) {
    return std::vector<int32_t>(list.begin(), list.end());
}

} // namespace

// The closure appends what each listed record depends on, breadth first, each record once.
TEST(FitValidation, ClosureIsBreadthFirst) {
    fit_problem f(2);
    const int32_t a = f.record(treeops::globalmax, x_leaf());
    const int32_t b = f.record(treeops::globalmax, x_leaf());
    const int32_t c = f.record(treeops::globalmax, x_leaf());
    const int32_t d = f.record(treeops::globalmax, x_leaf());
    f.table()[d].deps = list_of({b, c});
    f.table()[c].deps = list_of({a});
    f.table()[b].deps = list_of({a});
    nvector list = list_of({d});
    f.fits->fit_closure(list);
    EXPECT_EQ(as_vector(list), (std::vector<int32_t>{d, b, c, a}));
}

// A FIT of a FIT computes the inner one first, whichever the list names.
TEST(FitValidation, AFitOfAFitComputesTheInnerOneFirst) {
    fit_problem f(4);
    const int32_t inner = f.record(treeops::fitfun, restest::linear(1, 2, -1));
    const int32_t outer =
        f.record(treeops::fitfun, mul(num(3), record_leaf(treeops::fitfun, inner)));
    f.table()[outer].deps = list_of({inner});
    f.validate({outer});
    ASSERT_TRUE(f.valid(inner));
    ASSERT_TRUE(f.valid(outer));
    const compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n)
        EXPECT_NEAR(f.nodal(outer)[n], 3 * (1 + 2 * m.POS[n].x - m.POS[n].y), 1e-6);
}

// After the dependencies (computed with the current solution) the record itself is computed
// with the values the list was validated for: a plotted eigenmode's SAVE is that mode's.
TEST(FitValidation, ARecordIsComputedWithTheValuesAskedFor) {
    fit_problem f(3);
    const int32_t peak = f.record(treeops::globalmax, restest::var(1));
    const int32_t saved =
        f.record(treeops::SAVE, add(restest::var(1), record_leaf(treeops::globalmax, peak)));
    f.table()[saved].deps = list_of({peak});
    dvector2 mode;
    mode.Resize(1, 1);
    mode[1].resize(f.mesh().NODES, f.mesh().NODES);
    mode[1].fill(100.0);
    f.validate({saved}, 0, &mode);
    double current_peak = -1e300;
    for (int32_t n = 1; n <= f.mesh().NODES; ++n)
        current_peak = std::fmax(current_peak, f.values[1][n]);
    EXPECT_EQ(f.data().global_values[peak], current_peak);
    for (int32_t n = 1; n <= f.mesh().NODES; ++n)
        EXPECT_DOUBLE_EQ(f.nodal(saved)[n], 100 + current_peak) << n;
}

// A new mesh makes every record stale; a new solution those of variables, eigenvalues and
// time; a pass of one variable only those that refer to it. A time integral is made current
// by a list without changing its value.
TEST(FitValidation, InvalidationLevelsAndVariables) {
    fit_problem f(2);
    const int32_t constant = f.record(treeops::globalmax, num(1), {}, 1);
    const int32_t spatial = f.record(treeops::globalmax, x_leaf(), {}, 2);
    const int32_t of_u = f.record(treeops::globalmax, restest::var(1), {}, 3);
    const int32_t of_v = f.record(treeops::globalmax, num(2), {}, 3);
    const int32_t eigen = f.record(treeops::globalmax, num(3), {}, 4);
    const int32_t timed = f.record(treeops::globalmax, t_leaf(), {}, 1, 2);
    const int32_t integral = f.record(treeops::timeint, num(1), {}, 3, 2);
    f.table()[of_u].vars = list_of({1});
    f.table()[of_v].vars = list_of({2});
    const std::vector<int32_t> all{constant, spatial, of_u, of_v, eigen, timed, integral};
    f.data().global_values[integral] = 5.5;
    auto validate_all = [&] {
        f.validate({constant, spatial, of_u, of_v, eigen, timed, integral});
        for (int32_t k : all)
            ASSERT_TRUE(f.valid(k)) << k;
    };
    auto stale = [&] {
        std::vector<int32_t> out;
        for (int32_t k : all)
            if (!f.valid(k)) out.push_back(k);
        return out;
    };
    validate_all();
    EXPECT_EQ(f.data().global_values[integral], 5.5);
    f.fits->invalidate_fits(3, 0);
    EXPECT_EQ(stale(), (std::vector<int32_t>{of_u, of_v, eigen, timed, integral}));
    validate_all();
    f.fits->invalidate_fits(3, 1);
    EXPECT_EQ(stale(), (std::vector<int32_t>{of_u}));
    validate_all();
    f.fits->invalidate_fits(1, 0);
    EXPECT_EQ(stale(), all);
    validate_all();
    EXPECT_EQ(f.data().global_values[integral], 5.5);
}

// Records that refer to time integrals are refused in the equations.
TEST(FitValidation, TimeIntegralsAreRefusedInTheEquations) {
    fit_problem f(2);
    const int32_t k = f.record(treeops::timeint, num(1), {}, 3, 2);
    f.pd.formulation->facts.equation_fits = list_of({k});
    auto [message, kind] = femtest::raised([&] { f.fits->close_equation_fits(*f.pd.formulation); });
    EXPECT_NE(message.find("Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\n"
                           "Use a SCALAR VARIABLE"),
              std::string::npos)
        << message;
}

// SAVE and LUMP on eight workers give what one thread gives.
TEST(FitValidation, SaveAndLumpOnTheWorkers) {
    fit_problem f(8, basisfun::tri6, 0.5, 13);
    tree *e = add(mul(restest::var(1), x_leaf()), y_leaf());
    const int32_t save = f.record(treeops::SAVE, e);
    const int32_t lump = f.record(treeops::LUMP, trees::copy_tree(e).release());
    f.validate({save, lump});
    dvector serial_save, serial_lump;
    serial_save.assign(f.nodal(save));
    serial_lump.assign(f.nodal(lump));
    restest::worker_pool workers(8, 2);
    f.sys().pool = &workers.pool;
    f.fits->invalidate_fits(1, 0);
    f.validate({save, lump});
    EXPECT_TRUE(restest::same_bits(f.nodal(save), serial_save));
    EXPECT_TRUE(restest::same_bits(f.nodal(lump), serial_lump));
    f.sys().pool = nullptr;
}

namespace {

// Each worker reads an argument-dependent maximum under its own function argument, and a
// stale shared one, through its own evaluator.
struct reading {
    fit_problem *problem;
    int32_t argdep, stale;
    std::vector<double> argument, seen, seen_stale;
    std::atomic<int32_t> failures{0};
};

constexpr int32_t function_id = 3;

void read_job(void *argument, int32_t first, int32_t last, int32_t) {
    reading &r = *static_cast<reading *>(argument);
    trvnTLS &tls = *trvnTLS::current();
    evaluator &ev = tls.evaluators[0];
    ev.bind_data(*r.problem->pd.data); // workers read the problem's view, never refresh it
    ev.setup(tls.elements[0], tls.locators[0], r.problem->mesh());
    tree *leaf = record_leaf(treeops::globalmax, r.argdep);
    tree *other = record_leaf(treeops::globalmax, r.stale);
    try {
        for (int32_t i = first; i <= last; ++i) {
            ev.function_ids.resize(0, 4);
            ev.function_ids.append(function_id);
            ev.frames.Resize(1, 4);
            ev.frames[1].resize(0, 4);
            ev.frames[1].append(r.argument[size_t(i - 1)]);
            r.seen[size_t(i - 1)] = ev.value(leaf);
            r.seen_stale[size_t(i - 1)] = ev.value(other);
        }
    } catch (...) {
        r.failures.fetch_add(1);
    }
    trees::destroy_tree(leaf);
    trees::destroy_tree(other);
}

} // namespace

// Eight workers reading an argument-dependent record and a stale one each compute them with
// their own evaluators: the values one thread finds, and the shared results untouched.
TEST(FitValidation, WorkersComputeRecordsForThemselves) {
    fit_problem f(4, basisfun::tri3, 0, 2);
    tree *scaled = mul(new tree(treeops::fargop, int16_t(function_id * 16 + 1)), x_leaf());
    const int32_t argdep = f.record(treeops::globalmax, scaled);
    const int32_t stale = f.record(treeops::globalmin, sub(x_leaf(), y_leaf()));
    f.data().global_argdep[argdep] = 1;
    f.data().global_values[argdep] = 1234;
    f.data().global_values[stale] = 4321;
    reading r{&f, argdep, stale, {}, {}, {}, {}};
    for (int32_t i = 1; i <= 64; ++i)
        r.argument.push_back(i % 2 ? double(i) : -double(i));
    r.seen.assign(64, 0);
    r.seen_stale.assign(64, 0);
    restest::worker_pool workers(8, 2);
    f.pd.evaluation_data(); // as the solver thread does before it dispatches
    workers.pool.dispatch(read_job, &r, 64, "readers");
    EXPECT_EQ(r.failures.load(), 0);
    for (int32_t i = 1; i <= 64; ++i) {
        // max over the square of a x: a at x = 1 for a > 0, 0 at x = 0 otherwise.
        const double a = r.argument[size_t(i - 1)];
        EXPECT_EQ(r.seen[size_t(i - 1)], a > 0 ? a : 0) << i;
        EXPECT_EQ(r.seen_stale[size_t(i - 1)], -1) << i;
    }
    EXPECT_FALSE(f.valid(argdep));
    EXPECT_FALSE(f.valid(stale));
    EXPECT_EQ(f.data().global_values[argdep], 1234);
    EXPECT_EQ(f.data().global_values[stale], 4321);
    // On the solver thread the stale record is computed and kept; the argument-dependent one
    // never is.
    evaluator &ev = trvnTLS::current()->evaluators[0];
    ev.bind_problem(&f.pd);
    ev.setup(trvnTLS::current()->elements[0], trvnTLS::current()->locators[0], f.mesh());
    tree *leaf = record_leaf(treeops::globalmin, stale);
    EXPECT_EQ(ev.value(leaf), -1);
    trees::destroy_tree(leaf);
    EXPECT_TRUE(f.valid(stale));
    EXPECT_EQ(f.data().global_values[stale], -1);
}
