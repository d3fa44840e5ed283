#pragma once
#include <memory>
#include <string>
#include <vector>

#include "expr/formulation/formulas.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/runfixture.h"
#include "script/pdeactions.h"

namespace runtest {

// A script read by the real reader into a problem record of its own, made by run control
// with its domain and mesh, on the program's own stages. The actions of the language that are
// still to come, and the end of a script with its checks, pass their values up (the reader's
// own table is back when the test ends).
// Until the reader builds the domain, a test that analyses gives the domain its regions.
class ScriptRun : public RunFolder {
protected:
    ScriptRun() { stages = &program_stages(); }
    std::unique_ptr<PDEThread> thread;
    std::unique_ptr<pderec> problem;

    // A new record for the test's thread in place of the one before.
    void make_problem();
    // The record's domain gets that many included regions, its only compartments.
    void give_compartments(int32_t count);

    void SetUp() override;
    void TearDown() override;
    // Writes the script as job.pde and parses it into the record.
    int32_t parse(const std::string &text);

private:
    std::vector<pde_handler> saved_handlers;
};

} // namespace runtest
