#pragma once
#include <cstdint>
#include <cstdio>

#include "expr/records/bcrec.h"
#include "expr/records/constrn.h"
#include "expr/records/eqnrec.h"
#include "expr/records/fitrec.h"
#include "expr/formulation/formdata.h"
#include "expr/records/paramtable.h"
#include "expr/trees/treevector.h"

class evaluator;
class modifier;
class lvector;
class nvector;
class plotrec;
class plotrecvector;
class pderec;
class Progress;
class formulas;

// One compartment of the domain as the formulation filters it.
struct compartment_info {
    int32_t kind = 0; // 0 included; excluded, feature, void and pinched regions above
    bool skip = false;
    int32_t base_region = 0;
    int32_t layer = 0;
};

// What the formulation reads of the problem record and writes back, registered by run
// control. An entry left unset answers as a problem without that feature would.
struct formulation_hooks {
    int32_t (*field_count)(pderec *problem) = nullptr;  // E
    int32_t (*global_count)(pderec *problem) = nullptr; // G
    int32_t (*compartment_count)(pderec *problem) = nullptr;
    bool (*compartment)(pderec *problem, int32_t k, compartment_info &info) = nullptr;
    // The FORMULAS debug level and whether the script was read in coded mode.
    int32_t (*formulas_level)(pderec *problem) = nullptr;
    bool (*coded)(pderec *problem) = nullptr;
    bool (*eigen_problem)(pderec *problem) = nullptr;
    // Equation sets: set 0 is the leading set, 1..then_count the THEN sets, then_count + 1
    // the closing set.
    int32_t (*then_count)(pderec *problem) = nullptr;
    bool (*in_set)(pderec *problem, int32_t set, int32_t v) = nullptr;
    void (*mark_nonlinear)(pderec *problem, int32_t v) = nullptr;
    const char *(*variable_name)(pderec *problem, int32_t v) = nullptr;
    void (*release_cse)(pderec *problem) = nullptr;
    Progress *(*progress)(pderec *problem) = nullptr;
    // Plots and FITs: the problem's plot records, its summary record (null: none), the list
    // of plots that use the nodal error, and the FITTING debug level.
    plotrecvector *(*plot_records)(pderec *problem) = nullptr;
    plotrec *(*summary_record)(pderec *problem) = nullptr;
    nvector *(*error_plots)(pderec *problem) = nullptr;
    int32_t (*fitting_level)(pderec *problem) = nullptr;
};
void set_formulation_hooks(const formulation_hooks &hooks);
const formulation_hooks &current_formulation_hooks();

// The builders that turn the records into residual and Jacobian trees, and the FIT services
// of the solution layer, each run by the analysis at its place when registered.
struct analysis_steps {
    void (*build_fits)(formulas &f) = nullptr;
    void (*build_equations)(formulas &f) = nullptr;
    void (*summarize_equations)(formulas &f) = nullptr;
    void (*build_bcs)(formulas &f) = nullptr;
    void (*summarize_bcs)(formulas &f) = nullptr;
    void (*build_scalars)(formulas &f) = nullptr;
    void (*build_constraints)(formulas &f) = nullptr;
    void (*build_init)(formulas &f) = nullptr;
    void (*fit_closure)(formulas &f) = nullptr; // closure and notints over the equations' FITs
    void (*tag_movable_points)(formulas &f) = nullptr;
    void (*build_plots)(formulas &f) = nullptr;
    void (*cse_fits)(formulas &f) = nullptr; // only run with CSE on
    void (*summarize_fits)(formulas &f) = nullptr;
    void (*summarize_plots)(formulas &f) = nullptr;
    bool (*cse_on)(pderec *problem) = nullptr; // unset: the CSE switch of the facts
};
void set_analysis_steps(const analysis_steps &steps);
// The builders of the formulation itself, the table an analysis starts with; the FIT
// services of the solution layer join it through set_analysis_steps.
analysis_steps default_analysis_steps();
const analysis_steps &current_analysis_steps();

