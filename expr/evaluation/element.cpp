#include "expr/evaluation/element.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/geometry/dplane.h"
#include "baselib/linalg/dmalgebra.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/quadrature.h"

using basisfun::row_length;

// ---- element ------------------------------------------------------------------------------

namespace {

// Whether the nodes of geometry basis g are the first nodes of basis s, at the same local
// coordinates: only then do the cell's first positions describe g's map.
bool geometry_fits(int32_t g, int32_t s) {
    using namespace basisfun;
    if (g < lin2 || g > tet20 || s < lin2 || s > tet20) return false;
    if (basis_linear[g] != basis_linear[s] || basis_nodes[g] > basis_nodes[s]) return false;
    for (int32_t k = 1; k <= basis_nodes[g]; ++k) {
        const double *a = node_local(g, k), *b = node_local(s, k);
        for (int32_t i = 0; i < 4; ++i)
            if (a[i] != b[i]) return false;
    }
    return true;
}

// A sixth of A times the distance of p4 from the plane of the first three: the signed volume,
// 0 for a degenerate first face.
double tetrahedron_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                          const dpoint3 &p4) {
    dplane plane(p1, p2, p3);
    if (!plane.valid) return 0;
    return plane.A * plane.distance(p4) / 6;
}

dpoint3 difference(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{a.x - b.x, a.y - b.y, a.z - b.z};
}

} // namespace

void element::set_basis(uint8_t selector) {
    int32_t s = basisfun::checked(selector);
    basis = xbasis = static_cast<uint8_t>(s);
    nodes = xnodes = basisfun::basis_nodes[s];
    dimension = basisfun::basis_dim[s];
    curved = basisfun::basis_order[s] > 1;
    linear = basisfun::basis_linear[s];
    for (int32_t i = 0; i < 4; ++i)
        centre[i] = basisfun::reference_centre[dimension][i];
    // The linear basis at the centre: N_k = L_k, with derivative rows (1, 0, .., -1) etc.
    for (int32_t j = 1; j <= 4; ++j) {
        linear_values[j] = j <= dimension + 1 && linear ? centre[j - 1] : 0;
        for (int32_t k = 0; k < 3; ++k)
            linear_derivs[k][j] = k < dimension && linear ? (j == k + 1) - (j == dimension + 1) : 0;
    }
    region = 0;
    cell = 0;
    sarea = 0;
}

void element::set_xbasis(uint8_t selector) {
    int32_t g = selector;
    bool own = g == basis && g >= basisfun::lin2 && g <= basisfun::tet20;
    if (g != linear && !own && !geometry_fits(g, basis)) g = linear;
    xbasis = static_cast<uint8_t>(g);
    xnodes = basisfun::basis_nodes[g];
    curved = basisfun::basis_order[g] > 1;
}

dpoint3 element::global_point(const double local[4]) const {
    dpoint3 p;
    if (!curved) {
        for (int32_t i = 1; i <= dimension + 1; ++i) {
            p.x += local[i - 1] * coords[i].x;
            p.y += local[i - 1] * coords[i].y;
            p.z += local[i - 1] * coords[i].z;
        }
        return p;
    }
    double n[row_length];
    basisfun::eval_values(local, n, xbasis);
    return curved_point(n);
}

// Measured from the first node (the values sum to 1), so that a cell far from the origin
// keeps the accuracy of its own size.
dpoint3 element::curved_point(const double *geometry_values) const {
    const dpoint3 &p1 = coords[1];
    double x = 0, y = 0, z = 0;
    for (int32_t k = 2; k <= xnodes; ++k) {
        dpoint3 d = difference(coords[k], p1);
        x += geometry_values[k] * d.x;
        y += geometry_values[k] * d.y;
        z += geometry_values[k] * d.z;
    }
    return dpoint3{p1.x + x, p1.y + y, p1.z + z};
}

double element::measure() {
    switch (dimension) {
    case 1:
        sarea = coords[1].distance(coords[2]);
        return sarea;
    case 2:
        sarea = triangle_area3(coords[1], coords[2], coords[3]);
        return sarea;
    case 3:
        sarea = tetrahedron_volume(coords[1], coords[2], coords[3], coords[4]);
        return sarea;
    default:
        return 0;
    }
}

// ---- locator: positioning -----------------------------------------------------------------

void locator::set_element(element &e) {
    elem = &e;
    face = 0;
    edge = 0;
    node_position = 0;
    alt_nodes = 0;
    clear_flags();
}

void locator::set_local(const double point[4]) {
    for (int32_t k = 0; k < 4; ++k)
        local[k] = point[k];
    element &e = *elem;
    if (!e.curved || e.dimension < 1 || e.dimension > 3) {
        global = e.global_point(local);
        jacobian();
        clear_flags();
        return;
    }
    // The geometry basis once, for both the position and the Jacobian.
    basisfun::eval_values_and_derivatives(local, e.values, e.derivs, e.xbasis);
    global = e.curved_point(e.values);
    double J[3][3];
    geometry_columns(J);
    switch (e.dimension) {
    case 1:
        inverse_1d(J);
        break;
    case 2:
        inverse_2d(J);
        break;
    default:
        inverse_3d(J);
        break;
    }
    clear_flags();
}

