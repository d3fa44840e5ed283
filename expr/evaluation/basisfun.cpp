/*
 * Evaluates finite element basis functions, with first and second derivatives, on line, triangle
 * and tetrahedron reference cells, and holds the numbering of their nodes, sides, edges and
 * sub-cells. Points are barycentric coordinates in entries 0 to 3, while nodes and output columns
 * count from 1, so column 0 is left untouched. A selector picks a list of shapes, each a sum of
 * factor products; the factors are tabulated once per point, then combined into values, gradients
 * or Hessians. Derivatives are first taken with all coordinates free, and the last one is then
 * eliminated. The dvector and dmatrix functions at the end wrap the raw array versions. All tables
 * are constant, so evaluation shares no changing state.
 */
#include "expr/evaluation/basisfun.h"

#include <initializer_list>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"

namespace basisfun {

// Indexed by selector, like the tables below; a new selector needs an entry in the same position
// of each of them and of shapes_of.
const char basis_names[selector_count][10] = {
    "no_basis", "lin2",  "lin3",   "lin4",   "tri3",   "tri6",    "tri9",    "tri10",  "tet4",
    "tet10",    "tet20", "linerr", "trierr", "teterr", "linerr2", "trierr3", "teterr4"};
// The dimension d of the cell; a point on it uses the d + 1 coordinates 0 to d.
const uint8_t basis_dim[selector_count] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3};
// The number of functions, which is also the last column the evaluators write. The constant
// no_basis counts as one function, and an error basis counts its bubbles.
const uint8_t basis_nodes[selector_count] = {1, 2, 3, 4, 3, 6, 9, 10, 4, 10, 20, 1, 1, 1, 2, 3, 4};
// The polynomial order of the nodal bases. The bubbles have 0 here although they are not constant.
const uint8_t basis_order[selector_count] = {0, 1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0};
// The selector of the linear basis on the same kind of cell: 1 is lin2, 4 is tri3 and 8 is tet4,
// so tri9 and trierr3 both give 4.
const uint8_t basis_linear[selector_count] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8, 1, 4, 8, 1, 4, 8};
// Sides are the boundary pieces one dimension down: end points, edges or faces. Bubbles have none
// because they vanish there.
const uint8_t basis_sides[selector_count] = {0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 0, 0, 0, 0, 0, 0};
// Nodes on one side, its corners included: an edge of tri9 carries 2 corners and 2 inner nodes,
// which gives 4, and a face of tet20 carries 10 like a tri10.
const uint8_t basis_side_nodes[selector_count] = {0, 1,  1, 1, 2, 3, 4, 4, 3,
                                                  6, 10, 0, 0, 0, 0, 0, 0};
// The number of rows filled in basis_subcell_nodes for the selector, row 0 not counted.
const uint8_t basis_subcells[selector_count] = {0, 1, 2, 3, 1, 4, 9, 9, 1, 8, 23, 0, 0, 0, 0, 0, 0};

// Order 0 and arguments out of range both give 0, the selector of no_basis, so a caller cannot
// tell them apart by the result. Order 3 on a triangle gives tri9, not tri10.
uint8_t basis_for_order(int32_t dimension, int32_t order) {
    static const uint8_t table[4][4] = {
        {0, 0, 0, 0}, {0, lin2, lin3, lin4}, {0, tri3, tri6, tri9}, {0, tet4, tet10, tet20}};
    // Must come before the lookup, as the table has just four rows and columns.
    if (dimension < 0 || dimension > 3 || order < 0 || order > 3) return 0;
    return table[dimension][order];
}

// ---- local numbering --------------------------------------------------------------------

const int32_t tri_rotation[4][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                     {0, 2, 3, 1, 5, 6, 4, 8, 9, 7},
                                     {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}};
// Side s lies opposite corner s and is listed from end to end with its middle node between: side 1
// is 2, 4, 3, and node 4 sits at (0, 0.5, 0.5).
const int32_t tri6_sides[4][4] = {{0, 0, 0, 0}, {0, 2, 4, 3}, {0, 3, 5, 1}, {0, 1, 6, 2}};
// The same sides with two inner nodes, the one nearer the starting corner first: on side 1 node 4
// has L2 = 2/3 and node 7 has L2 = 1/3.
const int32_t tri9_sides[4][5] = {
    {0, 0, 0, 0, 0}, {0, 2, 4, 7, 3}, {0, 3, 5, 8, 1}, {0, 1, 6, 9, 2}};
