/*
 * Compiles the matrix template's member bodies once, for bmatrix_traits.
 */
#include "baselib/bmatrix.h"

#include "baselib/basicmatrix_impl.h"

template class basic_matrix<bmatrix_traits>;
