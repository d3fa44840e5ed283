/*
 * Emits the table template's members once, matching the header's extern declaration.
 */
#include "baselib/functions/slintab.h"

#include "baselib/functions/lintab_impl.h"

template class basic_lintab<slintab_traits>;

void slintab::no_3d_curvature() {
    lintab_detail::no_3d_curvature();
}
