/*
 * Tests how expression trees are classified by value, right-hand side, derivative order and time
 * dependence. Fixture helpers parse a text, build a modifier on the fixture's problem, run the
 * classifier on the tree and return the class name, so most tests are tables of texts and expected
 * names. Error cases go through a helper that returns the script error's message instead.
 * Parameters and user functions are set with declare and then define, and the classifiers follow
 * those definitions from the modifier's context. A few tests call the classifiers directly, to
 * inspect nodes or pass trees that are not parsed.
 */
#include "expr/trees/treeclas.h"
#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

// Each helper makes its own modifier and owns its tree through a tree_ptr, so calls within a test
// share only the problem and its definitions.
class Classify : public problem_fixture {
protected:
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
    // The VALUE class of a parsed expression, in a problem of the given dimension.
    std::string value(const char *text, int32_t dimension = 2) {
        // The dimension is written to the shared problem and stays there after the call. Repeated
        // calls are independent because each one sets it again, to 2 by default.
        problem.dimension = dimension;
        modifier context(pde(), 0, 0);
        tree_ptr t(placed(parse(text)));
        return value_class_name(treeclas::classify_value(context, t.get(), Scalar));
    }
    // The classifier gets a plain pointer, so the tree still belongs to t when the error is thrown
    // and is freed on return. A null message becomes an empty string, because building a
    // std::string from null is undefined.
    std::string value_error(const char *text) {
        modifier context(pde(), 0, 0);
        tree_ptr t(placed(parse(text)));
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { treeclas::classify_value(context, t.get(), Scalar); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.kind, rt_script) << text;
        return e.message ? e.message : "";
    }
    std::string rhs(const char *text) {
        modifier context(pde(), 0, 0);
        tree_ptr t(placed(parse(text)));
        return rhs_class_name(treeclas::classify_rhs(context, t.get()));
    }
    // classify_rhs runs on the same tree first and stores its results in the nodes, so
    // classify_order here sees a tree whose right-hand side classes are filled in.
    std::string order(const char *text) {
        modifier context(pde(), 0, 0);
        tree_ptr t(placed(parse(text)));
        treeclas::classify_rhs(context, t.get());
        return order_class_name(treeclas::classify_order(context, t.get()));
    }
    std::string time(const char *text, bool flag) {
        modifier context(pde(), 0, 0);
        tree_ptr t(placed(parse(text)));
        return time_class_name(treeclas::classify_time(context, t.get(), flag));
    }
};

// Products of two vectors are tensors, and a dot product lowers the rank: tensor with vector gives
// a vector, vector with vector a scalar. The dimension matters for cross, which yields a scalar in
// 2D but a vector in 3D.
TEST_F(Classify, ValueClasses) {
    struct row {
        const char *text;
        const char *value;
        int32_t dimension;
    } rows[] = {
        {"a*b + sin(x)", "Scalar", 2},
        {"a + vector(a,b)", "Vector", 2},
        {"vector(a,b) - a", "Vector", 2},
        {"vector(a,b)*vector(c,a)", "Tensor", 2},
        {"vector(a,b)/a", "Vector", 2},
        {"(vector(a,b)*vector(c,a))*2", "Tensor", 2},
        {"dot(vector(a,b), vector(c,a))", "Scalar", 2},
        {"dot(vector(a,b), zero)", "Scalar", 2},
        {"dot(a, zero)", "Scalar", 2},
        {"cross(vector(a,b), zero)", "Scalar", 2},
        {"dot(vector(a,b)*vector(c,a), vector(c,a))", "Vector", 2},
        {"dot(vector(a,b), vector(a,b)*vector(c,a))", "Vector", 2},
        {"cross(vector(a,b), vector(c,a))", "Scalar", 2},
        {"cross(vector(a,b,c), vector(c,a,b))", "Vector", 3},
        {"div(vector(u,v))", "Scalar", 2},
        {"div(u)", "Scalar", 1},
        {"div(u)", "Scalar", 2},
        {"grad(u)", "Vector", 2},
        {"grad(vector(u,v))", "Tensor", 2},
        {"curl(vector(u,v))", "Vector", 2},
        {"sqr(vector(u,v))", "Scalar", 2},
        {"complex(a,b)", "Complex", 2},
        {"complex(a,b)*2 + complex(u,v)", "Complex", 2},
        {"real(complex(a,b))", "Scalar", 2},
        {"conj(complex(a,b))", "Complex", 2},
        {"if(x > 0, vector(a,b), vector(b,a))", "Vector", 2},
        {"length(vector(a,b))", "Scalar", 2},
        {"xcomp(vector(a,b))", "Scalar", 2},
        {"min(a, u) + atan2(x, y)", "Scalar", 2},
    };
    for (const row &r : rows)
        EXPECT_EQ(value(r.text, r.dimension), r.value) << r.text;
}

