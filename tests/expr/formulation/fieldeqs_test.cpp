#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evalfixture.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/trees/treecompare.h"

using namespace exprtest;

namespace {

class FieldEquations : public ::testing::Test {
protected:
    // A 2D problem of one or two compartments whose field variables all share the leading
    // equation set.
    fake_problem fake;
    std::unique_ptr<formulas> f;

    problem_view *pde() { return &fake; }

    void SetUp() override {
        fake.fields = 1;
        fake.domain.compartments = 1;
        fake.set_of_var.assign(16, 0);
        f = std::make_unique<formulas>(pde());
        fake.formulation = f.get();
    }
    void TearDown() override { f.reset(); }

    // The equations of variables 1, 2, ... in the test notation (u, v, w).
    void equations(std::initializer_list<const char *> texts) {
        int32_t i = 0;
        for (const char *text : texts) {
            ++i;
            eqns::new_equation(f->equations);
            f->equations.set_equation(i, placed(parse(text)));
        }
        fake.fields = i;
        f->facts.size_variables(i);
    }
    // Builds with the debug file captured; returns the listing. A script error is raised
    // again once the capture is closed.
    std::string build() {
        return exprtest::debug_written([&] {
            f->build_equations();
            f->summarize_equations();
        });
    }
    equationrec &eq(int32_t e) { return f->equations[e]; }
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---- shapes -------------------------------------------------------------------------------

// -div(grad(u)) = x*y: the source is the integral of the right side, the volume residual the
// integral of grad(u) against the gradient of the test function, the natural boundary term
// minus the normal flux, and the Jacobian the stiffness integrand.
TEST_F(FieldEquations, PoissonTreesHaveTheWeakFormShapes) {
    equations({"-div(grad(u)) - x*y"});
    build();
    equationrec &e = eq(1);
    ASSERT_EQ(e.galerkin.count, 1);
    EXPECT_EQ(show(e.source[1]), "integral((x*y))");
    // Each flux integral is weighted by the test function's derivative along the direction
    // in which its integrand differentiates u.
    const tree *g = e.galerkin[1];
    EXPECT_EQ(show(g), "(integral(u_y)+integral(u_x))");
    ASSERT_TRUE(g->is(treeops::addop));
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(g->child(i)->slot(1), g->child(i)->child(1)->slot(1));
    EXPECT_EQ(show(e.surface[1]), "-((bintegral(u_y)+bintegral(u_x)))");
    const tree *b = e.surface[1]->child(1);
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(b->child(i)->slot(1), b->child(i)->child(1)->slot(1));
    EXPECT_EQ(show(e.volume_jacobians[1][1]), "(integral(beta_y)+integral(beta_x))");
    EXPECT_EQ(show(e.surface_jacobians[1][1]), "-((bintegral(beta_y)+bintegral(beta_x)))");
    EXPECT_EQ(show(e.lhs[1]), "-((dx(dx(u))+dy(dy(u))))");
    // No time residual in a steady problem; linear, symmetric, not a point equation.
    EXPECT_EQ(e.time_galerkin.count, 0);
    EXPECT_EQ(f->facts.variable(1).nonlinear, 0);
    EXPECT_EQ(f->facts.symmetric, 1);
    EXPECT_EQ(f->facts.point_equation_count, 0);
    // The bases count the trees before sharing; without CSE they are the stored counts.
    EXPECT_EQ(e.galerkin_base[1], trees::node_count(g));
    EXPECT_EQ(e.volume_jacobian_base[1][1], trees::node_count(e.volume_jacobians[1][1]));
}

// ---- Jacobian = derivative of the residual --------------------------------------------------

// The fixture's cell 1 with two field variables u and v (w stays the third, active there) and
// quadrature points placed; nodal values are drawn at random.
struct element_check : evaltest::triangle_problem {
    element_check() {
        data.var_global[2] = 0;
        now[2].resize(4, 4);
        deriv[2].resize(4, 4);
        ev.bind_data(data);
        ev.setup(elem, at, mesh);
        load(1, 0.25, 0.25);
        ev.quadrate(2, 3);
        ev.cell_quadrature(elem, elem.basis);
        ev.face_quadrature(elem);
    }
    void randomize(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(0.5, 1.5);
        for (int v = 1; v <= 3; ++v)
            for (int i = 1; i <= 4; ++i) {
                now[v][i] = value(random);
                deriv[v][i] = value(random) - 1;
            }
    }
    int face = 0; // 0: the cell integrals; else the surface integrals along that face
    dvector residual(tree *node) {
        dvector out;
        if (face)
            ev.face_basis_integral(out, node, face);
        else
            ev.cell_basis_integral(out, node);
        return out;
    }
    // The largest difference between the Jacobian tree's element matrix and the central
    // difference, by the nodal values of variable v (its rates when rates is set), of the sum
    // of the residual trees; relative to the matrix's size.
    double mismatch(std::vector<tree *> residuals, tree *jacobian, int32_t v, bool rates) {
        dmatrix m;
        if (face)
            ev.face_matrix_integral(m, jacobian, face);
        else
            ev.vol_jacobian(m, jacobian);
        dvector2 &set = rates ? deriv : now;
        auto total = [&] {
            std::vector<double> sum(size_t(elem.nodes) + 1, 0.0);
            for (tree *r : residuals) {
                dvector part = residual(r);
                for (int i = 1; i <= elem.nodes; ++i)
                    sum[size_t(i)] += part[i];
            }
            return sum;
        };
        const double h = 1e-6;
        double worst = 0, scale = 1e-12;
        for (int j = 1; j <= elem.nodes; ++j) {
            double &nodal = set[v][elem.node_numbers[j]];
            const double kept = nodal;
            nodal = kept + h;
            std::vector<double> up = total();
            nodal = kept - h;
            std::vector<double> down = total();
            nodal = kept;
            for (int i = 1; i <= elem.nodes; ++i) {
                const double fd = (up[size_t(i)] - down[size_t(i)]) / (2 * h);
                const double exact = m.rows() >= i && m.cols() >= j ? m(i, j) : 0;
                worst = std::max(worst, std::fabs(fd - exact));
                scale = std::max(scale, std::fabs(exact));
            }
        }
        return worst / scale;
    }
};

struct jacobian_case {
    const char *name;
    std::vector<const char *> equations;
    bool time_dependent;
    bool first_parts;
    bool nonlinear;                      // variable 1 is marked nonlinear
    bool moving = false;                 // v and w carry the mesh motion along x and y
    const char *volume_factor = nullptr; // of a coordinate system that is not Cartesian
};

// Steady problems: the volume and surface Jacobians are the derivatives of the volume and
// surface residuals by the nodal values. Time-dependent ones: the time Jacobians are those of the
// time residual by the nodal rates. On a moving mesh the two residuals hold the mesh-velocity terms
// between them, so both Jacobians are derivatives of their sum, by values and by rates.
TEST_F(FieldEquations, JacobiansAreTheDerivativesOfTheResiduals) {
    const jacobian_case cases[] = {
        {"poisson", {"-div(grad(u)) - (x + 1)"}, false, false, false},
        {"nonlinear diffusion", {"-div((1 + u^2)*grad(u)) + u^3 - 2"}, false, false, true},
        {"coupled",
         {"-div(grad(u)) + u*v - 1", "-div((1 + u)*grad(v)) + v - u^2"},
         false,
         false,
         true},
        {"convection", {"dot(vector(1 + u, 2, 0), grad(u)) - div(grad(u))"}, false, false, true},
        {"convection by parts",
         {"dot(vector(1 + u, 2, 0), grad(u)) - div(grad(u))"},
         false,
         true,
         true},
        {"time dependent", {"(1 + u^2)*dt(u) - div(u*grad(u)) + sin(u)"}, true, false, true},
        {"coupled time dependent",
         {"-div(exp(u*v)*grad(u)) + exp(u*v)", "u*dt(v) - div(grad(v)) + exp(u*v)*u"},
         true,
         false,
         true},
        {"curvilinear", {"-div(u*grad(u)) + u^2 - 1"}, false, false, true, false, "x + 1"},
        {"moving mesh",
         {"(1 + u^2)*dt(u) - div(grad(u)) + u*v", "-div(grad(v))", "-div(grad(w))"},
         true,
         false,
         true,
         true},
    };
    for (const jacobian_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (size_t i = 0; i < c.equations.size(); ++i) {
            eqns::new_equation(f->equations);
            f->equations.set_equation(int32_t(i) + 1, placed(parse(c.equations[i])));
        }
        fake.fields = int32_t(c.equations.size());
        f->facts.size_variables(fake.fields);
        f->facts.time_dependent = c.time_dependent;
        f->facts.firstparts = c.first_parts;
        tree_ptr factor(c.volume_factor ? placed(parse(c.volume_factor)) : nullptr);
        f->facts.volume_factor = factor.get();
        if (c.moving) {
            f->facts.moving = 1;
            f->facts.motion[0] = 2;
            f->facts.motion[1] = 3;
            f->facts.variable(2).mesh_coordinate = 1;
            f->facts.variable(3).mesh_coordinate = 2;
        }
        build();
        f->facts.volume_factor = nullptr;
        EXPECT_EQ(f->facts.variable(1).nonlinear, c.nonlinear ? 1 : 0);
        if (c.volume_factor) {
            const std::string g = show(eq(1).galerkin[1]);
            EXPECT_TRUE(has(g, "*x)")) << g; // the factor is in the residual
        }

        element_check p;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            p.randomize(seed);
            for (int32_t e = 1; e <= fake.fields; ++e)
                for (int32_t v = 1; v <= fake.fields; ++v) {
                    equationrec &q = eq(e);
                    ASSERT_NE(q.volume_jacobians[1][v], nullptr) << e << "," << v;
                    std::vector<tree *> spatial{q.galerkin[1]}, timed;
                    if (c.time_dependent) {
                        ASSERT_EQ(q.time_galerkin.count, 1);
                        timed.push_back(q.time_galerkin[1]);
                    }
                    if (c.moving) {
                        spatial.push_back(q.time_galerkin[1]);
                        timed.push_back(q.galerkin[1]);
                    }
                    EXPECT_LT(p.mismatch(spatial, q.volume_jacobians[1][v], v, false), 1e-6)
                        << "equation " << e << " variable " << v << "\n"
                        << show(q.galerkin[1]) << "\n"
                        << show(q.volume_jacobians[1][v]);
                    // The natural boundary term along the faces x = 0 and y = 0.
                    for (p.face = 1; p.face <= 2; ++p.face)
                        EXPECT_LT(p.mismatch({q.surface[1]}, q.surface_jacobians[1][v], v, false),
                                  1e-6)
                            << "face " << p.face << " equation " << e << " variable " << v << "\n"
                            << show(q.surface[1]) << "\n"
                            << show(q.surface_jacobians[1][v]);
                    p.face = 0;
                    if (!c.time_dependent) continue;
                    EXPECT_LT(p.mismatch(timed, q.time_jacobians[1][v], v, true), 1e-6)
                        << "equation " << e << " variable " << v << "\n"
                        << show(q.time_galerkin[1]) << "\n"
                        << show(q.time_jacobians[1][v]);
                }
        }
    }
    // The moving mesh's Lagrange term is the mesh velocity's convection of the rate term.
    EXPECT_EQ(show(eq(1).lagrange[1]), "integral(((sqr(u)+1)*((dt(?)*u_y)+(dt(?)*u_x))))");
    EXPECT_EQ(f->facts.symmetric, 0);
}

// With CSE on, each integrand is shared inside: exp(u^2) is computed once per quadrature point
// in the volume residual and in its Jacobian. The summary shows the trees' sizes before and
// after, and the shared trees give the element vectors and matrices the unshared ones give.
TEST_F(FieldEquations, SharingInsideIntegrandsKeepsTheElementValues) {
    const char *equation = "-div(exp(u*u)*grad(u)) + exp(u*u)*sin(exp(u*u)) - x*exp(u*u)";
    struct built {
        dvector residual, surface;
        dmatrix jacobian, surface_jacobian;
    };
    auto element_values = [&](element_check &p) {
        equationrec &q = eq(1);
        built b;
        b.residual = p.residual(q.galerkin[1]);
        p.ev.vol_jacobian(b.jacobian, q.volume_jacobians[1][1]);
        p.face = 1;
        b.surface = p.residual(q.surface[1]);
        p.ev.face_matrix_integral(b.surface_jacobian, q.surface_jacobians[1][1], 1);
        p.face = 0;
        return b;
    };
    std::vector<built> unshared;
    equations({equation});
    build();
    EXPECT_EQ(f->facts.cse_table.length(), 0);
    element_check p;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        p.randomize(seed);
        unshared.push_back(element_values(p));
    }

