#include "baselib/linalg/qz.h"

#include <algorithm>
#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"

namespace {

// The working precision of the iteration: the machine epsilon of doubles.
constexpr double machine_epsilon = 2.220446049250313e-16;

// Every transformation of the QZ steps is a Householder reflection of two or three
// components, kept in the form x -> x + t v with t = x1 + u2 x2 (+ u3 x3). Built from
// (a1, a2[, a3]), it maps that vector onto a multiple of the first unit vector.
struct reflection {
    double v1 = 0, v2 = 0, v3 = 0;
    double u2 = 0, u3 = 0;
};

// False when the vector is zero and there is nothing to reflect.
bool make_reflection(double a1, double a2, reflection &h) {
    double s = std::fabs(a1) + std::fabs(a2);
    if (s == 0) return false;
    double u1 = a1 / s;
    double u2 = a2 / s;
    double r = asignb(std::sqrt(u1 * u1 + u2 * u2), u1);
    h.v1 = -(u1 + r) / r;
    h.v2 = -u2 / r;
    h.u2 = h.v2 / h.v1;
    return true;
}

bool make_reflection(double a1, double a2, double a3, reflection &h) {
    double s = std::fabs(a1) + std::fabs(a2) + std::fabs(a3);
    if (s == 0) return false;
    double u1 = a1 / s;
    double u2 = a2 / s;
    double u3 = a3 / s;
    double r = asignb(std::sqrt(u1 * u1 + u2 * u2 + u3 * u3), u1);
    h.v1 = -(u1 + r) / r;
    h.v2 = -u2 / r;
    h.v3 = -u3 / r;
    h.u2 = h.v2 / h.v1;
    h.u3 = h.v3 / h.v1;
    return true;
}

// The reflection applied from the left to rows r1, r2 over columns j0..j1.
void reflect_rows(dmatrix &m, int32_t r1, int32_t r2, int32_t j0, int32_t j1, const reflection &h) {
    for (int32_t j = j0; j <= j1; ++j) {
        double t = m(r1, j) + h.u2 * m(r2, j);
        m(r1, j) += t * h.v1;
        m(r2, j) += t * h.v2;
    }
}

void reflect_rows(dmatrix &m, int32_t r1, int32_t r2, int32_t r3, int32_t j0, int32_t j1,
                  const reflection &h) {
    for (int32_t j = j0; j <= j1; ++j) {
        double t = m(r1, j) + h.u2 * m(r2, j) + h.u3 * m(r3, j);
        m(r1, j) += t * h.v1;
        m(r2, j) += t * h.v2;
        m(r3, j) += t * h.v3;
    }
}

// The reflection applied from the right to columns c1, c2 over rows i0..i1.
void reflect_columns(dmatrix &m, int32_t c1, int32_t c2, int32_t i0, int32_t i1,
                     const reflection &h) {
    for (int32_t i = i0; i <= i1; ++i) {
        double t = m(i, c1) + h.u2 * m(i, c2);
        m(i, c1) += t * h.v1;
        m(i, c2) += t * h.v2;
    }
}

void reflect_columns(dmatrix &m, int32_t c1, int32_t c2, int32_t c3, int32_t i0, int32_t i1,
                     const reflection &h) {
    for (int32_t i = i0; i <= i1; ++i) {
        double t = m(i, c1) + h.u2 * m(i, c2) + h.u3 * m(i, c3);
        m(i, c1) += t * h.v1;
        m(i, c2) += t * h.v2;
        m(i, c3) += t * h.v3;
    }
}

// B upper triangular by Householder reflections from the left, then A upper Hessenberg by
// plane reflections, each followed by one from the right that restores B's triangle.
void reduce_hessenberg(dmatrix &a, dmatrix &b, int32_t n, bool matz, dmatrix &z) {
    traced trace("qz::reduce_hessenberg");
    if (matz) z.SetDiagonal(0.0, 1.0);
    if (n <= 1) return;
    for (int32_t l = 1; l < n; ++l) {
        double s = 0;
        for (int32_t i = l + 1; i <= n; ++i)
            s += std::fabs(b(i, l));
        if (s == 0) continue;
        s += std::fabs(b(l, l));
        double r = 0;
        for (int32_t i = l; i <= n; ++i) {
            b(i, l) /= s;
            r += b(i, l) * b(i, l);
        }
        r = asignb(std::sqrt(r), b(l, l));
        b(l, l) += r;
        double rho = r * b(l, l);
        for (int32_t j = l + 1; j <= n; ++j) {
            double t = 0;
            for (int32_t i = l; i <= n; ++i)
                t += b(i, l) * b(i, j);
            t = -t / rho;
            for (int32_t i = l; i <= n; ++i)
                b(i, j) += t * b(i, l);
        }
        for (int32_t j = 1; j <= n; ++j) {
            double t = 0;
            for (int32_t i = l; i <= n; ++i)
                t += b(i, l) * a(i, j);
            t = -t / rho;
            for (int32_t i = l; i <= n; ++i)
                a(i, j) += t * b(i, l);
        }
        b(l, l) = -s * r;
        for (int32_t i = l + 1; i <= n; ++i)
            b(i, l) = 0;
    }
    for (int32_t k = 1; k <= n - 2; ++k) {
        for (int32_t l = n - 1; l >= k + 1; --l) {
            int32_t l1 = l + 1;
            reflection h;
            if (!make_reflection(a(l, k), a(l1, k), h)) continue;
            reflect_rows(a, l, l1, k, n, h);
            a(l1, k) = 0;
            reflect_rows(b, l, l1, l, n, h);
            if (!make_reflection(b(l1, l1), b(l1, l), h)) continue;
            reflect_columns(b, l1, l, 1, l1, h);
            b(l1, l) = 0;
            reflect_columns(a, l1, l, 1, n, h);
            if (matz) reflect_columns(z, l1, l, 1, n, h);
        }
    }
}

// QZ iteration to quasi-triangular A with B kept triangular. Returns 0, or the index of the
// eigenvalue being isolated when the budget of 30 n iterations runs out. B(n, 1) receives
// the tolerance of B's diagonal for the later steps.
int32_t iterate(dmatrix &a, dmatrix &b, int32_t n, bool matz, dmatrix &z) {
    traced trace("qz::iterate");
    double anorm = 0;
    double bnorm = 0;
    for (int32_t i = 1; i <= n; ++i) {
        double ani = i != 1 ? std::fabs(a(i, i - 1)) : 0.0;
        double bni = 0;
        for (int32_t j = i; j <= n; ++j) {
            ani += std::fabs(a(i, j));
            bni += std::fabs(b(i, j));
        }
        anorm = std::max(anorm, ani);
        bnorm = std::max(bnorm, bni);
    }
    if (anorm == 0) anorm = 1;
    if (bnorm == 0) bnorm = 1;
    double epsa = machine_epsilon * anorm;
    double epsb = machine_epsilon * bnorm;

    int32_t error = 0;
    int32_t lor1 = 1;
    int32_t enorn = n;
    int32_t en = n;
    int32_t itn = 30 * n;
    // The steps of one eigenvalue's isolation, named after what each does next.
    enum class step { next_eigenvalue, test_split, split, small_b_check, shift, done };
    step next = step::next_eigenvalue;
    int32_t its = 0, na = 0, enm2 = 0, ish = 2;
    int32_t l = 0, lm1 = 0, l1 = 0, ld = 0;
    double a1 = 0, a2 = 0, a3 = 0, a11 = 0, a21 = 0, sh = 0;
    while (next != step::done) {
        switch (next) {
        case step::next_eigenvalue:
            if (en <= 2) {
                next = step::done;
                break;
            }
            if (!matz) enorn = en;
            its = 0;
            na = en - 1;
            enm2 = na - 1;
            next = step::test_split;
            break;

        case step::test_split:
            // Look upward from the bottom for a negligible subdiagonal element.
            ish = 2;
            next = step::small_b_check;
            for (int32_t ll = 1; ll <= en; ++ll) {
                lm1 = en - ll;
                l = lm1 + 1;
                if (l == 1) break;
                if (std::fabs(a(l, lm1)) <= epsa) {
                    next = step::split;
                    break;
                }
            }
            if (next == step::small_b_check) ld = l;
            break;

        case step::split:
            a(l, lm1) = 0;
            if (l < na) {
                ld = l;
                next = step::small_b_check;
                break;
            }
            // A 1 x 1 or 2 x 2 block has come apart at the bottom.
            en = lm1;
            next = step::next_eigenvalue;
            break;

        case step::small_b_check: {
            l1 = l + 1;
            double b11 = b(l, l);
            if (std::fabs(b11) <= epsb) {
                // A zero on B's diagonal: an infinite eigenvalue is pushed to the top of the
                // block by zeroing a(l+1, l), and the block splits below it.
                b(l, l) = 0;
                reflection h;
                if (make_reflection(a(l, l), a(l1, l), h)) {
                    reflect_rows(a, l, l1, l, enorn, h);
                    reflect_rows(b, l, l1, l, enorn, h);
                }
                if (l != 1) a(l, lm1) = -a(l, lm1);
                lm1 = l;
                l = l1;
                next = step::split;
                break;
            }
            a11 = a(l, l) / b11;
            a21 = a(l1, l) / b11;
            if (ish == 1) {
                a1 = a11 - sh;
                a2 = a21;
                if (l != ld) a(l, lm1) = -a(l, lm1);
                next = step::shift;
                break;
            }
            if (itn == 0) {
                error = en;
                next = step::done;
                break;
            }
            if (its == 10) {
                // The exceptional shift breaks a cycle of the ordinary ones.
                a1 = 0;
                a2 = 1;
                a3 = 1.1605;
                next = step::shift;
                break;
            }
            double b22 = b(l1, l1);
            if (std::fabs(b22) < epsb) b22 = epsb;
            double b33 = b(na, na);
            if (std::fabs(b33) < epsb) b33 = epsb;
            double b44 = b(en, en);
            if (std::fabs(b44) < epsb) b44 = epsb;
            double a33 = a(na, na) / b33;
            double a34 = a(na, en) / b44;
            double a43 = a(en, na) / b33;
            double a44 = a(en, en) / b44;
            double b34 = b(na, en) / b44;
            double t = 0.5 * (a43 * b34 - a33 - a44);
            double r = t * t + a34 * a43 - a33 * a44;
            if (r < 0) {
                // Complex shifts: the first column of the double-shift product.
                double a12 = a(l, l1) / b22;
                double a22 = a(l1, l1) / b22;
                double b12 = b(l, l1) / b22;
                a1 = ((a33 - a11) * (a44 - a11) - a34 * a43 + a43 * b34 * a11) / a21 + a12 -
                     a11 * b12;
                a2 = (a22 - a11) - a21 * b12 - (a33 - a11) - (a44 - a11) + a43 * b34;
                a3 = a(l1 + 1, l1) / b22;
                next = step::shift;
                break;
            }
            // Real shifts: a single shift by the one nearer a44.
            ish = 1;
            r = std::sqrt(r);
            sh = -t + r;
            double s = -t - r;
            if (std::fabs(s - a44) < std::fabs(sh - a44)) sh = s;
            // Two consecutive small subdiagonal elements let the step start lower down.
            bool moved = false;
            for (int32_t ll = ld; ll <= enm2; ++ll) {
                l = enm2 + ld - ll;
                if (l == ld) break;
                lm1 = l - 1;
                l1 = l + 1;
                t = a(l, l);
                if (std::fabs(b(l, l)) > epsb) t -= sh * b(l, l);
                if (std::fabs(a(l, lm1)) <= std::fabs(t / a(l1, l)) * epsa) {
                    moved = true;
                    break;
                }
            }
            if (moved) break; // small_b_check again, at the new l
            l = ld;
            l1 = l + 1;
            a1 = a11 - sh;
            a2 = a21;
            next = step::shift;
            break;
        }

        case step::shift: {
            ++its;
            --itn;
            if (!matz) lor1 = ld;
            next = step::test_split;
            for (int32_t k = l; k <= na; ++k) {
                bool notlas = k != na && ish == 2;
                int32_t k1 = k + 1;
                int32_t k2 = k + 2;
                int32_t km1 = std::max(k - 1, l);
                int32_t ll = std::min(en, k1 + ish);
                reflection h;
                if (!notlas) {
                    // Zero a(k+1, k-1).
                    if (k != l) {
                        a1 = a(k, km1);
                        a2 = a(k1, km1);
                    }
                    if (!make_reflection(a1, a2, h)) break;
                    reflect_rows(a, k, k1, km1, enorn, h);
                    reflect_rows(b, k, k1, km1, enorn, h);
                    if (k != l) a(k1, km1) = 0;
                } else {
                    // Zero a(k+1, k-1) and a(k+2, k-1).
                    if (k != l) {
                        a1 = a(k, km1);
                        a2 = a(k1, km1);
                        a3 = a(k2, km1);
                    }
                    if (!make_reflection(a1, a2, a3, h)) continue;
                    reflect_rows(a, k, k1, k2, km1, enorn, h);
                    reflect_rows(b, k, k1, k2, km1, enorn, h);
                    if (k != l) {
                        a(k1, km1) = 0;
                        a(k2, km1) = 0;
                    }
                    // Zero b(k+2, k+1) and b(k+2, k).
                    if (make_reflection(b(k2, k2), b(k2, k1), b(k2, k), h)) {
                        reflect_columns(a, k2, k1, k, lor1, ll, h);
                        reflect_columns(b, k2, k1, k, lor1, ll, h);
                        b(k2, k) = 0;
                        b(k2, k1) = 0;
                        if (matz) reflect_columns(z, k2, k1, k, 1, n, h);
                    }
                }
                // Zero b(k+1, k).
                if (!make_reflection(b(k1, k1), b(k1, k), h)) continue;
                reflect_columns(a, k1, k, lor1, ll, h);
                reflect_columns(b, k1, k, lor1, ll, h);
                b(k1, k) = 0;
                if (matz) reflect_columns(z, k1, k, 1, n, h);
            }
            break;
        }

        case step::done:
            break;
        }
    }
    if (n > 1) b(n, 1) = epsb;
    return error;
}

// The eigenvalues of the diagonal blocks. A 2 x 2 block with real eigenvalues is split by
// one more pair of reflections; one with a complex pair gives both members from the
// diagonal that complex unitary transformations would produce.
void read_eigenvalues(dmatrix &a, dmatrix &b, int32_t n, dvector &alfr, dvector &alfi,
                      dvector &beta, bool matz, dmatrix &z) {
    traced trace("qz::read_eigenvalues");
    double epsb = b(n, 1);
    bool second_of_pair = false;
    for (int32_t en = n; en >= 1; --en) {
        int32_t na = en - 1;
        if (second_of_pair) {
            second_of_pair = false;
            continue;
        }
        if (en == 1 || a(en, na) == 0) {
            alfr[en] = b(en, en) < 0 ? -a(en, en) : a(en, en);
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0;
            continue;
        }
        second_of_pair = true;
        double an = 0, bn = 0, e = 0, ei = 0;
        double a11 = 0, a12 = 0, a21 = 0, a22 = 0, b11 = 0, b12 = 0, b22 = 0;
        double a1 = 0, a2 = 0;
        bool column_from_a = false; // choose Q from A's column instead of B's
        bool complex_pair = false;
        double c = 0, d = 0;
        if (std::fabs(b(na, na)) <= epsb) {
            column_from_a = true;
        } else {
            bool real_roots = true;
            if (std::fabs(b(en, en)) <= epsb) {
                a1 = a(en, en);
                a2 = a(en, na);
                bn = 0;
            } else {
                an = std::fabs(a(na, na)) + std::fabs(a(na, en)) + std::fabs(a(en, na)) +
                     std::fabs(a(en, en));
                bn = std::fabs(b(na, na)) + std::fabs(b(na, en)) + std::fabs(b(en, en));
                a11 = a(na, na) / an;
                a12 = a(na, en) / an;
                a21 = a(en, na) / an;
                a22 = a(en, en) / an;
                b11 = b(na, na) / bn;
                b12 = b(na, en) / bn;
                b22 = b(en, en) / bn;
                e = a11 / b11;
                ei = a22 / b22;
                double s = a21 / (b11 * b22);
                double t = (a22 - e * b22) / b22;
                if (std::fabs(e) > std::fabs(ei)) {
                    e = ei;
                    t = (a11 - e * b11) / b11;
                }
                c = 0.5 * (t - s * b12);
                d = c * c + s * (a12 - e * b12);
                if (d < 0) {
                    real_roots = false;
                    complex_pair = true;
                } else {
                    // Two real roots: the null vector of the shifted block's larger row.
                    e += c + asignb(std::sqrt(d), c);
                    a11 -= e * b11;
                    a12 -= e * b12;
                    a22 -= e * b22;
                    if (std::fabs(a11) + std::fabs(a12) < std::fabs(a21) + std::fabs(a22)) {
                        a1 = a22;
                        a2 = a21;
                    } else {
                        a1 = a12;
                        a2 = a11;
                    }
                }
            }
            if (real_roots) {
                reflection h;
                if (make_reflection(a1, a2, h)) {
                    reflect_columns(a, en, na, 1, en, h);
                    reflect_columns(b, en, na, 1, en, h);
                    if (matz) reflect_columns(z, en, na, 1, n, h);
                }
                if (bn == 0) {
                    a1 = 0; // no left reflection needed
                    a2 = 0;
                } else if (an < std::fabs(e) * bn) {
                    column_from_a = true;
                } else {
                    a1 = b(na, na);
                    a2 = b(en, na);
                }
            }
        }
        if (!complex_pair) {
            if (column_from_a) {
                a1 = a(na, na);
                a2 = a(en, na);
            }
            reflection h;
            if (make_reflection(a1, a2, h)) {
                reflect_rows(a, na, en, na, n, h);
                reflect_rows(b, na, en, na, n, h);
            }
            a(en, na) = 0;
            b(en, na) = 0;
            alfr[na] = b(na, na) < 0 ? -a(na, na) : a(na, na);
            alfr[en] = b(en, en) < 0 ? -a(en, en) : a(en, en);
            beta[na] = std::fabs(b(na, na));
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0;
            alfi[na] = 0;
            continue;
        }
        // A complex pair: the complex Z whose first column is the eigenvector's conjugate,
        // and the complex Q that triangularises the shifted block with it.
        e += c;
        ei = std::sqrt(-d);
        double a11r = a11 - e * b11;
        double a11i = ei * b11;
        double a12r = a12 - e * b12;
        double a12i = ei * b12;
        double a22r = a22 - e * b22;
        double a22i = ei * b22;
        double a1i, a2i;
        if (std::fabs(a11r) + std::fabs(a11i) + std::fabs(a12r) + std::fabs(a12i) <
            std::fabs(a21) + std::fabs(a22r) + std::fabs(a22i)) {
            a1 = a22r;
            a1i = a22i;
            a2 = -a21;
            a2i = 0;
        } else {
            a1 = a12r;
            a1i = a12i;
            a2 = -a11r;
            a2i = -a11i;
        }
        double cz = std::sqrt(a1 * a1 + a1i * a1i);
        double szr = 1, szi = 0;
        if (cz != 0) {
            szr = (a1 * a2 + a1i * a2i) / cz;
            szi = (a1 * a2i - a1i * a2) / cz;
            double r = std::sqrt(cz * cz + szr * szr + szi * szi);
            cz /= r;
            szr /= r;
            szi /= r;
        }
        if (an < (std::fabs(e) + ei) * bn) {
            a1 = cz * b11 + szr * b12;
            a1i = szi * b12;
            a2 = szr * b22;
            a2i = szi * b22;
        } else {
            a1 = cz * a11 + szr * a12;
            a1i = szi * a12;
            a2 = cz * a21 + szr * a22;
            a2i = szi * a22;
        }
        double cq = std::sqrt(a1 * a1 + a1i * a1i);
        double sqr = 1, sqi = 0;
        if (cq != 0) {
            sqr = (a1 * a2 + a1i * a2i) / cq;
            sqi = (a1 * a2i - a1i * a2) / cq;
            double r = std::sqrt(cq * cq + sqr * sqr + sqi * sqi);
            cq /= r;
            sqr /= r;
            sqi /= r;
        }
        double ssr = sqr * szr + sqi * szi;
        double ssi = sqr * szi - sqi * szr;
        for (int32_t member = 1; member <= 2; ++member) {
            double tr, ti, dr, di;
            if (member == 1) {
                tr = cq * cz * a11 + cq * szr * a12 + sqr * cz * a21 + ssr * a22;
                ti = cq * szi * a12 - sqi * cz * a21 + ssi * a22;
                dr = cq * cz * b11 + cq * szr * b12 + ssr * b22;
                di = cq * szi * b12 + ssi * b22;
            } else {
                tr = ssr * a11 - sqr * cz * a12 - cq * szr * a21 + cq * cz * a22;
                ti = -ssi * a11 - sqi * cz * a12 + cq * szi * a21;
                dr = ssr * b11 - sqr * cz * b12 + cq * cz * b22;
                di = -ssi * b11 - sqi * cz * b12;
            }
            double t = ti * dr - tr * di;
            int32_t j = t < 0 ? en : na;
            double r = std::sqrt(dr * dr + di * di);
            beta[j] = bn * r;
            alfr[j] = an * (tr * dr + ti * di) / r;
            alfi[j] = an * t / r;
        }
    }
    b(n, 1) = epsb;
}

// (tr + i ti) / (dr + i di), scaled against the larger part of the divisor.
void complex_divide(double tr, double ti, double dr, double di, double &t1, double &t2) {
    if (std::fabs(di) > std::fabs(dr)) {
        double rr = dr / di;
        double d = di + dr * rr;
        t1 = (tr * rr + ti) / d;
        t2 = (ti * rr - tr) / d;
        return;
    }
    double rr = di / dr;
    double d = dr + di * rr;
    t1 = (tr + ti * rr) / d;
    t2 = (ti - tr * rr) / d;
}

// A defective eigenvalue makes the back-substituted components grow by about 1/epsb a row,
// which would overflow within a few dozen rows. Only a vector's direction matters, so its
// computed part (rows i..en of columns c1 and c2) is scaled down whenever one of the new
// rows i..last passes this bound.
constexpr double growth_limit = 1e100;

void keep_bounded(dmatrix &b, int32_t i, int32_t last, int32_t en, int32_t c1, int32_t c2) {
    double big = 0;
    for (int32_t k = i; k <= last; ++k)
        big = std::max(big, std::fabs(b(k, c1)) + std::fabs(b(k, c2)));
    if (big <= growth_limit) return;
    for (int32_t k = i; k <= en; ++k) {
        b(k, c1) /= big;
        if (c2 != c1) b(k, c2) /= big;
    }
}

// Back substitution of the eigenvectors of the quasi-triangular pencil into B's upper
// triangle, their transformation by Z, and their normalisation.
void back_substitute(dmatrix &a, dmatrix &b, int32_t n, const dvector &alfr, const dvector &alfi,
                     const dvector &beta, dmatrix &z) {
    traced trace("qz::back_substitute");
    double epsb = b(n, 1);
    bool skip = false; // the second member of a complex pair was done with the first
    for (int32_t en = n; en >= 1; --en) {
        int32_t na = en - 1;
        if (skip) {
            skip = false;
            continue;
        }
        if (alfi[en] == 0) {
            // A real vector, its last component 1.
            int32_t m = en;
            b(en, en) = 1;
            if (na == 0) continue;
            double alfm = alfr[m];
            double betm = beta[m];
            bool in_block = false; // inside a 2 x 2 diagonal block of A
            double zz = 0, s = 0;
            for (int32_t i = na; i >= 1; --i) {
                double w = betm * a(i, i) - alfm * b(i, i);
                double r = 0;
                for (int32_t j = m; j <= en; ++j)
                    r += (betm * a(i, j) - alfm * b(i, j)) * b(j, en);
                if (i != 1 && !in_block && betm * a(i, i - 1) != 0) {
                    zz = w;
                    s = r;
                    in_block = true;
                    continue;
                }
                m = i;
                if (!in_block) {
                    double t = w != 0 ? w : epsb;
                    b(i, en) = -r / t;
                    keep_bounded(b, i, i, en, en, en);
                    continue;
                }
                double x = betm * a(i, i + 1) - alfm * b(i, i + 1);
                double y = betm * a(i + 1, i);
                double q = w * zz - x * y;
                double t = (x * s - zz * r) / q;
                b(i, en) = t;
                if (std::fabs(x) > std::fabs(zz))
                    b(i + 1, en) = (-r - w * t) / x;
                else
                    b(i + 1, en) = (-s - y * t) / zz;
                in_block = false;
                keep_bounded(b, i, i + 1, en, en, en);
            }
            continue;
        }
        // A complex vector (real part in column na, imaginary in en) of the pair member
        // at na, its last component chosen imaginary so that the vectors stay triangular.
        skip = true;
        int32_t m = na;
        double almr = alfr[m];
        double almi = alfi[m];
        double betm = beta[m];
        double y = betm * a(en, na);
        b(na, na) = -almi * b(en, en) / y;
        b(na, en) = (almr * b(en, en) - betm * a(en, en)) / y;
        b(en, na) = 0;
        b(en, en) = 1;
        bool in_block = false;
        double zz = 0, z1 = 0, r = 0, s = 0;
        for (int32_t i = na - 1; i >= 1; --i) {
            double w = betm * a(i, i) - almr * b(i, i);
            double w1 = -almi * b(i, i);
            double ra = 0, sa = 0;
            for (int32_t j = m; j <= en; ++j) {
                double x = betm * a(i, j) - almr * b(i, j);
                double x1 = -almi * b(i, j);
                ra += x * b(j, na) - x1 * b(j, en);
                sa += x * b(j, en) + x1 * b(j, na);
            }
            if (i != 1 && !in_block && betm * a(i, i - 1) != 0) {
                zz = w;
                z1 = w1;
                r = ra;
                s = sa;
                in_block = true;
                continue;
            }
            m = i;
            double t1, t2;
            if (!in_block) {
                complex_divide(-ra, -sa, w, w1, t1, t2);
                b(i, na) = t1;
                b(i, en) = t2;
                keep_bounded(b, i, i, en, na, en);
                continue;
            }
            double x = betm * a(i, i + 1) - almr * b(i, i + 1);
            double x1 = -almi * b(i, i + 1);
            double yy = betm * a(i + 1, i);
            double tr = yy * ra - w * r + w1 * s;
            double ti = yy * sa - w * s - w1 * r;
            double dr = w * zz - w1 * z1 - x * yy;
            double di = w * z1 + w1 * zz - x1 * yy;
            if (dr == 0 && di == 0) dr = epsb;
            complex_divide(tr, ti, dr, di, t1, t2);
            b(i + 1, na) = t1;
            b(i + 1, en) = t2;
            in_block = false;
            if (std::fabs(yy) > std::fabs(w) + std::fabs(w1)) {
                t1 = (-r - zz * b(i + 1, na) + z1 * b(i + 1, en)) / yy;
                t2 = (-s - zz * b(i + 1, en) - z1 * b(i + 1, na)) / yy;
            } else {
                tr = -ra - x * b(i + 1, na) + x1 * b(i + 1, en);
                ti = -sa - x * b(i + 1, en) - x1 * b(i + 1, na);
                complex_divide(tr, ti, w, w1, t1, t2);
            }
            b(i, na) = t1;
            b(i, en) = t2;
            keep_bounded(b, i, i + 1, en, na, en);
        }
    }
    // Back to the original coordinates: column j of Z times the triangular vector j.
    for (int32_t j = n; j >= 1; --j)
        for (int32_t i = 1; i <= n; ++i) {
            double zz = 0;
            for (int32_t k = 1; k <= j; ++k)
                zz += z(i, k) * b(k, j);
            z(i, j) = zz;
        }
    for (int32_t j = 1; j <= n; ++j) {
        double d = 0;
        if (alfi[j] == 0) {
            for (int32_t i = 1; i <= n; ++i)
                d = std::max(d, std::fabs(z(i, j)));
            for (int32_t i = 1; i <= n; ++i)
                z(i, j) /= d;
            continue;
        }
        // The pair's two columns together; the second index is done with the first.
        for (int32_t i = 1; i <= n; ++i) {
            double r = std::fabs(z(i, j)) + std::fabs(z(i, j + 1));
            if (r != 0) {
                double u = z(i, j) / r;
                double v = z(i, j + 1) / r;
                r *= std::sqrt(u * u + v * v);
            }
            d = std::max(d, r);
        }
        for (int32_t i = 1; i <= n; ++i) {
            z(i, j) /= d;
            z(i, j + 1) /= d;
        }
        ++j;
    }
}

void fit_length(dvector &v, int32_t n) {
    if (v.length() != n || v.capacity() < n) v.resize(n, n);
}

} // namespace

void qz_eigen(dmatrix &a, dmatrix &b, dvector &alfr, dvector &alfi, dvector &beta, int16_t vectors,
              dmatrix &z, int32_t &error) {
    traced trace("qz::qz_eigen");
    int32_t n = static_cast<uint16_t>(a.rows());
    if (b.rows() != n || b.cols() != n) trap_error("B: Size Mismatch");
    if (a.cols() != n) matrix_storage::refuse_dimension();
    fit_length(alfr, n);
    fit_length(alfi, n);
    fit_length(beta, n);
    if (z.rows() != n || z.cols() != n) z.Resize(n, n, 0);
    error = 0;
    if (n == 0) return;
    bool matz = vectors != 0;
    reduce_hessenberg(a, b, n, matz, z);
    error = iterate(a, b, n, matz, z);
    read_eigenvalues(a, b, n, alfr, alfi, beta, matz, z);
    if (matz && error == 0) back_substitute(a, b, n, alfr, alfi, beta, z);
}
