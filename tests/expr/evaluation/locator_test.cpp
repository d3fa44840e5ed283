// The locator: the Jacobian of the geometry map and its inverse, normals and tangents, and
// values and derivatives of fields at a point.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "expr/evalfixture.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"
#include "expr/exprtest.h"

namespace {

using namespace basisfun;

// An element of the selector whose nodes sit at their places in the straight cell with the
// given vertices, moved by up to bend times the first edge's length off the vertices.
void make_cell(element &e, int s, const std::vector<dpoint3> &vertices, double bend = 0,
               uint32_t seed = 1) {
    e.set_basis(uint8_t(s));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    int d = e.dimension;
    double size = vertices[0].distance(vertices[1]);
    for (int k = 1; k <= e.nodes; ++k) {
        const double *l = node_local(s, k);
        dpoint3 p;
        for (int i = 0; i <= d; ++i) {
            p.x += l[i] * vertices[i].x;
            p.y += l[i] * vertices[i].y;
            p.z += l[i] * vertices[i].z;
        }
        if (k > d + 1 && bend != 0) {
            p.x += bend * size * u(random);
            if (d > 1) p.y += bend * size * u(random);
            if (d > 2) p.z += bend * size * u(random);
        }
        e.coords[k] = p;
        e.node_numbers[k] = k;
    }
    e.cell = 1;
}

// Vertices of a cell of dimension d of positive measure, in general position.
std::vector<dpoint3> some_vertices(int d, std::mt19937 &random) {
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<dpoint3> v;
    const dpoint3 base[4] = {{0.3, 0.1, 0.2}, {2.1, 0.4, -0.1}, {0.5, 1.9, 0.3}, {0.2, 0.6, 1.7}};
    for (int i = 0; i <= d; ++i)
        v.push_back(dpoint3{base[i].x + u(random), d > 1 ? base[i].y + u(random) : 0,
                            d > 2 ? base[i].z + u(random) : 0});
    if (d == 3) std::swap(v[0], v[1]); // vertex 4 on the positive side of face (1, 2, 3)
    return v;
}

void random_local(double out[4], int d, std::mt19937 &random) {
    std::uniform_real_distribution<double> u(0.05, 1);
    double sum = 0;
    for (int k = 0; k <= d; ++k)
        sum += out[k] = u(random);
    double rest = 1;
    for (int k = 0; k < d; ++k)
        rest -= out[k] /= sum;
    out[d] = rest;
    for (int k = d + 1; k < 4; ++k)
        out[k] = 0;
}

std::string error_text(auto work) {
    rt_exception e = exprtest::caught(work);
    std::string text = e.message ? e.message : "";
    return text.substr(0, text.find('\n'));
}

} // namespace

