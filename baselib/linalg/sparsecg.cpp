#include "baselib/linalg/sparsecg.h"

#include <cmath>
#include <algorithm>
#include <cstdio>

#include "baselib/text/datetime.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

const char *const sparsecg::method_names[method_count] = {"Orthomin",   "Bicgstab", "Lanczos",
                                                          "Vandenberg", "PCG",      "LSQR"};
const char *const sparsecg::precond_names[precond_count] = {"No",  "DInv", "AtA",  "BInv", "ILU",
                                                            "BLU", "SGS",  "BSGS", "Ti"};

namespace {

void normalise(dvector &u, double norm) {
    const double f = 1.0 / norm;
    const int32_t n = u.length();
    for (int32_t i = 1; i <= n; i++)
        u[i] *= f;
}

// Which preconditioners each method applies, by method number, one bit per preconditioner.
constexpr unsigned accepted[sparsecg::method_count] = {0x3f,  // Orthomin: 0-5
                                                       0xdf,  // Bicgstab: 0-4, 6, 7
                                                       0xdf,  // Lanczos: 0-4, 6, 7
                                                       0x1f,  // Vandenberg: 0-4
                                                       0x7f,  // PCG: 0-6
                                                       0x1f}; // LSQR: 0-4

// A squared residual below this fraction of b's is rounding noise.
constexpr double negligible = 1e-32;

// A Lanczos shadow residual whose product with the residual is below this fraction of their
// lengths' product has lost its hold on the iteration.
constexpr double shadow_breakdown = 1e-10;

bool is_number(double v) {
    return std::isfinite(v);
}

} // namespace

// ---- history ------------------------------------------------------------------------------

asymptote::asymptote() {
    size_history.create(history_length, history_length);
    residual_history.create(history_length, history_length);
    size_history.fill(0.0);
    residual_history.fill(0.0);
}

asymptote::~asymptote() {
    residual_history.release();
    size_history.release();
}

double asymptote::update(int32_t k, double a, double r) {
    const int32_t n = history_length;
    size_mean = 0;
    residual_mean = 0;
    double q = 0;
    for (int32_t i = n; i >= 2; i--) {
        const double change = size_history[i] - size_history[i - 1];
        q += change * change;
        size_history[i] = size_history[i - 1];
        size_mean += size_history[i];
        residual_history[i] = residual_history[i - 1];
        residual_mean += residual_history[i];
    }
    const double d = a - size_history[1];
    size_history[1] = a;
    residual_history[1] = r;
    // Both means divide the n - 1 older entries by n: the newest value is not in them.
    size_mean /= n;
    residual_mean /= n;
    if (k >= n) return std::sqrt((d * d + q) / n);
    residual_mean = static_cast<double>(1e37f);
    return a;
}

// ---- driver -------------------------------------------------------------------------------

bool sparsecg::cg(SparseMx &a, dvector &xv, dvector &bv) {
    traced trace("sparsecg::cg");
    // An exception from a method or a hook must not keep this solve's work vectors lent.
    try {
        if (start(a, xv, bv))
            while (!step()) {
            }
    } catch (...) {
        abandon();
        throw;
    }
    return finish();
}

bool sparsecg::start(SparseMx &a, dvector &xv, dvector &bv) {
    traced trace("sparsecg::start");
    history.emplace();
    success = true;
    stopped_at_limit = false;
    loosened = false;
    loosened_rtol = 0;
    operator_applied = false;
    A = &a;
    x = &xv;
    b = &bv;
    if (equations == 0) equations = a.count;

    const bool known =
        method >= 0 && method < method_count && precond >= 0 && precond < precond_count;
    std::snprintf(label, sizeof label, "%s/%s", known ? method_names[method] : "?",
                  known ? precond_names[precond] : "?");
    handle = a.progress_begin(label, maxit);
    a.show_value(1.0);

    if (xv.length() != bv.length()) xv.resize(bv.length(), bv.length());
    xv.fill(0.0);

    e = 1.0;
    try {
        check_data(effective_precond());
        do_method(0);
        do_method(1);
        weigh_kinds();
    } catch (...) {
        abandon();
        throw;
    }
    rt = rtol;
    at = atol;
    history->size_mean = 1.0;
    history->residual_mean = 1e300;
    smallest = 1e300;
    relax = std::exp(std::log(100.0) / maxit);
    aborted = false;
    stop_request = false;
    rn = 0;
    iterating = rr != 0;
    if (!iterating) return false;
    iterations = 0;
    t0 = cpu_msec(0);
    mark = 0;
    rows_done = 0;
    return true;
}

