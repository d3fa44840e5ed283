#pragma once
#include <cstdint>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lmatrix.h"
#include "baselib/containers/lvector.h"

class coremesh;

// Chooses how to fill the ring of nodes around a tetrahedral edge with triangles. When the
// cells around an interior edge are removed, the nodes around it form a closed polygon in
// space; each triangle of a triangulation of that polygon becomes the common face of two new
// tetrahedra, one on each end of the removed edge. Every triangulation of the ring is tried
// from a fixed table; those that would make a wrongly oriented or very unequal set of
// tetrahedra, or join ring nodes that must stay apart, are rejected, and of the rest the one
// whose diagonals are shortest is kept.
//
// One cutpolygon serves one edge removal at a time.
class cutpolygon {
public:
    static constexpr int32_t largest_ring = 9;   // rings beyond this are not attempted
    static constexpr int32_t largest_table = 10; // the table itself goes one further

    // A triangle of the table in 16 bits: its first vertex in bits 8-11, its middle vertex
    // (the ear it cuts off) in bits 4-7 and its last in bits 0-3; first-last is its cut edge.
    static int32_t first_of(uint16_t t) { return t >> 8 & 15; }
    static int32_t middle_of(uint16_t t) { return t >> 4 & 15; }
    static int32_t last_of(uint16_t t) { return t & 15; }
    // The number of triangulations of a convex n-gon in the table (0 outside 3..10).
    static int32_t triangulation_count(int32_t n);
    // The n - 2 triangles of triangulation k (1-based) of the n-gon, in ring positions.
    static const uint16_t *triangulation(int32_t n, int32_t k);

    // Root-mean-square length of the chosen triangulation's diagonals; 1e300 when none was
    // chosen.
    double quality = 1e300;
    double longest = 0; // the longest cut edge of the chosen triangulation
    // Node numbers (first, middle, last) of each chosen triangle; its row count is the
    // number of triangles.
    lmatrix triangles;
    dvector cut_lengths; // the length of each chosen triangle's cut edge
    // Ring position pairs that a mesh edge already joins, each (i << 8) | j with i < j; every
    // acceptable triangulation has them among its diagonals.
    lvector joined;
    lvector joined_marks; // per joined pair, while a triangulation is scored
    lvector cells;        // scratch: the cells two ring nodes share
    // The node numbers of each joined pair, for the chosen triangulation.
    lvector joined_first, joined_second;

    cutpolygon();
    ~cutpolygon() = default;
    cutpolygon(const cutpolygon &) = delete;
    cutpolygon &operator=(const cutpolygon &) = delete;

    // Triangulates the ring (node numbers in order around the edge; positions 1 and n are
    // neighbours) as seen from the apex, an end node of the edge: a triangle (first, middle,
    // last) is judged by the signed volume V(first, last, middle, apex). blocked holds codes
    // (i << 8) | j of ring positions that no new edge may join; the codes of pairs already
    // joined by a mesh edge are taken out of it. With force positive the volume conditions
    // reject nothing. Returns the number of triangles (n - 2), or 0 when no triangulation is
    // acceptable; a ring of more than largest_ring nodes returns 0 with nothing changed.
    int32_t cut(const coremesh &mesh, int32_t apex, const lvector &ring, lvector &blocked,
                int32_t force);

private:
    void find_joined(const coremesh &mesh, int32_t apex, const lvector &ring, lvector &blocked);
};