    TearDown();
    SetUp();
    f->facts.cse = 1;
    equations({equation});
    const std::string text = build();
    // exp(u^2) once in the body integrand, u and exp(u^2) once in the Jacobian's
    for (const char *line :
         {"     1          1                   Galerkin         29           26         1248\n",
          "     1          1       Var  1      Jacobian         84           69         3312\n"})
        EXPECT_TRUE(has(text, line)) << line << text;
    EXPECT_GT(f->facts.cse_table.length(), 0);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        p.randomize(seed);
        const built shared = element_values(p);
        const built &plain = unshared[seed - 1];
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(shared.residual[i], plain.residual[i]) << i;
            EXPECT_EQ(shared.surface[i], plain.surface[i]) << i;
            for (int j = 1; j <= 3; ++j) {
                EXPECT_EQ(shared.jacobian(i, j), plain.jacobian(i, j)) << i << "," << j;
                EXPECT_EQ(shared.surface_jacobian(i, j), plain.surface_jacobian(i, j))
                    << i << "," << j;
            }
        }
    }
}

// ---- upwinding ------------------------------------------------------------------------------

// The velocity holds the coefficients of the first derivatives of the equation's own variable
// (one per dimension), the diffusion the sum of those of its second derivatives; a term of
// another unknown contributes to neither.
TEST_F(FieldEquations, UpwindTermsTakeTheOwnVariablesConvectionAndDiffusion) {
    struct upwind_case {
        const char *name;
        const char *equation; // of u; v's equation is v = 0
        const char *velocity; // empty: no convection of u, nothing built for it
        const char *residual;
        const char *jacobian; // by u
        const char *diffusion;
    };
    const upwind_case cases[] = {
        {"convection, diffusion and a reaction",
         "dot(vector(2, 3*u, 0), grad(u)) - div(grad(u)) + u", "vector(2,(3*u))",
         "(u+((3*(u*u_y))+(2*u_x)))", "(beta+((3*((u*beta_y)+(beta*u_y)))+(2*beta_x)))", "-2"},
        {"pure diffusion", "-div((1 + u)*grad(u))", "", "", "", "-(((1+u)+(1+u)))"},
        {"convection of another variable", "dot(vector(2, 3, 0), grad(v)) - div(grad(u))", "", "",
         "", "-2"},
        // The y diffusion is that of v: it must not be summed into u's.
        {"diffusion of another variable", "dot(vector(2, 3, 0), grad(u)) - dx(dx(u)) - dy(dy(v))",
         "vector(2,3)", "((3*u_y)+(2*u_x))", "((3*beta_y)+(2*beta_x))", "-1"},
    };
    for (const upwind_case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        equations({c.equation, "v"});
        f->facts.upwind = 1;
        build();
        const equationrec &e = eq(1);
        const bool convected = *c.velocity != 0;
        EXPECT_EQ(f->facts.variable(1).upwind_done, convected ? 1 : 0);
        ASSERT_EQ(e.upwind_diffusion.count, 1);
        EXPECT_EQ(show(e.upwind_diffusion[1]), c.diffusion);
        if (!convected) {
            EXPECT_EQ(e.upwind_residual.count, 0);
            EXPECT_EQ(e.upwind_velocity.count, 0);
            continue;
        }
        ASSERT_EQ(e.upwind_velocity.count, 1);
        EXPECT_EQ(show(e.upwind_velocity[1]), c.velocity);
        EXPECT_EQ(e.upwind_velocity[1]->arity, 2);
        EXPECT_EQ(show(e.upwind_residual[1]), c.residual);
        ASSERT_EQ(e.upwind_jacobians.count, 1);
        EXPECT_EQ(show(e.upwind_jacobians[1][1]), c.jacobian);
        EXPECT_EQ(show(e.upwind_jacobians[1][2]), "0");
        // The Jacobian is the residual's derivative by the nodal values, at a point.
        element_check p;
        p.randomize(4);
        p.ev.point = &p.ev.cell_points[2];
        p.ev.point_index = 2;
        dvector exact;
        p.ev.basis_array_value(exact, e.upwind_jacobians[1][1], nullptr);
        ASSERT_EQ(exact.length(), 3);
        const double h = 1e-6;
        for (int j = 1; j <= 3; ++j) {
            double &nodal = p.now[1][p.elem.node_numbers[j]];
            const double kept = nodal;
            nodal = kept + h;
            const double up = p.ev.value(e.upwind_residual[1]);
            nodal = kept - h;
            const double down = p.ev.value(e.upwind_residual[1]);
            nodal = kept;
            EXPECT_NEAR((up - down) / (2 * h), exact[j], 1e-6) << j;
        }
    }
    // A moving mesh builds no upwind terms, whatever UPWIND says.
    TearDown();
    SetUp();
    equations({cases[0].equation});
    f->facts.upwind = 1;
    f->facts.moving = 1;
    build();
    EXPECT_EQ(eq(1).upwind_velocity.count, 0);
    EXPECT_EQ(eq(1).upwind_diffusion.count, 0);
    EXPECT_EQ(f->facts.variable(1).upwind_done, 0);
}

