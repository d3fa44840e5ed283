#pragma once

class evaluator;
class tree;

namespace exporter {
// The expression's value at the evaluator's point. An error on the way is written to the
// thread's debug stream with the expression and its enclosing one ("IN CONTEXT") and raised
// again as a script error at the expression (one without a place in the script goes on as it
// is).
double export_value(evaluator &ev, tree *expression, const char *caption);
} // namespace exporter
