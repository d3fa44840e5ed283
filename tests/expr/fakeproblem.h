#pragma once
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "expr/evaluation/fitservices.h"
#include "expr/formulation/domainview.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/records/plotrec.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"

// The stand-in problem record of the expression tests: the problem_view the expression layer
// reads, with the domain and the FIT services it hands out. Every answer is a field a test
// sets; the defaults are those of a 2D steady problem without variables, compartments or
// boundary pieces, whose FIT services do nothing.
namespace exprtest {

// A boundary piece of the stand-in domain: the BC record it carries for each variable and
// the compartments next to it.
struct piece {
    std::vector<int32_t> bc;           // [variable], 0: none
    std::vector<int32_t> compartments; // edges: the adjacent ones; faces: left and right;
                                       // joints: those that hold a node point of a 3D domain
    std::vector<int32_t> edges;        // joints: the edges that meet it
    int32_t region_of_point = 0;       // joints: the compartment found at the joint's point
    std::optional<dpoint3> at;         // joints: the point; unset, joint k lies at (k, 0, 0)
    int32_t node = 0;                  // joints: the mesh node on it
};

class fake_domain : public domain_view {
public:
    int32_t compartments = 0;
    std::vector<int32_t> kind;   // by compartment from 1; missing: 0 (included)
    std::vector<int32_t> region; // by compartment: its base region; missing: its own number
    std::vector<bool> skip;      // by compartment; missing: false
    std::vector<piece> edges{1}, faces{1}, joints{1}; // numbered from 1: slot 0 unused

    int32_t compartment_count() override { return compartments; }
    bool compartment(int32_t k, compartment_info &info) override {
        if (k < 1 || k > compartments) return false;
        info.kind = at_or(kind, k, 0);
        info.base_region = at_or(region, k, k);
        info.skip = k < int32_t(skip.size()) && skip[size_t(k)];
        return true;
    }
    void region_title(int32_t k, char *text, int32_t size) override {
        snprintf(text, size_t(size), "REGION %d", k);
    }
    int32_t find_region(const dpoint3 &point) override {
        for (int32_t k = 1; k < int32_t(joints.size()); ++k)
            if (same(joint_point(k), point)) return joints[size_t(k)].region_of_point;
        return 0;
    }
    int32_t edge_count() override { return int32_t(edges.size()) - 1; }
    int32_t face_count() override { return int32_t(faces.size()) - 1; }
    int32_t joint_count() override { return int32_t(joints.size()) - 1; }
    int32_t edge_bcindex(int32_t k, int32_t v) override { return bc_of(edges, k, v); }
    int32_t face_bcindex(int32_t k, int32_t v) override { return bc_of(faces, k, v); }
    int32_t joint_bcindex(int32_t k, int32_t v) override { return bc_of(joints, k, v); }
    void edge_compartments(int32_t k, nvector &list) override {
        for (int32_t c : edges[size_t(k)].compartments)
            list.append(uint16_t(c));
    }
    void face_sides(int32_t k, int32_t &left, int32_t &right) override {
        const std::vector<int32_t> &c = faces[size_t(k)].compartments;
        left = c.size() > 0 ? c[0] : 0;
        right = c.size() > 1 ? c[1] : 0;
    }
    void joint_edges(int32_t k, nvector &list) override {
        for (int32_t e : joints[size_t(k)].edges)
            list.append(uint16_t(e));
    }
    dpoint3 joint_point(int32_t k) override {
        const piece &j = joints[size_t(k)];
        return j.at ? *j.at : dpoint3{double(k), 0, 0};
    }
    void joint_compartments(int32_t k, nvector &list) override {
        for (int32_t c : joints[size_t(k)].compartments)
            list.append(uint16_t(c));
    }
    bool near_point(int32_t k, const dpoint3 &point) override {
        return same(joint_point(k), point);
    }
    int32_t joint_node(int32_t k) override { return joints[size_t(k)].node; }

private:
    static int32_t at_or(const std::vector<int32_t> &list, int32_t k, int32_t otherwise) {
        return k < int32_t(list.size()) ? list[size_t(k)] : otherwise;
    }
    static int32_t bc_of(const std::vector<piece> &list, int32_t k, int32_t v) {
        if (k < 1 || k >= int32_t(list.size())) return 0;
        const std::vector<int32_t> &bc = list[size_t(k)].bc;
        return v >= 0 && v < int32_t(bc.size()) ? bc[size_t(v)] : 0;
    }
    static bool same(const dpoint3 &a, const dpoint3 &b) {
        return std::abs(a.x - b.x) < 1e-6 && std::abs(a.y - b.y) < 1e-6 &&
               std::abs(a.z - b.z) < 1e-6;
    }
};

// The FIT services of the stand-in: they record what the formulation asks and otherwise do
// what the services of a problem without a solution layer do.
class fake_fitting : public no_fit_services {
public:
    int32_t prepared = 0;                           // make_fitrees calls
    int32_t closures = 0;                           // fit_closure calls
    std::vector<int32_t> closed;                    // the length of each list handed to fit_closure
    int32_t constraints_mapped = 0;                 // map_constraint_fits calls
    std::vector<std::string> mapped;                // by record: which selector mapping ran
    std::vector<std::vector<int32_t>> region_lists; // by record: the regions its selectors name
    bool integrals = false;                         // differentiate_integrals
    bool applies = true;                            // fit_applies
    tree *stored = nullptr;                         // the last stored VAL derivative, owned
    int32_t stored_at[3] = {};                      // its record, compartment and variable
    std::function<void(int32_t, evaluator &)> on_validate;

