/*
 * Turns a restart dump into an ordinary transfer export: a temporary plot record is filled with
 * the problem's variables as its expressions, and the exporter writes it like any other. The file
 * name comes back through the record's plot state.
 */
#include "plots/records/restartdump.h"

#include <algorithm>

#include "baselib/runtime/tbtable.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "plots/exporter/exporter.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace plot {

std::unique_ptr<plotrec> restart_record(pderec &problem) {
    traced trace("plot::restart_record");
    auto record = std::make_unique<plotrec>();
    record->setup(0, xferexport, 0, &problem);
    record->has_file = 1;
    record->file_name.assign_concat(problem.name.text, ".rst");
    const int32_t variables = problem.var_names.length;
    // A problem that reports 0 compartments still gets one prepared tree per variable; with 3,
    // each variable gets 3.
    const int32_t compartments = std::max(1, problem.domain_facts().compartment_count());
    record->function_trees.create(variables, variables);
    for (int32_t v = 1; v <= variables; ++v) {
        bstring &name = problem.var_names.data[v];
        record->functions.push(new tree(treeops::varble, int16_t(v), name));
        record->function_labels.append_string(name);
        treevector &prepared = record->function_trees[v];
        prepared.create(compartments, compartments);
        for (int32_t k = 1; k <= compartments; ++k)
            prepared[k] = new tree(treeops::varble, int16_t(v), name);
    }
    return record;
}

bool restart_dump(pderec &problem, bstring &path) {
    traced trace("plot::restart_dump");
    path.assign("");
    if (problem.eigen) {
        problem.pause_quit("Restart Dump is not implemented for Eigenvalue runs.", true);
        return false;
    }
    std::unique_ptr<plotrec> record = restart_record(problem);
    if (!exporter::transfer_export(*record)) return false;
    // Copied before returning, because the record is destroyed here and its state, which holds the
    // name, goes with it.
    path.copy(plot::state_of(*record).export_path);
    return true;
}

} // namespace plot