void locator::set_point(const double point[4], const dpoint3 &p) {
    for (int32_t k = 0; k < 4; ++k)
        local[k] = point[k];
    global = p;
    jacobian();
    clear_flags();
}

void locator::curved_jacobian(double J[3][3]) {
    basisfun::eval_derivatives(local, elem->derivs, elem->xbasis);
    geometry_columns(J);
}

// J[i][k] = sum over the geometry nodes of position i times dN/dL(k+1) as the element's
// scratch holds them, measured from the first node (the derivatives of all nodes sum to 0).
void locator::geometry_columns(double J[3][3]) const {
    const element &e = *elem;
    int32_t d = e.dimension;
    const dpoint3 &p1 = e.coords[1];
    for (int32_t k = 0; k < d; ++k) {
        double sx = 0, sy = 0, sz = 0;
        const double *dn = e.derivs[k];
        for (int32_t j = 2; j <= e.xnodes; ++j) {
            dpoint3 p = difference(e.coords[j], p1);
            sx += p.x * dn[j];
            sy += p.y * dn[j];
            sz += p.z * dn[j];
        }
        J[0][k] = sx;
        J[1][k] = sy;
        J[2][k] = sz;
    }
}

namespace {

// The columns of a straight cell of dimension D: vertex k minus the last vertex.
template <int32_t D> void straight_columns(const element &e, double J[3][3]) {
    const dpoint3 &last = e.coords[D + 1];
    for (int32_t k = 0; k < D; ++k) {
        const dpoint3 &v = e.coords[k + 1];
        J[0][k] = v.x - last.x;
        J[1][k] = v.y - last.y;
        J[2][k] = v.z - last.z;
    }
}

} // namespace

// Every position runs at every quadrature point: each dimension has its own straight-line
// path, the curved cells differing only in where the columns come from.
void locator::jacobian() {
    element &e = *elem;
    double J[3][3];
    switch (e.dimension) {
    case 1:
        if (e.curved)
            curved_jacobian(J);
        else
            straight_columns<1>(e, J);
        inverse_1d(J);
        return;
    case 2:
        if (e.curved)
            curved_jacobian(J);
        else
            straight_columns<2>(e, J);
        inverse_2d(J);
        return;
    case 3:
        if (e.curved)
            curved_jacobian(J);
        else
            straight_columns<3>(e, J);
        inverse_3d(J);
        return;
    default:
        Thrower::internal_error("ILLEGAL JACOBIAN");
    }
}

void locator::inverse_1d(const double J[3][3]) {
    for (int32_t i = 0; i < 3; ++i) {
        jac[i][0] = J[i][0];
        jac[i][1] = -J[i][0];
    }
    double j = J[0][0];
    det = std::fabs(j);
    measure_factor = det;
    // dL1/dx = 1/J whichever way the line runs.
    double g = j != 0 ? 1 / j : -1;
    ginv[0][0] = g;
    ginv[1][0] = -g;
    ginv[0][1] = ginv[0][2] = ginv[1][1] = ginv[1][2] = 0;
    for (double &v : ginv[2])
        v = 0;
    for (double &v : ginv[3])
        v = 0;
}

void locator::inverse_2d(const double J[3][3]) {
    for (int32_t i = 0; i < 3; ++i) {
        jac[i][0] = J[i][0];
        jac[i][1] = J[i][1];
        jac[i][2] = -(J[i][0] + J[i][1]);
    }
    double D = J[0][0] * J[1][1] - J[0][1] * J[1][0];
    det = D;
    measure_factor = D / 2;
    double e = D != 0 ? D : 1;
    double g00 = J[1][1] / e, g01 = -J[0][1] / e;
    double g10 = -J[1][0] / e, g11 = J[0][0] / e;
    ginv[0][0] = g00;
    ginv[0][1] = g01;
    ginv[0][2] = 0;
    ginv[1][0] = g10;
    ginv[1][1] = g11;
    ginv[1][2] = 0;
    ginv[2][0] = -(g00 + g10);
    ginv[2][1] = -(g01 + g11);
    ginv[2][2] = 0;
    ginv[3][0] = ginv[3][1] = ginv[3][2] = 0;
}