// ---- listing and summary --------------------------------------------------------------------

TEST_F(FieldEquations, ListingFollowsTheLevelAndTheSummaryIsAlwaysWritten) {
    std::vector<std::unique_ptr<idrec>> names;
    for (const char *name : {"K", "UNUSED"}) {
        names.push_back(std::make_unique<idrec>(bstring(name)));
        const int32_t index = f->params.new_param(names.back().get());
        names.back()->define(idkind::Parameter, index, 0, 0, nullptr);
        params::define_param(f->params, index, 0, 0, placed(parse("3")));
    }
    set_infix_params({"K", "UNUSED"});
    equations({"-div(K*grad(u)) - x*y"});
    set_infix_params({});
    fake.variables = {"", "u"};

    const char *summary =
        "\nSUMMARIZE EQUATIONS\n\n"
        "                                                    BASE         CSE\n"
        " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n"
        "----------------------------------------------------------------------------------\n"
        "     1          1                     Source          3            4          192\n"
        "     1          1                   Galerkin          9            9          432\n"
        "     1          1       Var  1      Jacobian          9            9          432\n"
        "     1          1              Surf Galerkin         10           10          480\n"
        "     1          1       Var  1 Surf Jacobian         10           10          480\n"
        "\nEQUATION 1 PARAMETER DEPENDENCIES:\n K              \n";
    const std::string quiet = build();
    EXPECT_EQ(quiet, summary);
    EXPECT_EQ(f->params.used.find(1), 1); // K is used, UNUSED is not
    EXPECT_EQ(f->params.used.find(2), 0);

    fake.formulas_debug = 1;
    const std::string one = build();
    EXPECT_TRUE(has(one, "\n===============================\n     EQUATION 1  u\n"
                         "===============================\n"))
        << one;
    for (const char *caption :
         {"REGION 1 SOURCE[1]", "REGION 1 GALERKIN INTEGRAL[1]", "REGION 1 SURFACE GALERKIN[1]",
          "REGION 1 VOLUME JACOBIAN[1][1]", "REGION 1 SURFACE JACOBIAN[1][1]"})
        EXPECT_TRUE(has(one, caption)) << caption;
    EXPECT_FALSE(has(one, "RAW VOLUME JACOBIAN"));
    EXPECT_FALSE(has(one, "CSE GALERKIN"));
    EXPECT_TRUE(has(one, summary));

    fake.formulas_debug = 2;
    const std::string two = build();
    for (const char *caption :
         {"REGION 1 RAW VOLUME JACOBIAN[1][1]", "REGION 1 CSE VOLUME JACOBIAN[1][1]",
          "REGION 1 CSE GALERKIN INTEGRAL[1]", "REGION 1 CSE SURFACE GALERKIN[1]"})
        EXPECT_TRUE(has(two, caption)) << caption;
    // A second analysis replaced the trees of the first: the same summary.
    EXPECT_TRUE(has(two, summary));
}

