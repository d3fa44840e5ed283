/*
 * Gives a test a thread and a problem record into which the real reader parses a script. SetUp
 * saves the process-wide action table, fills its gaps and replaces three end actions, then makes
 * the thread and, on it, the record. TearDown destroys the record before its thread and then puts
 * the switches and the table back for later tests.
 */
#include "run/scriptrun.h"

#include "domain/records/layereddomain.h"
#include "run/runlink.h"
#include "script/pdegrammar.h"

namespace runtest {

namespace {
void pass_up(parse_pde &, parsevalue *) {}
} // namespace

void ScriptRun::SetUp() {
    RunFolder::SetUp();
    // Action codes start at 1, so entry 0 stays unused.
    saved_handlers.assign(pde_action_count + 1, nullptr);
    for (int32_t code = 1; code <= pde_action_count; ++code) {
        saved_handlers[code] = pde_handler_of(code);
        if (!saved_handlers[code]) set_pde_handler(code, pass_up);
    }
    // The scripts here are about their equations and settings; the end of a script, which
    // asks for a domain among other things, passes its values up too.
    for (int32_t code : {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end})
        set_pde_handler(code, pass_up);
    runlink::switches sw;
    sw.threads = 4;
    runlink::set_switches(sw);
    thread = make_thread("job.pde");
    make_problem();
}

void ScriptRun::make_problem() {
    // The old record goes first, so two records never share the thread.
    problem.reset();
    problem.reset(
        control::make_problem(thread.get(), bstring("job"), bstring(dir.c_str()), 1, false));
}

void ScriptRun::give_compartments(int32_t count) {
    regionvec &regions = problem->domain3->regions;
    // Emptied first, so repeated calls do not add up.
    regions.release();
    for (int32_t k = 1; k <= count; ++k)
        regions.new_region(includereg, 0, 0);
}

void ScriptRun::TearDown() {
    problem.reset();
    thread->close();
    thread->wait();
    thread.reset();
    runlink::set_switches(runlink::switches());
    for (int32_t code = 1; code <= pde_action_count; ++code)
        set_pde_handler(code, saved_handlers[code]);
    RunFolder::TearDown();
}

int32_t ScriptRun::parse(const std::string &text) {
    write_file(path("job.pde"), text);
    return control::parse_file(problem.get());
}

} // namespace runtest
