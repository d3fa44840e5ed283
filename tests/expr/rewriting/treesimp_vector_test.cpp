/*
 * Checks how the simplifier expands vector, tensor and complex expressions into components, again
 * by comparing printed trees. The fixture supplies a problem with declared names, and its helpers
 * set the dimension, simplify a raw tree and hand it back. Short inputs are parsed from text;
 * tensors are assembled from three row texts and joined with compose. Trees are raw pointers here:
 * the text and error helpers free theirs, and a test that calls simplify_tree directly frees the
 * result itself.
 */
#include <cmath>

#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"
#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

class VectorSimplify : public problem_fixture {
protected:
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
    // Simplifies a raw tree against the fixture's problem. The dimension is set before the context
    // is built on that problem. The caller keeps ownership, and must go on with the returned
    // pointer instead of the one passed in.
    tree *simplify_tree(tree *t, int32_t dimension = 2) {
        problem.dimension = dimension;
        modifier context(pde(), 0, 0);
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, t, &changed);
        return t;
    }
    std::string simplified(const char *text, int32_t dimension = 2) {
        tree *t = simplify_tree(placed(parse(text)), dimension);
        std::string out = show(t);
        trees::destroy_tree(t);
        return out;
    }
    // Consumes the tree and gives the error message, or an empty string. When simplification
    // throws, the assignment in the lambda does not happen, so t still holds the root passed in
    // and that is what gets freed. The simplifier must therefore leave that root valid and its
    // tree whole when it throws.
    std::string error_of(tree *t) {
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { t = simplify_tree(t); });
        testing::internal::GetCapturedStdout();
        trees::destroy_tree(t);
        return e.message ? e.message : "";
    }
    // A tensor literal from three row texts.
    static tree *tensor_of(const char *r1, const char *r2, const char *r3) {
        // A tensor node has three child slots, one per row; a missing third row is given as
        // "nullvec".
        tree *t = new tree(treeops::tensor, int16_t(0));
        t->child(1) = parse(r1);
        t->child(2) = parse(r2);
        t->child(3) = parse(r3);
        return placed(t);
    }
};

