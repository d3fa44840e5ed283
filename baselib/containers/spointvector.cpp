/*
 * Compiles the shared code of both float point vectors once, for the header's extern declarations,
 * and defines the tolerance search.
 */
#include "baselib/containers/spointvector.h"

#include <cmath>

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<spointvector_traits>;
template class basic_vector<spoint3vector_traits>;

// With tol 0 or a NaN coordinate nothing matches, so p is appended even when an equal point
// exists.
int32_t spointvector::enlist(const spoint &p, float tol) {
    return enlist_near(p, [&](const spoint &q) {
        return std::fabs(q.x - p.x) < tol && std::fabs(q.y - p.y) < tol;
    });
}