    ~fake_fitting() override { trees::destroy_tree(stored); }

    void make_fitrees() override { ++prepared; }
    void map_fit_regions(fitrec &record, int32_t) override { note(record, "regions"); }
    void map_fit_faces(fitrec &record, int32_t) override { note(record, "faces"); }
    void map_fit_boundaries(fitrec &record, int32_t) override { note(record, "boundaries"); }
    void map_constraint_fits(constraintrec &) override { ++constraints_mapped; }
    void fit_closure(nvector &list) override {
        ++closures;
        closed.push_back(list.length());
    }
    bool differentiate_integrals() override { return integrals; }
    bool fit_applies(int32_t, int32_t) override { return applies; }
    void store_val_derivative(int32_t record, int32_t compartment, int32_t variable,
                              tree *derivative) override {
        trees::destroy_tree(stored);
        stored = derivative;
        stored_at[0] = record;
        stored_at[1] = compartment;
        stored_at[2] = variable;
    }
    void validate_fit(int32_t k, evaluator &caller) override {
        if (on_validate) on_validate(k, caller);
    }

private:
    void note(fitrec &record, const char *how) {
        if (int32_t(mapped.size()) <= record.index) mapped.resize(size_t(record.index) + 1);
        mapped[size_t(record.index)] = how;
        if (record.index < int32_t(region_lists.size()))
            for (int32_t r : region_lists[size_t(record.index)])
                record.regions.set(r);
    }
};

// A TABLE record with nothing to look up: its axes alone, as the rewriting reads them.
struct fake_table : tablerec {
    bool lookup_view(tableview &) const override { return false; }
};

class fake_problem : public problem_view {
public:
    int32_t dimension = 2;
    int32_t fields = 0, globals = 0;
    std::vector<bool> global_flags; // by variable; missing: v > fields
    int32_t stage = 0;
    bool eigen = false, voljac = false, coded = false;
    uint8_t basis = 0;
    int32_t formulas_debug = 0, fitting_debug = 0;
    std::vector<std::string> variables;   // names by number from 1; slot 0 unused
    std::vector<std::string> coordinates; // names by axis from 1; slot 0 unused
    // Equation sets: the set of each variable (-1: none); then_count THEN sets.
    std::vector<int32_t> set_of_var;
    int32_t thens = 0;
    std::vector<int32_t> nonlinear; // the variables marked nonlinear, in order

    formulas *formulation = nullptr; // lent
    paramtable *params = nullptr;    // lent; unset, the formulation's
    metricrec *metric = nullptr;     // lent
    problemdata *data = nullptr;     // lent
    tree *fits[8] = {};              // FIT trees by record 1..7, owned by the test
    bool fit_args[8] = {};
    plotrecvector *plots = nullptr; // lent
    plotrec *summary = nullptr;     // lent
    nvector *error_plots = nullptr; // lent
    plot_defaults defaults;
    std::vector<std::string> pauses;  // pause_quit messages
    std::vector<std::string> outside; // note_outside calls: function and point
    fake_domain domain;
    fake_fitting fit_code;

