#include "baselib/runtime/tbtable.h"
#include "expr/formulation/formulas.h"
#include "expr/rewriting/metric.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// The facts the equation analysis reads are copied into the formulation before it runs; what it
// decides is read back from the formulation record by the solver.

void control::prepare_formulation(pderec *p) {
    traced trace("control::prepare_formulation");
    if (!p->formulation) return;
    formdata &facts = p->formulation->facts;
    selectrec &s = p->select;
    // The variables that move the mesh are declared with MOVE, which also switches the
    // moving mesh on: for the solver too, which else keeps the mesh where it is while the
    // equations take it as moving with the declared variables.
    const declared_state *declared = p->reader ? p->reader->declared : nullptr;
    if (declared && declared->moving) s.moving = 1;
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
    for (int32_t v = 1; v <= count; ++v) {
        facts.variables[v].nonlinear = 0;
        const variablerec *record = declared ? declared->variables.at(v) : nullptr;
        facts.variables[v].mesh_coordinate = record ? record->moving_coordinate : 0;
    }
    for (int32_t axis = 1; axis <= 3; ++axis)
        facts.motion[axis - 1] = declared ? declared->coordinate_vars[axis] : 0;
    // The coordinate system's factors: the volume factor weighs the field equations of a
    // system that is not Cartesian, the surface factor the natural boundary conditions of
    // every system.
    const metricrec *metric = p->metric;
    facts.volume_factor = metric && !metric->cartesian() ? metric->volume : nullptr;
    facts.surface_factor = metric ? metric->div1 : nullptr;
    facts.side_factor = metric ? metric->side : nullptr;
    facts.explicit_equations.Assign(p->stated_equations);
    facts.halt = p->halt_condition;
    p->variable_name_refs.assign(size_t(count) + 1, nullptr);
    for (int32_t v = 1; v <= count && v <= p->var_names.length; ++v)
        p->variable_name_refs[size_t(v)] = &p->var_names.data[v];
    facts.variable_names = p->variable_name_refs.data();
}
