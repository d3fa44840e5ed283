/*
 * Checks how vector operators such as grad, div, curl and del2 are expanded, by exact printed text
 * where the result is short and by numeric value where a cylindrical metric adds terms. Script
 * text is parsed, placed by the fixture and expanded under a modifier; value_at then evaluates the
 * resulting tree at a point, and laplacian works out the expected number from a plain lambda. The
 * metric and the dimension sit in the shared problem record, so they must be set before the
 * expansion runs. The error tests also compare the bytes in use before and after, which shows
 * whether a half-built tree was freed.
 */
#include <cmath>
#include <functional>

#include "baselib/text/bstringvector.h"
#include "expr/trees/idtable.h"
#include "expr/rewriting/treesimp.h"
#include "expr/rewriting/vecops.h"
#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

struct point {
    double x, y, z;
};

// Numeric value of a tree of coordinates, derivatives taken by central differences.
double value_at(const tree *t, point p) {
    // An absent child counts as zero, so a sum with an empty side still has a value.
    if (!t) return 0;
    // The truncation error of a central difference goes with h squared, about 1e-6 here, and
    // nested derivatives divide by h once per level, so a much smaller step would let rounding
    // take over.
    constexpr double h = 1e-3;
    switch (t->code()) {
    case treeops::realzero:
        return 0;
    case treeops::realval:
        return t->value;
    case treeops::xcoord:
        return p.x;
    case treeops::ycoord:
        return p.y;
    case treeops::zcoord:
        return p.z;
    case treeops::addop:
        return value_at(t->child(1), p) + value_at(t->child(2), p);
    case treeops::subop:
        return value_at(t->child(1), p) - value_at(t->child(2), p);
    case treeops::mulop:
        return value_at(t->child(1), p) * value_at(t->child(2), p);
    case treeops::divop:
        return value_at(t->child(1), p) / value_at(t->child(2), p);
    case treeops::negateop:
        return -value_at(t->child(1), p);
    // The child is evaluated once and the value reused, since each derivative below it costs two
    // evaluations.
    case treeops::square: {
        const double v = value_at(t->child(1), p);
        return v * v;
    }
    // The exponent is held in the node's index and not in a second child.
    case treeops::intpower:
        return std::pow(value_at(t->child(1), p), t->index);
    case treeops::sinop:
        return std::sin(value_at(t->child(1), p));
    case treeops::cosop:
        return std::cos(value_at(t->child(1), p));
    case treeops::deriv: {
        // the slots are applied in order; the innermost first
        tree *inner = trees::copy_tree(t).release();
        // Drops the slot handled at this level. For slots 1, 2, 0 the copy becomes 2, 0, 0: this
        // level differences along x, and each of its two evaluations differences the same child
        // along y.
        for (int i = 1; i < 3; ++i)
            inner->slot(i) = inner->slot(i + 1);
        // The cleared last slot ends the recursion, because each level shifts one more zero in.
        inner->slot(3) = 0;
        // The axis comes from t, as the copy has already lost it.
        const int axis = t->slot(1);
        // With no slot left the child itself is differenced; otherwise the shortened copy is,
        // which re-enters this case.
        const tree *operand = inner->slot(1) ? inner : t->child(1);
        point plus = p, minus = p;
        double *cp = axis == 1 ? &plus.x : (axis == 2 ? &plus.y : &plus.z);
        double *cm = axis == 1 ? &minus.x : (axis == 2 ? &minus.y : &minus.z);
        *cp += h;
        *cm -= h;
        // For x^2 at x = 1 this is (1.002001 - 0.998001) / 0.002 = 2.
        const double d = (value_at(operand, plus) - value_at(operand, minus)) / (2 * h);
        // The copy can be freed only now, since operand may point at it during both evaluations.
        trees::destroy_tree(inner);
        return d;
    }
    // An operator without a case fails the test by name, and the zero lets the rest of the tree be
    // evaluated, so one run can report several.
    default:
        ADD_FAILURE() << "no value for " << treeop_name(t->op);
        return 0;
    }
}

