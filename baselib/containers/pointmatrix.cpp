/*
 * Instantiates the three point matrices that the header declares extern.
 */
#include "baselib/containers/pointmatrix.h"

#include "baselib/containers/basicmatrix_impl.h"

template class basic_matrix<dpointmatrix_traits>;
template class basic_matrix<dpoint3matrix_traits>;
template class basic_matrix<dpoint4matrix_traits>;
