#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bmatrix.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/geometry/dplane.h"
#include "mesh/fronts/boxarray.h"
#include "mesh/front3/frontview3.h"
#include "mesh/fronts/nodefront.h"

class evaluator;
class treevector;

// The 3D node front: fills one region of one layer of a 3D domain with tetrahedra.
//
// The front is the closed surface of triangles between the meshed and the unmeshed part of the
// region, held as the cells of the front mesh. Conventions every operation keeps:
// - a front node is a live node of the front mesh, a front face a live cell; side k of a face
//   is the edge opposite its vertex k, and the face's neighbour k lies across it;
// - a face's normal (p2 - p1) x (p3 - p1) points into the unmeshed part, so a tetrahedron
//   made on the face with an apex on that side has positive volume;
// - a face's region is the boundary id of the domain face it lies on; a face the front made
//   itself carries 0 once a tetrahedron has been built on it;
// - every front node stands for one target node (target_of); several front nodes may stand
//   for one target node where the front was separated along an edge (pinchout);
// - per node: the advance data (nodedir, nodetarget, nodereach, nodeangle, rings), its box in
//   nodeboxes (boxids); per face: its plane (faceplanes), the dihedral angle at each side and
//   the flag of a taco still to try (tacoangle, tacoflag).
//
// Two moves make tetrahedra: closing a taco (a fold of two faces over the unmeshed side) and
// advancing a node one local spacing into the unmeshed volume. Every search stays within the
// node boxes around its point, except the choice of the sharpest taco (a heap of the flagged
// sides) and split_taco's nearest side (rings of boxes around the point); with plain_scans set
// both scan the whole front instead, with the same answers. The cut tests pass over the nodes
// in their boxes whose edges are too short to reach where a crossing would count; with
// plain_scans they measure every edge of those nodes.
//
// Runs on the run's solver thread.
class nodefront3 : public nodefront {
public:
    int32_t mark_node = 0;     // front node marked by the debug view; 0 none
    int32_t mark_node2 = 0;    // second node mark of the debug view
    int32_t mark_meshnode = 0; // target node marked by the debug view
    int32_t show_targets = 0;  // 1: the debug view draws every node's advance target
    int32_t blocked = 0;       // advances refused because a front face lay within reach
    int32_t nactive = 0;       // live front nodes at the start of the last advance phase
    int32_t linked = 0;        // attempts of the taco and advance phases
    int32_t sheet_id2 = 0;     // face id of the second side of a sheet; 0 none
    int32_t sheet_id1 = 0;     // face id of the first side of a sheet; 0 none
    dpoint3vector nodedir;     // per node: unit direction of its advance
    dpoint3vector nodetarget;  // per node: where its advance would put it
    dvector nodeangle;         // per node: free solid angle, as a share of the sphere
    dvector nodereach;         // per node: the advance distance (one local spacing)
    lvector2 rings;            // per node: its ring of neighbour nodes, in rotational order
    patchdvector faceplanes;   // per face: the patch through its corners
    dmatrix tacoangle;         // faces x 3: the dihedral angle at each side
    bvector active;            // per node: 1 while it waits for its advance in this pass
    bmatrix tacoflag;          // faces x 3: 1 while the side is a taco still to try
    bitvector visited;         // scratch set of faces
    // An advance whose ray meets a face at a ratio of its reach not above this is refused
    // rather than shortened.
    double minratio = 0;
    double hitratio = 0; // smallest ratio of the last find_hits; 1e300 none
    // Share of a step that must stay clear of faces in front of an advance, and twice the
    // relative width of a taco's spindle.
    double reachfactor = 0;
    boxarray nodeboxes;   // the front nodes (search radius 2)
    boxarray borderboxes; // the border nodes (radius 0), each box listing the ones that matter
    boxitemlist boxids{0, 0};
    lvector renodes;    // nodes met by propagate_renode
    lvector owncells;   // scratch: a node's faces
    lvector nearcells;  // scratch: the faces of its ring nodes that are not its own
    lvector hitcells;   // faces within reach of an advance
    lvector pinchcells; // scratch of pinchout
    dvector hitratios;  // parallel to hitcells: hit distance over the node's reach

