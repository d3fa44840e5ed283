#pragma once
#include "baselib/containers/dvector.h"

// A dvector that views doubles owned by someone else: a local double, the first part of
// another vector, a block of an augmented vector. Element i is the i-th viewed double. It
// works wherever a dvector is read or written in place; release and resize refuse it, and
// an assign or a move that would have to resize it refuses too. It counts no bytes and frees
// nothing; the owner keeps the storage in place while the view is in use.
class dvectorref : public dvector {
public:
    // A view of the n doubles starting at p.
    dvectorref(void *p, int32_t n) { bind(static_cast<double *>(p), n); }
    // A view of elements 1..n of v, which must hold them.
    dvectorref(dvector &v, int32_t n) { bind(v.begin(), n); }
    // Not a view: an ordinary empty dvector, for a holder that binds it later or never.
    dvectorref(int32_t, int32_t) {}
    dvectorref(const dvectorref &) = delete;
    dvectorref &operator=(const dvectorref &) = delete;
    ~dvectorref() { detach(); }

    // Points the view at n doubles starting at p, within the storage it views; the capacity
    // set by the constructor stays.
    void point_at(double *p, int32_t n) {
        first_ = p;
        length_ = n;
    }
    // Empties the header, so that releasing it frees nothing and refuses nothing. A header
    // that owns storage (made by create on it) keeps it.
    void detach() {
        if (is_reference()) clear_header();
    }

private:
    void bind(double *p, int32_t n) {
        first_ = p;
        length_ = n;
        capword_ = (n << 4) | 1;
    }
};
