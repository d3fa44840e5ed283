#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "expr/evalfixture.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// The frequent operators read fields in place when the point's basis values are ready, and
// through the leaf rules (which compute them) when they are not: both give the same bits, for
// plain fields, globals, fields restricted to a region and the operators around them.
TEST(EvaluatorShortPath, FieldsReadTheSameWhetherTheBasisIsReadyOrNot) {
    const char *texts[] = {
        "u",
        "u_x",
        "u_y",
        "u_xy",
        "v",
        "w",
        "(1 + u^2)*(u_x*u_x + u_y*u_y) + 10*exp(-(x^2 + y^2))*u",
        "u*w - v/u + u_y*t - z",
        "sin(u_x) + u_x*u",
        "min(u, 2) - 0/u + 1/(u - u)",
    };
    struct place {
        int cell;
        double a, b;
    };
    const place places[] = {{1, 0.25, 0.25}, {2, 0.6, 0.3}, {1, 0, 0.5}};
    triangle_problem p;
    for (const place &at : places)
        for (const char *text : texts) {
            tree_ptr t(expr(text));
            p.load(at.cell, at.a, at.b); // clears the basis values
            p.ev.warnings = 0;
            double by_leaf_rules = p.ev.value(t.get());
            uint8_t warnings = p.ev.warnings;
            p.ev.warnings = 0;
            double in_place = p.ev.value(t.get());
            EXPECT_EQ(in_place, by_leaf_rules) << text << " in cell " << at.cell;
            EXPECT_EQ(p.ev.warnings, warnings) << text;
        }
    // And the values are the fields' own: u = 1 + 2x + 3y, w = x - y in region 1 only.
    p.load(1, 0.25, 0.25);
    p.at.eval_basis();
    p.at.eval_gradients();
    double x = p.at.global.x, y = p.at.global.y, u = 1 + 2 * x + 3 * y;
    EXPECT_NEAR(p.eval("(1 + u^2)*(u_x*u_x + u_y*u_y) + 10*exp(-(x^2 + y^2))*u"),
                (1 + u * u) * 13 + 10 * std::exp(-(x * x + y * y)) * u, 1e-12);
    EXPECT_NEAR(p.eval("u*w + u_x - v"), u * (x - y) + 2 - 7, 1e-12);
    p.load(2, 0.6, 0.3);
    p.at.eval_basis();
    EXPECT_EQ(p.eval("w + 0*u"), 0);
}

// A step outside the frequent operators may move the evaluation point: a global recomputed on
// this evaluator walks other points and leaves it elsewhere. Fields read after that step are
// read where the point now is, as the leaf rules would read them.
locator *moved_to = nullptr;
void move_point(int32_t k, evaluator &caller) {
    caller.point = moved_to;
    caller.data->global_values[k] = 100;
    caller.data->global_valid[k] = 1;
}

TEST(EvaluatorShortPath, FieldsAfterAStepThatMovesThePointAreReadThere) {
    triangle_problem p;
    p.problem.fit_code.on_validate = move_point;
    p.data.global_count = 1;
    p.data.global_values.create(1, 1);
    p.data.global_valid.create(1, 1);
    p.data.global_always.create(1, 1);
    p.data.global_always[1] = 1;

    locator other;
    other.set_element(p.elem);
    const double local[4] = {0.5, 0.25, 0.25, 0};
    other.set_local(local);
    other.eval_basis();
    other.eval_gradients();
    moved_to = &other;
    double u_there = 1 + 2 * other.global.x + 3 * other.global.y;

    p.at.eval_basis();
    p.at.eval_gradients();
    tree_ptr t(placed(compose(treeops::addop, tree_ptr(new tree(treeops::globalmin, int16_t(1))),
                              tree_ptr(parse("u*u_x + x")))
                          .release()));
    double v = p.ev.value(t.get());
    EXPECT_EQ(p.ev.point, &other);
    EXPECT_NEAR(v, 100 + u_there * 2 + other.global.x, 1e-12);
}

} // namespace
