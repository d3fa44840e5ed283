#pragma once
#include "baselib/basicmatrix.h"

class dmatrix;
struct dmatrix_traits {
    using value_type = double;
    using matrix_type = dmatrix;
    static constexpr const char *name = "dmatrix";
    static constexpr const char *create_name = "dmatrix::Create";
    static constexpr const char *release_name = "dmatrix::Release";
    static constexpr const char *resize_name = "dmatrix::Resize";
    static void print_element(FILE *stream, double value, int32_t digits) {
        matrix_storage::print_real(stream, value, digits);
    }
};
extern template class basic_matrix<dmatrix_traits>;

// A 1-based matrix of doubles: the matrix of the dense algebra, the evaluator's matrix values
// and the per-block matrices of the solvers. Prints take significant digits, not widths.
class dmatrix : public basic_matrix<dmatrix_traits> {
public:
    // Multiply, or flip the sign of, every element of the block, reserved rows included;
    // Negate turns zeros into negative zeros.
    dmatrix &Scale(double factor);
    dmatrix &Negate();
};
