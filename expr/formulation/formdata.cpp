/*
 * Manages the growable per-variable records and answers range-checked lookups in them and in the
 * table of explicit equations.
 */
#include "expr/formulation/formdata.h"

#include <cstring>

#include "baselib/runtime/thrower.h"

formdata::~formdata() {
    delete[] variables;
}

void formdata::size_variables(int32_t count) {
    // The slot count includes unused slot 0: variables 1..5 need 6 slots. A smaller count never
    // shrinks the array.
    if (count + 1 <= variable_slots) return;
    auto *grown = new variable_facts[size_t(count) + 1];
    for (int32_t v = 0; v < variable_slots; ++v)
        grown[v] = variables[v];
    delete[] variables;
    variables = grown;
    variable_slots = count + 1;
}

variable_facts &formdata::variable(int32_t v) {
    if (v < 1 || v >= variable_slots) Thrower::internal_error("BAD VARIABLE INDEX");
    return variables[v];
}

// An equation or compartment beyond the table counts as not stated.
bool formdata::stated_explicitly(int32_t e, int32_t compartment) const {
    if (e < 1 || e > explicit_equations.count()) return false;
    const bvector &row = explicit_equations[e];
    return compartment >= 1 && compartment <= row.length() && row[compartment] != 0;
}