// f_xx + f_yy + f_zz by differences of a test function given as a lambda.
template <typename F> double laplacian(F f, point p, double r_of_point, int r_axis) {
    constexpr double h = 1e-3;
    auto second = [&](int axis) {
        point a = p, b = p;
        (axis == 1 ? a.x : axis == 2 ? a.y : a.z) += h;
        (axis == 1 ? b.x : axis == 2 ? b.y : b.z) -= h;
        // For x^2 at x = 1 this is (1.002001 - 2 + 0.998001) / 1e-6 = 2.
        return (f(a) - 2 * f(p) + f(b)) / (h * h);
    };
    auto first = [&](int axis) {
        point a = p, b = p;
        (axis == 1 ? a.x : axis == 2 ? a.y : a.z) += h;
        (axis == 1 ? b.x : axis == 2 ? b.y : b.z) -= h;
        return (f(a) - f(b)) / (2 * h);
    };
    double lap = second(1) + second(2) + second(3);
    // Cylindrical coordinates add f_R / R. An r_axis of 0 means Cartesian, and then r_of_point is
    // never used as a divisor.
    if (r_axis) lap += first(r_axis) / r_of_point;
    return lap;
}

// Fixture that expands script text under a metric chosen by the test. Tests that don't call
// coordinates() run with the metric the base fixture leaves in place and set only the dimension.
class Expansion : public problem_fixture {
protected:
    // coordinates() stores this record's address in problem.metric, so it has to outlive the
    // expansion and can't be a local there.
    metricrec record;
    bstringvector names;
    idtable symbols;

    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
        // The angle is set before a test can call get_metric; tests with a local record follow the
        // same order.
        record.angle = 2 * M_PI;
    }
    void coordinates(const char *keyword, int32_t dimension) {
        // The names filled here are what coords enters into the symbol table, so the two calls
        // can't be swapped. The dimension is then read back from the record and not from the
        // argument.
        metrics::get_metric(record, keyword, dimension, names);
        metrics::coords(record, &symbols, names);
        problem.metric = &record;
        problem.dimension = record.dimension;
    }
    tree_ptr expand(const char *text) {
        modifier context(pde(), 0, 0);
        return treemods::expand_vecops(context, tree_ptr(placed(parse(text))));
    }
    std::string expanded(const char *text) { return show(expand(text).get()); }
    // The message of the script error, after which nothing of the tree is left.
    std::string expand_error(const char *text) {
        modifier context(pde(), 0, 0);
        // Read after the modifier exists, so that its own memory doesn't count as a difference.
        const uint64_t before = exprtest::bytes_now();
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { expand(text); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(exprtest::bytes_now(), before) << text;
        // A null message becomes an empty string, because std::string can't be built from a null
        // pointer.
        return e.message ? e.message : "";
    }
};

// The dimension decides what is accepted. In two dimensions the curl of a two-part vector is a
// scalar and the curl of a scalar is a vector, while in three the scalar is refused. The
// divergence wants three components even in two dimensions, and grad gives three even in one.
TEST_F(Expansion, CartesianOperators) {
    problem.dimension = 2;
    EXPECT_EQ(expanded("curl(vector(u, v))"), "(dx(v)-dy(u))");
    EXPECT_EQ(expanded("curl(u)"), "vector(dy(u),-(dx(u)),0)");
    EXPECT_EQ(expanded("grad(u)"), "vector(dx(u),dy(u),dz(u))");
    EXPECT_EQ(expanded("div(vector(u, v, w))"), "(dx(u)+(dy(v)+dz(w)))");
    EXPECT_EQ(expanded("del2(vector(u, v))"), "vector(del2(u),del2(v))");
    EXPECT_EQ(expanded("dot(grad(u), vector(a, b, c))"), "((dz(u)*c)+((dy(u)*b)+(dx(u)*a)))");
    EXPECT_EQ(expand_error("div(vector(u, v))"), "deficient vector dimension");
    EXPECT_EQ(expand_error("div(u)"), "Divergence requires a Vector argument");
    problem.dimension = 1;
    EXPECT_EQ(expanded("grad(u)"), "vector(dx(u),dy(u),dz(u))");
    problem.dimension = 3;
    EXPECT_EQ(expanded("div(grad(u))"), "(dx(dx(u))+(dy(dy(u))+dz(dz(u))))");
    EXPECT_EQ(expanded("del2(u)"), "(dx(dx(u))+(dy(dy(u))+dz(dz(u))))");
    EXPECT_EQ(expanded("curl(vector(u, v, w))"),
              "vector((dy(w)-dz(v)),(dz(u)-dx(w)),(dx(v)-dy(u)))");
    EXPECT_EQ(expand_error("curl(u)"), "Curl requires vector argument");
}