void locator::inverse_3d(const double J[3][3]) {
    for (int32_t i = 0; i < 3; ++i) {
        jac[i][0] = J[i][0];
        jac[i][1] = J[i][1];
        jac[i][2] = J[i][2];
        jac[i][3] = -(J[i][0] + J[i][1] + J[i][2]);
    }
    double c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
    double c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
    double c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
    double D = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
    // The local frame of a tetrahedron turns the other way from its vertex order: a cell with
    // vertex 4 on the side of face (1, 2, 3) into which its normal points, positive by
    // element::measure, has D < 0, and so a positive volume factor.
    det = -D;
    measure_factor = det / 6;
    double e = D != 0 ? D : 1;
    double g[3][3] = {{c00 / e, (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / e,
                       (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / e},
                      {c01 / e, (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / e,
                       (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / e},
                      {c02 / e, (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / e,
                       (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / e}};
    for (int32_t i = 0; i < 3; ++i) {
        ginv[0][i] = g[0][i];
        ginv[1][i] = g[1][i];
        ginv[2][i] = g[2][i];
        ginv[3][i] = -(g[0][i] + g[1][i] + g[2][i]);
    }
}

void locator::locate_xy(double x, double y) {
    locate_point(dpoint3{x, y, 0});
}

void locator::locate_point(const dpoint3 &p) {
    element &e = *elem;
    int32_t d = e.dimension;
    face_set = 0;
    if (d < 1 || d > 3) {
        global = p;
        clear_flags();
        return;
    }
    if (e.curved) {
        if (d == 1)
            locate_curved_line(p.x);
        else
            locate_curved(p);
        global = p;
        clear_flags();
        return;
    }
    // A straight cell's Jacobian is the same everywhere: take it at the centre.
    for (int32_t k = 0; k < 4; ++k)
        local[k] = basisfun::reference_centre[d][k];
    jacobian();
    const dpoint3 &last = e.coords[d + 1];
    double dx[3] = {p.x - last.x, p.y - last.y, p.z - last.z};
    double found[4] = {0, 0, 0, 0};
    switch (d) {
    case 1:
        found[0] = dx[0] * ginv[0][0];
        found[1] = 1 - found[0];
        break;
    case 2:
        // Rounded through 1 in single precision, so that a point on a side or at a corner
        // gets exact zeros rather than round-off of either sign.
        for (int32_t k = 0; k < 2; ++k) {
            double t = dx[0] * ginv[k][0] + dx[1] * ginv[k][1] + 1;
            float rounded = static_cast<float>(t);
            found[k] = static_cast<double>(rounded - 1.0f);
        }
        found[2] = 1 - found[0] - found[1];
        break;
    default:
        for (int32_t k = 0; k < 3; ++k)
            found[k] = dx[0] * ginv[k][0] + dx[1] * ginv[k][1] + dx[2] * ginv[k][2];
        found[3] = 1 - found[0] - found[1] - found[2];
        break;
    }
    for (int32_t k = 0; k < 4; ++k)
        local[k] = found[k];
    global = p;
    clear_flags();
}

namespace {

// The Newton iteration of a curved cell: its map x(L) = p1 + sum of N_j(L) (p_j - p1) over
// the geometry nodes, every position taken from the first node so that a cell far from the
// origin is located as well as one near it.
struct curved_map {
    const element &e;
    int32_t d;
    dpoint3 rel[basisfun::max_nodes + 1];

    curved_map(const element &cell) : e(cell), d(cell.dimension) {
        for (int32_t j = 2; j <= e.xnodes; ++j)
            rel[j] = difference(e.coords[j], e.coords[1]);
    }

    // The squared length of target - (x(L) - p1), with the residual into r.
    double residual(const double target[3], double r[3], const double *values) const {
        double x[3] = {0, 0, 0};
        for (int32_t j = 2; j <= e.xnodes; ++j) {
            x[0] += values[j] * rel[j].x;
            x[1] += values[j] * rel[j].y;
            x[2] += values[j] * rel[j].z;
        }
        double sum = 0;
        for (int32_t i = 0; i < d; ++i) {
            r[i] = target[i] - x[i];
            sum += r[i] * r[i];
        }
        return sum;
    }
    double residual_at(const double L[4], const double target[3]) const {
        double values[basisfun::row_length];
        basisfun::eval_values(L, values, e.xbasis);
        double r[3];
        return residual(target, r, values);
    }
};

// The independent coordinates moved by t times the step; the dependent one follows.
void advance(double out[4], const double L[4], const double s[3], double t, int32_t d) {
    double rest = 1;
    for (int32_t k = 0; k < d; ++k) {
        out[k] = L[k] + t * s[k];
        rest -= out[k];
    }
    out[d] = rest;
    for (int32_t k = d + 1; k < 4; ++k)
        out[k] = 0;
}

} // namespace

// Newton's method from the centre, with the step averaged with the previous one once the
// iteration has run long (it is then circling) and a backtracking line search. It stops on a
// small step (which it still takes), on a residual below the cell's tolerance, on the
// iteration limit, or when the coordinates run away from a point far outside.
void locator::locate_curved(const dpoint3 &p) {
    element &e = *elem;
    const int32_t d = e.dimension;
    const int32_t most_iterations = d == 2 ? 11 : 21;
    const int32_t averaging_from = d == 2 ? 6 : 11;
    const double search_target = d == 2 ? 1e-6 : 1e-9;
    double L[4];
    for (int32_t k = 0; k < 4; ++k)
        L[k] = basisfun::reference_centre[d][k];

    curved_map map(e);
    const dpoint3 &p1 = e.coords[1];
    const double target[3] = {p.x - p1.x, p.y - p1.y, p.z - p1.z};
    // The squared residual that counts as a hit: a miss by 1e-12 of the cell's size. (The
    // residual a search stops on may be that of its last point, so the tolerance is the
    // accuracy of the result.)
    const double tolerance = 1e-24 * (map.rel[2].magnitude2() + map.rel[3].magnitude2());

    double s[3] = {0, 0, 0};
    for (int32_t r = 1;; ++r) {
        // The residual and the Jacobian at L.
        basisfun::eval_values_and_derivatives(L, e.values, e.derivs, e.xbasis);
        double R[3];
        double r0 = map.residual(target, R, e.values);
        double J[3][3] = {};
        for (int32_t k = 0; k < d; ++k)
            for (int32_t j = 2; j <= e.xnodes; ++j) {
                double dn = e.derivs[k][j];
                J[0][k] += map.rel[j].x * dn;
                J[1][k] += map.rel[j].y * dn;
                J[2][k] += map.rel[j].z * dn;
            }
        // The Newton step; a singular J leaves the previous step in place.
        double previous[3] = {s[0], s[1], s[2]};
        if (d == 2)
            solve2x2(s[0], s[1], J[0][0], J[0][1], J[1][0], J[1][1], R[0], R[1]);
        else
            solve3x3(s[0], s[1], s[2], J[0][0], J[0][1], J[0][2], J[1][0], J[1][1], J[1][2],
                     J[2][0], J[2][1], J[2][2], R[0], R[1], R[2]);
        // A small step ends the search once taken.
        double step2 = 0;
        for (int32_t k = 0; k < d; ++k)
            step2 += s[k] * s[k];
        if (std::sqrt(step2) < 1e-6) {
            double next[4];
            advance(next, L, s, 1, d);
            for (int32_t k = 0; k < 4; ++k)
                L[k] = next[k];
            break;
        }
        // A long iteration averages its steps.
        if (r >= averaging_from)
            for (int32_t k = 0; k < d; ++k)
                s[k] = (s[k] + previous[k]) / 2;
        // Backtracking: the full step is always a candidate; shorter ones only while each
        // lowers the squared residual by the factor 0.999^2.
        double best = 1, b = 1, rb = r0, v = r0;
        const double goal = search_target * r0;
        for (int32_t trials = 13; rb > goal;) {
            if (--trials == 0) break;
            double trial[4];
            advance(trial, L, s, b, d);
            double rt = map.residual_at(trial, target);
            if (b != 1 && rt >= 0.998001 * rb) {
                v = rb;
                break;
            }
            v = rb;
            best = b;
            rb = rt;
            b *= 2.0 / 3.0;
        }
        // Take the best step found.
        double next[4];
        advance(next, L, s, best, d);
        for (int32_t k = 0; k < 4; ++k)
            L[k] = next[k];
        // On while the residual is above the tolerance, within the limit and near the cell.
        double spread = 0;
        for (int32_t k = 0; k <= d; ++k)
            spread += L[k] * L[k];
        if (v <= tolerance || r >= most_iterations || spread >= 100) break;
    }
    for (int32_t k = 0; k < 4; ++k)
        local[k] = L[k];
    jacobian();
}

// A curved line (its inner nodes off their even places, as on a moving mesh): Newton's method
// on x(L1) from the middle, each step kept within the line and a little beyond, until the step
// is negligible or no longer falls.
void locator::locate_curved_line(double x) {
    element &e = *elem;
    const double from = e.coords[1].x;
    double L[4] = {0.5, 0.5, 0, 0};
    double last_step = 1e300;
    for (int32_t r = 1; r <= 40; ++r) {
        basisfun::eval_values_and_derivatives(L, e.values, e.derivs, e.xbasis);
        double at = 0, slope = 0;
        for (int32_t j = 2; j <= e.xnodes; ++j) {
            at += e.values[j] * (e.coords[j].x - from);
            slope += e.derivs[0][j] * (e.coords[j].x - from);
        }
        if (slope == 0) break;
        double step = (x - from - at) / slope;
        step = std::clamp(step, -1.0 - L[0], 2.0 - L[0]);
        L[0] += step;
        L[1] = 1 - L[0];
        const double size = std::fabs(step);
        if (size <= 1e-15 * (1 + std::fabs(L[0])) || !(size < last_step)) break;
        last_step = size;
    }
    for (int32_t k = 0; k < 4; ++k)
        local[k] = L[k];
    jacobian();
}

// ---- locator: measures --------------------------------------------------------------------

namespace {

quadrature *basis_rules = nullptr;
std::once_flag basis_rules_built;

// The rule of each selector: enough to integrate the volume factor of a quadratic cell
// exactly.
void build_basis_rules() {
    static const int32_t rule[11][2] = {{0, 0}, {1, 2}, {1, 3}, {1, 5}, {2, 3}, {2, 4},
                                        {2, 4}, {2, 4}, {3, 5}, {3, 5}, {3, 5}};
    // Built once and read by every thread for the life of the process.
    basis_rules = new quadrature[11];
    for (int32_t s = 1; s <= 10; ++s)
        basis_rules[s].init(rule[s][0], rule[s][1]);
}

} // namespace

void locator::init_quadratures() {
    std::call_once(basis_rules_built, build_basis_rules);
}

const quadrature &locator::basis_quadrature(int32_t selector) {
    init_quadratures();
    return basis_rules[selector >= 1 && selector <= 10 ? selector : 0];
}

namespace {

// The signed area in the x-y plane of a triangle with curved sides, each the quadratic
// through its ends and its middle node: the boundary integral of x dy, side by side, by
// Simpson's rule, which is exact for the cubic integrand. Positions are taken from the first
// vertex, so that a cell far from the origin loses no digits.
double quadratic_triangle_area2(const dpoint3 *c) {
    const int32_t sides[3][3] = {{1, 6, 2}, {2, 4, 3}, {3, 5, 1}}; // end, middle, end
    double sum = 0;
    for (const auto &side : sides) {
        double ax = c[side[0]].x - c[1].x, ay = c[side[0]].y - c[1].y;
        double mx = c[side[1]].x - c[1].x, my = c[side[1]].y - c[1].y;
        double bx = c[side[2]].x - c[1].x, by = c[side[2]].y - c[1].y;
        sum += (ax * (4 * my - 3 * ay - by) + 4 * mx * (by - ay) + bx * (ay - 4 * my + 3 * by)) / 6;
    }
    return sum;
}

} // namespace

double locator::cell_area(int32_t mode) {
    const element &e = *elem;
    switch (e.xbasis) {
    case basisfun::lin2:
    case basisfun::lin3:
    case basisfun::lin4:
        return e.coords[1].distance(e.coords[2]);
    case basisfun::tri3: {
        const dpoint3 &p1 = e.coords[1], &p2 = e.coords[2], &p3 = e.coords[3];
        if (mode == 2) return ((p2.x - p1.x) * (p3.y - p1.y) - (p2.y - p1.y) * (p3.x - p1.x)) / 2;
        return triangle_area3(p1, p2, p3);
    }
    case basisfun::tet4:
        return tetrahedron_volume(e.coords[1], e.coords[2], e.coords[3], e.coords[4]);
    case basisfun::tri6:
        // The signed area in the x-y plane, which tells an inverted cell from a good one.
        if (mode == 2) return quadratic_triangle_area2(e.coords);
        [[fallthrough]];
    case basisfun::tri9:
    case basisfun::tet10:
    case basisfun::tet20: {
        const quadrature &rule = basis_quadrature(e.xbasis);
        double sum = 0;
        for (int32_t i = 1; i <= rule.count; ++i) {
            set_local(rule.points[i]);
            sum += rule.weights[i] * measure_factor;
        }
        return sum;
    }
    default: {
        char text[64];
        snprintf(text, sizeof text, "CELL_AREA BAD xbasis=%d", int(e.xbasis));
        Thrower::internal_error(text);
    }
    }
}

// ---- locator: basis values and gradients --------------------------------------------------

void locator::eval_basis() {
    const element &e = *elem;
    if (e.basis == e.linear && e.linear != 0) {
        // N_j = L_j, with the constant derivatives the element keeps.
        int32_t d = e.dimension;
        for (int32_t j = 1; j <= d + 1; ++j)
            values[j] = local[j - 1];
        for (int32_t k = 0; k < d; ++k)
            for (int32_t j = 1; j <= d + 1; ++j)
                local_derivatives[k][j] = e.linear_derivs[k][j];
    } else {
        basisfun::eval_values_and_derivatives(local, values, local_derivatives, e.basis);
    }
    values_valid = 1;
}

namespace {

// Global derivatives from local ones: dN/dx_i = sum over k < d of dN/dL(k+1) * dL(k+1)/dx_i;
// zero along the directions the cell lacks.
void global_derivatives(const double (*ginv)[3], int32_t d, int32_t n,
                        const double (*derivs)[row_length], double (*out)[row_length]) {
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            double sum = 0;
            for (int32_t k = 0; k < d; ++k)
                sum += derivs[k][j] * ginv[k][i];
            out[i][j] = i < d ? sum : 0.0;
        }
}

} // namespace

void locator::eval_gradients() {
    if (!values_valid) eval_basis();
    const element &e = *elem;
    int32_t d = e.dimension;
    if (e.basis == e.linear && e.linear != 0) {
        // The gradient of N_j = L_j is row j of the inverse.
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 1; j <= d + 1; ++j)
                gradients[i][j] = i < d ? ginv[j - 1][i] : 0.0;
    } else {
        global_derivatives(ginv, d, e.nodes, local_derivatives, gradients);
    }
    gradients_valid = 1;
}

void locator::eval_basis_as(uint8_t selector) {
    int32_t n = basisfun::eval_values(local, alt_values, selector);
    double derivs[3][row_length] = {};
    basisfun::eval_derivatives(local, derivs, selector);
    int32_t d = elem->dimension;
    int32_t own = basisfun::basis_dim[selector];
    global_derivatives(ginv, d < own ? d : own, n, derivs, alt_gradients);
    for (int32_t i = own; i < d; ++i)
        for (int32_t j = 1; j <= n; ++j)
            alt_gradients[i][j] = 0;
    alt_nodes = n;
}

void locator::basis_gradient(dvector &out, int32_t count, const double (*derivs)[row_length],
                             int32_t axis) {
    if (out.length() != count) out.resize(count, count);
    if (!values_valid) eval_basis();
    int32_t d = elem->dimension;
    for (int32_t j = 1; j <= count; ++j) {
        double sum = 0;
        for (int32_t k = 0; k < d && axis < d; ++k)
            sum += derivs[k][j] * ginv[k][axis];
        out[j] = sum;
    }
}

void locator::basis_dx(dvector &out, int32_t count, const double (*derivs)[row_length]) {
    basis_gradient(out, count, derivs, 0);
}
void locator::basis_dy(dvector &out, int32_t count, const double (*derivs)[row_length]) {
    basis_gradient(out, count, derivs, 1);
}
void locator::basis_dz(dvector &out, int32_t count, const double (*derivs)[row_length]) {
    basis_gradient(out, count, derivs, 2);
}

// ---- locator: second derivatives ----------------------------------------------------------

namespace {

// The row of the second local derivative by L(a+1) and L(b+1).
constexpr int32_t second_row[3][3] = {{basisfun::d11, basisfun::d12, basisfun::d13},
                                      {basisfun::d12, basisfun::d22, basisfun::d23},
                                      {basisfun::d13, basisfun::d23, basisfun::d33}};

// The weights c[row] with which the second local derivatives combine into the derivative
// along global axes u and v: d2/du dv = sum over a, b of D(a,b) g(a,u) g(b,v).
void second_weights(double c[6], const double (*ginv)[3], int32_t d, int32_t u, int32_t v) {
    for (int32_t r = 0; r < 6; ++r)
        c[r] = 0;
    for (int32_t a = 0; a < d; ++a)
        for (int32_t b = 0; b < d; ++b)
            c[second_row[a][b]] += ginv[a][u] * ginv[b][v];
}

double second_of(const double (*D)[row_length], const double c[6], int32_t d, int32_t j) {
    double sum = 0;
    for (int32_t a = 0; a < d; ++a)
        for (int32_t b = a; b < d; ++b)
            sum += D[second_row[a][b]][j] * c[second_row[a][b]];
    return sum;
}

// On a curved cell the local coordinates are not linear in x, y and z, and their own second
// derivatives carry each function's first local derivatives into its second global ones.
// out[a] = d2L(a+1)/du dv = -sum over k of g(a,k) B_k, where B_k = sum over b, c of
// d2x_k/dL(b+1)dL(c+1) g(b,u) g(c,v) takes the map's second local derivatives with the
// weights c of second_weights. Positions are taken from the first node, as the map's are.
void local_curvature(double out[3], const element &e, const double local[4],
                     const double (*ginv)[3], const double c[6]) {
    int32_t d = e.dimension;
    double X[6][row_length];
    basisfun::eval_second(local, X, e.xbasis);
    const dpoint3 &p1 = e.coords[1];
    double bend[3] = {0, 0, 0};
    for (int32_t j = 2; j <= e.xnodes; ++j) {
        double w = second_of(X, c, d, j);
        dpoint3 p = difference(e.coords[j], p1);
        bend[0] += w * p.x;
        bend[1] += w * p.y;
        bend[2] += w * p.z;
    }
    for (int32_t a = 0; a < 3; ++a)
        out[a] = a < d ? -(ginv[a][0] * bend[0] + ginv[a][1] * bend[1] + ginv[a][2] * bend[2]) : 0;
}

double first_of(const double (*D)[row_length], const double s[3], int32_t d, int32_t j) {
    double sum = 0;
    for (int32_t a = 0; a < d; ++a)
        sum += D[a][j] * s[a];
    return sum;
}

} // namespace

void locator::basis_second(dvector &out, int32_t count, uint8_t selector, int32_t u, int32_t v) {
    double D[6][row_length] = {};
    int32_t n = basisfun::eval_second(local, D, selector);
    if (out.length() != count) out.resize(count, count);
    int32_t d = elem->dimension;
    if (basisfun::basis_dim[selector] < d) d = basisfun::basis_dim[selector];
    double c[6];
    second_weights(c, ginv, d, u, v);
    bool defined = u < elem->dimension && v < elem->dimension;
    // A straight cell's map is affine: the second local derivatives are the whole answer.
    if (!elem->curved || !defined || d != elem->dimension) {
        for (int32_t j = 1; j <= count; ++j)
            out[j] = defined && j <= n ? second_of(D, c, d, j) : 0;
        return;
    }
    double s[3];
    local_curvature(s, *elem, local, ginv, c);
    double own[3][row_length];
    const double(*D1)[row_length] = own;
    if (selector == elem->basis) {
        if (!values_valid) eval_basis();
        D1 = local_derivatives;
    } else {
        basisfun::eval_derivatives(local, own, selector);
    }
    for (int32_t j = 1; j <= count; ++j)
        out[j] = j <= n ? second_of(D, c, d, j) + first_of(D1, s, d, j) : 0;
}

void locator::basis_dxx(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 0, 0);
}
void locator::basis_dxy(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 0, 1);
}
void locator::basis_dxz(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 0, 2);
}
void locator::basis_dyy(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 1, 1);
}
void locator::basis_dyz(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 1, 2);
}
void locator::basis_dzz(dvector &out, int32_t count, uint8_t selector) {
    basis_second(out, count, selector, 2, 2);
}

