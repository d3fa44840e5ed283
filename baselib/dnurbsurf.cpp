/*
 * Evaluates tensor-product splines at a point by summing products of u and v basis values over the
 * few coefficients whose basis functions reach it. The value functions build a temporary
 * surface_basis, which finds both spans, and hand its each method a lambda that accumulates the
 * result; interp8 needs derivatives and runs its own loops. An evaluation moves the lookup hints
 * in both domains, so one surface must not be evaluated by two threads at once.
 */
#include "baselib/dnurbsurf.h"

#include <algorithm>

#include "baselib/tbtable.h"

namespace dnurbsurf {

namespace {

// The spans and basis values of both directions at p, and the tensor sum over them.
struct surface_basis {
    double Bu[4], Bv[4];
    int32_t ku, kv, du, dv;

    surface_basis(dNurbDomain2 &s, const dpoint &p) {
        // The span number is also the index of the first contributing coefficient: a bicubic with
        // ku = 2 and kv = 5 reads rows 2 to 5, elements 5 to 8.
        ku = dnurbcurve::get_basis(s.u, Bu, p.x);
        kv = dnurbcurve::get_basis(s.v, Bv, p.y);
        du = s.u.degree;
        dv = s.v.degree;
    }
    // Calls term(weight, i, j) for each coefficient (i, j) nonzero at the point.
    template <class Term> void each(Term term) const {
        for (int32_t i = 0; i <= du; ++i)
            for (int32_t j = 0; j <= dv; ++j)
                term(Bu[i] * Bv[j], ku + i, kv + j);
    }
};

} // namespace

double interp(dNurbDomain2 &surface, const dpoint &p, const dvector2 &c) {
    traced trace("dnurbsurf::interp");
    double sum = 0.0;
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) { sum += B * c[i][j]; });
    return sum;
}

dpoint interp3(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::interp3");
    dpoint sum;
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        sum.x += B * c[i][j].x;
        sum.y += B * c[i][j].y;
    });
    return sum;
}

void interp7(dNurbDomain2 &surface, dvector &result, const dpoint &p, const dtensor &c) {
    traced trace("dnurbsurf::interp7");
    result.fill(0.0);
    // The length of result, not the tensor, sets how many components are summed, so it must not
    // exceed the columns of c.
    int32_t components = result.length();
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        for (int32_t k = 1; k <= components; ++k)
            result[k] += B * c(i, j, k);
    });
}

void interp8(dNurbDomain2 &surface, dtensor &result, const dpoint &p, const dtensor &c,
             int32_t order) {
    traced trace("dnurbsurf::interp8");
    // One limit serves both directions: order 3 on degrees 3 and 1 gives a = 1, hence 2 slices of
    // 2 rows.
    int32_t a = std::min({order, int32_t(surface.u.degree), int32_t(surface.v.degree)});
    int32_t components = c.data.cols();
    // result must not be c itself, as it is resized and cleared before the coefficients are read.
    result.resize(a + 1, a + 1, components, 0);
    result.data.Fill(0.0);
    double Bu[4][4], Bv[4][4];
    int32_t ku = dnurbcurve::lookup(surface.u, p.x);
    int32_t kv = dnurbcurve::lookup(surface.v, p.y);
    dnurbcurve::all_dervs(surface.u, Bu, p.x, ku, a);
    dnurbcurve::all_dervs(surface.v, Bv, p.y, kv, a);
    for (int32_t i = 0; i <= surface.u.degree; ++i)
        for (int32_t j = 0; j <= surface.v.degree; ++j)
            for (int32_t dx = 0; dx <= a; ++dx)
                for (int32_t dy = 0; dy <= a; ++dy) {
                    double B = Bu[i][dx] * Bv[j][dy];
                    for (int32_t k = 1; k <= components; ++k)
                        result(dx + 1, dy + 1, k) += B * c(ku + i, kv + j, k);
                }
}

void winterp(dNurbDomain2 &surface, dpoint &result, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::winterp");
    surface_basis(surface, p).each([&](double B, int32_t i, int32_t j) {
        const dpoint &pw = c[i][j];
        result.x += B * pw.y * pw.x;
        result.y += B * pw.y;
    });
}

double rinterp(dNurbDomain2 &surface, const dpoint &p, const dpointvector2 &c) {
    traced trace("dnurbsurf::rinterp");
    dpoint sums;
    winterp(surface, sums, p, c);
    // Values 2 and 4 with weights 1 and 3 and basis products of 0.5 give sums 7 and 2, hence 3.5.
    // A zero weight sum returns the undivided sum.
    return sums.y == 0 ? sums.x : sums.x / sums.y;
}

} // namespace dnurbsurf
