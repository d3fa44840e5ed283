#include <algorithm>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "expr/formulation/formulas.h"
#include "expr/records/plotrec.h"
#include "expr/rewriting/metric.h"
#include "run/control.h"
#include "problem/pderec.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// The bridge between the problem record and the formulation: the facts the equation
// analysis reads are copied in before it runs, and what it decides is read back from the
// formulation record by the solver.

namespace {

// Equation sets: the leading set is the first group, each THEN opens the next, FINALLY the
// closing set.
const std::vector<int32_t> *set_members(pderec *p, int32_t set) {
    const int32_t thens = static_cast<int32_t>(p->equation_groups.size()) - 1;
    if (set >= 0 && set <= thens) return &p->equation_groups[static_cast<size_t>(set)];
    if (set == std::max(thens, 0) + 1) return &p->finally_group;
    return nullptr;
}

int32_t formulation_then_count(pderec *p) {
    return std::max(static_cast<int32_t>(p->equation_groups.size()) - 1, 0);
}

bool formulation_in_set(pderec *p, int32_t set, int32_t v) {
    const std::vector<int32_t> *members = set_members(p, set);
    if (!members) return false;
    for (int32_t m : *members)
        if (m == v) return true;
    return false;
}

int32_t formulation_level(pderec *) {
    return debug_switch(dbs_formulas);
}

bool nonlinear_from_analysis(pderec *p, int32_t v) {
    if (!p->formulation) return false;
    formdata &facts = p->formulation->facts;
    return v >= 1 && v < facts.variable_slots && facts.variables[v].nonlinear != 0;
}

// Plots: the records the analysis resolves per compartment, and the settings a new record
// starts from.
plotrecvector *formulation_plot_records(pderec *p) {
    return &p->plot_records;
}

plotrec *formulation_summary_record(pderec *p) {
    return p->eigen_summary.get();
}

nvector *formulation_error_plots(pderec *p) {
    return &p->error_plots;
}

int32_t formulation_fitting_level(pderec *) {
    return debug_switch(dbs_fitting);
}

void plot_defaults_of(pderec *p, plot_defaults &d) {
    if (!p) return;
    const selectrec &s = p->select;
    d.notips = s.notips;
    d.printmerge = s.printmerge;
    d.show_minmax = s.minmax;
    d.notags = s.notags;
    d.loglimit = s.loglimit;
    d.colour_mode = s.colour_mode;
    d.contours = s.contours;
}

void install_plot_hooks() {
    formulation_hooks fh = current_formulation_hooks();
    fh.plot_records = formulation_plot_records;
    fh.summary_record = formulation_summary_record;
    fh.error_plots = formulation_error_plots;
    fh.fitting_level = formulation_fitting_level;
    set_formulation_hooks(fh);

    plotrec_hooks ph;
    ph.defaults = plot_defaults_of;
    set_plotrec_hooks(ph);
}

} // namespace

void control::install_formulation_hooks() {
    formulation_hooks fh = current_formulation_hooks();
    fh.then_count = formulation_then_count;
    fh.in_set = formulation_in_set;
    fh.formulas_level = formulation_level;
    set_formulation_hooks(fh);

    pderec_hooks ph = current_pderec_hooks();
    ph.nonlinear_var = nonlinear_from_analysis;
    set_pderec_hooks(ph);

    install_plot_hooks();
}

void control::prepare_formulation(pderec *p) {
    traced trace("control::prepare_formulation");
    if (!p->formulation) return;
    formdata &facts = p->formulation->facts;
    const selectrec &s = p->select;
    // The variables that move the mesh are declared with MOVE, which also switches the
    // moving mesh on.
    const declared_state *declared = p->reader ? p->reader->declared : nullptr;
    facts.cse = s.cse;
    facts.moving = s.moving || (declared && declared->moving);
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
    facts.explicit_equations.Assign(p->stated_equations);
    facts.halt = p->halt_condition;
    p->variable_name_refs.assign(size_t(count) + 1, nullptr);
    for (int32_t v = 1; v <= count && v <= p->var_names.length; ++v)
        p->variable_name_refs[size_t(v)] = &p->var_names.data[v];
    facts.variable_names = p->variable_name_refs.data();
}
