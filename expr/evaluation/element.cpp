#include "expr/evaluation/element.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "baselib/containers/dvector.h"
#include "baselib/geometry/dplane.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"

// ---- element ------------------------------------------------------------------------------

void element::set_basis(uint8_t selector) {
    int32_t s = basisfun::checked(selector);
    basis = static_cast<uint8_t>(s);
    nodes = basisfun::basis_nodes[s];
    dimension = basisfun::basis_dim[s];
    region = 0;
    cell = 0;
}

dpoint3 element::global_point(const double local[4]) const {
    dpoint3 p;
    for (int32_t i = 1; i <= dimension + 1; ++i) {
        p.x += local[i - 1] * coords[i].x;
        p.y += local[i - 1] * coords[i].y;
        p.z += local[i - 1] * coords[i].z;
    }
    return p;
}

namespace {

// A sixth of A times the distance of p4 from the plane of the first three: the signed volume,
// 0 for a degenerate first face.
double tetrahedron_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                          const dpoint3 &p4) {
    dplane plane(p1, p2, p3);
    if (!plane.valid) return 0;
    return plane.A * plane.distance(p4) / 6;
}

} // namespace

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

// ---- locator ------------------------------------------------------------------------------

namespace {

bool is_linear(uint8_t basis) {
    return basis == basisfun::lin2 || basis == basisfun::tri3 || basis == basisfun::tet4;
}

[[noreturn]] void unbuilt_basis(uint8_t basis) {
    char text[80];
    snprintf(text, sizeof text, "Basis %s is not available",
             basisfun::basis_names[basisfun::checked(basis)]);
    Thrower::internal_error(text);
}

// Values and local derivatives of a linear basis: N_i = L_i, and with the last barycentric
// coordinate dependent, dN_i/dL_k = [i = k] - [i = d + 1].
void linear_basis(int32_t d, const double *local, double *values, double (*derivs)[21]) {
    for (int32_t i = 1; i <= d + 1; ++i) {
        values[i] = local[i - 1];
        for (int32_t k = 1; k <= d; ++k)
            derivs[k - 1][i] = (i == k ? 1.0 : 0.0) - (i == d + 1 ? 1.0 : 0.0);
    }
}

// Global derivatives from local ones: dN/dx_i = sum over k of dN/dL_k * dL_k/dx_i.
void global_derivatives(const locator &at, int32_t n, const double (*derivs)[21],
                        double (*out)[21]) {
    int32_t d = at.elem->dimension;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 1; j <= n; ++j) {
            double sum = 0;
            for (int32_t k = 0; k < d; ++k)
                sum += derivs[k][j] * at.inverse[k][i];
            out[i][j] = i < d ? sum : 0.0;
        }
}

} // namespace

static_assert(locator::max_nodes + 1 == 21);

void locator::set_element(element &e) {
    elem = &e;
    face = 0;
    node_position = 0;
    alt_nodes = 0;
    values_valid = gradients_valid = normal_valid = tangent_valid = 0;
}

