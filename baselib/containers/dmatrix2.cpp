/*
 * Releases, resizes and shapes the matrices of an array, setting the array's own size first when
 * it gives them shapes.
 */
#include "baselib/containers/dmatrix2.h"

void dmatrix2::Release(bool release_elements) {
    traced trace(release_name);
    // The elements go first, while the array still reaches them; the loop runs to capacity, so
    // slots past the count are included.
    if (release_elements)
        for (int32_t i = 1; i <= capacity(); ++i)
            if ((*this)[i].allocated() > 0) (*this)[i].Release();
    Create(0, 0);
}

void dmatrix2::ResizeAll(int32_t count, int32_t order) {
    Resize(count, -1);
    for (int32_t i = 1; i <= count; ++i) {
        dmatrix &m = (*this)[i];
        // A matrix already of this order is skipped.
        if (m.rows() != order || m.cols() != order) m.Resize(order, order, 0);
    }
}

// The stored capacity field, the row capacity plus one, is what each matrix reserves.
void dmatrix2::CreateLike(const dmatrix2 &other) {
    if (&other == this) return;
    Create(other.count(), other.capacity());
    for (int32_t i = 1; i <= capacity(); ++i) {
        const dmatrix &model = other[i];
        (*this)[i].Create(model.rows(), model.cols(), model.capacity_bits());
    }
}
