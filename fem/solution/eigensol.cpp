// The eigenvalue solver: subspace iteration on the run's eigenvectors.
#include "fem/solution/eigensol.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/linalg/qz.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/problemdata.h"
#include "fem/assembly/operate.h"
#include "fem/structure/systemrec.h"
#include "problem/pderec.h"

namespace {

// Below it an eigenvalue counts as zero when it divides a change.
constexpr double tiny_eigenvalue = 1e-300;

// Subspace vector i of the run (1..q), each with one item per field variable.
dvector2 &vector_of(pderec &p, int32_t i) {
    problemdata *d = p.data;
    if (!d || !d->eigenvectors || i < 1 || i > d->eigenvector_count || !d->eigenvectors[i])
        Thrower::internal_error("Eigenvector missing");
    return *d->eigenvectors[i];
}

int32_t subspace_size(const pderec &p) {
    const problemdata *d = p.data;
    const int32_t q = d ? d->eigenvector_count : 0;
    if (q < 1 || q < p.subspace) Thrower::internal_error("Subspace not initialised");
    return p.subspace > 0 ? p.subspace : q;
}

// The mode number that expressions read, and its status line.
void set_mode(pderec &p, int32_t mode) {
    if (p.data) p.data->mode = mode;
}

void show_mode(pderec &p, int32_t mode) {
    char text[32];
    snprintf(text, sizeof text, "%d", mode);
    MutexLock hold(&p.status_lock, "eigensol::show_mode");
    p.report_text(p.lines.set, text);
}

} // namespace

double eigensol::pass_error(const dvector &lambda, const dvector &previous, int32_t modes) {
    if (modes < 1) return 0;
    double sum = 0;
    for (int32_t i = 1; i <= modes; ++i) {
        const double now = i <= lambda.length() ? lambda[i] : 0;
        const double before = i <= previous.length() ? previous[i] : 0;
        // A zero eigenvalue would make the change 0/0 and pass as converged.
        const double change = (now - before) / std::fmax(std::fabs(now), tiny_eigenvalue);
        sum += change * change;
    }
    return std::sqrt(sum / modes);
}

void eigensol::reduced_eigen(dvector &lambda, dmatrix &phi, dmatrix &k, dmatrix &m, int32_t q,
                             bool use_qz) {
    traced trace("eigensol::reduced_eigen");
    if (lambda.length() != q) lambda.resize(q, q);
    // 1.
    if (use_qz) {
        dvector alfr, alfi, beta;
        int32_t error = 0;
        qz_eigen(k, m, alfr, alfi, beta, 1, phi, error);
        if (error != 0) Thrower::internal_error("RGG failure");
        for (int32_t i = 1; i <= q; ++i)
            lambda[i] = beta[i] != 0 ? alfr[i] / beta[i] : alfr[i];
    } else {
        // 2.
        m.Symmetrize();
        if (!phi.GenSymEigen(lambda, k, m))
            Thrower::run_halted("The eigenvalue term is not positive definite, so the "
                                "Cholesky reduction\nof the subspace problem failed.\n"
                                "Try SELECT EISPACK to use the QZ method instead.");
    }
    // 3.
    phi.SortEigen(lambda);
}

void eigensol::subspace(pderec *problem, dmatrix &k, dmatrix &m) {
    traced trace("eigensol::subspace");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    const int32_t q = subspace_size(p);
    const int32_t n = s.total_unknowns;
    if (k.rows() != q || k.cols() != q) k.Resize(q, q, 0);
    if (m.rows() != q || m.cols() != q) m.Resize(q, q, 0);
    dvector *w = p.work_vectors.get_work(n, n);
    dvector y;
    y.create(n, 0);
    try {
        for (int32_t i = 1; i <= q; ++i) {
            // 1.
            set_mode(p, i);
            dvector2 &v = vector_of(p, i);
            operate::set_bvals(problem, v, 0, 0);
            operate::build_source(problem, 0);
            w->fill(0.0);
            operate::unmap_variable(problem, *w, v);
            w->div_serial(s.rscale);
            s.jacobian.mv_serial(y, *w);
            y.div_serial(s.lscale);
            // 2.
            for (int32_t j = 1; j <= q; ++j) {
                w->fill(0.0);
                operate::unmap_variable(problem, *w, vector_of(p, j));
                k(j, i) = w->dot_serial(y);
                m(j, i) = w->dot_serial(s.source);
            }
        }
    } catch (...) {
        p.work_vectors.return_work(w);
        set_mode(p, 0);
        throw;
    }
    p.work_vectors.return_work(w);
    set_mode(p, 0);
}

void eigensol::eig_expand(pderec *problem, const dmatrix &phi) {
    traced trace("eigensol::eig_expand");
    pderec &p = *problem;
    const int32_t q = subspace_size(p);
    // Only the field variables have nodal subspace vectors.
    const int32_t blocks = p.field_vars;
    dvector t, sums;
    t.create(q, 0);
    sums.create(q, 0);
    int64_t entries = 0;
    for (int32_t v = 1; v <= blocks; ++v) {
        const int32_t nodes = vector_of(p, 1)[v].length();
        for (int32_t i = 2; i <= q; ++i)
            if (vector_of(p, i)[v].length() != nodes)
                Thrower::internal_error("Eigenvector size mismatch");
        entries += nodes;
        for (int32_t node = 1; node <= nodes; ++node) {
            for (int32_t l = 1; l <= q; ++l) {
                double sum = 0;
                for (int32_t i = 1; i <= q; ++i)
                    sum += phi(i, l) * vector_of(p, i)[v][node];
                t[l] = sum;
            }
            for (int32_t l = 1; l <= q; ++l) {
                vector_of(p, l)[v][node] = t[l];
                sums[l] += t[l] * t[l];
            }
        }
    }
    if (entries == 0) return;
    for (int32_t l = 1; l <= q; ++l) {
        const double rms = std::sqrt(sums[l] / double(entries));
        // A vector of zeros stays as it is rather than becoming not-a-number.
        if (!(rms > 0) || !std::isfinite(rms)) continue;
        dvector2 &vector = vector_of(p, l);
        for (int32_t v = 1; v <= blocks; ++v)
            vector[v].divc_serial(rms);
    }
}