    // Tacos sharper than this are closed or chopped: 100 degrees, set by construct.
    double chop_angle = 0;
    // A side whose dihedral angle is below this is a taco.
    static constexpr double taco_limit = 2.4;
    // The spacing growth per unit distance from a border node (GROW3, or its default).
    double grow = 0.25;
    // The problem's size-control expressions, which `features` numbers; lent, may be null.
    const treevector *size_controls = nullptr;
    // The evaluator of the size expressions: the thread's first, or the front's own; lent.
    evaluator *ev = nullptr;
    // The sharpest taco and split_taco's nearest side by scans of the whole front, and cut
    // tests that measure every edge in their boxes (the reference the heap, the box rings and
    // the bounds of the cut tests are held to).
    bool plain_scans = false;

    // The most steps integrate_scale takes: one spacing takes twenty, so a walk whose spacing
    // keeps shrinking stops here instead of running on.
    static constexpr int32_t scale_steps = 400;
    // The smallest spacing, as a share of the size limit: a size expression that gives 0, a
    // negative value or no number is raised to it.
    static constexpr double spacing_floor = 1e-6;

    nodefront3();
    ~nodefront3() override;

    // nodefront::construct with a triangle front mesh, then every list and grid empty and
    // the counters zero. problem, target and domain are lent; the target mesh keeps node
    // sizes from here on.
    void construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain, double first,
                   double second);
    // The per-node lists as long as the front mesh's node arrays, new entries zero.
    void node_resize();
    // The per-face lists as long as the front mesh's cell arrays.
    void cell_resize();
    // A front node at the point standing for the target node, filed in the node boxes when
    // they are laid out, with the target node's spacing.
    int32_t new_frontnode(const dpoint3 &p, int32_t target_node);

    // ---- spacing and boxes (nodefront3.cpp) --------------------------------------------
    // The mesh spacing wanted at the point.
    double bspace_feature(const dpoint3 &p);
    // Settles the border spacings (three passes) and sets every live front node's spacing.
    void build_scales();
    // Lays out the border and node boxes over the live front nodes and files every node.
    void build_boxes();
    // Walks one local spacing from a along the unit direction u, the spacing at a being s0;
    // the end goes to end. Returns the distance from a to the end.
    double integrate_scale(dpoint3 &end, const dpoint3 &a, const dpoint3 &u, double s0);
    // The face's plane patch, for a live face; for every face of a live node.
    void face_data(int32_t face);
    void nodal_face_data(int32_t node);
    // Moves a front node, keeping its box.
    void move_frontnode(int32_t node, const dpoint3 &p);

    // ---- vertex data and hits (nodefront3_vertex.cpp) --------------------------------
    // Orders the node's faces and rebuilds its ring; with three ring nodes or more, also its
    // advance direction, target, reach and free solid angle. With mark, the node is active.
    void vertex_data(int32_t node, int32_t mark);
    // Only the face order and the ring of a live node.
    void rebuild_vertex(int32_t node);
    // owncells: the node's faces; nearcells: its ring nodes' other faces, each once.
    void near_cells(int32_t node, const lvector &ring);
    // The one-sided ray hit on the face's patch; the distance itself for none.
    double hit_cell(int32_t face, const dpoint3 &p, const dpoint3 &dir, double distance,
                    double tolerance);
    // The faces in the way of the node's advance: hitcells, hitratios and hitratio.
    void find_hits(int32_t node);
    // Removes the pairs of coincident faces of opposite orientation at the node; whether any.
    bool check_facing_cells(int32_t node);

    // ---- tacos (nodefront3_tacos.cpp) ------------------------------------------------
    // Angles and flags of every face's sides.
    void build_tacos();
    // Angles and flags of the live face's three sides (the angle also on the neighbours).
    void rebuild_tacos(int32_t face, int32_t flag = 0);
    // rebuild_tacos for build_tacos' pass over every face in order, with the same outcome.
    void build_face_tacos(int32_t face);
    // The angle between face and its neighbour G across side k (G's side j), with both sides'
    // flags and heap entries; a paired side takes the face's flag as well.
    void measure_taco(int32_t face, int32_t k, int32_t G, int32_t j, bool paired);
    // Whether side k of the face and side j of G name each other first and run their edge
    // the opposite ways.
    bool paired_sides(int32_t face, int32_t k, int32_t G, int32_t j) const;
    // The flagged side of the smallest angle (ties to the lowest face, then side); face 0 and
    // 1e300 when no side is flagged.
    double sharpest_taco(int32_t &face, int32_t &side);
    // Takes the flag off every flagged side of a live face and empties the heap; the count.
    int32_t drop_waiting_tacos();
    // The four nodes of the taco at the face's side: W its apex, X and Y the side's ends in
    // the face's order, Z the apex of the neighbour across.
    void taco_nodes(int32_t face, int32_t side, int32_t &W, int32_t &X, int32_t &Y,
                    int32_t &Z) const;
    bool valid_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G);
    // Closes the taco with its checks; 1 when closed (or pinched out), 0 when refused. F and
    // G may be 0: they are looked up.
    int32_t link_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G,
                      int32_t split);
    // Whether the tetrahedron of the taco has a volume above flat_share of the cube of its
    // mean edge (a regular one has 0.118 of it).
    bool sound_taco(int32_t W, int32_t X, int32_t Y, int32_t Z) const;
    static constexpr double flat_share = 1e-6;
    // Closes the taco without checks; 1 on success.
    int32_t simple_taco(int32_t W, int32_t X, int32_t Y, int32_t Z);
    // The live front faces that hold the target edge t1-t2, through any front nodes that
    // stand for its ends.
    int32_t edge_faces(int32_t t1, int32_t t2) const;
    // Splits the front side nearest the middle of W-Z when it crosses there. Returns the new
    // node, or 0 for none.
    int32_t split_taco(int32_t W, int32_t X, int32_t Y, int32_t Z);
    bool chop_taco(int32_t face, int32_t side);
    // The side nearest M (face 0 for none) of split_taco's search: of the live faces but F
    // and G, each side once (from the face whose neighbour across it has the smaller
    // number), neither end W or Z; the lowest face, then side, among equals.
    void nearest_side(const dpoint3 &M, int32_t W, int32_t Z, int32_t F, int32_t G, int32_t &face,
                      int32_t &side);
    // Cuts every taco sharper than the chop angle that a front side crosses; the count.
    int32_t chopup();

    // ---- advance and repair (nodefront3_advance.cpp) ---------------------------------
    // 1 when the node advanced, 0 when refused. The node's advance data is renewed and it
    // waits again; its ring nodes wait again with their advance data due, not queued: the
    // advance phase takes them out of the pass, and vertex_data (or their own advance, when
    // it comes first) works it out. The rings are taken as current, as the cut tests take
    // every node's ring.
    int32_t advance(int32_t node);
    // Whether a front edge passes through the triangle of three front nodes, or of two front
    // nodes and a point; both search the node boxes last found.
    bool cut_cell(int32_t a, int32_t b, int32_t c);
    bool cut_cellp(int32_t a, int32_t b, const dpoint3 &p);
    // Whether cut_cellp holds for any side of the closed ring and the point, each side over the
    // node boxes near its two ends, in one walk over those boxes.
    bool cut_fan(const lvector &ring, const dpoint3 &p);
    // Closes the taco whose apexes c and d are already joined, separating the front along
    // c-d; false, changing nothing, when that cannot be done.
    bool pinchout(int32_t a, int32_t b, int32_t c, int32_t d, lvector &scratch);
    void propagate_renode(int32_t face, int32_t old_node, int32_t new_node);
    // Joins front nodes that stand for one target node.
    void merge();
    // Moves the interior front nodes half-way towards the mean of their target neighbours,
    // each only where no tetrahedron at its target node turns flat or inverted.
    void pull_apart();
    // Whether the tetrahedra at the target node stay sound with the node at p: each keeps more
    // than a hundredth of the volume of the regular one of its mean spacing, or, already
    // flatter, a positive volume that does not shrink.
    bool sound_move(int32_t node, const dpoint3 &p) const;
    // After a smoothing of the target mesh from the positions before: puts back the moved
    // nodes of every tetrahedron of the region that the smoothing left unsound (as
    // sound_move), until none is; the nodes put back.
    int32_t undo_unsound(const std::vector<dpoint3> &before);

    // ---- linking and region growth (nodefront3_link.cpp) --------------------------------
    // Every attempt of the advance phase, taco or advance, counts in linked; the polls and the
    // progress display run every 256 of them.
    static constexpr int32_t poll_every = 256;
    // A leftover cavity of at most this many faces is filled by a star around its centroid.
    static constexpr int32_t star_faces = 8;
    int32_t tested = 0;  // attempts of the taco phase in the whole front's life
    int32_t tried = 0;   // attempts of the advance phase in the whole front's life
    int32_t repairs = 0; // rounds of merge, pull-apart and stretch growfront3 ran
    // Set by growfront3 when the region was left with holes (the front did not close).
    bool holes = false;
    // Set by a caller that can mesh the region again another way: a front that does not close
    // then leaves holes set and returns false, with no message and no stop of the run.
    bool quiet_failure = false;
    // One pass of growth: cycles of the taco phase, then the advance phase, until a cycle
    // makes no progress. Returns the tacos closed and nodes advanced.
    int32_t linkup();
    // Polls for an interrupt, shows the progress and the mesh's counts, tests for one.
    void poll_progress();
    // The share of the domain's volume meshed so far on the run's progress bar, when it grew
    // by more than one percent since last shown.
    void show_progress();
    // The active node of the least spacing x free angle (ties to the lowest node); 0 none.
    // Uses the queue filled by fill_advance_queue, or a scan of every node with plain_scans.
    int32_t next_advance();
    void fill_advance_queue();
    // Files the node under its key now while the advance phase runs and the node waits: an
    // advance renews the data of its node and ring, which then wait again.
    void queue_advance(int32_t node);
    // Removes the dead nodes and faces from the front mesh, renumbering every list that refers
    // to them; the maps are left old-to-new (0 removed). Advance data, taco angles and flags
    // are left for the caller to rebuild.
    void compress(lvector &node_map, lvector &cell_map);
    // Splits the live front into its connected pieces: a row of node_sets and of cell_sets per
    // piece. nactive becomes the count of live nodes.
    void build_chains(lvector2 &node_sets, lvector2 &cell_sets);
    // Fills every piece of at most star_faces faces by a star of tetrahedra around the mean of
    // its nodes, when each of them has a positive volume; returns the pieces filled. nactive
    // becomes the count of live front nodes left.
    int32_t fill_stars();
    // Fills the region with tetrahedra; true when it closed and no stop was raised. A front
    // that does not close is reported ("Mesh Construction Has Failed ..."); without a user to
    // answer, the stop it raises ends the generation, and with one, the run goes on only when
    // the user continues. label names the region in the status, w is the region index and
    // layer the layer number.
    bool growfront3(const char *label, int32_t w, int32_t layer);
    // The volume the live front faces enclose (negative for a front facing out of it).
    double enclosed_volume() const;
    // Whether the tetrahedra built since the shell was taken fill it whole: their volumes sum
    // to the volume the shell's faces enclose at the nodes' present places. A cavity the
    // front lost track of leaves the sum short of it.
    void take_shell();
    bool fills_shell() const;
    // The stop level of the run (the front's own without a problem), and raising it.
    int32_t stop_level() const;
    void raise_stop(int32_t level);

    // ---- sheet links (nodefront3_sheets.cpp) -------------------------------------------
    // Fills the thin prisms between matching faces of the two sides of a sheet; the number of
    // tetrahedra made.
    int32_t sheet_links();
    // Fills the prism between the face s (its vertices from row j of the cyclic order) and the
    // face N of the other side (its vertex p next to s's first); the closings that succeeded,
    // 0 when no case of the diagonals applies.
    int32_t sheet_link(int32_t s, int32_t j, int32_t N, int32_t p);

    // ---- activation and topology (nodefront3_activate.cpp) ----------------------------
    // Copies the triangles of a face mesh into the front (with a sheet id above 0 only those
    // whose region is that id), each new face carrying the face id; reverse stores each
    // triangle's corners the other way round. sheet_map, when given, lists per face-mesh
    // node the target node already made for it (a sheet meshed before).
    void activate_face(const compmesh &face_mesh, int32_t sheet, int32_t face_id, bool reverse,
                       const lvector *sheet_map = nullptr);
    // Pairs coincident faces of opposite orientation, removes the sheet pairs when asked, and
    // clones every node whose faces form more than one fan.
    void bifurcate(bool vaporize_sheets);
    // Links every face across a side that more than two faces hold to one face that runs the
    // side the other way, never its twin (twins: per face, 0 none).
    void pair_shared_sides(const lvector *twins);
    // Moves one fan of faces around the node from remaining to group; how many remain, 0 when
    // none do or the walk fails.
    int32_t group_nodecells(lvector &group, lvector &remaining, const lvector &twins, int32_t node);
    // Removes a face and its twin from the front.
    void vaporize(int32_t face, int32_t twin);
    // The first of nodes 1..limit (0: all) of the kind (1 joint, 2 edge, 3 face) and kind index
    // key strictly within the per-axis tolerance of the point; else a new node of that kind.
    static int32_t find_kind_node(compmesh &mesh, uint8_t kind, const dpoint3 &p, int32_t key,
                                  const dpoint3 &tolerance, int32_t limit);
    // Nodes 1..limit of a mesh grouped by kind and kind index, sorted by x within a group:
    // find answers as find_kind_node's search (0 where that would make a node), reading only
    // the nodes of the group whose x lies near the point. The mesh is lent; forget after a node
    // among them changes kind or kind index.
    class kind_index {
    public:
        kind_index(const compmesh &mesh, int32_t limit);
        int32_t find(uint8_t kind, const dpoint3 &p, int32_t key, const dpoint3 &tol);
        void forget() { built_ = false; }

    private:
        const compmesh &mesh_;
        int32_t limit_ = 0;
        bool built_ = false;
        // By kind in the high word and kind index in the low: (x, node), by x then node.
        std::unordered_map<uint64_t, std::vector<std::pair<double, int32_t>>> groups_;
        static uint64_t code(uint8_t kind, int32_t key) {
            return uint64_t(kind) << 32 | uint64_t(uint32_t(key));
        }
        bool matches(int32_t i, uint8_t kind, const dpoint3 &p, int32_t key,
                     const dpoint3 &tol) const;
        void build();
    };
    dpoint3 tolerance{1e-9, 1e-9, 1e-9}; // the domain's per-axis tolerance
    // Every live face has three live neighbours.
    bool front_complete() const;

    // ---- the debug view (frontview3.cpp) ---------------------------------------------------
    frontview3 view3;
    // The run's debug drawing (the problem's first drawing); lent, may be null.
    fdrawing *debug_picture = nullptr;
    // The picture of the front with the current marks, drawn and swapped to the GUI thread;
    // nothing (and no swap) for a front without nodes.
    void show_shell(fdrawing &picture);
    // Marks one node, shows the front, pauses when forced or when the link-halt switch is
    // on, and unmarks.
    void debug_shell(int32_t node, const char *message, bool force);
    // The same with four marked nodes, the line from p2 to p3 when flag is set.
    void show_nodes(int32_t p1, int32_t p2, int32_t p3, int32_t p4, const char *message, bool flag,
                    bool force);
    // The front without marks; pauses only when forced.
    void show_front(const char *message, bool force);
    // The last picture again with the pane's viewpoint, while a view is active; runs on the
    // GUI thread and never reads the front. Whether anything was drawn.
    bool redraw_shell(drawing &pane, const viewpoint &turned) const;