bool sparsecg::step() {
    SparseMx &a = *A;
    asymptote &h = *history;
    FILE *debug = current_context()->debug;
    iterations += 1;
    if (iterations > maxit) {
        rt *= relax;
        at *= relax;
    }
    rows_done += a.count;
    if (rows_done > 20000 || iterations - mark > 9) {
        if (h.size_mean > 0) {
            a.progress_step(handle, iterations);
            a.show_value(e / h.size_mean);
        }
        mark = iterations;
        rows_done = 0;
    }
    do_method(2);
    const int32_t n = x->length();
    xnorm = size_of_x();
    rn = std::sqrt(rr / n);
    e = h.update(iterations, xnorm, rn);
    if (h.residual_mean < smallest) smallest = h.residual_mean;
    const double g = 1e12 * smallest;
    if (h.residual_mean > g) {
        if (debug)
            std::fprintf(debug, "SPARSECG Aborts (%g > %g * %g (%g)\n", h.residual_mean, 1e12,
                         smallest, g);
        aborted = true;
        return true;
    }
    // A solve whose numbers have broken down has no answer, however small the change
    // estimate looks to the tests below.
    if (!is_number(e) || !is_number(rn) || !is_number(xnorm) || !is_number(h.residual_mean)) {
        if (debug)
            std::fprintf(debug, "SPARSECG Aborts (%g > %g * %g (%g)\n", h.residual_mean, 1e12,
                         smallest, g);
        aborted = true;
        return true;
    }
    if (rows_done == 0) a.service();
    if (iterations > asymptote::history_length && !(e > rt * h.size_mean + at)) {
        loosened = e > rtol * h.size_mean + atol;
        loosened_rtol = loosened ? rt : 0;
        return true;
    }
    if (iterations >= 4 * maxit) {
        stopped_at_limit = true;
        return true;
    }
    if (xnorm == 0) return true;
    if (!(g > h.residual_mean)) return true;
    if (a.stop_requested()) {
        stop_request = true;
        return true;
    }
    return false;
}

bool sparsecg::finish() {
    traced trace("sparsecg::finish");
    SparseMx &a = *A;
    try {
        if (iterating) {
            FILE *debug = current_context()->debug;
            if (aborted) {
                success = false;
            } else {
                if (report && debug) {
                    const uint32_t ms = cpu_msec(t0);
                    std::fprintf(debug,
                                 "%s ITERATION %d, RNORM=%g, XNORM=%g, %d MS/IT %g uS/NODE\n",
                                 label, iterations, rn, xnorm,
                                 static_cast<int32_t>(ms / static_cast<uint32_t>(iterations)),
                                 ms * 1000.0 / (static_cast<double>(iterations) * x->length()));
                }
                do_method(3);
                if (stopped_at_limit) {
                    // The limit is no convergence: the answer stands only when it meets the
                    // tolerances as relaxed by now, measured on the true residual, so that a
                    // method that cannot solve this matrix fails and its caller can fall back.
                    double rr_true = 0, bb = 0;
                    true_residual(rr_true, bb);
                    const double r_true = std::sqrt(rr_true), b_norm = std::sqrt(bb);
                    success = is_number(r_true) && r_true <= rt * b_norm + at;
                    loosened = success;
                    loosened_rtol = success ? rt : 0;
                    if (debug)
                        std::fprintf(debug,
                                     "%s STOPPED AT THE ITERATION LIMIT %d, TRUE RESIDUAL %g OF "
                                     "%g (%s)\n",
                                     label, iterations, r_true, b_norm,
                                     success ? "ACCEPTED" : "FAILED");
                } else if (!stop_request && !closer_than_start(debug)) {
                    // The stopping rule watches the size of x, not the residual, and under
                    // the relaxed tolerances can settle on an x that a diverging iteration
                    // left behind: an answer farther from b than the zero start is a
                    // breakdown, whatever the rule concluded. A solve the user stopped keeps
                    // whatever answer it had.
                    success = false;
                }
            }
        }
    } catch (...) {
        abandon();
        throw;
    }
    do_method(4);
    a.progress_end(handle);
    if (history->size_mean > 0) a.show_value(e / history->size_mean);
    return success;
}