void locator::basis_derivative(dvector &out, int32_t type, int32_t kind) {
    int32_t n = elem->nodes;
    if (kind == 0 && type == 0) {
        if (!values_valid) eval_basis();
        if (out.length() != n) out.resize(n, n);
        for (int32_t j = 1; j <= n; ++j)
            out[j] = values[j];
        return;
    }
    if (kind == 0 && type >= 1 && type <= 3) {
        basis_gradient(out, n, local_derivatives, type - 1);
        return;
    }
    if (kind >= 1 && kind <= 3 && type >= 1 && type <= 3) {
        basis_second(out, n, elem->basis, type - 1, kind - 1);
        return;
    }
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "BASIS_SEL (%d,%d) TYPE=%d\n", type, kind, int(elem->basis));
    Thrower::internal_error("BAD BASIS SELECTOR");
}

// ---- locator: fields at the point ---------------------------------------------------------

double locator::nodal_sum(const double *weights, const dvector &nodal) const {
    const element &e = *elem;
    double sum = 0;
    for (int32_t j = 1; j <= e.nodes; ++j)
        sum += weights[j] * nodal[e.node_numbers[j]];
    return sum;
}

double locator::interpolate_local(const dvector &f) {
    if (!values_valid) eval_basis();
    double sum = 0;
    for (int32_t j = 1; j <= elem->nodes; ++j)
        sum += values[j] * f[j];
    return sum;
}

