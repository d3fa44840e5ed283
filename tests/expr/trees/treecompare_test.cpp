#include "baselib/containers/pvector.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

bool same(const char *a, const char *b) {
    owned ta(parse(a)), tb(parse(b));
    return trees::same_tree(ta.t, tb.t);
}

TEST(SameTree, OperatorsAndLeaves) {
    struct row {
        const char *a, *b;
        bool equal;
    } rows[] = {
        {"a+b", "b+a", true},
        {"a-b", "b-a", false},
        {"a*b", "b*a", true},
        {"a/b", "b/a", false},
        {"min(a,b)", "min(b,a)", true},
        {"max(a,u)", "max(u,a)", true},
        {"dot(u,v)", "dot(v,u)", true},
        {"cross(u,v)", "cross(v,u)", false},
        {"cross(u,v)", "cross(u,v)", true},
        {"a = b", "b = a", true},
        {"a < b", "b > a", false},
        {"sin(x*y)", "sin(y*x)", true},
        {"sin(x)", "cos(x)", false},
        {"2.5", "2.5", true},
        {"2.5", "2.50001", false},
        {"u_x", "u_x", true},
        {"u_x", "u_y", false},
        {"u", "v", false},
        {"x", "x", true},
        {"x", "y", false},
        {"random(x)", "random(x)", false},
        {"if(x>0, a, b)", "if(x>0, a, b)", true},
        {"if(x>0, a, b)", "if(x>0, b, a)", false},
        {"vector(a,b)", "vector(a,b)", true},
        {"vector(a,b)", "vector(a,b,c)", false},
        {"lambda*u", "u*lambda", true},
    };
    for (const row &r : rows)
        EXPECT_EQ(same(r.a, r.b), r.equal) << r.a << " vs " << r.b;
    EXPECT_FALSE(trees::same_tree(nullptr, nullptr));
}

