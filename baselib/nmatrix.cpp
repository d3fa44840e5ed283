/*
 * Instantiates basic_matrix for nmatrix_traits, emitting its member code here.
 */
#include "baselib/nmatrix.h"

#include "baselib/basicmatrix_impl.h"

template class basic_matrix<nmatrix_traits>;