void sparsecg::abandon() {
    give_back_work();
}

bool sparsecg::operator_shared() const {
    return method == 0 && (effective_precond() == 0 || effective_precond() == 4);
}

void sparsecg::apply_operators(const std::vector<sparsecg *> &solves, std::vector<double> &space) {
    traced trace("sparsecg::apply_operators");
    // Orthomin's w = C^-1 A C^-T p (AvO), for several solves with one matrix and one factor
    // at a time: their p interleaved, each pass over the rows serves every solve of the group.
    constexpr size_t group = SparseMx::block_limit;
    for (size_t first = 0; first < solves.size(); first += group) {
        const int32_t k = int32_t(std::min(group, solves.size() - first));
        sparsecg &lead = *solves[first];
        const int32_t n = lead.A->count;
        const size_t block = size_t(n) * size_t(k);
        if (space.size() < 2 * block) space.resize(2 * block);
        double *u = space.data(), *t = space.data() + block;
        for (int32_t j = 0; j < k; ++j) {
            const double *p = solves[first + size_t(j)]->work[1]->begin();
            for (int32_t i = 0; i < n; ++i)
                u[size_t(i) * size_t(k) + size_t(j)] = p[i];
        }
        if (lead.effective_precond() == 0) {
            lead.A->mv_block(t, u, k);
            std::swap(u, t);
        } else {
            lead.P->ilu_backward_block(t, u, k);
            lead.A->mv_block(u, t, k);
            lead.P->ilu_forward_block(t, u, k);
            std::swap(u, t);
        }
        for (int32_t j = 0; j < k; ++j) {
            sparsecg &s = *solves[first + size_t(j)];
            double *w = s.work[3]->begin();
            for (int32_t i = 0; i < n; ++i)
                w[i] = u[size_t(i) * size_t(k) + size_t(j)];
            s.operator_applied = true;
        }
    }
}

// ||b - A x||^2 and ||b||^2 of the current x.
void sparsecg::true_residual(double &rr_true, double &bb) {
    traced trace("sparsecg::true_residual");
    const int32_t n = b->length();
    dvector *ax = pool->get_work(n, n);
    rr_true = 0;
    bb = 0;
    try {
        A->mv(*ax, *x, threads);
        for (int32_t i = 1; i <= n; ++i) {
            const double r = (*b)[i] - (*ax)[i];
            rr_true += r * r;
            bb += (*b)[i] * (*b)[i];
        }
    } catch (...) {
        pool->return_work(ax);
        throw;
    }
    pool->return_work(ax);
}

bool sparsecg::closer_than_start(FILE *debug) {
    traced trace("sparsecg::closer_than_start");
    double rr_true = 0, bb = 0;
    true_residual(rr_true, bb);
    if (is_number(rr_true) && rr_true <= bb) return true;
    if (debug)
        std::fprintf(debug, "SPARSECG Fails: true residual %g above the right-hand side's %g\n",
                     std::sqrt(rr_true), std::sqrt(bb));
    return false;
}

void sparsecg::do_method(int32_t phase) {
    switch (method) {
    case 0:
        do_orthomin(phase);
        break;
    case 1:
        do_bicgstab(phase);
        break;
    case 2:
        do_lanczos(phase);
        break;
    case 3:
        do_vandenberg(phase);
        break;
    case 4:
        do_pcg(phase);
        break;
    case 5:
        do_lsqr(phase);
        break;
    default:
        break;
    }
}

