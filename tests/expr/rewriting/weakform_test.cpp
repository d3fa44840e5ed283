/*
 * Checks how an equation is split into parts (unknowns and sources, time terms, derivative orders,
 * coordinate directions) and how it is turned into a weak form by integration by parts. Text is
 * parsed and placed, classified by the treeclas passes, and then handed to the rewrite under test,
 * whose printed result is compared. Classification has to come before the split that relies on it,
 * and trees made by other rewrites are classified by hand. The weak form tests reuse the same
 * helpers and look at two results, the body integrand and the flux.
 */
#include <string>

#include <gtest/gtest.h>

#include "expr/rewriting/segregate.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"
#include "expr/rewriting/weakform.h"
#include "expr/problemfixture.h"

using exprtest::placed;

namespace {

// Fixture whose helpers each classify the text just as far as their split needs and return the
// printed result, so that a test reads as pairs of input and output.
class Split : public exprtest::problem_fixture {
protected:
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
    // Classified as far as the split needs: 1 RHS, 2 and TIME, 3 and ORDER.
    tree *classified(const char *text, int classes = 3) {
        modifier context(pde(), 0, 0);
        tree *t = placed(parse(text));
        treeclas::classify_rhs(context, t);
        if (classes > 1) treeclas::classify_time(context, t, true);
        if (classes > 2) treeclas::classify_order(context, t);
        return t;
    }
    std::string rhs(const char *text) {
        modifier context(pde(), 0, 0);
        return show(treemods::segregate_rhs(context, tree_ptr(classified(text, 1))).get());
    }
    std::string time(const char *text) {
        modifier context(pde(), 0, 0);
        return show(treemods::segregate_time(context, tree_ptr(classified(text, 2))).get());
    }
    std::string order(const char *text, bool simplified = false) {
        modifier context(pde(), 0, 0);
        tree_ptr t = treemods::segregate_order(context, tree_ptr(classified(text)));
        uint8_t changed = 0;
        // Without this step the text shows how the parts were gathered, such as (null+u); with it
        // the empty operands are gone and only u is left.
        if (simplified) treesimp::simplify_in_place(context, t, &changed);
        return show(t.get());
    }
};

// The first part of kkkrhs gathers the terms with unknowns, the second the rest. A linear operator
// is applied to both parts, so (u+a)/b gives u/b and a/b, but sin(u+b) and a division by the
// unknown v can't be separated and stay whole. Without an unknown there is nothing to split and no
// kkkrhs node.
TEST_F(Split, UnknownsAndSources) {
    EXPECT_EQ(rhs("a*u - b"), "kkkrhs((a*u),-(b))");
    EXPECT_EQ(rhs("(u + b)*c"), "kkkrhs((u*c),(b*c))");
    EXPECT_EQ(rhs("sin(u + b)"), "sin((u+b))");
    EXPECT_EQ(rhs("-(u - b)"), "kkkrhs(-(u),-(-(b)))");
    EXPECT_EQ(rhs("(u - a) - (b - v)"), "kkkrhs((u--(v)),(-(a)-b))");
    EXPECT_EQ(rhs("a - u"), "kkkrhs(-(u),a)");
    EXPECT_EQ(rhs("(u + a)/b"), "kkkrhs((u/b),(a/b))");
    EXPECT_EQ(rhs("(u + a)/v"), "((u+a)/v)");
    EXPECT_EQ(rhs("integral(u + a)"), "kkkrhs(integral(u),integral(a))");
    EXPECT_EQ(rhs("a + b"), "(a+b)");
}

TEST_F(Split, TimeDependentTerms) {
    EXPECT_EQ(time("dt(u) - u"), "kkktime(dt(u),-(u))");
    EXPECT_EQ(time("a*(dt(u) + u)"), "kkktime((a*dt(u)),(a*u))");
    EXPECT_EQ(time("dx(dt(u) + u)"), "kkktime(dx(dt(u)),dx(u))");
    // a complex value splits into a complex value of each part
    EXPECT_EQ(time("complex(dt(u) + u, v)"), "kkktime(complexval(dt(u),null),complexval(u,v))");
    modifier context(pde(), 0, 0);
    // the tree the split took is freed after the error
    const uint64_t before = exprtest::bytes_now();
    EXPECT_NE(std::string(exprtest::caught([&] {
                              treemods::segregate_time(
                                  context, tree_ptr(classified("integral(dt(u)) + u", 1)));
                          }).message)
                  .find("ILLEGAL OPERATOR"),
              std::string::npos);
    EXPECT_EQ(exprtest::bytes_now(), before);
}

TEST_F(Split, DerivativeOrders) {
    // The parts run from second order down to order zero. Each is built up from null, which stays
    // in the text until it is simplified.
    EXPECT_EQ(order("dx(dx(u)) + dx(u) + u"), "kkkord(dx(dx(u)),dx(u),(null+u))");
    EXPECT_EQ(order("dx(dx(u)) + dx(u) + u", true), "kkkord(dx(dx(u)),dx(u),u)");
    EXPECT_EQ(order("dx(u) + dy(u)"), "(dx(u)+dy(u))");
    // A time derivative isn't split off from the second-order term, so a single part is left and
    // no kkkord node is made.
    EXPECT_EQ(order("dt(u) + dx(dx(u))"), "(dx(dx(u))+dt(u))");
    EXPECT_EQ(order("u - dx(u)"), "kkkord(null,-(dx(u)),u)");
    // The operator is applied to an empty part as well, hence -(null) here and a*null below.
    EXPECT_EQ(order("-(u + dx(u))"), "kkkord(-(null),-(dx(u)),-(u))");
    EXPECT_EQ(order("a*(u + dx(u))"), "kkkord((a*null),(a*dx(u)),(a*u))");
}

TEST_F(Split, CoordinateDirections) {
    modifier context(pde(), 0, 0);
    tree *target = new tree(treeops::kkkxyz, int16_t(0));
    // Owns the target to the end of the test; the split below only writes into it through the raw
    // pointer.
    tree_ptr held(target);
    treemods::segregate_coord(context, tree_ptr(classified("2*dx(u) - dy(u)*v + dt(u)*v + a")),
                              target, 1, 0);
    // Each direction collects its own terms with their sign. The terms dt(u)*v and a have no
    // coordinate derivative and don't appear in the target.
    EXPECT_EQ(show(target), "kkkxyz((null+(2*dx(u))),(null-(dy(u)*v)),null)");
}

// ---- weak form

class WeakForm : public Split {
protected:
    // Printed results of the latest galerkin call; the next call overwrites both.
    std::string body, flux;
    void galerkin(tree *t, bool first_parts = false) {
        modifier context(pde(), 0, 0);
        // galerkinize fills these two empty nodes: the body becomes child 1 of the integral, and
        // the flux goes into the three directions of kkkxyz. Both are printed before they are
        // destroyed, and t isn't freed here.
        tree *b = new tree(treeops::integral, int16_t(0));
        tree *f = new tree(treeops::kkkxyz, int16_t(0));
        treemods::galerkinize(context, t, b, f, first_parts);
        body = show(b->child(1));
        flux = show(f);
        trees::destroy_tree(b);
        trees::destroy_tree(f);
    }
    void galerkin(const char *text, bool first_parts = false) {
        galerkin(classified(text), first_parts);
    }
    std::string pulled(const char *text) {
        modifier context(pde(), 0, 0);
        tree_ptr t(treemods::pullup(context, classified(text)));
        return show(t.get());
    }
};

TEST_F(WeakForm, DivergenceOfAFluxHasNoBody) {
    galerkin("-(dx(a*dx(u)) + dy(a*dy(u)))");
    EXPECT_EQ(flux, "kkkxyz((null-(a*dx(u))),(null-(a*dy(u))),null)");
    EXPECT_EQ(body, "null");
}

TEST_F(WeakForm, ExpandedDivergenceOfAGradient) {
    modifier context(pde(), 0, 0);
    // Two dimensions are enough to remove the z term that the expansion of grad makes, so the flux
    // matches the one written out by hand in the test above.
    tree *t = treemods::dimensionalize(
                  context,
                  treemods::expand_vecops(context, tree_ptr(placed(parse("-(div(a*grad(u)))")))), 2)
                  .release();
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, t, &changed);
    // This tree comes from other rewrites and not from classified(), so it needs the three passes
    // here, after the simplifier has stopped changing it.
    treeclas::classify_rhs(context, t);
    treeclas::classify_time(context, t, true);
    treeclas::classify_order(context, t);
    galerkin(t);
    EXPECT_EQ(body, "null");
    EXPECT_EQ(flux, "kkkxyz((null-(a*dx(u))),(null-(a*dy(u))),null)");
}

