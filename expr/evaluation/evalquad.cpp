// Quadrature points of an element, integrals of scalar expressions over its cell and faces,
// and the streamline-upwind weights.
#include <cmath>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/tree.h"

namespace {

// Point counts of the cell and face rules by dimension and basis order.
constexpr int32_t cell_counts[4][3] = {{0, 0, 0}, {5, 5, 5}, {4, 7, 13}, {5, 15, 15}};
// Row 0 is never read, since quadrate refuses dimension 0; it lets the dimension index the table
// directly. Dimension 3 with order 2 takes 15 cell points and 7 face points.
constexpr int32_t face_counts[4][3] = {{0, 0, 0}, {2, 3, 5}, {3, 3, 5}, {4, 7, 7}};

dpoint3 cross(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

dpoint3 column(const locator &at, int32_t k) {
    return dpoint3{at.jac[0][k], at.jac[1][k], at.jac[2][k]};
}

// The scaled outward normal of face f (of a cell of positive measure) and the point's
// weight, w being the face rule's weight.
void face_weight(locator &at, int32_t d, int32_t f, double w) {
    if (d == 1) {
        at.scaled_normal.x = w;
        at.weight = w;
        return;
    }
    dpoint3 n;
    dpoint3 r1 = column(at, 0);
    dpoint3 r2 = column(at, 1);
    if (d == 2) {
        // Each side vector is turned a quarter so that its length stays the side's length. With r1
        // = (1, 0) and r2 = (0, 1) the three normals are (-1, 0), (0, -1) and (1, 1), all pointing
        // out of the triangle.
        dpoint3 e = f == 1   ? dpoint3{-r2.y, r2.x, 0}
                    : f == 2 ? dpoint3{r1.y, -r1.x, 0}
                             : dpoint3{r2.y - r1.y, -(r2.x - r1.x), 0};
        n = dpoint3{w * e.x, w * e.y, 0};
    } else {
        dpoint3 r3 = column(at, 2);
        // The operand order matters: the four cross products sum to zero, as the face normals of a
        // closed cell must, and swapping one pair would break that.
        dpoint3 c = f == 1   ? cross(r2, r3)
                    : f == 2 ? cross(r3, r1)
                    : f == 3 ? cross(r1, r2)
                             : cross(dpoint3{r3.x - r1.x, r3.y - r1.y, r3.z - r1.z},
                                     dpoint3{r2.x - r1.x, r2.y - r1.y, r2.z - r1.z});
        // The cross product measures the parallelogram on two edges; the triangular face is half
        // of it.
        n = dpoint3{w / 2 * c.x, w / 2 * c.y, w / 2 * c.z};
    }
    // The normal keeps the sign of w too, so a point of negative weight has it reversed and
    // subtracts its share from a flux sum.
    at.scaled_normal = n;
    // w times the side's size: the centre of the four-point triangle rule (the sides of
    // linear tetrahedra) weighs negatively, and a magnitude alone made every surface integral
    // there 2.125 times too large.
    at.weight = w < 0 ? -n.magnitude() : n.magnitude();
}

} // namespace

// Has to run before cell_quadrature and face_quadrature, which halt when a rule has no points.
// Arguments out of range clear both rules, so no earlier rule stays in use.
void evaluator::quadrate(int32_t d, int32_t order) {
    if (d < 1 || d > 3 || order < 1 || order > 3) {
        cell_rule.clear();
        face_rule.clear();
        return;
    }
    cell_rule.init(d, cell_counts[d][order - 1]);
    face_rule.init(d - 1, face_counts[d][order - 1]);
}

void evaluator::cell_quadrature(element &e, uint8_t selector) {
    current = &e;
    basis_size = static_cast<uint8_t>(e.nodes);
    // Upwinding is switched off for each new element, so upwind_weights must be called after this
    // method, once the points are in place.
    upwind = 0;
    if (cell_rule.count == 0) Thrower::run_halted("Quadrature has not been initialized!");
    int32_t n = cell_rule.count;
    cell_point_count = static_cast<uint8_t>(n);
    cell_points.resize(n);
    e.sarea = 0;
    for (int32_t i = 1; i <= n; ++i) {
        locator &at = cell_points[i];
        at.set_element(e);
        at.set_local(cell_rule.points[i]);
        at.weight = cell_rule.weights[i] * at.measure_factor;
        e.sarea += at.weight;
        at.eval_basis();
        // The locators are reused from element to element; clearing this drops the alternate basis
        // of an earlier one.
        at.alt_nodes = 0;
        if (selector != e.basis) {
            at.eval_basis_as(selector);
            basis_size = basisfun::basis_nodes[basisfun::checked(selector)];
        }
    }
}

void evaluator::face_quadrature(element &e) {
    current = &e;
    if (face_rule.count == 0) Thrower::run_halted("Quadrature has not been initialized!");
    int32_t n = face_rule.count;
    int32_t d = e.dimension;
    face_point_count = static_cast<uint8_t>(n);
    for (int32_t f = 1; f <= d + 1 && f <= 4; ++f) {
        face_points[f].resize(n);
        for (int32_t j = 1; j <= n; ++j) {
            locator &at = face_points[f][j];
            at.set_element(e);
            // the rule's point with a 0 inserted at position f: on face f, L_f = 0
            double local[4] = {0, 0, 0, 0};
            const double *p = face_rule.points[j];
            // For d = 2, f = 2 and a rule point (0.3, 0.7), local becomes (0.3, 0, 0.7, 0).
            for (int32_t k = 0, source = 0; k <= d; ++k)
                local[k] = k == f - 1 ? 0 : p[source++];
            at.set_local(local);
            face_weight(at, d, f, face_rule.weights[j]);
            at.eval_basis();
            at.face = f;
        }
    }
}

double evaluator::cell_integral(tree *node) {
    tree *saved = root;
    root = node;
    // Gives back every borrowed work vector, so a caller must not hold one across this call:
    // work_vector would hand it out again.
    work_vector_top = 0;
    double sum = 0;
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        point = &cell_points[i];
        point_index = static_cast<uint8_t>(i);
        sum += point->weight * eval_scalar(node);
    }
    // An outermost call leaves no root behind, while a call made inside another evaluation
    // restores the outer one, which tree_trap shows in its error.
    root = depth == 0 ? nullptr : saved;
    return sum;
}

