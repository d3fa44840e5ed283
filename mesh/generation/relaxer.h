#pragma once
#include <cstdint>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"

class compmesh;

// What a relaxation did: the passes run and the last pass's measure, the root mean square
// of the node moves in units of the node sizes.
struct relax_result {
    int32_t passes = 0;
    double measure = 0;
};

// Smooths a finished triangle or tetrahedron mesh by moving its interior nodes, one at a
// time, to the minimum of an energy over the node's ring of cells: each cell holds the node
// off the side (face) opposite it with an exponential barrier and pulls its height over that
// side towards the local spacing with a spring. Boundary nodes never move, and nothing is
// added, removed or reconnected.
//
// The work arrays are indexed by the position of a cell in the node's cell list; they live
// as long as the relaxer and only grow, so relaxing a node allocates nothing once a ring of
// its size has been seen. Runs on the run's solver thread.
class relaxer {
public:
    static constexpr int32_t pass_limit = 20;
    // A Newton loop ends here whether or not its step has become small.
    static constexpr int32_t newton_limit = 50;

    compmesh *mesh = nullptr; // lent
    int32_t iterations = 0;   // Newton iterations spent on the last node
    double ratio = 0;         // fixes the barrier's shape
    double alpha = 0;         // barrier rate
    double spring = 0;        // spring weight: alpha exp(-alpha) / 2
    // 3D: the face stage and the Newton sums of a move run in the wide registers (set where
    // the processor has them); the moves are the same bit for bit either way.
    bool wide = false;
    dvector cellsize;            // size D of each ring cell
    dmatrix *cellmats = nullptr; // 3D: N N^T of each opposite face; slots 1..capacity
    int32_t cellmat_capacity = 0;
    lvector opp1;       // 3D: first vertex of the opposite face
    lvector opp2;       // 2D: start of the opposite side; 3D: second vertex of the face
    lvector opp3;       // 2D: end of the opposite side; 3D: third vertex of the face
    lvector ring;       // the distinct vertices opposite the node, in order of appearance
    lvector ring_marks; // by node: the stamp of the last ring that took the node
    int32_t ring_stamp = 0;
    dpointvector normals;  // 2D: unit normal of each opposite side
    dvector nxx, nxy, nyy; // 2D: its products n.x n.x, n.x n.y, n.y n.y
    dvector offsets;       // 2D: n . P of the line through each opposite side

    explicit relaxer(double barrier_ratio);
    ~relaxer();
    relaxer(const relaxer &) = delete;
    relaxer &operator=(const relaxer &) = delete;

    // The barrier rate alpha for a ratio, by Newton steps from 1 until a step is at most
    // 0.001; the steps taken are left in *steps when it is given.
    static double barrier_rate(double barrier_ratio, int32_t *steps);

    // Relaxes the interior nodes of a 2D (3D) mesh of the region (0: every region) until the
    // pass measure is at most the tolerance, or for pass_limit passes. sizes holds the node
    // sizes of the 2D mesh; the 3D mesh's own SCALE serves. After each pass the run may
    // interrupt. Node sizes shorter than the node arrays are the internal error "Relaxer
    // Without Node Sizes".
    static relax_result relax2(compmesh &mesh, double tolerance, int32_t region,
                               const dvector &sizes);
    // The 3D passes run in work when it is given: a relaxer of ratio 4 whose lists, kept from
    // its earlier runs, need not be allocated and first touched again (its held rings are
    // gathered afresh); in a relaxer of their own otherwise.
    static relax_result relax3(compmesh &mesh, double tolerance, int32_t region,
                               relaxer *work = nullptr);
    // Relaxes the region's interior nodes of a 3D mesh about the given nodes: the first pass
    // takes the seeds (every eligible node when there are none), each later one the nodes
    // around those that moved by more than `spread` of their size in the pass before, in node
    // order, until no node is left, the pass measure over the nodes it took is at most the
    // tolerance, or pass_limit passes. A mesh changed in a few places is smoothed where it
    // changed, at the cost of those places rather than of the whole mesh.
    static relax_result relax3_near(compmesh &mesh, double tolerance, int32_t region,
                                    const lvector *seeds, relaxer *work = nullptr);
    // The share of its size a node must move to take its neighbours into the next pass.
    static constexpr double spread = 0.01;