void locator::set_local(const double point[4]) {
    for (int32_t k = 0; k < 4; ++k)
        local[k] = point[k];
    const element &e = *elem;
    int32_t d = e.dimension;
    global = e.global_point(local);
    for (auto &row : jacobian)
        for (double &v : row)
            v = 0;
    for (auto &row : inverse)
        for (double &v : row)
            v = 0;
    const dpoint3 &last = e.coords[d + 1];
    for (int32_t k = 1; k <= d; ++k) {
        const dpoint3 &vk = e.coords[k];
        jacobian[0][k - 1] = vk.x - last.x;
        jacobian[1][k - 1] = vk.y - last.y;
        jacobian[2][k - 1] = vk.z - last.z;
    }
    const double(*J)[3] = jacobian;
    switch (d) {
    case 1:
        det = J[0][0];
        measure_factor = std::fabs(det);
        if (det != 0) inverse[0][0] = 1 / det;
        break;
    case 2:
        det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        measure_factor = det / 2;
        if (det != 0) {
            inverse[0][0] = J[1][1] / det;
            inverse[0][1] = -J[0][1] / det;
            inverse[1][0] = -J[1][0] / det;
            inverse[1][1] = J[0][0] / det;
        }
        break;
    case 3: {
        double c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
        double c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
        double c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
        det = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
        measure_factor = det / 6;
        if (det != 0) {
            inverse[0][0] = c00 / det;
            inverse[1][0] = c01 / det;
            inverse[2][0] = c02 / det;
            inverse[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
            inverse[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
            inverse[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
            inverse[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
            inverse[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
            inverse[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
        }
        break;
    }
    default:
        det = 0;
        measure_factor = 0;
        break;
    }
    values_valid = gradients_valid = normal_valid = tangent_valid = 0;
}

void locator::locate_point(const dpoint3 &p) {
    element &e = *elem;
    int32_t d = e.dimension;
    if (d < 1 || d > 3) {
        global = p;
        values_valid = gradients_valid = normal_valid = tangent_valid = 0;
        return;
    }
    if (d > 1 && !is_linear(e.basis)) unbuilt_basis(e.basis);
    // The cell's centre; a straight cell's Jacobian is the same everywhere.
    const double third = 1.0 / 3.0;
    const double centres[4][4] = {{0, 0, 0, 0},
                                  {0.5, 0.5, 0, 0},
                                  {third, third, 1 - third - third, 0},
                                  {0.25, 0.25, 0.25, 0.25}};
    set_local(centres[d]);
    const dpoint3 &last = e.coords[d + 1];
    double dx[3] = {p.x - last.x, p.y - last.y, p.z - last.z};
    double found[4] = {0, 0, 0, 0};
    switch (d) {
    case 1:
        found[0] = dx[0] * inverse[0][0];
        found[1] = 1 - found[0];
        break;
    case 2:
        // Rounded through 1 in single precision, so that a point on a side or at a corner
        // gets exact zeros rather than round-off of either sign.
        for (int32_t k = 0; k < 2; ++k) {
            double t = dx[0] * inverse[k][0] + dx[1] * inverse[k][1] + 1;
            float rounded = static_cast<float>(t);
            found[k] = static_cast<double>(rounded - 1.0f);
        }
        found[2] = 1 - found[0] - found[1];
        break;
    default:
        for (int32_t k = 0; k < 3; ++k)
            found[k] = dx[0] * inverse[k][0] + dx[1] * inverse[k][1] + dx[2] * inverse[k][2];
        found[3] = 1 - found[0] - found[1] - found[2];
        break;
    }
    for (int32_t k = 0; k < 4; ++k)
        local[k] = found[k];
    global = p;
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
    switch (e.basis) {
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
        if (mode == 2) return quadratic_triangle_area2(e.coords);
        unbuilt_basis(e.basis);
    case basisfun::tri9:
    case basisfun::tet10:
    case basisfun::tet20:
        unbuilt_basis(e.basis);
    default: {
        char text[64];
        snprintf(text, sizeof text, "CELL_AREA BAD xbasis=%d", int(e.basis));
        Thrower::internal_error(text);
    }
    }
}

void locator::eval_basis() {
    if (!is_linear(elem->basis)) unbuilt_basis(elem->basis);
    linear_basis(elem->dimension, local, values, local_derivatives);
    values_valid = 1;
}

void locator::eval_gradients() {
    if (!values_valid) eval_basis();
    global_derivatives(*this, elem->nodes, local_derivatives, gradients);
    gradients_valid = 1;
}

void locator::eval_basis_as(uint8_t selector) {
    if (!is_linear(selector) || basisfun::basis_dim[selector] != elem->dimension)
        unbuilt_basis(selector);
    double derivs[3][21] = {};
    linear_basis(elem->dimension, local, alt_values, derivs);
    global_derivatives(*this, basisfun::basis_nodes[selector], derivs, alt_gradients);
    alt_nodes = basisfun::basis_nodes[selector];
}

void locator::basis_derivative(dvector &out, int32_t d1, int32_t d2) {
    if (!is_linear(elem->basis)) unbuilt_basis(elem->basis);
    (void)d1;
    (void)d2;
    if (out.length() != elem->nodes) out.resize(elem->nodes, 0);
    out.fill(0.0); // second derivatives of a linear basis vanish
}

double locator::interpolate(const dvector &nodal) {
    if (!values_valid) eval_basis();
    const element &e = *elem;
    double sum = 0;
    for (int32_t j = 1; j <= e.nodes; ++j)
        sum += values[j] * nodal[e.node_numbers[j]];
    return sum;
}

double locator::derivative(int32_t d1, int32_t d2, int32_t d3, const dvector &nodal) {
    if (d1 == 0 && d2 == 0 && d3 == 0) return interpolate(nodal);
    if (d1 < 1 || d1 > 3 || d2 < 0 || d2 > 3) {
        char text[64];
        snprintf(text, sizeof text, "Bad Derivative selector (%d,%d)", d1, d2);
        Thrower::internal_error(text);
    }
    const element &e = *elem;
    if (d3 != 0) {
        if (basisfun::basis_order[basisfun::checked(e.basis)] < 3) return 0;
        Thrower::internal_error("Third derivatives are not implemented");
    }
    if (d2 != 0) {
        if (!is_linear(e.basis)) unbuilt_basis(e.basis);
        return 0; // a linear basis has no second derivatives
    }
    if (!gradients_valid) eval_gradients();
    const double *g = gradients[d1 - 1];
    double sum = 0;
    for (int32_t j = 1; j <= e.nodes; ++j)
        sum += g[j] * nodal[e.node_numbers[j]];
    return sum;
}

bool locator::face_normal() {
    int32_t d = elem ? elem->dimension : 0;
    if (face < 1 || face > d + 1) {
        unit_normal = dpoint3();
        normal_valid = 0;
        return false;
    }
    // The gradient of the barycentric coordinate that vanishes on the face points inward.
    double g[3] = {0, 0, 0};
    for (int32_t i = 0; i < d; ++i) {
        if (face <= d) {
            g[i] = inverse[face - 1][i];
            continue;
        }
        for (int32_t k = 0; k < d; ++k)
            g[i] -= inverse[k][i];
    }
    dpoint3 n{-g[0], -g[1], -g[2]};
    if (n.normalize() == 0) {
        unit_normal = dpoint3();
        normal_valid = 0;
        return false;
    }
    unit_normal = n;
    normal_valid = 1;
    return true;
}

bool locator::edge_tangent() {
    if (!elem || elem->dimension != 2) return false;
    if (!normal_valid && !face_normal()) return false;
    unit_tangent = dpoint3{unit_normal.y, -unit_normal.x, 0};
    tangent_valid = 1;
    return true;
}

// ---- locvector ----------------------------------------------------------------------------

void locvector::resize(int32_t n) {
    if (n <= capacity_) {
        for (int32_t i = count_; i < n; ++i)
            items_[i] = locator();
        count_ = n;
        return;
    }
    auto *grown = static_cast<locator *>(::operator new(sizeof(locator) * size_t(n)));
    for (int32_t i = 0; i < n; ++i)
        new (&grown[i]) locator(i < count_ ? items_[i] : locator());
    destruct();
    items_ = grown;
    count_ = capacity_ = n;
    current_context()->bytes_in_use += sizeof(locator) * uint64_t(n);
}

void locvector::destruct() {
    if (!items_) return;
    ::operator delete(items_);
    current_context()->bytes_in_use -= sizeof(locator) * uint64_t(capacity_);
    items_ = nullptr;
    count_ = capacity_ = 0;
}
