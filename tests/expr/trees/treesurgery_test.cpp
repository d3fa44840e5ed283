#include <cmath>

#include "baselib/containers/nvector.h"
#include "expr/trees/treesurgery.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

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
    tree *kept = trees::keep_child(t, 1);
    EXPECT_EQ(show(kept), "(a*b)");
    EXPECT_EQ(bytes_now(), before + 3 * 48);
    trees::destroy_tree(kept);

    owned sum(placed(parse("a+b")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::keep_child(sum.t, 3); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Leaf Selector");

    owned leaf(parse("a"));
    trees::drop_children(leaf.t);
    owned pair(parse("a+b"));
    trees::drop_children(pair.t);
    EXPECT_EQ(pair.t->arity, 2);
    EXPECT_EQ(pair.t->child(1), nullptr);
    trees::drop_children(nullptr);
    EXPECT_EQ(bytes_now(), before + 5 * 48);
}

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
    tree *l = trees::distribute_left(left);
    EXPECT_EQ(show(l), "vector((p-a),(p-b))");
    trees::destroy_tree(l);
    EXPECT_EQ(bytes_now(), before);
}

TEST(FindVarRef, FirstListedVariable) {
    owned t(parse("a*v + sin(u_x)"));
    nvector list;
    list.append(1);
    tree *found = trees::find_var_ref(t.t, list);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, 1);
    EXPECT_EQ(found->slot(1), 1);
    list.append(2);
    EXPECT_EQ(trees::find_var_ref(t.t, list)->index, 2);
    nvector none;
    none.append(3);
    EXPECT_EQ(trees::find_var_ref(t.t, none), nullptr);
    list.release();
    none.release();
}

TEST(FindDerivFactor, ProductsAndQuotients) {
    auto d = [](tree *operand) {
        tree *node = compose(treeops::deriv, operand);
        node->slot(1) = 1;
        return node;
    };
    // constant coefficient times a derivative
    owned t1(compose(treeops::mulop, parse("a"), d(parse("u"))));
    t1.t->child(1)->order_class = Order0;
    EXPECT_EQ(trees::find_deriv_factor(t1.t, 1), t1.t->child(2));
    // a derivative of the named variable on the right wins over one on the left
    owned t2(compose(treeops::mulop, d(parse("v")), d(parse("u"))));
    EXPECT_EQ(trees::find_deriv_factor(t2.t, 1), t2.t->child(2));
    EXPECT_EQ(trees::find_deriv_factor(t2.t, 3), t2.t->child(1));
    // searched down the product chain and into a numerator
    owned t3(
        compose(treeops::mulop, compose(treeops::divop, d(parse("u")), parse("b")), parse("c")));
    EXPECT_EQ(trees::find_deriv_factor(t3.t, 1), t3.t->child(1)->child(1));
    // none: the node where the search stops becomes 0
    owned t4(parse("a*b"));
    tree *zero = trees::find_deriv_factor(t4.t, 1);
    EXPECT_EQ(zero, t4.t);
    EXPECT_TRUE(t4.t->is(treeops::realzero));
}

TEST(LeafConstants, BasisAndEigenvalue) {
    owned t(parse("beta*beta_x + lambda*u"));
    trees::basis_constants(t.t);
    trees::lambda_constants(t.t);
    EXPECT_EQ(show(t.t), "((1*0)+(1*u))");
}

TEST(TimeNormalisation, KeepTimeOnVariablesAndBasis) {
    owned vars(parse("u_t + 3*u"));
    EXPECT_FALSE(trees::keep_time(vars.t));
    EXPECT_EQ(show(vars.t), "(dt(u)+(3*u))");
    EXPECT_TRUE(vars.t->child(1)->is(treeops::vardot));

    owned basis(parse("beta_t + 3*beta"));
    EXPECT_TRUE(trees::keep_time(basis.t));
    EXPECT_EQ(show(basis.t), "(beta+0)");

    owned mixed(parse("u_xt"));
    EXPECT_FALSE(trees::keep_time(mixed.t));
    EXPECT_TRUE(mixed.t->is(treeops::vardot));
    EXPECT_EQ(mixed.t->slot(1), 1);
    EXPECT_EQ(mixed.t->slot(2), 0);

    owned twice(placed(parse("u_tt")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::keep_time(twice.t); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Second Time Derivative");
}

TEST(TimeNormalisation, KeepSpaceAndDropTime) {
    owned space(parse("beta_t*a + beta*b"));
    EXPECT_TRUE(trees::keep_space(space.t));
    EXPECT_EQ(show(space.t), "(0+(beta*b))");

    owned drop(parse("u_t*a + beta_t"));
    EXPECT_TRUE(trees::drop_time(drop.t));
    EXPECT_EQ(show(drop.t), "((u*a)+beta)");

    owned dot(new tree(treeops::vardot, 1));
    EXPECT_FALSE(trees::drop_time(dot.t));
    EXPECT_TRUE(dot.t->is(treeops::varble));

    owned product(placed(parse("u_t*v_t")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::drop_time(product.t); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Product of Time Derivatives");
}

TEST(TimeNormalisation, FirstReportingChildEndsTheWalk) {
    owned t(parse("if(beta_t > 0, beta_t, beta_t)"));
    // children in order 1, 2, 3: the first branch reports, the other two keep their slots
    EXPECT_TRUE(trees::keep_time(t.t));
    EXPECT_EQ(t.t->child(1)->slot(1), 0);
    EXPECT_EQ(t.t->child(2)->slot(1), 4);
    EXPECT_EQ(t.t->child(3)->child(1)->slot(1), 4);
}

TEST(SelectDerivative, KeepsTheTermsOfOneDerivative) {
    owned t(parse("2*u_x + v"));
    EXPECT_TRUE(trees::select_derivative(t.t, 1, 1, 0));
    EXPECT_EQ(show(t.t), "((2*1)+0)");
    owned q(parse("-(u_x/a) - sin(u_x)"));
    EXPECT_TRUE(trees::select_derivative(q.t, 1, 1, 0));
    EXPECT_EQ(show(q.t), "(-((1/a))-0)"); // not descended into sin
    owned none(parse("u_y*a"));
    EXPECT_FALSE(trees::select_derivative(none.t, 1, 1, 0));
}

} // namespace