void sparsecg::jacobi_sweeps(dvector &xv, dvector &bv) {
    traced trace("sparsecg::jacobi_sweeps");
    dvector &w = *work[5];
    for (int32_t k = 0; k < sweeps; k++) {
        A->mv_offdiag(w, xv, 0, 0);
        xv.zaxpy(-1.0, w, bv, threads);
        xv.prod(xv, *diag, threads);
    }
}

// ---- shared pieces of the methods ---------------------------------------------------------

void sparsecg::take_work(int32_t n) {
    for (int32_t k = 0; k < n; k++)
        if (!work[k]) work[k] = pool->get_work(b->length(), b->length());
}

void sparsecg::give_back_work() {
    streamed.release();
    for (dvector **v : {&measure, &measured}) {
        if (!*v) continue;
        pool->return_work(*v);
        *v = nullptr;
    }
    for (dvector *&v : work) {
        if (!v) continue;
        pool->return_work(v);
        v = nullptr;
    }
}

bool sparsecg::applies(int32_t pc) const {
    return method >= 0 && method < method_count && pc >= 0 && pc < precond_count &&
           ((accepted[method] >> pc) & 1u) != 0;
}

// A preconditioner a method does not apply leaves that method unpreconditioned.
int32_t sparsecg::effective_precond() const {
    return applies(precond) ? precond : 0;
}

// A method reads its preconditioner data in every iteration: a solve without it would run
// into a null pointer, so it is refused before anything is taken from the pool.
void sparsecg::check_data(int32_t pc) const {
    bool missing = pool == nullptr;
    switch (pc) {
    case 1:
    case 2:
        missing = missing || diag == nullptr;
        break;
    case 3:
        missing = missing || P == nullptr;
        break;
    case 4:
        missing = missing || P == nullptr || (lu_form() && diag == nullptr);
        break;
    case 5:
        missing = missing || band == nullptr;
        break;
    case 7:
        missing = missing || blocks == nullptr;
        break;
    default:
        break;
    }
    if (missing) Thrower::internal_error("sparsecg: preconditioner data or work pool missing");
}

// The bi-conjugate methods and LSQR take ILU as the incomplete LU factors in P with their
// pivots in diag; the symmetric ones as the Cholesky-type factor in P.
bool sparsecg::lu_form() const {
    return method == 1 || method == 2 || method == 5;
}

const dtensor &sparsecg::block_inverses() const {
    return *static_cast<const dtensor *>(blocks);
}

// One table for both directions, so that a preconditioner cannot gain a form in one and
// silently fall back to the identity in the other.
void sparsecg::apply_precond(dvector &y, const dvector &u, bool transposed) {
    switch (effective_precond()) {
    case 1:
    case 2:
        y.prod(u, *diag, threads);
        break;
    case 3:
        if (transposed)
            P->mtv(y, u, threads, pool);
        else
            P->mv(y, u, threads);
        break;
    case 4:
        // (L L^T)^-1 is its own transpose.
        if (!lu_form())
            P->ilu_solve(y, u);
        else if (transposed)
            P->lu_solvet(y, *diag, u);
        else
            P->lu_solve(y, *diag, u);
        break;
    case 5:
        if (transposed) Thrower::internal_error("BLU transposed solve not implemented");
        band->Solve(y, u);
        break;
    case 6:
        if (transposed)
            A->sgs_solvet(y, u);
        else
            A->sgs_solve(y, u);
        break;
    case 7:
        if (transposed)
            A->bsgs_solvet(y, block_inverses(), u);
        else
            A->bsgs_solve(y, block_inverses(), u);
        break;
    default:
        y.copy(u, threads);
        break;
    }
}

void sparsecg::precondition(dvector &y, const dvector &u) {
    apply_precond(y, u, false);
}

void sparsecg::precondition_t(dvector &y, const dvector &u) {
    apply_precond(y, u, true);
}

