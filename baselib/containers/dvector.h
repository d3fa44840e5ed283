#pragma once
#include <utility>

#include "baselib/containers/realvector.h"

class lvector;
struct dvector_traits {
    using value_type = double;
    using wide_type = long double; // sums and scaled sums in extended precision
    using index_vector = lvector;
    static constexpr const char *name = "dvector";
    static constexpr const char *create_name = "dvector::create";
    static constexpr unsigned ops = vector_ops::full;
};
extern template class basic_vector<dvector_traits>;
extern template class real_vector<dvector_traits>;

// A 1-based vector of doubles: the system's array of numbers.
class dvector : public real_vector<dvector_traits> {
public:
    // The receiver becomes 1/x[i], with 1e300 in place of the reciprocal of a zero.
    void reciprocal(const dvector &x);
    // (smallest, largest); an empty vector gives (largest double, minus largest double).
    std::pair<double, double> minmax() const;
    // Uniform deviates of ranf in [a, b).
    void randomize(double a, double b);
};
