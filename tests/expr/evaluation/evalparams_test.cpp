#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/functions/dlintab.h"

#include "expr/evalfixture.h"

using namespace evaltest;
using exprtest::placed;

namespace {

TEST(EvaluatorParams, FunctionCallsPassTheirArguments) {
    params_problem p;
    tree_ptr f(params_problem::call(1, {new tree(4.0)}));
    EXPECT_EQ(p.ev.value(f.get()), 5);
    tree_ptr h(params_problem::call(3, {new tree(10.0), new tree(3.0)}));
    EXPECT_EQ(p.ev.value(h.get()), 7);
    // h(f(x), h(2, 1)): arguments that are calls themselves
    tree_ptr nested(
        params_problem::call(3, {params_problem::call(1, {parse("x")}),
                                 params_problem::call(3, {new tree(2.0), new tree(1.0)})}));
    EXPECT_EQ(p.ev.value(nested.get()), 0.5);
}

TEST(EvaluatorParams, TenNestedCallsAreAllowedAndElevenAreNot) {
    params_problem p;
    auto nest = [](int depth) {
        tree *t = new tree(0.0);
        for (int i = 0; i < depth; ++i)
            t = params_problem::call(1, {t});
        return t;
    };
    tree_ptr ten(nest(10));
    EXPECT_EQ(p.ev.value(ten.get()), 10);
    tree_ptr eleven(nest(11));
    rt_exception e = exprtest::caught([&] { p.ev.value(eleven.get()); });
    EXPECT_STREQ(e.message, "Recursive Evaluation");
    // the failed evaluation left no call frames behind
    EXPECT_EQ(p.ev.function_ids.length(), 0);
    EXPECT_EQ(p.ev.value(ten.get()), 10);
}

TEST(EvaluatorParams, RecursiveCallReadsItsCallersArgument) {
    params_problem p;
    // g(n - 1) inside g: its argument names g's own argument, which must be the caller's n.
    tree_ptr g(params_problem::call(2, {new tree(9.0)}));
    EXPECT_EQ(p.ev.value(g.get()), 9);
    tree_ptr deep(params_problem::call(2, {new tree(10.0)}));
    EXPECT_STREQ(exprtest::caught([&] { p.ev.value(deep.get()); }).message, "Recursive Evaluation");
}

TEST(EvaluatorParams, ArgumentOutsideAnyCallIsAnInternalError) {
    params_problem p;
    tree_ptr stray(placed(params_problem::argument(1, 1)));
    rt_exception e = exprtest::caught([&] { p.ev.value(stray.get()); });
    EXPECT_NE(std::string(e.message).find("Illegal Argument Reference"), std::string::npos);
}

TEST(EvaluatorParams, ParametersAndStages) {
    params_problem p;
    EXPECT_EQ(p.eval("p"), 5); // parameter 4 is "p" in the notation: k = 10x at x = 0.5
    tree_ptr staged(placed(new tree(treeops::stageparam, int16_t(5))));
    EXPECT_EQ(p.ev.value(staged.get()), 100);
    p.data.stage = 2;
    EXPECT_EQ(p.ev.value(staged.get()), 200);
    EXPECT_EQ(p.ev.param_value(5), 200);
    EXPECT_EQ(p.ev.param_value(4), 5);
    EXPECT_EQ(p.ev.param_value(0), 0);
    tree_ptr stage(placed(new tree(treeops::stageval, int16_t(0))));
    EXPECT_EQ(p.ev.value(stage.get()), 2);
}

TEST(EvaluatorParams, ArrayAndMatrixElementsCheckTheirIndexes) {
    params_problem p;
    auto element = [](double i) {
        tree *t = new tree(treeops::arrayix, int16_t(7));
        t->child(1) = new tree(i);
        return placed(t);
    };
    auto matrix = [](double i, double j) {
        tree *t = new tree(treeops::matrixix, int16_t(8));
        t->child(1) = new tree(i);
        t->child(2) = new tree(j);
        return placed(t);
    };
    tree_ptr first(element(1.7));
    EXPECT_EQ(p.ev.value(first.get()), 0.5); // x
    tree_ptr third(element(3));
    EXPECT_EQ(p.ev.value(third.get()), 3);
    for (double bad : {0.0, 4.0, -1.0, 1e20})
        EXPECT_EQ(p.error_of(element(bad)), "Index out of range") << bad;
    tree_ptr m23(matrix(2, 3));
    EXPECT_EQ(p.ev.value(m23.get()), 5);
    EXPECT_EQ(p.error_of(matrix(1, 3)), "Index out of range");
    EXPECT_EQ(p.error_of(matrix(3, 1)), "Index out of range");
}

// An element that reads its own array or matrix again, by a constant or a computed index or
// through the whole array, would recurse without end: it is a recursive definition at that
// reference, and the evaluator reads other arrays normally afterwards.
TEST(EvaluatorParams, AnElementReadingItsOwnArrayIsARecursiveDefinition) {
    params_problem p;
    auto element = [](int32_t array, tree *index) {
        tree *t = new tree(treeops::arrayix, int16_t(array));
        t->child(1) = index;
        return placed(t);
    };
    // XS = ARRAY(1, XS[2]), YS = ARRAY(YS[1 + 0*x]), M = MATRIX((1, M[1, 2])); ZS = ARRAY(XS[1])
    // reads another array and stays valid.
    const int32_t xs = p.add("XS", idkind::ArrayName, nullptr);
    p.table[xs].array_elements.push(placed(new tree(1.0)));
    p.table[xs].array_elements.push(element(xs, new tree(2.0)));
    const int32_t ys = p.add("YS", idkind::ArrayName, nullptr);
    p.table[ys].array_elements.push(element(ys, parse("1 + 0*x")));
    const int32_t m = p.add("M", idkind::MatrixName, nullptr);
    treevector2 &rows = p.table[m].matrix_elements;
    rows.resize(1, 1);
    rows[1].push(placed(new tree(1.0)));
    tree *self = new tree(treeops::matrixix, int16_t(m));
    self->child(1) = new tree(1.0);
    self->child(2) = new tree(2.0);
    rows[1].push(placed(self));
    const int32_t zs = p.add("ZS", idkind::ArrayName, nullptr);
    p.table[zs].array_elements.push(element(xs, new tree(1.0)));

    EXPECT_EQ(p.error_of(element(xs, new tree(2.0))), "Recursive Definition of XS");
    EXPECT_EQ(p.error_of(element(ys, new tree(1.0))), "Recursive Definition of YS");
    tree *matrix_element = new tree(treeops::matrixix, int16_t(m));
    matrix_element->child(1) = new tree(1.0);
    matrix_element->child(2) = new tree(2.0);
    EXPECT_EQ(p.error_of(placed(matrix_element)), "Recursive Definition of M");
    tree *whole = placed(new tree(treeops::arrayref, int16_t(xs)));
    whole->value_class = Array;
    tree_ptr array(whole);
    dvector out;
    rt_exception e = exprtest::caught([&] { p.ev.eval_array(out, array.get()); });
    EXPECT_STREQ(e.message, "Recursive Definition of XS");
    // Nothing of the failed reads is left behind; the first element and another array that
    // reads it are valid.
    EXPECT_EQ(p.ev.element_ids.length(), 0);
    tree_ptr first(element(xs, new tree(1.0)));
    EXPECT_EQ(p.ev.value(first.get()), 1);
    tree_ptr other(element(zs, new tree(1.0)));
    EXPECT_EQ(p.ev.value(other.get()), 1);
}

} // namespace

