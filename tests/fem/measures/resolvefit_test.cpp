// RESOLVE with the run's own FIT: the projection onto the mesh's basis, material by material,
// measured against the expression.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "domain/records/domain.h"
#include "expr/records/fitrec.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measurefixture.h"

using namespace meastest;

namespace {

inline tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *larger(tree *a, tree *b) {
    return compose(treeops::maxop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *step(tree *a) {
    return compose(treeops::ustepf, tree_ptr(a)).release();
}

// The unit square in n x n squares, u = x + y, and the run's FIT record installed. One at a
// time: each holds the thread's solver record.
struct resolve_problem : measure_problem {
    explicit resolve_problem(int32_t n, bool quadratic = false) {
        square(*this, n, quadratic);
        variables(1);
        solution([](int32_t, const dpoint3 &q, int32_t) { return q.x + q.y; });
        install_fits(pd);
    }

    // A RESOLVE record of the expression (taken), with a weight or none, in the active list.
    int32_t resolve(tree *expression, tree *weight = nullptr) {
        fitting &fits = pd.formulation->fits;
        const int32_t w = fits.new_fit();
        fits[w].kind = int32_t(treeops::resolfun);
        fits[w].expr = expression;
        fits[w].second = weight;
        pd.resolve_fits.push_back(w);
        return w;
    }

    // Materials 1 (cells left of x = split) and 2.
    void two_materials(double split) {
        compmesh &m = mesh();
        ASSERT_NE(m.owner_domain, nullptr);
        m.owner_domain->material_count = 2;
        m.CELLMAT.resize(m.NCELLS, m.NCELLS);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            m.CELLMAT[c] = centre(c).x < split ? 1 : 2;
    }

    dpoint3 centre(int32_t c) {
        compmesh &m = mesh();
        dpoint3 sum;
        for (int32_t k = 1; k <= 3; ++k) {
            sum.x += m.POS[m.NODIX(c, k)].x / 3;
            sum.y += m.POS[m.NODIX(c, k)].y / 3;
        }
        return sum;
    }
};

TEST(ResolveFit, TheRunsFitIsLentToTheMeasures) {
    resolve_problem f(2);
    EXPECT_EQ(f.rec().fitter, static_cast<material_fit *>(f.pd.fit_work.get()));
    // A record that goes does not stay lent.
    f.pd.fit_work.reset();
    EXPECT_EQ(f.rec().fitter, nullptr);
}

TEST(ResolveFit, WhatTheBasisHoldsLeavesTheMeasure) {
    struct fit_case {
        const char *name;
        bool quadratic;
        tree *(*expression)();
    };
    const fit_case cases[] = {
        {"linear u", false, [] { return add(num(1), mul(num(3), var(1))); }},
        {"plane", false, [] { return linear(2, -1, 0.5); }},
        {"quadratic on quadratic cells", true,
         [] { return add(mul(x_leaf(), y_leaf()), mul(var(1), var(1))); }},
    };
    for (const fit_case &c : cases) {
        SCOPED_TRACE(c.name);
        resolve_problem f(4, c.quadratic);
        const int32_t w = f.resolve(c.expression());
        compmesh &m = f.mesh();
        for (int32_t k = 1; k <= m.NCELLS; ++k)
            m.MEASURE[k] = 0.01 * k;
        EXPECT_LT(measures::resolve(&f.pd, 0), 1e-6);
        for (int32_t k = 1; k <= m.NCELLS; ++k)
            EXPECT_NEAR(m.MEASURE[k], 0.01 * k, 1e-12);
        // The FIT's nodal values are the expression's, and they are marked current.
        const dvector &values = f.pd.data->fit_values[w];
        ASSERT_EQ(values.length(), m.NODES);
        EXPECT_NE(f.pd.data->global_valid[w], 0);
        trvnTLS &tls = *trvnTLS::current();
        evaluator &ev = tls.evaluators[1];
        element &e = tls.elements[1];
        locator &at = tls.locators[1];
        ev.bind_problem(&f.pd);
        ev.setup(e, at, m);
        for (int32_t cell = 1; cell <= m.NCELLS; ++cell) {
            m.load_cell(e, cell);
            at.set_element(e);
            for (int32_t l = 1; l <= e.nodes; ++l) {
                at.set_point(basisfun::node_local(e.basis, l), e.coords[l]);
                EXPECT_NEAR(values[e.node_numbers[l]], ev.value(f.pd.formulation->fits[w].expr),
                            1e-5);
            }
        }
    }
}

TEST(ResolveFit, RaisesTheMeasureWhereTheExpressionBends) {
    // max(x - 1/2, 0)^2: flat left of x = 1/2 (a mesh line), curved right of it. The linear
    // FIT misses it right of the line; to the left only the projection's spread reaches.
    auto bend = [] {
        tree *t = larger(sub(x_leaf(), num(0.5)), num(0));
        return mul(t, trees::copy_tree(t).release());
    };
    double worst = 0;
    {
        resolve_problem f(8);
        f.resolve(bend());
        compmesh &m = f.mesh();
        m.MEASURE.fill(0);
        worst = measures::resolve(&f.pd, 0);
        EXPECT_GT(worst, 1e-3);
        EXPECT_DOUBLE_EQ(f.rec().resolve_errors[1], worst);
        double flat = 0, curved = 1e300;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            const double x = f.centre(c).x;
            if (x < 0.25) flat = std::max(flat, m.MEASURE[c]);
            if (x > 0.5) curved = std::min(curved, m.MEASURE[c]);
        }
        EXPECT_LT(flat, 0.25 * curved);
        EXPECT_DOUBLE_EQ(measures::max_measure(&f.pd, m), worst);
    }
    // Finer cells fit the curve better: a cell's misfit is of the square of its size, its
    // share of the integral of the cube.
    resolve_problem g(16);
    g.resolve(bend());
    g.mesh().MEASURE.fill(0);
    const double finer = measures::resolve(&g.pd, 0);
    EXPECT_NEAR(finer / worst, 0.125, 0.01);
}

TEST(ResolveFit, EachMaterialIsFittedOnItsOwn) {
    // A step at x = 1/2: one constant on each material, which their own fits hold, while one
    // fit over both must smear the jump.
    auto jump = [] { return add(num(1), mul(num(2), step(sub(x_leaf(), num(0.5))))); };
    {
        resolve_problem whole(4);
        whole.resolve(jump());
        whole.mesh().MEASURE.fill(0);
        EXPECT_GT(measures::resolve(&whole.pd, 0), 0.01);
    }

    resolve_problem split(4);
    split.two_materials(0.5);
    split.resolve(jump());
    split.mesh().MEASURE.fill(0);
    EXPECT_LT(measures::resolve(&split.pd, 0), 1e-6);
    // The nodes left of the line hold 1, those right of it 3; the line's own nodes belong to
    // both and keep the last material's value.
    const compmesh &m = split.mesh();
    const dvector &values = split.pd.data->fit_values[1];
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x;
        EXPECT_NEAR(values[n], x < 0.5 - 1e-9 ? 1 : 3, 1e-6) << "node " << n;
    }
}

TEST(ResolveFit, AnExpressionReadingAStaleFitIsMeasuredWithItsFit) {
    // RESOLVE(FIT(u^2)): the FIT is brought up to date before the projection needs it (not
    // computed in the middle of it), and being in the basis it is resolved exactly, on each
    // material.
    resolve_problem f(4);
    f.two_materials(0.5);
    fitting &fits = f.pd.formulation->fits;
    const int32_t k = fits.new_fit();
    fits[k].kind = int32_t(treeops::fitfun);
    fits[k].expr = mul(var(1), var(1));
    fits[k].regiontrees.create(1, 1);
    fits[k].regiontrees[1] = mul(var(1), var(1));
    const int32_t w = f.resolve(new tree(treeops::fitfun, int16_t(k)));
    fits[w].deps.create(0, 2);
    fits[w].deps.append(uint16_t(k));
    problemdata &d = *f.pd.data;
    d.global_valid.resize(2, 2);
    d.global_valid.fill(0);
    d.fit_values.Resize(2, 2);
    d.fit_values[k].resize(f.mesh().NODES, f.mesh().NODES);
    d.fit_values[k].fill(0);
    f.mesh().MEASURE.fill(0);
    EXPECT_LT(measures::resolve(&f.pd, 0), 1e-6);
    EXPECT_NE(d.global_valid[k], 0);
    // The FIT of u^2 = (x + y)^2 is close to it: 2.25 at (1, 1/2) up to the projection's
    // error.
    const compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (std::fabs(m.POS[n].x - 1) < 1e-9 && std::fabs(m.POS[n].y - 0.5) < 1e-9) {
            EXPECT_NEAR(d.fit_values[k][n], 2.25, 0.1);
        }
}

} // namespace
