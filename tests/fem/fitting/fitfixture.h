#pragma once
// Problems for the FIT records: a square meshed in triangles (linear or quadratic, one or two
// regions), records made by hand as the formulation leaves them, and the run's FIT record.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "expr/records/fitrec.h"
#include "fem/assembly/residualfixture.h"
#include "fem/fitting/fitsolver.h"

namespace fittest {

using restest::add;
using restest::mul;
using restest::num;
using restest::x_leaf;
using restest::y_leaf;

inline tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *t_leaf() {
    return new tree(4);
}
// A leaf that reads record k of the kind.
inline tree *record_leaf(treeops kind, int32_t k) {
    return new tree(kind, int16_t(k));
}

struct fit_problem : restest::residual_problem {
    fitsolver *fits = nullptr;

    // The unit square in n x n squares of two triangles; with `split` regions 1 (x < split)
    // and 2, else one region. Variable 1 is u.
    explicit fit_problem(int32_t n, uint8_t basis = basisfun::tri3, double split = 0,
                         uint32_t seed = 0)
        : residual_problem(2, basis) {
        restest::unit_square(*this);
        if (split > 0) regions(1); // the second region
        compmesh &m = mesh();
        femtest::grid(
            m, 1, 1, n, n, [split](double x, double) { return split > 0 && x > split ? 2 : 1; },
            seed);
        if (basis == basisfun::tri6) restest::to_tri6(m);
        meshtest::tag_plane(m);
        m.find_bounds();
        finish(basis, split > 0 ? 2 : 1);
    }

    // A problem of the dimension whose mesh the caller builds, then calls finish.
    struct bare {};
    fit_problem(bare, uint8_t dimension, uint8_t basis) : residual_problem(dimension, basis) {}

    void finish(uint8_t basis, int32_t region_count) {
        pd.solution_basis = basis;
        pd.regions = region_count;
        variables(1);
        install_fits(pd);
        fits = pd.fit_work.get();
        solution([](int32_t, const dpoint3 &p, int32_t) { return 1 + p.x * p.x + 2 * p.y; });
    }

    problemdata &data() { return *pd.data; }
    fitting &table() { return pd.formulation->fits; }

    // A record of the kind over the expression, its tree for every region (or one tree each
    // for the listed regions), with the dependence classes given; the problem's results
    // sized for it as the formulation sizes them.
    int32_t record(treeops kind, tree *expr, std::vector<tree *> per_region = {},
                   uint8_t rhsclass = 3, uint8_t timeclass = 0) {
        fitting &t = table();
        const int32_t k = t.new_fit();
        fitrec &r = t[k];
        r.kind = int32_t(kind);
        r.expr = expr;
        r.rhsclass = rhsclass;
        r.timeclass = timeclass;
        if (per_region.empty()) per_region.push_back(trees::copy_tree(expr).release());
        const int32_t count = int32_t(per_region.size());
        r.regiontrees.create(count, count);
        for (int32_t i = 1; i <= count; ++i)
            r.regiontrees[i] = per_region[size_t(i - 1)];
        size_results();
        if (kind == treeops::timemin) data().global_values[k] = 1e300;
        if (kind == treeops::timemax) data().global_values[k] = -1e300;
        return k;
    }

    void size_results() {
        const int32_t n = table().count;
        problemdata &d = data();
        d.global_count = n;
        for (bvector *v : {&d.global_valid, &d.global_always, &d.global_argdep}) {
            const int32_t had = v->length();
            v->resize(n, n);
            for (int32_t i = had + 1; i <= n; ++i)
                (*v)[i] = 0;
        }
        for (dvector *v : {&d.global_values, &d.global_aux}) {
            const int32_t had = v->length();
            v->resize(n, n);
            for (int32_t i = had + 1; i <= n; ++i)
                (*v)[i] = 0;
        }
        const int32_t had = d.global_where.length();
        d.global_where.resize(n, n);
        for (int32_t i = had + 1; i <= n; ++i)
            d.global_where[i] = dpoint3{};
        d.fit_values.Resize(n, n);
        bvector &basis = pd.formulation->facts.fit_basis;
        const int32_t had_basis = basis.length();
        basis.resize(n, n);
        for (int32_t i = had_basis + 1; i <= n; ++i)
            basis[i] = 0;
    }

    void validate(std::initializer_list<int32_t> records, double time = 0,
                  dvector2 *values = nullptr) {
        nvector list;
        list.create(0, 8);
        for (int32_t k : records)
            list.append(uint16_t(k));
        fits->validate_fits(list, values ? values : &this->values, time);
    }

    bool valid(int32_t k) { return data().global_valid[k] != 0; }
    dvector &nodal(int32_t k) { return data().fit_values[k]; }
};

} // namespace fittest
