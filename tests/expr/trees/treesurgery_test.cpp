/*
 * Checks the operations that rewrite expression trees in place: folding to a constant, splicing
 * children, spreading an operator over a vector, and sorting out time and space derivatives. A
 * case parses an infix formula, applies one operation and compares the result through show(),
 * through node fields or through the identity of nodes. Identity matters because many operations
 * reuse the node they are given, which decides who owns what afterwards. Memory is checked with
 * bytes_now(), where one node counts 48 bytes. Error cases capture stdout around the failing call.
 */
#include <cmath>

#include "baselib/containers/nvector.h"
#include "expr/trees/treesurgery.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// Negative zero compares equal to zero and so becomes realzero, while a NaN stays a realval.
TEST(MakeConstant, ZeroValueAndKeptFields) {
    uint64_t before = bytes_now();
    names n;
    struct row {
        double v;
        treeops op;
    } rows[] = {{0.0, treeops::realzero},
                {-0.0, treeops::realzero},
                {2.5, treeops::realval},
                {std::nan(""), treeops::realval}};
    for (const row &r : rows) {
        tree *t = parse("a*sin(u_x)");
        // These three fields are set to tell what survives: the value class and the index do, the
        // slot is cleared.
        t->value_class = Vector;
        t->index = 7;
        t->slot(1) = 2;
        trees::make_constant(t, r.v);
        EXPECT_EQ(t->op, opcode(r.op)) << r.v;
        EXPECT_EQ(t->arity, 0);
        EXPECT_EQ(t->group, leafop);
        EXPECT_EQ(t->slot(1), 0);
        EXPECT_EQ(t->value_class, Vector);
        EXPECT_EQ(t->index, 7);
        // One node of 48 bytes is left, so the whole subtree under the root has been freed.
        EXPECT_EQ(bytes_now(), before + 48);
        trees::destroy_tree(t);
    }
    testing::internal::CaptureStdout();
    rt_exception e = caught([] { trees::make_constant(nullptr, 1); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(e.message).find("Invalid Tree Address"), std::string::npos);
}

TEST(KeepChild, KeepsOneAndFreesTheRest) {
    uint64_t before = bytes_now();
    tree *t = parse("if(x > 0, a*b, c)");
    // Child 1 of an IF is its first branch. The root, the condition and the other branch are
    // freed, which leaves the three nodes of a*b; the caller now owns them through the returned
    // pointer.
    tree *kept = trees::keep_child(t, 1);
    EXPECT_EQ(show(kept), "(a*b)");
    EXPECT_EQ(bytes_now(), before + 3 * 48);
    trees::destroy_tree(kept);

    tree_ptr sum(placed(parse("a+b")));
    testing::internal::CaptureStdout();
    // A sum has two operands, so selector 3 is refused. The tree survives the error and still
    // belongs to tree_ptr.
    rt_exception e = caught([&] { trees::keep_child(sum.get(), 3); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Leaf Selector");

    tree_ptr leaf(parse("a"));
    trees::drop_children(leaf.get());
    tree_ptr pair(parse("a+b"));
    trees::drop_children(pair.get());
    // The arity stays 2 although both children are gone, so code that walks by arity has to accept
    // null children here.
    EXPECT_EQ(pair.get()->arity, 2);
    EXPECT_EQ(pair.get()->child(1), nullptr);
    trees::drop_children(nullptr);
    // Five nodes remain: three of the sum that the refused call left intact, the leaf, and the
    // bare root of the pair.
    EXPECT_EQ(bytes_now(), before + 5 * 48);
}

// Two components need one addition, so the vector node itself becomes the sum. Three need two: the
// old node becomes the inner a+b, and a new root above it takes over the value class and the
// source position.
TEST(VectorToSum, TwoAndThreeComponents) {
    tree *two = parse("vector(a,b)");
    tree_ptr sum2 = trees::vector_to_sum(tree_ptr(two));
    EXPECT_EQ(sum2.get(), two);
    EXPECT_EQ(show(sum2.get()), "(a+b)");

    tree *three = parse("vector(a,b,c)");
    three->value_class = Vector;
    three->where.line = 5;
    tree_ptr sum3 = trees::vector_to_sum(tree_ptr(three));
    EXPECT_NE(sum3.get(), three);
    EXPECT_EQ(sum3->child(1), three);
    EXPECT_EQ(sum3->value_class, Vector);
    EXPECT_EQ(sum3->where.line, 5);
    EXPECT_EQ(show(sum3.get()), "((a+b)+c)");
}

// The old operator node is reused for the first component and a new vector node is returned above
// it, so the pointer passed in must not be destroyed separately. Every other component gets its
// own copy of sin(u); a shared one would be freed twice.
TEST(Distribute, OverTheComponentsWithCopiesOfTheOtherOperand) {
    uint64_t before = bytes_now();
    tree *right = parse("vector(a,b,c) * sin(u)");
    tree *r = trees::distribute_right(right);
    EXPECT_TRUE(r->is(treeops::vector));
    EXPECT_EQ(r->child(1), right);
    EXPECT_EQ(show(r), "vector((a*sin(u)),(b*sin(u)),(c*sin(u)))");
    EXPECT_NE(r->child(2)->child(2), r->child(3)->child(2));
    trees::destroy_tree(r);

    tree *left = parse("p - vector(a,b)");
    // The operand keeps its side, which matters for an operator such as minus: p-a, not a-p.
    tree *l = trees::distribute_left(left);
    EXPECT_EQ(show(l), "vector((p-a),(p-b))");
    trees::destroy_tree(l);
    EXPECT_EQ(bytes_now(), before);
}

TEST(FindVarRef, FirstListedVariable) {
    tree_ptr t(parse("a*v + sin(u_x)"));
    nvector list;
    list.append(1);
    tree *found = trees::find_var_ref(t.get(), list);
    ASSERT_NE(found, nullptr);
    // The match is u_x inside the sine: variable 1 with direction 1 in its first slot.
    EXPECT_EQ(found->index, 1);
    EXPECT_EQ(found->slot(1), 1);
    // With both variables listed, v is found although 1 stands first in the list: the order of the
    // walk through the tree decides, not the order of the list.
    list.append(2);
    EXPECT_EQ(trees::find_var_ref(t.get(), list)->index, 2);
    nvector none;
    none.append(3);
    EXPECT_EQ(trees::find_var_ref(t.get(), none), nullptr);
    list.release();
    none.release();
}

TEST(FindDerivFactor, ProductsAndQuotients) {
    // Wraps an operand in an explicit deriv node in direction 1. The release hands the raw node to
    // the tree_ptr built around it by the caller.
    auto d = [](tree *operand) {
        tree *node = compose(treeops::deriv, tree_ptr(operand)).release();
        node->slot(1) = 1;
        return node;
    };
    // constant coefficient times a derivative
    tree_ptr t1(compose(treeops::mulop, tree_ptr(parse("a")), tree_ptr(d(parse("u")))));
    // The coefficient is marked constant by hand before the search.
    t1.get()->child(1)->order_class = Order0;
    EXPECT_EQ(trees::find_deriv_factor(t1.get(), 1), t1.get()->child(2));
    // a derivative of the named variable on the right wins over one on the left
    tree_ptr t2(compose(treeops::mulop, tree_ptr(d(parse("v"))), tree_ptr(d(parse("u")))));
    EXPECT_EQ(trees::find_deriv_factor(t2.get(), 1), t2.get()->child(2));
    // Variable 3 matches neither factor, so the search settles for the derivative on the left.
    EXPECT_EQ(trees::find_deriv_factor(t2.get(), 3), t2.get()->child(1));
    // searched down the product chain and into a numerator
    tree_ptr t3(compose(treeops::mulop,
                        compose(treeops::divop, tree_ptr(d(parse("u"))), tree_ptr(parse("b"))),
                        tree_ptr(parse("c"))));
    EXPECT_EQ(trees::find_deriv_factor(t3.get(), 1), t3.get()->child(1)->child(1));
    // none: the node where the search stops becomes 0
    tree_ptr t4(parse("a*b"));
    // A search without a hit changes the tree and returns the changed node, not null. A caller
    // that wants to keep the expression must copy it first.
    tree *zero = trees::find_deriv_factor(t4.get(), 1);
    EXPECT_EQ(zero, t4.get());
    EXPECT_TRUE(t4.get()->is(treeops::realzero));
}

// After both passes beta and lambda read 1 and beta_x reads 0. Nothing is simplified, so the
// product 1*0 stays as it is.
TEST(LeafConstants, BasisAndEigenvalue) {
    tree_ptr t(parse("beta*beta_x + lambda*u"));
    trees::basis_constants(t.get());
    trees::lambda_constants(t.get());
    EXPECT_EQ(show(t.get()), "((1*0)+(1*u))");
}

// The result tells whether the basis function was met, not whether a time derivative was. On
// variables u_t becomes a vardot node and other terms stay. On the basis beta_t loses its time
// derivative, and a term with plain beta becomes 0.
TEST(TimeNormalisation, KeepTimeOnVariablesAndBasis) {
    tree_ptr vars(parse("u_t + 3*u"));
    EXPECT_FALSE(trees::keep_time(vars.get()));
    EXPECT_EQ(show(vars.get()), "(dt(u)+(3*u))");
    EXPECT_TRUE(vars.get()->child(1)->is(treeops::vardot));

    tree_ptr basis(parse("beta_t + 3*beta"));
    EXPECT_TRUE(trees::keep_time(basis.get()));
    EXPECT_EQ(show(basis.get()), "(beta+0)");

    tree_ptr mixed(parse("u_xt"));
    EXPECT_FALSE(trees::keep_time(mixed.get()));
    EXPECT_TRUE(mixed.get()->is(treeops::vardot));
    // The time direction is taken out of the slots and the space direction stays, leaving slot 1
    // at x and slot 2 empty.
    EXPECT_EQ(mixed.get()->slot(1), 1);
    EXPECT_EQ(mixed.get()->slot(2), 0);

    tree_ptr twice(placed(parse("u_tt")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::keep_time(twice.get()); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Second Time Derivative");
}

// The two operations treat a time derivative differently: keep_space turns beta_t*a into 0, while
// drop_time keeps the term and only strips the derivative, so u_t*a becomes u*a.
TEST(TimeNormalisation, KeepSpaceAndDropTime) {
    tree_ptr space(parse("beta_t*a + beta*b"));
    EXPECT_TRUE(trees::keep_space(space.get()));
    EXPECT_EQ(show(space.get()), "(0+(beta*b))");

    tree_ptr drop(parse("u_t*a + beta_t"));
    EXPECT_TRUE(trees::drop_time(drop.get()));
    EXPECT_EQ(show(drop.get()), "((u*a)+beta)");

    tree_ptr dot(new tree(treeops::vardot, 1));
    // A vardot turns back into a plain variable, but with no basis function in the tree the result
    // is false.
    EXPECT_FALSE(trees::drop_time(dot.get()));
    EXPECT_TRUE(dot.get()->is(treeops::varble));

    tree_ptr product(placed(parse("u_t*v_t")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::drop_time(product.get()); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Product of Time Derivatives");
}

TEST(TimeNormalisation, FirstReportingChildEndsTheWalk) {
    tree_ptr t(parse("if(beta_t > 0, beta_t, beta_t)"));
    // children in order 1, 2, 3: the first branch reports, the other two keep their slots
    EXPECT_TRUE(trees::keep_time(t.get()));
    EXPECT_EQ(t.get()->child(1)->slot(1), 0);
    // Slot value 4 is the time direction, still in place here because the walk ended at child 1.
    EXPECT_EQ(t.get()->child(2)->slot(1), 4);
    EXPECT_EQ(t.get()->child(3)->child(1)->slot(1), 4);
}

// Picks the coefficient of one derivative, here variable 1 with directions 1 and 0. The matching
// derivative becomes 1 and a term without it becomes 0, so 2*u_x + v turns into 2*1 + 0. The
// result is false when nothing matches, as for u_y.
TEST(SelectDerivative, KeepsTheTermsOfOneDerivative) {
    tree_ptr t(parse("2*u_x + v"));
    EXPECT_TRUE(trees::select_derivative(t.get(), 1, 1, 0));
    EXPECT_EQ(show(t.get()), "((2*1)+0)");
    tree_ptr q(parse("-(u_x/a) - sin(u_x)"));
    EXPECT_TRUE(trees::select_derivative(q.get(), 1, 1, 0));
    EXPECT_EQ(show(q.get()), "(-((1/a))-0)"); // not descended into sin
    tree_ptr none(parse("u_y*a"));
    EXPECT_FALSE(trees::select_derivative(none.get(), 1, 1, 0));
}

} // namespace
