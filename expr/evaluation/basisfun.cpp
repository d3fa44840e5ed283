#include "expr/evaluation/basisfun.h"

#include <initializer_list>

namespace basisfun {

const char basis_names[selector_count][10] = {
    "no_basis", "lin2",  "lin3",   "lin4",   "tri3",   "tri6",    "tri9",    "tri10",  "tet4",
    "tet10",    "tet20", "linerr", "trierr", "teterr", "linerr2", "trierr3", "teterr4"};
const uint8_t basis_dim[selector_count] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3};
const uint8_t basis_nodes[selector_count] = {1, 2, 3, 4, 3, 6, 9, 10, 4, 10, 20, 1, 1, 1, 2, 3, 4};
const uint8_t basis_order[selector_count] = {0, 1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0};
const uint8_t basis_linear[selector_count] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8, 1, 4, 8, 1, 4, 8};
const uint8_t basis_sides[selector_count] = {0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 0, 0, 0, 0, 0, 0};
const uint8_t basis_side_nodes[selector_count] = {0, 1,  1, 1, 2, 3, 4, 4, 3,
                                                  6, 10, 0, 0, 0, 0, 0, 0};

uint8_t basis_for_order(int32_t dimension, int32_t order) {
    static const uint8_t table[4][4] = {
        {0, 0, 0, 0}, {0, lin2, lin3, lin4}, {0, tri3, tri6, tri9}, {0, tet4, tet10, tet20}};
    if (dimension < 0 || dimension > 3 || order < 0 || order > 3) return 0;
    return table[dimension][order];
}

// ---- local numbering --------------------------------------------------------------------

const int32_t tri_rotation[4][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                     {0, 2, 3, 1, 5, 6, 4, 8, 9, 7},
                                     {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}};
const int32_t tri6_sides[4][4] = {{0, 0, 0, 0}, {0, 2, 4, 3}, {0, 3, 5, 1}, {0, 1, 6, 2}};
const int32_t tri9_sides[4][5] = {
    {0, 0, 0, 0, 0}, {0, 2, 4, 7, 3}, {0, 3, 5, 8, 1}, {0, 1, 6, 9, 2}};
const int32_t tet_faces[5][4] = {
    {0, 0, 0, 0}, {0, 2, 4, 3}, {0, 3, 4, 1}, {0, 4, 2, 1}, {0, 1, 2, 3}};
const int32_t tet10_edges[7][4] = {{0, 0, 0, 0}, {0, 2, 5, 3}, {0, 3, 6, 1}, {0, 1, 7, 2},
                                   {0, 4, 8, 1}, {0, 4, 9, 2}, {0, 4, 10, 3}};
const int32_t tet20_edges[7][5] = {{0, 0, 0, 0, 0},  {0, 2, 5, 11, 3}, {0, 3, 6, 12, 1},
                                   {0, 1, 7, 13, 2}, {0, 4, 8, 14, 1}, {0, 4, 9, 15, 2},
                                   {0, 4, 10, 16, 3}};

// ---- reference cells ----------------------------------------------------------------------

namespace {

struct local_table {
    double v[11][max_nodes + 1][4] = {};
};

// Node k of selector s at (l1, l2, l3, l4); the last non-zero coordinate is recomputed as 1
// minus the others, in order, so that every node's coordinates sum to 1 the same way.
constexpr void put(local_table &t, int s, int k, double l1, double l2, double l3 = 0,
                   double l4 = 0) {
    double l[4] = {l1, l2, l3, l4};
    int last = 3;
    while (last > 0 && l[last] == 0)
        --last;
    double rest = 1;
    for (int i = 0; i < 4; ++i)
        if (i != last) rest -= l[i];
    l[last] = rest;
    for (int i = 0; i < 4; ++i)
        t.v[s][k][i] = l[i];
}

// c is the double nearest to 1/3 and a = 2c.
constexpr double c = 1.0 / 3.0;
constexpr double a = 2 * c;

constexpr local_table make_local_table() {
    local_table t;
    for (int s : {lin2, lin3, lin4}) {
        put(t, s, 1, 1, 0);
        put(t, s, 2, 0, 1);
    }
    put(t, lin3, 3, 0.5, 0.5);
    put(t, lin4, 3, a, 1 - a);
    put(t, lin4, 4, c, 1 - c);
    for (int s : {tri3, tri6, tri9, tri10}) {
        put(t, s, 1, 1, 0, 0);
        put(t, s, 2, 0, 1, 0);
        put(t, s, 3, 0, 0, 1);
    }
    put(t, tri6, 4, 0, 0.5, 0.5);
    put(t, tri6, 5, 0.5, 0, 0.5);
    put(t, tri6, 6, 0.5, 0.5, 0);
    for (int s : {tri9, tri10}) {
        put(t, s, 4, 0, a, 1 - a);
        put(t, s, 5, c, 0, 1 - c);
        put(t, s, 6, a, c, 1 - a - c);
        put(t, s, 7, 0, c, 1 - c);
        put(t, s, 8, a, 0, 1 - a);
        put(t, s, 9, c, a, 1 - c - a);
    }
    put(t, tri10, 10, c, c, 1 - c - c);
    for (int s : {tet4, tet10, tet20}) {
        put(t, s, 1, 1, 0, 0, 0);
        put(t, s, 2, 0, 1, 0, 0);
        put(t, s, 3, 0, 0, 1, 0);
        put(t, s, 4, 0, 0, 0, 1);
    }
    put(t, tet10, 5, 0, 0.5, 0.5, 0);
    put(t, tet10, 6, 0.5, 0, 0.5, 0);
    put(t, tet10, 7, 0.5, 0.5, 0, 0);
    put(t, tet10, 8, 0.5, 0, 0, 0.5);
    put(t, tet10, 9, 0, 0.5, 0, 0.5);
    put(t, tet10, 10, 0, 0, 0.5, 0.5);
    put(t, tet20, 5, 0, a, c, 0);
    put(t, tet20, 6, c, 0, a, 0);
    put(t, tet20, 7, a, c, 0, 0);
    put(t, tet20, 8, c, 0, 0, a);
    put(t, tet20, 9, 0, c, 0, a);
    put(t, tet20, 10, 0, 0, c, a);
    put(t, tet20, 11, 0, c, a, 0);
    put(t, tet20, 12, a, 0, c, 0);
    put(t, tet20, 13, c, a, 0, 0);
    put(t, tet20, 14, a, 0, 0, c);
    put(t, tet20, 15, 0, a, 0, c);
    put(t, tet20, 16, 0, 0, a, c);
    put(t, tet20, 17, 0, c, c, c);
    put(t, tet20, 18, c, 0, c, c);
    put(t, tet20, 19, c, c, 0, c);
    put(t, tet20, 20, c, c, c, 1 - c - c - c);
    return t;
}

constexpr local_table local_coords = make_local_table();

} // namespace

const double *node_local(int32_t selector, int32_t node) {
    if (selector < 1 || selector > tet20 || node < 1 || node > basis_nodes[selector])
        return local_coords.v[0][0];
    return local_coords.v[selector][node];
}

void interpolate_local(double out[4], const double p[4], const double q[4], double t) {
    for (int32_t i = 0; i < 4; ++i)
        out[i] = t * q[i] + (1 - t) * p[i];
}

} // namespace basisfun