double locator::interpolate(const dvector &nodal) {
    if (!values_valid) eval_basis();
    return nodal_sum(values, nodal);
}

dpoint locator::interpolate_vector(const dpointvector &nodal) {
    if (!values_valid) eval_basis();
    const element &e = *elem;
    dpoint sum;
    for (int32_t j = 1; j <= e.nodes; ++j) {
        const dpoint &v = nodal[e.node_numbers[j]];
        sum.x += values[j] * v.x;
        sum.y += values[j] * v.y;
    }
    return sum;
}

double locator::value_dx(const dvector &nodal) {
    if (elem->dimension < 1) return 0;
    if (!gradients_valid) eval_gradients();
    return nodal_sum(gradients[0], nodal);
}

double locator::value_dy(const dvector &nodal) {
    if (elem->dimension < 2) return 0;
    if (!gradients_valid) eval_gradients();
    return nodal_sum(gradients[1], nodal);
}

double locator::value_dz(const dvector &nodal) {
    if (elem->dimension < 3) return 0;
    if (!gradients_valid) eval_gradients();
    return nodal_sum(gradients[2], nodal);
}

double locator::second_derivative(int32_t u, int32_t v, const dvector &nodal) {
    int32_t d = elem->dimension;
    if (u >= d || v >= d) return 0;
    double D[6][row_length];
    basisfun::eval_second(local, D, elem->basis);
    double c[6];
    second_weights(c, ginv, d, u, v);
    const element &e = *elem;
    double sum = 0;
    if (!e.curved) {
        for (int32_t j = 1; j <= e.nodes; ++j)
            sum += second_of(D, c, d, j) * nodal[e.node_numbers[j]];
        return sum;
    }
    if (!values_valid) eval_basis();
    double s[3];
    local_curvature(s, e, local, ginv, c);
    for (int32_t j = 1; j <= e.nodes; ++j)
        sum += (second_of(D, c, d, j) + first_of(local_derivatives, s, d, j)) *
               nodal[e.node_numbers[j]];
    return sum;
}

