/*
 * Checks how a tree holding time derivatives is split into its time share and the rest, through
 * three calls that rewrite the tree they are given and answer with a bool. Expressions are parsed,
 * held by owning pointers and compared in printed form afterwards. The fixture declares the
 * letters after the base set-up, because the expressions use a and b as parameters.
 */
#include <gtest/gtest.h>

#include "expr/trees/modifier.h"
#include "expr/rewriting/timenorm.h"
#include "expr/problemfixture.h"

using exprtest::caught;
using exprtest::placed;

namespace {

class TimeNorm : public exprtest::problem_fixture {
protected:
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
};

TEST_F(TimeNorm, KeepTimeConvertsAndPrunesTheSpaceTerms) {
    modifier context(pde(), 0, 0);
    // a residual: only converted, nothing to report
    tree_ptr residual(placed(parse("a*u_t + 3*u")));
    EXPECT_FALSE(timenorm::keep_time(context, residual));
    EXPECT_EQ(show(residual.get()), "((a*dt(u))+(3*u))");

    // a time Jacobian: the basis leaf with a time selector stays, the space term goes
    tree_ptr jac(placed(parse("a*beta_t + 3*beta")));
    EXPECT_TRUE(timenorm::keep_time(context, jac));
    EXPECT_EQ(show(jac.get()), "(a*beta)");

    // An empty tree is accepted: the call returns false and the pointer stays null.
    tree *none = nullptr;
    EXPECT_FALSE(timenorm::keep_time(context, none));
    EXPECT_EQ(none, nullptr);
}

TEST_F(TimeNorm, KeepSpaceKeepsTheOtherShare) {
    modifier context(pde(), 0, 0);
    tree_ptr jac(placed(parse("a*beta_t + 3*beta")));
    EXPECT_TRUE(timenorm::keep_space(context, jac));
    EXPECT_EQ(show(jac.get()), "(3*beta)");

    tree_ptr only_time(placed(parse("a*beta_t")));
    EXPECT_FALSE(timenorm::keep_space(context, only_time));
}

TEST_F(TimeNorm, PlainDropsEveryTimeSelector) {
    modifier context(pde(), 0, 0);
    // the time term loses its selector; the sum keeps only it
    tree_ptr t(placed(parse("a*u_t + b*v")));
    EXPECT_TRUE(timenorm::plain(context, t));
    EXPECT_EQ(show(t.get()), "(a*u)");

    // The answer is false although the node did turn from vardot into varble, so it can't be read
    // as a changed flag.
    tree_ptr dot(new tree(treeops::vardot, 1));
    EXPECT_FALSE(timenorm::plain(context, dot));
    EXPECT_TRUE(dot.get()->is(treeops::varble));

    struct row {
        const char *text, *message;
    } rows[] = {{"u_tt", "Illegal Second Time Derivative"},
                {"u_t*v_t", "Illegal Product of Time Derivatives"}};
    for (const row &r : rows) {
        tree_ptr bad(placed(parse(r.text)));
        // Output is captured around the failing call to keep printed text out of the test log.
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { timenorm::plain(context, bad); });
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(e.message, r.message) << r.text;
    }
}

} // namespace
