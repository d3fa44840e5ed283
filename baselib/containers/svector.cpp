/*
 * Compiles the float vector's templates once and narrows double vectors into float ones.
 */
#include "baselib/containers/svector.h"

#include "baselib/containers/dvector.h"
#include "baselib/containers/realvector_impl.h"

template class basic_vector<svector_traits>;
template class real_vector<svector_traits>;

void svector::from_dvector(svector &target, const dvector &source) {
    const int32_t n = source.length();
    // Either branch sets the length to n before the copy; n = 5 with a target capacity of 8 takes
    // the second.
    if (target.capacity() < n)
        target.resize(n, source.capacity());
    else
        target.resize(n, 0);
    for (int32_t i = 1; i <= n; ++i)
        target[i] = static_cast<float>(source[i]);
}
