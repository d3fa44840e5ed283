/*
 * Instantiates the byte matrix's template bodies here, matching the extern declaration in its
 * header.
 */
#include "baselib/containers/bmatrix.h"

#include "baselib/containers/basicmatrix_impl.h"

template class basic_matrix<bmatrix_traits>;
