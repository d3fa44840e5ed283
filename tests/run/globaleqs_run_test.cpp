#include <memory>
#include <string>
#include <vector>

#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/tree.h"
#include "run/scriptrun.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/switches.h"

using namespace runtest;

namespace {

// A tree in prefix form: operator names, constants and variable numbers.
std::string text_of(const tree *node) {
    if (!node) return "null";
    if (node->is(treeops::realzero)) return "0";
    if (node->is(treeops::realval)) {
        char number[32];
        snprintf(number, sizeof number, "%g", node->value);
        return number;
    }
    std::string text = treeop_name(node->op);
    if (node->group == leafop) return text + std::to_string(node->index);
    text += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        text += (i > 1 ? "," : "") + text_of(node->child(i));
    return text + ")";
}

// A script read by the real reader and analysed with the builders of global equations and
// initial values, on a domain of two compartments.
class GlobalsRun : public ScriptRun {
protected:
    void SetUp() override {
        ScriptRun::SetUp();
        give_compartments(2);
        steps.scalars = steps.constraints = steps.init = true;
    }
    // The analysis with those builders, as run control prepares it.
    void analyze() {
        control::prepare_formulation(problem.get());
        problem->formulation->analyze_eq(problem.get(), steps);
    }
    exprtest::chosen_steps steps;
};

TEST_F(GlobalsRun, AScriptsGlobalEquationAndInitialValuesAreBuilt) {
    ASSERT_EQ(parse("VARIABLES u\n"
                    "GLOBAL VARIABLES g\n"
                    "DEFINITIONS k = 2\n"
                    "INITIAL VALUES u = k*3\n"
                    "EQUATIONS\n"
                    " u: div(grad(u)) = 0\n"
                    " g: dt(g) = k*u + g*g\n"
                    "END\n"),
              pdeparsed);
    pderec &p = *problem;
    ASSERT_EQ(p.field_vars, 1);
    ASSERT_EQ(p.global_vars, 1);
    analyze();
    formulas &f = *p.formulation;
    ASSERT_EQ(f.globals.count, 1);
    const constraintrec &g = f.globals[1];
    EXPECT_EQ(text_of(g.time_residual), "vardot2");
    ASSERT_EQ(g.time_jacobians.count, 1);
    EXPECT_EQ(text_of(g.time_jacobians[1]), "1");
    EXPECT_EQ(text_of(g.spatial_residual), "negateop(addop(mulop(2,varble1),square(varble2)))");
    ASSERT_EQ(g.region_jacobians.count, 2);
    const std::string beta = "febasis" + std::to_string(p.solution_basis);
    for (int32_t r = 1; r <= 2; ++r) {
        EXPECT_EQ(text_of(g.region_jacobians[r][1]), "negateop(mulop(2," + beta + "))") << r;
        EXPECT_EQ(text_of(g.region_jacobians[r][2]), "negateop(mulop(2,varble2))") << r;
    }
    // the global's Jacobian by itself depends on it
    EXPECT_EQ(f.facts.variables[2].nonlinear, 1);
    EXPECT_EQ(f.facts.variables[1].nonlinear, 0);
    ASSERT_EQ(f.initial_terms.count, 2);
    EXPECT_EQ(text_of(f.initial_terms[1][1]), "6");
    EXPECT_EQ(text_of(f.initial_terms[2][2]), "0");
}

} // namespace

namespace {

// The integral of a constraint, its integrand differentiated into a fourth direction of a
// variable (through a definition that holds two), is a script error at the variable's place
// when its fit record is built, not an internal one.
TEST_F(GlobalsRun, AFourthDerivativeInAConstraintsIntegralIsAScriptError) {
    ASSERT_EQ(parse("VARIABLES u, w\n"
                    "DEFINITIONS f = div(u*grad(w))\n"
                    "EQUATIONS\n"
                    " u: div(grad(u)) = 0\n"
                    " w: div(grad(w)) = 6\n"
                    "CONSTRAINTS\n"
                    " integral(dxx(f)) = 1\n"
                    "END\n"),
              pdeparsed);
    steps.fits = true;
    try {
        analyze();
        ADD_FAILURE() << "analysed";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_STREQ(e.message, "TOO MANY DERIVATIVES");
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 2);
    }
}

} // namespace