TEST_F(Expansion, DerivativesOfVectors) {
    problem.dimension = 2;
    modifier context(pde(), 0, 0);
    // dervec only pushes the derivative into each component and leaves dx((x*y)) as it is; the
    // simplifier below also works it out where it can, turning dy(y) into 1.
    tree_ptr d = treesimp::dervec(context, tree_ptr(placed(parse("vector(u, x*y)"))), 1);
    EXPECT_EQ(show(d.get()), "vector(dx(u),dx((x*y)))");
    uint8_t changed = 0;
    tree *s = treesimp::simplify(context, tree_ptr(placed(parse("dy(vector(u, y))"))), &changed)
                  .release();
    EXPECT_EQ(show(s), "vector(dy(u),1)");
    trees::destroy_tree(s);
}

// The expanded text would depend on how the terms are arranged, so the result is compared by
// value. At this point the Cartesian Laplacian is about 7.38 and XCYLINDER adds f_R / R, about
// 2.41, far more than the tolerance, so a lost radial term shows up.
TEST_F(Expansion, CylindricalLaplacianOfAScalar) {
    // Z along x and R along y (XCYLINDER), R along x and Z along y (YCYLINDER): the
    // Laplacian is f_RR + f_R / R + f_ZZ
    auto f = [](point p) { return p.x * p.x * p.y * p.y * p.y + std::sin(p.x) * p.y; };
    const char *text = "del2(x^2*y^3 + sin(x)*y)";
    const point at{0.7, 1.3, 0};
    struct row {
        const char *keyword;
        int r_axis;
    } rows[] = {{"XCYLINDER", 2}, {"YCYLINDER", 1}, {"CARTESIAN", 0}};
    for (const row &r : rows) {
        metricrec local;
        bstringvector local_names;
        idtable local_symbols;
        local.angle = 2 * M_PI;
        metrics::get_metric(local, r.keyword, 2, local_names);
        metrics::coords(local, &local_symbols, local_names);
        problem.metric = &local;
        problem.dimension = 2;
        tree_ptr t = expand(text);
        // In the Cartesian row this picks y, which laplacian ignores because the axis is 0.
        const double r_value = r.r_axis == 1 ? at.x : at.y;
        const double expected = laplacian(f, at, r_value, r.r_axis);
        EXPECT_NEAR(value_at(t.get(), at), expected, 1e-4 * std::fabs(expected)) << r.keyword;
        // The local record dies with this pass of the loop, so the problem must not keep its
        // address.
        problem.metric = nullptr;
    }
}

