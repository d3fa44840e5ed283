/*
 * Instantiates the shared vector templates for doubles and adds reciprocals, extremes found in one
 * pass, and random filling.
 */
#include "baselib/containers/dvector.h"

#include <limits>

#include "baselib/containers/realvector_impl.h"
#include "baselib/functions/specialfun.h"

template class basic_vector<dvector_traits>;
template class real_vector<dvector_traits>;

void dvector::reciprocal(const dvector &x) {
    // x may be the receiver itself: nothing is resized then, and each element is read before it is
    // overwritten.
    if (length_ != x.length_ || capacity() < x.capacity()) resize(x.length_, x.capacity());
    for (int32_t i = 1; i <= length_; ++i)
        (*this)[i] = x[i] == 0 ? 1e300 : 1 / x[i];
}

// A NaN met first is kept as the minimum only until the next element replaces it.
std::pair<double, double> dvector::minmax() const {
    double smallest = std::numeric_limits<double>::max();
    double largest = -smallest;
    for (double e : *this) {
        if (!(smallest < e)) smallest = e;
        if (e > largest) largest = e;
    }
    return {smallest, largest};
}

void dvector::randomize(double a, double b) {
    for (double &e : *this) {
        double u = ranf();
        // The general case scales and shifts: a = 2, b = 5 and a deviate of 0.5 give 3.5.
        if (a != 0)
            e = u * (b - a) + a;
        else if (b != 1)
            e = u * b;
        else
            e = u;
    }
}