namespace {

TEST(EvaluatorParams, ErrorLimitsFallBackToErrlim) {
    params_problem p;
    p.data.default_errlim = 0.002;
    p.ev.eval_errlims();
    EXPECT_EQ(p.data.errlim, 0.002);
    EXPECT_EQ(p.data.xerrlim, 0.002);
    EXPECT_EQ(p.data.terrlim, 0.002);
    int32_t errlim = p.add("errlim", idkind::Parameter, placed(new tree(0.01)));
    int32_t xerrlim = p.add("xerrlim", idkind::Parameter, placed(new tree(0.0)));
    int32_t terrlim = p.add("terrlim", idkind::Parameter, placed(new tree(0.5)));
    p.data.errlim_param = errlim;
    p.data.xerrlim_param = xerrlim;
    p.data.terrlim_param = terrlim;
    p.ev.eval_errlims();
    EXPECT_EQ(p.data.errlim, 0.01);
    EXPECT_EQ(p.data.xerrlim, 0.01); // XERRLIM = 0 takes ERRLIM
    EXPECT_EQ(p.data.terrlim, 0.5);
}

} // namespace

namespace {

// A TABLE record as the reader derives it: the axes and a linear table.
struct linear_table : tablerec {
    dlintab table;
    Mutex lock;
    bool lookup_view(tableview &view) const override {
        auto &t = const_cast<linear_table &>(*this);
        view.dimension = t.table.dimension;
        view.linear = &t.table;
        view.lock = &t.lock;
        return true;
    }
};

TEST(EvaluatorParams, TablesLookUpAtTheirArguments) {
    params_problem p;
    // f(x) = 3x on 0..2, and g(x, y) = x + 10y on [0,2] x [0,1] with y given by u's axis code
    auto *f = new linear_table;
    f->axes[0] = 1;
    f->table.dimension = 1;
    f->table.resize(3, 0, 0);
    f->table.X.create(3, 3);
    for (int i = 1; i <= 3; ++i) {
        f->table.X[i] = i - 1;
        f->table.F1[i] = 3 * (i - 1);
    }
    int32_t nf = p.table.table_list.add(f);
    auto *g = new linear_table;
    g->axes[0] = 1;
    g->axes[1] = 2;
    g->table.dimension = 2;
    g->table.resize(2, 2, 0);
    g->table.X.create(2, 2);
    g->table.Y.create(2, 2);
    g->table.X[1] = 0;
    g->table.X[2] = 2;
    g->table.Y[1] = 0;
    g->table.Y[2] = 1;
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i)
            g->table.F2[j][i] = g->table.X[i] + 10 * g->table.Y[j];
    int32_t ng = p.table.table_list.add(g);

    auto lookup = [&](int32_t n, uint8_t d1, uint8_t d2) {
        tree_ptr t(placed(new tree(treeops::tableval, int16_t(n))));
        t.get()->slot(1) = d1;
        t.get()->slot(2) = d2;
        return p.ev.value(t.get());
    };
    EXPECT_DOUBLE_EQ(lookup(nf, 0, 0), 1.5); // x = 0.5
    EXPECT_DOUBLE_EQ(lookup(nf, 1, 0), 3);
    EXPECT_DOUBLE_EQ(lookup(ng, 0, 0), 0.5 + 2.5); // y = 0.25
    EXPECT_DOUBLE_EQ(lookup(ng, 2, 0), 10);
    EXPECT_EQ(lookup(ng, 1, 2), 0);                 // a mixed second derivative of a linear table
    EXPECT_EQ(p.ev.table_argument(4), 0.5);         // time
    EXPECT_DOUBLE_EQ(p.ev.table_argument(5), 2.75); // u at the point
    EXPECT_EQ(p.ev.table_argument(104), 5);         // parameter 4, k = 10x
}

} // namespace