TEST_F(Expansion, CylindricalLaplacianOfAVectorHasTheBaseVectorTerms) {
    // (A_Z, A_R) in XCYLINDER: the R component is lap(A_R) - A_R / R^2, the Z one lap(A_Z)
    coordinates("XCYLINDER", 2);
    auto az = [](point p) { return p.x * p.y * p.y; };
    auto ar = [](point p) { return std::sin(p.x) * p.y * p.y; };
    tree_ptr t = expand("del2(vector(x*y^2, sin(x)*y^2))");
    // An assertion and not an expectation, since the children read below exist only on a vector
    // node.
    ASSERT_TRUE(t->is(treeops::vector)) << show(t.get());
    const point at{0.4, 1.7, 0};
    const double expected_z = laplacian(az, at, at.y, 2);
    // With A_R = sin(x)*y^2 the term taken off is just sin(0.4), about 0.389. What remains is
    // sin(0.4)*(3 - 1.7^2), about 0.043, so leaving the term out would give a value some ten times
    // larger.
    const double expected_r = laplacian(ar, at, at.y, 2) - ar(at) / (at.y * at.y);
    EXPECT_NEAR(value_at(t->child(1), at), expected_z, 1e-4 * std::fabs(expected_z));
    EXPECT_NEAR(value_at(t->child(2), at), expected_r, 1e-4 * std::fabs(expected_r));
    // A third component is optional, but if the expansion makes one it must vanish, as the input
    // has none.
    if (t->arity > 2) {
        EXPECT_NEAR(value_at(t->child(3), at), 0, 1e-6);
    }
}

TEST_F(Expansion, CylindricalDivergenceAndGradient) {
    coordinates("XCYLINDER", 2);
    // div(A) = dZ(A_Z) + dR(R A_R) / R
    tree_ptr t = expand("div(vector(x*y, y^2, 0))");
    const point at{0.3, 1.1, 0};
    // dZ(x*y) is y, and dR(y*y^2) / y is 3*y^2 / y = 3*y, which makes 4.4 at y = 1.1.
    EXPECT_NEAR(value_at(t.get(), at), at.y + 3 * at.y, 1e-6);
    // The third direction is the angle, so its derivative is divided by the radius, which is y in
    // XCYLINDER.
    EXPECT_EQ(expanded("grad(u)"), "vector(dx(u),dy(u),(dz(u)/y))");
}

} // namespace

