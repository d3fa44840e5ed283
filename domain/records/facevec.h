#pragma once
#include <cstdint>

// The faces of a 3D domain. The layered domain's builder fills them; until it exists the list
// stays empty, and a face carries no more than what the boundary-condition lookup reads.
struct facerec {
    int32_t number = 0;
    int32_t bctag = 0; // the face's row in the problem's BC tag table; 0 none
};

class facevec {
public:
    int32_t nfaces = 0;
    int32_t capacity = 0;
    facerec **faces = nullptr; // slots 1..capacity; slot 0 holds nothing

    facevec() = default;
    facevec(const facevec &) = delete;
    facevec &operator=(const facevec &) = delete;
    ~facevec() { destruct(); }

    facerec &operator[](int32_t f) const { return *faces[f]; }
    // Frees every face and the array; the list is left empty.
    void destruct();
};
