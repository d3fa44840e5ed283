// The basis tables and the local numbering of cells, which transfer files rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/basisfun.h"
#include "expr/exprtest.h"

using namespace basisfun;

TEST(Basisfun, TheSeventeenSelectors) {
    struct row {
        const char *name;
        int geometry, dimension, nodes, vertices, order, side_nodes;
    };
    const row table[selector_count] = {
        {"no_basis", 0, 0, 1, 0, 0, 0}, {"lin2", 1, 1, 2, 2, 1, 1},
        {"lin3", 1, 1, 3, 2, 2, 1},     {"lin4", 1, 1, 4, 2, 3, 1},
        {"tri3", 4, 2, 3, 3, 1, 2},     {"tri6", 4, 2, 6, 3, 2, 3},
        {"tri9", 4, 2, 9, 3, 3, 4},     {"tri10", 4, 2, 10, 3, 3, 4},
        {"tet4", 8, 3, 4, 4, 1, 3},     {"tet10", 8, 3, 10, 4, 2, 6},
        {"tet20", 8, 3, 20, 4, 3, 10},  {"linerr", 1, 1, 1, 0, 0, 0},
        {"trierr", 4, 2, 1, 0, 0, 0},   {"teterr", 8, 3, 1, 0, 0, 0},
        {"linerr2", 1, 1, 2, 0, 0, 0},  {"trierr3", 4, 2, 3, 0, 0, 0},
        {"teterr4", 8, 3, 4, 0, 0, 0}};
    for (int s = 0; s < selector_count; ++s) {
        const row &r = table[s];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(std::string(basis_names[s]), r.name);
        EXPECT_EQ(basis_names[s][9], '\0');
        EXPECT_EQ(basis_linear[s], s == 0 ? 0 : r.geometry);
        EXPECT_EQ(basis_dim[s], r.dimension);
        EXPECT_EQ(basis_nodes[s], r.nodes);
        EXPECT_EQ(basis_sides[s], r.vertices);
        EXPECT_EQ(basis_order[s], r.order);
        EXPECT_EQ(basis_side_nodes[s], r.side_nodes);
    }
}

TEST(Basisfun, TheLocalNumberingTables) {
    const int rotation[3][9] = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 1, 5, 6, 4, 8, 9, 7}, {3, 1, 2, 6, 4, 5, 9, 7, 8}};
    const int tri6[3][3] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
    const int tri9[3][4] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
    const int faces[4][3] = {{2, 4, 3}, {3, 4, 1}, {4, 2, 1}, {1, 2, 3}};
    const int tet10[6][3] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2}, {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
    const int tet20[6][4] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                             {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};
    for (int k = 1; k <= 3; ++k) {
        for (int j = 1; j <= 9; ++j)
            EXPECT_EQ(tri_rotation[k][j], rotation[k - 1][j - 1]);
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(tri6_sides[k][j], tri6[k - 1][j - 1]);
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(tri9_sides[k][j], tri9[k - 1][j - 1]);
    }
    for (int k = 1; k <= 4; ++k)
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(tet_faces[k][j], faces[k - 1][j - 1]);
    for (int k = 1; k <= 6; ++k) {
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(tet10_edges[k][j], tet10[k - 1][j - 1]);
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(tet20_edges[k][j], tet20[k - 1][j - 1]);
    }
}

namespace {

// Whether node k of a selector sits a fraction t of the way from node a to node b.
bool node_between(int s, int a, int b, int k, double t) {
    double expect[4];
    interpolate_local(expect, node_local(s, a), node_local(s, b), t);
    const double *at = node_local(s, k);
    for (int i = 0; i < 4; ++i)
        if (std::fabs(at[i] - expect[i]) > 1e-15) return false;
    return true;
}

} // namespace