// The two halves of Orthomin's split preconditioner, y = C^-1 u on the left and y = C^-T u
// on the right: the scalings, the symmetric block inverse, the incomplete Cholesky sweeps and
// the band factors' two eliminations. u and y distinct.
void sparsecg::split_left(dvector &y, const dvector &u) {
    switch (effective_precond()) {
    case 4:
        if (streamed.ready())
            streamed.forward(y.begin(), u.begin());
        else
            P->ilu_forward(y, u);
        break;
    case 5:
        band->Forward(y, u);
        break;
    default:
        precondition(y, u);
        break;
    }
}

void sparsecg::split_right(dvector &y, const dvector &u) {
    switch (effective_precond()) {
    case 4:
        if (streamed.ready())
            streamed.backward(y.begin(), u.begin());
        else
            P->ilu_backward(y, u);
        break;
    case 5:
        band->Backward(y, u);
        break;
    default:
        precondition(y, u);
        break;
    }
}

// x = x + alpha p and r = r - alpha w with alpha = numerator / denom, or the numerator itself
// when denom is exactly 0; rr = r·r.
void sparsecg::conjugate_step(dvector &r, const dvector &p, const dvector &w, double numerator) {
    alpha = denom == 0 ? numerator : numerator / denom;
    x->zaxpy(alpha, p, *x, threads);
    r.zaxpy(-alpha, w, r, threads);
    rr = r.selfdot(0, threads);
}

// ---- the size of the answer ---------------------------------------------------------------

// How much of the answer one unit of Orthomin's iterate is at unknown i: its split
// preconditioner iterates on C^T x, which the end of the solve turns back into x by C^-T,
// whose diagonal this is. The other methods iterate on x itself.
double sparsecg::right_factor(int32_t i) const {
    if (method != 0) return 1.0;
    switch (effective_precond()) {
    case 1:
    case 2:
        return std::fabs((*diag)[i]);
    case 3:
    case 4:
        return std::fabs(P->get(i, i));
    default:
        return 1.0;
    }
}

// Each kind of unknown is measured in its own unit: its part of the iterate, turned into
// the answer's terms, divided by its unit. A kind without a usable unit, and the unknowns of
// no kind, are measured as the kinds are on average (their geometric mean), so that a
// system of one kind with constraints beside it measures as it always did.
void sparsecg::weigh_kinds() {
    const int32_t n = x->length();
    if (!kinds || !units || kinds->length() != n || units->length() < 2) return;
    const int32_t count = units->length();
    std::vector<double> squares(size_t(count) + 1, 0.0);
    std::vector<int32_t> members(size_t(count) + 1, 0);
    for (int32_t i = 1; i <= n; i++) {
        const int32_t k = (*kinds)[i];
        if (k < 1 || k > count) continue;
        const double f = right_factor(i);
        if (!is_number(f)) continue;
        squares[size_t(k)] += f * f;
        ++members[size_t(k)];
    }
    std::vector<double> factor(size_t(count) + 1, 0.0);
    double logs = 0;
    int32_t measured_kinds = 0;
    for (int32_t k = 1; k <= count; k++) {
        const double unit = (*units)[k];
        if (members[size_t(k)] == 0 || !(unit > 0) || !is_number(unit)) continue;
        const double f = std::sqrt(squares[size_t(k)] / members[size_t(k)]) / unit;
        if (!(f > 0) || !is_number(f)) continue;
        factor[size_t(k)] = f;
        logs += std::log(f);
        ++measured_kinds;
    }
    // One kind alone has nothing to be weighed against: it is measured as it stands.
    if (measured_kinds < 2) return;
    const double mean = std::exp(logs / measured_kinds);
    measure = pool->get_work(n, n);
    measured = pool->get_work(n, n);
    for (int32_t i = 1; i <= n; i++) {
        const int32_t k = (*kinds)[i];
        const double f = k >= 1 && k <= count ? factor[size_t(k)] : 0.0;
        (*measure)[i] = f > 0 ? f : mean;
    }
}

