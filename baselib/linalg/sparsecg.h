#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/splitsweeps.h"

class SparseMx;
class ServicePool;
class dvectorpool;
class dbandmxp;
class lvector;
class dtensor;

// The convergence history of one solve: the last values of the solution's size and of the
// residual's size, newest at entry 1.
class asymptote {
public:
    static constexpr int32_t history_length = 12;

    dvector size_history;
    dvector residual_history;
    double size_mean = 0;
    double residual_mean = 0;

    asymptote();
    ~asymptote();
    asymptote(const asymptote &) = delete;
    asymptote &operator=(const asymptote &) = delete;

    // Records iteration k with size a and residual r; returns the change estimate of the size.
    double update(int32_t k, double a, double r);
};

// The iterative solver of A x = b. The caller fills the settings and the preconditioner data,
// then calls cg; the object owns none of the vectors, matrices, factors or pools it points to.
class sparsecg {
public:
    static constexpr int32_t method_count = 6;
    static constexpr int32_t precond_count = 9;
    static const char *const method_names[method_count];
    static const char *const precond_names[precond_count];
    static constexpr int32_t work_slots = 12;

    int32_t method = 0;
    int32_t precond = 0;
    int32_t iterations = 0;
    int32_t sweeps = 0;
    double rho_old = 0;
    double rho = 0;
    double denom = 0;
    double rr_old = 0;
    double rr = 0;
    double xnorm = 0;
    double alpha = 0;
    double beta = 0;
    double omega = 0;
    double tt = 0;
    double ts = 0;
    double lsq_rho = 0;
    double rhobar = 0;
    double phi = 0;
    double phibar = 0;
    double theta = 0;
    double c = 0;
    double s = 0;
    bool success = false;
    bool report = false;
    // Set by a caller whose solves take their operator products from apply_operators: such a
    // solve lays out no operator of its own.
    bool grouped = false;
    double rtol = 0.0;
    double atol = 0.0;
    int32_t maxit = 1000;
    int32_t equations = 0;
    dvector *x = nullptr;
    dvector *b = nullptr;
    dvector *diag = nullptr;
    dvector *work[work_slots] = {};
    SparseMx *A = nullptr;
    SparseMx *P = nullptr;
    void *blocks = nullptr; // BSGS: the dtensor of the inverse diagonal blocks
    dbandmxp *band = nullptr;
    dvectorpool *pool = nullptr;
    ServicePool *threads = nullptr;
    // Set by a solve that ran out of iterations (four times maxit) without meeting its
    // tolerances: it succeeds only when its true residual ||b - A x|| meets the tolerances as
    // relaxed by then (rt ||b|| + at), and the debug stream says it was stopped.
    bool stopped_at_limit = false;
    // Set by a solve that succeeded only by the tolerances it relaxes past maxit (stopped at
    // the limit, or settled after maxit iterations), with the relative tolerance it met then:
    // a caller that must know how good its answer is judges it itself.
    bool loosened = false;
    double loosened_rtol = 0;
    // The unknowns' kinds, for the size the stopping rule watches. Where the unknowns are of
    // several kinds (the variables of a system, each in units of its own), the size of the
    // answer is measured with each kind in its own unit, so that the kind with the largest
    // numbers does not alone decide when all are solved: `kinds` gives each unknown's kind
    // (1..the length of `units`; 0 for one of no unit of its own, measured as the kinds are
    // on average), `units` the size of one unit of each kind in the unknowns of A x = b.
    // Either null, or a single kind: every unknown counts as it stands.
    const lvector *kinds = nullptr;
    const dvector *units = nullptr;

    sparsecg() = default;
    sparsecg(const sparsecg &) = delete;
    sparsecg &operator=(const sparsecg &) = delete;

    // Solves A x = b from x = 0; returns success.
    bool cg(SparseMx &a, dvector &xv, dvector &bv);
    // cg one iteration at a time, so that several solves with one matrix can share its passes
    // over the rows: start takes the work vectors and makes the first residual (false when x = 0
    // solves it already), step makes one iteration (true when the solve is over), finish ends
    // the solve as cg does and returns success. After an exception, abandon gives back what
    // the solve holds.
    bool start(SparseMx &a, dvector &xv, dvector &bv);
    bool step();
    bool finish();
    void abandon();
    // Whether apply_operators can make this solve's next operator product (Orthomin, with the
    // incomplete factor or none).
    bool operator_shared() const;
    // The operator products that the next step of each solve needs, every solve started and
    // operator_shared, all with one matrix and one preconditioner, on the calling thread;
    // space is the caller's room for the interleaved vectors, grown as needed.
    static void apply_operators(const std::vector<sparsecg *> &solves, std::vector<double> &space);
    // Phase 0 takes work vectors, 1 initialises, 2 iterates once, 3 finishes x, 4 gives back.
    void do_method(int32_t phase);
    // sweeps times: x = diag (b - (A - diagonal) x).
    void jacobi_sweeps(dvector &xv, dvector &bv);
    // Orthomin's operator y = Ã x, always applied (true): a preconditioner Orthomin does not
    // apply leaves Ã = A.
    bool AvO(dvector &y, dvector &xv);
    // y = M u and y = M^T u for the left and right preconditioned methods, with the
    // preconditioner the method applies; u and y distinct. Both directions go through one
    // table of cases. A preconditioner without a transposed form (the band factors, the block
    // sweeps) refuses the transposed one with an error.
    void precondition(dvector &y, const dvector &u);
    void precondition_t(dvector &y, const dvector &u);

private:
    // The state of a solve between its steps.
    std::optional<asymptote> history;
    char label[64] = {};
    int32_t handle = 0;
    bool operator_applied = false;
    bool iterating = false;
    bool aborted = false;
    bool stop_request = false;
    double e = 1.0;
    double rt = 0, at = 0;
    double smallest = 0, relax = 1;
    double rn = 0;
    uint32_t t0 = 0;
    int32_t mark = 0;
    int32_t rows_done = 0;

    void do_orthomin(int32_t phase);
    void do_pcg(int32_t phase);
    void do_vandenberg(int32_t phase);
    void do_lanczos(int32_t phase);
    void do_bicgstab(int32_t phase);
    void do_lsqr(int32_t phase);

    void conjugate_step(dvector &r, const dvector &p, const dvector &w, double numerator);
    double normal_direction(dvector &out, const dvector &z, dvector &t);
    void take_work(int32_t n);
    void give_back_work();
    bool closer_than_start(FILE *debug);
    bool applies(int32_t pc) const;
    int32_t effective_precond() const;
    bool lu_form() const;
    const dtensor &block_inverses() const;
    void apply_precond(dvector &y, const dvector &u, bool transposed);
    void true_residual(double &rr_true, double &bb);
    void split_left(dvector &y, const dvector &u);
    void split_right(dvector &y, const dvector &u);
    void check_data(int32_t pc) const;
    // Orthomin's operator with the incomplete Cholesky factor on one thread, laid out at the
    // start of a solve and freed at its end.
    split_sweeps streamed;
    // Per unknown the factor its part of x is measured by (null: all count as they stand),
    // and the measured x, both from the pool for the solve.
    dvector *measure = nullptr;
    dvector *measured = nullptr;
    void weigh_kinds();
    double right_factor(int32_t i) const;
    double size_of_x();
};
