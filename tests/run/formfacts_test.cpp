#include <cstdio>
#include <cstdlib>
#include <string>

#include "baselib/runtime/threadcontext.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"
#include "run/control.h"
#include "run/scriptrun.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

using namespace runtest;

namespace {

// COORDINATES name: the system chosen by its keyword (the domain's own action is not part of
// these tests).
void choose_coordinates(parse_pde &r, parsevalue *v) {
    problem_fields f = rdexpr::fields_of(r);
    *f.dimension = metrics::get_metric(*f.metric, v[1].entry->name.text, 0, *f.coord_names);
    f.metric->angle = 2 * 3.141592653589793; // as the problem record sets it
}

// A tree as the listing prints it, without the closing rule.
std::string listing(tree *node) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    trees::print_tree(node, stream, nullptr);
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    const size_t rule = text.rfind("\n----");
    return rule == std::string::npos ? text : text.substr(0, rule + 1);
}

// Run control hands the problem record's facts to the formulation before each analysis.
class FormulationFacts : public ScriptRun {
protected:
    void SetUp() override {
        ScriptRun::SetUp();
        set_pde_handler(act_rdomain_coordspec0, choose_coordinates);
    }
    formdata &facts() { return problem->formulation->facts; }
    // The analysis with the equation builders, over one compartment.
    void analyze() {
        give_compartments(1);
        exprtest::chosen_steps steps;
        steps.equations = true;
        control::prepare_formulation(problem.get());
        FILE *saved = current_context()->debug;
        current_context()->debug = nullptr;
        problem->formulation->analyze_eq(problem.get(), steps);
        current_context()->debug = saved;
    }
};

const char *poisson = "VARIABLES u\nEQUATIONS\n u: div(grad(u)) = 1\nEND\n";

// An axisymmetric problem weighs its equations by the radius; a Cartesian one by nothing.
TEST_F(FormulationFacts, TheVolumeFactorOfACurvilinearSystem) {
    ASSERT_EQ(parse(std::string("COORDINATES ycylinder\n") + poisson), pdeparsed);
    ASSERT_NE(problem->metric->volume, nullptr);
    analyze();
    EXPECT_EQ(facts().volume_factor, problem->metric->volume);
    const equationrec &u = problem->formulation->equations[1];
    ASSERT_EQ(u.galerkin.count, 1);
    // the weak form of div(grad(u)) = 1 weighed by r: the fluxes r u_z and r u_r, the source r
    EXPECT_EQ(listing(u.galerkin[1]), "|     Neg |       + |  <V>.Y  |       * |    U.Y  \n"
                                      "                                        |      R  \n"
                                      "                    |  <V>.X  |       * |    U.X  \n"
                                      "                                        |      R  \n");
    EXPECT_EQ(listing(u.source[1]), "|    <V>  |      R  \n");

    TearDown();
    SetUp();
    ASSERT_EQ(parse(poisson), pdeparsed);
    control::prepare_formulation(problem.get());
    EXPECT_EQ(facts().volume_factor, nullptr);
}

// Natural boundary conditions are weighed by the surface factor in every system.
TEST_F(FormulationFacts, TheSurfaceFactorOfEverySystem) {
    for (const char *system : {"ycylinder", "cartesian2"}) {
        SCOPED_TRACE(system);
        TearDown();
        SetUp();
        ASSERT_EQ(parse(std::string("COORDINATES ") + system + "\n" + poisson), pdeparsed);
        control::prepare_formulation(problem.get());
        ASSERT_NE(problem->metric->div1, nullptr);
        EXPECT_EQ(facts().surface_factor, problem->metric->div1);
    }
}

const char *moving = "VARIABLES u xm = MOVE(x) ym = MOVE(y)\n"
                     "EQUATIONS\n u: div(grad(u)) = 1\n xm: div(grad(xm)) = 0\n"
                     " ym: div(grad(ym)) = 0\nEND\n";

// The variables declared with MOVE carry the mesh motion along their coordinates, and
// switch the moving mesh on.
TEST_F(FormulationFacts, TheMotionVariables) {
    ASSERT_EQ(parse(moving), pdeparsed);
    control::prepare_formulation(problem.get());
    EXPECT_EQ(facts().motion[0], 2);
    EXPECT_EQ(facts().motion[1], 3);
    EXPECT_EQ(facts().motion[2], 0);
    EXPECT_EQ(facts().moving, 1);

    TearDown();
    SetUp();
    ASSERT_EQ(parse(poisson), pdeparsed);
    control::prepare_formulation(problem.get());
    EXPECT_EQ(facts().motion[0], 0);
    EXPECT_EQ(facts().moving, 0);
}

TEST_F(FormulationFacts, TheMeshCoordinateOfEachVariable) {
    ASSERT_EQ(parse(moving), pdeparsed);
    control::prepare_formulation(problem.get());
    ASSERT_GE(facts().variable_slots, 4);
    EXPECT_EQ(facts().variables[1].mesh_coordinate, 0);
    EXPECT_EQ(facts().variables[2].mesh_coordinate, 1);
    EXPECT_EQ(facts().variables[3].mesh_coordinate, 2);
}

// Where the script states an equation in a compartment, an equation without a variable there
// is an error; elsewhere it is no equation at all.
TEST_F(FormulationFacts, TheEquationsStatedPerCompartment) {
    ASSERT_EQ(parse(poisson), pdeparsed);
    problem->stated_equations.Create(1, 1);
    problem->stated_equations[1].create(2, 2);
    problem->stated_equations[1].fill(0);
    problem->stated_equations[1][2] = 1;
    control::prepare_formulation(problem.get());
    EXPECT_FALSE(facts().stated_explicitly(1, 1));
    EXPECT_TRUE(facts().stated_explicitly(1, 2));
}

// The HALT condition reaches the formulation, which lists the global records it uses.
TEST_F(FormulationFacts, TheHaltCondition) {
    ASSERT_EQ(parse(poisson), pdeparsed);
    EXPECT_EQ(facts().halt, nullptr);
    problem->halt_condition =
        compose(treeops::gtrop, tree_ptr(new tree(treeops::tcoord, int16_t(0))),
                tree_ptr(new tree(2.0)))
            .release();
    control::prepare_formulation(problem.get());
    EXPECT_EQ(facts().halt, problem->halt_condition);
}

} // namespace
