#pragma once
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/idrec.h"
#include "expr/records/paramtable.h"
#include "expr/evaluation/problemdata.h"
#include "expr/fakeproblem.h"
#include "expr/trees/tree.h"
#include "exprtest.h"
#include "infix.h"

namespace evaltest {

// Gives vector-valued nodes their class the way classification would for the shapes the
// tests build: vector constructors, and sums, products and negations of vectors.
inline tree *classed(tree *node) {
    if (!node) return node;
    if (node->group != leafop && !node->is_constant())
        for (int i = 1; i <= node->arity; ++i)
            classed(node->child(i));
    switch (node->code()) {
    case treeops::vector:
    case treeops::nullvector:
    case treeops::unormop:
        node->value_class = Vector;
        break;
    case treeops::negateop:
    case treeops::passive:
    case treeops::addop:
    case treeops::subop:
    case treeops::mulop:
    case treeops::divop:
    case treeops::ifthen:
        for (int i = 1; i <= node->arity && i <= 2; ++i)
            if (node->child(i) && node->child(i)->value_class == Vector) node->value_class = Vector;
        break;
    default:
        break;
    }
    return node;
}

// A tree from the infix notation, placed and classed.
inline tree *expr(const char *text) {
    return classed(exprtest::placed(parse(text)));
}

// A mesh filled by hand; nothing in these tests should pause a run.
struct fixture_mesh : coremesh {
    using coremesh::coremesh;
    void pause_quit(const char *message) override { ADD_FAILURE() << "pause: " << message; }
    void check_mesh(uint8_t, int32_t) override {} // filled by hand, checked by the tests
};

// Two linear triangles over the rectangle [0,2] x [0,1]:
//   node 1 (0,0), 2 (2,0), 3 (0,1), 4 (2,1); cell 1 = (2,3,1) in region 1, cell 2 = (4,3,2) in
//   region 2, both with determinant 2. Cell 1's face 1 (x = 0) is boundary 1, its face 2
//   (y = 0) boundary 2.
// Variables: u (1) = 1 + 2x + 3y, its previous level u - 1 and time derivative 4; v (2) a
// global of value 7; w (3) = x - y, active in region 1 only.
struct triangle_problem {
    exprtest::fake_problem problem; // the stand-in record the data belongs to
    problemdata data;
    fixture_mesh mesh{basisfun::tri3};
    dvector2 now, deriv, before;
    element elem;
    locator at;
    evaluator ev;

    triangle_problem() {
        const double xy[5][2] = {{0, 0}, {0, 0}, {2, 0}, {0, 1}, {2, 1}};
        mesh.NODES = 4;
        mesh.POS.create(4, 4);
        for (int i = 1; i <= 4; ++i)
            mesh.POS[i] = dpoint3{xy[i][0], xy[i][1], 0};
        mesh.NCELLS = 2;
        mesh.NODIX.Create(2, 3, 0);
        const int cells[3][3] = {{0, 0, 0}, {2, 3, 1}, {4, 3, 2}};
        for (int c = 1; c <= 2; ++c)
            for (int j = 1; j <= 3; ++j)
                mesh.NODIX(c, j) = cells[c][j - 1];
        mesh.CELLREG.create(2, 2);
        mesh.CELLREG[1] = 1;
        mesh.CELLREG[2] = 2;
        mesh.BDID.Create(2, 3, 0);
        mesh.BDID.Fill(0);
        mesh.BDID(1, 1) = 1;
        mesh.BDID(1, 2) = 2;
        // The cells meet on nodes 2 and 3: side 3 of cell 1, side 1 of cell 2.
        mesh.NABOR.Create(2, 3, 0);
        mesh.NABOR.Fill(0);
        mesh.NABOR(1, 3) = 2;
        mesh.NABOR(2, 1) = 1;
        mesh.CELLFLAGS.create(2, 2);
        mesh.CELLFLAGS.fill(meshbits::live);
        mesh.SCALE.create(4, 4);
        mesh.SCALE.fill(0.5);

        now.Create(3, 3);
        deriv.Create(3, 3);
        before.Create(3, 3);
        for (dvector2 *set : {&now, &deriv, &before})
            for (int v = 1; v <= 3; ++v)
                (*set)[v].create(v == 2 ? 1 : 4, 4);
        for (int i = 1; i <= 4; ++i) {
            double x = xy[i][0], y = xy[i][1];
            now[1][i] = 1 + 2 * x + 3 * y;
            before[1][i] = now[1][i] - 1;
            deriv[1][i] = 4;
            now[3][i] = x - y;
        }
        now[2][1] = 7;
        deriv[2][1] = -1;

        problem.data = &data;
        data.problem = &problem;
        data.dimension = 2;
        data.basis = basisfun::tri3;
        data.mesh = &mesh;
        data.var_global.create(3, 3);
        data.var_global[2] = 1;
        data.activity.Create(3, 3);
        data.activity[3].create(2, 2);
        data.activity[3][1] = 1;
        data.current_set = &now;
        data.deriv_set = &deriv;
        data.history[0] = &before;
        data.time = 0.5;
        data.timestep = 0.1;
        data.time_levels[0] = 0.5;
        data.time_levels[1] = 0.4;
        data.time_levels[2] = 0.25;
        data.time_levels[3] = 0.2;
        data.dotwate = 10;
        data.cell_error.create(2, 2);
        data.cell_error[1] = 0.125;

        ev.bind_data(data);
        ev.setup(elem, at, mesh);
        load(1, 0.25, 0.25);
    }