TEST_F(VectorSimplify, DotAndCrossProducts) {
    // Sums of products print with the last component first. The cross product of two-component
    // vectors is the scalar a*y - b*x, that of three-component ones a vector. A dot product of
    // unequal lengths is left standing without an error, and only a vector whose components are
    // all zero becomes nullvec.
    struct row {
        const char *input, *result;
    } rows[] = {
        {"dot(vector(a,b,c), vector(x,y,z))", "((c*z)+((b*y)+(a*x)))"},
        {"dot(vector(a,b), vector(x,y))", "((b*y)+(a*x))"},
        {"cross(vector(a,b), vector(x,y))", "((a*y)-(b*x))"},
        {"cross(vector(1,0,0), vector(0,1,0))", "vector(0,0,1)"},
        {"cross(vector(a,b,c), vector(x,y,z))",
         "vector(((b*z)-(c*y)),((c*x)-(a*z)),((a*y)-(b*x)))"},
        {"dot(vector(a,b), nullvec)", "0"},
        {"cross(vector(a,b), nullvec)", "nullvec"},
        {"dot(nullvec, vector(a,b))", "0"},
        {"dot(vector(a,b), vector(a,b,c))", "vdot(vector(a,b),vector(a,b,c))"},
        {"vector(0, 0, 0)", "nullvec"},
        {"vector(a, 0)", "vector(a,0)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(simplified(r.input), r.result) << r.input;
    // The same product with the problem in three dimensions: the number of components decides the
    // expansion, so the result does not change.
    EXPECT_EQ(simplified("cross(vector(a,b,c), vector(x,y,z))", 3),
              "vector(((b*z)-(c*y)),((c*x)-(a*z)),((a*y)-(b*x)))");
}

TEST_F(VectorSimplify, TensorProducts) {
    // The matrix is not symmetric, so mixing up rows and columns would show in the results.
    const char *rows[3] = {"vector(1,2,3)", "vector(4,5,6)", "vector(7,8,10)"};
    // Builds a new tensor at each call, because compose takes ownership of its operands and one
    // tree cannot serve in several products.
    auto t = [&] { return tensor_of(rows[0], rows[1], rows[2]); };
    // v.T uses the columns of T, T.v its rows
    tree *vt = simplify_tree(
        compose(treeops::vdot, tree_ptr(placed(parse("vector(1,1,2)"))), tree_ptr(t())).release());
    // First column: 1*1 + 1*4 + 2*7 = 19.
    EXPECT_EQ(show(vt), "vector(19,23,29)");
    tree *tv = simplify_tree(
        compose(treeops::vdot, tree_ptr(t()), tree_ptr(placed(parse("vector(1,1,2)")))).release());
    // First row: 1*1 + 1*2 + 2*3 = 9.
    EXPECT_EQ(show(tv), "vector(9,21,35)");
    // A.B is the matrix product; a Matrix Multiply of two tensors is their dot
    tree *ab = compose(treeops::mulmulop, tree_ptr(t()),
                       tree_ptr(tensor_of("vector(1,0,0)", "vector(0,2,0)", "vector(0,0,1)")))
                   .release();
    // The operands are marked as tensors by hand before the call, so that the Matrix Multiply is
    // one of two tensors.
    ab->child(1)->value_class = ab->child(2)->value_class = Tensor;
    ab = simplify_tree(ab);
    // The right factor is diagonal with entries 1, 2, 1, so the product is the left matrix with
    // its middle column doubled: 2, 5, 8 become 4, 10, 16.
    EXPECT_EQ(show(ab), "tensor(vector(1,4,3),vector(4,10,6),vector(7,16,10))");
    for (tree *r : {vt, tv, ab})
        trees::destroy_tree(r);

    // A tensor with a zero row, the null vector of every two-row TENSOR's third row, multiplies
    // as one whose row is (0, 0, 0)
    auto two_rows = [] { return tensor_of("vector(1,2,0)", "vector(3,4,0)", "nullvec"); };
    tree *v_two = simplify_tree(
        compose(treeops::vdot, tree_ptr(placed(parse("vector(a,b,0)"))), tree_ptr(two_rows()))
            .release());
    // The first component is a*1 + b*3 with the factor 1 dropped; the null row adds nothing to any
    // column.
    EXPECT_EQ(show(v_two), "vector(((b*3)+a),((b*4)+(a*2)),0)");
    tree *two_v = simplify_tree(
        compose(treeops::vdot, tree_ptr(two_rows()), tree_ptr(placed(parse("vector(a,b,0)"))))
            .release());
    EXPECT_EQ(show(two_v), "vector(((b*2)+a),((b*4)+(a*3)),0)");
    tree *two_two =
        simplify_tree(compose(treeops::vdot, tree_ptr(two_rows()), tree_ptr(two_rows())).release());
    // The first row is (1*1 + 2*3, 1*2 + 2*4, 0) = (7, 10, 0). The null row of the left factor
    // comes out as nullvec, not as a vector of three zeros.
    EXPECT_EQ(show(two_two), "tensor(vector(7,10,0),vector(15,22,0),nullvec)");
    for (tree *r : {v_two, two_v, two_two})
        trees::destroy_tree(r);

    EXPECT_EQ(
        error_of(placed(
            compose(treeops::vcross, tree_ptr(parse("vector(a,b,c)")), tree_ptr(t())).release())),
        "vector <cross> tensor is not implemented.");
    EXPECT_EQ(
        error_of(placed(
            compose(treeops::vcross, tree_ptr(t()), tree_ptr(parse("vector(a,b,c)"))).release())),
        "tensor <cross> vector is not implemented.");
    EXPECT_EQ(error_of(placed(compose(treeops::vcross, tree_ptr(t()), tree_ptr(t())).release())),
              "tensor <cross> tensor is not implemented.");
}

TEST_F(VectorSimplify, LengthsAndComponents) {
    // Lengths are expanded under a root and then folded if constant: 9 + 16 = 25 and its root is
    // 5. A sign in front of the vector vanishes in the squares.
    struct row {
        const char *input, *result;
    } rows[] = {
        {"length(vector(3,4))", "5"},
        {"sqr(vector(3,4))", "25"},
        {"length(-(vector(a,b)))", "sqrt((sqr(a)+sqr(b)))"},
        {"length(vector(a,b,c))", "sqrt(((sqr(a)+sqr(b))+sqr(c)))"},
        {"length(nullvec)", "0"},
        {"ycomp(vector(a,b,c))", "b"},
        {"xcomp(nullvec)", "0"},
        {"xcomp(2*vector(a,b))", "(2*a)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(simplified(r.input), r.result) << r.input;
    // A two-component vector has no third component to select, which is an error; nullvec, in
    // contrast, yields 0 for a selected component.
    EXPECT_EQ(error_of(placed(parse("zcomp(vector(a,b))"))), "Illegal Leaf Selector");

    tree *first = simplify_tree(
        compose(treeops::vxcomp, tree_ptr(tensor_of("vector(a,b,c)", "vector(x,y,z)", "nullvec")))
            .release());
    // Taking the x component of a tensor selects its whole first row; the xy selector below goes
    // on to the second entry of that row.
    EXPECT_EQ(show(first), "vector(a,b,c)");
    tree *xy = simplify_tree(
        compose(treeops::txycomp, tree_ptr(tensor_of("vector(a,b,c)", "vector(x,y,z)", "nullvec")))
            .release());
    EXPECT_EQ(show(xy), "b");
    tree *none =
        simplify_tree(compose(treeops::tzzcomp, tree_ptr(placed(parse("nullvec")))).release());
    EXPECT_EQ(show(none), "0");
    for (tree *r : {first, xy, none})
        trees::destroy_tree(r);

    // The components are classified anew: a vector among them is refused, a derivative made
    // from the header of a gradient (which still carries the class Vector) is not.
    EXPECT_EQ(error_of(placed(parse("length(vector(a, vector(x, y)))"))),
              "Vector components must be scalar");
    tree *stale = placed(parse("length(vector(a, b))"));
    stale->child(1)->child(2)->value_class = Vector;
    tree *length = simplify_tree(stale);
    EXPECT_EQ(show(length), "sqrt((sqr(a)+sqr(b)))");
    trees::destroy_tree(length);
}

TEST_F(VectorSimplify, ComplexFunctions) {
    // Constant arguments are evaluated to a pair: the root of -4 is 2i, printed as (0,2). The real
    // part of a plain parameter stays as it is, since there is no pair to take apart.
    struct row {
        const char *input, *result;
    } rows[] = {
        {"conj(complex(a,b))", "complexval(a,-(b))"},
        {"real(complex(a,b))", "a"},
        {"imag(complex(a,b))", "b"},
        {"csqrt(complex(-4, 0))", "complexval(0,2)"},
        {"clog(complex(1, 0))", "complexval(0,0)"},
        // a + i (x + i y) = (a - y) + i x
        {"complex(a, complex(x, y))", "complexval((a-y),x)"},
        {"real(a)", "realpart(a)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(simplified(r.input), r.result) << r.input;
    tree *e = simplify_tree(placed(parse("cexp(complex(0, 3.141592653589793))")));
    // ASSERT ends the test here if the node is not a pair, before its children are read.
    ASSERT_TRUE(e->is(treeops::complexval));
    EXPECT_EQ(e->child(1)->value, -1.0);
    // The literal is only the double nearest to π, whose sine is about 1.2e-16, so the imaginary
    // part needs a tolerance while the real part is exactly -1.
    EXPECT_NEAR(e->child(2)->value, 0.0, 1e-15);
    trees::destroy_tree(e);
}

TEST_F(VectorSimplify, TensorFormOfANegatedParameter) {
    declare({"T"});
    // The tensor becomes the value of T, so expressions naming T can be expanded into its rows.
    params::define_param(table, index_of("T"), 0, 0,
                         tensor_of("vector(a,b)", "vector(c,p)", "vector(x,y)"));
    modifier context(pde(), 0, 0);
    tree_ptr t = treesimp::tensorize(context, tree_ptr(placed(parse("-(T)"))));
    // tensorize only brings the expression into row form: the sign is moved onto each row but not
    // into its components. The definition must survive this, since T is read again below with its
    // original signs.
    EXPECT_EQ(show(t.get()), "tensor(-(vector(a,b)),-(vector(c,p)),-(vector(x,y)))");
    // a tensor plus a parameter holding a tensor adds row by row
    tree *sum = simplify_tree(
        compose(treeops::addop, tree_ptr(tensor_of("vector(1,0)", "vector(0,1)", "vector(0,0)")),
                tree_ptr(placed(parse("T"))))
            .release());
    // The zeros of the literal drop out of the sums: the first row is (1+a, 0+b) = (1+a, b).
    EXPECT_EQ(show(sum), "tensor(vector((1+a),b),vector(c,(1+p)),vector(x,y))");
    trees::destroy_tree(sum);
}

} // namespace
