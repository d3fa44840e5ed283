#pragma once
#include <memory>
#include <string>
#include <vector>

#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runfixture.h"
#include "script/pdeactions.h"

namespace runtest {

// A script read by the real reader into a problem record of its own, on the program's own
// stages. The actions of the language that are still to come pass their values up (the
// reader's own table is back when the test ends). Until the geometry domain is built, a test
// that analyses gives the record the stand-in domain.
class ScriptRun : public RunFolder {
protected:
    ScriptRun() { stages = &program_stages(); }
    std::unique_ptr<PDEThread> thread;
    std::unique_ptr<pderec> problem;
    exprtest::fake_domain domain;

    // The record's domain: the stand-in with that many compartments, all included.
    void give_compartments(int32_t count) {
        domain.compartments = count;
        problem->domain_source = &domain;
    }

    void SetUp() override;
    void TearDown() override;
    // Writes the script as job.pde and parses it into the record.
    int32_t parse(const std::string &text);

private:
    std::vector<pde_handler> saved_handlers;
};

} // namespace runtest