double locator::value_dxx(const dvector &nodal) {
    return second_derivative(0, 0, nodal);
}
double locator::value_dxy(const dvector &nodal) {
    return second_derivative(0, 1, nodal);
}
double locator::value_dxz(const dvector &nodal) {
    return second_derivative(0, 2, nodal);
}
double locator::value_dyy(const dvector &nodal) {
    return second_derivative(1, 1, nodal);
}
double locator::value_dyz(const dvector &nodal) {
    return second_derivative(1, 2, nodal);
}
double locator::value_dzz(const dvector &nodal) {
    return second_derivative(2, 2, nodal);
}

double locator::derivative(int32_t type, int32_t kind, int32_t third, const dvector &nodal) {
    if (third != 0) {
        if (basisfun::basis_order[basisfun::checked(elem->basis)] <= 2) return 0;
        Thrower::run_halted("Third derivatives are not implemented");
    }
    if (kind == 0) {
        switch (type) {
        case 0:
            return interpolate(nodal);
        case 1:
            return value_dx(nodal);
        case 2:
            return value_dy(nodal);
        case 3:
            return value_dz(nodal);
        default:
            break;
        }
    } else if (kind >= 1 && kind <= 3 && type >= 1 && type <= 3) {
        return second_derivative(type - 1, kind - 1, nodal);
    }
    char text[64];
    snprintf(text, sizeof text, "Bad Derivative selector (%d,%d)", type, kind);
    Thrower::internal_error(text);
}