TEST_F(WeakForm, ProductsAndQuotientsByParts) {
    // By parts, a*u_xx = (a*u_x)_x - u_x*a_x: the first term is the flux and the second stays in
    // the body.
    galerkin("a*dx(dx(u))");
    EXPECT_EQ(flux, "kkkxyz((null+(dx(u)*a)),null,null)");
    EXPECT_EQ(body, "(null-(dx(u)*dx(a)))");

    // Only with first_parts is a first derivative moved into the flux too. The division is treated
    // as a product with recip(a); without the flag the same term stays in the body untouched.
    galerkin("dx(u)/a", true);
    EXPECT_EQ(flux, "kkkxyz((null+(u/a)),null,null)");
    EXPECT_EQ(body, "(null-(u*dx(recip(a))))");
    galerkin("dx(u)/a");
    EXPECT_EQ(flux, "kkkxyz(null,null,null)");
    EXPECT_EQ(body, "(null+(dx(u)/a))");

    galerkin("u*dx(u)", true);
    EXPECT_EQ(flux, "kkkxyz((null+(u*u)),null,null)");
    // The sign turns because u*u_x = (u*u)_x - u*u_x, so the body gets the negative of the term it
    // started from.
    EXPECT_EQ(body, "(null-(u*dx(u)))");
    galerkin("u*dx(u)");
    EXPECT_EQ(body, "(null+(u*dx(u)))");

    galerkin("u - dy(dy(u))");
    EXPECT_EQ(flux, "kkkxyz(null,(null-dy(u)),null)");
    EXPECT_EQ(body, "(null+u)");
}