namespace {

// A script error raised part-way through a vector expansion frees everything the expansion
// built, whichever rule it arises in: the bytes in use come back to where they were, once the
// caller has freed its own tree. P's explicit vector form adds vectors of two lengths.
TEST_F(Expansion, AnErrorPartWayThroughFreesWhatWasBuilt) {
    declare({"P"});
    // The two lengths clash only when the definition of P is expanded, which puts the error deep
    // inside the operator that uses P.
    define("P", "vector(a, b) + vector(a, b, c)");
    // Builds a tensor node from three parsed rows. They aren't placed here; the loop below places
    // the whole input tree at once.
    auto tensor_of = [](const char *r1, const char *r2, const char *r3) {
        tree_ptr t(new tree(treeops::tensor, int16_t(0)));
        t->child(1) = parse(r1);
        t->child(2) = parse(r2);
        t->child(3) = parse(r3);
        return t;
    };
    using rule = tree *(*)(modifier &, tree *);
    auto expand_all = [](modifier &context, tree_ptr &t) {
        t = treemods::expand_vecops(context, std::move(t));
    };
    auto simplify_all = [](modifier &context, tree_ptr &t) {
        uint8_t changed = 0;
        t = treesimp::simplify(context, std::move(t), &changed);
    };
    // Adapts a rule that takes and returns a raw tree to the signature of the other rows, storing
    // the rule's result back in the slot it came from.
    auto in_slot = [](rule r) {
        return [r](modifier &context, tree_ptr &t) {
            rewrite_owned(t, [&](tree *&slot) { slot = r(context, slot); });
        };
    };
    struct row {
        const char *what, *system;
        // A function and not a ready tree, so that the input is built inside the loop, after the
        // byte count has been read.
        std::function<tree_ptr()> input;
        std::function<void(modifier &, tree_ptr &)> run;
        const char *message;
    } rows[] = {
        {"the divergence's sum", "CARTESIAN",
         [] { return tree_ptr(parse("div(vector(vector(u, v), vector(a, b, c), vector(p, q)))")); },
         expand_all, "Incompatible vector dimensions"},
        {"a parameter's vector form", "CARTESIAN", [] { return tree_ptr(parse("div(P)")); },
         expand_all, "Incompatible vector dimensions"},
        {"the gradient of a vector", "CARTESIAN",
         [] { return tree_ptr(parse("grad(vector(xcomp(P), b, c))")); },
         in_slot(treemods::expand_grad), "Incompatible vector dimensions"},
        {"the divergence of a tensor", "CARTESIAN",
         [&] {
             return compose(treeops::vdiv, tensor_of("P", "vector(a, b, c)", "vector(p, q, u)"));
         },
         expand_all, "Incompatible vector dimensions"},
        {"the Laplacian of a vector", "XCYLINDER",
         [] { return tree_ptr(parse("del2(vector(xcomp(P), b))")); }, in_slot(treesimp::del2vec),
         "Incompatible vector dimensions"},
        {"a vector dotted with a tensor", "CARTESIAN",
         [&] {
             // The clash here is div(u), a divergence of a scalar inside the first component,
             // which comes up only when the simplifier works on the product with the tensor.
             return compose(treeops::vdot, tree_ptr(parse("vector(div(u), b, c)")),
                            tensor_of("vector(1, 0, 0)", "vector(0, 1, 0)", "vector(0, 0, 1)"));
         },
         simplify_all, "Divergence requires a Vector argument"},
        {"a tensor dotted with a tensor", "CARTESIAN",
         [&] {
             return compose(treeops::vdot,
                            tensor_of("vector(div(u), 0, 0)", "vector(0, 1, 0)", "vector(0, 0, 1)"),
                            tensor_of("vector(1, 0, 0)", "vector(0, 1, 0)", "vector(0, 0, 1)"));
         },
         simplify_all, "Divergence requires a Vector argument"},
    };
    for (const row &r : rows) {
        metricrec local;
        bstringvector local_names;
        idtable local_symbols;
        local.angle = 2 * M_PI;
        metrics::get_metric(local, r.system, 2, local_names);
        metrics::coords(local, &local_symbols, local_names);
        problem.metric = &local;
        problem.dimension = 2;
        modifier context(pde(), 0, 0);
        const uint64_t before = exprtest::bytes_now();
        tree_ptr t(placed(r.input().release()));
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { r.run(context, t); });
        testing::internal::GetCapturedStdout();
        // The tree must go before the bytes are compared, since it was built after the first
        // reading. Where the run moved it away, t is already empty and the reset does nothing.
        t.reset();
        EXPECT_STREQ(e.message, r.message) << r.what;
        EXPECT_EQ(exprtest::bytes_now(), before) << r.what;
        problem.metric = nullptr;
    }
}

} // namespace

namespace {

// A named vector is the vector it names, in the simplifier too, which sees the curl before
// the expansion does: the name's node carries no class of its own yet.
TEST_F(Expansion, TheCurlOfANamedVectorIsTheCurlOfItsVector) {
    declare({"V", "S"});
    define("V", "vector(x*y, x+y, 0)");
    define("S", "x*y");
    for (int dimension : {2, 3}) {
        problem.dimension = dimension;
        modifier context(pde(), 0, 0);
        // Runs the simplifier first and then the expansion, the order in which the curl is seen
        // before its argument's name has been resolved.
        auto simplified_then_expanded = [&](const char *text) {
            uint8_t changed = 0;
            tree_ptr t = treesimp::simplify(context, tree_ptr(placed(parse(text))), &changed);
            return show(treemods::expand_vecops(context, std::move(t)).get());
        };
        // Both sides go through the same steps, so one comparison serves both dimensions without
        // spelling out either result.
        EXPECT_EQ(simplified_then_expanded("curl(V)"),
                  simplified_then_expanded("curl(vector(x*y, x+y, 0))"))
            << dimension;
    }
    problem.dimension = 2;
    // A name that stands for a scalar still takes the scalar curl, and the name itself stays in
    // the result.
    EXPECT_EQ(expanded("curl(S)"), "vector(dy(S),-(dx(S)),0)");
}

} // namespace
