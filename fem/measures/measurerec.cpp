/*
 * Makes a problem's measures record on first request, counts its fixed size in the thread
 * context's byte total while it lives, and guards access to its variable table.
 */
#include "fem/measures/measurerec.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "problem/pderec.h"

measurerec::measurerec() {
    counted_ = sizeof(measurerec);
    current_context()->bytes_in_use += counted_;
}

measurerec::~measurerec() {
    current_context()->bytes_in_use -= counted_;
}

void measurerec::size_variables(int32_t count) {
    // Count 3 needs four slots, 0 being unused; growth may move the records, so references from
    // variable() must be taken again.
    if (int32_t(variables.size()) < count + 1) variables.resize(size_t(count + 1));
}

variable_range &measurerec::variable(int32_t v) {
    if (v < 1 || v >= int32_t(variables.size())) Thrower::internal_error("Bad Variable Index");
    return variables[size_t(v)];
}

measurerec &measures_of(pderec &problem) {
    if (!problem.measures) problem.measures.reset(new measurerec());
    return *problem.measures;
}
