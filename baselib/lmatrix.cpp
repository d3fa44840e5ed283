/*
 * Instantiates basic_matrix for lmatrix_traits, emitting its member code here.
 */
#include "baselib/lmatrix.h"

#include "baselib/basicmatrix_impl.h"

template class basic_matrix<lmatrix_traits>;
