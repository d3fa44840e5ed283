#pragma once
#include <cstdint>
#include <vector>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"

class pderec;
class solutionrec;
class solution_views;

// The time-dependent run: implicit steps by the variable-step backward differentiation
// formulas of orders 1 to 3, with the step size chosen from an estimate of the local time
// error, from the start time to the end time of the script's TIME section.
//
// The history of a run lives in the solution record (solutionrec): U(n+1) is its current
// values, U' its rates, U(n), U(n-1), U(n-2), U(n-3) its four history levels; the times
// t(n-3)..t(n+1) live here and are shown to the evaluator through the problem's data after
// every change. Run control makes one stepper per run and calls evolve. A test derives from it
// to stand in for a step (singlestep) that fails or goes wrong.
class timsolve {
public:
    explicit timsolve(pderec &problem);
    virtual ~timsolve() = default;
    timsolve(const timsolve &) = delete;
    timsolve &operator=(const timsolve &) = delete;

    pderec &problem;

    // ---- the state of the run
    // Times, oldest first: t[0] = t(n-3), t[1] = t(n-2), t[2] = t(n-1), t[3] = t(n),
    // t[4] = t(n+1).
    double t[5] = {0, 0, 0, 0, 0};
    double dt = 0;          // the step being taken
    double previous_dt = 0; // the step before it
    double first_dt = 0;    // the first step of the run: the base of the relative halt step
    double proposal = 0;    // the size proposed for the next step
    // How many times the step just taken its time error would have allowed (1 when it
    // allowed no more, or the step was cut short or retried).
    double step_room = 1;
    // The step the time error predicts from the nodes whose history is their own: a regrid's
    // new nodes carry the mesh's correction in their time error for as many steps as the
    // estimate reads back.
    double settled_pred_ = 0;
    // While the steps climb from the start-up below what their time error allows.
    bool climbing_ = false;
    int32_t steps = 0; // accepted steps: the order is min(steps + 1, TORDER)
    double halt_ratio = 1e-9;
    dvector rms_terrors; // per variable: the RMS time error of the last step
    // Per plot-time record (from 1): the next cycle of a cycle group, the index of the next
    // time of a time list.
    std::vector<int32_t> next_cycle, list_index;
    double front_error = 0, resolve_error = 0;
    // Processor milliseconds at the start of the last step.
    uint32_t step_cpu = 0;
    dvector dx; // the correction of the last linear solve, by unknown
    // The sparse solver failed in the last step. Its returned 100 cannot tell: a step that
    // converged may have corrected by that much or more.
    bool solve_failed = false;

    // U(n+1 - k): level 0 is U(n+1), 1 is U(n), ... 4 is U(n-3).
    dvector2 &level(int32_t k);
    dvector2 &rates();

    // Writes t(n+1), the step and the earlier times into the problem record and the
    // evaluator's data.
    void publish_times();

    // ---- one step ------------------------------------------------------------------------
    // The weights w0..w3 of U' = w0 U(n+1) + w1 U(n) + w2 U(n-1) + w3 U(n-2) from the times
    // (oldest first, as t above): the derivative at the last time of the polynomial through
    // the last order + 1 points. A zero interval takes the previous one's length.
    static void time_weights(const double times[5], int32_t order, double w[4]);
    // The same for the run's times, into the system record and the evaluator's data.
    void time_weights(int32_t order);
    void set_udot(int32_t order);
    // The solution predicted at time x into the target, by extrapolating the history with
    // polynomials of the order (0 to 2); repeated times lower the order.
    void guess_u(dvector2 &target, double x, int32_t order);
    void tresidual(bool scale);
    bool tsolve(double a, double b, double rtol, double atol, bool rebuild);
    // tsolve's solve by the iterative solver, set up, and the verdicts on its answer.
    bool iterative_solve(double rtol);
    // True when the right-hand side is rounding beside the terms it balances, variable by
    // variable: the step matrix applied to the sizes of the current values, the source and
    // the residuals.
    bool rhs_within_rounding();
    // True when the correction leaves each variable's rows of the step's system balanced to
    // the tolerance times the larger of their right-hand side and the terms they would sum
    // with the unknowns at the spread of their variables: the sparse solver judges the rows
    // together and can call a correction that meets every variable's own tolerance a failure.
    bool correction_meets_tolerance(double rtol);
    // The unknowns of the step's system, or 0 without a system to judge.
    int32_t system_size();
    // The current values by unknown into unknown_sizes_; the unknowns, or 0 without a
    // system to judge.
    int32_t current_values();
    // The spread of each unknown's variable (largest value less smallest, at least its
    // THRESHOLD) by unknown into unknown_sizes_; the unknowns, or 0 without a system to judge.
    int32_t variable_spreads();
    double row_terms(int32_t i, int32_t n, const dvector &sizes);
    // The node positions from the coordinate variables of the values (the mesh's own for the
    // axes that do not move).
    void move_nodes(dpoint3vector &positions, const dvector2 &values);
    // One step to t(n+1) of the order; returns the correction norm of the time-dependent
    // variables, or 100 when a linear solve failed (and then sets solve_failed).
    virtual double singlestep(int32_t order, double tolerance, bool rematrix, bool extrapolate);

    // ---- step-size control -----------------------------------------------------------------
    double gearstep(double dt_in, bool rematrix);
    double check_dt(int32_t error_order, double corrector_norm);
    void startup();
    void check_halt_dt();
    // The largest relative size change of a cell between two position sets; the cell where it
    // occurs in cell.
    double cell_change(const dpoint3vector &reference, const dpoint3vector &current, int32_t &cell);
    void log_retry();

    // ---- the run -------------------------------------------------------------------------------
    // Returns the next run state: the solved state, or the stop state after a stop request.
    int32_t evolve();
    double next_plot_time(double x);
    void showplots(double time, double step, int32_t cycle, bool monitors_only);
    void forceplots();
    void size_time();
    // The spatial error figures of the step just taken.
    virtual void tmeasure();
    void log_step();

protected:
    solutionrec &solution_;
    solution_views &views_;
    int32_t retry_line_ = 0;
    dvector unknown_sizes_; // the values or spreads by unknown that rows are measured by
    dvector residual_work_; // the step matrix times the correction

    // The halt condition of the TIME section: true when it holds or is not a number.
    bool halted_by_condition();
    bool nonlinear_ = false; // the last equation set solved is nonlinear

    // A refinement of the mesh between steps where the spatial error calls for one; true when
    // the mesh changed (the system is then laid out and the vectors sized anew).
    bool regrid(bool merge);
    double time_limit() const;
    // The error plot's traces: a fifth for the RESOLVE and FRONT error.
    int32_t error_traces() const;
};
