#include "baselib/dnurbsurf.h"

#include "baselib/tbtable.h"

namespace dnurbsurf {

namespace {

// The spans and basis values of both directions at p, and the tensor sum over them.
struct surface_basis {
    double Bu[4], Bv[4];
    int32_t ku, kv, du, dv;

    surface_basis(dNurbDomain2 &s, const dpoint &p) {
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
    return sums.y == 0 ? sums.x : sums.x / sums.y;
}

} // namespace dnurbsurf