// The root-mean-square size of x, each kind of unknown in its own unit.
double sparsecg::size_of_x() {
    const int32_t n = x->length();
    if (!measure) return std::sqrt(x->selfdot(0, threads) / n);
    measured->prod(*x, *measure, threads);
    return std::sqrt(measured->selfdot(0, threads) / n);
}

// ---- Orthomin -----------------------------------------------------------------------------

bool sparsecg::AvO(dvector &y, dvector &xv) {
    traced trace("sparsecg::AvO");
    if (effective_precond() == 0) {
        A->mv(y, xv, threads);
        return true;
    }
    dvector &t = *work[2];
    if (streamed.ready()) {
        streamed.apply(y.begin(), t.begin(), xv.begin());
        return true;
    }
    split_right(y, xv);
    A->mv(t, y, threads);
    split_left(y, t);
    return true;
}

void sparsecg::do_orthomin(int32_t phase) {
    traced trace("sparsecg::do_orthomin");
    if (phase == 0) {
        take_work(4);
        // On one thread the incomplete Cholesky sweeps and the product run on a layout of
        // their own; with workers the product is split over them as it stands.
        if (effective_precond() == 4 && !lu_form() && !grouped &&
            !(threads && threads->count >= 2) && A->count == b->length())
            streamed.build(*A, *P);
        return;
    }
    if (phase == 4) return give_back_work();
    dvector &r = *work[0], &p = *work[1], &t = *work[2], &w = *work[3];
    if (phase == 1) {
        split_left(r, *b);
        p.copy(r, threads);
        rr = r.selfdot(0, threads);
        return;
    }
    if (phase == 2) {
        if (!operator_applied) AvO(w, p);
        operator_applied = false;
        denom = p.dot(w, 0, threads);
        rr_old = rr == 0 ? 1.0 : rr;
        conjugate_step(r, p, w, rr);
        beta = rr / rr_old;
        p.zaxpy(beta, p, r, threads);
        return;
    }
    if (phase == 3 && effective_precond() != 0) {
        t.copy(*x, threads);
        split_right(*x, t);
    }
}

// ---- PCG ----------------------------------------------------------------------------------

void sparsecg::do_pcg(int32_t phase) {
    traced trace("sparsecg::do_pcg");
    if (phase == 0) return take_work(sweeps > 0 ? 6 : 4);
    if (phase == 4) return give_back_work();
    dvector &r = *work[0], &p = *work[1], &z = *work[2], &w = *work[3];
    if (phase == 1) {
        r.copy(*b, threads);
        precondition(z, r);
        p.copy(z, threads);
        rho = r.dot(z, 0, threads);
        rr = r.selfdot(0, threads);
        return;
    }
    if (phase != 2) return;
    A->mv(w, p, threads);
    denom = p.dot(w, 0, threads);
    conjugate_step(r, p, w, rho);
    rho_old = rho == 0 ? 1.0 : rho;
    precondition(z, r);
    rho = r.dot(z, 0, threads);
    beta = rho / rho_old;
    p.zaxpy(beta, p, z, threads);
}

// ---- Vandenberg ---------------------------------------------------------------------------

// out = M M^T z, two-sided, through t; returns the squared length of the one-sided vector.
// Every step takes this form, the first included: a first step that applied the incomplete
// factors once and measured rho on z itself would set the next beta from two different
// scales, and the iteration would diverge.
double sparsecg::normal_direction(dvector &out, const dvector &z, dvector &t) {
    if (effective_precond() == 0) {
        if (&out != &z) out.copy(z, threads);
        return z.selfdot(0, threads);
    }
    precondition_t(t, z);
    precondition(out, t);
    return t.selfdot(0, threads);
}

void sparsecg::do_vandenberg(int32_t phase) {
    traced trace("sparsecg::do_vandenberg");
    if (phase == 0) return take_work(4);
    if (phase == 4) return give_back_work();
    dvector &r = *work[0], &p = *work[1], &t = *work[2], &z = *work[3];
    if (phase == 1) {
        r.copy(*b, threads);
        A->mtv(z, r, threads, pool);
        rho = normal_direction(p, z, t);
        rr = r.selfdot(0, threads);
        return;
    }
    if (phase != 2) return;
    A->mv(z, p, threads);
    denom = z.selfdot(0, threads);
    conjugate_step(r, p, z, rho);
    rho_old = rho == 0 ? 1.0 : rho;
    A->mtv(z, r, threads, pool);
    rho = normal_direction(z, z, t);
    beta = rho / rho_old;
    p.zaxpy(beta, p, z, threads);
}

