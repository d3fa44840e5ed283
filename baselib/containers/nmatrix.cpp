/*
 * Holds the explicit instantiation that the extern declaration in the header refers to.
 */
#include "baselib/containers/nmatrix.h"

#include "baselib/containers/basicmatrix_impl.h"

template class basic_matrix<nmatrix_traits>;
