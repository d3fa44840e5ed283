#include <memory>
#include <string>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/rtexception.h"
#include "expr/formulation/formulas.h"
#include "expr/evaluation/problemdata.h"
#include "expr/fakeproblem.h"
#include "expr/evaluation/trvntls.h"
#include "expr/rewriting/metric.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/scriptrun.h"
#include "script/rdtable.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/switches.h"

using namespace runtest;

namespace {

// SELECT items read by the real reader into run control's own records.
class SelectRun : public ScriptRun {};

TEST_F(SelectRun, TheScriptsSettingsReachTheProblemAndItsThread) {
    ASSERT_EQ(parse("SELECT ngrid 7.9 order 3 modes 4 stages 3 threads 2\n"
                    "  textsize 20 font 2 alias(x) = \"Depth\" nodelimit 1000\n"
                    "  cubic debug(mesh init=2) print(grid) delete(log) random_seed 5\n"
                    "END\n"),
              pdeparsed);
    pderec &p = *problem;
    EXPECT_EQ(p.select.ngrid, 7);
    EXPECT_EQ(p.select.order, 3);
    EXPECT_EQ(p.select.modes, 4);
    EXPECT_EQ(p.eigen, 1);
    EXPECT_EQ(p.stage_count, 3);
    EXPECT_EQ(thread->worker_count, 2);
    EXPECT_EQ(p.styles[0].textsize[0], 20);
    EXPECT_EQ(p.styles[0].textsize[1], 27);
    EXPECT_STREQ(p.alias[0].text, "Depth");
    EXPECT_EQ(p.select.node_limit, 1000);
    EXPECT_EQ(p.select.debug_mesh, 1);
    EXPECT_EQ(p.select.debug_init, 2);
    EXPECT_EQ(p.select.print_grid, 1);
    ASSERT_EQ(thread->delete_list.length, 1);
    EXPECT_STREQ(thread->delete_list.data[1].text, "log");

    // The next parse starts from the defaults again.
    ASSERT_EQ(parse("SELECT autohist\nEND\n"), pdeparsed);
    EXPECT_EQ(p.select.ngrid, 0);
    EXPECT_EQ(p.select.order, 2);
    EXPECT_EQ(p.select.node_limit, 40000000);
    EXPECT_EQ(p.select.autostage, 1);
    EXPECT_EQ(p.select.tgrowth, 1.1220184543019633);
    EXPECT_EQ(p.select.threads, 4);
    EXPECT_EQ(p.select.debug_init, 0);
    EXPECT_EQ(p.select.mesh.curvegrid, 1);
    EXPECT_EQ(p.select.featureplot, 255);
    EXPECT_EQ(p.eigen, 0);
    EXPECT_EQ(p.alias[0].length, 0);
    EXPECT_EQ(thread->worker_count, 4);
}

// RANDOM_SEED seeds the generator that RANDOM draws from: the same seed gives the same draws.
TEST_F(SelectRun, TheSameSeedGivesTheSameDraws) {
    std::vector<int32_t> draws;
    for (const char *seed : {"5", "5", "6"}) {
        ASSERT_EQ(parse(std::string("SELECT random_seed ") + seed +
                        " ngrid = random(1000000) nodelimit = random(1000000)\nEND\n"),
                  pdeparsed);
        draws.push_back(problem->select.ngrid);
        draws.push_back(problem->select.node_limit);
    }
    ranfstate expected;
    expected.seed(5);
    int32_t first = static_cast<int32_t>(1000000 * expected.next());
    int32_t second = static_cast<int32_t>(1000000 * expected.next());
    EXPECT_EQ(draws[0], first);
    EXPECT_EQ(draws[1], second);
    EXPECT_EQ(draws[2], first);
    EXPECT_EQ(draws[3], second);
    EXPECT_NE(draws[4], first);
}

TEST_F(SelectRun, DeletingTheScriptIsAScriptError) {
    write_file(path("job.pde"), "SELECT delete(pde)\nEND\n");
    try {
        control::parse_file(problem.get());
        ADD_FAILURE() << "no error";
    } catch (const rt_exception &e) {
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_STREQ(e.message, "DELETE cannot remove the script itself");
    }
    EXPECT_EQ(thread->delete_list.length, 0);
}

// A SELECT value written as an expression is evaluated by the problem's own evaluator, which
// reaches the record through its view.
TEST_F(SelectRun, ExpressionValuesAreEvaluatedThroughTheProblemRecord) {
    ASSERT_EQ(parse("SELECT ngrid = 3*2+1 nodelimit = 10^3 modes = 2\nEND\n"), pdeparsed);
    pderec &p = *problem;
    EXPECT_EQ(p.select.ngrid, 7);
    EXPECT_EQ(p.select.node_limit, 1000);
    EXPECT_EQ(p.select.modes, 2);
    ASSERT_NE(p.data, nullptr);
    EXPECT_EQ(p.evaluation_data(), p.data);
    EXPECT_EQ(p.data->problem, &p);
    EXPECT_EQ(p.data->formulation, p.formulation);
    ASSERT_NE(p.formulation, nullptr);
    EXPECT_EQ(p.data->params, &p.formulation->params);
}

// The expression layer's view of the record answers from the record itself; without a domain
// or a solution layer it answers as a problem without them.
TEST_F(SelectRun, TheExpressionLayerReadsTheRecordThroughItsView) {
    pderec &p = *problem;
    p.dimension = 2;
    p.field_vars = 3;
    p.global_vars = 1;
    p.select.moving = 1;
    problem_view &view = p;
    EXPECT_EQ(view.space_dimension(), 2);
    EXPECT_EQ(view.formulation_record(), p.formulation);
    EXPECT_EQ(view.parameter_table(), &p.formulation->params);
    EXPECT_EQ(view.current_stage(), 0); // no STAGES
    p.stage_count = 3;
    p.stage = 2;
    EXPECT_EQ(view.current_stage(), 2);
    EXPECT_TRUE(view.voljac_varies());
    EXPECT_EQ(view.field_count(), 3);
    EXPECT_EQ(view.global_count(), 1);
    EXPECT_FALSE(view.global_variable(3));
    EXPECT_TRUE(view.global_variable(4));
    // the record's own coordinate system, Cartesian until a script names another
    ASSERT_NE(view.coordinate_metric(), nullptr);
    EXPECT_EQ(view.coordinate_metric(), p.metric);
    EXPECT_EQ(p.metric->problem, &view);
    EXPECT_EQ(view.domain_facts().compartment_count(), 0);
    EXPECT_FALSE(view.fitting().differentiate_integrals());
    exprtest::fake_domain domain;
    domain.compartments = 2;
    p.domain_source = &domain;
    EXPECT_EQ(view.domain_facts().compartment_count(), 2);
    EXPECT_EQ(view.formulation_record()->compartment_count(), 2);
}

// A solver record binds its evaluators to the record's own view of the problem.
TEST_F(SelectRun, TheSolverRecordIsBoundToTheProblem) {
    ASSERT_EQ(parse("SELECT order 2\nEND\n"), pdeparsed);
    pderec &p = *problem;
    p.dimension = 2;
    trvnTLS *record = trvnTLS::create();
    ASSERT_NE(record, nullptr);
    trvnTLS::bind(record, &p);
    EXPECT_EQ(record->problem, &p);
    EXPECT_EQ(record->evaluators[0].data, p.data);
    trvnTLS::destroy(record);
}

} // namespace