// ---- problem facts, sets, compartments and errors ---------------------------------------------

TEST_F(FieldEquations, FlagsFollowTheTermsOfEachEquation) {
    struct flag_case {
        const char *equation;
        bool point;     // POINTEQS survives
        bool symmetric; // no first-order term
    };
    const flag_case cases[] = {
        {"u - x", true, true},
        {"u^2 - sin(x)", true, true},
        {"-div(grad(u)) + u", false, true},
        {"dx(u) + u", false, false},
    };
    for (const flag_case &c : cases) {
        SCOPED_TRACE(c.equation);
        TearDown();
        SetUp();
        equations({c.equation});
        f->facts.pointeqs = 1;
        f->facts.pointerrs = 1;
        build();
        EXPECT_EQ(f->facts.variable(1).point_equation, c.point ? 1 : 0);
        EXPECT_EQ(f->facts.variable(1).point_error, c.point ? 1 : 0);
        EXPECT_EQ(f->facts.point_equation_count, c.point ? 1 : 0);
        EXPECT_EQ(f->facts.symmetric, c.symmetric ? 1 : 0);
    }
}

TEST_F(FieldEquations, JacobiansOnlyWithinTheEquationSet) {
    // u leads, v is solved after THEN: their equations do not couple in the Jacobians.
    fake.thens = 1;
    fake.set_of_var = {-1, 0, 1};
    equations({"-div(grad(u)) + u*v", "-div(v*grad(v)) + u"});
    f->facts.time_dependent = 1;
    build();
    EXPECT_NE(eq(1).volume_jacobians[1][1], nullptr);
    EXPECT_EQ(eq(1).volume_jacobians[1][2], nullptr);
    EXPECT_EQ(eq(1).surface_jacobians[1][2], nullptr);
    EXPECT_EQ(eq(2).volume_jacobians[1][1], nullptr);
    EXPECT_NE(eq(2).volume_jacobians[1][2], nullptr);
    // v in u's Jacobian comes from another set: u stays linear; v's own does not.
    EXPECT_EQ(f->facts.variable(1).nonlinear, 0);
    EXPECT_EQ(f->facts.variable(2).nonlinear, 1);
    // Without time terms a time-dependent problem still gets a zero time residual.
    ASSERT_EQ(eq(1).time_galerkin.count, 1);
    EXPECT_EQ(show(eq(1).time_galerkin[1]), "0");
    EXPECT_EQ(show(eq(1).time_jacobians[1][1]), "0");
    EXPECT_EQ(eq(1).time_jacobians[1][2], nullptr);
}

