/*
 * Checks the smaller tree rewrites and tree checks: substitution, replaced time derivatives and
 * coordinates, reduction to fewer dimensions, complex parts, plane coefficients and boundary flux
 * vectors. A rewrite is given either an owning pointer, and then returns the new tree, or a raw
 * pointer to a tree that stays with the test. Results are compared in printed form, so the
 * brackets and leftover zeros in the expected texts count. Checks that refuse a tree do so by an
 * exception, whose message is compared.
 */
#include <string>

#include <gtest/gtest.h>

#include "baselib/containers/nvector.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/trees/treevector.h"
#include "expr/problemfixture.h"

using exprtest::caught;
using exprtest::placed;

namespace {

class SmallRewrite : public exprtest::problem_fixture {
protected:
    // The letters are declared after the base set-up; the expressions below use a, b and c as
    // parameters.
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
};

TEST_F(SmallRewrite, SubstituteConstantsOperatorsAndLeaves) {
    modifier context(pde(), 0, 0);
    // Substitution also simplifies: 1*b becomes b. With 0 in the next case x*0 becomes 0 and then
    // sin(0) becomes 0, so a single number is left.
    tree_ptr t = treemods::substitute(context, tree_ptr(placed(parse("a + lambda*b"))),
                                      treeops::lambda, 1.0);
    EXPECT_EQ(show(t.get()), "(a+b)");

    tree_ptr given(placed(parse("sin(x*lambda)")));
    tree_ptr copy = treemods::copy_substitute(context, given.get(), treeops::lambda, 0.0);
    EXPECT_EQ(show(copy.get()), "0");
    EXPECT_EQ(show(given.get()), "sin((x*lambda))");

    // The operator is exchanged before constants are folded, so sin(0) turns into cos(0) and
    // prints as 1, not 0.
    tree_ptr ops = treemods::substitute(context, tree_ptr(placed(parse("sin(x) + sin(0)"))),
                                        treeops::sinop, treeops::cosop);
    EXPECT_EQ(show(ops.get()), "(cos(x)+1)");

    tree_ptr leaves(placed(parse("x + y*x")));
    bstring name("m");
    // Both x leaves become variable 6 under the given name, and y is untouched. The root is not a
    // leaf to be replaced, so leaves still owns the result.
    treemods::substitute(context, leaves.get(), treeops::xcoord, treeops::varble, 6, &name);
    EXPECT_EQ(show(leaves.get()), "(m+(y*m))");
    EXPECT_EQ(leaves.get()->child(1)->index, 6);
}

// A rewrite that fails part way frees the tree it took: nothing of it stays in the thread's
// node count.
TEST_F(SmallRewrite, AFailedRewriteFreesTheTreeItTook) {
    modifier context(pde(), 0, 0);
    // Read before the input is built, so the count can return to this value only if the input is
    // freed as well.
    const uint64_t before = exprtest::bytes_now();
    EXPECT_STREQ(caught([&] {
                     treemods::substitute(context, tree_ptr(placed(parse("a + b/lambda"))),
                                          treeops::lambda, 0.0);
                 }).message,
                 "DIVIDE BY ZERO!");
    EXPECT_EQ(exprtest::bytes_now(), before);
}

TEST_F(SmallRewrite, TimeDerivativesAndMeshMotion) {
    modifier context(pde(), 0, 0);
    tree_ptr repl(placed(parse("2*x")));
    // The selected variable is 1, so dt(u) alone is replaced; dt(v) and the space derivative of u
    // remain.
    tree_ptr t =
        treemods::floatdt(context, tree_ptr(placed(parse("dt(u) + dt(v) + dx(u)"))), 1, repl.get());
    EXPECT_EQ(show(t.get()), "(((2*x)+dt(v))+dx(u))");

    nvector motion;
    motion.create(2, 2);
    // Entry i holds the variable that moves coordinate i, with 0 for one that does not move. x
    // therefore becomes variable 7, named through names[7]; y stays, and so does z, for which the
    // vector has no entry.
    motion[1] = 7;
    motion[2] = 0;
    bstring x7("xm");
    bstring *names[9] = {};
    names[7] = &x7;
    tree_ptr m(placed(parse("x + y + z")));
    treemods::motion_convert(context, m.get(), motion, names);
    EXPECT_EQ(show(m.get()), "((xm+y)+z)");
    EXPECT_TRUE(m.get()->child(1)->child(1)->is(treeops::varble));
    EXPECT_EQ(m.get()->child(1)->child(1)->index, 7);
}

TEST_F(SmallRewrite, DimensionalizeDropsWhatALowerDimensionCannotHave) {
    modifier context(pde(), 0, 0);
    // Derivatives in a dropped direction become 0 in both spellings, the node dz(u) and the leaf
    // u_z, while time derivatives stay. The zeros are not folded away. In the last row the vector
    // gives way to its third component, the only nonzero one.
    const struct {
        const char *text;
        int32_t dimension;
        const char *expected;
    } cases[] = {
        {"dz(u) + dt(u) + u_z + u_xt", 2, "(((0+dt(u))+0)+u_xt)"},
        {"dy(u) + dx(u)", 1, "(0+dx(u))"},
        {"vector(0, 0, u_z + v)", 2, "(0+v)"},
    };
    for (const auto &c : cases) {
        tree_ptr t =
            treemods::dimensionalize(context, tree_ptr(placed(parse(c.text))), c.dimension);
        EXPECT_EQ(show(t.get()), c.expected) << c.text;
    }
}

TEST_F(SmallRewrite, RealAndImaginaryPartsOfExplicitValues) {
    modifier context(pde(), 0, 0);
    tree_ptr re = treemods::complex_branch(context, tree_ptr(placed(parse("real(complex(a, b))"))));
    EXPECT_EQ(show(re.get()), "a");
    // The flag describes the latest call: it is 1 after a replacement and back to 0 below, where u
    // is not an explicit complex value and its realpart node stays.
    EXPECT_EQ(context.changed, 1);
    tree_ptr im = treemods::complex_branch(context, tree_ptr(placed(parse("imag(complex(a, b))"))));
    EXPECT_EQ(show(im.get()), "b");
    tree_ptr plain = treemods::complex_branch(context, tree_ptr(placed(parse("real(u)"))));
    EXPECT_EQ(show(plain.get()), "realpart(u)");
    EXPECT_EQ(context.changed, 0);
}

TEST_F(SmallRewrite, ChecksOfVectorsSharingAndConditionals) {
    modifier context(pde(), 0, 0);
    tree_ptr v(placed(parse("vector(1, vector(2, 3))")));
    treeclas::classify_value(context, v.get()->child(2), 0);
    // Set after classify_value, which could otherwise overwrite it; the nested vector has to carry
    // this class when the check runs.
    v.get()->child(2)->value_class = Vector;
    EXPECT_STREQ(caught([&] { treemods::check_vectors(context, v.get()); }).message,
                 "a vector must have scalar components");
    // A vector as an operand of a sum is accepted; the rule concerns the components of a vector.
    tree_ptr fine(placed(parse("vector(1, x) + 2")));
    treemods::check_vectors(context, fine.get());

    tree_ptr a(placed(parse("sin(x) + u*v")));
    tree_ptr b(trees::copy_tree(a.get()));
    // An equal copy shares no nodes, so it is not linked. A tree and its own subtree are,
    // whichever is passed first.
    EXPECT_FALSE(treemods::crosslinked(context, a.get(), b.get()));
    EXPECT_TRUE(treemods::crosslinked(context, a.get(), a.get()->child(2)));
    EXPECT_TRUE(treemods::crosslinked(context, a.get()->child(2)->child(1), a.get()));

    tree_ptr cond(placed(parse("if(u > 0, 1, 2) + 3")));
    EXPECT_STREQ(caught([&] { treemods::check_conditional(context, cond.get(), "BC"); }).message,
                 "A conditional expression appears in BC\nThis can cause instability or slow "
                 "execution.");
    tree_ptr step(placed(parse("x*ustep(u - 1)")));
    EXPECT_STREQ(caught([&] { treemods::check_conditional(context, step.get(), "EQ 1"); }).message,
                 "A conditional expression appears in EQ 1\nThis can cause instability or "
                 "slow execution.");
    // the report in the debug file names the place as the message does
    const std::string report = exprtest::written([&](FILE *stream) {
        // The debug stream belongs to the shared context, so it is put back afterwards. The
        // exception is taken by caught, which lets the restoring line run.
        FILE *saved = current_context()->debug;
        current_context()->debug = stream;
        caught([&] { treemods::check_conditional(context, cond.get(), "BC"); });
        current_context()->debug = saved;
    });
    EXPECT_NE(report.find(":\nA conditional expression appears in BC\nThis can cause "
                          "instability or slow execution.\n"),
              std::string::npos)
        << report;
    // The condition depends on x alone, so it passes even though a branch contains u. In the cases
    // above u decides which value is taken, either through if or through ustep.
    tree_ptr spatial(placed(parse("if(x > 0, u, 2)")));
    treemods::check_conditional(context, spatial.get(), "BC");
}

TEST_F(SmallRewrite, PlanarSurfaces) {
    modifier context(pde(), 0, 0);
    treevector result;
    tree_ptr plane(placed(parse("2*x + 3*y - z")));
    // The result holds the coefficients of x, y and z, counted from 1: 2, 3 and -1. With x*x the
    // coefficient would itself depend on x, hence the error below.
    context.planarize(result, plane.get());
    ASSERT_EQ(result.count, 3);
    EXPECT_EQ(show(result[1]), "2");
    EXPECT_EQ(show(result[2]), "3");
    EXPECT_EQ(show(result[3]), "-1");
    tree_ptr curved(placed(parse("x*x + y")));
    EXPECT_STREQ(caught([&] { context.planarize(result, curved.get()); }).message,
                 "Planar Surface Required");
    result.release(true);
}

TEST_F(SmallRewrite, BoundaryFluxVectors) {
    modifier context(pde(), 0, 0);
    tree *first = compose(treeops::bintegral, tree_ptr(parse("a*u"))).release();
    // The slot gives the component an integral belongs to. The signs follow from the nesting: in
    // -(first - (second + third)) the first is negated and the second ends up positive, which
    // gives -(a*u) and b. The result has two components, so c, marked 3, does not appear.
    first->slot(1) = 1;
    tree *second = compose(treeops::bintegral, tree_ptr(parse("b"))).release();
    second->slot(1) = 2;
    tree *third = compose(treeops::bintegral, tree_ptr(parse("c"))).release();
    third->slot(1) = 3;
    tree_ptr sum(placed(compose(treeops::negateop,
                                compose(treeops::subop, tree_ptr(first),
                                        compose(treeops::addop, tree_ptr(second), tree_ptr(third))))
                            .release()));
    tree_ptr g = treemods::find_gflux(context, sum.get());
    EXPECT_EQ(show(g.get()), "vector(-((a*u)),b)");
    // A sum of plain terms with no boundary integral in it is refused.
    tree_ptr bad(placed(parse("u + 1")));
    EXPECT_NE(std::string(caught([&] { g = treemods::find_gflux(context, bad.get()); }).message)
                  .find("ILLEGAL OPERATOR"),
              std::string::npos);
}

} // namespace