TEST(SameTree, LeafDetails) {
    names n;
    // a NaN equals nothing, not even itself
    owned nan(num(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(trees::same_tree(nan.t, nan.t));
    // the time level of a variable is part of it
    owned u0(var(n.u, 1)), u2(var(n.u, 1));
    u2.t->set_small_word(1, 2);
    EXPECT_FALSE(trees::same_tree(u0.t, u2.t));
    // a CSE reference equals its target, and two references to one target are equal
    owned target(parse("a*b"));
    owned r1(new tree(treeops::subref, 0)), r2(new tree(treeops::subref, 0));
    r1.t->child(1) = target.t;
    r2.t->child(1) = target.t;
    EXPECT_TRUE(trees::same_tree(r1.t, target.t));
    EXPECT_TRUE(trees::same_tree(target.t, r1.t));
    EXPECT_TRUE(trees::same_tree(r1.t, r2.t));
    owned copy(parse("a*b"));
    EXPECT_FALSE(trees::same_tree(r1.t, copy.t)); // identity, not equality, of the target
    // jump1 and jelem never compare equal
    owned j1(new tree(treeops::jump1, 1)), j2(new tree(treeops::jump1, 1));
    EXPECT_FALSE(trees::same_tree(j1.t, j2.t));
    // minspot compares index and slot 1 only
    owned m1(new tree(treeops::minspot, 2)), m2(new tree(treeops::minspot, 2));
    m1.t->slot(1) = 1;
    m2.t->slot(1) = 1;
    m2.t->slot(2) = 3;
    EXPECT_TRUE(trees::same_tree(m1.t, m2.t));
    // integer powers and Bessel orders are part of the operator
    owned p3(un(treeops::intpower, parse("x"))), p4(un(treeops::intpower, parse("x")));
    p3.t->index = 3;
    p4.t->index = 4;
    EXPECT_FALSE(trees::same_tree(p3.t, p4.t));
}

TEST(SameTree, FunctionCallsCompareTheirArgumentChains) {
    auto call = [](std::initializer_list<const char *> args, int16_t id) {
        tree *f = new tree(treeops::function, id);
        tree **link = &f->child(1);
        for (const char *a : args) {
            *link = compose(treeops::argchain, parse(a), nullptr);
            link = &(*link)->child(2);
        }
        *link = new tree(treeops::realzero, int16_t(0));
        return f;
    };
    owned f1(call({"a", "x"}, 1)), f2(call({"a", "x"}, 1)), f3(call({"a", "y"}, 1)),
        f4(call({"a", "x"}, 2)), f5(call({"a"}, 1));
    EXPECT_TRUE(trees::same_tree(f1.t, f2.t));
    EXPECT_FALSE(trees::same_tree(f1.t, f3.t));
    EXPECT_FALSE(trees::same_tree(f1.t, f4.t));
    EXPECT_TRUE(trees::same_tree(f1.t, f5.t)); // only the common prefix is compared
}

TEST(CseShare, RepeatedProductBecomesOneDefineAndItsReference) {
    uint64_t before = bytes_now();
    tree *t = parse("(x*y) + sin(x*y)");
    trees::cse_share(t, t);
    tree *first = t->child(1);
    tree *second = t->child(2)->child(1);
    EXPECT_TRUE(first->is(treeops::mulop));
    ASSERT_TRUE(second->is(treeops::subref));
    EXPECT_EQ(second->child(1), first);
    EXPECT_EQ(second->index, 0);
    EXPECT_EQ(trees::node_count(t), 6); // +, *, x, y, sin, ref

    pvector table;
    table.append(reinterpret_cast<void *>(0x10)); // an earlier entry: numbers continue after it
    trees::cse_define(t, table);
    ASSERT_TRUE(t->child(1)->is(treeops::subdef));
    EXPECT_EQ(t->child(1), first);
    EXPECT_EQ(first->index, 2);
    EXPECT_EQ(second->index, 2);
    EXPECT_EQ(table.length(), 2);
    EXPECT_EQ(table[2], first);
    EXPECT_EQ(show(first->child(1)), "(x*y)");
    table[1] = nullptr;
    table.Release();
    trees::destroy_tree(t);
    EXPECT_EQ(bytes_now(), before);
}

TEST(CseShare, WhatIsNeverShared) {
    // constants, random calls and IF branches against each other or the condition
    owned consts(parse("2.5*x + 2.5*y"));
    trees::cse_share(consts.t, consts.t);
    EXPECT_EQ(show(consts.t), "((2.5*x)+(2.5*y))");

    owned rnd(parse("random(x) + random(x)"));
    trees::cse_share(rnd.t, rnd.t);
    // the random calls stay apart; their arguments, plain leaves, are shared
    EXPECT_EQ(show(rnd.t), "(randomf(x)+randomf(ref))");

    owned cond(parse("if(a*b > 0, a*b, a*b) + c"));
    trees::cse_share(cond.t, cond.t);
    EXPECT_FALSE(cond.t->child(1)->child(1)->is(treeops::subref));
    EXPECT_FALSE(cond.t->child(1)->child(2)->is(treeops::subref));

    // but equal subtrees inside one branch are
    owned branch(parse("if(x > 0, sin(a*b)*(a*b), c)"));
    trees::cse_share(branch.t, branch.t);
    tree *product = branch.t->child(1);
    EXPECT_TRUE(product->child(2)->is(treeops::subref));
    EXPECT_EQ(product->child(2)->child(1), product->child(1)->child(1));
}

// A SUM is searched like a conditional, its bounds only: its summand is not evaluated when
// the range is empty. An integrand is a tree of its own, shared inside.
TEST(CseShare, SumsOfferTheirBoundsAndIntegrandsShareInside) {
    owned body(parse("sum(1, 2, a*b) + a*b"));
    trees::cse_share(body.t, body.t);
    EXPECT_FALSE(body.t->child(2)->is(treeops::subref));
    owned bound(parse("sum(1, a*b, c) + a*b"));
    trees::cse_share(bound.t, bound.t);
    ASSERT_TRUE(bound.t->child(2)->is(treeops::subref));
    EXPECT_EQ(bound.t->child(2)->child(1), bound.t->child(1)->child(2));

    owned integrand(parse("integral(exp(a*b) + sin(exp(a*b))) + exp(a*b)"));
    trees::cse_share(integrand.t, integrand.t);
    const tree *inside = integrand.t->child(1)->child(1);
    ASSERT_TRUE(inside->child(2)->child(1)->is(treeops::subref));
    EXPECT_EQ(inside->child(2)->child(1)->child(1), inside->child(1));
    // nothing outside the integral refers into it
    EXPECT_TRUE(integrand.t->child(2)->is(treeops::expop));
}

TEST(CseShare, LeavesAndWholeSumsAreShared) {
    owned t(parse("(u+a) * (u+a)"));
    trees::cse_share(t.t, t.t);
    ASSERT_TRUE(t.t->child(2)->is(treeops::subref));
    EXPECT_EQ(t.t->child(2)->child(1), t.t->child(1));
    // inside the first sum nothing repeats; the leaf u appears once
    EXPECT_TRUE(t.t->child(1)->child(1)->is(treeops::varble));
    pvector table;
    trees::cse_define(t.t, table);
    EXPECT_EQ(table.length(), 1);
    EXPECT_TRUE(t.t->child(1)->is(treeops::subdef));
    EXPECT_EQ(t.t->child(2)->index, 1);
    table.Release();
}

TEST(CseDefine, AReferenceWithoutTargetIsAnInternalError) {
    owned t(new tree(treeops::subref, 0));
    pvector table;
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::cse_define(t.t, table); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message).find("INVALID SUBREF"), std::string::npos);
    table.Release();
}

TEST(TreeMeasures, NodeCountAndVectorDimension) {
    owned plain(parse("a*b + sin(c)"));
    EXPECT_EQ(trees::node_count(plain.t), 6);
    EXPECT_EQ(trees::vector_dimension(plain.t), 0);
    owned vec(parse("vector(a,b) + vector(c,u,v)"));
    EXPECT_EQ(trees::vector_dimension(vec.t), 3);
    EXPECT_EQ(trees::node_count(nullptr), 0);
}

} // namespace
