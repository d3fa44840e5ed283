/*
 * Runs one expression tree on pool workers and checks that they get what a single thread gets. The
 * worker functions build a solver record for each index, hang it on their thread's context, load
 * it from the problem's data and evaluate through its first evaluator, element and locator. The
 * tree and the triangle problem are shared, while results come back through an atomic counter or a
 * slot per index. The assertions read those results only after the pool's scope has closed. A
 * further test checks how a record is bound to a problem.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evalfixture.h"
#include "expr/evaluation/trvntls.h"

using namespace evaltest;

namespace {

// Eight workers evaluate one shared tree over the points of both cells, each with its own
// solver record; every worker must get the sum the calling thread gets alone. The tree reads
// fields, a transfer set (shared, locked) and common subexpressions (cached per evaluator).
struct shared_job {
    triangle_problem *p;
    tree *expression;
    double expected;
    // Atomic because several workers may count a mismatch at the same moment.
    std::atomic<int32_t> mismatches{0};
};

// Sums the tree over 20 rounds of two cells with 36 inner points each, 1440 evaluations. The order
// of additions is fixed, so two runs can be compared bit for bit, without a tolerance.
double sweep(evaluator &ev, element &e, locator &at, triangle_problem &p, tree *expression) {
    ev.setup(e, at, p.mesh);
    double total = 0;
    for (int32_t round = 0; round < 20; ++round)
        for (int32_t cell = 1; cell <= 2; ++cell) {
            p.mesh.cell_element(e, cell, p.mesh.basis, p.mesh.POS);
            for (int32_t i = 1; i <= 9; ++i)
                for (int32_t j = 1; i + j <= 9; ++j) {
                    // The three coordinates add up to 1; with i + j at most 9 the third stays near
                    // 0.1 or above, so the points lie inside the cell.
                    double local[4] = {0.1 * i, 0.1 * j, 1 - 0.1 * i - 0.1 * j, 0};
                    at.set_local(local);
                    total += ev.value(expression);
                }
        }
    return total;
}

void worker_job(void *argument, int32_t first, int32_t last, int32_t) {
    auto &job = *static_cast<shared_job *>(argument);
    ThreadContext *context = current_context();
    for (int32_t k = first; k <= last; ++k) {
        // A new record for each index, so nothing cached in an evaluator carries over from one
        // index to the next.
        auto *tls = new trvnTLS;
        context->tls = tls;
        tls->setup_data(job.p->data);
        double total =
            sweep(tls->evaluators[0], tls->elements[0], tls->locators[0], *job.p, job.expression);
        if (total != job.expected) job.mismatches.fetch_add(1);
        // Unhooked before the delete, so the thread's context never points at a freed record.
        context->tls = nullptr;
        delete tls;
    }
}

TEST(EvaluatorThreads, EightWorkersShareOneTree) {
    triangle_problem p;
    xfer set;
    set.mesh = &p.mesh;
    set.field.create(1, 1);
    set.field[1] = 1;
    set.values.Create(1, 1);
    set.values[1].assign(p.now[1]);
    // Sets are numbered from 1: slot 0 stays null and a count of 1 means sets[1].
    xfer *sets[2] = {nullptr, &set};
    p.data.xfers = sets;
    p.data.xfer_count = 1;

    tree *body = parse("(1 + u^2)*(u_x*u_x + u_y*u_y) + sin(x)*y + min(u, 3) + if(w > 0, w, 1/w)");
    // The definition is the left factor and the reference with the same number the right one, so
    // the reference finds u*u already computed and the product is u^4.
    tree *cse = new tree(treeops::subdef, int16_t(1));
    cse->child(1) = parse("u*u");
    tree *transfer = new tree(treeops::xferval, int16_t(1));
    transfer->set_small_word(1, 1);
    tree *all = compose(treeops::addop, compose(treeops::addop, tree_ptr(body), tree_ptr(transfer)),
                        compose(treeops::mulop, tree_ptr(cse),
                                tree_ptr(new tree(treeops::subref, int16_t(1)))))
                    .release();
    tree_ptr shared(exprtest::placed(all));

    shared_job job;
    job.p = &p;
    job.expression = shared.get();
    job.expected = sweep(p.ev, p.elem, p.at, p, shared.get());
    // A NaN would differ even from itself, and every worker would then count as a mismatch.
    ASSERT_TRUE(std::isfinite(job.expected));
    {
        ServicePool pool(8, stdout, stdout);
        // the pool hands each worker 15 / 8 + 1 = 2 indices: all eight work
        pool.dispatch(worker_job, &job, 15, "evaluator threads");
    }
    EXPECT_EQ(job.mismatches.load(), 0);
}

} // namespace

namespace {

// The thread's record is bound through the problem's view of its data.
TEST(EvaluatorThreads, SolverRecordBindsEveryEvaluator) {
    triangle_problem p;
    trvnTLS *record = trvnTLS::create();
    trvnTLS::bind(record, &p.problem);
    for (evaluator &e : record->evaluators) {
        EXPECT_EQ(e.data, &p.data);
        EXPECT_EQ(e.solution, &p.now);
        EXPECT_EQ(e.time, 0.5);
    }
    // Each locator works on the element of the same index in its own record.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(record->locators[k].elem, &record->elements[k]);
    trvnTLS::destroy(record);
    evaluator lone;
    rt_exception e = exprtest::caught([&] { lone.bind_problem(nullptr); });
    EXPECT_NE(e.message, nullptr);
}

} // namespace

namespace {

// The problem's one generator serves every worker in turn: the draws of eight workers
// together are exactly the draws of one thread from the same seed, none repeated or lost.
struct random_job {
    triangle_problem *p;
    tree *expression;
    // One slot per index, so workers append to different vectors and need no lock; the outer
    // vector must have its full size before the dispatch.
    std::vector<std::vector<double>> draws;
};

void random_worker(void *argument, int32_t first, int32_t last, int32_t) {
    auto &job = *static_cast<random_job *>(argument);
    ThreadContext *context = current_context();
    for (int32_t k = first; k <= last; ++k) {
        auto *tls = new trvnTLS;
        context->tls = tls;
        tls->setup_data(job.p->data);
        evaluator &ev = tls->evaluators[0];
        ev.setup(tls->elements[0], tls->locators[0], job.p->mesh);
        for (int32_t i = 0; i < 2000; ++i)
            job.draws[size_t(k)].push_back(ev.value(job.expression));
        context->tls = nullptr;
        delete tls;
    }
}

TEST(EvaluatorThreads, WorkersDrawInTurnFromTheProblemsGenerator) {
    triangle_problem p;
    tree_ptr draw(exprtest::placed(parse("random(1)")));
    random_job job;
    job.p = &p;
    job.expression = draw.get();
    // Sixteen slots cover the indices 0 to 15.
    job.draws.resize(16);
    p.data.random.seed(23);
    {
        ServicePool pool(8, stdout, stdout);
        pool.dispatch(random_worker, &job, 15, "random draws");
    }
    std::vector<double> together;
    for (const auto &d : job.draws)
        together.insert(together.end(), d.begin(), d.end());
    // The same seed again, so the single thread repeats the sequence that the workers shared out.
    p.data.random.seed(23);
    std::vector<double> alone;
    for (size_t i = 0; i < together.size(); ++i)
        alone.push_back(p.ev.value(draw.get()));
    // Which worker got which draw depends on scheduling, so only the sorted collections can be
    // compared; a lost or repeated draw would still show.
    std::sort(together.begin(), together.end());
    std::sort(alone.begin(), alone.end());
    EXPECT_EQ(together, alone);
}

} // namespace
