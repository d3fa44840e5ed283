// What the expression layer reads of the problem record: its problem_view.
#include <algorithm>
#include <vector>

#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "problem/pderec.h"

int32_t pderec::space_dimension() const {
    return dimension;
}

int32_t pderec::field_count() const {
    return field_vars;
}

int32_t pderec::global_count() const {
    return global_vars;
}

bool pderec::global_variable(int32_t v) const {
    return v > field_vars && v <= field_vars + global_vars;
}

int32_t pderec::current_stage() const {
    return stage_count > 0 ? stage : 0;
}

bool pderec::eigen_problem() const {
    return eigen != 0;
}

bool pderec::voljac_varies() const {
    return select.moving != 0;
}

uint8_t pderec::basis_selector() const {
    return solution_basis;
}

bool pderec::coded_script() const {
    return coded != 0;
}

int32_t pderec::formulas_level() const {
    return debug_switch(dbs_formulas);
}

int32_t pderec::fitting_level() const {
    return debug_switch(dbs_fitting);
}

const char *pderec::variable_name(int32_t v) const {
    return v >= 1 && v <= var_names.length ? var_names.data[v].text : nullptr;
}

const char *pderec::coordinate_name(int32_t axis) const {
    return axis >= 1 && axis <= coord_names.length ? coord_names.data[axis].text : nullptr;
}

// Equation sets: the leading set is the first group, each THEN opens the next, FINALLY the
// closing set.
int32_t pderec::then_count() const {
    return std::max(static_cast<int32_t>(equation_groups.size()) - 1, 0);
}

bool pderec::in_set(int32_t set, int32_t v) const {
    const int32_t thens = static_cast<int32_t>(equation_groups.size()) - 1;
    const std::vector<int32_t> *members = nullptr;
    if (set >= 0 && set <= thens)
        members = &equation_groups[static_cast<size_t>(set)];
    else if (set == std::max(thens, 0) + 1)
        members = &finally_group;
    return members && std::find(members->begin(), members->end(), v) != members->end();
}

// The solver reads the marks from the formulation's facts (nonlinear_in_analysis).
void pderec::mark_nonlinear(int32_t) {}

formulas *pderec::formulation_record() {
    return formulation;
}

paramtable *pderec::parameter_table() {
    return formulation ? &formulation->params : nullptr;
}

metricrec *pderec::coordinate_metric() {
    return metric;
}

// The evaluator's data, brought up to date with the record's sizes at each bind. Pool workers
// bind too, all at once, after the solver thread has bound before the dispatch: a field is
// written only when it changed, so that they only read the shared view.
problemdata *pderec::evaluation_data() {
    problemdata *d = data;
    if (!d) return nullptr;
    auto keep = [](auto &field, auto value) {
        if (field != value) field = value;
    };
    keep(d->problem, static_cast<problem_view *>(this));
    keep(d->formulation, formulation);
    keep(d->params, formulation ? &formulation->params : nullptr);
    keep(d->dimension, dimension);
    keep(d->basis, solution_basis);
    // A later stage's record is bound before its script is read again, while the count of
    // stages is not yet known: the stage it was made for holds already, or the geometry of
    // every stage would be built with the values of the first.
    keep(d->stage, stage_count > 0 || stage > 1 ? stage : 0);
    keep(d->time, time);
    keep(d->timestep, timestep);
    // A global variable has one value, read as it is wherever it is evaluated.
    const int32_t blocks = field_vars + global_vars;
    if (d->var_global.length() != blocks) d->var_global.resize(blocks, blocks);
    for (int32_t v = 1; v <= blocks; ++v)
        keep(d->var_global[v], uint8_t(v > field_vars ? 1 : 0));
    return d;
}

tree *pderec::find_fit_tree(int32_t record, int32_t compartment, int32_t column) {
    if (!formulation || record < 1 || record > formulation->fits.count) return nullptr;
    return formulation->fits.find_fit_tree(record, compartment, column);
}

bool pderec::fit_uses_args(int32_t record) {
    if (!formulation || record < 1 || record > formulation->fits.count) return false;
    return formulation->fits[record].argdep != 0;
}

plotrecvector *pderec::plot_list() {
    return &plot_records;
}

plotrec *pderec::summary_plot() {
    return eigen_summary.get();
}

nvector *pderec::error_plot_list() {
    return &error_plots;
}

void pderec::fill_plot_defaults(plot_defaults &out) const {
    out.notips = select.notips;
    out.printmerge = select.printmerge;
    out.show_minmax = select.minmax;
    out.notags = select.notags;
    out.loglimit = select.loglimit;
    out.colour_mode = select.colour_mode;
    out.contours = select.contours;
}

domain_view &pderec::domain_facts() {
    return domain_source ? *domain_source : without_domain_;
}

fit_services &pderec::fitting() {
    return fit_source ? *fit_source : without_fits_;
}