// The tables agree with the node coordinates: each vertex is the unit point of its own
// coordinate, side k has coordinate k zero at both ends, and each chain's inner nodes sit at
// its halves or thirds.
TEST(Basisfun, TheNumberingAgreesWithTheNodeCoordinates) {
    for (int s = lin2; s <= tet20; ++s) {
        SCOPED_TRACE(basis_names[s]);
        for (int k = 1; k <= basis_nodes[s]; ++k) {
            const double *l = node_local(s, k);
            EXPECT_NEAR(l[0] + l[1] + l[2] + l[3], 1, 2e-16);
            if (k > basis_sides[s]) continue;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(l[i], i == k - 1 ? 1 : 0);
        }
    }
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(node_local(tri3, tri_rotation[k][2])[k - 1], 0);
        EXPECT_EQ(node_local(tri3, tri_rotation[k][3])[k - 1], 0);
        // Side k runs on in the cell's cyclic order: from vertex k + 1 to vertex k + 2.
        EXPECT_EQ(tri_rotation[k][2], k % 3 + 1);
        const int *c6 = tri6_sides[k];
        EXPECT_TRUE(node_between(tri6, c6[1], c6[3], c6[2], 0.5));
        const int *c9 = tri9_sides[k];
        EXPECT_TRUE(node_between(tri9, c9[1], c9[4], c9[2], 1.0 / 3));
        EXPECT_TRUE(node_between(tri9, c9[1], c9[4], c9[3], 2.0 / 3));
        EXPECT_EQ(c6[1], tri_rotation[k][2]);
        EXPECT_EQ(c9[4], tri_rotation[k][3]);
    }
    EXPECT_TRUE(node_between(lin3, 1, 2, 3, 0.5));
    EXPECT_TRUE(node_between(lin4, 1, 2, 3, 1.0 / 3));
    EXPECT_TRUE(node_between(lin4, 1, 2, 4, 2.0 / 3));
    for (int e = 1; e <= 6; ++e) {
        const int *c10 = tet10_edges[e];
        EXPECT_TRUE(node_between(tet10, c10[1], c10[3], c10[2], 0.5));
        const int *c20 = tet20_edges[e];
        EXPECT_TRUE(node_between(tet20, c20[1], c20[4], c20[2], 1.0 / 3));
        EXPECT_TRUE(node_between(tet20, c20[1], c20[4], c20[3], 2.0 / 3));
    }
    for (int f = 1; f <= 4; ++f) {
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(node_local(tet4, tet_faces[f][j])[f - 1], 0);
        // The last coordinate of a node is 1 minus the others: for the centre of face 4 that
        // leaves the round-off of 1 - 3c.
        const double *centre = node_local(tet20, 16 + f);
        EXPECT_NEAR(centre[f - 1], 0, 2e-16);
    }
    EXPECT_EQ(node_local(tri6, 7)[0], 0); // beyond the basis
    EXPECT_EQ(node_local(13, 1)[0], 0);
}

// Every face, read in its table order, turns the same way about its cell: the vertex opposite
// lies on the same side of each.
TEST(Basisfun, TheFacesShareOneRotationSense) {
    const double p[5][3] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    auto side_of = [&p](int a, int b, int c, int d) {
        double u[3], v[3], w[3];
        for (int i = 0; i < 3; ++i) {
            u[i] = p[b][i] - p[a][i];
            v[i] = p[c][i] - p[a][i];
            w[i] = p[d][i] - p[a][i];
        }
        return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
               (u[0] * v[1] - u[1] * v[0]) * w[2];
    };
    double first = side_of(tet_faces[1][1], tet_faces[1][2], tet_faces[1][3], 1);
    EXPECT_NE(first, 0);
    for (int f = 2; f <= 4; ++f)
        EXPECT_GT(side_of(tet_faces[f][1], tet_faces[f][2], tet_faces[f][3], f) * first, 0) << f;
}

// ---- basis functions ----------------------------------------------------------------------