// A time derivative that reaches the weak form is no flux: with FIRSTPARTS it stays in the body
// as it does without (it was an internal error).
TEST_F(WeakForm, TimeDerivativesStayInTheBodyWithFirstParts) {
    for (const char *text : {"dt(u)", "a*dt(u)", "dt(u)*a", "dt(u)/a", "u + b*dt(u*u)"}) {
        galerkin(text);
        // Copied because the second call overwrites body.
        const std::string plain_body = body;
        galerkin(text, true);
        EXPECT_EQ(flux, "kkkxyz(null,null,null)") << text;
        EXPECT_EQ(body, plain_body) << text;
    }
}

// The x derivative ends up outermost and the y derivative within it. Terms are merged only when
// their outer derivatives have the same direction, and factors around a derivative are collected
// in front of it.
TEST_F(WeakForm, PullupSplitsDirectionsAndMergesEqualDerivatives) {
    EXPECT_EQ(pulled("u_xy"), "dx(u_y)");
    EXPECT_EQ(pulled("dxy(u)"), "dx(dy(u))");
    EXPECT_EQ(pulled("dx(u) + dx(v)"), "dx((u+v))");
    EXPECT_EQ(pulled("dx(u) + dy(v)"), "(dx(u)+dy(v))");
    EXPECT_EQ(pulled("-(dx(u))"), "dx(-(u))");
    EXPECT_EQ(pulled("a*(u + v)"), "((a*u)+(a*v))");
    EXPECT_EQ(pulled("(a*dx(u))*b"), "((a*b)*dx(u))");
}

TEST_F(WeakForm, CombineByDimension) {
    modifier context(pde(), 0, 0);
    tree_ptr p(placed(parse("vector(a, b, c)")));
    tree_ptr q(placed(parse("vector(u, v, w)")));
    // The parser yields a vector node; changing its operator gives a kkkxyz node with the same
    // three children.
    trees::set_op(p.get(), treeops::kkkxyz);
    trees::set_op(q.get(), treeops::kkkxyz);
    // In two dimensions the third pair, c and w, is left out. The inputs are passed as raw
    // pointers and used again below, so they must come through this call intact.
    tree_ptr two(treemods::combine_xyz(context, p.get(), q.get(), opcode(treeops::integral)));
    EXPECT_EQ(show(two.get()), "(integral((a+u))+integral((b+v)))");
    // Slot 1 of each integral carries the direction its integrand came from.
    EXPECT_EQ(two.get()->child(2)->slot(1), 2);
    problem.dimension = 1;
    tree_ptr one(treemods::combine_xyz(context, p.get(), q.get(), opcode(treeops::bintegral)));
    EXPECT_EQ(show(one.get()), "bintegral((a+u))");
    EXPECT_EQ(one.get()->slot(1), 1);
}

} // namespace
