#pragma once
#include <cstdint>

class tree;

// Face kinds.
namespace facekind {
constexpr int32_t surface = 1;  // on an extrusion surface
constexpr int32_t sidewall = 2; // swept from a boundary edge
} // namespace facekind

// The faces of a 3D domain. The layered domain's builder fills them; until it exists a face
// carries what the boundary-condition lookups, the jump marks and the pushes onto faces read.
struct facerec {
    int32_t number = 0;
    uint8_t live = 0;
    int32_t kind = 0;
    int32_t bctag = 0;         // the face's row in the problem's BC tag table; 0 none
    uint8_t jump = 0;          // the face carries a JUMP condition
    int32_t periodic = 0;      // periodic record of the face; 0 none
    int32_t pimage = 0;        // its periodic image
    int32_t rimage = 0;        // the face whose image it is
    tree *level = nullptr;     // the face's surface: zero on it; owned
    tree *companion = nullptr; // the gradient of the level function; owned

    // What the mesh reads of a face: the boundary item it comes from (the boundary face of a
    // surface face, the base domain's edge of a side wall), the regions on its two sides (0
    // outside), and whether its surface is known to be flat or is curved.
    int32_t source = 0;
    int32_t regions[2] = {0, 0};
    uint8_t planar = 0;
    uint8_t curved = 0;

    facerec() = default;
    ~facerec();
    facerec(const facerec &) = delete;
    facerec &operator=(const facerec &) = delete;
};

class facevec {
public:
    static constexpr int32_t growth = 32;

    int32_t nfaces = 0;
    int32_t capacity = 0;
    facerec **faces = nullptr; // slots 1..capacity; slot 0 holds nothing

    facevec() = default;
    facevec(const facevec &) = delete;
    facevec &operator=(const facevec &) = delete;
    ~facevec() { destruct(); }

    facerec &operator[](int32_t f) const { return *faces[f]; }
    // Whether f names a face of the list.
    bool has(int32_t f) const { return f >= 1 && f <= nfaces && faces[f]; }
    // A live face of the kind; returns its number.
    int32_t new_face(int32_t kind);
    // A new face with the source's kind, live flag, BC tag, jump mark and copies of its
    // surface trees.
    int32_t copy_face(const facerec &source);
    // Frees every face and the array; the list is left empty.
    void destruct();
};
