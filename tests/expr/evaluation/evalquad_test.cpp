/*
 * Checks numerical integration over cells and faces, and the basis arrays, element vectors and
 * element matrices built on it, against closed forms. The order of calls matters: quadrate()
 * chooses the rule for a dimension and order, cell_quadrature() and face_quadrature() place its
 * points on an element, and the integrals then use those points. Basis arrays are evaluated at the
 * point that ev.point refers to, so a test sets it first. Entries of points, faces and results are
 * numbered from 1.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "expr/evalfixture.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// The rules' points and weights are tabulated to 13 digits, which bounds what an integral
// can agree with its closed form to.
constexpr double table_accuracy = 1e-12;

// The fixture's cell 1 (vertices (2,0), (0,1), (0,0), area 1) with its quadrature points
// placed for linear triangles.
struct quad_problem : triangle_problem {
    // Chooses the two-dimensional rule before placing points, since placing them without a rule is
    // an error.
    explicit quad_problem(int order = 1) {
        ev.quadrate(2, order);
        ev.cell_quadrature(elem, elem.basis);
        ev.face_quadrature(elem);
    }
    double cell(const char *text) {
        tree_ptr t(expr(text));
        return ev.cell_integral(t.get());
    }
    double face(const char *text, int f) {
        tree_ptr t(expr(text));
        return ev.face_integral(t.get(), f);
    }
};

TEST(ElementQuadrature, IntegralsOnATriangleMatchClosedForms) {
    for (int order = 1; order <= 3; ++order) {
        quad_problem p(order);
        // On this cell x = 2 N1 and y = N2. The means of x and y are 2/3 and 1/3, so u integrates
        // to 1 + 4/3 + 1 = 10/3, and x*y to 2 * 2/24 = 1/6.
        EXPECT_NEAR(p.elem.sarea, 1, table_accuracy);
        EXPECT_NEAR(p.cell("1"), 1, table_accuracy) << order;
        EXPECT_NEAR(p.cell("x"), 2.0 / 3, table_accuracy) << order;
        EXPECT_NEAR(p.cell("x*y"), 1.0 / 6, table_accuracy) << order;
        EXPECT_NEAR(p.cell("u"), 10.0 / 3, table_accuracy) << order;
        // faces: 1 is x = 0 (length 1), 2 is y = 0 (length 2), 3 the diagonal
        EXPECT_NEAR(p.face("1", 1), 1, table_accuracy);
        EXPECT_NEAR(p.face("1", 2), 2, table_accuracy);
        // The diagonal runs from (2, 0) to (0, 1), so its length is the root of 4 + 1.
        EXPECT_NEAR(p.face("1", 3), std::sqrt(5.0), table_accuracy);
        EXPECT_NEAR(p.face("x", 2), 2, table_accuracy); // the mean of x along y = 0 is 1
    }
    quad_problem p(1);
    double sum = 0, squares = 0;
    tree_ptr t(expr("y"));
    // Returns the integrals of y and of y squared from one pass: 1/3 is the mean of y times the
    // area 1, and the square gives 2 * 2/24 = 1/6.
    p.ev.cell_moments(t.get(), sum, squares);
    EXPECT_NEAR(sum, 1.0 / 3, table_accuracy);
    EXPECT_NEAR(squares, 1.0 / 6, table_accuracy);
}

TEST(ElementQuadrature, UnitRightTriangleAndTetrahedron) {
    triangle_problem p;
    element tri;
    tri.set_basis(basisfun::tri3);
    tri.coords[1] = {1, 0, 0};
    tri.coords[2] = {0, 1, 0};
    tri.coords[3] = {0, 0, 0};
    // A nonzero cell number marks the element as a valid location; fields and cell quantities are
    // refused for cell 0.
    tri.cell = 1;
    p.ev.quadrate(2, 1);
    p.ev.cell_quadrature(tri, tri.basis);
    tree_ptr one(expr("1"));
    EXPECT_NEAR(p.ev.cell_integral(one.get()), 0.5, 1e-15);
    p.ev.face_quadrature(tri);
    // normals w * (-1, 0), w * (0, -1), w * (1, 1)
    const dpoint3 directions[4] = {{}, {-1, 0, 0}, {0, -1, 0}, {1, 1, 0}};
    // The scaled normal is the unit normal times face length times rule weight. For the diagonal
    // the length root 2 times (1, 1) / root 2 is just (1, 1), so no root appears in the table.
    for (int f = 1; f <= 3; ++f)
        for (int j = 1; j <= p.ev.face_point_count; ++j) {
            const locator &at = p.ev.face_points[f][j];
            double w = p.ev.face_rule.weights[j];
            EXPECT_NEAR(at.scaled_normal.x, w * directions[f].x, 1e-15);
            EXPECT_NEAR(at.scaled_normal.y, w * directions[f].y, 1e-15);
            EXPECT_EQ(at.face, f);
        }

    element tet;
    tet.set_basis(basisfun::tet4);
    // a positive cell: vertex 4 on the side of face (1, 2, 3) into which its normal points
    const dpoint3 corners[4] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int j = 1; j <= 4; ++j)
        tet.coords[j] = corners[j - 1];
    tet.cell = 1;
    // The rule is chosen anew because the dimension changes; the points of the triangle are
    // replaced by those of the tetrahedron.
    p.ev.quadrate(3, 2);
    p.ev.cell_quadrature(tet, tet.basis);
    // The corner tetrahedron has volume 1/6, and x*y*z integrates to 1/6! = 1/720. The tree for 1
    // is reused, as it holds nothing of the earlier element.
    EXPECT_NEAR(p.ev.cell_integral(one.get()), 1.0 / 6, 1e-15);
    tree_ptr xyz(expr("x*y*z"));
    EXPECT_NEAR(p.ev.cell_integral(xyz.get()), 1.0 / 720, 1e-15);
    p.ev.face_quadrature(tet);
    // Entry 0 is filler. The three faces on the coordinate planes have area 1/2. The slanted one
    // has area root 3 / 2, which times (1, 1, 1) / root 3 gives (1, 1, 1) / 2, so the factor w / 2
    // serves all four faces.
    const dpoint3 outward[5] = {{}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {1, 1, 1}};
    for (int f = 1; f <= 4; ++f) {
        double area = 0;
        for (int j = 1; j <= p.ev.face_point_count; ++j) {
            const locator &at = p.ev.face_points[f][j];
            double w = p.ev.face_rule.weights[j];
            EXPECT_NEAR(at.scaled_normal.x, w / 2 * outward[f].x, 1e-15) << f;
            EXPECT_NEAR(at.scaled_normal.y, w / 2 * outward[f].y, 1e-15) << f;
            EXPECT_NEAR(at.scaled_normal.z, w / 2 * outward[f].z, 1e-15) << f;
            // The weight of a face point includes the face's area, so the weights of a face add up
            // to it.
            area += at.weight;
        }
        EXPECT_NEAR(area, f == 4 ? std::sqrt(3.0) / 2 : 0.5, table_accuracy) << f;
    }

    // The line runs from 3 down to 1, so the nodes are in falling order; the integral of x squared
    // is still positive, (27 - 1) / 3.
    element line;
    line.set_basis(basisfun::lin2);
    line.coords[1] = {3, 0, 0};
    line.coords[2] = {1, 0, 0};
    line.cell = 1;
    p.ev.quadrate(1, 1);
    p.ev.cell_quadrature(line, line.basis);
    tree_ptr xx(expr("x*x"));
    EXPECT_NEAR(p.ev.cell_integral(xx.get()), 26.0 / 3, table_accuracy);
    p.ev.face_quadrature(line);
    // In one dimension a face is a single point, so there is nothing to integrate and its weight
    // is 1.
    EXPECT_EQ(p.ev.face_point_count, 1);
    EXPECT_EQ(p.ev.face_points[1][1].weight, 1);
    EXPECT_EQ(p.ev.face_points[1][1].global.x, 1); // face 1 lies opposite node 1
}

TEST(ElementQuadrature, UninitialisedRulesStopTheRun) {
    triangle_problem p;
    // The plain triangle_problem is used because quad_problem would already have called
    // quadrate().
    rt_exception e = exprtest::caught([&] { p.ev.cell_quadrature(p.elem, p.elem.basis); });
    // Stops the test on a null message, from which the std::string below could not be built.
    ASSERT_NE(e.message, nullptr);
    EXPECT_NE(std::string(e.message).find("Quadrature has not been initialized!"),
              std::string::npos);
}

TEST(ElementQuadrature, UpwindFactor) {
    quad_problem p;
    p.data.upfactor = 2;
    const double h = 0.5, s = 4;
    // Without diffusion the factor depends on cell size and speed alone: 2 * 0.5 * 0.5 / 4 / 2 =
    // 0.0625.
    EXPECT_DOUBLE_EQ(p.ev.upwind_factor(0, dpoint3{s, 0, 0}, h), 2 * 0.5 * h / s / 2);
    // A zero velocity gives 0 and no division by the speed.
    EXPECT_EQ(p.ev.upwind_factor(1, dpoint3{}, h), 0);
    // small Peclet numbers: the series
    double k = 100, P = 0.5 * h * s / k;
    // Here P = 0.5 * 0.5 * 4 / 100 = 0.01. The bracket is the start of the series of coth P - 1/P,
    // whose two terms are both near 100 and would lose digits when subtracted.
    EXPECT_NEAR(p.ev.upwind_factor(k, dpoint3{0, s, 0}, h),
                2 * 0.5 * h * (P / 3 * (1 - P * P / 15)) / s / 2, 1e-15);
    // without a velocity the test functions stay the basis values
    tree_ptr K(expr("1"));
    p.ev.upwind_weights(K.get(), nullptr, 1);
    EXPECT_EQ(p.ev.upwind, 0);
    tree_ptr V(expr("vector(1, 0)"));
    p.ev.upwind_weights(K.get(), V.get(), 1);
    EXPECT_EQ(p.ev.upwind, 1);
    const locator &at = p.ev.cell_points[1];
    double sum = 0;
    for (int j = 1; j <= 3; ++j)
        sum += at.upwinded[j];
    EXPECT_NEAR(sum, 1, 1e-15); // the gradients sum to zero
}

// ---- basis arrays ---------------------------------------------------------------------

struct basis_problem : quad_problem {
    // Holds the last basis array, and the constructor selects point 1 so that array() has a point
    // to work at from the start.
    dvector out;
    basis_problem() { point_at(1); }
    void point_at(int i) {
        // The pointer and the index describe the same point and are changed together.
        ev.point = &ev.cell_points[i];
        ev.point_index = static_cast<uint8_t>(i);
    }
    // Returns a reference to out, which the next call overwrites. The null argument means no
    // restriction to coupling regions.
    const dvector &array(const char *text) {
        tree_ptr t(expr(text));
        ev.basis_array_value(out, t.get(), nullptr);
        return out;
    }
    double N(int j) { return ev.point->values[j]; }
};

TEST(BasisArrays, ConstantsAndBasisFunctions) {
    basis_problem p;
    p.array("3*beta");
    ASSERT_EQ(p.out.length(), 3);
    for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(p.out[j], 3 * p.N(j));
    p.array("1 - beta");
    for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(p.out[j], 1 - p.N(j));
    p.array("beta + 1");
    for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(p.out[j], p.N(j) + 1);
    p.array("beta_x");
    // The basis functions add up to 1 everywhere, so their derivatives cancel.
    EXPECT_DOUBLE_EQ(p.out[1] + p.out[2] + p.out[3], 0);
    EXPECT_DOUBLE_EQ(p.out[1], 0.5); // N1 = x / 2 on this cell
    // An expression without beta yields one entry, not one for each node.
    p.array("u*2");
    ASSERT_EQ(p.out.length(), 1);
    EXPECT_DOUBLE_EQ(p.out[1], 2 * p.eval("u"));
    p.array("dot(vector(1, 2), vector(3, 4))");
    ASSERT_EQ(p.out.length(), 1);
    EXPECT_EQ(p.out[1], 11);
}

TEST(BasisArrays, DivisionByAZeroEntryIsAnError) {
    basis_problem p;
    // A zero numerator over a zero divisor is taken as 0. The error comes only when the numerator
    // is nonzero, as beta is at an interior point.
    tree_ptr zero_over(expr("0/(beta - beta)"));
    p.ev.basis_array_value(p.out, zero_over.get(), nullptr);
    EXPECT_EQ(p.out[1], 0);
    tree_ptr bad(expr("beta/(beta - beta)"));
    rt_exception e = exprtest::caught([&] { p.ev.basis_array_value(p.out, bad.get(), nullptr); });
    EXPECT_STREQ(e.message, "DIVIDE BY ZERO");
}

TEST(BasisArrays, SumOverAnEmptyRangeAddsNothing) {
    basis_problem p;
    // Children 1 and 2 are the bounds and child 3 the term. Running from 3 to 2 adds nothing, and
    // the term is not even used for its length: the result has one entry, not the three of beta.
    tree *s = new tree(treeops::sumop, int16_t(1));
    s->child(1) = new tree(3.0);
    s->child(2) = new tree(2.0);
    s->child(3) = parse("beta");
    tree_ptr t(compose(treeops::addop, tree_ptr(placed(s)), tree_ptr(new tree(1.0))));
    p.ev.basis_array_value(p.out, t.get(), nullptr);
    ASSERT_EQ(p.out.length(), 1);
    EXPECT_EQ(p.out[1], 1);
    // The sum variable has the same number 1 as the sum and takes the values 1, 2 and 3, so the
    // term adds up to 6 beta.
    tree *runs = new tree(treeops::sumop, int16_t(1));
    runs->child(1) = new tree(1.0);
    runs->child(2) = new tree(3.0);
    runs->child(3) = compose(treeops::mulop, tree_ptr(new tree(treeops::sumvar, int16_t(1))),
                             tree_ptr(parse("beta")))
                         .release();
    tree_ptr r(placed(runs));
    p.ev.basis_array_value(p.out, r.get(), nullptr);
    for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(p.out[j], 6 * p.N(j));
}

TEST(BasisArrays, IntegralsRespectTheCouplingRegions) {
    basis_problem p;
    tree_ptr t(placed(compose(treeops::integral, tree_ptr(parse("beta"))).release()));
    p.ev.basis_array_value(p.out, t.get(), nullptr);
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(p.out[j], 1.0 / 3, table_accuracy); // the integral of N_j is area / 3
    // The set holds region 2 only, which is not the region of this cell. The integral is then
    // zero, but the array keeps its three entries.
    bitvector other;
    other.create(3, 3);
    other.set(2);
    p.ev.basis_array_value(p.out, t.get(), &other);
    for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(p.out[j], 0);
}

// ---- element vectors and matrices --------------------------------------------------------

TEST(ElementMatrices, MassMatrixOfALinearTriangle) {
    quad_problem p(2);
    tree_ptr mass(placed(compose(treeops::integral, tree_ptr(parse("2*beta"))).release()));
    dmatrix m;
    // The integral of N_i N_j is area / 12, doubled on the diagonal. With area 1 and the factor 2
    // the entries are 1/3 on the diagonal and 1/6 elsewhere.
    p.ev.vol_jacobian(m, mass.get());
    ASSERT_EQ(m.rows(), 3);
    ASSERT_EQ(m.cols(), 3);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(m(i, j), 2 * (i == j ? 2.0 : 1.0) / 12, table_accuracy) << i << "," << j;
    dmatrix source;
    tree_ptr zero(placed(new tree(treeops::realzero, int16_t(0))));
    // A zero source still sets the shape, one row for each node, so it can be used like any other
    // element vector.
    p.ev.vol_source(source, zero.get());
    EXPECT_EQ(source.rows(), 3);
    EXPECT_EQ(source.cols(), 1);
    dvector load;
    tree_ptr f(placed(compose(treeops::integral, tree_ptr(parse("x"))).release()));
    p.ev.cell_basis_integral(load, f.get());
    // the integral of x N_i over the cell: (2 x_i + sum of the others) area / 12
    const double xs[4] = {0, 2, 0, 0};
    // Node 1 gets (2 + 2) / 12 = 1/3 and the others 2/12 = 1/6; together they make 2/3, the
    // integral of x.
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(load[i], (xs[i] + 2.0) / 12, table_accuracy) << i;
}

TEST(ElementMatrices, JacobianWithoutTrialDependence) {
    quad_problem p;
    dmatrix m;
    // A constant has one entry where the Jacobian needs a column for each node. A constant 0 is
    // accepted as a zero matrix, while the 1 below is a size mismatch.
    tree_ptr zero_column(placed(compose(treeops::integral, tree_ptr(new tree(0.0))).release()));
    p.ev.vol_jacobian(m, zero_column.get());
    EXPECT_EQ(m(1, 1), 0);
    tree_ptr column(placed(compose(treeops::integral, tree_ptr(new tree(1.0))).release()));
    rt_exception e = exprtest::caught([&] { p.ev.vol_jacobian(m, column.get()); });
    EXPECT_STREQ(e.message, "VOL_JACOBIAN Array size mismatch");
}

TEST(ElementMatrices, GradientTermsAndFaces) {
    quad_problem p;
    dmatrix mx, my, mz;
    tree_ptr a(placed(compose(treeops::integral, tree_ptr(new tree(1.0))).release()));
    // The flags select the directions; z is left out for a plane cell.
    p.ev.vol_gradient_terms(mx, true, my, true, mz, false, a.get());
    // the integral of N_i dN_j/dx: dN_j/dx is constant, N_i integrates to area / 3
    p.ev.point = &p.ev.cell_points[1];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(mx(i, j), p.ev.point->gradients[0][j] / 3, table_accuracy);
    // a boundary integrand 2 - BINTEGRAL(beta) in the face array form
    tree *b = placed(compose(treeops::bintegral, tree_ptr(parse("beta"))).release());
    tree_ptr two_minus(
        placed(compose(treeops::subop, tree_ptr(new tree(2.0)), tree_ptr(b)).release()));
    // The array is taken at the current point, so a face point must be selected first. The
    // expected value shows that the weight applies to the BINTEGRAL part and not to the constant
    // 2.
    p.ev.point = &p.ev.face_points[2][1];
    dvector arr;
    p.ev.eval_face_array(arr, two_minus.get());
    ASSERT_EQ(arr.length(), 3);
    for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(arr[j], 2 - p.ev.point->values[j] * p.ev.point->weight);
    // the x component of the normal along the horizontal face y = 0 vanishes
    tree *normal_x = placed(compose(treeops::bintegral, tree_ptr(new tree(1.0))).release());
    // Slot 1 asks for a component of the normal, 1 being x, instead of the plain face weight. The
    // normal of face 2 is (0, -1), so the three entries vanish.
    normal_x->slot(1) = 1;
    tree_ptr nx(normal_x);
    dvector fv;
    p.ev.face_basis_integral(fv, nx.get(), 2);
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(fv[j], 0, 1e-15);
    // with the weight: the integral of N_j along the face of length 2
    tree *weighted = placed(compose(treeops::bintegral, tree_ptr(new tree(1.0))).release());
    tree_ptr w(weighted);
    p.ev.face_basis_integral(fv, w.get(), 2);
    // The basis functions add up to 1 along the face, so the entries together give its length.
    EXPECT_NEAR(fv[1] + fv[2] + fv[3], 2, table_accuracy);
    dmatrix fm;
    p.ev.face_matrix_integral(fm, w.get(), 2);
    EXPECT_EQ(fm.rows(), 3);
}

} // namespace
