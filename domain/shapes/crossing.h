#pragma once

#include "baselib/containers/dvector.h"

// The real roots of a polynomial in t that fall inside (-lo, 1 + hi), both ends excluded, in
// the order the finders produce them.
class crossing {
public:
    dvector roots;
    double lo = 0;
    double hi = 0;

    crossing(double lo_margin, double hi_margin) : lo(lo_margin), hi(hi_margin) {}

    // Appends t when it lies inside the interval.
    void add(double t) {
        if (-lo < t && t < 1 + hi) roots.append(t);
    }
    // a t^2 + b t + c; taken as linear when a is 0 or negligible beside b. A double root is
    // appended twice.
    void quadratic_roots(double a, double b, double c);
    // a t^3 + b t^2 + c t + d; taken as quadratic when a is 0 or negligible beside b or c.
    void cubic_roots(double a, double b, double c, double d);
};