// ---- Lanczos ------------------------------------------------------------------------------

void sparsecg::do_lanczos(int32_t phase) {
    traced trace("sparsecg::do_lanczos");
    if (phase == 0) return take_work(7);
    if (phase == 4) return give_back_work();
    dvector &r = *work[0], &p = *work[1], &t = *work[2], &u = *work[3];
    dvector &rs = *work[4], &ps = *work[5], &ts = *work[6];
    if (phase == 1) {
        // The block sweeps have no transpose: their start is the point sweep's.
        if (effective_precond() == 7)
            A->sgs_solve(r, *b);
        else
            precondition(r, *b);
        p.copy(r, threads);
        rs.copy(r, threads);
        ps.copy(rs, threads);
        rho = rs.dot(r, 0, threads);
        rr = rho;
        return;
    }
    if (phase != 2) return;
    // The operator is M A, its shadow A^T M^T.
    if (effective_precond() == 0) {
        A->mtv(ts, ps, threads, pool);
        A->mv(u, p, threads);
    } else {
        precondition_t(u, ps);
        A->mtv(ts, u, threads, pool);
        A->mv(t, p, threads);
        precondition(u, t);
    }
    denom = ps.dot(u, 0, threads);
    if (denom == 0)
        denom = 1.0;
    else
        alpha = rho / denom;
    if (alpha == 0) alpha = 0.01;
    x->zaxpy(alpha, p, *x, threads);
    r.zaxpy(-alpha, u, r, threads);
    rs.zaxpy(-alpha, ts, rs, threads);
    rho_old = rho == 0 ? 1.0 : rho;
    rho = rs.dot(r, 0, threads);
    rr = r.selfdot(0, threads);
    // The shadow residual can turn square to the residual while the residual is still large:
    // a right-hand side in rows that the transpose maps into themselves alone (the row of a
    // global unknown that no field feeds) leaves a shadow that vanishes at the first step.
    // The recurrences would then divide by rounding noise and drift away from the solution;
    // the iteration starts afresh from the current x instead, its shadow the residual itself.
    if (rr > 0 && std::fabs(rho) <= shadow_breakdown * std::sqrt(rs.selfdot(0, threads) * rr)) {
        rs.copy(r, threads);
        p.copy(r, threads);
        ps.copy(r, threads);
        rho = rr;
        return;
    }
    beta = rho / rho_old;
    if (beta == 0) beta = 1.0;
    p.zaxpy(beta, p, r, threads);
    ps.zaxpy(beta, ps, rs, threads);
}

// ---- Bicgstab -----------------------------------------------------------------------------