    int32_t space_dimension() const override { return dimension; }
    int32_t field_count() const override { return fields; }
    int32_t global_count() const override { return globals; }
    bool global_variable(int32_t v) const override {
        if (v >= 0 && v < int32_t(global_flags.size())) return global_flags[size_t(v)];
        return v > fields && v <= fields + globals;
    }
    int32_t current_stage() const override { return stage; }
    bool eigen_problem() const override { return eigen; }
    bool voljac_varies() const override { return voljac; }
    uint8_t basis_selector() const override { return basis; }
    bool coded_script() const override { return coded; }
    int32_t formulas_level() const override { return formulas_debug; }
    int32_t fitting_level() const override { return fitting_debug; }
    const char *variable_name(int32_t v) const override { return name_in(variables, v); }
    const char *coordinate_name(int32_t axis) const override { return name_in(coordinates, axis); }
    int32_t then_count() const override { return thens; }
    bool in_set(int32_t set, int32_t v) const override {
        return v >= 1 && v < int32_t(set_of_var.size()) && set_of_var[size_t(v)] == set;
    }
    void mark_nonlinear(int32_t v) override { nonlinear.push_back(v); }
    formulas *formulation_record() override { return formulation; }
    paramtable *parameter_table() override {
        return params ? params : formulation ? &formulation->params : nullptr;
    }
    metricrec *coordinate_metric() override { return metric; }
    problemdata *evaluation_data() override { return data; }
    tree *find_fit_tree(int32_t record, int32_t compartment, int32_t column) override {
        if (record >= 1 && record < 8 && fits[record]) return fits[record];
        if (!formulation || record < 1 || record > formulation->fits.count) return nullptr;
        return formulation->fits.find_fit_tree(record, compartment, column);
    }
    bool fit_uses_args(int32_t record) override {
        return record >= 1 && record < 8 && fit_args[record];
    }
    plotrecvector *plot_list() override { return plots; }
    plotrec *summary_plot() override { return summary; }
    nvector *error_plot_list() override { return error_plots; }
    void fill_plot_defaults(plot_defaults &out) const override { out = defaults; }
    domain_view &domain_facts() override { return domain; }
    fit_services &fitting() override { return fit_code; }
    Progress *progress() override { return nullptr; }
    void pause_quit(const char *message, bool) override { pauses.push_back(message); }
    void note_outside(const char *function, const textlocator &, double x, double y,
                      double z) override {
        outside.push_back(std::string(function) + " " + std::to_string(x) + " " +
                          std::to_string(y) + " " + std::to_string(z));
    }

private:
    static const char *name_in(const std::vector<std::string> &names, int32_t i) {
        return i >= 1 && i < int32_t(names.size()) ? names[size_t(i)].c_str() : nullptr;
    }
};

// The analysis with only the chosen builders (a builder's summary goes with it).
struct chosen_steps : analysis_steps {
    bool fits = false, equations = false, bcs = false, scalars = false, constraints = false;
    bool init = false, closure = false, points = false, plots = false;

    void build_fits(formulas &f) override {
        if (fits) analysis_steps::build_fits(f);
    }
    void build_equations(formulas &f) override {
        if (equations) analysis_steps::build_equations(f);
    }
    void summarize_equations(formulas &f) override {
        if (equations) analysis_steps::summarize_equations(f);
    }
    void build_bcs(formulas &f) override {
        if (bcs) analysis_steps::build_bcs(f);
    }
    void summarize_bcs(formulas &f) override {
        if (bcs) analysis_steps::summarize_bcs(f);
    }
    void build_scalars(formulas &f) override {
        if (scalars) analysis_steps::build_scalars(f);
    }
    void build_constraints(formulas &f) override {
        if (constraints) analysis_steps::build_constraints(f);
    }
    void build_init(formulas &f) override {
        if (init) analysis_steps::build_init(f);
    }
    void fit_closure(formulas &f) override {
        if (closure) analysis_steps::fit_closure(f);
    }
    void tag_movable_points(formulas &f) override {
        if (points) analysis_steps::tag_movable_points(f);
    }
    void build_plots(formulas &f) override {
        if (plots) analysis_steps::build_plots(f);
    }
    void cse_fits(formulas &f) override {
        if (fits) analysis_steps::cse_fits(f);
    }
    void summarize_fits(formulas &f) override {
        if (fits) analysis_steps::summarize_fits(f);
    }
    void summarize_plots(formulas &f) override {
        if (plots) analysis_steps::summarize_plots(f);
    }
};

} // namespace exprtest