// ---- locator: normals and tangents --------------------------------------------------------

bool locator::face_normal() {
    int32_t d = elem ? elem->dimension : 0;
    path_normal = 0;
    if (face < 1 || face > d + 1) {
        unit_normal = dpoint3();
        normal_valid = face_set;
        return normal_valid != 0;
    }
    // The gradient of the coordinate that vanishes on the face points into the cell.
    const double *g = ginv[face - 1];
    unit_normal = dpoint3{-g[0], -g[1], -g[2]};
    unit_normal.normalize();
    normal_valid = 1;
    return true;
}

bool locator::edge_tangent() {
    int32_t d = elem ? elem->dimension : 0;
    dpoint3 t;
    tangent_valid = 0;
    if (d == 3 && edge >= 1 && edge <= 6) {
        // Along the edge from vertex b to vertex a: the map's derivative as La grows and Lb
        // shrinks, column a of the Jacobian minus column b, the dependent L4 having none.
        static const int32_t ends[7][2] = {{0, 0}, {1, 2}, {3, 2}, {1, 3}, {1, 4}, {4, 2}, {3, 4}};
        int32_t a = ends[edge][0] - 1, b = ends[edge][1] - 1;
        double along[3];
        for (int32_t i = 0; i < 3; ++i)
            along[i] = (a < 3 ? jac[i][a] : 0) - (b < 3 ? jac[i][b] : 0);
        t = dpoint3{along[0], along[1], along[2]};
        tangent_valid = 1;
    } else if ((d == 1 || d == 2) && face >= 1 && face <= d + 1) {
        // The outward normal of the side turned a quarter counter-clockwise.
        const double *g = ginv[face - 1];
        t = dpoint3{g[1], -g[0], 0};
        tangent_valid = 1;
    }
    unit_tangent = tangent_valid ? t : dpoint3();
    unit_tangent.normalize();
    return tangent_valid != 0;
}

