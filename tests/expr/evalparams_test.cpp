/*
 * Checks how the evaluator resolves calls, arguments, parameters, stages and indexed elements
 * through a parameter table. The params_problem constructor fills the table on top of the triangle
 * problem, binds it and loads cell 1 at x = 0.5, y = 0.25. The tests then build trees that refer
 * to table entries by number, so the order of the add calls fixes what each tree means. Failing
 * evaluations are caught and judged by their message.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evalfixture.h"
#include "expr/idrec.h"
#include "expr/paramtable.h"

using namespace evaltest;
using exprtest::owned;
using exprtest::placed;

namespace {

// The triangle problem with a parameter table: 1 f(x) = x + 1 (a function), 2 g(n) = if n > 0
// then g(n - 1) + 1 else 0 (recursive), 3 h(a, b) = a - b, 4 k = 10 * x, 5-6 a staged
// parameter and its second stage, 7 an array [x, 2, 3], 8 a matrix [[1, 2], [3, 4, 5]].
struct params_problem : triangle_problem {
    paramtable table;
    // Held by pointer so that the address handed to new_param stays valid when the vector grows.
    std::vector<std::unique_ptr<idrec>> names;

    // Returns the new entry's number. Arrays and matrices pass a null definition and get their
    // elements pushed afterwards.
    int32_t add(const char *name, int32_t kind, tree *definition) {
        names.push_back(std::make_unique<idrec>(bstring(name)));
        idrec *id = names.back().get();
        int32_t n = table.new_param(id);
        id->define(kind, n, 0, 0, nullptr);
        params::define_param(table, n, 0, 0, definition);
        return n;
    }
    static tree *argument(int32_t id, int32_t number) {
        // Function id and argument number share one int16_t: argument(3, 2) stores 3 * 16 + 2 =
        // 50. The argument number must stay below 16 or it would run into the id.
        return new tree(treeops::fargop, int16_t(id * 16 + number));
    }

    params_problem() {
        add("f", idkind::Function, placed(compose(treeops::addop, argument(1, 1), new tree(1.0))));
        // The call names function 2 before it exists, so g must be the second entry added.
        tree *g_call = call(2, {compose(treeops::subop, argument(2, 1), new tree(1.0))});
        tree *g = new tree(treeops::ifthen, int16_t(0));
        // Child 3 is the condition; children 1 and 2 are the values for true and false.
        g->child(3) = compose(treeops::gtrop, argument(2, 1), new tree(0.0));
        g->child(1) = compose(treeops::addop, g_call, new tree(1.0));
        g->child(2) = new tree(0.0);
        add("g", idkind::Function, placed(g));
        add("h", idkind::Function, placed(compose(treeops::subop, argument(3, 1), argument(3, 2))));
        add("k", idkind::Parameter, placed(parse("10*x")));
        add("s", idkind::StagedParameter, placed(new tree(100.0)));
        add("s2", idkind::StagedParameter, placed(new tree(200.0)));
        int32_t a = add("arr", idkind::ArrayName, nullptr);
        for (tree *t : {parse("x"), new tree(2.0), new tree(3.0)})
            table[a].array_elements.push(placed(t));
        int32_t m = add("mat", idkind::MatrixName, nullptr);
        treevector2 &rows = table[m].matrix_elements;
        // The rows must exist before elements are pushed. They differ in length on purpose: two
        // elements, then three.
        rows.resize(2, 2);
        for (double v : {1.0, 2.0})
            rows[1].push(placed(new tree(v)));
        for (double v : {3.0, 4.0, 5.0})
            rows[2].push(placed(new tree(v)));
        // The base constructor bound the data before the table was set, so binding, setup and
        // loading are repeated here.
        data.params = &table;
        ev.bind_data(data);
        ev.setup(elem, at, mesh);
        load(1, 0.25, 0.25);
    }

    // A call of function id with its arguments chained.
    static tree *call(int32_t id, std::vector<tree *> args) {
        tree *chain = nullptr;
        // Built from the last argument back, so the outermost link holds the first one: {10, 3}
        // becomes 10, then 3, then null.
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            chain = compose(treeops::argchain, *it, chain);
        tree *c = new tree(treeops::function, int16_t(id));
        c->child(1) = chain;
        return placed(c);
    }
};

TEST(EvaluatorParams, FunctionCallsPassTheirArguments) {
    params_problem p;
    owned f(params_problem::call(1, {new tree(4.0)}));
    EXPECT_EQ(p.ev.value(f.t), 5);
    owned h(params_problem::call(3, {new tree(10.0), new tree(3.0)}));
    EXPECT_EQ(p.ev.value(h.t), 7);
    // h(f(x), h(2, 1)): arguments that are calls themselves
    owned nested(
        params_problem::call(3, {params_problem::call(1, {parse("x")}),
                                 params_problem::call(3, {new tree(2.0), new tree(1.0)})}));
    // f(0.5) = 1.5 and h(2, 1) = 1, so the difference is 0.5.
    EXPECT_EQ(p.ev.value(nested.t), 0.5);
}

TEST(EvaluatorParams, TenNestedCallsAreAllowedAndElevenAreNot) {
    params_problem p;
    // Each level adds 1 to the innermost 0, so the value equals the depth.
    auto nest = [](int depth) {
        tree *t = new tree(0.0);
        for (int i = 0; i < depth; ++i)
            t = params_problem::call(1, {t});
        return t;
    };
    owned ten(nest(10));
    EXPECT_EQ(p.ev.value(ten.t), 10);
    owned eleven(nest(11));
    rt_exception e = exprtest::caught([&] { p.ev.value(eleven.t); });
    EXPECT_STREQ(e.message, "Recursive Evaluation");
    // the failed evaluation left no call frames behind
    EXPECT_EQ(p.ev.function_ids.length(), 0);
    EXPECT_EQ(p.ev.value(ten.t), 10);
}

TEST(EvaluatorParams, RecursiveCallReadsItsCallersArgument) {
    params_problem p;
    // g(n - 1) inside g: its argument names g's own argument, which must be the caller's n.
    owned g(params_problem::call(2, {new tree(9.0)}));
    // g(9) runs down to g(0), which makes ten nested calls, the deepest allowed; g(10) needs an
    // eleventh.
    EXPECT_EQ(p.ev.value(g.t), 9);
    owned deep(params_problem::call(2, {new tree(10.0)}));
    EXPECT_STREQ(exprtest::caught([&] { p.ev.value(deep.t); }).message, "Recursive Evaluation");
}

TEST(EvaluatorParams, ArgumentOutsideAnyCallIsAnInternalError) {
    params_problem p;
    owned stray(placed(params_problem::argument(1, 1)));
    rt_exception e = exprtest::caught([&] { p.ev.value(stray.t); });
    EXPECT_NE(std::string(e.message).find("Illegal Argument Reference"), std::string::npos);
}

TEST(EvaluatorParams, ParametersAndStages) {
    params_problem p;
    EXPECT_EQ(p.eval("p"), 5); // parameter 4 is "p" in the notation: k = 10x at x = 0.5
    // Stage 1 reads entry 5 itself and stage 2 the entry after it.
    owned staged(placed(new tree(treeops::stageparam, int16_t(5))));
    EXPECT_EQ(p.ev.value(staged.t), 100);
    // Changed without binding again, so the evaluator has to read the stage at each evaluation.
    p.data.stage = 2;
    EXPECT_EQ(p.ev.value(staged.t), 200);
    EXPECT_EQ(p.ev.param_value(5), 200);
    EXPECT_EQ(p.ev.param_value(4), 5);
    // Number 0 yields 0 instead of an error.
    EXPECT_EQ(p.ev.param_value(0), 0);
    owned stage(placed(new tree(treeops::stageval, int16_t(0))));
    EXPECT_EQ(p.ev.value(stage.t), 2);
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
    // The index is truncated, not rounded: 1.7 selects element 1, while rounding would give 2.
    owned first(element(1.7));
    EXPECT_EQ(p.ev.value(first.t), 0.5); // x
    owned third(element(3));
    EXPECT_EQ(p.ev.value(third.t), 3);
    // 0 and 4 lie just outside 1..3, and 1e20 does not fit a 32-bit integer, so it must not wrap
    // into a valid index.
    for (double bad : {0.0, 4.0, -1.0, 1e20})
        EXPECT_EQ(p.error_of(element(bad)), "Index out of range") << bad;
    owned m23(matrix(2, 3));
    EXPECT_EQ(p.ev.value(m23.t), 5);
    // The column limit belongs to the row: column 3 exists in row 2 but not in row 1.
    EXPECT_EQ(p.error_of(matrix(1, 3)), "Index out of range");
    EXPECT_EQ(p.error_of(matrix(3, 1)), "Index out of range");
}

} // namespace
