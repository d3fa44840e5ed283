#include <memory>
#include <string>
#include <vector>

#include "expr/records/eqnrec.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/tree.h"
#include "run/scriptrun.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdequations.h"
#include "script/rdpde.h"
#include "script/switches.h"

using namespace runtest;

namespace {

// The reader cannot call integrals or read LAMBDA in this build, so after the real parse the
// stage adds a constraint through the CONSTRAINTS action and an eigenvalue guess, as those
// sections would.
class constraint_stages : public run_stages {
public:
    void parse_script(pderec *p) override {
        run_stages::parse_script(p);
        parsevalue v[3];
        v[1].node = new tree(treeops::volint, static_cast<int16_t>(1));
        v[2].node = new tree(1.0);
        pde_handler_of(act_rdexpr_constraint1)(*p->reader, v);
        equation_work &work = equations_of(*p->reader);
        if (!work.eigen_guess) work.eigen_guess = new tree(4.0);
    }
};

// The equation sections read by the real reader and handed to the problem's formulation.
class EquationHandover : public ScriptRun {
protected:
    constraint_stages handover;
    EquationHandover() { stages = &handover; }
};

const char *const two_equations = "VARIABLES u, v\n"
                                  "DEFINITIONS k = 2\n"
                                  "EQUATIONS\n"
                                  " u: div(k*grad(u)) = v\n"
                                  " v: v = 1\n"
                                  "INITIAL VALUES u = 3\n"
                                  "END\n";

TEST_F(EquationHandover, TheFormulationOwnsWhatTheEquationSectionsBuilt) {
    ASSERT_EQ(parse(two_equations), pdeparsed);
    pderec &p = *problem;
    ASSERT_NE(p.formulation, nullptr);
    formulas &f = *p.formulation;
    ASSERT_EQ(f.equations.count, 2);
    EXPECT_NE(f.equations[1].equation, nullptr);
    EXPECT_NE(f.equations[2].equation, nullptr);
    EXPECT_EQ(f.constraints.count, 1);
    ASSERT_NE(f.constraints[1].expression, nullptr);
    EXPECT_TRUE(f.constraints[1].expression->is(treeops::subop));
    EXPECT_EQ(f.initial_equations.count, 0);
    ASSERT_GE(f.initials.count, 1);
    ASSERT_NE(f.initials[1], nullptr);
    EXPECT_TRUE(f.initials[1]->is(treeops::realval));
    EXPECT_EQ(p.equations, 2);
    ASSERT_EQ(p.equation_groups.size(), 1u);
    EXPECT_EQ(p.equation_groups[0], (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(p.finally_group.empty());
    ASSERT_NE(p.eigen_guess, nullptr);
    EXPECT_EQ(p.eigen_guess->value, 4.0);
    // The reader gave up the state, so its next initialize frees nothing handed over.
    ASSERT_TRUE(p.reader);
    EXPECT_EQ(p.reader->equation_state, nullptr);
}

// A second parse of the same record replaces the lists: the sanitizer build shows a leak of
// the first parse's trees or a double free of the handed-over ones. (The reader keeps its
// declarations across parses, so the second script declares nothing.)
TEST_F(EquationHandover, ASecondParseReplacesTheFirstsLists) {
    ASSERT_EQ(parse(two_equations), pdeparsed);
    const tree *first_guess = problem->eigen_guess;
    ASSERT_NE(first_guess, nullptr);
    ASSERT_EQ(parse("DEFINITIONS k = 3\nEND\n"), pdeparsed);
    pderec &p = *problem;
    formulas &f = *p.formulation;
    EXPECT_EQ(f.equations.count, 0);
    EXPECT_EQ(f.initials.count, 0);
    EXPECT_EQ(f.constraints.count, 1); // the second parse's own
    EXPECT_TRUE(p.equation_groups.empty());
    EXPECT_EQ(p.equations, 0);
    EXPECT_NE(p.eigen_guess, nullptr);
    EXPECT_EQ(p.reader->equation_state, nullptr);
}

} // namespace