// The formulation record of a run: what the script reader fills and what the analysis
// builds from it for the assembly.
class formulas {
public:
    pderec *problem = nullptr;
    paramtable params;
    eqnvector initial_equations;
    eqnvector equations;
    treevector initials;
    treevector2 initial_terms;
    bcvector bcs;
    constrn constraints;
    constrn globals;
    forloops loops;
    fitting fits; // the FIT, integral and other global records of the script
    modifier *rewriter = nullptr;
    // The problem's facts the builders read and the flags they leave for the solver.
    formdata facts;

    explicit formulas(pderec *problem_record);
    ~formulas();
    formulas(const formulas &) = delete;
    formulas &operator=(const formulas &) = delete;

    // Locks the parameters and runs every registered builder; the first script error ends it.
    int32_t analyze_eq(pderec *problem_record);
    bool common_eqset(int32_t a, int32_t b) const;
    void set_nonlin(int32_t v, tree *node, const char *label);
    // The listing level of the builders: FORMULAS, 0 for a coded script.
    int32_t listing_level() const;
    void banner(const char *title) const;

    // Tree printers of the listing.
    void dbeqn(int32_t e, int32_t r, int32_t v, tree *node, const char *label) const;
    void dbbc(int32_t b, int32_t r, int32_t v, tree *node, const char *label) const;
    void dbscal(int32_t g, int32_t r, int32_t v, tree *node, const char *label) const;
    void dbpl(int32_t p, int32_t r, tree *node, const char *label) const;
    void dbfit(int32_t f, int32_t r, tree *node, const char *label) const;

    // Boundary conditions (bcterms.cpp), global equations and constraints (globaleqs.cpp) and
    // initial values (initterms.cpp).
    void build_bcs();
    void summarize_bcs();
    void build_scalars();
    void scalar_timedep(constraintrec &g, tree *time_part, int32_t i);
    void build_constraints();
    void build_init();

    // Parameter locking.
    void lock_params();
    void lock_array_param(paramrec &p);
    void lock_matrix_param(paramrec &p);
    tree *expand_param(const tree *node);
    // Simplifies the tree in place and, when it is constant, gives its value.
    bool if_constant(tree *&node, double &value);

    // Plot and FIT trees (fitterms.cpp, plotterms.cpp).
    void build_fits();
    void cse_fits();
    void summarize_fits();
    void build_plots();
    void summarize_plots();
    // Gives POINT parameters, and the named history points of a plot, the mesh node of the
    // domain joint they lie on (0: none), so that on a moving mesh they follow that joint.
    void tag_movable_points();
    void tag_movable_atpoints(treevector &points, lvector &tags);

    // Problem facts through the hooks.
    int32_t field_count() const;
    int32_t variable_count() const;
    int32_t compartment_count() const;
    bool included(int32_t k, compartment_info *info = nullptr) const;

    // ---- field equations (fieldeqs.cpp, upwind.cpp) ----
    // Per equation and compartment: source, volume, surface and time residuals with their
    // Jacobians, the moving-mesh corrections and the upwind terms.
    void build_equations();
    void summarize_equations();
    // Each takes the tree it is given (spatial, time_part, the upwind parts).
    void field_equation(equationrec &eq, tree *spatial, int32_t e, int32_t r, treevector &passon);
    void build_timedep(equationrec &eq, tree *time_part, int32_t e, int32_t r, treevector &passon);
    // Reads the time part; does not take it.
    void lagrangianize(equationrec &eq, const tree *time_part, int32_t e, int32_t r);
    tree *find_time_derivatives(modifier &context, tree *node);
    tree *convert_dt(modifier &context, tree *node);
    void build_upwind(equationrec &eq, tree *zero_order, tree *first_order, tree *second_order,
                      const tree *second, int32_t e, int32_t r);
    // Shares the repeated subtrees of a stored tree into the CSE table when CSE is on.
    void share_subtrees(tree *node);

private:
    evaluator *own_evaluator = nullptr;
    evaluator &constant_evaluator();
    int32_t set_of(int32_t v) const;
};

// Entries for the evaluator's on-demand preparation (evaluator_hooks::lock_array and
// lock_matrix): after an analysis everything is prepared and they change nothing.
void formulas_lock_array(formulas *formulation, int32_t p, int32_t compartment);
void formulas_lock_matrix(formulas *formulation, int32_t p, int32_t compartment);