// Face f leaves out corner f. The corner orders are consistent: two faces sharing an edge run
// along it in opposite directions, for example 2 to 3 in face 4 and 3 to 2 in face 1. Reordering
// one row alone would flip that face's orientation.
const int32_t tet_faces[5][4] = {
    {0, 0, 0, 0}, {0, 2, 4, 3}, {0, 3, 4, 1}, {0, 4, 2, 1}, {0, 1, 2, 3}};
// End corner, middle node, end corner. Edges 1 to 3 go round the triangle 1, 2, 3, and edges 4 to
// 6 start at corner 4.
const int32_t tet10_edges[7][4] = {{0, 0, 0, 0}, {0, 2, 5, 3}, {0, 3, 6, 1}, {0, 1, 7, 2},
                                   {0, 4, 8, 1}, {0, 4, 9, 2}, {0, 4, 10, 3}};
// The same edges and directions as tet10_edges. The inner node nearer the start has the tet10
// middle node's number, and the farther one is 6 higher: edge 4 runs 4, 8, 14, 1.
const int32_t tet20_edges[7][5] = {{0, 0, 0, 0, 0},  {0, 2, 5, 11, 3}, {0, 3, 6, 12, 1},
                                   {0, 1, 7, 13, 2}, {0, 4, 8, 14, 1}, {0, 4, 9, 15, 2},
                                   {0, 4, 10, 16, 3}};

// ---- reference cells ----------------------------------------------------------------------

namespace {

// Indexed by selector, node and coordinate. Selector 0 and node 0 are never filled, so they stay
// zero; node_local relies on that for its fallback.
struct local_table {
    double v[11][max_nodes + 1][4] = {};
};

// Node k of selector s at (l1, l2, l3, l4); the last non-zero coordinate is recomputed as 1
// minus the others, in order, so that every node's coordinates sum to 1 the same way.
constexpr void put(local_table &t, int s, int k, double l1, double l2, double l3 = 0,
                   double l4 = 0) {
    double l[4] = {l1, l2, l3, l4};
    int last = 3;
    // Stops at the last non-zero coordinate, which is the one to be replaced; trailing zeros stay
    // exact, so a node on a side lies exactly on it.
    while (last > 0 && l[last] == 0)
        --last;
    double rest = 1;
    for (int i = 0; i < 4; ++i)
        if (i != last) rest -= l[i];
    // The value passed for this coordinate is overwritten, so it matters only that it is not zero:
    // node 5 of tet20 is passed c for L3 and stores 1 - a.
    l[last] = rest;
    for (int i = 0; i < 4; ++i)
        t.v[s][k][i] = l[i];
}

// c is the double nearest to 1/3 and a = 2c.
constexpr double c = 1.0 / 3.0;
// Doubling is exact, but 1 - c rounds to the double just above a. This is why 2/3 can differ in
// its last bit between nodes, depending on whether it was passed or recomputed.
constexpr double a = 2 * c;

// Runs at compile time. The node order set here has to agree with the shape lists further down,
// where function j is 1 at node j and 0 at the other nodes, and with the side, edge and sub-cell
// tables.
constexpr local_table make_local_table() {
    local_table t;
    for (int s : {lin2, lin3, lin4}) {
        put(t, s, 1, 1, 0);
        put(t, s, 2, 0, 1);
    }
    put(t, lin3, 3, 0.5, 0.5);
    // Node 3 is the inner node nearer node 1, and node 4 the one nearer node 2.
    put(t, lin4, 3, a, 1 - a);
    put(t, lin4, 4, c, 1 - c);
    for (int s : {tri3, tri6, tri9, tri10}) {
        put(t, s, 1, 1, 0, 0);
        put(t, s, 2, 0, 1, 0);
        put(t, s, 3, 0, 0, 1);
    }
    // Middle node k + 3 lies opposite corner k.
    put(t, tri6, 4, 0, 0.5, 0.5);
    put(t, tri6, 5, 0.5, 0, 0.5);
    put(t, tri6, 6, 0.5, 0.5, 0);
    // Nodes 4 to 6 are the first inner nodes met on sides 1 to 3, and 7 to 9 the second ones.
    // tri10 shares all nine and adds the centre.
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
    // Nodes 5 to 10 are the inner nodes nearer the start of edges 1 to 6, and 11 to 16 those
    // nearer the end.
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
    // Node 16 + f is the centre of face f, with a zero at the corner the face leaves out.
    put(t, tet20, 17, 0, c, c, c);
    put(t, tet20, 18, c, 0, c, c);
    put(t, tet20, 19, c, c, 0, c);
    put(t, tet20, 20, c, c, c, 1 - c - c - c);
    return t;
}

constexpr local_table local_coords = make_local_table();

} // namespace

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. An unknown node, or a selector without nodes such as no_basis or a bubble, gives four
// zeros, which is no point of a cell since its coordinates do not sum to 1.
const double *node_local(int32_t selector, int32_t node) {
    // The selector is tested first because it indexes basis_nodes in the last condition.
    if (selector < 1 || selector > tet20 || node < 1 || node > basis_nodes[selector])
        return local_coords.v[0][0];
    return local_coords.v[selector][node];
}

