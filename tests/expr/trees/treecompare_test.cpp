#include "baselib/containers/pvector.h"
#include "expr/trees/treecompare.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

bool same(const char *a, const char *b) {
    tree_ptr ta(parse(a)), tb(parse(b));
    return trees::same_tree(ta.get(), tb.get());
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
    tree_ptr nan(num(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(trees::same_tree(nan.get(), nan.get()));
    // the time level of a variable is part of it
    tree_ptr u0(var(n.u, 1)), u2(var(n.u, 1));
    u2.get()->set_small_word(1, 2);
    EXPECT_FALSE(trees::same_tree(u0.get(), u2.get()));
    // a CSE reference equals its target, and two references to one target are equal
    tree_ptr target(parse("a*b"));
    tree_ptr r1(new tree(treeops::subref, 0)), r2(new tree(treeops::subref, 0));
    r1.get()->child(1) = target.get();
    r2.get()->child(1) = target.get();
    EXPECT_TRUE(trees::same_tree(r1.get(), target.get()));
    EXPECT_TRUE(trees::same_tree(target.get(), r1.get()));
    EXPECT_TRUE(trees::same_tree(r1.get(), r2.get()));
    tree_ptr copy(parse("a*b"));
    EXPECT_FALSE(trees::same_tree(r1.get(), copy.get())); // identity, not equality, of the target
    // jump1 and jelem never compare equal
    tree_ptr j1(new tree(treeops::jump1, 1)), j2(new tree(treeops::jump1, 1));
    EXPECT_FALSE(trees::same_tree(j1.get(), j2.get()));
    // minspot compares index and slot 1 only
    tree_ptr m1(new tree(treeops::minspot, 2)), m2(new tree(treeops::minspot, 2));
    m1.get()->slot(1) = 1;
    m2.get()->slot(1) = 1;
    m2.get()->slot(2) = 3;
    EXPECT_TRUE(trees::same_tree(m1.get(), m2.get()));
    // integer powers and Bessel orders are part of the operator
    tree_ptr p3(un(treeops::intpower, parse("x"))), p4(un(treeops::intpower, parse("x")));
    p3.get()->index = 3;
    p4.get()->index = 4;
    EXPECT_FALSE(trees::same_tree(p3.get(), p4.get()));
}

TEST(SameTree, FunctionCallsCompareTheirArgumentChains) {
    auto call = [](std::initializer_list<const char *> args, int16_t id) {
        tree *f = new tree(treeops::function, id);
        tree **link = &f->child(1);
        for (const char *a : args) {
            *link = compose(treeops::argchain, tree_ptr(parse(a)), nullptr).release();
            link = &(*link)->child(2);
        }
        *link = new tree(treeops::realzero, int16_t(0));
        return f;
    };
    tree_ptr f1(call({"a", "x"}, 1)), f2(call({"a", "x"}, 1)), f3(call({"a", "y"}, 1)),
        f4(call({"a", "x"}, 2)), f5(call({"a"}, 1));
    EXPECT_TRUE(trees::same_tree(f1.get(), f2.get()));
    EXPECT_FALSE(trees::same_tree(f1.get(), f3.get()));
    EXPECT_FALSE(trees::same_tree(f1.get(), f4.get()));
    EXPECT_TRUE(trees::same_tree(f1.get(), f5.get())); // only the common prefix is compared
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
    tree_ptr consts(parse("2.5*x + 2.5*y"));
    trees::cse_share(consts.get(), consts.get());
    EXPECT_EQ(show(consts.get()), "((2.5*x)+(2.5*y))");

    tree_ptr rnd(parse("random(x) + random(x)"));
    trees::cse_share(rnd.get(), rnd.get());
    // the random calls stay apart; their arguments, plain leaves, are shared
    EXPECT_EQ(show(rnd.get()), "(randomf(x)+randomf(ref))");

    tree_ptr cond(parse("if(a*b > 0, a*b, a*b) + c"));
    trees::cse_share(cond.get(), cond.get());
    EXPECT_FALSE(cond.get()->child(1)->child(1)->is(treeops::subref));
    EXPECT_FALSE(cond.get()->child(1)->child(2)->is(treeops::subref));

    // but equal subtrees inside one branch are
    tree_ptr branch(parse("if(x > 0, sin(a*b)*(a*b), c)"));
    trees::cse_share(branch.get(), branch.get());
    tree *product = branch.get()->child(1);
    EXPECT_TRUE(product->child(2)->is(treeops::subref));
    EXPECT_EQ(product->child(2)->child(1), product->child(1)->child(1));
}

// A SUM is searched like a conditional, its bounds only: its summand is not evaluated when
// the range is empty. An integrand is a tree of its own, shared inside.
TEST(CseShare, SumsOfferTheirBoundsAndIntegrandsShareInside) {
    tree_ptr body(parse("sum(1, 2, a*b) + a*b"));
    trees::cse_share(body.get(), body.get());
    EXPECT_FALSE(body.get()->child(2)->is(treeops::subref));
    tree_ptr bound(parse("sum(1, a*b, c) + a*b"));
    trees::cse_share(bound.get(), bound.get());
    ASSERT_TRUE(bound.get()->child(2)->is(treeops::subref));
    EXPECT_EQ(bound.get()->child(2)->child(1), bound.get()->child(1)->child(2));

    tree_ptr integrand(parse("integral(exp(a*b) + sin(exp(a*b))) + exp(a*b)"));
    trees::cse_share(integrand.get(), integrand.get());
    const tree *inside = integrand.get()->child(1)->child(1);
    ASSERT_TRUE(inside->child(2)->child(1)->is(treeops::subref));
    EXPECT_EQ(inside->child(2)->child(1)->child(1), inside->child(1));
    // nothing outside the integral refers into it
    EXPECT_TRUE(integrand.get()->child(2)->is(treeops::expop));
}

TEST(CseShare, LeavesAndWholeSumsAreShared) {
    tree_ptr t(parse("(u+a) * (u+a)"));
    trees::cse_share(t.get(), t.get());
    ASSERT_TRUE(t.get()->child(2)->is(treeops::subref));
    EXPECT_EQ(t.get()->child(2)->child(1), t.get()->child(1));
    // inside the first sum nothing repeats; the leaf u appears once
    EXPECT_TRUE(t.get()->child(1)->child(1)->is(treeops::varble));
    pvector table;
    trees::cse_define(t.get(), table);
    EXPECT_EQ(table.length(), 1);
    EXPECT_TRUE(t.get()->child(1)->is(treeops::subdef));
    EXPECT_EQ(t.get()->child(2)->index, 1);
    table.Release();
}

TEST(CseDefine, AReferenceWithoutTargetIsAnInternalError) {
    tree_ptr t(new tree(treeops::subref, 0));
    pvector table;
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::cse_define(t.get(), table); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message).find("INVALID SUBREF"), std::string::npos);
    table.Release();
}

TEST(TreeMeasures, NodeCountAndVectorDimension) {
    tree_ptr plain(parse("a*b + sin(c)"));
    EXPECT_EQ(trees::node_count(plain.get()), 6);
    EXPECT_EQ(trees::vector_dimension(plain.get()), 0);
    tree_ptr vec(parse("vector(a,b) + vector(c,u,v)"));
    EXPECT_EQ(trees::vector_dimension(vec.get()), 3);
    EXPECT_EQ(trees::node_count(nullptr), 0);
}

} // namespace
