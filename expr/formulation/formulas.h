#pragma once
#include <cstdint>
#include <cstdio>

#include "expr/records/bcrec.h"
#include "expr/records/constrn.h"
#include "expr/records/eqnrec.h"
#include "expr/records/evalrec.h"
#include "expr/records/fitrec.h"
#include "expr/formulation/domainview.h"
#include "expr/formulation/formdata.h"
#include "expr/records/paramtable.h"
#include "expr/trees/treevector.h"

class evaluator;
class modifier;
class lvector;
class nvector;
class plotrec;
class plotrecvector;
class problem_view;
class Progress;
class formulas;

// The builders the analysis runs, in the order it runs them: by default the formulation's
// own, with the solution layer's FIT step (problem_view::fitting) at its place. A test runs
// part of the analysis, or watches the order, by deriving.
class analysis_steps {
public:
    virtual ~analysis_steps() = default;
    virtual void build_fits(formulas &f);
    virtual void build_equations(formulas &f);
    virtual void summarize_equations(formulas &f);
    virtual void build_bcs(formulas &f);
    virtual void summarize_bcs(formulas &f);
    virtual void build_scalars(formulas &f);
    virtual void build_constraints(formulas &f);
    virtual void build_init(formulas &f);
    // The closure of the equations' FIT lists and the refusal of implicit variable
    // dependences in time integrals.
    virtual void fit_closure(formulas &f);
    virtual void tag_movable_points(formulas &f);
    virtual void build_plots(formulas &f);
    virtual void cse_fits(formulas &f); // only run with CSE on
    virtual void summarize_fits(formulas &f);
    virtual void summarize_plots(formulas &f);
    // Whether the CSE steps run: the CSE switch of the formulation's facts.
    virtual bool cse_on(formulas &f);
};

// The formulation record of a run: what the script reader fills and what the analysis
// builds from it for the assembly.
class formulas {
public:
    problem_view *problem = nullptr;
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
    // The expressions of the script's EVAL calls, formulated per compartment: entered while
    // the analysis rewrites the trees that hold them, formulated at its end.
    evalvector evals;
    // The MESH_SPACING expressions (MESH_DENSITY as its reciprocal), numbered from 1 as the
    // domain's spacing lists name them; owned.
    treevector spacings;
    modifier *rewriter = nullptr;
    // The problem's facts the builders read and the flags they leave for the solver.
    formdata facts;

    // The problem is lent; the record lives within it.
    explicit formulas(problem_view *problem_record);
    ~formulas();
    formulas(const formulas &) = delete;
    formulas &operator=(const formulas &) = delete;

    // Locks the parameters and runs the builders; the first script error ends it.
    int32_t analyze_eq(problem_view *problem_record);
    int32_t analyze_eq(problem_view *problem_record, analysis_steps &steps);
    bool common_eqset(int32_t a, int32_t b) const;
    void set_nonlin(int32_t v, tree *node, const char *label);
    // Marks variable v nonlinear when the residual tree uses a FIT, integral or other global
    // record computed from a variable of v's equation set: the Jacobian does not see through
    // the record, and only repeated passes bring its value up to date.
    void set_nonlin_fits(int32_t v, modifier &context, tree *node);
    // Whether record k's formulated trees (its expression before they are built) read one of
    // the variables.
    bool record_reads(int32_t k, const nvector &variables) const;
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
    // The rounds in which the initial values are evaluated (variable_facts::initial_round).
    void order_initials(modifier &context);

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
    // The trees of every EVAL record in every compartment, as a plot's at a point.
    void build_evals();
    // Gives POINT parameters, and the named history points of a plot, the mesh node of the
    // domain joint they lie on (0: none), so that on a moving mesh they follow that joint.
    void tag_movable_points();
    void tag_movable_atpoints(treevector &points, lvector &tags);

    // Problem facts, as the problem answers them.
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
    // On a moving mesh, the derivatives of residual (the volume or the time residual of
    // equation e in compartment r) by the node positions, one per mesh-motion variable, into
    // rows[r] (the equation record's mesh Jacobians); none for a mesh-motion equation.
    void mesh_jacobians(treevector2 &rows, const tree *residual, int32_t e, int32_t r);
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

// The evaluator's on-demand preparation of ARRAY and MATRIX definitions for a compartment
// (0: their own list): after an analysis everything is prepared and they change nothing.
void formulas_lock_array(formulas *formulation, int32_t p, int32_t compartment);
void formulas_lock_matrix(formulas *formulation, int32_t p, int32_t compartment);
