#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class bitvector;
class constraintrec;
class dvector;
class dvector2;
class evaluator;
class fitrec;
class formulas;
class nvector;
class tree;

// What the evaluator's basis arrays read of a FIT or integral record.
struct fitview {
    const bitvector *regions = nullptr;    // compartments it integrates over; empty: all
    const bitvector *boundaries = nullptr; // the boundary ids of the sides it integrates along
    int32_t cell = 0;                      // the cell of its derivative arrays
    const dvector2 *derivatives = nullptr; // per variable, one entry per node of that cell
};

// What the FIT, integral and extremum code of the solution layer does for the expression
// layer: the formulation calls it while it builds the records, the rewriting when it
// differentiates them, the evaluator when it reads their values. The solution layer
// implements it for a problem; the problem record hands it out (problem_view::fitting).
class fit_services {
public:
    virtual ~fit_services() = default;

    // ---- while the formulation builds
    // Prepares the problem's FIT trees before the records are built.
    virtual void make_fitrees() = 0;
    // Sets a record's compartment set from its region, surface or boundary selectors.
    virtual void map_fit_regions(fitrec &record, int32_t op) = 0;
    virtual void map_fit_faces(fitrec &record, int32_t op) = 0;
    virtual void map_fit_boundaries(fitrec &record, int32_t op) = 0;
    // Sizes and fills a constraint's bit sets with the global records its expression uses.
    virtual void map_constraint_fits(constraintrec &record) = 0;
    // Adds to the list every global record that the listed records use, until closed.
    virtual void fit_closure(nvector &list) = 0;
    // The analysis step over the equations' FIT lists: their closure, and the refusal of
    // implicit variable dependences in time integrals (a script error).
    virtual void close_equation_fits(formulas &f) = 0;

    // ---- while the rewriting differentiates
    // Whether integrals are differentiated under the sign.
    virtual bool differentiate_integrals() = 0;
    // Whether FIT or integral record k applies in compartment c.
    virtual bool fit_applies(int32_t record, int32_t compartment) = 0;
    // Takes the derivative tree of VAL record k by variable v in compartment c; the problem's
    // find_fit_tree with column v answers it from then on.
    virtual void store_val_derivative(int32_t record, int32_t compartment, int32_t variable,
                                      tree *derivative) = 0;

    // ---- while the evaluator reads values
    // Recomputes global record k for the caller, which reads it next. On the thread that
    // validates the problem's lists the result is kept and marked valid; on any other thread,
    // and for a record that reads function arguments, it goes into caller.own_fit only.
    virtual void validate_fit(int32_t k, evaluator &caller) = 0;
    // The boundary position of FIT record k at the point, when it is of kind 1; else 0.
    virtual double boundary_position(int32_t k, const dpoint3 &point) = 0;
    // The boundary position of record k where the call asks for it: at the point the call
    // gives, evaluated by the caller where it stands, or at the caller's own point when the
    // call gives none.
    virtual double boundary_value(int32_t k, evaluator &caller) = 0;
    // The derivative value vector of FIT record k for a variable; null when there is none.
    virtual const dvector *fit_derivative(int32_t k, int32_t variable) = 0;
    // The sets and arrays of FIT record k; false when there is no such record.
    virtual bool fit_view(int32_t k, fitview &view) = 0;
};

// The FIT services of a problem whose solution layer is not there to serve them (a parse, the
// analysis alone): the records keep what the reader gave them, no value is recomputed, and
// integrals are not differentiated under the sign.
class no_fit_services : public fit_services {
public:
    void make_fitrees() override {}
    void map_fit_regions(fitrec &, int32_t) override {}
    void map_fit_faces(fitrec &, int32_t) override {}
    void map_fit_boundaries(fitrec &, int32_t) override {}
    void map_constraint_fits(constraintrec &) override {}
    void fit_closure(nvector &) override {}
    void close_equation_fits(formulas &) override {}
    bool differentiate_integrals() override { return false; }
    bool fit_applies(int32_t, int32_t) override { return false; }
    // Without a record to keep it, the derivative is freed.
    void store_val_derivative(int32_t, int32_t, int32_t, tree *derivative) override;
    void validate_fit(int32_t, evaluator &) override {}
    double boundary_position(int32_t, const dpoint3 &) override { return 0; }
    double boundary_value(int32_t, evaluator &) override { return 0; }
    const dvector *fit_derivative(int32_t, int32_t) override { return nullptr; }
    bool fit_view(int32_t, fitview &) override { return false; }
};
