#pragma once
#include "baselib/containers/basicvector.h"

// A table of distinct objects, each keeping a stable 1-based position: a vector of untyped
// pointers that it neither owns nor dereferences. Slot 0 lies outside the vector and must
// stay null; release reports a pointer stored there. A pvector is never a reference view.
class pvector : public vector_header<void *> {
public:
    pvector() = default;
    pvector(pvector &&source) noexcept { take_header(source); }

    void Create(int32_t length, int32_t capacity);
    void Release();
    void Resize(int32_t length, int32_t capacity);
    void fill(void *p);
    int32_t append(void *p);
    // p's position, storing p in the first free (null) position or at the end when absent;
    // 0 for a null p.
    int32_t Enlist(void *p);
    void print(FILE *stream, const char *label, int32_t per_row) const;
    void print_line(FILE *stream, const char *label, int32_t per_row) const;
};
