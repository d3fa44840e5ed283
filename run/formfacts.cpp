#include "baselib/runtime/tbtable.h"
#include "expr/formulation/formulas.h"
#include "run/control.h"
#include "problem/pderec.h"

// The facts the equation analysis reads are copied into the formulation before it runs; what it
// decides is read back from the formulation record by the solver.

void control::prepare_formulation(pderec *p) {
    traced trace("control::prepare_formulation");
    if (!p->formulation) return;
    formdata &facts = p->formulation->facts;
    const selectrec &s = p->select;
    facts.cse = s.cse;
    facts.moving = s.moving;
    facts.upwind = s.upwind;
    facts.firstparts = s.firstparts;
    facts.couplevbc = s.couplevbc;
    facts.pointeqs = s.pointeqs;
    facts.pointerrs = s.pointerrs;
    facts.lagrangian = p->lagrangian;
    facts.time_dependent = p->timedep;
    facts.symmetric = s.symmetric;
    const int32_t count = p->field_vars + p->global_vars;
    facts.size_variables(count);
    for (int32_t v = 1; v <= count; ++v)
        facts.variables[v].nonlinear = 0;
    p->variable_name_refs.assign(size_t(count) + 1, nullptr);
    for (int32_t v = 1; v <= count && v <= p->var_names.length; ++v)
        p->variable_name_refs[size_t(v)] = &p->var_names.data[v];
    facts.variable_names = p->variable_name_refs.data();
}
