/*
 * Maps the action codes of the grammar to their handler functions. The handler lists of the script
 * modules are gathered into one table indexed by code, built once by whichever of lookup or
 * replacement comes first. Both entry points go through the same call_once, so a replacement is
 * not overwritten by a later build.
 */
#include "script/pdeactions.h"

#include <mutex>

#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdbatch.h"
#include "script/plots/rdplot.h"
#include "script/rdexpr.h"
#include "script/rdequations.h"
#include "script/rdfits.h"
#include "script/rdfuncs.h"
#include "script/rdpde.h"
#include "script/rdtables.h"
#include "script/rdvars.h"
#include "script/switches.h"
#include "script/transfer/rdtransfer.h"

namespace {

// A range, a level list or sample counts after a plot selector: the selector is placed where
// the clause ends, so that the caption of the next clause starts after it.
void plot_range(parse_pde &, parsevalue *v) {
    // Only the location changes; v[0] keeps its other fields as the result of the clause.
    v[0].where = v[1].where;
}

const pde_handlerrec reader_handlers[] = {
    {act_plot_range, plot_range},
};

// Each group of handlers adds its list here.
struct handler_group {
    const pde_handlerrec *list;
    int32_t count;
};
// The order matters only when two lists name the same code: the later group then wins.
const handler_group groups[] = {
    {reader_handlers, sizeof(reader_handlers) / sizeof(reader_handlers[0])},
    {rdexpr_operator_handlers, rdexpr_operator_handler_count},
    {rdexpr_name_handlers, rdexpr_name_handler_count},
    {switches_handlers, switches_handler_count},
    {table_handlers, table_handler_count},
    {rdvars_handlers, rdvars_handler_count},
    {rddefs_handlers, rddefs_handler_count},
    {rdarrays_handlers, rdarrays_handler_count},
    {rdfuncs_handlers, rdfuncs_handler_count},
    {rdequations_handlers, rdequations_handler_count},
    {rdfits_point_handlers, rdfits_point_handler_count},
    {rdomain_time_handlers, rdomain_time_handler_count},
    {rdomain_region_handlers, rdomain_region_handler_count},
    {rdomain_path_handlers, rdomain_path_handler_count},
    {rdbatch_handlers, rdbatch_handler_count},
    {transfer_handlers, transfer_handler_count},
    {rdplot_handlers, rdplot_handler_count},
    {rdplot_modifier_handlers, rdplot_modifier_handler_count},
    {rdplot_history_handlers, rdplot_history_handler_count},
    {rdomain_arc_handlers, rdomain_arc_handler_count},
    {rdomain_periodic_handlers, rdomain_periodic_handler_count},
    {rdomain_bc_handlers, rdomain_bc_handler_count},
    {rdomain_end_handlers, rdomain_end_handler_count},
    {rdomain3_handlers, rdomain3_handler_count},
};

// Static storage starts out null, so a code that no list names yields a null handler. Slot 0 stays
// unused because codes start at 1.
pde_handler table[pde_action_count + 1];

void build_table() {
    for (const handler_group &group : groups)
        for (int32_t i = 0; i < group.count; ++i)
            if (group.list[i].code >= 1 && group.list[i].code <= pde_action_count)
                table[group.list[i].code] = group.list[i].handler;
}

std::once_flag built;

} // namespace

pde_handler pde_handler_of(int32_t code) {
    std::call_once(built, build_table);
    if (code < 1 || code > pde_action_count) return nullptr;
    return table[code];
}

pde_handler set_pde_handler(int32_t code, pde_handler handler) {
    std::call_once(built, build_table);
    // Returns null here as for a code without a handler, and changes nothing.
    if (code < 1 || code > pde_action_count) return nullptr;
    pde_handler previous = table[code];
    // call_once covers only the build, so a replacement must not run beside lookups on other
    // threads.
    table[code] = handler;
    return previous;
}
