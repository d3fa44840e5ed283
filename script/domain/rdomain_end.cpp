// The end of a script: END with the checks no section can make by itself, or the text
// running out.

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

void endup(parse_pde &r, const parsevalue &end) {
    traced trace("rdomain::endup");
    // The script's end is no place to make up an end time.
    if (*rdexpr::fields_of(r).timedep && !declared_of(r).range_complete)
        Thrower::parse_error(end.where, "No Time Range Has been Specified");
    const domainspec &d = rdomain::domain_of(r);
    if (d.edge_list.count == 0) Thrower::parse_error(end.where, "No BOUNDARIES Specified");
    // FEATURE and EXCLUDE blocks alone outline nothing to mesh, and nothing to solve on.
    bool region = false;
    for (int32_t n = 1; n <= d.regions.count && !region; ++n)
        region = d.regions[n].kind == includereg;
    if (!region) Thrower::parse_error(end.where, "No REGION Specified");
    if (r.loops.depth > 0)
        Thrower::parse_error(r.loops.innermost().location, "Unclosed REPEAT loop");
}

void end_key(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::end_key");
    endup(r, v[1]);
}

// END and one token more, which is ignored.
void end_key1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::end_key1");
    endup(r, v[1]);
}

void eof_end(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::eof_end");
    if (r.end_of_file_flag) Thrower::parse_error(v[1].where, "Unexpected End of File");
}

} // namespace

const pde_handlerrec rdomain_end_handlers[] = {
    {act_rdomain_end_key, end_key},
    {act_rdomain_end_key1, end_key1},
    {act_rdomain_eof_end, eof_end},
};
const int32_t rdomain_end_handler_count =
    sizeof(rdomain_end_handlers) / sizeof(rdomain_end_handlers[0]);
