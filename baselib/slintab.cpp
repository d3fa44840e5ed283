/*
 * Generates the member code of basic_lintab for slintab_traits in this unit.
 */
#include "baselib/slintab.h"

#include "baselib/lintab_impl.h"

template class basic_lintab<slintab_traits>;
