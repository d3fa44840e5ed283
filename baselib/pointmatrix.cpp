/*
 * Instantiates basic_matrix for three point traits, emitting their code here.
 */
#include "baselib/pointmatrix.h"

#include "baselib/basicmatrix_impl.h"

template class basic_matrix<dpointmatrix_traits>;
template class basic_matrix<dpoint3matrix_traits>;
template class basic_matrix<dpoint4matrix_traits>;