    // Moves the node to the minimum of its ring energy, in place in the mesh's POS. A node
    // whose Newton step cannot be computed (a singular matrix, a ring cell of size 0) keeps
    // its position, and so does one whose loop ran out at a higher energy than it started.
    void meshmin2(int32_t node, const dvector &sizes);
    void meshmin3(int32_t node, const dvector &sizes);

private:
    // A node's ring as held for the relaxation of a mesh whose cells do not change: the
    // distinct ring nodes at ring_at of held_nodes_, for each of the m cells the places in
    // that ring of its opposite face's vertices at face_at of held_faces_, and the cells'
    // sizes before the cap at size_at of held_sizes_.
    struct held_ring {
        int32_t ring_at = -1; // -1: not gathered yet
        int32_t face_at = 0;
        int32_t size_at = 0;
        int32_t nring = 0;
        int32_t m = 0;
    };
    uint64_t counted_ = 0; // the cellmats array
    // 3D: the products of N N^T and -N.x, -N.y of each face, eight a face.
    std::vector<double> products_;
    std::vector<double> heights_, barriers_; // 3D: t and exp(-alpha t) of each face, fours_ long
    // 3D: the lists of the face stages of a move, each of fours_ places, whole fours, whose
    // places past the ring's faces are worked on but not read.
    std::vector<double> stage_;
    size_t fours_ = 0;
    static constexpr size_t planes_at = 12;     // the first list of the planes in stage_
    std::vector<double> ringx_, ringy_, ringz_; // 3D: the ring's positions
    std::vector<double> face_size_;             // 3D: D of each ring cell, uncapped
    std::vector<int32_t> ring_slot_;            // by node: its place in the ring
    std::vector<int32_t> face_slots_;           // 3D: places of each opposite face
    std::vector<held_ring> held_;               // by node
    std::vector<int32_t> held_nodes_;
    std::vector<uint16_t> held_faces_;
    std::vector<double> held_sizes_;
    const int32_t *last_ring_ = nullptr; // the ring of the node minimised last
    int32_t last_ring_count_ = 0;
    // In the passes of relax3 and relax3_near the relaxer holds the rings and leaves the N N^T
    // slots of cellmats unfilled: the Newton loop takes the products from the normals.
    // meshmin3 fills them again.
    bool holding_ = false;
    // From here on the mesh's cells stay as they are: each node's ring is gathered from the
    // cells once and held for its later visits by meshmin3_held.
    void hold_rings();
    void meshmin3_held(int32_t node, const dvector &sizes);
    void prefetch3(const int32_t *order, size_t count, size_t j) const;
    bool gather3(int32_t node);
    template <class Slot>
    void face_sizes3(int32_t node, const dvector &sizes, int32_t m, const int32_t *ring_nodes,
                     const Slot *faces);
    template <class Slot>
    void minimise3(int32_t node, int32_t m, int32_t nring, const int32_t *ring_nodes,
                   const Slot *faces, const double *face_sizes);
    // Room for a ring of m cells in the arrays of the 2D (3D) minimisation.
    void size_ring2(int32_t m);
    void size_ring3(int32_t m);
    // Starts an empty ring; enlist_ring appends a node the ring does not hold yet and
    // returns the node's place in the ring, from 0.
    void start_ring();
    int32_t enlist_ring(int32_t node);
    // The ring energy at a position, over the cells set up for the node.
    double energy2(int32_t m, double x, double y) const;
    double energy3(int32_t m, const dpoint3 &p) const;
};