    // Loads a cell and puts the point at local coordinates (a, b).
    void load(int cell, double a, double b) {
        mesh.cell_element(elem, cell, mesh.basis, mesh.POS);
        double local[4] = {a, b, 1 - a - b, 0};
        at.set_local(local);
    }

    double eval(const char *text) {
        tree_ptr t(expr(text));
        return ev.value(t.get());
    }
    std::string error_of(const char *text) {
        tree_ptr t(expr(text));
        rt_exception e = exprtest::caught([&] { ev.value(t.get()); });
        return e.message ? e.message : "";
    }
    std::string error_of(tree *node) {
        tree_ptr t(node);
        rt_exception e = exprtest::caught([&] { ev.value(t.get()); });
        return e.message ? e.message : "";
    }
};

using exprtest::placed;

// The triangle problem with a parameter table: 1 f(x) = x + 1 (a function), 2 g(n) = if n > 0
// then g(n - 1) + 1 else 0 (recursive), 3 h(a, b) = a - b, 4 k = 10 * x, 5-6 a staged
// parameter and its second stage, 7 an array [x, 2, 3], 8 a matrix [[1, 2], [3, 4, 5]].
struct params_problem : triangle_problem {
    paramtable table;
    std::vector<std::unique_ptr<idrec>> names;

    int32_t add(const char *name, int32_t kind, tree *definition) {
        names.push_back(std::make_unique<idrec>(bstring(name)));
        idrec *id = names.back().get();
        int32_t n = table.new_param(id);
        id->define(kind, n, 0, 0, nullptr);
        params::define_param(table, n, 0, 0, definition);
        return n;
    }
    static tree *argument(int32_t id, int32_t number) {
        return new tree(treeops::fargop, int16_t(id * 16 + number));
    }

    params_problem() {
        add("f", idkind::Function,
            placed(compose(treeops::addop, tree_ptr(argument(1, 1)), tree_ptr(new tree(1.0)))
                       .release()));
        tree *g_call = call(
            2,
            {compose(treeops::subop, tree_ptr(argument(2, 1)), tree_ptr(new tree(1.0))).release()});
        tree *g = new tree(treeops::ifthen, int16_t(0));
        g->child(3) =
            compose(treeops::gtrop, tree_ptr(argument(2, 1)), tree_ptr(new tree(0.0))).release();
        g->child(1) = compose(treeops::addop, tree_ptr(g_call), tree_ptr(new tree(1.0))).release();
        g->child(2) = new tree(0.0);
        add("g", idkind::Function, placed(g));
        add("h", idkind::Function,
            placed(compose(treeops::subop, tree_ptr(argument(3, 1)), tree_ptr(argument(3, 2)))
                       .release()));
        add("k", idkind::Parameter, placed(parse("10*x")));
        add("s", idkind::StagedParameter, placed(new tree(100.0)));
        add("s2", idkind::StagedParameter, placed(new tree(200.0)));
        int32_t a = add("arr", idkind::ArrayName, nullptr);
        for (tree *t : {parse("x"), new tree(2.0), new tree(3.0)})
            table[a].array_elements.push(placed(t));
        int32_t m = add("mat", idkind::MatrixName, nullptr);
        treevector2 &rows = table[m].matrix_elements;
        rows.resize(2, 2);
        for (double v : {1.0, 2.0})
            rows[1].push(placed(new tree(v)));
        for (double v : {3.0, 4.0, 5.0})
            rows[2].push(placed(new tree(v)));
        data.params = &table;
        ev.bind_data(data);
        ev.setup(elem, at, mesh);
        load(1, 0.25, 0.25);
    }

    // A new ARRAY definition of constants; returns its leaf (class Array).
    tree *array_of(std::initializer_list<double> values) {
        int32_t a = add("arr", idkind::ArrayName, nullptr);
        for (double v : values)
            table[a].array_elements.push(exprtest::placed(new tree(v)));
        tree *leaf = exprtest::placed(new tree(treeops::arrayref, int16_t(a)));
        leaf->value_class = Array;
        return leaf;
    }
    // A new MATRIX definition of constant rows; returns its leaf (class Matrix).
    tree *matrix_of(std::initializer_list<std::initializer_list<double>> rows) {
        int32_t m = add("mat", idkind::MatrixName, nullptr);
        treevector2 &list = table[m].matrix_elements;
        list.resize(int32_t(rows.size()), int32_t(rows.size()));
        int32_t i = 0;
        for (const auto &row : rows) {
            ++i;
            for (double v : row)
                list[i].push(exprtest::placed(new tree(v)));
        }
        tree *leaf = exprtest::placed(new tree(treeops::matrixref, int16_t(m)));
        leaf->value_class = Matrix;
        return leaf;
    }

    // A call of function id with its arguments chained.
    static tree *call(int32_t id, std::vector<tree *> args) {
        tree *chain = nullptr;
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            chain = compose(treeops::argchain, tree_ptr(*it), tree_ptr(chain)).release();
        tree *c = new tree(treeops::function, int16_t(id));
        c->child(1) = chain;
        return placed(c);
    }
};

} // namespace evaltest
