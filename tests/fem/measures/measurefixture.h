#pragma once
// Problems for the error measures: Poisson problems with their Jacobian trees on structured
// meshes, solutions set from known functions, and a 1D chain of cells of chosen lengths.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fem/assembly/residualfixture.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"

namespace meastest {

using namespace restest;

// The trial function of a Jacobian, differentiated along direction 1-3 (0: its value).
inline tree *beta(uint8_t basis, uint8_t along) {
    tree *t = new tree(treeops::febasis, int16_t(basis));
    t->slot(1) = along;
    return t;
}
// The Jacobian of stiffness(v, dimension) by v.
inline tree *stiffness_jacobian(uint8_t basis, int32_t dimension) {
    tree *t = integral(beta(basis, 1), 1);
    for (uint8_t d = 2; d <= dimension; ++d)
        t = add(t, integral(beta(basis, d), d));
    return t;
}
inline tree *sine(tree *child) {
    return compose(treeops::sinop, tree_ptr(child)).release();
}

struct measure_problem : residual_problem {
    using residual_problem::residual_problem;

    measurerec &rec() { return measures_of(pd); }

    void jacobian(int32_t v, int32_t region, int32_t k, tree *t) {
        equationrec &eq = equation(v);
        if (eq.volume_jacobians.count < region) eq.volume_jacobians.resize(region, region);
        put(eq.volume_jacobians[region], k, t);
    }
    // -div(grad(u_v)) = source in region 1, with the Jacobian of the stiffness.
    void poisson(int32_t v, tree *source) {
        residual(v, 1, stiffness(v, pd.dimension), integral(source));
        jacobian(v, 1, v, stiffness_jacobian(mesh().basis, pd.dimension));
    }
};

// The unit square in n x n squares of two triangles each, linear or quadratic.
inline void square(measure_problem &f, int32_t n, bool quadratic) {
    unit_square(f);
    compmesh &m = f.mesh();
    femtest::grid(m, 1, 1, n, n, [](double, double) { return 1; });
    if (quadratic) to_tri6(m);
    meshtest::tag_plane(m);
    m.find_bounds();
    f.pd.solution_basis = m.basis;
}

// Cells of the given lengths along x from 0, linear, in region 1.
inline void chain(measure_problem &f, const std::vector<double> &lengths) {
    compmesh &m = f.mesh();
    double x = 0;
    m.new_node1(x, 0);
    for (double l : lengths)
        m.new_node1(x += l, 0);
    const int32_t n = int32_t(lengths.size());
    for (int32_t c = 1; c <= n; ++c)
        meshtest::add_cell(m, {c, c + 1});
    for (int32_t c = 1; c <= n; ++c)
        m.set_nabors(c, c < n ? c + 1 : 0, c > 1 ? c - 1 : 0, 0, 0);
    m.find_bounds();
    f.pd.solution_basis = m.basis;
}

// The lines the thread writes to its debug stream while the work runs.
template <typename F> std::string debug_text(F work) {
    ThreadContext *context = current_context();
    FILE *saved = context->debug;
    FILE *capture = tmpfile();
    context->debug = capture;
    try {
        work();
    } catch (...) {
        context->debug = saved;
        fclose(capture);
        throw;
    }
    context->debug = saved;
    std::string text;
    rewind(capture);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, n);
    fclose(capture);
    return text;
}

} // namespace meastest
