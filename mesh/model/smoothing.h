#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class compmesh;
class coremesh;
class dvector;
class evaluator;
class lvector;
class tree;
class treevector;
struct ranfstate;

// Improving a mesh after its nodes are placed: sweeps that move the live interior nodes
// (node kind Interior) towards better-shaped cells, the 2D diagonal swap, and the spreading
// of nodes along a line with sizes graded from its ends.
//
// The sweeps are Jacobi sweeps: every target of a pass comes from the positions the pass
// started with, and each node moves half way towards its target. Joint, edge, face and dead
// nodes never move. Node sizes come one per node (a computational mesh's SCALE). A 2D mesh may
// lie on a curved surface: then each region has a level function, zero on the surface, and
// its vector gradient (both indexed by region; empty lists mean a flat mesh), and every moved
// node is put back onto the surface of its region. A node whose region has no level or
// gradient function on a curved mesh stays where it is. Each pass ends with the mesh's
// interrupt poll.

// What a sweep did: the passes it ran and the measure of its last pass.
struct sweep_result {
    int32_t passes = 0;
    double measure = 0;
};

namespace coremesh1 {

// Places the nodes of a line of the given length from 0: sizes grow at the growth rate from
// the start size and the end size (a size that is not positive is the general size) and are
// capped by the general size; there are as many intervals as those sizes ask for (rounded),
// at least min_intervals and at least 1. positions and sizes get one entry per node, and each
// size is limited by the spacing the node actually has. A length of 0 or less gives the one
// node 0 with size 0; a general size that is not positive counts as the whole length.
void spreadout(dvector &positions, dvector &sizes, double start_size, double general_size,
               double end_size, double length, double growth, int32_t min_intervals);

} // namespace coremesh1

namespace coremesh2 {

// Moves the interior nodes whose NODEFLAGS lack meshbits::front_moved towards the centroids
// of their cells, each centroid weighted by its squared distance from the node, ignoring the
// cells of the excluded regions. Stops when the root mean square of the moves, in units of
// the node sizes, is at most the tolerance, or after 40 passes.
sweep_result stretch_mesh(coremesh &mesh, double tolerance, const dvector &sizes,
                          const treevector &levels, const treevector &gradients, evaluator &ev,
                          const lvector &excluded);
// Moves every interior node towards the mean of the ideal apexes over the sides opposite it
// (ortho2), drawing the random blend of each apex from the generator. Stops when the root of
// the summed squared moves is at most the tolerance times the diagonal of the box the moved
// nodes have spanned since the first pass, or after 40 passes.
sweep_result relax_mesh(coremesh &mesh, double tolerance, const dvector &sizes,
                        const treevector &levels, const treevector &gradients, evaluator &ev,
                        ranfstate &random);
// Adds weight x the ideal apex over the side a-b to the accumulator and returns the weight:
// the apex lies across the side's midpoint, within the surface, at a height between the
// side's length and the size (size 0: none given). Null level and gradient functions mean the
// plane z = const. 0 for a side of no length.
double ortho2(dpoint3 &accumulator, const dpoint3 &a, const dpoint3 &b, double size, tree *level,
              tree *gradient, evaluator &ev, ranfstate &random);
// Triangles a and c share the side b of a (side d of c): the side is replaced by the other
// diagonal of their quadrilateral. Every outer side keeps its neighbour and boundary id, in
// whichever of the two cells now holds it; the new diagonal has boundary id 0 on both sides.
void swap_diagonal(coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d);

} // namespace coremesh2

namespace coremesh3 {

// The 3D centroid sweep over the live cells and interior nodes of the region (0: all; an
// interior node belongs to the region in its kind index), each centroid weighted by its
// squared distance from the node over the squared mean size of the cell. Stops when the root
// of the summed squared moves is below the tolerance, or after 101 passes, and writes the
// processor time it took to the debug file.
sweep_result stretch_mesh3(coremesh &mesh, double tolerance, int32_t region, const dvector &sizes);

} // namespace coremesh3

namespace compmesh2 {

// The smoothing the 2D node front asks for: method 1 stretch_mesh (with the excluded
// regions), 2 relax_mesh, 3 the node relaxer over every region; any other method does
// nothing. The random numbers of method 2 come from the run's generator, which the run's
// RANDOM_SEED reseeds, or, for a mesh of no run, from a generator seeded by the process-wide
// one.
void do_relax2(compmesh &mesh, double tolerance, int32_t method, const dvector &sizes,
               const treevector &levels, const treevector &gradients, evaluator &ev,
               const lvector &excluded);

} // namespace compmesh2

namespace compmesh3 {

// Method 3 runs the node relaxer on the interior nodes of the region (0: all); any other
// method does nothing.
void do_relax3(compmesh &mesh, double tolerance, int32_t method, int32_t region);
// stretch_mesh3 with the mesh's own node sizes.
void do_stretch3(compmesh &mesh, double tolerance, int32_t region);

} // namespace compmesh3
