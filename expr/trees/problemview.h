#pragma once
#include <cstdint>

class formulas;
class paramtable;
class metricrec;
class tree;
class plotrec;
class plotrecvector;
class nvector;
class Progress;
class problemdata;
class domain_view;
class fit_services;
struct plot_defaults;
struct textlocator;

// What the expression layer reads of a run's problem record and writes back. The problem
// record (problem/pderec.h) is one, and expression code holds the record by this view; the
// tests' stand-in problem is another. Variables are numbered 1..E for the field variables and
// E+1..E+G for the global ones.
class problem_view {
public:
    problem_view() = default;
    virtual ~problem_view() = default;
    problem_view(const problem_view &) = delete;
    problem_view &operator=(const problem_view &) = delete;

    // ---- the problem's kind and sizes
    // Space dimension, 1 to 3.
    virtual int32_t space_dimension() const = 0;
    // Field variables (E) and global variables (G).
    virtual int32_t field_count() const = 0;
    virtual int32_t global_count() const = 0;
    // Whether variable v is global (it has no spatial field).
    virtual bool global_variable(int32_t v) const = 0;
    // The current stage number, 0 or less when the run has no stages.
    virtual int32_t current_stage() const = 0;
    virtual bool eigen_problem() const = 0;
    // Whether the volume Jacobian depends on the solution (moving meshes).
    virtual bool voljac_varies() const = 0;
    // The basis selector that FEM-basis leaves carry.
    virtual uint8_t basis_selector() const = 0;
    // Whether the script was read in coded mode: its equations are then never listed.
    virtual bool coded_script() const = 0;
    // The FORMULAS and FITTING debug levels.
    virtual int32_t formulas_level() const = 0;
    virtual int32_t fitting_level() const = 0;

    // ---- names (null when unknown)
    virtual const char *variable_name(int32_t v) const = 0;
    // Axis 1, 2, 3 and 4 (time).
    virtual const char *coordinate_name(int32_t axis) const = 0;

    // ---- equation sets: set 0 is the leading set, 1..then_count the THEN sets,
    // then_count + 1 the closing set.
    virtual int32_t then_count() const = 0;
    virtual bool in_set(int32_t set, int32_t v) const = 0;
    // The analysis found variable v nonlinear (and marked it so in the formulation's facts).
    virtual void mark_nonlinear(int32_t v) = 0;

    // ---- the records the expression layer works on
    virtual formulas *formulation_record() = 0;
    // The problem's definitions (those of its formulation); null without one.
    virtual paramtable *parameter_table() = 0;
    // The problem's coordinate system; null when it is Cartesian.
    virtual metricrec *coordinate_metric() = 0;
    // The evaluator's data of the problem, brought up to date with the record.
    virtual problemdata *evaluation_data() = 0;
    // The definition tree of FIT, integral, SAVE or extremum record `record` (its variant for
    // the compartment when one exists, column > 0 a stored VAL derivative); null for none.
    virtual tree *find_fit_tree(int32_t record, int32_t compartment, int32_t column) = 0;
    // Whether that record's definition uses arguments of a user function.
    virtual bool fit_uses_args(int32_t record) = 0;
    // The output statements, the summary record of an eigenvalue run and the list of plots
    // that read the nodal error; null when the problem has none.
    virtual plotrecvector *plot_list() = 0;
    virtual plotrec *summary_plot() = 0;
    virtual nvector *error_plot_list() = 0;
    // The settings a new plot record starts from.
    virtual void fill_plot_defaults(plot_defaults &out) const = 0;

    // ---- the parts above the expression layer, as the problem holds them
    // The domain's compartments and boundary pieces.
    virtual domain_view &domain_facts() = 0;
    // The FIT services of the solution layer.
    virtual fit_services &fitting() = 0;
    // The progress display of the run's page; null without one.
    virtual Progress *progress() = 0;
    // Tells the user, who may choose to edit; a pause that may not go on ends the run when
    // nobody can answer.
    virtual void pause_quit(const char *message, bool go_on) = 0;
    // Notes in the run log that the function (VAL, EVAL) called at `where` in the script was
    // asked for its value at (x, y, z), outside the mesh beyond its search's tolerance, and
    // read it in the cell where the search stopped: once for each call.
    virtual void note_outside(const char *function, const textlocator &where, double x, double y,
                              double z) = 0;
};
