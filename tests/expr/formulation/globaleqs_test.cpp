#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expr/bcterms_fixture.h"
#include "expr/evalfixture.h"

using namespace bctest;

namespace {

// The fixture's triangle, cell 1 (compartment 1), with its quadrature points placed; u (1) is
// a field, v (2) a global.
struct solved_triangle : evaltest::triangle_problem {
    solved_triangle() {
        ev.quadrate(2, 2);
        ev.cell_quadrature(elem, elem.basis);
        const double nodal[5] = {0, 0.3, -0.7, 1.1, 0.4};
        for (int i = 1; i <= 4; ++i)
            now[1][i] = nodal[i];
        now[2][1] = 0.6;
        deriv[2][1] = -0.2;
    }
    int node_of(int j) { return mesh.NODIX(1, j); }
    void at_cell_point(int i) {
        ev.point = &ev.cell_points[i];
        ev.point_index = static_cast<uint8_t>(i);
    }
};

constexpr double step = 1e-6;
// Central differences of smooth functions of order-one values.
constexpr double fd_tolerance = 1e-7;

double central(double &value, const std::function<double()> &f) {
    const double kept = value;
    value = kept + step;
    const double up = f();
    value = kept - step;
    const double down = f();
    value = kept;
    return (up - down) / (2 * step);
}

class GlobalEqs : public BcFixture {
protected:
    int32_t global_equation(const char *text) {
        const int32_t i = constrn::new_constraint(f->globals);
        constrn::define_constraint(f->globals, i, exprtest::placed(parse(text)));
        return i;
    }
    int32_t constraint(const char *text) {
        const int32_t c = constrn::new_constraint(f->constraints);
        constrn::define_constraint(f->constraints, c, exprtest::placed(parse(text)));
        return c;
    }
};

// The property the assembly relies on: each compartment Jacobian of a global equation or a
// constraint is the derivative of its residual by the nodal values of the field and by the
// global, and the time Jacobian is the derivative of the time residual by the global's rate.
TEST_F(GlobalEqs, TheJacobiansAreTheDerivativesOfTheResiduals) {
    f->facts.time_dependent = 1;
    global_equation("dt(v)*(1 + x) + v*v*x - u*u*y + sin(u)*v - 3");
    constraint("u*u*x - exp(v*u)");
    analysis();

    constraintrec &g = f->globals[1];
    ASSERT_TRUE(g.spatial_residual && g.time_residual);
    ASSERT_EQ(g.time_jacobians.count, 1);
    EXPECT_EQ(show(g.time_residual), "(dt(v)+(dt(v)*x))");
    const constraintrec &c = f->constraints[1];
    struct residual {
        const char *what;
        tree *R;
        const treevector2 &jacobians;
    } residuals[] = {{"global", g.spatial_residual, g.region_jacobians},
                     {"constraint", c.expression, c.region_jacobians}};
    for (const residual &r : residuals) {
        SCOPED_TRACE(r.what);
        ASSERT_GE(r.jacobians.count, 1);
        ASSERT_EQ(r.jacobians[1].count, 2);
        tree *Ju = r.jacobians[1][1], *Jv = r.jacobians[1][2];
        ASSERT_TRUE(Ju && Jv);
        solved_triangle p;
        for (int q = 1; q <= p.ev.cell_point_count; ++q) {
            p.at_cell_point(q);
            dvector ju;
            p.ev.basis_array_value(ju, Ju, nullptr);
            ASSERT_EQ(ju.length(), 3);
            auto R = [&] { return p.ev.value(r.R); };
            for (int j = 1; j <= 3; ++j)
                EXPECT_NEAR(ju[j], central(p.now[1][p.node_of(j)], R), fd_tolerance) << j;
            EXPECT_NEAR(p.ev.value(Jv), central(p.now[2][1], R), fd_tolerance);
        }
    }
    solved_triangle p;
    for (int q = 1; q <= p.ev.cell_point_count; ++q) {
        p.at_cell_point(q);
        auto H = [&] { return p.ev.value(g.time_residual); };
        EXPECT_NEAR(p.ev.value(g.time_jacobians[1]), central(p.deriv[2][1], H), fd_tolerance);
    }
}

// How each form of global equation splits into its time and spatial residuals.
TEST_F(GlobalEqs, TimeAndSpatialPartsOfEachForm) {
    struct row {
        const char *equation;
        bool time_dependent;
        const char *spatial, *time, *time_jacobian, *ju, *jv;
    } rows[] = {
        // a rate equation: the rate's Jacobian by the global, the source's by the field
        {"dt(v) - u", true, "-(u)", "dt(v)", "1", "-(beta)", "0"},
        // no time terms: a zero time residual in a time-dependent problem, none in a steady one
        {"v*v - u", true, "(sqr(v)-u)", "0", "0", "-(beta)", "(2*v)"},
        {"v*v - u", false, "(sqr(v)-u)", "null", "null", "-(beta)", "(2*v)"},
        // without any variable the equation is all source, with zero Jacobians (the parts
        // were left undefined before)
        {"x*2 + 3", false, "((x*2)+3)", "null", "null", "0", "0"},
        {"x*2 + 3", true, "((x*2)+3)", "0", "0", "0", "0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.equation) + (r.time_dependent ? " (time dependent)" : ""));
        f->globals.release();
        global_equation(r.equation);
        f->facts.time_dependent = r.time_dependent;
        analysis();
        const constraintrec &g = f->globals[1];
        EXPECT_EQ(show(g.spatial_residual), r.spatial);
        EXPECT_EQ(show(g.time_residual), r.time);
        EXPECT_EQ(show(g.time_jacobians.count ? g.time_jacobians[1] : nullptr), r.time_jacobian);
        for (int32_t k = 1; k <= 2; ++k) {
            EXPECT_EQ(show(g.region_jacobians[k][1]), r.ju) << k;
            EXPECT_EQ(show(g.region_jacobians[k][2]), r.jv) << k;
        }
        EXPECT_EQ(g.region_jacobians[3].count, 0); // the excluded compartment
    }
}

// Every tree the analysis builds from a global equation or a constraint, shown.
std::string built_trees(const constraintrec &g) {
    std::string text = "spatial " + show(g.spatial_residual) + "\ntime " + show(g.time_residual);
    for (int32_t k = 1; k <= g.time_jacobians.count; ++k)
        text += "\ntime jacobian " + show(g.time_jacobians[k]);
    for (int32_t r = 1; r <= g.region_jacobians.count; ++r)
        for (int32_t v = 1; v <= g.region_jacobians[r].count; ++v)
            text += "\njacobian " + std::to_string(r) + "," + std::to_string(v) + " " +
                    show(g.region_jacobians[r][v]);
    return text;
}

// A run's next stage analyses the same records again: the second analysis builds what the
// first built, time terms included, from the equations as the script states them.
TEST_F(GlobalEqs, ASecondAnalysisBuildsTheSameTrees) {
    f->facts.time_dependent = 1;
    for (const char *equation : {"dt(v) - u", "dt(v)*(1 + x) + v*v*x - u*u*y + sin(u)*v - 3"}) {
        SCOPED_TRACE(equation);
        f->globals.release();
        f->constraints.release();
        global_equation(equation);
        constraint("u*u*x - exp(v*u)");
        analysis();
        const std::string global = built_trees(f->globals[1]);
        const std::string constrained = built_trees(f->constraints[1]);
        analysis();
        EXPECT_EQ(built_trees(f->globals[1]), global);
        EXPECT_EQ(built_trees(f->constraints[1]), constrained);
    }
}

// A constraint is differentiated by every variable and marks the variable of a
// solution-dependent Jacobian, not its own record; a global equation marks its own variable
// and leaves the variables of other equation sets out.
TEST_F(GlobalEqs, NonlinearMarksAndEquationSets) {
    fake.set_of_var = {0, 0, 1};
    global_equation("v*v - 3");
    constraint("u*u - x");
    analysis();
    const constraintrec &g = f->globals[1];
    EXPECT_EQ(g.region_jacobians[1][1], nullptr);
    EXPECT_EQ(show(g.region_jacobians[1][2]), "(2*v)");
    const constraintrec &c = f->constraints[1];
    EXPECT_EQ(show(c.region_jacobians[1][1]), "(2*(u*beta))");
    EXPECT_EQ(show(c.region_jacobians[1][2]), "0");
    EXPECT_EQ(c.region_jacobians[3].count, 0);
    // one mark per included compartment: the global's own variable 2, the constraint's u
    EXPECT_EQ(fake.nonlinear, (std::vector<int32_t>{2, 2, 1, 1}));
    EXPECT_EQ(fake.fit_code.constraints_mapped, 2);
    EXPECT_EQ(g.problem, pde());
    EXPECT_EQ(c.problem, pde());
    EXPECT_EQ(f->facts.globals_in_progress, 1); // set from the first constraint on
}

// The global variables' listing follows the FORMULAS level also in a coded script, whose
// other listings are silent.
TEST_F(GlobalEqs, TheGlobalListingFollowsTheFormulasLevel) {
    global_equation("dt(v) - u");
    f->facts.time_dependent = 1;
    fake.formulas_debug = 1;
    fake.coded = true;
    const std::string text = analysis();
    EXPECT_FALSE(has(text, "EQUATION ANALYSIS"));
    EXPECT_TRUE(has(text, "\n========================================================\n     GLOBAL "
                          "VARIABLES\n"))
        << text;
    for (const char *part : {"\nGLOBAL 1  VARIABLE 2\nTIME JACOBIAN\n",
                             "\nGLOBAL 1\nTIME GALERKIN\n", "\nGLOBAL 1\nGLOBAL SPATIAL EQUATION\n",
                             "\nGLOBAL 1  REGION 2  VARIABLE 1\nVOLUME JACOBIAN\n"})
        EXPECT_TRUE(has(text, part)) << part << text;
}

} // namespace
