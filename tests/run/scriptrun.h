#pragma once
#include <memory>
#include <string>
#include <vector>

#include "expr/formulation/formulas.h"
#include "expr/formulation/problemhooks.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runfixture.h"
#include "script/pdeactions.h"

namespace runtest {

// A script read by the real reader into a problem record of its own. The actions of the
// language that are still to come pass their values up. The tables a test may change (the
// formulation's and the problem's hooks, the analysis steps, the run stages) are put back
// as they were, with the program's own hooks in them, when the test ends.
class ScriptRun : public RunFolder {
protected:
    ScriptRun() { stages = &program_stages(); }
    std::unique_ptr<PDEThread> thread;
    std::unique_ptr<pderec> problem;

    void SetUp() override;
    void TearDown() override;
    // Writes the script as job.pde and parses it into the record.
    int32_t parse(const std::string &text);

private:
    std::vector<pde_handler> saved_handlers;
    formulation_hooks saved_formulation;
    problem_hooks saved_problem;
    analysis_steps saved_steps;
};

} // namespace runtest
