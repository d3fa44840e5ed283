#include "plots/exporter/exportvalue.h"

#include <cstdio>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"

namespace exporter {

double export_value(evaluator &ev, tree *expression, const char *caption) {
    try {
        return ev.value(expression);
    } catch (const rt_exception &failure) {
        if (FILE *debug = Thrower::debug_stream()) {
            trees::print_tree(expression, debug, caption);
            trees::print_tree(ev.root ? ev.root : expression, debug, "IN CONTEXT");
            fflush(debug);
        }
        if (failure.kind != rt_error && failure.kind != rt_script) throw;
        if (!expression || !expression->where.file) throw;
        // A script error placed in the script (at the index or name inside the expression that
        // it is about) was written to the log there when it was raised: raised again at the
        // expression it was in the log twice, at two places.
        if (failure.kind == rt_script && failure.location && failure.location->file) throw;
        Thrower::reader_error(expression, failure.message ? failure.message : "");
    }
}

} // namespace exporter
