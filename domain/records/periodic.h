#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/nvector.h"
#include "baselib/geometry/drotation.h"
#include "expr/trees/treevector.h"

class tree;

// Periodic record kinds.
namespace periodkind {
constexpr uint8_t edges = 0;         // a map declared on boundary edges or points
constexpr uint8_t top_to_bottom = 1; // the periodicity of an extrusion's end surfaces
} // namespace periodkind

// One periodic boundary: the declared edges are images of the matched edges under the map,
// image = A p + t. The domain derives the affine transforms from the map; the mesh pairs
// nodes through them.
struct periodrec {
    uint8_t kind = periodkind::edges; // top_to_bottom records get transforms but no pairing
    uint8_t point_flag = 0;           // declared for a single point
    int32_t factor = 0;               // +1 periodic, -1 antiperiodic
    int32_t image_joint = 0;          // in 1D: the joint at the image of the source joint
    int32_t point = 0;                // the point of a point record; in 1D the source joint
    nvector from_edges;               // the matched image edges, one per declared edge
    nvector to_edges;                 // the declared edges
    nvector from_faces, to_faces;
    tree *map = nullptr; // the coordinate map, a vector of the mapped x, y and z; owned
    treevector vmaps;    // per variable, the map of its value across the boundary; owned
    drotation warp_to;   // the forward transform: the image of a point
    drotation warp_from; // its inverse

    periodrec();
    ~periodrec();
    periodrec(const periodrec &) = delete;
    periodrec &operator=(const periodrec &) = delete;
};

// The periodic records of a domain, 1-based: a count, a capacity and capacity + 1 record
// pointers whose slot 0 holds nothing. The pointer array and every record count their bytes
// in the thread's total.
class periodic {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    periodrec **items = nullptr;

    periodic() = default;
    ~periodic() { destruct(); }
    periodic(const periodic &) = delete;
    periodic &operator=(const periodic &) = delete;

    periodrec &operator[](int32_t i) const { return *items[i]; }

    // Count n with room for at least c records. Slots above the old capacity stay empty: the
    // caller fills 1..n.
    void resize(int32_t n, int32_t c);
    // Appends a new record, growing the capacity to capacity * 6 / 5 + 4 when full; returns
    // its number.
    int32_t one_more();
    // Frees every record and the array; harmless on an empty list.
    void destruct();
    // This list becomes a copy of the source: kind, factor, map and per-variable maps of
    // every record. With `clear` the four lists stay empty; otherwise the edge lists are
    // renumbered through the edge map (old to new numbers, unmapped edges dropped) when it is
    // not empty, and copied as they are when it is. The face lists are copied as they are. The
    // transforms are left for the domain to derive again.
    void copy(const periodic &source, bool clear, const nvector &edge_map);
    // The debug listing: the title, then every record's edge and face lists, its map, its
    // per-variable maps and both transforms.
    void print(FILE *file, const char *title) const;
};