// Right preconditioning: the iteration runs on A M with the true residual r = b - A x, and
// x gathers M p and M s, so a small residual means a small ||b - A x||.
void sparsecg::do_bicgstab(int32_t phase) {
    traced trace("sparsecg::do_bicgstab");
    if (phase == 0) return take_work(8);
    if (phase == 4) return give_back_work();
    dvector &r = *work[0], &ph = *work[1], &sv = *work[2], &v = *work[3];
    dvector &rs = *work[4], &sh = *work[5], &t = *work[6], &p = *work[7];
    if (phase == 1) {
        r.copy(*b, threads);
        rs.copy(r, threads);
        rho = rs.dot(r, 0, threads);
        rr = rho;
        p.copy(r, threads);
        precondition(ph, p);
        return;
    }
    if (phase != 2) return;
    A->mv(v, ph, threads);
    denom = rs.dot(v, 0, threads);
    alpha = denom == 0 ? rho : rho / denom;
    sv.zaxpy(-alpha, v, r, threads);
    precondition(sh, sv);
    A->mv(t, sh, threads);
    tt = t.selfdot(0, threads);
    ts = t.dot(sv, 0, threads);
    omega = ts / tt;
    // The recursive residual keeps shrinking after the solution is reached (at once with an
    // exact preconditioner) until t underflows to 0 and omega becomes 0 / 0. When s is by
    // then negligible beside b, the step ends at x + alpha p and the next one starts afresh
    // from r instead of throwing the solution away; a t that vanishes while s does not is a
    // breakdown, left to the driver.
    const bool vanished = !(omega != 0 && std::isfinite(omega)) &&
                          sv.selfdot(0, threads) <= negligible * b->selfdot(0, threads);
    if (vanished) omega = 0;
    x->zaxpy(alpha, ph, *x, threads);
    x->zaxpy(omega, sh, *x, threads);
    r.zaxpy(-omega, t, sv, threads);
    rho_old = rho == 0 ? 1.0 : rho;
    rho = rs.dot(r, 0, threads);
    rr = r.selfdot(0, threads);
    beta = vanished ? 0.0 : (rho / rho_old) * (alpha / omega);
    p.zaxpy(-omega, v, p, threads);
    p.zaxpy(beta, p, r, threads);
    precondition(ph, p);
}

// ---- LSQR ---------------------------------------------------------------------------------

// With a preconditioner the iteration solves A R y = b; phase 3 returns x = R y.
void sparsecg::do_lsqr(int32_t phase) {
    traced trace("sparsecg::do_lsqr");
    if (phase == 0) return take_work(5);
    if (phase == 4) return give_back_work();
    dvector &u = *work[0], &v = *work[1], &t = *work[2], &w = *work[3], &z = *work[4];
    const bool plain = effective_precond() == 0;
    // t = R^T A^T u
    auto normal_product = [&](dvector &out) {
        if (plain) return A->mtv(out, u, threads, pool);
        A->mtv(z, u, threads, pool);
        precondition_t(out, z);
    };
    if (phase == 1) {
        // b = 0 (or A^T b = 0) leaves u (or v) 0 and rr 0: x = 0 is then the answer, and
        // the driver takes it without iterating.
        u.copy(*b, threads);
        beta = std::sqrt(u.selfdot(0, threads));
        if (beta != 0) normalise(u, beta);
        normal_product(v);
        alpha = std::sqrt(v.selfdot(0, threads));
        if (alpha != 0) normalise(v, alpha);
        w.copy(v, threads);
        phibar = beta;
        rhobar = alpha;
        rr = w.selfdot(0, threads);
        return;
    }
    if (phase == 3) {
        if (plain) return;
        z.copy(*x, threads);
        precondition(*x, z);
        return;
    }
    if (phase != 2) return;
    if (plain) {
        A->mv(t, v, threads);
    } else {
        precondition(z, v);
        A->mv(t, z, threads);
    }
    // A norm that comes out exactly 0 ends the bidiagonalisation: the vector stays 0, the
    // rotation below takes the last step, and later ones change nothing. Dividing by it
    // would turn a solved system into NaN.
    u.zaxpy(-alpha, u, t, threads);
    beta = std::sqrt(u.selfdot(0, threads));
    if (beta != 0) normalise(u, beta);
    normal_product(t);
    v.zaxpy(-beta, v, t, threads);
    alpha = std::sqrt(v.selfdot(0, threads));
    if (alpha != 0) normalise(v, alpha);
    lsq_rho = std::sqrt(rhobar * rhobar + beta * beta);
    // Both norms 0: the last step has been taken.
    if (lsq_rho == 0) {
        rr = w.selfdot(0, threads);
        return;
    }
    c = rhobar / lsq_rho;
    s = beta / lsq_rho;
    theta = s * alpha;
    rhobar = -c * alpha;
    phi = c * phibar;
    phibar = s * phibar;
    x->zaxpy(phi / lsq_rho, w, *x, threads);
    w.zaxpy(-theta / lsq_rho, w, v, threads);
    rr = w.selfdot(0, threads);
}
