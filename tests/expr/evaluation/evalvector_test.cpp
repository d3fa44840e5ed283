/*
 * Checks how the evaluator handles vectors, complex numbers and evaluation at other points. Vector
 * and complex results are written to an output argument, and the returned code tells which class
 * was found; operators that yield a real number go through the scalar call. The plane tests use
 * the triangle problem as it is, while those in space and on a line point its evaluator at another
 * element and locator. Nodes joined by hand need their class set before evaluation, and EVAL needs
 * a solver record on the thread's context.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "expr/evalfixture.h"
#include "expr/evaluation/trvntls.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// Evaluates at the problem's current point; the class code is handed back only to callers that
// pass a place for it.
dpoint3 vector_of(triangle_problem &p, const char *text, uint8_t *code = nullptr) {
    tree_ptr t(expr(text));
    dpoint3 out;
    uint8_t c = p.ev.vector_value(out, t.get());
    if (code) *code = c;
    return out;
}

// Takes over the node and frees it on return, so each call needs a tree of its own. An exception
// without a message gives an empty string.
std::string vector_error(triangle_problem &p, tree *node) {
    tree_ptr t(node);
    dpoint3 out;
    rt_exception e = exprtest::caught([&] { p.ev.vector_value(out, t.get()); });
    return e.message ? e.message : "";
}

void expect_point(const dpoint3 &got, double x, double y, double z, const char *what) {
    EXPECT_DOUBLE_EQ(got.x, x) << what;
    EXPECT_DOUBLE_EQ(got.y, y) << what;
    EXPECT_DOUBLE_EQ(got.z, z) << what;
}

TEST(EvaluatorVectors, ConstructorsProductsAndSums) {
    triangle_problem p;
    uint8_t code = 9;
    // A component left out counts as 0.
    expect_point(vector_of(p, "vector(1, 2)", &code), 1, 2, 0, "vector(1, 2)");
    EXPECT_EQ(code, Vector);
    expect_point(vector_of(p, "2*vector(1, 2, 3)"), 2, 4, 6, "2*v");
    expect_point(vector_of(p, "vector(1, 2, 3)/2"), 0.5, 1, 1.5, "v/2");
    expect_point(vector_of(p, "vector(1, 2, 3) - vector(1, 1, 1)"), 0, 1, 2, "v-w");
    expect_point(vector_of(p, "-(vector(1, 2, 3))"), -1, -2, -3, "-v");
    // x is 0.5 here, so the condition fails and the second vector is taken.
    expect_point(vector_of(p, "if(x > 1, vector(1, 1), vector(2, 2))"), 2, 2, 0, "if");
    // A scalar is no error in the vector call: its value lands in x, y and z become 0, and the
    // code says Scalar.
    expect_point(vector_of(p, "x + 1", &code), 1.5, 0, 0, "scalar");
    EXPECT_EQ(code, Scalar);
    EXPECT_EQ(vector_error(p, expr("vector(1, vector(2, 3))")),
              "Vector requires scalar components");
    // A vector plus a number is refused; the number is not spread over the components.
    EXPECT_EQ(vector_error(p, expr("vector(1, 2, 3) + 2")),
              std::string("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (") +
                  treeop_description(opcode(treeops::addop)) + ")");
}

TEST(EvaluatorVectors, ComponentsAgreeWithScalarEvaluation) {
    triangle_problem p;
    // Both cells are needed because w is x - y in the first and 0 in the second.
    for (int cell = 1; cell <= 2; ++cell) {
        p.load(cell, 0.2, 0.7);
        dpoint3 v = vector_of(p, "vector(u, u_x*y, sin(x) + w)");
        EXPECT_DOUBLE_EQ(v.x, p.eval("u"));
        EXPECT_DOUBLE_EQ(v.y, p.eval("u_x*y"));
        EXPECT_DOUBLE_EQ(v.z, p.eval("sin(x) + w"));
    }
}

TEST(EvaluatorVectors, ScalarFunctionsInThePlane) {
    triangle_problem p;
    // 1*3 + 2*4 = 11. The next line would give 46 if the third components, 5*7, were counted.
    EXPECT_EQ(p.eval("dot(vector(1, 2), vector(3, 4))"), 11);
    EXPECT_EQ(p.eval("dot(vector(1, 2, 5), vector(3, 4, 7))"), 11); // z ignored in 2D
    // In the plane the cross product is a single number: 1*4 - 2*3 = -2.
    EXPECT_EQ(p.eval("cross(vector(1, 2), vector(3, 4))"), -2);
    EXPECT_EQ(p.eval("length(vector(3, 4))"), 5);
    // XCOMP evaluates only the component it takes: the other would be an error
    EXPECT_EQ(p.eval("xcomp(vector(1, ln(-1)))"), 1);
    EXPECT_EQ(p.eval("ycomp(2*vector(1, 3))"), 6);
    tree *z =
        placed(compose(treeops::vzcomp, tree_ptr(classed(parse("vector(1, 2, 3)")))).release());
    EXPECT_EQ(p.error_of(z), std::string("Expression Evaluator has encountered\nan ILLEGAL "
                                         "OPERATOR (") +
                                 treeop_description(opcode(treeops::vzcomp)) + ")");
    // x = 0: normal (-1, 0); the tangent runs on round the cell, counter-clockwise: (0, -1)
    p.at.face = 1;
    // (2, 3) against the normal (-1, 0) gives -2, and against the tangent (0, -1) below gives -3.
    tree *n = placed(compose(treeops::vncomp, tree_ptr(classed(parse("vector(2, 3)")))).release());
    tree_ptr normal(n);
    EXPECT_NEAR(p.ev.value(n), -2, 1e-15);
    tree *t = placed(compose(treeops::vtcomp, tree_ptr(classed(parse("vector(2, 3)")))).release());
    tree_ptr tangent(t);
    EXPECT_NEAR(p.ev.value(t), -3, 1e-15);
}

// A unit tetrahedron problem for the 3D rules.
struct tetra_problem : triangle_problem {
    element tet;
    locator point3;
    tetra_problem() {
        tet.set_basis(basisfun::tet4);
        // The origin comes last, so the first three local coordinates equal x, y and z, and four
        // quarters mean the point (0.25, 0.25, 0.25).
        const dpoint3 corners[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
        for (int j = 1; j <= 4; ++j) {
            tet.coords[j] = corners[j - 1];
            tet.node_numbers[j] = j;
        }
        tet.cell = 1;
        point3.set_element(tet);
        double local[4] = {0.25, 0.25, 0.25, 0.25};
        point3.set_local(local);
        // Point and current element are switched together, so the inherited evaluator no longer
        // works on the triangle; both targets are members and live as long as the problem.
        ev.point = &point3;
        ev.current = &tet;
    }
};

TEST(EvaluatorVectors, NormalAndTangentialInSpace) {
    tetra_problem p;
    tree *n =
        placed(compose(treeops::vncomp, tree_ptr(classed(parse("vector(1, 2, 3)")))).release());
    // No face has been chosen yet, so there is no surface to take a normal from.
    EXPECT_EQ(p.error_of(n),
              "NORMAL() has been called, but it is unclear\nwhat reference surface is intended.");
    p.point3.face = 3; // z = 0: outward normal (0, 0, -1)
    // In space all three components count: 1 + 2 + 3 = 6.
    EXPECT_NEAR(p.eval("dot(vector(1, 2, 3), vector(1, 1, 1))"), 6, 1e-15);
    tree_ptr normal(
        placed(compose(treeops::vncomp, tree_ptr(classed(parse("vector(1, 2, 3)")))).release()));
    // Only z meets the normal (0, 0, -1), so the result is 3 * -1 = -3.
    EXPECT_NEAR(p.ev.value(normal.get()), -3, 1e-15);

    // the tangential part of (1, 1, 0) against the normals (0, 0, 1) and (1, 0, 0)
    tree *part = new tree(treeops::vtcomp, int16_t(0));
    part->child(1) = classed(parse("vector(1, 1, 0)"));
    // With class Vector the node yields the tangential part itself; the scalar form further down
    // yields its length.
    part->value_class = Vector;
    tree_ptr tangential(placed(part));
    const struct {
        dpoint3 normal, expected;
    } cases[] = {{{0, 0, 1}, {1, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}};
    // The part along the normal is taken away: (1, 1, 0) has none along (0, 0, 1) and stays whole,
    // but loses its x against (1, 0, 0).
    for (const auto &c : cases) {
        p.point3.unit_normal = c.normal;
        // Marks the normal just stored as ready, so it is used in place of one worked out from the
        // face.
        p.point3.normal_valid = 1;
        dpoint3 out;
        p.ev.vector_value(out, tangential.get());
        expect_point(out, c.expected.x, c.expected.y, c.expected.z, "tangential");
    }
    p.point3.unit_normal = {1, 0, 0};
    tree *ambiguous =
        placed(compose(treeops::vtcomp, tree_ptr(classed(parse("vector(1, 2, 2)")))).release());
    tree_ptr scalar_tangential(ambiguous);
    // Without its part along x, (1, 2, 2) becomes (0, 2, 2), whose length is the root of 4 + 4.
    EXPECT_NEAR(p.ev.value(ambiguous), std::sqrt(8.0), 1e-15);
}

TEST(EvaluatorVectors, LineProblemsTakeFirstComponents) {
    triangle_problem p;
    element line;
    line.set_basis(basisfun::lin2);
    line.coords[1] = {1, 0, 0};
    line.coords[2] = {0, 0, 0};
    line.cell = 1;
    locator at;
    at.set_element(line);
    double local[4] = {0.5, 0.5, 0, 0};
    at.set_local(local);
    p.ev.point = &at;
    p.ev.current = &line;
    EXPECT_EQ(p.eval("dot(vector(2), vector(3))"), 6);
    // On a line the length is the first component itself, sign included.
    EXPECT_EQ(p.eval("length(vector(-2))"), -2);
    tree_ptr sq(
        placed(compose(treeops::vlength2, tree_ptr(classed(parse("vector(3)")))).release()));
    EXPECT_EQ(p.ev.value(sq.get()), 9);
    EXPECT_EQ(p.eval("cross(vector(1), vector(2))"), 0);
}

// Complex nodes carry their class from classification; the tests give it by hand.
tree *complex_node(tree *node) {
    node->value_class = Complex;
    return node;
}

TEST(EvaluatorComplex, ArithmeticAndFunctions) {
    triangle_problem p;
    // Builds a new complex constant at each call, so no two trees in the table share a node.
    auto z = [](double re, double im) {
        return complex_node(
            compose(treeops::complexval, tree_ptr(new tree(re)), tree_ptr(new tree(im))).release());
    };
    // Worked by hand: (1 + 2i)(3 + 4i) = 3 - 8 + (4 + 6)i = -5 + 10i, and the division undoes it.
    // Three rows mix a real operand with a complex one on either side, as in 3 - (1 + 2i) = 2 -
    // 2i. The root of -4 is the one with positive imaginary part, and the last row is exp(i*pi).
    const struct {
        tree *node;
        double re, im;
    } cases[] = {
        {complex_node(compose(treeops::mulop, tree_ptr(z(1, 2)), tree_ptr(z(3, 4))).release()), -5,
         10},
        {complex_node(compose(treeops::divop, tree_ptr(z(-5, 10)), tree_ptr(z(3, 4))).release()), 1,
         2},
        {complex_node(
             compose(treeops::addop, tree_ptr(z(1, 2)), tree_ptr(new tree(3.0))).release()),
         4, 2},
        {complex_node(
             compose(treeops::subop, tree_ptr(new tree(3.0)), tree_ptr(z(1, 2))).release()),
         2, -2},
        {complex_node(
             compose(treeops::divop, tree_ptr(new tree(2.0)), tree_ptr(z(1, 1))).release()),
         1, -1},
        {complex_node(compose(treeops::square, tree_ptr(z(1, 2))).release()), -3, 4},
        {complex_node(compose(treeops::conjg, tree_ptr(z(1, 2))).release()), 1, -2},
        {complex_node(compose(treeops::csqrtf, tree_ptr(z(-4, 0))).release()), 0, 2},
        {complex_node(
             compose(treeops::cexpf2, tree_ptr(new tree(0.0)), tree_ptr(new tree(M_PI))).release()),
         -1, std::sin(M_PI)},
    };
    for (const auto &c : cases) {
        tree_ptr t(placed(c.node));
        double out[2];
        EXPECT_EQ(p.ev.complex_value(out, t.get()), Complex);
        EXPECT_NEAR(out[0], c.re, 1e-15);
        EXPECT_NEAR(out[1], c.im, 1e-15);
    }
    // Modulus, imaginary part and argument are real, so these nodes stay unmarked and go through
    // the scalar call.
    tree_ptr modulus(placed(compose(treeops::cabsf, tree_ptr(z(3, 4))).release()));
    EXPECT_EQ(p.ev.value(modulus.get()), 5);
    tree_ptr imag(placed(compose(treeops::imagpart, tree_ptr(z(3, 4))).release()));
    EXPECT_EQ(p.ev.value(imag.get()), 4);
    tree_ptr arg(placed(compose(treeops::cargf, tree_ptr(z(-1, 0))).release()));
    EXPECT_DOUBLE_EQ(p.ev.value(arg.get()), M_PI);
}

// EVAL runs on the thread's fourth evaluator, which the solver record provides.
struct with_solver_record {
    trvnTLS tls;
    ThreadContext *context = current_context();
    explicit with_solver_record(problemdata &data) {
        // The record is filled before the context points at it.
        tls.setup_data(data);
        context->tls = &tls;
    }
    // Runs before the tls member is destroyed, so the context lets go of the record while it still
    // exists.
    ~with_solver_record() { context->tls = nullptr; }
};

// The first operand is the expression, the second a point node holding x, y and a z of 0.
tree *eval_at(const char *expression, double x, double y) {
    tree *at = new tree(treeops::pointval, int16_t(0));
    at->child(1) = new tree(x);
    at->child(2) = new tree(y);
    at->child(3) = new tree(0.0);
    return placed(compose(treeops::evalop, tree_ptr(parse(expression)), tree_ptr(at)).release());
}

TEST(EvaluatorPoints, EvalAtAnotherPointLeavesTheCallersPoint) {
    triangle_problem p;
    with_solver_record record(p.data);
    tree_ptr x_there(eval_at("x", 2, 3));
    EXPECT_EQ(p.ev.value(x_there.get()), 2);
    tree_ptr u_there(eval_at("u", 1.5, 0.9));
    EXPECT_DOUBLE_EQ(p.ev.value(u_there.get()), 1 + 2 * 1.5 + 3 * 0.9);
    EXPECT_DOUBLE_EQ(p.eval("x"), 0.5); // the caller's point is untouched
    // Beyond the mesh: evaluated in the boundary cell where the search stopped.
    tree_ptr outside(eval_at("u", 5, 5));
    // u is linear, so the boundary cell's formula still holds outside it: 1 + 10 + 15 = 26.
    EXPECT_NEAR(p.ev.value(outside.get()), 1 + 2 * 5 + 3 * 5, 1e-12);
    EXPECT_DOUBLE_EQ(p.eval("x"), 0.5);
    // The second operand is a plain constant, not a point node, and is refused.
    tree_ptr not_a_point(
        placed(compose(treeops::evalop, tree_ptr(parse("x")), tree_ptr(new tree(1.0))).release()));
    EXPECT_STREQ(exprtest::caught([&] { p.ev.value(not_a_point.get()); }).message,
                 "Coordinate Point Expected");
}

TEST(EvaluatorPoints, ValuesAtAPointWithoutAnElement) {
    triangle_problem p;
    evaluator bare;
    // Only the problem's data is bound, with no cell: enough for coordinates and time, but not for
    // fields.
    bare.bind_data(p.data);
    tree_ptr sum(expr("x + 10*y + t"));
    // 1 + 10*2 + 0.5, the time coming from the problem's data.
    EXPECT_EQ(bare.value_at_point(sum.get(), 1, 2), 21.5);
    EXPECT_EQ(bare.value_at_point3(sum.get(), dpoint3{3, 4, 5}), 43.5);
    EXPECT_EQ(bare.value_in_region(sum.get(), dpoint3{1, 1, 0}, 2), 11.5);
    // The region passed to the call is left on the evaluator's current element.
    EXPECT_EQ(bare.current->region, 2);
    tree_ptr field(expr("u"));
    EXPECT_STREQ(exprtest::caught([&] { bare.value_at_point(field.get(), 1, 1); }).message,
                 "A Scalar Evaluation has encountered\na Field value with no Location Specified");
    tree_ptr v(expr("vector(x, y)"));
    dpoint3 out;
    bare.vector_at_point3(out, v.get(), dpoint3{7, 8, 9});
    // z is 0 because the expression has two components; the point's own z of 9 does not leak in.
    expect_point(out, 7, 8, 0, "vector at a point");
}

} // namespace
