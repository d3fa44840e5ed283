/*
 * Instantiates the matrix template for doubles and changes whole blocks in place, each method
 * returning the matrix for chaining.
 */
#include "baselib/containers/dmatrix.h"

#include "baselib/containers/basicmatrix_impl.h"

template class basic_matrix<dmatrix_traits>;

dmatrix &dmatrix::Scale(double factor) {
    for (int32_t k = 0; k < allocated_; ++k)
        data_[k] *= factor;
    return *this;
}

dmatrix &dmatrix::Negate() {
    for (int32_t k = 0; k < allocated_; ++k)
        data_[k] = -data_[k];
    return *this;
}
