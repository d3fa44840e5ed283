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
        if (Thrower::reported_at(failure, expression->where)) throw;
        Thrower::reader_error(expression, failure.message ? failure.message : "");
    }
}

} // namespace exporter
