#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "expr/records/eqnrec.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/tree.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/treeprint.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/scriptrun.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/switches.h"

using namespace runtest;

namespace {

// A script read by the real reader, its equations built by the analysis of its problem record
// in one included compartment.
class FieldEquationsRun : public ScriptRun {
protected:
    // The whole analysis, over one compartment.
    void analyze() {
        give_compartments(1);
        problem->dimension = 2;
        control::prepare_formulation(problem.get());
        problem->formulation->analyze_eq(problem.get());
    }
};

std::string listing(tree *node) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    trees::print_tree(node, stream, nullptr);
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    const size_t rule = text.rfind("\n----");
    return rule == std::string::npos ? text : text.substr(0, rule + 1); // without the closing rule
}

TEST_F(FieldEquationsRun, AScriptsEquationsBecomeResidualsAndJacobians) {
    ASSERT_EQ(parse("VARIABLES u, v\n"
                    "DEFINITIONS k = 2\n"
                    "EQUATIONS\n"
                    " u: div(k*grad(u)) + x = v\n"
                    " v: v = 1\n"
                    "END\n"),
              pdeparsed);
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    FILE *saved_debug = current_context()->debug;
    current_context()->debug = stream;
    analyze();
    current_context()->debug = saved_debug;
    fclose(stream);
    const std::string text(buffer, size);
    free(buffer);

    // v - 1 = 0: the volume residual of v against the source 1; u couples to v through -v.
    formulas &f = *problem->formulation;
    equationrec &u = f.equations[1], &v = f.equations[2];
    ASSERT_EQ(u.galerkin.count, 1);
    EXPECT_EQ(listing(v.galerkin[1]), "|    <V>  |      V  \n");
    EXPECT_EQ(listing(v.source[1]), "|    <V>  |  1.00000\n");
    EXPECT_EQ(listing(u.volume_jacobians[1][2]), "|     Neg |    <V>  |  BETA#5 \n");
    // k is replaced by its value in the stiffness integrand.
    EXPECT_EQ(listing(u.volume_jacobians[1][1]),
              "|     Neg |       + |  <V>.Y  |       * |BETA.Y#5 \n"
              "                                        |  2.00000\n"
              "                    |  <V>.X  |       * |BETA.X#5 \n"
              "                                        |  2.00000\n");
    EXPECT_NE(text.find("     1          1       Var  2      Jacobian          3            3"
                        "          144\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nEQUATION 1 PARAMETER DEPENDENCIES:\n K"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEQUATION 2 PARAMETER DEPENDENCIES:\n\n"), std::string::npos) << text;
    EXPECT_EQ(f.facts.variable(1).nonlinear, 0);
    EXPECT_EQ(f.facts.variable(2).nonlinear, 0);
}

} // namespace

namespace {

// A script error part way through the build of an equation (in the vector operators, in the
// differentiation of the residual, in a differentiated point value, after the time part) is
// reported at its place in the script; the trees the build was rewriting are freed (the
// sanitizer build finds what is kept).
TEST_F(FieldEquationsRun, ScriptErrorsPartWayThroughTheBuildLoseNothing) {
    struct row {
        const char *script;
        const char *message;
        int32_t line;
    } rows[] = {
        {"VARIABLES u\nEQUATIONS\n u: div(u - u*grad(u)) = 0\nEND\n",
         "Divergence requires a Vector argument", 3},
        {"VARIABLES u\nEQUATIONS\n u: div(grad(u)) + dx(VAL(u, 0.5, 0.5)) = 0\nEND\n",
         "VAL cannot be differentiated.", 3},
        {"VARIABLES u, v\nDEFINITIONS q = EVAL(div(u*grad(v)), 0.2, 0.3)\n"
         "EQUATIONS\n u: div(grad(u)) + div(u*grad(q)) = 0\n v: div(grad(v)) = 0\nEND\n",
         "TOO MANY DERIVATIVES", 2},
        // on a moving mesh the time part has passed Jacobian terms on when the space part fails
        {"SELECT moving on\nVARIABLES u\nEQUATIONS\n u: div(grad(u)) + dxx(dxx(u)) = dt(u*u)\n"
         "END\n",
         "Tervane cannot model third order equations", 4},
    };
    for (const row &r : rows) {
        make_problem();
        ASSERT_EQ(parse(r.script), pdeparsed) << r.script;
        try {
            analyze();
            ADD_FAILURE() << "analysed: " << r.script;
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, rt_script) << r.script;
            EXPECT_NE(std::string(e.message ? e.message : "").find(r.message), std::string::npos)
                << e.message;
            ASSERT_NE(e.location, nullptr) << r.script;
            EXPECT_EQ(e.location->line, r.line) << r.script;
        }
    }
}

// A record computed from a variable of the equation's own set (an integral, a FIT, an
// extremum, a point value, also through a definition) makes the equation's variable
// nonlinear, so that its set is solved by passes that compute the record anew; one that reads
// only coordinates or variables of another set does not. A point value's derivatives are those
// at its own point, which the rows of the other cells never see: it kept the value it had at
// the start.
TEST_F(FieldEquationsRun, ARecordOfTheSetsOwnVariablesIsANonlinearCoupling) {
    struct row {
        const char *equations;
        uint8_t u, v; // the nonlinear flags expected
    } rows[] = {
        {" u: div(grad(u)) = 4\n v: v = AREA_INTEGRAL(u)\n", 0, 1},
        {" u: div(grad(u)) = 4 + AREA_INTEGRAL(v)\n v: v = 1\n", 1, 0},
        {" u: div(grad(u)) = 4\n v: v = GLOBALMAX(u*u)\n", 0, 1},
        {" u: div(grad(u)) = 4\n v: v = AREA_INTEGRAL(x*y)\n", 0, 0},
        {" u: div(grad(u)) = 4\n v: v = VAL(u, 0.5, 0.5)\n", 0, 1},
        {" u: div(grad(u)) = 4\n then\n v: v = VAL(u, 0.5, 0.5)\n", 0, 0},
        {" u: div(grad(u)) = 4\n then\n v: v = AREA_INTEGRAL(u)\n", 0, 0},
    };
    // no listing
    struct quiet {
        FILE *saved = current_context()->debug;
        quiet() { current_context()->debug = nullptr; }
        ~quiet() { current_context()->debug = saved; }
    } hush;
    for (const row &r : rows) {
        SCOPED_TRACE(r.equations);
        make_problem();
        ASSERT_EQ(parse(std::string("VARIABLES u, v\nEQUATIONS\n") + r.equations + "END\n"),
                  pdeparsed);
        analyze();
        const formdata &facts = problem->formulation->facts;
        EXPECT_EQ(facts.variables[1].nonlinear, r.u);
        EXPECT_EQ(facts.variables[2].nonlinear, r.v);
    }
    // through a definition
    make_problem();
    ASSERT_EQ(parse("VARIABLES u, v\nDEFINITIONS total = AREA_INTEGRAL(u)\nEQUATIONS\n"
                    " u: div(grad(u)) = 4\n v: v = total\nEND\n"),
              pdeparsed);
    analyze();
    EXPECT_EQ(problem->formulation->facts.variables[2].nonlinear, 1);
}

} // namespace
