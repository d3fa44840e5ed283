/*
 * Counts a record's plot state in the bytes of whichever thread constructs or destroys it, and
 * creates that state when it is first asked for.
 */
#include "plots/records/plotrecstate.h"

#include "baselib/runtime/threadcontext.h"
#include "expr/records/plotrec.h"

plotrecstate::plotrecstate() {
    current_context()->bytes_in_use += sizeof(plotrecstate);
}

plotrecstate::~plotrecstate() {
    if (export_file) fclose(export_file);
    current_context()->bytes_in_use -= sizeof(plotrecstate);
}

namespace plot {

plotrecstate &state_of(plotrec &record) {
    if (!record.state) record.state.reset(new plotrecstate);
    return *record.state;
}

} // namespace plot
