/*
 * Instantiates both integer point vectors and adds enlisting for triples.
 */
#include "baselib/containers/lpointvector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<lpointvector_traits>;
template class basic_vector<lpoint3vector_traits>;

int32_t lpoint3vector::enlist(const lpoint3 &p) {
    // Equality is exact in all three coordinates, so (1, 2, 3) and (1, 2, 4) remain separate
    // points.
    return enlist_near(p, [&](const lpoint3 &q) { return q.x == p.x && q.y == p.y && q.z == p.z; });
}