// The message lists the operand classes in written order: a / vector(a,b) fails as
// (Scalar,Vector), while vector(a,b)/a is a valid Vector. For if, the pair is made of the two
// branches; a condition that is not scalar fails separately with "RESULT IS NOT SCALAR".
TEST_F(Classify, UndefinedPairsAndNonScalars) {
    struct row {
        const char *text;
        const char *message;
    } rows[] = {
        {"(vector(a,b)*vector(c,a)) + a",
         "The Add Operation is undefined for the pair (Tensor,Scalar)\n"},
        {"vector(a,b) + complex(a,b)",
         "The Add Operation is undefined for the pair (Vector,Complex)\n"},
        {"a / vector(a,b)", "The Divide Operation is undefined for the pair (Scalar,Vector)\n"},
        {"if(x > 0, a, vector(a,b))",
         "The If Operation is undefined for the pair (Scalar,Vector)\n"},
        {"if(vector(a,b), a, b)", "RESULT IS NOT SCALAR"},
        {"vector(a,b)^2", "RESULT IS NOT SCALAR"},
        {"min(vector(a,b), a)", "RESULT IS NOT SCALAR"},
        {"real(a)", "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Real())"},
        {"cross(a, b)", "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Cross)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(value_error(r.text), r.message) << r.text;
}

// Lambda is treated differently in products and sums: lambda*u is Lamdex in either operand order,
// but lambda+u is Varex. A condition counts as well, so if(u > 0, 1, x) is Varex although neither
// branch contains u.
TEST_F(Classify, RhsClasses) {
    struct row {
        const char *text;
        const char *rhs;
    } rows[] = {
        {"2*3", "Constex"},           {"2*x", "Coordex"},          {"x*u", "Varex"},
        {"lambda*u", "Lamdex"},       {"u*lambda", "Lamdex"},      {"lambda+u", "Varex"},
        {"lambda*x", "Lamdex"},       {"sin(u_x) + a", "Varex"},   {"integral(a)", "Coordex"},
        {"if(u > 0, 1, x)", "Varex"}, {"vector(a, x)", "Coordex"}, {"beta", "Coordex"},
    };
    for (const row &r : rows)
        EXPECT_EQ(rhs(r.text), r.rhs) << r.text;
}

TEST_F(Classify, ComponentsOfVectorLiterals) {
    modifier context(pde(), 0, 0);
    tree_ptr t(placed(parse("ycomp(vector(a, u))")));
    // The result comes from the second component, u. The check on the child shows that the vector
    // literal itself was given a class too.
    EXPECT_EQ(treeclas::classify_rhs(context, t.get()), Varex);
    EXPECT_EQ(t.get()->child(1)->rhs_class, Varex);
    // The literal has only two components, so there is no third one to take, and the classifier
    // raises an error instead of returning a class.
    tree_ptr z(placed(parse("zcomp(vector(a, u))")));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { treeclas::classify_rhs(context, z.get()); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal Z-Component");
}

// A derivative adds its own order to that of its operand, so dx(u_x) is 1 + 1 = 2, while sums and
// products take the highest order among their operands: u_x*v + v_xy is the larger of 1 and 2. The
// operand dx(x*a) holds no variable and stays Order0. The top is Order3, so dx(u_xyz), 3 + 1, is
// still Order3.
TEST_F(Classify, OrderOfDerivatives) {
    struct row {
        const char *text;
        const char *order;
    } rows[] = {
        {"u", "Order0"},
        {"u_x", "Order1"},
        {"dx(u)", "Order1"},
        {"u_xx", "Order2"},
        {"dxx(u)", "Order2"},
        {"dx(u_x)", "Order2"},
        {"dx(x*a)", "Order0"},
        {"u_x*v + v_xy", "Order2"},
        {"a + 2", "Order0"},
        {"if(u_x > 0, a, v_xyz)", "Order3"},
        // fourth and higher derivatives stay third order, also beside lower-order terms
        {"dxx(u_xx)", "Order3"},
        {"u + dxx(dyy(u))", "Order3"},
        {"dx(u_xyz)", "Order3"},
        {"dxx(u_xyz) + u_x", "Order3"},
    };
    for (const row &r : rows)
        EXPECT_EQ(order(r.text), r.order) << r.text;
}

// These nodes are vector operators without operands, so there is no child to take an order or time
// class from. They are built directly and classified without a preceding classify_rhs.
TEST_F(Classify, ArgumentlessVectorsHaveOrderZero) {
    modifier context(pde(), 0, 0);
    for (treeops op : {treeops::nullvector, treeops::unormop}) {
        tree_ptr t(new tree(op, int16_t(0)));
        EXPECT_EQ(treeclas::classify_order(context, t.get()), Order0);
        EXPECT_EQ(treeclas::classify_time(context, t.get(), true), Spacex);
    }
}

// The flag affects only a bare time coordinate: t is Timex with it and Spacex without. Lambda and
// dt(u) make an expression Timex even when the flag is false.
TEST_F(Classify, TimeClasses) {
    EXPECT_EQ(time("t", true), "Timex");
    EXPECT_EQ(time("t", false), "Spacex");
    EXPECT_EQ(time("lambda*u", false), "Timex");
    EXPECT_EQ(time("dt(u)", false), "Timex");
    EXPECT_EQ(time("dx(u) + a", false), "Spacex");
    // only the root's time coordinate counts: children are classified without the flag
    EXPECT_EQ(time("t*a", true), "Spacex");
}

// A function call is classified with its actual argument, so the one body #F1 * #F1 gives Constex
// for 2, Coordex for x and Varex for u. With vector(a,b) it becomes a product of vectors and hence
// a Tensor, just as V does through P*P.
TEST_F(Classify, ParametersAndUserFunctions) {
    declare({"P", "F", "V"});
    define("P", "vector(a, u)");
    define("F", "#F1 * #F1");
    define("V", "P*P");
    EXPECT_EQ(value("P + vector(b, a)"), "Vector");
    EXPECT_EQ(value("V"), "Tensor");
    EXPECT_EQ(rhs("P"), "Varex");
    EXPECT_EQ(rhs("F(u)"), "Varex");
    EXPECT_EQ(rhs("F(2)"), "Constex");
    EXPECT_EQ(rhs("F(x)"), "Coordex");
    EXPECT_EQ(value("F(vector(a,b))"), "Tensor");
    EXPECT_EQ(order("F(u_x)"), "Order1");
    EXPECT_EQ(value("F(F(a))"), "Scalar"); // a call inside an argument is no recursion
}

// Classifying P enters Q, whose definition leads back to P, and the error names the definition
// that was entered twice. G shows the same for a function that calls itself in its own body.
TEST_F(Classify, RecursiveDefinitionsAreScriptErrors) {
    declare({"P", "Q", "G"});
    define("P", "Q + 1");
    define("Q", "2*P");
    define("G", "G(#G1) + 1");
    EXPECT_EQ(value_error("P*a"), "Recursive Definition of P");
    EXPECT_EQ(value_error("G(a)"), "Recursive Definition of G");
    // the guard unwinds with the error: a later classification works
    define("Q", "3");
    // P is now 3 + 1. A guard left set by the earlier error would make this report recursion
    // again.
    EXPECT_EQ(value("P"), "Scalar");
}

TEST_F(Classify, NullAndClassNames) {
    modifier context(pde(), 0, 0);
    // A null tree gives BADVALUE even though Scalar is passed in, so callers can tell a missing
    // tree from a scalar one.
    EXPECT_EQ(treeclas::classify_value(context, nullptr, Scalar), BADVALUE);
    EXPECT_EQ(treeclas::classify_rhs(context, nullptr), NoRHSclass);
    // These two merges are the sum and product rules seen in RhsClasses: Varex wins over Lamdex in
    // a sum, and Lamdex wins in a product.
    EXPECT_EQ(treeclas::merge_rhs(Varex, Lamdex), Varex);
    EXPECT_EQ(treeclas::merge_rhs_product(Varex, Lamdex), Lamdex);
    EXPECT_EQ(treeclas::merge_rhs_product(Constex, Coordex), Coordex);
}

} // namespace
