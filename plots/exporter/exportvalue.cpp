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
        // A script error that names its place (an index or a name inside the expression) was
        // written to the log where it was raised: raised again here it said the same twice.
        if (failure.kind == rt_script && failure.location && failure.location->file) throw;
        Thrower::reader_error(expression, failure.message ? failure.message : "");
    }
}

} // namespace exporter