// Gives p at t = 0 and q at t = 1, and extrapolates outside that range. Coordinates that sum to 1
// in p and q do so in the result, up to rounding. Each entry is read before it is written, so out
// may be the same array as p or q.
void interpolate_local(double out[4], const double p[4], const double q[4], double t) {
    for (int32_t i = 0; i < 4; ++i)
        out[i] = t * q[i] + (1 - t) * p[i];
}

// Indexed by dimension; row 0 is a placeholder, and unused coordinates are 0.
const double reference_centre[4][4] = {
    {0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {c, c, 1 - c - c, 0}, {0.25, 0.25, 0.25, 0.25}};

// ---- sub-cells ----------------------------------------------------------------------------

const uint8_t basis_subcell_nodes[11][max_subcells + 1][5] = {
    {},
    {{}, {0, 1, 2}},
    {{}, {0, 1, 3}, {0, 3, 2}},
    {{}, {0, 1, 3}, {0, 3, 4}, {0, 4, 2}},
    {{}, {0, 1, 2, 3}},
    {{}, {0, 1, 6, 5}, {0, 2, 4, 6}, {0, 3, 5, 4}, {0, 4, 5, 6}},
    {{},
     {0, 1, 6, 8},
     {0, 2, 4, 9},
     {0, 3, 5, 7},
     {0, 8, 6, 10},
     {0, 6, 9, 10},
     {0, 9, 4, 10},
     {0, 4, 7, 10},
     {0, 7, 5, 10},
     {0, 5, 8, 10}},
    {{},
     {0, 1, 6, 8},
     {0, 2, 4, 9},
     {0, 3, 5, 7},
     {0, 8, 6, 10},
     {0, 6, 9, 10},
     {0, 9, 4, 10},
     {0, 4, 7, 10},
     {0, 7, 5, 10},
     {0, 5, 8, 10}},
    {{}, {0, 1, 2, 3, 4}},
    {{},
     {0, 1, 7, 6, 8},
     {0, 2, 5, 7, 9},
     {0, 3, 6, 5, 10},
     {0, 8, 9, 10, 4},
     {0, 7, 5, 6, 10},
     {0, 6, 7, 10, 8},
     {0, 8, 9, 7, 10},
     {0, 7, 5, 10, 9}},
    {{},
     {0, 1, 7, 12, 14},
     {0, 7, 20, 12, 17},
     {0, 12, 14, 17, 18},
     {0, 7, 14, 19, 17},
     {0, 7, 12, 14, 17},
     {0, 14, 19, 17, 9},
     {0, 14, 17, 18, 10},
     {0, 14, 8, 9, 10},
     {0, 14, 17, 10, 9},
     {0, 8, 9, 10, 4},
     {0, 12, 20, 11, 17},
     {0, 12, 11, 6, 16},
     {0, 12, 18, 17, 16},
     {0, 12, 11, 16, 17},
     {0, 18, 17, 16, 10},
     {0, 6, 11, 3, 16},
     {0, 7, 13, 5, 15},
     {0, 7, 5, 20, 17},
     {0, 7, 19, 15, 17},
     {0, 7, 5, 17, 15},
     {0, 19, 15, 17, 9},
     {0, 20, 5, 11, 17},
     {0, 13, 2, 5, 15}},
};

// The sub-cells of tri9 use a point 10 at the centre that is not one of its nodes. It is taken
// from tri10 here, since node_local would answer tri9 with zeros.
const double *subcell_point(int32_t selector, int32_t point) {
    if (selector == tri9 && point == 10) return node_local(tri10, 10);
    return node_local(selector, point);
}

void print_local(const double local[4], FILE *file, int32_t d, const char *prefix,
                 const char *suffix) {
    if (prefix) fputs(prefix, file);
    bstring text;
    for (int32_t k = 0; k < 4; ++k) {
        // At least two coordinates are written whatever d is, then one more per dimension: d = 1
        // gives two, d = 2 three and d = 3 four.
        if (k > 1 && k > d) break;
        text.from_double(local[k]);
        fprintf(file, k == 0 ? "(%s" : ",%s", text.text ? text.text : "");
    }
    fputs(")", file);
    if (suffix) fputs(suffix, file);
}

// ---- basis functions ----------------------------------------------------------------------

namespace {

// Every basis function is a sum of at most two terms, each a coefficient times a product of
// one factor per barycentric coordinate, the factor being one of these polynomials of that
// coordinate alone.
enum factor : uint8_t {
    // Has to remain the default for unused coordinates: make_term drops it, so no term refers to a
    // coordinate the cell does not have.
    one,    // 1
    lin,    // L
    quad,   // L(2L - 1): the corner of a quadratic cell
    cubic,  // L(3L - 1)(3L - 2) / 2: the corner of a cubic cell
    third,  // L(3L - 1): the near end of a cubic cell's side node
    square, // L^2
    factor_kinds
};

// A term keeps only its factors other than 1: the coordinate and the polynomial of each.
struct term {
    // The first count entries of coordinate and kind belong together, with coordinates ascending
    // and none repeated. The Hessian depends on there being a single factor per coordinate.
    double coefficient;
    uint8_t count;
    uint8_t coordinate[4];
    uint8_t kind[4];
};

// Only the first terms entries of t are read; single leaves the second one empty.
struct shape {
    uint8_t terms;
    term t[2];
};

// Packs the factors to the front: (one, lin, lin, one) becomes count 2 with coordinates 1 and 2.
// Four ones give count 0, the plain constant k.
constexpr term make_term(double k, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4) {
    term t{k, 0, {}, {}};
    const uint8_t f[4] = {f1, f2, f3, f4};
    for (uint8_t i = 0; i < 4; ++i)
        if (f[i] != one) {
            t.coordinate[t.count] = i;
            t.kind[t.count] = f[i];
            ++t.count;
        }
    return t;
}

constexpr shape single(double k, uint8_t f1, uint8_t f2, uint8_t f3 = one, uint8_t f4 = one) {
    return shape{1, {make_term(k, f1, f2, f3, f4), term{0, 0, {}, {}}}};
}

// A tri9 function: a tri10 function plus a share of the tri10 centre function.
constexpr shape with_bubble(double k, uint8_t f1, uint8_t f2, uint8_t f3, double bubble) {
    return shape{2, {make_term(k, f1, f2, f3, one), make_term(bubble, lin, lin, lin, one)}};
}

// Scales L1 L2 L3 to 1 at the centre of a triangle, where the product is 1/27.
constexpr double b27 = 27;
// The tri9 corner takes away a sixth of the centre function, the side node adds a quarter.
constexpr double corner_share = -27.0 / 6;
// At the centre the tri10 corner and side functions are 0, so the tri9 ones are just their shares
// there: -1/6 and 1/4. Three corners and six side nodes sum to -1/2 + 3/2 = 1, as a basis must.
// Quadratics are kept too: for L1^2 the nodal values give -1/6 + (4/9 + 4/9 + 1/9 + 1/9) / 4 =
// 1/9, its value at the centre.
constexpr double side_share = 27.0 / 4;

constexpr shape no_shapes[1] = {single(1, one, one)};
constexpr shape lin2_shapes[2] = {single(1, lin, one), single(1, one, lin)};
constexpr shape lin3_shapes[3] = {single(1, quad, one), single(1, one, quad), single(4, lin, lin)};
// The 4.5 makes a side function 1 at its own node: for node 3 at (2/3, 1/3) the third factor is
// 2/3, and 4.5 * 2/3 * 1/3 = 1. At node 4 the factor 3L - 1 is zero.
constexpr shape lin4_shapes[4] = {single(1, cubic, one), single(1, one, cubic),
                                  single(4.5, third, lin), single(4.5, lin, third)};
constexpr shape tri3_shapes[3] = {single(1, lin, one, one), single(1, one, lin, one),
                                  single(1, one, one, lin)};
constexpr shape tri6_shapes[6] = {single(1, quad, one, one), single(1, one, quad, one),
                                  single(1, one, one, quad), single(4, one, lin, lin),
                                  single(4, lin, one, lin),  single(4, lin, lin, one)};
constexpr shape tri10_shapes[10] = {single(1, cubic, one, one),   single(1, one, cubic, one),
                                    single(1, one, one, cubic),   single(4.5, one, third, lin),
                                    single(4.5, lin, one, third), single(4.5, third, lin, one),
                                    single(4.5, one, lin, third), single(4.5, third, one, lin),
                                    single(4.5, lin, third, one), single(b27, lin, lin, lin)};
// Same order as the first nine functions of tri10, without the centre function itself.
constexpr shape tri9_shapes[9] = {
    with_bubble(1, cubic, one, one, corner_share), with_bubble(1, one, cubic, one, corner_share),
    with_bubble(1, one, one, cubic, corner_share), with_bubble(4.5, one, third, lin, side_share),
    with_bubble(4.5, lin, one, third, side_share), with_bubble(4.5, third, lin, one, side_share),
    with_bubble(4.5, one, lin, third, side_share), with_bubble(4.5, third, one, lin, side_share),
    with_bubble(4.5, lin, third, one, side_share)};
constexpr shape tet4_shapes[4] = {single(1, lin, one, one, one), single(1, one, lin, one, one),
                                  single(1, one, one, lin, one), single(1, one, one, one, lin)};
constexpr shape tet10_shapes[10] = {single(1, quad, one, one, one), single(1, one, quad, one, one),
                                    single(1, one, one, quad, one), single(1, one, one, one, quad),
                                    single(4, one, lin, lin, one),  single(4, lin, one, lin, one),
                                    single(4, lin, lin, one, one),  single(4, lin, one, one, lin),
                                    single(4, one, lin, one, lin),  single(4, one, one, lin, lin)};
constexpr shape tet20_shapes[20] = {
    single(1, cubic, one, one, one),   single(1, one, cubic, one, one),
    single(1, one, one, cubic, one),   single(1, one, one, one, cubic),
    single(4.5, one, third, lin, one), single(4.5, lin, one, third, one),
    single(4.5, third, lin, one, one), single(4.5, lin, one, one, third),
    single(4.5, one, lin, one, third), single(4.5, one, one, lin, third),
    single(4.5, one, lin, third, one), single(4.5, third, one, lin, one),
    single(4.5, lin, third, one, one), single(4.5, third, one, one, lin),
    single(4.5, one, third, one, lin), single(4.5, one, one, third, lin),
    single(b27, one, lin, lin, lin),   single(b27, lin, one, lin, lin),
    single(b27, lin, lin, one, lin),   single(b27, lin, lin, lin, one)};
// The error bubbles vanish on the whole boundary of the cell.
constexpr shape linerr_shapes[1] = {single(4, lin, lin)};
constexpr shape trierr_shapes[1] = {single(9, lin, lin, lin)};
constexpr shape teterr_shapes[1] = {single(16, lin, lin, lin, lin)};
constexpr shape linerr2_shapes[2] = {single(1.5, square, lin), single(1.5, lin, square)};
// 64 brings the peak to 1: L1^2 L2 L3 is largest at (1/2, 1/4, 1/4), where it is 1/64. Each
// function leans towards its own corner.
constexpr shape trierr3_shapes[3] = {single(64, square, lin, lin), single(64, lin, square, lin),
                                     single(64, lin, lin, square)};
// The peak is 1 here as well, at 2/5 for the squared coordinate and 1/5 for the others: 781.25 *
// 4/25 * 1/125 = 1.
constexpr shape teterr4_shapes[4] = {
    single(781.25, square, lin, lin, lin), single(781.25, lin, square, lin, lin),
    single(781.25, lin, lin, square, lin), single(781.25, lin, lin, lin, square)};

// Each list must hold basis_nodes[s] shapes, as the evaluators take their loop bound from that
// table and not from the list.
constexpr const shape *shapes_of[selector_count] = {
    no_shapes,     lin2_shapes,   lin3_shapes,    lin4_shapes,    tri3_shapes,   tri6_shapes,
    tri9_shapes,   tri10_shapes,  tet4_shapes,    tet10_shapes,   tet20_shapes,  linerr_shapes,
    trierr_shapes, teterr_shapes, linerr2_shapes, trierr3_shapes, teterr4_shapes};

[[noreturn]] void illegal_basis(int32_t selector) {
    char text[40];
    snprintf(text, sizeof text, "ILLEGAL BASIS=%d", selector);
    Thrower::internal_error(text);
}

// Guards the table lookups of the evaluators. Selector 0 passes and is evaluated as the constant
// 1.
int32_t checked_selector(int32_t selector) {
    if (selector < 0 || selector >= selector_count) illegal_basis(selector);
    return selector;
}

// For these N_j is simply L_j, so the evaluators skip the factor table. no_basis is not among them
// and takes the general way.
bool is_linear(int32_t selector) {
    return selector == lin2 || selector == tri3 || selector == tet4;
}

// The factors of the coordinates 0..d at a point, with their first and second derivatives.
struct factor_values {
    // First index the coordinate, second the factor kind. Rows above d are left uninitialized,
    // which is harmless as long as a shape names no coordinate beyond its cell's dimension.
    double v[4][factor_kinds];
    double d1[4][factor_kinds];
    double d2[4][factor_kinds];

    void set_values(const double local[4], int32_t d) {
        for (int32_t i = 0; i <= d; ++i) {
            double l = local[i];
            double *f = v[i];
            f[one] = 1;
            f[lin] = l;
            f[quad] = l * (2 * l - 1);
            f[cubic] = 0.5 * l * (3 * l - 1) * (3 * l - 2);
            f[third] = l * (3 * l - 1);
            f[square] = l * l;
        }
    }
    void set_first(const double local[4], int32_t d) {
        for (int32_t i = 0; i <= d; ++i) {
            double l = local[i];
            double *f = d1[i];
            f[one] = 0;
            f[lin] = 1;
            f[quad] = 4 * l - 1;
            // From the expanded factor 4.5 L^3 - 4.5 L^2 + L; set_second differentiates this once
            // more to 27 L - 9.
            f[cubic] = 13.5 * l * l - 9 * l + 1;
            f[third] = 6 * l - 1;
            f[square] = 2 * l;
        }
    }
    void set_second(const double local[4], int32_t d) {
        for (int32_t i = 0; i <= d; ++i) {
            double *f = d2[i];
            f[one] = 0;
            f[lin] = 0;
            f[quad] = 4;
            f[cubic] = 27 * local[i] - 9;
            f[third] = 6;
            f[square] = 2;
        }
    }
};

double shape_value(const factor_values &f, const shape &s) {
    double sum = 0;
    for (int32_t t = 0; t < s.terms; ++t) {
        const term &tt = s.t[t];
        // A term without factors leaves the bare coefficient, which is how no_basis evaluates to
        // 1.
        double product = tt.coefficient;
        for (int32_t p = 0; p < tt.count; ++p)
            product *= f.v[tt.coordinate[p]][tt.kind[p]];
        sum += product;
    }
    return sum;
}

// The derivatives by all d + 1 coordinates, each taken as free, added into g: the product
// rule over the term's factors, written out for the usual one to three.
void shape_gradient(const factor_values &f, const shape &s, double g[4]) {
    for (int32_t t = 0; t < s.terms; ++t) {
        const term &tt = s.t[t];
        // This c is the list of coordinates and hides the constant 1/3 of the same name.
        const uint8_t *c = tt.coordinate, *k = tt.kind;
        double w = tt.coefficient;
        switch (tt.count) {
        case 0:
            break;
        case 1:
            g[c[0]] += w * f.d1[c[0]][k[0]];
            break;
        case 2: {
            double v0 = f.v[c[0]][k[0]], v1 = f.v[c[1]][k[1]];
            g[c[0]] += w * f.d1[c[0]][k[0]] * v1;
            g[c[1]] += w * v0 * f.d1[c[1]][k[1]];
            break;
        }
        case 3: {
            double v0 = f.v[c[0]][k[0]], v1 = f.v[c[1]][k[1]], v2 = f.v[c[2]][k[2]];
            g[c[0]] += w * f.d1[c[0]][k[0]] * v1 * v2;
            g[c[1]] += w * v0 * f.d1[c[1]][k[1]] * v2;
            g[c[2]] += w * v0 * v1 * f.d1[c[2]][k[2]];
            break;
        }
        // Four factors, as in the tetrahedron bubbles. The other factors are multiplied up for
        // each p instead of dividing the whole product by v[p], which would fail where a factor is
        // zero, as on a face.
        default: {
            double v[4], dv[4];
            for (int32_t p = 0; p < tt.count; ++p) {
                v[p] = f.v[c[p]][k[p]];
                dv[p] = f.d1[c[p]][k[p]];
            }
            for (int32_t p = 0; p < tt.count; ++p) {
                double product = w * dv[p];
                for (int32_t q = 0; q < tt.count; ++q)
                    if (q != p) product *= v[q];
                g[c[p]] += product;
            }
            break;
        }
        }
    }
}

// The second derivatives by all pairs of the d + 1 coordinates, added into h.
void shape_hessian(const factor_values &f, const shape &s, double h[4][4]) {
    // Adds to h, so the caller has to clear it first. For 4 L2 L3 it gives 4 at the two mixed
    // entries and 0 on the diagonal, because lin has no second derivative.
    for (int32_t t = 0; t < s.terms; ++t) {
        const term &tt = s.t[t];
        double v[4], dv[4], d2v[4];
        for (int32_t p = 0; p < tt.count; ++p) {
            v[p] = f.v[tt.coordinate[p]][tt.kind[p]];
            dv[p] = f.d1[tt.coordinate[p]][tt.kind[p]];
            d2v[p] = f.d2[tt.coordinate[p]][tt.kind[p]];
        }
        for (int32_t p = 0; p < tt.count; ++p)
            for (int32_t q = 0; q < tt.count; ++q) {
                // each coordinate has one factor: the pair (p, p) takes its second derivative
                double product = tt.coefficient * (p == q ? d2v[p] : dv[p] * dv[q]);
                for (int32_t r = 0; r < tt.count; ++r)
                    if (r != p && r != q) product *= v[r];
                h[tt.coordinate[p]][tt.coordinate[q]] += product;
            }
    }
}

// no_basis passes for every dimension, its derivatives being zero. The bubbles are refused, as is
// a cell of another dimension.
bool has_second_derivatives(int32_t selector, int32_t d) {
    if (selector == no_basis) return true;
    return selector <= tet20 && basis_dim[selector] == d;
}

} // namespace

// Fills out[1] to out[n] and returns n, so out needs n + 1 entries.
int32_t eval_values(const double local[4], double *out, int32_t selector) {
    int32_t s = checked_selector(selector);
    int32_t n = basis_nodes[s];
    if (is_linear(s)) {
        for (int32_t j = 1; j <= n; ++j)
            out[j] = local[j - 1];
        return n;
    }
    factor_values f;
    f.set_values(local, basis_dim[s]);
    const shape *shapes = shapes_of[s];
    for (int32_t j = 1; j <= n; ++j)
        out[j] = shape_value(f, shapes[j - 1]);
    return n;
}

namespace {

// The derivatives by the independent coordinates: moving L(k+1) moves the dependent
// coordinate the other way.
void eliminated_derivatives(const factor_values &f, const shape *shapes, int32_t n, int32_t d,
                            double (*out)[row_length]) {
    // Example: for N = 4 L2 L3 on a triangle the free gradient is (0, 4 L3, 4 L2); subtracting the
    // last entry gives -4 L2 by L1 and 4 L3 - 4 L2 by L2.
    for (int32_t j = 1; j <= n; ++j) {
        double g[4] = {0, 0, 0, 0};
        shape_gradient(f, shapes[j - 1], g);
        for (int32_t k = 0; k < d; ++k)
            out[k][j] = g[k] - g[d];
    }
}

void linear_derivatives(int32_t n, int32_t d, double (*out)[row_length]) {
    // N_j = L_j: the derivative by L(k+1) is 1 for j = k + 1, -1 for the dependent j = d + 1.
    for (int32_t k = 0; k < d; ++k)
        for (int32_t j = 1; j <= n; ++j)
            out[k][j] = (j == k + 1 ? 1.0 : 0.0) - (j == d + 1 ? 1.0 : 0.0);
}

} // namespace

// Row k holds the derivatives by coordinate k, for the d independent coordinates 0 to d - 1.
// no_basis has d = 0: no row is written, though 1 is returned.
int32_t eval_derivatives(const double local[4], double (*out)[row_length], int32_t selector) {
    int32_t s = checked_selector(selector);
    int32_t n = basis_nodes[s];
    int32_t d = basis_dim[s];
    if (is_linear(s)) {
        linear_derivatives(n, d, out);
        return n;
    }
    factor_values f;
    f.set_values(local, d);
    f.set_first(local, d);
    eliminated_derivatives(f, shapes_of[s], n, d, out);
    return n;
}

// Gives the same results as the two separate calls but fills the factor values only once.
int32_t eval_values_and_derivatives(const double local[4], double *values,
                                    double (*derivs)[row_length], int32_t selector) {
    int32_t s = checked_selector(selector);
    int32_t n = basis_nodes[s];
    int32_t d = basis_dim[s];
    if (is_linear(s)) {
        for (int32_t j = 1; j <= n; ++j)
            values[j] = local[j - 1];
        linear_derivatives(n, d, derivs);
        return n;
    }
    factor_values f;
    f.set_values(local, d);
    f.set_first(local, d);
    const shape *shapes = shapes_of[s];
    for (int32_t j = 1; j <= n; ++j)
        values[j] = shape_value(f, shapes[j - 1]);
    eliminated_derivatives(f, shapes, n, d, derivs);
    return n;
}

int32_t eval_second(const double local[4], double (*out)[row_length], int32_t selector) {
    int32_t s = checked_selector(selector);
    int32_t d = basis_dim[s];
    // As d is the selector's own dimension, this turns away just the error bubbles.
    if (!has_second_derivatives(s, d)) illegal_basis(s);
    int32_t n = basis_nodes[s];
    // Maps a pair of coordinates to its output row. The matrix is symmetric, so the loops below
    // use only b >= a.
    static const int32_t rows[3][3] = {{d11, d12, d13}, {d12, d22, d23}, {d13, d23, d33}};
    // Nothing is written for no_basis, so a caller that reads rows must have cleared them;
    // second_rows does.
    if (d == 0) return n;
    if (is_linear(s)) {
        for (int32_t a = 0; a < d; ++a)
            for (int32_t b = a; b < d; ++b)
                for (int32_t j = 1; j <= n; ++j)
                    out[rows[a][b]][j] = 0;
        return n;
    }
    factor_values f;
    f.set_values(local, d);
    f.set_first(local, d);
    f.set_second(local, d);
    const shape *shapes = shapes_of[s];
    for (int32_t j = 1; j <= n; ++j) {
        // Example for N = 4 L2 L3 with L3 dependent: H(2,3) = H(3,2) = 4, so the second derivative
        // by L2 is 0 - 4 - 4 + 0 = -8, which agrees with N = 4 L2 (1 - L1 - L2).
        double h[4][4] = {};
        shape_hessian(f, shapes[j - 1], h);
        // With e the dependent coordinate, d2N/dLa dLb = H(a,b) - H(a,e) - H(e,b) + H(e,e)
        // over the Hessian H in all d + 1 coordinates.
        for (int32_t a = 0; a < d; ++a)
            for (int32_t b = a; b < d; ++b)
                out[rows[a][b]][j] = h[a][b] - h[a][d] - h[d][b] + h[d][d];
    }
    return n;
}

namespace {

void size_to(dvector &out, int32_t n) {
    // A vector that already has the right length is kept, so repeated calls for one selector do
    // not resize it.
    if (out.length() != n) out.resize(n, n);
}

void copy_row(dvector &out, const double *row, int32_t n) {
    size_to(out, n);
    for (int32_t j = 1; j <= n; ++j)
        out[j] = row[j];
}

} // namespace

int32_t values(const double local[4], dvector &out, int32_t selector) {
    double row[row_length];
    int32_t n = eval_values(local, row, selector);
    copy_row(out, row, n);
    return n;
}

int32_t local_derivatives(const double local[4], dmatrix &out, int32_t selector) {
    double rows[3][row_length];
    int32_t n = eval_derivatives(local, rows, selector);
    // Reads the table with the raw selector, which is sound only because eval_derivatives has
    // already checked it; keep this order.
    int32_t d = basis_dim[selector];
    if (out.rows() != d || out.cols() != n) out.Resize(d, n, d);
    for (int32_t k = 1; k <= d; ++k)
        for (int32_t j = 1; j <= n; ++j)
            out(k, j) = rows[k - 1][j];
    return n;
}

namespace {

// The second derivatives of a selector of dimension d into the listed rows.
int32_t second_rows(const double local[4], int32_t selector, int32_t d,
                    std::initializer_list<std::pair<dvector *, int32_t>> outputs) {
    // The dimension is checked here because eval_second would accept tri6 even when a 1d caller
    // asks, and that caller would receive just one of its three rows.
    int32_t s = checked_selector(selector);
    if (!has_second_derivatives(s, d)) illegal_basis(s);
    // The zeros are the result for no_basis, where eval_second writes nothing: each output then
    // gets length 1 and the value 0.
    double rows[6][row_length] = {};
    int32_t n = eval_second(local, rows, s);
    for (const auto &[out, row] : outputs)
        copy_row(*out, rows[row], n);
    return n;
}

} // namespace

// Accepts lin2, lin3, lin4 and no_basis; other selectors raise the illegal basis error before
// out11 is touched.
int32_t second_derivatives_1d(const double local[4], dvector &out11, int32_t selector) {
    return second_rows(local, selector, 1, {{&out11, d11}});
}

int32_t second_derivatives_2d(const double local[4], dvector &out11, dvector &out12, dvector &out22,
                              int32_t selector) {
    return second_rows(local, selector, 2, {{&out11, d11}, {&out12, d12}, {&out22, d22}});
}

// The outputs are the upper triangle of the symmetric matrix, row by row; each is resized to the
// node count.
int32_t second_derivatives_3d(const double local[4], dvector &out11, dvector &out12, dvector &out13,
                              dvector &out22, dvector &out23, dvector &out33, int32_t selector) {
    return second_rows(
        local, selector, 3,
        {{&out11, d11}, {&out12, d12}, {&out13, d13}, {&out22, d22}, {&out23, d23}, {&out33, d33}});
}

} // namespace basisfun