void locator::set_normal(const dpoint3 &v) {
    dpoint3 n = v;
    if (n.normalize() != 0) unit_normal = n;
    normal_valid = 1;
    path_normal = 0;
}

void locator::set_normal_xyz(double x, double y, double z) {
    unit_normal = dpoint3{x, y, z};
    unit_normal.normalize();
    normal_valid = 1;
    path_normal = 0;
}

void locator::set_tangent(const dpoint3 &v) {
    dpoint3 t = v;
    if (t.normalize() != 0) unit_tangent = t;
    tangent_valid = 1;
}

// ---- locvector ----------------------------------------------------------------------------

void locvector::resize(int32_t length, int32_t capacity) {
    if (length < 0) length = 0;
    if (capacity < length) capacity = length;
    if (capacity > capacity_) {
        auto **grown = static_cast<locator **>(calloc(size_t(capacity) + 1, sizeof(locator *)));
        for (int32_t i = 1; i <= capacity_; ++i)
            grown[i] = items_[i];
        for (int32_t i = capacity_ + 1; i <= capacity; ++i)
            grown[i] = new locator; // owned by the slot until destruct
        uint64_t before = items_ ? uint64_t(capacity_ + 1) * sizeof(locator *) : 0;
        current_context()->bytes_in_use += uint64_t(capacity + 1) * sizeof(locator *) - before +
                                           uint64_t(capacity - capacity_) * sizeof(locator);
        free(items_);
        items_ = grown;
        capacity_ = capacity;
    }
    length_ = length;
}

void locvector::destruct() {
    if (!items_) return;
    for (int32_t i = 1; i <= capacity_; ++i)
        delete items_[i];
    free(items_);
    current_context()->bytes_in_use -=
        uint64_t(capacity_ + 1) * sizeof(locator *) + uint64_t(capacity_) * sizeof(locator);
    items_ = nullptr;
    length_ = capacity_ = 0;
}
