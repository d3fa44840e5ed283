// The basis tables and the local numbering of cells, which transfer files rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "expr/evaluation/basisfun.h"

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