// The equation analysis reads the sections' equation groups as its equation sets, and the
// switches as the script set them; the solver reads its nonlinear marks back.
TEST_F(SelectRun, TheAnalysisSeesTheEquationSetsAndSwitchesOfTheScript) {
    ASSERT_EQ(parse("SELECT cse off nonsymmetric\nEND\n"), pdeparsed);
    pderec &p = *problem;
    p.field_vars = 4;
    p.equation_groups = {{1, 2}, {3}};
    p.finally_group = {4};
    formulas &f = *p.formulation;
    EXPECT_TRUE(f.common_eqset(1, 2));
    EXPECT_FALSE(f.common_eqset(2, 3));
    EXPECT_TRUE(f.common_eqset(3, 3));
    EXPECT_FALSE(f.common_eqset(3, 4));
    EXPECT_TRUE(f.common_eqset(4, 4));

    f.facts.cse = 1;
    control::prepare_formulation(&p);
    EXPECT_EQ(f.facts.cse, 0);
    EXPECT_EQ(f.facts.upwind, 1);
    EXPECT_EQ(f.facts.symmetric, 0);
    ASSERT_GE(f.facts.variable_slots, 5);
    EXPECT_FALSE(p.nonlinear_in_analysis(3));
    f.facts.variables[3].nonlinear = 1;
    EXPECT_TRUE(p.nonlinear_in_analysis(3));
    EXPECT_FALSE(p.nonlinear_in_analysis(9));
}

TEST_F(SelectRun, TheScriptsFitRecordsReachTheFormulation) {
    ASSERT_EQ(parse("VARIABLES\n u\nDEFINITIONS\n total = INTEGRAL(u*u)\n"
                    "EQUATIONS\n u: div(grad(u)) + total + INTEGRAL(u*u) = 0\nEND\n"),
              pdeparsed);
    pderec &p = *problem;
    const fitting &fits = p.formulation->fits;
    ASSERT_EQ(fits.count, 1); // the two identical integrals share one record
    EXPECT_EQ(p.find_fit_tree(1, 0, 0), fits[1].expr);
    EXPECT_NE(fits[1].expr, nullptr);
    EXPECT_EQ(p.find_fit_tree(2, 0, 0), nullptr);
    EXPECT_FALSE(p.fit_uses_args(1));
}
