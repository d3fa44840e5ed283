#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "domain/domaintest.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

// A level function given by callables, counting its evaluations.
struct test_field : level_field {
    std::function<double(const dpoint3 &)> f;
    std::function<bool(const dpoint3 &, dpoint3 &)> g;
    int values = 0, gradients = 0;

    double value(const dpoint3 &p) override {
        ++values;
        return f(p);
    }
    bool gradient(const dpoint3 &p, dpoint3 &out) override {
        ++gradients;
        return g(p, out);
    }
};

// The tilted plane z = 1 + 0.1 x + 0.2 y as the zero of z - 1 - 0.1 x - 0.2 y.
test_field plane() {
    test_field t;
    t.f = [](const dpoint3 &p) { return p.z - 1 - 0.1 * p.x - 0.2 * p.y; };
    t.g = [](const dpoint3 &, dpoint3 &out) {
        out = {-0.1, -0.2, 1};
        return true;
    };
    return t;
}

TEST(PushToLevel, LandsOnTheLevelAlongTheGradient) {
    for (dpoint3 start : {dpoint3{0.3, 0.2, 0}, dpoint3{-2, 1, 5}, dpoint3{4, -3, 1.2}}) {
        test_field t = plane();
        dpoint3 p = start;
        domain::push_to_level(p, t, 1);
        double before = std::fabs(t.f(start));
        // The doubling steps bracket the zero within four times its distance, and ten
        // halvings follow: at least 256 times nearer.
        EXPECT_LE(std::fabs(t.f(p)), before / 256);
        // The point moved along the gradient.
        dpoint3 d{p.x - start.x, p.y - start.y, p.z - start.z};
        EXPECT_NEAR(-0.1 * d.z, d.x, 1e-12);
        EXPECT_NEAR(-0.2 * d.z, d.y, 1e-12);
    }
}

TEST(PushToLevel, AStartOnTheLevelStays) {
    test_field t = plane();
    dpoint3 p{0, 0, 1};
    domain::push_to_level(p, t, 1);
    EXPECT_EQ(1, t.values);
    EXPECT_EQ(1, p.z);
    // Even when the gradient had to be found nearby.
    int refusals = 3;
    t.g = [&](const dpoint3 &, dpoint3 &out) {
        out = {0, 0, 1};
        return refusals-- <= 0;
    };
    domain::push_to_level(p, t, 1);
    EXPECT_EQ(0, p.x);
    EXPECT_EQ(0, p.y);
    EXPECT_EQ(1, p.z);
}

TEST(PushToLevel, FindsAGradientNearby) {
    test_field t = plane();
    auto inner = t.g;
    // No gradient within 0.002 of the origin.
    t.g = [&](const dpoint3 &p, dpoint3 &out) {
        return p.magnitude() > 0.002 ? inner(p, out) : false;
    };
    dpoint3 p{0, 0, 0};
    domain::push_to_level(p, t, 1);
    EXPECT_GT(t.gradients, 1);
    EXPECT_LE(std::fabs(t.f(p)), 1.0 / 256);
}

TEST(PushToLevel, BoundedWhereItCannotSucceed) {
    // No gradient anywhere.
    test_field none = plane();
    none.g = [](const dpoint3 &, dpoint3 &) { return false; };
    dpoint3 p{0, 0, 0};
    EXPECT_EQ("Error: PUSH_TO_LEVEL: NO GRADIENT",
              internal_message(thrown([&] { domain::push_to_level(p, none, 1); })));
    EXPECT_EQ(101, none.gradients);
    // A function that never changes sign, or has no value at all.
    for (double v : {2.0, std::numeric_limits<double>::quiet_NaN()}) {
        test_field flat = plane();
        flat.f = [&](const dpoint3 &q) { return q.magnitude() < 1e-300 ? 1.0 : v; };
        dpoint3 q{0, 0, 0};
        EXPECT_EQ("Error: PUSH_TO_LEVEL: NO SIGN CHANGE",
                  internal_message(thrown([&] { domain::push_to_level(q, flat, 1); })));
        EXPECT_EQ(51, flat.values);
    }
    // A start without a value stays where it is.
    test_field blank = plane();
    blank.f = [](const dpoint3 &) { return std::numeric_limits<double>::quiet_NaN(); };
    dpoint3 r{1, 2, 3};
    domain::push_to_level(r, blank, 1);
    EXPECT_EQ(2, r.y);
}

TEST(PushToSurface, SecantStepsAlongTheDirection) {
    test_field line;
    line.f = [](const dpoint3 &p) { return p.x - 2; };
    line.g = [](const dpoint3 &, dpoint3 &out) {
        out = {1, 0, 0};
        return true;
    };
    dpoint3 p{0, 5, 0};
    domain::push_to_surface(p, line, {1, 0, 0}, 1);
    EXPECT_NEAR(2, p.x, 1e-8);
    EXPECT_EQ(5, p.y);

    // The cylinder x^2 + y^2 = 1 from inside, along x; a gradient that cannot be evaluated
    // counts as of length 1. Every secant runs from the start, so ten of them come near the
    // surface, not onto it.
    test_field cylinder;
    cylinder.f = [](const dpoint3 &p) { return p.x * p.x + p.y * p.y - 1; };
    cylinder.g = [](const dpoint3 &, dpoint3 &) { return false; };
    dpoint3 q{0.5, 0, 0};
    domain::push_to_surface(q, cylinder, {1, 0, 0}, 1);
    EXPECT_NEAR(1, q.x, 1e-4);
    EXPECT_LE(cylinder.values, 11);
    // A vanishing gradient is taken as of length 1 too, not as an infinite step.
    cylinder.g = [](const dpoint3 &, dpoint3 &out) {
        out = {0, 0, 0};
        return true;
    };
    dpoint3 r{0.5, 0, 0};
    domain::push_to_surface(r, cylinder, {1, 0, 0}, 1);
    EXPECT_NEAR(1, r.x, 1e-4);
}

// The level and its gradient as expression trees, evaluated outside any element.
TEST(PushToLevel, TreesThroughTheEvaluator) {
    uint64_t start = bytes_now();
    {
        // z - 1 - x / 4, with the gradient (-1/4, 0, 1).
        tree *f =
            compose(treeops::subop, compose(treeops::subop, tree_ptr(new tree(3)), compose(1.0)),
                    compose(treeops::divop, tree_ptr(new tree(1)), compose(4.0)))
                .release();
        tree *g = new tree(-0.25, 0.0, 1.0);
        g->value_class = Vector;
        evaluator ev;
        tree_level_field field(ev, f, g);
        dpoint3 p{2, 0, 0};
        EXPECT_EQ(-1.5, field.value(p));
        dpoint3 gradient;
        ASSERT_TRUE(field.gradient(p, gradient));
        EXPECT_EQ(-0.25, gradient.x);
        EXPECT_EQ(1, gradient.z);
        domain::push_to_level(p, field, 1);
        EXPECT_LE(std::fabs(p.z - 1 - p.x / 4), 1.5 / 256);
        trees::destroy_tree(f);
        trees::destroy_tree(g);
    }
    EXPECT_EQ(start, bytes_now());
}

} // namespace