namespace {

// A point of the reference cell of dimension d from d + 1 uniform deviates (all coordinates
// positive, the last 1 minus the others), or with a negative low, a point around the cell.
void random_local(double out[4], int d, std::mt19937 &random, double low = 0.02) {
    std::uniform_real_distribution<double> u(low, 1);
    if (low < 0) {
        double rest = 1;
        for (int k = 0; k < d; ++k)
            rest -= out[k] = u(random) / d;
        out[d] = rest;
        for (int k = d + 1; k < 4; ++k)
            out[k] = 0;
        return;
    }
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

// The point moved by h along independent coordinate k (the dependent one moving back).
void moved(double out[4], const double p[4], int d, int k, double h) {
    for (int i = 0; i < 4; ++i)
        out[i] = p[i];
    out[k] += h;
    out[d] -= h;
}

std::string error_text(auto work) {
    rt_exception e = exprtest::caught(work);
    std::string text = e.message ? e.message : "";
    return text.substr(0, text.find('\n'));
}

} // namespace

// Each Lagrange function is 1 at its own node and 0 at the others, and all of them sum to 1
// everywhere.
TEST(BasisFunctions, KroneckerAtTheNodesAndAPartitionOfUnity) {
    std::mt19937 random(5);
    for (int s = lin2; s <= tet20; ++s) {
        SCOPED_TRACE(basis_names[s]);
        int n = basis_nodes[s];
        double v[row_length];
        for (int k = 1; k <= n; ++k) {
            ASSERT_EQ(eval_values(node_local(s, k), v, s), n);
            for (int j = 1; j <= n; ++j)
                EXPECT_NEAR(v[j], j == k ? 1 : 0, 1e-15) << "node " << k << " function " << j;
        }
        for (int trial = 0; trial < 20; ++trial) {
            double p[4];
            random_local(p, basis_dim[s], random, -0.5);
            eval_values(p, v, s);
            double sum = 0;
            for (int j = 1; j <= n; ++j)
                sum += v[j];
            EXPECT_NEAR(sum, 1, 1e-14);
        }
    }
}

// First and second derivatives by the independent coordinates equal central differences of
// the values (exact for polynomials of degree 2, within round-off for cubics).
TEST(BasisFunctions, DerivativesAreThoseOfTheValues) {
    std::mt19937 random(9);
    const double h1 = 1e-5, h = 1e-4; // steps of the first and second differences
    for (int s = 0; s < selector_count; ++s) {
        SCOPED_TRACE(basis_names[s]);
        int d = basis_dim[s], n = basis_nodes[s];
        bool second = s <= tet20;
        for (int trial = 0; trial < 5; ++trial) {
            double p[4];
            random_local(p, d, random);
            double first[3][row_length], hessian[6][row_length], v0[row_length];
            ASSERT_EQ(eval_derivatives(p, first, s), n);
            eval_values(p, v0, s);
            if (second) {
                ASSERT_EQ(eval_second(p, hessian, s), n);
            }
            const int rows[3][3] = {{d11, d12, d13}, {d12, d22, d23}, {d13, d23, d33}};
            for (int a = 0; a < d; ++a) {
                double q[4], r[4], vp[row_length], vm[row_length];
                double fp[row_length], fm[row_length];
                moved(q, p, d, a, h1);
                moved(r, p, d, a, -h1);
                eval_values(q, fp, s);
                eval_values(r, fm, s);
                moved(q, p, d, a, h);
                moved(r, p, d, a, -h);
                eval_values(q, vp, s);
                eval_values(r, vm, s);
                for (int j = 1; j <= n; ++j) {
                    EXPECT_NEAR(first[a][j], (fp[j] - fm[j]) / (2 * h1), 1e-7) << a << "," << j;
                    if (second) {
                        EXPECT_NEAR(hessian[rows[a][a]][j], (vp[j] - 2 * v0[j] + vm[j]) / (h * h),
                                    2e-5)
                            << a << "," << j;
                    }
                }
                if (!second) continue;
                for (int b = a + 1; b < d; ++b) {
                    double pp[4], pm[4], mp[4], mm[4], t[4];
                    double fpp[row_length], fpm[row_length], fmp[row_length], fmm[row_length];
                    moved(t, p, d, a, h);
                    moved(pp, t, d, b, h);
                    moved(pm, t, d, b, -h);
                    moved(t, p, d, a, -h);
                    moved(mp, t, d, b, h);
                    moved(mm, t, d, b, -h);
                    eval_values(pp, fpp, s);
                    eval_values(pm, fpm, s);
                    eval_values(mp, fmp, s);
                    eval_values(mm, fmm, s);
                    for (int j = 1; j <= n; ++j)
                        EXPECT_NEAR(hessian[rows[a][b]][j],
                                    (fpp[j] - fpm[j] - fmp[j] + fmm[j]) / (4 * h * h), 2e-5)
                            << a << b << "," << j;
                }
            }
        }
    }
}

// The error bubbles vanish on every side of the cell and reach their stated maxima where the
// factors put them: 1 for linerr, trierr3 and teterr4 only.
TEST(BasisFunctions, ErrorBasesAreBubbles) {
    struct bubble {
        int selector;
        double at[4];
        double peak; // the value of function 1 there
    };
    const bubble table[] = {
        {11, {0.5, 0.5}, 1},
        {12, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1.0 / 3},
        {13, {0.25, 0.25, 0.25, 0.25}, 0.0625},
        {14, {2.0 / 3, 1.0 / 3}, 2.0 / 9},
        {15, {0.5, 0.25, 0.25}, 1},
        {16, {0.4, 0.2, 0.2, 0.2}, 1},
    };
    std::mt19937 random(3);
    for (const bubble &b : table) {
        SCOPED_TRACE(basis_names[b.selector]);
        int d = basis_dim[b.selector], n = basis_nodes[b.selector];
        double v[row_length];
        eval_values(b.at, v, b.selector);
        EXPECT_NEAR(v[1], b.peak, 1e-15);
        for (int side = 0; side <= d; ++side)
            for (int trial = 0; trial < 5; ++trial) {
                double p[4];
                random_local(p, d, random);
                // put the point on the side: its coordinate goes to the others
                double share = p[side] / d;
                for (int k = 0; k <= d; ++k)
                    p[k] = k == side ? 0 : p[k] + share;
                eval_values(p, v, b.selector);
                for (int j = 1; j <= n; ++j)
                    EXPECT_EQ(v[j], 0) << "side " << side + 1;
            }
    }
}

TEST(BasisFunctions, TheTabulatedNumbers) {
    double v[row_length], first[3][row_length], second[6][row_length];
    const double c = 1.0 / 3.0;
    const double centre[4] = {c, c, 1 - c - c, 0};
    eval_values(centre, v, tri9);
    for (int j = 1; j <= 9; ++j)
        EXPECT_NEAR(v[j], j <= 3 ? -1.0 / 6 : 0.25, 1e-15) << j;

    std::mt19937 random(1);
    double p[4];
    random_local(p, 2, random);
    eval_derivatives(p, first, tri3);
    const double tri3_rows[2][4] = {{0, 1, 0, -1}, {0, 0, 1, -1}};
    for (int k = 0; k < 2; ++k)
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(first[k][j], tri3_rows[k][j]);
    eval_derivatives(p, first, lin2);
    EXPECT_EQ(first[0][1], 1);
    EXPECT_EQ(first[0][2], -1);

    // tri6's second derivatives are constants
    const double tri6_11[7] = {0, 4, 0, 4, 0, -8, 0};
    const double tri6_12[7] = {0, 0, 0, 4, -4, -4, 4};
    const double tri6_22[7] = {0, 0, 4, 4, -8, 0, 0};
    for (int trial = 0; trial < 3; ++trial) {
        random_local(p, 2, random);
        eval_second(p, second, tri6);
        for (int j = 1; j <= 6; ++j) {
            EXPECT_NEAR(second[d11][j], tri6_11[j], 1e-14) << j;
            EXPECT_NEAR(second[d12][j], tri6_12[j], 1e-14) << j;
            EXPECT_NEAR(second[d22][j], tri6_22[j], 1e-14) << j;
        }
    }
    dvector out11;
    random_local(p, 1, random);
    EXPECT_EQ(second_derivatives_1d(p, out11, lin3), 3);
    ASSERT_EQ(out11.length(), 3);
    EXPECT_NEAR(out11[1], 4, 1e-14);
    EXPECT_NEAR(out11[2], 4, 1e-14);
    EXPECT_NEAR(out11[3], -8, 1e-14);

    EXPECT_EQ(basis_for_order(2, 3), tri9);
    EXPECT_EQ(basis_for_order(3, 2), tet10);
    EXPECT_EQ(basis_for_order(1, 1), lin2);
    EXPECT_EQ(basis_for_order(0, 2), 0);
    EXPECT_EQ(basis_for_order(2, 0), 0);
}

TEST(BasisFunctions, IllegalSelectorsAreRefused) {
    double p[4] = {0.25, 0.25, 0.25, 0.25};
    dvector out, out2, out3, out4, out5, out6;
    dmatrix m;
    EXPECT_EQ(error_text([&] { values(p, out, 17); }), "Error: ILLEGAL BASIS=17");
    EXPECT_EQ(error_text([&] { local_derivatives(p, m, 17); }), "Error: ILLEGAL BASIS=17");
    EXPECT_EQ(error_text([&] { local_derivatives(p, m, -1); }), "Error: ILLEGAL BASIS=-1");
    EXPECT_EQ(error_text([&] { second_derivatives_1d(p, out, 11); }), "Error: ILLEGAL BASIS=11");
    // a selector of another dimension has no second derivatives in this one
    EXPECT_EQ(error_text([&] { second_derivatives_2d(p, out, out2, out3, tet10); }),
              "Error: ILLEGAL BASIS=9");
    EXPECT_EQ(error_text([&] { second_derivatives_3d(p, out, out2, out3, out4, out5, out6, 16); }),
              "Error: ILLEGAL BASIS=16");
}

// The container forms take the shape of the basis, and only when theirs differs.
TEST(BasisFunctions, ContainerForms) {
    const double p[4] = {0.2, 0.3, 0.1, 0.4};
    dvector v;
    v.create(25, 25);
    EXPECT_EQ(values(p, v, tet10), 10);
    EXPECT_EQ(v.length(), 10);
    double raw[row_length];
    eval_values(p, raw, tet10);
    for (int j = 1; j <= 10; ++j)
        EXPECT_EQ(v[j], raw[j]);
    dmatrix m;
    EXPECT_EQ(local_derivatives(p, m, tri9), 9);
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m.cols(), 9);
    double first[3][row_length];
    eval_derivatives(p, first, tri9);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 9; ++j)
            EXPECT_EQ(m(k, j), first[k - 1][j]);
    EXPECT_EQ(local_derivatives(p, m, no_basis), 1);
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(values(p, v, no_basis), 1);
    EXPECT_EQ(v[1], 1);
    // selector 0 and the linear bases have zero second derivatives
    dvector a, b, c, d, e, f;
    EXPECT_EQ(second_derivatives_3d(p, a, b, c, d, e, f, tet4), 4);
    for (dvector *out : {&a, &b, &c, &d, &e, &f})
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ((*out)[j], 0);
    EXPECT_EQ(second_derivatives_2d(p, a, b, c, no_basis), 1);
    EXPECT_EQ(a.length(), 1);
    EXPECT_EQ(a[1], 0);
}

