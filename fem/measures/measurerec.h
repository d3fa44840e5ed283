#pragma once
#include <cstdint>
#include <vector>

#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/textlocator.h"

class dvector;
class pderec;

// What the error measures know of one variable: the declaration's facts, which run control
// copies from the script's variables before a run solves, and the ranges that
// measures::get_range writes.
struct variable_range {
    // ---- from the declaration
    double threshold = 0;        // THRESHOLD, 0 when absent
    double error_weight = 1.0;   // ERRWEIGHT
    uint8_t time_derivative = 0; // the variable's equations hold its time derivative
    textlocator where;           // the declaration, where a range error is placed
    // ---- written by measures::get_range
    double mean = 0; // mean absolute value
    double minimum = 0, maximum = 0;
    // The scale of the variable: of every error estimate, and of the solvers' own tests (the
    // linear solver's scaling and stopping rule, Newton's steps and their cap), so that each
    // variable is judged on its own scale, whatever its units and whatever constant it carries.
    double range = 1.0;
};

// The FIT of an expression over the cells of one material, as RESOLVE needs it: the solution
// layer's fitting implements it and run control lends it to the run's measures. Without one
// RESOLVE cannot measure and says so.
class material_fit {
public:
    virtual ~material_fit() = default;
    // Fills values (one per mesh node, already sized) with the fit of FIT record `record`'s
    // expression, with the current solution at the time, over the live cells of material
    // `material` (0: every live cell); nodes outside it keep theirs.
    virtual void fit_material(pderec &problem, int32_t record, int32_t material, double time,
                              dvector &values) = 0;
};

// The error measures of a run: the per-variable ranges, the coupling measure tensor, the
// residual norms and the RESOLVE bookkeeping. The problem record owns it as a part;
// measures_of makes it on first use.
class measurerec : public problem_part {
public:
    // Variables 1..V; slot 0 unused. Sized by run control (or by size_variables).
    std::vector<variable_range> variables;
    // Per cell a field-variables x field-variables matrix: entry (j, k) the measure of
    // equation j against variable k in the cell.
    dtensor coupling;
    // What each entry of `coupling` is made of, shaped as it is: the sum of the squares of
    // the space Jacobian's block and that of the time Jacobian's block, and the w0 that
    // `coupling` weighs the time part by (-1 while the spatial measure weighs each column by
    // its variable's own rate). A linear run assembles once and then takes steps of other
    // sizes, so the spatial measure leaves the time part weighed anew by the w0 of the step
    // just taken (measures_detail::weigh_coupling).
    dtensor space_squares, time_squares;
    double time_weight = 0;
    // What the time loop sets before measuring the spatial error of a step: how many times the
    // step just taken its time error would have allowed (0 outside a time-dependent run,
    // infinite while the steps still climb from the start-up below that), and
    // per field variable the largest |U'| of the step (0 for a variable without a time
    // derivative; empty outside a time-dependent run).
    double time_room = 0;
    dvector time_rates;
    dvector residual_norms; // per variable, from the last measures::res_norm

    // RESOLVE: the relative error of each entry of the active list.
    dvector resolve_errors;
    // Lent by the run's FIT record when run control installs it; null without one.
    material_fit *fitter = nullptr;

    // Work of the spatial measure, kept between calls so that no measure allocates anew:
    // per cell and field variable the squared relative error, per cell its size.
    dvector cell_errors, cell_sizes;

    measurerec();
    ~measurerec() override;

    // Grows the variable records to hold 1..count, keeping what they hold.
    void size_variables(int32_t count);
    // Variable v's record; v outside 1..V is an internal error.
    variable_range &variable(int32_t v);

private:
    uint64_t counted_ = 0;
};

// The run's measures record, made on the first call.
measurerec &measures_of(pderec &problem);
