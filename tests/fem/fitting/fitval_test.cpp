// VAL: the value at a point inside the mesh, extrapolated from the boundary cell just outside
// it, the refusal of a point that is not a point, and the derivative values by variable.
#include <gtest/gtest.h>

#include <string>

#include "fem/fitting/fitfixture.h"

using namespace fittest;

namespace {

tree *point(double x, double y) {
    tree *p = new tree(treeops::pointval, int16_t(0));
    p->arity = 2;
    p->child(1) = num(x);
    p->child(2) = num(y);
    return p;
}

// VAL(u) at the point; u = 1 + x^2 + 2y, which quadratic cells hold exactly.
int32_t val_record(fit_problem &f, tree *where) {
    const int32_t k = f.record(treeops::valop, restest::var(1));
    f.table()[k].second = where;
    return k;
}

double exact(double x, double y) {
    return 1 + x * x + 2 * y;
}

} // namespace

// Inside the mesh VAL is the field at the point; just outside it is the boundary cell's
// polynomial carried on, and the record keeps that cell.
TEST(FitVal, ValueInsideAndJustOutsideTheMesh) {
    fit_problem f(4, basisfun::tri6, 0, 5);
    struct {
        double x, y;
    } cases[] = {{0.3, 0.7}, {0.6, 0.2}, {1.004, 0.55}, {0.35, -0.003}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const int32_t k = val_record(f, point(c.x, c.y));
        f.validate({k});
        EXPECT_NEAR(f.data().global_values[k], exact(c.x, c.y), 1e-12);
        const int32_t cell = f.table()[k].cell;
        ASSERT_GE(cell, 1);
        // The cell found has the point's nearest boundary among its sides when outside.
        if (c.x > 1 || c.y < 0) {
            bool on_boundary = false;
            for (int32_t j = 1; j <= 3; ++j)
                on_boundary = on_boundary || f.mesh().BDID(cell, j) != 0;
            EXPECT_TRUE(on_boundary);
        }
    }
}

// The second argument must be a point.
TEST(FitVal, SecondArgumentMustBeAPoint) {
    fit_problem f(2);
    const int32_t k = val_record(f, num(1));
    auto [message, kind] = femtest::raised([&] { f.validate({k}); });
    EXPECT_EQ(femtest::first_line(message), "Error: Coordinate Point Expected") << message;
    EXPECT_FALSE(f.valid(k));
}

// The derivative trees by variable give the values read for a VAL leaf that stands for a
// derivative: a field variable's as a basis array, a global's as a scalar, and a variable
// without a tree a zero entry.
TEST(FitVal, DerivativeValuesByVariable) {
    fit_problem f(2);
    f.variables(2, 1);
    f.size_results();
    const int32_t k = val_record(f, point(0.25, 0.5));
    f.fits->store_val_derivative(k, 1, 1, mul(num(2), x_leaf()));
    f.fits->store_val_derivative(k, 1, 3, add(num(1), y_leaf()));
    f.validate({k});
    const dvector *field = f.fits->fit_derivative(k, 1);
    ASSERT_NE(field, nullptr);
    ASSERT_GE(field->length(), 1);
    EXPECT_NEAR((*field)[1], 0.5, 1e-12);
    const dvector *none = f.fits->fit_derivative(k, 2);
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(none->length(), 1);
    EXPECT_EQ((*none)[1], 0);
    const dvector *global = f.fits->fit_derivative(k, 3);
    ASSERT_NE(global, nullptr);
    EXPECT_NEAR((*global)[1], 1.5, 1e-12);
    EXPECT_EQ(f.fits->fit_derivative(k, 4), nullptr);
}