// Every sub-cell keeps the orientation of the cell and together they fill it: their measures
// in local coordinates are positive and sum to the reference cell's.
TEST(BasisFunctions, SubCellsTileTheCell) {
    for (int s = lin2; s <= tet20; ++s) {
        SCOPED_TRACE(basis_names[s]);
        int d = basis_dim[s];
        double total = 0;
        for (int r = 1; r <= basis_subcells[s]; ++r) {
            const uint8_t *row = basis_subcell_nodes[s][r];
            // the d edge vectors from the first point, in the independent coordinates
            double e[3][3] = {};
            const double *first = subcell_point(s, row[1]);
            for (int i = 0; i < d; ++i)
                for (int k = 0; k < d; ++k)
                    e[i][k] = subcell_point(s, row[i + 2])[k] - first[k];
            double volume = d == 1   ? e[0][0]
                            : d == 2 ? (e[0][0] * e[1][1] - e[0][1] * e[1][0]) / 2
                                     : (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                        e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                        e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) /
                                           6;
            // the reference cell itself, (1, .., d + 1), runs the same way
            double reference = d == 1 ? -1 : d == 2 ? 0.5 : -1.0 / 6;
            EXPECT_GT(volume * reference, 0) << "sub-cell " << r;
            total += volume;
        }
        double expected = d == 1 ? -1 : d == 2 ? 0.5 : -1.0 / 6;
        EXPECT_NEAR(total, expected, 1e-15);
    }
    const double *centre = subcell_point(tri9, 10);
    EXPECT_EQ(centre[0], 1.0 / 3);
    EXPECT_EQ(centre[2], 1 - 1.0 / 3 - 1.0 / 3);
}

TEST(BasisFunctions, PrintLocal) {
    const double p[4] = {0.5, 0.25, 0.25, 0};
    std::string text = exprtest::written([&](FILE *f) { print_local(p, f, 2, "at ", "\n"); });
    bstring a, b;
    a.from_double(0.5);
    b.from_double(0.25);
    EXPECT_EQ(text, std::string("at (") + a.text + "," + b.text + "," + b.text + ")\n");
    text = exprtest::written([&](FILE *f) { print_local(p, f, 1, nullptr, nullptr); });
    EXPECT_EQ(text, std::string("(") + a.text + "," + b.text + ")");
}