TEST_F(FieldEquations, CompartmentsAreFilteredAndEmptyEquationsReported) {
    fake.domain.kind = {0, 0, 1, 0, 0}; // 2 excluded, 3 skipped
    fake.domain.skip = {false, false, false, true, false};
    fake.domain.compartments = 4;
    equations({"-div(grad(u))", "x - 1"});
    build();
    for (int32_t r : {1, 4})
        EXPECT_EQ(show(eq(1).galerkin[r]), "(integral(u_y)+integral(u_x))") << r;
    for (int32_t r : {2, 3}) {
        EXPECT_EQ(eq(1).galerkin[r], nullptr) << r;
        EXPECT_EQ(eq(1).source[r], nullptr) << r;
    }
    // An equation without unknowns is empty: zero where the script does not state it.
    EXPECT_EQ(show(eq(2).galerkin[1]), "0");
    EXPECT_EQ(show(eq(2).source[1]), "integral(0)");

    f->facts.explicit_equations.Create(2, 2);
    f->facts.explicit_equations[2].create(4, 4);
    f->facts.explicit_equations[2][4] = 1;
    rt_exception e = caught([&] { build(); });
    EXPECT_STREQ(e.message, "Equation is Empty in REGION 4");
}

// Alone or beside lower-order terms (which the order split files together with the
// second-order ones), a third derivative is refused rather than integrated into a flux that
// the elements cannot represent.
TEST_F(FieldEquations, ThirdOrderEquationsAreRefused) {
    for (const char *text : {"dx(dx(dx(u)))", "dx(dx(dx(u))) - div(grad(u)) + u"}) {
        SCOPED_TRACE(text);
        TearDown();
        SetUp();
        equations({text});
        rt_exception e = caught([&] { build(); });
        EXPECT_STREQ(e.message, "Tervane cannot model third order equations");
    }
}

// An equation refused part way through its analysis leaves nothing behind once the
// formulation is gone: every tree taken by a failed rewrite is freed.
TEST_F(FieldEquations, ARefusedEquationLeavesNoTrees) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"integral(u) - div(grad(u))",
         "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Integral)"},
        {"dx(dx(dx(u)))", "Tervane cannot model third order equations"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        const uint64_t before = exprtest::bytes_now();
        SetUp();
        equations({c.text});
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { build(); });
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(e.message, c.message);
        TearDown();
        EXPECT_EQ(exprtest::bytes_now(), before);
        SetUp();
    }
}

} // namespace