TEST(Locator, TheJacobianOfStraightCells) {
    struct jacobian_case {
        uint8_t basis;
        std::vector<dpoint3> vertices;
        double det, volume;
        std::vector<std::vector<double>> ginv; // rows 1..d + 1
    };
    const jacobian_case table[] = {
        {tri3, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, -1, -0.5, {{-1, -1, 0}, {0, 1, 0}, {1, 0, 0}}},
        {tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 1, 0.5, {{1, 0, 0}, {0, 1, 0}, {-1, -1, 0}}},
        {tet4,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         1,
         1.0 / 6,
         {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // the mirror image: the inverse is still the inverse
        {tet4,
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
         -1,
         -1.0 / 6,
         {{-1, -1, -1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {lin2, {{0, 0, 0}, {2, 0, 0}}, 2, 2, {{-0.5, 0, 0}, {0.5, 0, 0}}},
        // a line drawn leftwards has the gradients of the same line drawn rightwards
        {lin2, {{2, 0, 0}, {0, 0, 0}}, 2, 2, {{0.5, 0, 0}, {-0.5, 0, 0}}},
    };
    for (const jacobian_case &c : table) {
        SCOPED_TRACE(std::string(basis_names[c.basis]) + " det " + std::to_string(c.det));
        element e;
        make_cell(e, c.basis, c.vertices);
        locator at;
        at.set_element(e);
        at.set_local(e.centre);
        EXPECT_EQ(at.det, c.det);
        EXPECT_NEAR(at.measure_factor, c.volume, 1e-16);
        int d = e.dimension;
        for (int k = 0; k <= d; ++k)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(at.ginv[k][i], c.ginv[k][i]) << "row " << k + 1 << " column " << i;
        for (int i = 0; i < 3; ++i) {
            double sum = 0;
            for (int k = 0; k < d; ++k)
                sum += at.jac[i][k];
            EXPECT_EQ(at.jac[i][d], -sum);
        }
    }
}

// For every basis, straight or curved: the inverse rows are the inverse of the Jacobian, the
// Jacobian is the derivative of the geometry map, and the volume factor's sign is the cell's.
TEST(Locator, TheInverseInvertsTheDerivativeOfTheMap) {
    std::mt19937 random(21);
    const double h = 1e-6;
    for (int s = lin2; s <= tet20; ++s)
        for (double bend : {0.0, 0.05}) {
            SCOPED_TRACE(std::string(basis_names[s]) + " bend " + std::to_string(bend));
            int d = basis_dim[s];
            element e;
            make_cell(e, s, some_vertices(d, random), bend, uint32_t(s));
            double straight = e.measure();
            locator at;
            at.set_element(e);
            for (int trial = 0; trial < 5; ++trial) {
                double p[4];
                random_local(p, d, random);
                at.set_local(p);
                if (d > 1) {
                    EXPECT_GT(at.measure_factor * straight, 0);
                }
                for (int k = 0; k < d; ++k) {
                    for (int m = 0; m < d; ++m) {
                        double sum = 0;
                        for (int i = 0; i < d; ++i)
                            sum += at.ginv[k][i] * at.jac[i][m];
                        EXPECT_NEAR(sum, k == m ? 1 : 0, 1e-13);
                    }
                    double q[4], r[4];
                    for (int i = 0; i < 4; ++i)
                        q[i] = r[i] = p[i];
                    q[k] += h, q[d] -= h, r[k] -= h, r[d] += h;
                    dpoint3 a = e.global_point(q), b = e.global_point(r);
                    EXPECT_NEAR(at.jac[0][k], (a.x - b.x) / (2 * h), 1e-8);
                    EXPECT_NEAR(at.jac[1][k], (a.y - b.y) / (2 * h), 1e-8);
                    EXPECT_NEAR(at.jac[2][k], (a.z - b.z) / (2 * h), 1e-8);
                }
            }
        }
}

TEST(Locator, PositioningClearsTheCachedValues) {
    element e;
    make_cell(e, tri6, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    locator at(e);
    at.set_local(e.centre);
    at.eval_gradients();
    EXPECT_EQ(at.values_valid, 1);
    EXPECT_EQ(at.gradients_valid, 1);
    at.normal_valid = at.tangent_valid = at.path_normal = 1;
    const double p[4] = {0.2, 0.3, 0.5, 0};
    at.set_local(p);
    EXPECT_EQ(at.values_valid + at.gradients_valid + at.normal_valid + at.tangent_valid, 0);
    EXPECT_EQ(at.path_normal, 0) << "a path's normal belongs to the point it was given at";
    EXPECT_NEAR(at.global.x, 0.2, 1e-16);
    at.eval_gradients();
    at.set_point(p, dpoint3{7, 8, 9});
    EXPECT_EQ(at.values_valid + at.gradients_valid, 0);
    EXPECT_EQ(at.global.y, 8); // taken as given
    EXPECT_EQ(at.det, 1);
}

TEST(Locator, NormalsAndTangents) {
    element tri;
    make_cell(tri, tri3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    locator at(tri);
    at.set_local(tri.centre);
    at.face = 3;
    ASSERT_TRUE(at.face_normal());
    EXPECT_NEAR(at.unit_normal.x, M_SQRT1_2, 2e-16);
    EXPECT_NEAR(at.unit_normal.y, M_SQRT1_2, 2e-16);
    EXPECT_EQ(at.unit_normal.z, 0);
    ASSERT_TRUE(at.edge_tangent());
    // counter-clockwise round the cell: from vertex 1 towards vertex 2
    EXPECT_NEAR(at.unit_tangent.x, -M_SQRT1_2, 2e-16);
    EXPECT_NEAR(at.unit_tangent.y, M_SQRT1_2, 2e-16);
    at.face = 0;
    EXPECT_FALSE(at.edge_tangent());
    EXPECT_EQ(at.unit_tangent.x, 0);
    EXPECT_EQ(at.unit_tangent.y, 0);
    EXPECT_FALSE(at.face_normal());
    EXPECT_EQ(at.unit_normal.x, 0);
    at.face_set = 1; // a caller found the side itself
    EXPECT_TRUE(at.face_normal());

    // The faces of a tetrahedron, positive or mirrored: unit normals that point away from the
    // opposite vertex and are square to the face; edge tangents along their edges.
    std::mt19937 random(4);
    for (bool mirrored : {false, true}) {
        std::vector<dpoint3> v = some_vertices(3, random);
        if (mirrored) std::swap(v[0], v[1]);
        element tet;
        make_cell(tet, tet4, v);
        locator p(tet);
        p.set_local(tet.centre);
        for (int f = 1; f <= 4; ++f) {
            p.face = f;
            ASSERT_TRUE(p.face_normal());
            const dpoint3 &n = p.unit_normal;
            EXPECT_NEAR(n.magnitude(), 1, 1e-15);
            const dpoint3 &opposite = v[size_t(f - 1)];
            const dpoint3 &on = v[size_t(f % 4)];
            dpoint3 out{on.x - opposite.x, on.y - opposite.y, on.z - opposite.z};
            EXPECT_GT(n.x * out.x + n.y * out.y + n.z * out.z, 0) << f;
            for (int j = 1; j <= 3; ++j) {
                const dpoint3 &a = v[size_t(tet_faces[f][j] - 1)];
                const dpoint3 &b = v[size_t(tet_faces[f][j % 3 + 1] - 1)];
                EXPECT_NEAR(n.x * (b.x - a.x) + n.y * (b.y - a.y) + n.z * (b.z - a.z), 0, 1e-14);
            }
        }
        const int ends[7][2] = {{0, 0}, {1, 2}, {3, 2}, {1, 3}, {1, 4}, {4, 2}, {3, 4}};
        for (int edge = 1; edge <= 6; ++edge) {
            p.edge = edge;
            ASSERT_TRUE(p.edge_tangent());
            const dpoint3 &a = v[size_t(ends[edge][0] - 1)], &b = v[size_t(ends[edge][1] - 1)];
            dpoint3 along{a.x - b.x, a.y - b.y, a.z - b.z};
            along.normalize();
            EXPECT_NEAR(p.unit_tangent.x, along.x, 1e-15) << edge;
            EXPECT_NEAR(p.unit_tangent.y, along.y, 1e-15) << edge;
            EXPECT_NEAR(p.unit_tangent.z, along.z, 1e-15) << edge;
        }
        p.edge = 0;
        EXPECT_FALSE(p.edge_tangent());
    }

    // On a line the normals point out of its ends, whichever way it runs.
    for (double x1 : {0.0, 3.0}) {
        element line;
        make_cell(line, lin2, {{x1, 0, 0}, {3 - x1, 0, 0}});
        locator q(line);
        q.set_local(line.centre);
        q.face = 1; // the end at node 2
        ASSERT_TRUE(q.face_normal());
        EXPECT_EQ(q.unit_normal.x, x1 < 1 ? 1 : -1);
    }

    locator s;
    s.set_normal(dpoint3{3, 4, 0});
    EXPECT_NEAR(s.unit_normal.y, 0.8, 1e-16);
    s.set_normal(dpoint3{});
    EXPECT_NEAR(s.unit_normal.y, 0.8, 1e-16); // a zero vector leaves it
    s.set_normal_xyz(0, 0, -2);
    EXPECT_EQ(s.unit_normal.z, -1);
    s.set_tangent(dpoint3{0, 5, 0});
    EXPECT_EQ(s.unit_tangent.y, 1);
    EXPECT_EQ(s.tangent_valid, 1);
    // A normal given otherwise is no longer the path's.
    for (int32_t how = 0; how < 2; ++how) {
        s.path_normal = 1;
        if (how == 0)
            s.set_normal(dpoint3{1, 0, 0});
        else
            s.set_normal_xyz(1, 0, 0);
        EXPECT_EQ(s.path_normal, 0) << how;
    }
}

namespace {

// A polynomial of total degree p in the first d coordinates, with its derivatives.
struct polynomial {
    int d = 0;
    std::vector<std::vector<int>> powers;
    std::vector<double> coefficients;

    polynomial(int dimension, int degree, std::mt19937 &random) : d(dimension) {
        std::uniform_real_distribution<double> u(-1, 1);
        for (int a = 0; a <= degree; ++a)
            for (int b = 0; a + b <= degree; ++b)
                for (int c = 0; a + b + c <= degree; ++c) {
                    if ((d < 2 && b > 0) || (d < 3 && c > 0)) continue;
                    powers.push_back({a, b, c});
                    coefficients.push_back(u(random));
                }
    }
    // The derivative by the axes in order (at most two), or the value.
    double operator()(const dpoint3 &p, int u = -1, int v = -1) const {
        const double x[3] = {p.x, p.y, p.z};
        double sum = 0;
        for (size_t t = 0; t < powers.size(); ++t) {
            int e[3] = {powers[t][0], powers[t][1], powers[t][2]};
            double term = coefficients[t];
            for (int axis : {u, v}) {
                if (axis < 0) continue;
                term *= e[axis];
                e[axis] = e[axis] > 0 ? e[axis] - 1 : 0;
            }
            for (int i = 0; i < 3; ++i)
                term *= std::pow(x[i], e[i]);
            sum += term;
        }
        return sum;
    }
};

} // namespace

// On a straight cell every basis reproduces the polynomials of its order (tri9 those of order
// 2): the interpolant's value and its first and second derivatives are the polynomial's.
TEST(Locator, StraightCellsReproduceTheirPolynomials) {
    std::mt19937 random(31);
    for (int s = lin2; s <= tet20; ++s)
        for (bool isoparametric : {false, true}) {
            SCOPED_TRACE(std::string(basis_names[s]) + (isoparametric ? " iso" : " straight"));
            int d = basis_dim[s];
            element e;
            make_cell(e, s, some_vertices(d, random));
            if (!isoparametric) e.set_xbasis(e.linear);
            ASSERT_EQ(e.curved, isoparametric && basis_order[s] > 1);
            polynomial f(d, s == tri9 ? 2 : basis_order[s], random);
            dvector nodal;
            nodal.create(e.nodes, e.nodes);
            for (int k = 1; k <= e.nodes; ++k)
                nodal[k] = f(e.coords[k]);
            locator at(e);
            for (int trial = 0; trial < 4; ++trial) {
                double p[4];
                random_local(p, d, random);
                at.set_local(p);
                const dpoint3 &x = at.global;
                EXPECT_NEAR(at.interpolate(nodal), f(x), 1e-12);
                EXPECT_NEAR(at.interpolate_local(nodal), f(x), 1e-12);
                EXPECT_NEAR(at.value_dx(nodal), f(x, 0), 1e-11);
                EXPECT_NEAR(at.value_dy(nodal), d > 1 ? f(x, 1) : 0, 1e-11);
                EXPECT_NEAR(at.value_dz(nodal), d > 2 ? f(x, 2) : 0, 1e-11);
                EXPECT_NEAR(at.value_dxx(nodal), f(x, 0, 0), 1e-9);
                EXPECT_NEAR(at.value_dxy(nodal), d > 1 ? f(x, 0, 1) : 0, 1e-9);
                EXPECT_NEAR(at.value_dxz(nodal), d > 2 ? f(x, 0, 2) : 0, 1e-9);
                EXPECT_NEAR(at.value_dyy(nodal), d > 1 ? f(x, 1, 1) : 0, 1e-9);
                EXPECT_NEAR(at.value_dyz(nodal), d > 2 ? f(x, 1, 2) : 0, 1e-9);
                EXPECT_NEAR(at.value_dzz(nodal), d > 2 ? f(x, 2, 2) : 0, 1e-9);
                // the selector forms and the basis arrays say the same
                for (int type = 0; type <= 3; ++type)
                    for (int kind = 0; kind <= 3; ++kind) {
                        if (kind > 0 && type == 0) continue;
                        double direct = at.derivative(type, kind, 0, nodal);
                        if (kind > 0) {
                            EXPECT_EQ(direct, at.derivative(kind, type, 0, nodal));
                        }
                        dvector weights;
                        at.basis_derivative(weights, type, kind);
                        ASSERT_EQ(weights.length(), e.nodes);
                        double sum = 0;
                        for (int k = 1; k <= e.nodes; ++k)
                            sum += weights[k] * nodal[k];
                        EXPECT_NEAR(sum, direct, 1e-9) << type << "," << kind;
                    }
            }
        }
}

// A curved cell (its side and inner nodes moved off their straight places) bends the local
// coordinates: their own second derivatives take part in every second derivative by x, y and
// z. A linear field, which such a cell carries exactly, has none; and the second derivatives
// of any field are the rate at which its gradient turns: a step h along a local coordinate
// moves the gradient by h times the second derivatives times that coordinate's column of the
// Jacobian. Without the map's own second derivatives a linear field had second derivatives
// of the order of its slope.
TEST(Locator, CurvedCellsBendTheirSecondDerivatives) {
    std::mt19937 random(47);
    for (int s : {lin3, lin4, tri6, tri9, tri10, tet10, tet20}) {
        SCOPED_TRACE(basis_names[s]);
        int d = basis_dim[s];
        element e;
        make_cell(e, s, some_vertices(d, random), 0.08, uint32_t(s));
        ASSERT_EQ(e.curved, 1);
        std::uniform_real_distribution<double> u(-1, 1);
        dvector linear, field;
        linear.create(e.nodes, e.nodes);
        field.create(e.nodes, e.nodes);
        for (int k = 1; k <= e.nodes; ++k) {
            const dpoint3 &x = e.coords[k];
            linear[k] = 0.7 - 1.3 * x.x + (d > 1 ? 0.4 * x.y : 0) + (d > 2 ? 2.1 * x.z : 0);
            field[k] = u(random);
        }
        locator at(e), step(e);
        for (int trial = 0; trial < 4; ++trial) {
            double p[4];
            random_local(p, d, random);
            at.set_local(p);
            // second[v][w] by the selector, and the same from the basis arrays
            double second[3][3] = {};
            for (int v = 1; v <= d; ++v)
                for (int w = 1; w <= d; ++w) {
                    EXPECT_NEAR(at.derivative(v, w, 0, linear), 0, 1e-10) << v << "," << w;
                    second[v - 1][w - 1] = at.derivative(v, w, 0, field);
                    dvector weights;
                    at.basis_derivative(weights, v, w);
                    double sum = 0;
                    for (int k = 1; k <= e.nodes; ++k)
                        sum += weights[k] * field[k];
                    EXPECT_NEAR(sum, second[v - 1][w - 1], 1e-10) << v << "," << w;
                }
            EXPECT_NEAR(at.value_dxx(linear), 0, 1e-10);
            EXPECT_NEAR(at.value_dxx(field), second[0][0], 1e-12);
            const double h = 1e-5;
            for (int b = 0; b < d; ++b) {
                double gradient[2][3];
                for (int side = 0; side < 2; ++side) {
                    double q[4];
                    for (int k = 0; k < 4; ++k)
                        q[k] = p[k];
                    q[b] += side == 0 ? h : -h;
                    q[d] -= side == 0 ? h : -h;
                    step.set_local(q);
                    gradient[side][0] = step.value_dx(field);
                    gradient[side][1] = step.value_dy(field);
                    gradient[side][2] = step.value_dz(field);
                }
                for (int v = 0; v < d; ++v) {
                    double turned = 0;
                    for (int w = 0; w < d; ++w)
                        turned += second[v][w] * at.jac[w][b];
                    EXPECT_NEAR((gradient[0][v] - gradient[1][v]) / (2 * h), turned,
                                1e-6 * (1 + std::fabs(turned)))
                        << "axis " << v << " along L" << b + 1;
                }
            }
        }
    }
}

// A cell bent along its last axis alone (y in the plane, z in space) keeps the others linear in
// the local coordinates, and so holds exactly every field of the second order in them that is
// linear in the bent one: x^2 + 3y in the plane, x^2 - xy + 2y^2 + z in space. Its second
// derivatives are the field's, exactly, at every point of the cell.
TEST(Locator, CellsBentAlongOneAxisHoldTheirQuadraticsExactly) {
    std::mt19937 random(53);
    for (int s : {tri6, tri9, tri10, tet10, tet20}) {
        SCOPED_TRACE(basis_names[s]);
        int d = basis_dim[s];
        element e;
        make_cell(e, s, some_vertices(d, random));
        std::uniform_real_distribution<double> u(-0.08, 0.08);
        for (int k = d + 2; k <= e.nodes; ++k)
            (d == 2 ? e.coords[k].y : e.coords[k].z) += u(random);
        // second derivatives by x and y (and z), and the field
        const double exact[3][3] = {
            {2, d == 3 ? -1.0 : 0.0, 0}, {d == 3 ? -1.0 : 0.0, d == 3 ? 4.0 : 0.0, 0}, {0, 0, 0}};
        auto f = [d](const dpoint3 &x) {
            return d == 2 ? x.x * x.x + 3 * x.y : x.x * x.x - x.x * x.y + 2 * x.y * x.y + x.z;
        };
        dvector field;
        field.create(e.nodes, e.nodes);
        for (int k = 1; k <= e.nodes; ++k)
            field[k] = f(e.coords[k]);
        locator at(e);
        for (int trial = 0; trial < 4; ++trial) {
            double p[4];
            random_local(p, d, random);
            at.set_local(p);
            EXPECT_NEAR(at.interpolate(field), f(at.global), 1e-12);
            for (int v = 1; v <= d; ++v)
                for (int w = 1; w <= d; ++w)
                    EXPECT_NEAR(at.derivative(v, w, 0, field), exact[v - 1][w - 1], 1e-9)
                        << v << "," << w;
        }
    }
}

TEST(Locator, DerivativeSelectors) {
    std::mt19937 random(2);
    dvector nodal;
    nodal.create(10, 10);
    nodal.fill(1);
    for (int s : {tri6, tri9}) {
        element e;
        make_cell(e, s, some_vertices(2, random));
        locator at(e);
        at.set_local(e.centre);
        if (s == tri6) {
            EXPECT_EQ(at.derivative(1, 0, 1, nodal), 0);
            continue;
        }
        rt_exception halted = exprtest::caught([&] { at.derivative(1, 0, 1, nodal); });
        ASSERT_NE(halted.message, nullptr);
        EXPECT_NE(std::string(halted.message).find("Third derivatives are not implemented"),
                  std::string::npos);
    }
    element e;
    make_cell(e, tri3, some_vertices(2, random));
    locator at(e);
    at.set_local(e.centre);
    EXPECT_EQ(error_text([&] { at.derivative(0, 1, 0, nodal); }),
              "Error: Bad Derivative selector (0,1)");
    EXPECT_EQ(error_text([&] { at.derivative(4, 0, 0, nodal); }),
              "Error: Bad Derivative selector (4,0)");
    EXPECT_EQ(at.value_dz(nodal), 0);
    dvector out;
    at.basis_derivative(out, 3, 0); // no z in the plane
    ASSERT_EQ(out.length(), 3);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(out[k], 0);
    std::string debug = exprtest::written([&](FILE *f) {
        FILE *saved = current_context()->debug;
        current_context()->debug = f;
        EXPECT_EQ(error_text([&] { at.basis_derivative(out, 0, 2); }), "Error: BAD BASIS SELECTOR");
        current_context()->debug = saved;
    });
    EXPECT_EQ(debug.substr(0, debug.find('\n') + 1), "BASIS_SEL (0,2) TYPE=4\n");

    // z derivatives in space: of the coordinate z itself, 1
    element tet;
    make_cell(tet, tet10, some_vertices(3, random));
    locator t(tet);
    t.set_local(tet.centre);
    t.basis_derivative(out, 3, 0);
    double sum = 0;
    for (int k = 1; k <= 10; ++k)
        sum += out[k] * tet.coords[k].z;
    EXPECT_NEAR(sum, 1, 1e-14);
}

// Another basis evaluated at a point of the element gives what an element of that basis gives.
TEST(Locator, AnotherBasisAtThePoint) {
    std::mt19937 random(8);
    std::vector<dpoint3> v = some_vertices(2, random);
    element linear, quadratic;
    make_cell(linear, tri3, v);
    make_cell(quadratic, tri6, v);
    locator a(linear), b(quadratic);
    double p[4];
    random_local(p, 2, random);
    a.set_local(p);
    b.set_local(p);
    a.eval_basis_as(tri6);
    b.eval_gradients();
    EXPECT_EQ(a.alt_nodes, 6);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_NEAR(a.alt_values[k], b.values[k], 1e-15);
        EXPECT_NEAR(a.alt_gradients[0][k], b.gradients[0][k], 1e-13);
        EXPECT_NEAR(a.alt_gradients[1][k], b.gradients[1][k], 1e-13);
        EXPECT_EQ(a.alt_gradients[2][k], 0);
    }
    dpointvector field;
    field.create(3, 3);
    for (int k = 1; k <= 3; ++k)
        field[k] = dpoint{v[size_t(k - 1)].x, 2 * v[size_t(k - 1)].y};
    dpoint w = a.interpolate_vector(field);
    EXPECT_NEAR(w.x, a.global.x, 1e-15);
    EXPECT_NEAR(w.y, 2 * a.global.y, 1e-15);
}

// The mesh gives each loaded cell its own geometry basis and neighbours; a geometry basis that
// the loaded basis cannot carry leaves the cell straight.
TEST(Locator, CellsComeWithTheirGeometry) {
    evaltest::fixture_mesh mesh{tri6};
    mesh.NODES = 6;
    mesh.POS.create(6, 6);
    for (int k = 1; k <= 6; ++k) {
        const double *l = node_local(tri6, k);
        mesh.POS[k] = dpoint3{l[0], l[1], 0};
    }
    mesh.POS[6] = dpoint3{0.6, 0.6, 0}; // side 3 bowed out
    mesh.NCELLS = 3;
    mesh.NODIX.Create(3, 6, 0);
    mesh.NABOR.Create(3, 3, 0);
    mesh.NABOR.Fill(0);
    for (int c = 1; c <= 3; ++c)
        for (int k = 1; k <= 6; ++k)
            mesh.NODIX(c, k) = k;
    mesh.NABOR(1, 2) = 3;
    mesh.NABOR(1, 3) = -2;
    mesh.XBASIS.create(3, 3);
    mesh.XBASIS[1] = tri6;
    mesh.XBASIS[2] = tri3;
    mesh.XBASIS[3] = tri9; // its side nodes are not tri6's
    mesh.CELLFLAGS.create(3, 3);
    mesh.CELLFLAGS.fill(meshbits::live);
    element e;
    mesh.cell_element(e, 1, mesh.basis, mesh.POS);
    EXPECT_EQ(e.xbasis, tri6);
    EXPECT_EQ(e.curved, 1);
    EXPECT_EQ(e.nabors[1], 0);
    EXPECT_EQ(e.nabors[2], 3);
    EXPECT_EQ(e.nabors[3], -2);
    locator at(e);
    EXPECT_NEAR(at.cell_area(0), 0.5 + 2.0 / 3 * (0.6 * M_SQRT2 - M_SQRT1_2) * M_SQRT2, 1e-15);
    // a point in the bulge, beyond the straight side
    mesh.finder.mesh.store(&mesh);
    locator found;
    element f;
    found.set_element(f);
    f.set_basis(mesh.basis);
    found.global = dpoint3{0.55, 0.55, 0};
    EXPECT_EQ(finder::find_cell(mesh.finder, found, 0), 1);
    EXPECT_GT(found.local[2], 0);
    EXPECT_NEAR(f.global_point(found.local).x, 0.55, 1e-15);
    mesh.cell_element(e, 2, mesh.basis, mesh.POS);
    EXPECT_EQ(e.xbasis, tri3);
    EXPECT_EQ(e.curved, 0);
    EXPECT_EQ(at.cell_area(2), 0.5);
    mesh.cell_element(e, 3, mesh.basis, mesh.POS);
    EXPECT_EQ(e.xbasis, tri3);
    // loaded as linear triangles, every cell is straight
    mesh.cell_element(e, 1, tri3, mesh.POS);
    EXPECT_EQ(e.xbasis, tri3);
    EXPECT_EQ(e.nodes, 3);
}

TEST(Locator, ANewElement) {
    element none;
    EXPECT_EQ(none.basis, 0);
    EXPECT_EQ(none.nodes, 1);
    EXPECT_EQ(none.dimension, 0);
    EXPECT_EQ(none.centre[0], 0);
    element e(tri6);
    EXPECT_EQ(e.nodes, 6);
    EXPECT_EQ(e.xnodes, 6);
    EXPECT_EQ(e.dimension, 2);
    EXPECT_EQ(e.curved, 1);
    EXPECT_EQ(e.linear, tri3);
    const double c = 1.0 / 3;
    EXPECT_EQ(e.centre[0], c);
    EXPECT_EQ(e.centre[2], 1 - c - c);
    EXPECT_EQ(e.linear_values[1], c);
    EXPECT_EQ(e.linear_values[3], 1 - c - c);
    EXPECT_EQ(e.linear_derivs[0][1], 1);
    EXPECT_EQ(e.linear_derivs[0][3], -1);
    EXPECT_EQ(e.linear_derivs[1][2], 1);
    EXPECT_EQ(e.linear_derivs[1][1], 0);
    // a tri3 cell at its centre: the mean of its corners
    element t(tri3);
    t.coords[1] = {3, 0, 0};
    t.coords[2] = {0, 6, 0};
    t.coords[3] = {0, 0, 9};
    dpoint3 m = t.global_point(t.centre);
    EXPECT_NEAR(m.x, 1, 1e-15);
    EXPECT_NEAR(m.y, 2, 1e-15);
    EXPECT_NEAR(m.z, 3, 1e-15);
}
