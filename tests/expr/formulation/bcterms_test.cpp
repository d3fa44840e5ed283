#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expr/bcterms_fixture.h"
#include "expr/evalfixture.h"
#include "expr/trees/treecompare.h"

using namespace bctest;

namespace {

// The fixture's triangle with its quadrature in place: cell 1 has the vertices (2,0), (0,1),
// (0,0); its face 2 lies on y = 0. u (1) is a field, v (2) a global of value 7.
struct solved_triangle : evaltest::triangle_problem {
    solved_triangle() {
        ev.quadrate(2, 2);
        ev.cell_quadrature(elem, elem.basis);
        ev.face_quadrature(elem);
        // values that make every term of the formulas count
        const double nodal[5] = {0, 0.3, -0.7, 1.1, 0.4};
        for (int i = 1; i <= 4; ++i)
            now[1][i] = nodal[i];
        now[2][1] = 0.6;
    }
    int node_of(int j) { return mesh.NODIX(1, j); }
    void at_cell_point(int i) {
        ev.point = &ev.cell_points[i];
        ev.point_index = static_cast<uint8_t>(i);
    }
};

constexpr double step = 1e-6;
// Central differences of smooth functions of order-one values: the truncation error is of
// the order step^2 and the rounding error of 1e-16 / step.
constexpr double fd_tolerance = 1e-7;

// The central difference of f with respect to one value.
double central(double &value, const std::function<double()> &f) {
    const double kept = value;
    value = kept + step;
    const double up = f();
    value = kept - step;
    const double down = f();
    value = kept;
    return (up - down) / (2 * step);
}

class BcTerms : public BcFixture {};

// The property the assembly relies on: what the builder stores as the Jacobian of a condition
// is the derivative of the residual it stores, by the nodal values of the field and by the
// global. Natural conditions are checked as face integrals against the test functions, value
// conditions at points of the cell.
TEST_F(BcTerms, TheJacobiansAreTheDerivativesOfTheResiduals) {
    struct row {
        int32_t kind;
        const char *formula;
        bool coupled;
    } rows[] = {
        {bckind::natural, "u*u*x + sin(u)*v", false},
        {bckind::natural, "exp(-u)*(y + 1) - 3*u*v*v", false},
        {bckind::point_load, "u*v + x", false},
        {bckind::value, "u*x + v", true},
        {bckind::value, "sin(u)*v + x*y", true},
        {bckind::value, "2*x + 1", false},
    };
    std::vector<int32_t> made;
    for (const row &r : rows) {
        made.push_back(condition(r.kind, r.formula));
        edge(made.back(), {1});
    }
    tree *factor = exprtest::placed(parse("x + 2"));
    f->facts.surface_factor = factor;
    analysis();
    f->facts.surface_factor = nullptr;
    trees::destroy_tree(factor);

    for (size_t k = 0; k < made.size(); ++k) {
        const row &r = rows[k];
        bcrec &bc = f->bcs[made[k]];
        SCOPED_TRACE(r.formula);
        EXPECT_EQ(bc.coupled, r.coupled ? 1 : 0);
        ASSERT_EQ(bc.residual.count, 1);
        ASSERT_EQ(bc.jacobians[1].count, 2);
        tree *R = bc.residual[1], *Ju = bc.jacobians[1][1], *Jv = bc.jacobians[1][2];
        ASSERT_TRUE(R && Ju && Jv);
        solved_triangle p;
        if (r.kind != bckind::value) {
            dvector out;
            dmatrix mu, mv;
            p.ev.face_matrix_integral(mu, Ju, 2);
            p.ev.face_matrix_integral(mv, Jv, 2);
            for (int i = 1; i <= 3; ++i) {
                auto Ri = [&] {
                    p.ev.face_basis_integral(out, R, 2);
                    return out[i];
                };
                for (int j = 1; j <= 3; ++j)
                    EXPECT_NEAR(mu(i, j), central(p.now[1][p.node_of(j)], Ri), fd_tolerance)
                        << i << "," << j;
                EXPECT_NEAR(mv(i, 1), central(p.now[2][1], Ri), fd_tolerance) << i;
            }
            continue;
        }
        for (int q = 1; q <= p.ev.cell_point_count; ++q) {
            p.at_cell_point(q);
            dvector ju;
            p.ev.basis_array_value(ju, Ju, nullptr);
            auto D = [&] { return p.ev.value(R); };
            for (int j = 1; j <= 3; ++j) {
                const double expected = central(p.now[1][p.node_of(j)], D);
                EXPECT_NEAR(ju.length() == 1 ? ju[1] : ju[j], expected, fd_tolerance) << j;
            }
            EXPECT_NEAR(p.ev.value(Jv), central(p.now[2][1], D), fd_tolerance);
        }
    }
}

// The trees of a simple problem, as the assembly receives them.
TEST_F(BcTerms, ValueAndNaturalConditionsTakeTheirForms) {
    const int32_t fixed = condition(bckind::value, "2*x");
    const int32_t coupled = condition(bckind::value, "u*x + v");
    const int32_t flux = condition(bckind::natural, "3*u");
    const int32_t normal = condition(bckind::normal, "1");
    for (int32_t b : {fixed, coupled, flux, normal})
        edge(b, {1});
    tree *factor = exprtest::placed(parse("y"));
    f->facts.surface_factor = factor;
    analysis();
    f->facts.surface_factor = nullptr;
    trees::destroy_tree(factor);

    struct expected {
        int32_t b;
        uint8_t coupled;
        const char *form, *residual, *ju, *jv;
    } table[] = {
        // a constant value stays the value, uncoupled, with zero Jacobians
        {fixed, 0, "(2*x)", "(2*x)", "0", "0"},
        // a value that depends on the solution: variable minus value
        {coupled, 1, "((u*x)+v)", "(u-((u*x)+v))", "(beta-(beta*x))", "-1"},
        // a flux times the surface factor, integrated against the test functions
        {flux, 0, "(3*u)", "bintegral((3*(u*y)))", "bintegral((3*(beta*y)))", "0"},
    };
    for (const expected &e : table) {
        const bcrec &bc = f->bcs[e.b];
        SCOPED_TRACE(e.residual);
        EXPECT_EQ(bc.coupled, e.coupled);
        EXPECT_EQ(show(bc.bc_form[1]), e.form);
        EXPECT_EQ(show(bc.residual[1]), e.residual);
        EXPECT_EQ(show(bc.jacobians[1][1]), e.ju);
        EXPECT_EQ(show(bc.jacobians[1][2]), e.jv);
    }
    // a condition on the normal derivative: the normal component of grad(u) minus the value
    EXPECT_EQ(show(f->bcs[normal].residual[1]), "(vncomp(vector(u_x,u_y,u_z))-1)");
}

// The compartments come from the pieces of the boundary that carry the condition; only the
// skip flag keeps a compartment from being built.
TEST_F(BcTerms, TheCompartmentListFollowsTheBoundaryPieces) {
    fake.domain.compartments = 5;
    fake.domain.kind = {0, 0, 0, 1, 0, 0};
    fake.domain.skip = {false, false, false, false, false, true};
    const int32_t b = condition(bckind::natural, "u");
    const int32_t unused = condition(bckind::natural, "2");
    edge(b, {3, 1});
    edge(b, {3});
    edge(unused + 5, {2}); // another condition's edge
    piece face;
    face.bc = {0, b};
    face.compartments = {0, 4};
    fake.domain.faces.push_back(face);
    piece joint_on_edges, lone_joint;
    joint_on_edges.bc = {0, b};
    joint_on_edges.edges = {3}; // the other condition's edge, next to compartment 2
    lone_joint.bc = {0, b};
    lone_joint.region_of_point = 5;
    fake.domain.joints = {piece(), joint_on_edges, lone_joint};
    analysis();

    const bcrec &bc = f->bcs[b];
    ASSERT_EQ(bc.regions.length(), 5);
    for (int32_t k = 1; k <= 5; ++k)
        EXPECT_EQ(bc.regions[k], k);
    // compartment 4 is excluded but lies next to the condition: built; 5 is skipped
    EXPECT_NE(bc.residual[4], nullptr);
    EXPECT_EQ(bc.residual[5], nullptr);
    EXPECT_EQ(bc.jacobians[5].count, 0);
    // a condition that no piece carries gets no trees
    EXPECT_EQ(f->bcs[unused].regions.length(), 0);
    EXPECT_EQ(f->bcs[unused].residual.count, 0);
    EXPECT_EQ(fake.fit_code.closures, 2); // the conditions' and the initial values' FIT lists
}

// A node point of a layered domain stands alone in the compartments that hold it, two on the
// surface between two layers: its condition is built in both, not in the one the plan finds
// at its point.
TEST_F(BcTerms, ANodePointsConditionHoldsInTheCompartmentsAroundIt) {
    fake.domain.compartments = 3;
    const int32_t b = condition(bckind::value, "5");
    piece point;
    point.bc = {0, b};
    point.compartments = {3, 2};
    point.region_of_point = 1;
    fake.domain.joints = {piece(), point};
    analysis();
    const bcrec &bc = f->bcs[b];
    ASSERT_EQ(bc.regions.length(), 2);
    EXPECT_EQ(bc.regions[1], 2);
    EXPECT_EQ(bc.regions[2], 3);
    EXPECT_NE(bc.bc_form[1], nullptr);
    EXPECT_NE(bc.bc_form[2], nullptr);
}

// Variables of another equation set get no Jacobian; a nonlinear Jacobian marks the
// condition's variable.
TEST_F(BcTerms, EquationSetsDecideTheJacobiansAndNonlinearity) {
    fake.set_of_var = {0, 0, 1};
    const int32_t b = condition(bckind::natural, "u*u + v");
    edge(b, {1});
    analysis();
    const bcrec &bc = f->bcs[b];
    EXPECT_EQ(show(bc.jacobians[1][1]), "bintegral((2*(u*beta)))");
    EXPECT_EQ(bc.jacobians[1][2], nullptr);
    EXPECT_EQ(fake.nonlinear, std::vector<int32_t>{1});
}

// A velocity condition holds the time derivative of its variable; its time Jacobian rows are
// made whether the mesh moves or not (they used to exist only with MOVING, and a coupled
// velocity condition on a fixed mesh wrote past them).
TEST_F(BcTerms, AVelocityConditionOnAFixedMeshHasItsTimeJacobians) {
    f->facts.moving = 0;
    const int32_t b = condition(bckind::velocity, "u*x");
    edge(b, {1, 2});
    analysis();
    const bcrec &bc = f->bcs[b];
    EXPECT_EQ(bc.coupled, 1);
    ASSERT_EQ(bc.time_jacobians.count, 2);
    for (int32_t l = 1; l <= 2; ++l) {
        ASSERT_EQ(bc.time_jacobians[l].count, 2);
        EXPECT_EQ(show(bc.time_jacobians[l][1]), "beta");
        EXPECT_EQ(show(bc.residual[l]), "(dt(u)-(u*x))");
        EXPECT_EQ(show(bc.jacobians[l][1]), "(beta*x)");
    }
}

// The listing names the compartment, the summary the position in the condition's list; a
// second analysis rebuilds the positions from the domain as it then is.
TEST_F(BcTerms, ListingAndSummaryNumberPositionsTheirOwnWay) {
    const int32_t b = condition(bckind::value, "5");
    edge(b, {2});
    fake.formulas_debug = 1;
    const std::string text = analysis();
    EXPECT_TRUE(has(text, "\nBC 1  REGION 2 SURFACE GALERKIN BC\n")) << text;
    EXPECT_TRUE(has(text, "\nBC 1  REGION 2  VARIABLE 2 BC JACOBIAN\n")) << text;
    EXPECT_TRUE(
        has(text, "\nSUMMARIZE BOUNDARY CONDITIONS\n\n"
                  "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n" +
                      std::string(70, '-') +
                      "\n"
                      "     1          1              Surf Galerkin          1         48\n"
                      "     1          1       Var  1 Surf Jacobian          1         48\n"
                      "     1          1       Var  2 Surf Jacobian          1         48\n"))
        << text;

    fake.domain.edges[1].compartments = {1, 3};
    fake.formulas_debug = 0;
    const std::string again = analysis();
    const bcrec &bc = f->bcs[b];
    ASSERT_EQ(bc.regions.length(), 2);
    EXPECT_EQ(bc.regions[2], 3);
    EXPECT_EQ(show(bc.residual[2]), "5");
    EXPECT_FALSE(has(again, "SURFACE GALERKIN BC"));
    EXPECT_TRUE(has(again, "     1          2       Var  2 Surf Jacobian          1         48\n"))
        << again;
}

// With CSE on, a repeated subexpression of a stored tree is defined once in the problem's
// table; with CSE off nothing is shared.
TEST_F(BcTerms, SharedSubexpressionsGoToTheProblemsTable) {
    f->facts.cse = 1;
    const int32_t b = condition(bckind::value, "sin(x*y) + cos(x*y)");
    edge(b, {1});
    analysis();
    const pvector &table = f->facts.cse_table;
    ASSERT_EQ(table.length(), 1);
    tree *residual = f->bcs[b].residual[1];
    EXPECT_EQ(table[1], static_cast<void *>(residual->child(1)->child(1)));
    EXPECT_TRUE(residual->child(2)->child(1)->is(treeops::subref));

    f->facts.cse = 0;
    analysis();
    EXPECT_EQ(show(f->bcs[b].residual[1]), "(sin((x*y))+cos((x*y)))");
}

// A value whose rate couples it only once its Jacobian is known: the row that the coupling
// rewrites is not shared, so every entry of the table is still a definition in a stored tree.
TEST_F(BcTerms, TheTableHoldsOnlyLiveDefinitions) {
    f->facts.cse = 1;
    const int32_t b = condition(bckind::value, "dt(u)*(sin(x*y) + cos(x*y))");
    edge(b, {1});
    analysis();
    const bcrec &bc = f->bcs[b];
    EXPECT_EQ(bc.coupled, 1);
    const pvector &table = f->facts.cse_table;
    for (int32_t i = 1; i <= table.length(); ++i)
        EXPECT_TRUE(static_cast<tree *>(table[i])->is(treeops::subdef)) << i;
    EXPECT_EQ(table.length(), 1); // the residual's x*y
}

// A script error part way through a condition ends the analysis with its message; what the
// build had made is freed (the sanitizer build shows a leak), and the next analysis of a
// mended script builds the condition whole.
TEST_F(BcTerms, AnErrorPartWayLeavesNothingHalfBuilt) {
    const int32_t b = bcs::new_bc(f->bcs);
    tree *formula = compose(treeops::mulop, tree_ptr(parse("u*x")),
                            tree_ptr(new tree(treeops::deltat, int16_t(0))))
                        .release();
    bcs::set_bc(f->bcs, b, exprtest::placed(formula), bckind::value, 1, 0);
    edge(b, {1});
    rt_exception e = exprtest::caught([&] { analysis(); });
    EXPECT_STREQ(e.message, "Can't Differentiate This Function");

    bcs::set_bc(f->bcs, b, exprtest::placed(parse("u*x")), bckind::value, 1, 0);
    analysis();
    EXPECT_EQ(show(f->bcs[b].residual[1]), "(u-(u*x))");
}

} // namespace
