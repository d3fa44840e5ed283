/*
 * Compiles the table template for dlintab_traits here from its implementation header.
 */
#include "baselib/dlintab.h"

#include "baselib/lintab_impl.h"

template class basic_lintab<dlintab_traits>;