// Integrates node weighted by factor and returns the integral of factor in measure. Point weights
// 2 and 1, factors 1 and 3 and values 4 and 5 give measure 5 and sum 23.
double evaluator::cell_integral(tree *node, tree *factor, double &measure) {
    tree *saved = root;
    work_vector_top = 0;
    double sum = 0;
    measure = 0;
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        point = &cell_points[i];
        point_index = static_cast<uint8_t>(i);
        // The root follows the expression being evaluated, so an error shows the factor or the
        // integrand, whichever failed.
        root = factor;
        const double w = point->weight * eval_scalar(factor);
        root = node;
        measure += w;
        sum += w * eval_scalar(node);
    }
    root = depth == 0 ? nullptr : saved;
    return sum;
}

double evaluator::face_integral(tree *node, int32_t f) {
    tree *saved = root;
    root = node;
    work_vector_top = 0;
    double sum = 0;
    // A face number outside 1 to 4 gives 0 rather than an error.
    if (f >= 1 && f <= 4)
        for (int32_t j = 1; j <= face_point_count && j <= face_points[f].length(); ++j) {
            point = &face_points[f][j];
            point_index = static_cast<uint8_t>(j);
            sum += eval_scalar(node) * point->weight;
        }
    root = depth == 0 ? nullptr : saved;
    return sum;
}

void evaluator::cell_moments(tree *node, double &sum, double &sum_squares, double about) {
    tree *saved = root;
    root = node;
    work_vector_top = 0;
    sum = 0;
    sum_squares = 0;
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        point = &cell_points[i];
        point_index = static_cast<uint8_t>(i);
        // Both moments are taken of the shifted value: values 3 and 5 with unit weights about 4
        // give sum 0 and sum_squares 2.
        double v = eval_scalar(node) - about;
        sum += point->weight * v;
        sum_squares += point->weight * v * v;
    }
    root = depth == 0 ? nullptr : saved;
}

void evaluator::upwind_weights(tree *coefficient, tree *velocity, double factor) {
    if (!velocity) {
        upwind = 0;
        return;
    }
    upwind = 1;
    int32_t d = current ? current->dimension : 0;
    for (int32_t i = 1; i <= cell_point_count; ++i) {
        locator &at = cell_points[i];
        point = &at;
        point_index = static_cast<uint8_t>(i);
        double k = eval_scalar(coefficient);
        dpoint3 v;
        eval_vector(v, velocity);
        double a = at.measure_factor;
        double h = d == 1 ? a : d == 2 ? std::sqrt(a) : cube_root(a, std::sqrt(a));
        double tau = upwind_factor(k, v, h) * factor;
        if (!at.gradients_valid) at.eval_gradients();
        const double components[3] = {v.x, v.y, v.z};
        for (int32_t j = 1; j <= current->nodes; ++j) {
            double stream = 0;
            for (int32_t c = 0; c < d; ++c)
                stream += components[c] * at.gradients[c][j];
            // The test function gets tau times the derivative along the velocity added. The plain
            // values stay untouched beside it, so interpolation of the solution is not affected.
            at.upwinded[j] = at.values[j] + tau * stream;
        }
    }
}

double evaluator::upwind_factor(double k, const dpoint3 &v, double h) {
    double s = v.magnitude();
    // A speed this small gives no upwinding and keeps the division by s below away from zero.
    if (s <= 9.99999991097579e-38) return 0;
    double g;
    // Beyond a Peclet number of 5, coth is taken as 1, leaving g = 1 - 1/peclet. A zero k with
    // positive h * s lands here as well, with g = 1 and no division by k.
    if (h * s > 10 * std::fabs(k)) {
        g = 1 - 2 * std::fabs(k) / (h * s);
    } else {
        double peclet = std::fabs(0.5 * h * s / k);
        if (peclet >= 0.1 || std::isnan(peclet)) {
            double e = std::exp(2 * peclet);
            // This is coth(peclet) - 1/peclet. Peclet is at most 5 here, so the exponential cannot
            // overflow.
            g = (e + 1) / (e - 1) - 1 / peclet;
        } else {
            // Near zero the two terms of the formula above grow large and cancel, so the start of
            // its series is used.
            g = peclet / 3 * (1 - peclet * peclet / 15);
        }
    }
    double upfactor = data ? data->upfactor : 1;
    int32_t d = current ? current->dimension : 1;
    // With upfactor 1, h = 0.2, s = 2, k = 0.02 and d = 2, g is 0.9 and the result 0.0225.
    return upfactor * 0.5 * h * g / s / d;
}
