#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/text/bstring.h"

class coremesh;
class tree;

// Face kinds.
namespace facekind {
constexpr int32_t surface = 1;  // on an extrusion surface
constexpr int32_t sidewall = 2; // standing on a boundary edge of the base domain
} // namespace facekind

// One face of a layered 3D domain: a piece of an extrusion surface between layers, or a
// vertical wall standing on an edge of the base plane domain. The layered domain's builder
// creates and fills the records; the mesh model and the 3D mesher read them.
struct facerec {
    int32_t number = 0; // the face's position in its list
    int32_t bctag = 0;  // the face's row in the problem's BC tag table; 0 none
    // A surface face: the region of the layered description it derives from; a side wall: the
    // base edge it stands on.
    int32_t source = 0;
    int32_t level = 0;           // a surface face: its surface number; a side wall: its layer
    int32_t cover = 0;           // a surface face: the region of the base domain it covers
    int32_t merge = 0;           // a dead face: the face it was merged into; 0 when simply removed
    int32_t regions[2] = {0, 0}; // the 3D regions on the two sides
    int32_t periodic = 0;        // the periodic record of the face; 0 none
    int32_t pimage = 0;          // its periodic image face
    int32_t rimage = 0;          // the face whose image it is
    uint8_t live = 0;            // 0: removed or merged
    uint8_t flags[3] = {0, 0, 0};
    uint8_t curved = 0; // the surface is not a plane
    uint8_t jump = 0;   // the face carries a JUMP condition
    int32_t kind = 0;
    tree *function = nullptr; // F(x, y), zero on the face's surface; owned
    tree *gradient = nullptr; // (dF/dx, dF/dy, 0); owned
    nvector spaces;           // the face's space numbers
    double values[6] = {0, 0, 0, 0, 0, 0};
    bstring name;
    lvector loops;  // loop numbers of the face
    lvector bloops; // base loop numbers
    // The face's own 2D surface mesh once the face mesher has built it (a compmesh of the
    // mesh floor, held through its base); owned, released through its virtual destructor.
    coremesh *mesh = nullptr;

    uint8_t planar = 0; // the surface is known to be flat

    facerec() = default;
    ~facerec();
    facerec(const facerec &) = delete;
    facerec &operator=(const facerec &) = delete;

    // The face's line in the domain dump.
    void print(FILE *file) const;
};

// The faces of a domain, numbered from 1 in order of creation. Faces are never removed one by
// one: a removed face stays in its slot, dead, so that face numbers held elsewhere stay valid.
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
    // A live face of the kind, all else zero or empty; returns its number.
    int32_t new_face(int32_t kind);
    // A new face of the source's kind carrying its tag, sides, live and first two flags,
    // curvature and jump marks, values, name, periodic links, source and level. Neither its
    // surface trees, its lists, its mesh nor what it covers or was merged into go with it.
    int32_t copy_face(const facerec &source);
    // Frees every face and the array; the list is left empty.
    void destruct();
};