private:
    // A heap of (key, id) pairs, the least first (the smallest key, then the lowest id), with
    // one entry per id (a positive number): an id filed again has its entry take the new key.
    class keyed_heap {
    public:
        bool empty() const { return entries_.empty(); }
        size_t size() const { return entries_.size(); }
        const std::pair<double, int32_t> &top() const { return entries_.front(); }
        // Files the id under the key, or moves its entry to the key.
        void file(double key, int32_t id);
        // Removes the top entry.
        void pop();
        void clear();

    private:
        std::vector<std::pair<double, int32_t>> entries_;
        std::vector<int32_t> place_; // by id: the place of its entry plus 1, 0 for none
        static bool before(const std::pair<double, int32_t> &a,
                           const std::pair<double, int32_t> &b) {
            return a.first < b.first || (a.first == b.first && a.second < b.second);
        }
        void put(size_t at, std::pair<double, int32_t> entry) {
            entries_[at] = entry;
            place_[size_t(entry.second)] = int32_t(at) + 1;
        }
        void rise(size_t at);
        void sink(size_t at);
    };
    void view_pause(const char *message, bool force);
    // The orders in which sheet_links matches a face of the other side to A, B and E.
    static constexpr int32_t order_ebh[3] = {3, 2, 1};
    static constexpr int32_t order_bhe[3] = {2, 1, 3};
    // The pause of a sheet link that went wrong (logged without a problem).
    void sheet_pause(const char *message);
    int32_t own_stop_ = 0;
    // While growfront3 runs: the volume of tetrahedra built in the target mesh past which the
    // front cannot be filling the volume it enclosed (a front facing out of it grows without
    // end); linkup stops there.
    double growth_limit_ = 1e300;
    int32_t shown_progress_ = 0;
    // The region's shell as growfront3 found it: the target nodes of each live front face, in
    // the face's order, and the first cell the region builds in the target mesh.
    std::vector<int32_t> shell_nodes_;
    int32_t shell_first_cell_ = 1;
    // The advance queue: nodes keyed by spacing x free angle.
    keyed_heap advance_queue_;
    bool queue_open_ = false; // true during the advance phase
    double advance_key(int32_t node) const;
    std::unique_ptr<evaluator> own_ev_;
    // The heap of flagged sides, keyed by angle, its ids face * 4 + side. An entry is current
    // while its face is live, its side flagged and its angle the side's angle; the others are
    // dropped when they come to the top.
    keyed_heap heap_;
    void heap_clear();
    // No side of a live face is longer than this (it only grows between build_tacos calls):
    // the bound that lets split_taco stop its box rings.
    double longest_side_ = 0;

    double floor_spacing() const {
        const double reference = size_limit > 0 && size_limit < 1e30 ? size_limit : 1.0;
        return spacing_floor * reference;
    }
    // While build_scales runs: the border nodes filed by position, so that a lookup before the
    // border boxes are laid out visits the nodes near the point rather than all of them.
    class border_grid;
    border_grid *scale_grid_ = nullptr;
    void heap_push(double angle, int32_t face, int32_t side);
    void heap_pop();
    double sharpest_scan(int32_t &face, int32_t &side) const;
    double sharpest_heap(int32_t &face, int32_t &side);
    void nearest_side_scan(const dpoint3 &M, int32_t W, int32_t Z, int32_t F, int32_t G,
                           int32_t &face, int32_t &side, double &best) const;
    // Whether the side is a candidate of nearest_side, and its midpoint's squared distance.
    bool side_candidate(int32_t c, int32_t k, const dpoint3 &M, int32_t W, int32_t Z,
                        double &d2) const;
    // Per node: 1 while its advance data is due (its ring moved since vertex_data ran).
    std::vector<uint8_t> data_due_;
    // vertex_data's scratch: per ring node, the unit edge to it and its length.
    std::vector<std::pair<dpoint3, double>> ring_units_;
    // The cut tests' scratch: the box lists to walk (with the sides each concerns).
    std::vector<lvector *> walk_lists_;
    std::vector<uint32_t> walk_sides_;
    // Asks for the node's data that a cut test reads first.
    void prefetch_node(int32_t node) const;
    // Removes the dead nodes from a node box's list, keeping the order of the others (no
    // search wants them, and no front node comes back to life).
    void drop_dead_nodes(lvector &list);
    // The live faces but the node's own in the boxes the last find_hits walked, each once
    // (found through a stamp per face).
    std::vector<int32_t> boxfaces_;
    std::vector<uint32_t> face_stamps_;
    uint32_t face_stamp_ = 0;
    // The tetrahedron of the taco and the new faces (steps shared by link_taco and
    // simple_taco).
    void close_taco(int32_t W, int32_t X, int32_t Y, int32_t Z, int32_t F, int32_t G);
    // A new front node at the split of a target edge, its spacing, box and data.
    void adopt_split_node(int32_t s, int32_t t1, int32_t t2);
    // The text goes to the run log (the thread's debug file without a run).
    void log_text(const char *text);
};
