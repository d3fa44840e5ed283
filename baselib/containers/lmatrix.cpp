/*
 * Emits the single 32-bit matrix instantiation that the header declares extern.
 */
#include "baselib/containers/lmatrix.h"

#include "baselib/containers/basicmatrix_impl.h"

template class basic_matrix<lmatrix_traits>;
