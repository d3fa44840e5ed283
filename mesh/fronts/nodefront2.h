#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "mesh/fronts/frontindex.h"
#include "mesh/fronts/nodefront.h"

class evaluator;
class tree;
class treevector;

// The 2D node front: fills a region of the plane, a region of a surface of a layered domain,
// or a face of a 3D domain with linear triangles.
//
// The front of a region is a set of closed loops of directed segments, the cells of the front
// mesh, with the unmeshed area on the left of every segment: an outer boundary runs
// counterclockwise, a hole's clockwise. Conventions every operation keeps:
// - a front node is a live node of the front mesh, a front edge a live cell;
// - edge vertex 1 is its start and vertex 2 its end; neighbour 1 is the next edge of the loop
//   (the one starting at its end), neighbour 2 the previous one; the edge's region is the
//   domain edge it was made from, or 0;
// - every front node lists exactly two edges, its incoming and its outgoing one: when the node
//   starts the second entry, that entry is the outgoing edge, else the first is; lists that
//   are rebuilt name the incoming edge first;
// - the previous node of a node is the start of its incoming edge, its next the end of its
//   outgoing one;
// - per node: a position, a spacing (the front mesh's SCALE), an image (the front mesh's
//   IMAGE: the other copy of a split node, or 0) and a target node (target_of). Several front
//   nodes may stand for one target node where the front touches itself;
// - a node the advance made inside the region is of kind 0 with the region as kind index;
//   nodes made from the boundary have kind index 0, copies made at split points kind 2.
//
// The rules cut triangles off the front until no loop is left. Their searches (the boundary
// term of the spacing, the clearance of a new segment, the nearest node in reach and the
// choice of the next vertex) go through spatial indexes while the passes of linkup run; with
// plain_scans set they scan every node and edge instead, with the same answers.
//
// Runs on the run's solver thread.
class nodefront2 : public nodefront {
public:
    uint8_t has_domain = 0;        // built with a domain (a plane or a domain surface)
    uint8_t resolve_curvature = 0; // the spacing resolves the surface's curvature
    // Shape of the clearance lens of validate: 1.0 from construction, 0.5 while a region grows.
    double lens = 1.0;
    bvector pickable;    // per node: vertex data current and not yet tried in this pass
    lvector2 node_edges; // per node: the edges activation attached to it
    // Per node: cosine of the angle between the directions to the previous and the next node
    // (1 a needle, -1 straight); -1 when those two are images of each other, -2 when the
    // angle is reflex.
    dvector angle_cos;
    dvector target_size;       // per node: the spacing wanted for its triangles
    dpoint3vector advance_dir; // per node: unit direction into the unmeshed area
    dpoint3vector normal;      // per node: unit surface normal at the middle of its chord

    // The growth of the spacing per unit distance from the boundary (GROW2), the weight of
    // the surface-curvature term (CURVEFACTOR) and the largest turn of the surface per cell in
    // degrees (CURVATURE): the problem's settings, or their defaults without a problem.
    double grow = 0.3;
    double curve_factor = 0;
    double curvature = 30;
    // The problem's size-control expressions, which `features` numbers; lent, may be null.
    const treevector *size_controls = nullptr;
    // The evaluator of the surface and size expressions: the thread's first, or the front's
    // own when the thread has none; lent.
    evaluator *ev = nullptr;
    // The problem's drawing that the front-debug pictures go to; lent, may be null.
    fdrawing *picture = nullptr;
    // Every search scans instead of using its index (the reference the indexes are held to).
    bool plain_scans = false;
    // The front fills a region of a layer surface, a height over the plan: its triangles must
    // cover the plan once. Where the surface is steep, nodes far apart on it stand close in
    // the plan, and a segment that clears every front edge in space may still pass over one
    // in the plan (a triangle roofing over the foot of a steep slope); the rules then also
    // hold every segment clear of the front and every triangle turned up in the plan. Set by
    // meshgen for the surfaces of a layered domain.
    bool over_plan = false;
    // The finished mesh of the surface below, whose aligned regions the surface copies; its
    // owner_domain is that surface's domain. Lent by the surface mesher; null for a plane.
    const compmesh *previous_sheet = nullptr;

    // The most steps integrate_scale takes. One spacing takes twenty; a walk that a surface
    // keeps pushing back stops here instead of running on.
    static constexpr int32_t scale_steps = 400;
    // The smallest spacing, as a share of the size limit: a size expression that gives 0, a
    // negative value or no number is raised to it.
    static constexpr double spacing_floor = 1e-6;

    nodefront2();
    ~nodefront2() override;

    // nodefront::construct with the front basis (two-node lines), then the empty per-node
    // arrays, lens 1.0 and the plot plane of x and y. The problem, target and domain are
    // lent; the target mesh keeps node sizes from here on.
    void construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain, double first,
                   double second);
    // Every per-node array as long as the front mesh's node arrays.
    void node_resize();
    // A front node at the point, pushed onto the surface (the point is changed in place);
    // its spacing is the caller's to set.
    int32_t new_frontnode(dpoint3 &point, double h);

    // ---- spacing -----------------------------------------------------------------------
    // The mesh spacing wanted at the point.
    double bspace_feature(const dpoint3 &p);
    // Recomputes the spacing of the region's own interior front nodes.
    void build_scales();
    // Walks one local spacing from p along the unit direction u, the spacing at p being h0;
    // the end point goes to *end when given. Returns the distance from p to the end.
    double integrate_scale(const dpoint3 &p, const dpoint3 &u, double h0, dpoint3 *end);
    // The boundary nodes of a region or their places changed: the index of the boundary term
    // is built again at its next use.
    void layout_changed();
    // Gives a boundary node of the current region its spacing in the target mesh, keeping the
    // index of the boundary term exact.
    void set_layout_size(int32_t node, double size);

    // ---- chains ------------------------------------------------------------------------
    // Deletes the edge and merges its start node into its end node.
    void remove(int32_t edge);
    // Removes zero-length edges and needles at the given nodes (0 or less: none).
    void null_check(int32_t n1, int32_t n2 = 0, int32_t n3 = 0, int32_t n4 = 0, int32_t n5 = 0,
                    int32_t n6 = 0);
    // The node's incoming and outgoing edges; false when its list holds fewer than two.
    bool in_out(int32_t k, int32_t &in, int32_t &out) const;
    int32_t in_edge(int32_t k) const;
    int32_t out_edge(int32_t k) const;
    int32_t previous_node(int32_t k) const;
    int32_t next_node(int32_t k) const;

    // ---- linking and advance -------------------------------------------------------------
    // The angle, spacing, normal and advance direction of a live node; makes it pickable.
    void vertex_data(int32_t k);
    // Whether the segment p-q is clear of every live front edge but e1 to e4 (0: none).
    bool validate(const dpoint3 &p, const dpoint3 &q, int32_t e1, int32_t e2, int32_t e3,
                  int32_t e4);
    // The nearest front node (> 0) or fixed target node (< 0) in reach of p that lies in the
    // lens of q1-q2 of the factor or inside the triangle (p, q1, q2), passing over nodes that
    // stand for the target nodes of k1, k2 and k3 (0: none); 0 when there is none.
    int32_t close_node(const dpoint3 &p, const dpoint3 &q1, const dpoint3 &q2, int32_t k1,
                       int32_t k2, int32_t k3, double factor);
    // The rules; each returns whether it acted.
    bool easy_links(int32_t k);
    bool link_vertex(int32_t k);
    bool close_link(int32_t k, double ratio);
    bool advance(int32_t k, double threshold);
    // The pickable node with the largest cosine (the lowest on a tie; never a reflex one), or
    // 0; the cosine and the count of live front nodes go to the out parameters.
    int32_t pick_vertex(double &best, int32_t &count);
    // Passes of the rules over the front until a pass makes no progress; returns the number of
    // rules that acted.
    int32_t linkup();

    // ---- activation and splitting (nodefront2_activate.cpp) ----------------------------
    // A front edge from the front node at target node m1 to the one at m2 (boundary points
    // within the tolerance of each other are one front node), made from the domain edge.
    void activate(int32_t m1, int32_t m2, double tolerance, int32_t edge);
    // Gives every front node its incoming and outgoing edge, splitting a node that the
    // boundary passes more than once into one copy per passage; false, after the "Boundary is
    // broken" pause, where an odd number of edges meets.
    bool bifurcate();
    // The cosine and sine of the angle at front node k between the legs of its incoming and
    // outgoing edges, in the x-y plane; the sine is positive below 180 degrees.
    void legangle2(int32_t k, int32_t in, int32_t out, double &cosine, double &sine) const;
    // The tries of the surface normal at a split node before the plane's normal is taken.
    static constexpr int32_t normal_tries = 20;

    // ---- the debug picture (nodefront2_regions.cpp) -------------------------------------
    // The front's edges over the region's frame, the front's label ("REGION %d", or "FACE %d"
    // for a face of a 3D domain) at the plot origin and, when given, the point marked "X";
    // then the picture goes to the GUI thread.
    void show_shell(fdrawing &picture, const dpoint3 *mark);

    // ---- region meshing (nodefront2_regions.cpp) ----------------------------------------
    // Meshes every region of the domain (surface s of a layered domain, 0 a plane); false when
    // a front did not close, a region boundary was broken in a run no one watches, the stop
    // level is positive or a node was left without neighbours.
    bool meshgen(const char *title, int32_t s);
    // Grows the activated front of region w until it closes; true when it did.
    bool growfront2(const char *title, int32_t w);
    // Reports every open side of the target mesh that has an interior node at an end.
    void remove();
    // Inserts each fixed point that no front reached into the cell holding it; one outside
    // every cell is the script error "Unlinked Node" at its joint, or a pause without one.
    void place_fixed_points();
    // The problem's stop level (the front's own without a problem), and raising it.
    int32_t stop_level() const;
    void raise_stop(int32_t level);

    // ---- copied regions of layer surfaces (nodefront2_sheets.cpp) -----------------------
    // Copies the mesh of region w's counterpart on surface s - 1, moved onto surface s unless
    // w is copied without projection. Returns 1.
    int32_t align_sheet(int32_t s, int32_t w);
    // Reports the previous surface f1 lying strictly above this one f2 at the point.
    void test_crossing(tree *f1, tree *f2, const dpoint &p, int32_t j);

    // ---- finishing (nodefront2_finish.cpp) ----------------------------------------------
    // Moves nodes onto the creases of the surfaces, or splits sides there; returns the number
    // of nodes moved and sides split.
    int32_t follow_breaks();
    // An interior node none of whose cells has two crease-marked vertices.
    bool movable(int32_t n) const;
    // Smoothing, spacing update, long-side subdivision and diagonal swaps, at most five
    // passes; returns the number of subdivisions and swaps (0 after a stop).
    int32_t relax_hooks(int32_t method, int32_t step, const treevector &surfaces,
                        const treevector &gradients, evaluator &evaluation);
    int32_t do_relax_hooks(int32_t method, int32_t step);
    // Subdivides the cells too long for their spacing and swaps diagonals towards equal
    // areas, passing over the cells of the listed regions; returns the count.
    int32_t scan_legs2(const lvector &aligned);

private:
    std::unique_ptr<evaluator> own_ev_;
    int32_t own_stop_ = 0; // the stop level of a front without a problem
    // Activation's index of front nodes by position, in cells of the tolerance.
    std::unordered_map<uint64_t, std::vector<int32_t>> match_bins_;
    // The same nodes ordered by x, for points too far out for the bins.
    std::multimap<double, int32_t> match_by_x_;
    double match_tolerance_ = 0;
    int32_t match_count_ = 0; // front nodes entered so far
    // The least and greatest z bin entered: a plane front's nodes all lie in one.
    int64_t match_kmin_ = 0, match_kmax_ = -1;
    // The last point matched and its node: consecutive segments of a boundary share an end.
    dpoint3 match_last_point_{};
    int32_t match_last_node_ = 0;
    int32_t match_front_node(const dpoint3 &p, double tolerance);
    int32_t match_new_point(const dpoint3 &p, double tolerance);
    void forget_matches();
    // Kills every live front node and edge (a region left unmeshed) and compresses the front.
    void clear_front();
    // Whether no one answers the run's pauses (silent or batch runs, or no problem).
    bool unattended() const;
    // The node positions before a smoothing sweep, to undo the moves that turn a cell over.
    dpoint3vector kept_positions_;
    bool plane_mesh() const;
    void keep_positions();
    void undo_inversions();
    // Whether every live target node has neighbours; near-duplicates are only reported.
    bool check_links(int32_t s);
    lvector cell_map_, node_map_; // scratch maps of compress
    // The boundary-term indexes, one per row of layout_nodes.
    std::unique_ptr<layout_tree[]> layout_trees_;
    int32_t layout_tree_count_ = 0;
    // The indexes of the passes: front nodes and front edges in the plane, and the queue of
    // pickable nodes with the stamp of each node's latest entry.
    bool indexed_ = false;
    front_grid node_grid_, edge_grid_;
    pick_queue queue_;
    lvector queue_stamp_;
    lvector dirty_nodes_, dirty_edges_; // moved, made or killed since the last search
    bvector node_dirty_, edge_dirty_;
    int32_t live_nodes_ = 0;
    // The x-y box of the region's boundary nodes as its front starts to grow, with room for
    // rounding. Every node inside the region lies within it, so a node the advance would put
    // outside means the front has turned away from the region (an outline that winds the
    // wrong way, or a step across the boundary): the advance refuses it and the front stops
    // instead of covering the plane. Kept by growfront2 for a plane mesh only: on a surface the
    // push onto it may move a node sideways.
    bool boxed_ = false;
    double box_lo_x_ = 0, box_lo_y_ = 0, box_hi_x_ = 0, box_hi_y_ = 0;
    void box_region();
    bool within_region(const dpoint3 &p) const;
    // The region's area in the plot plane as its front starts to grow, with room, and the
    // area of the triangles made since, each counted once however it faces. The triangles of
    // a region of a plane or a layer surface (one height over each point of the plan) cover
    // its plan once, so a front that has made far more than the region holds has left it and
    // would cover the plane without end: the run stops with the region's error. Kept by
    // growfront2 for a front with a domain only; 0 room: no bound.
    double area_room_ = 0, area_made_ = 0;
    const char *grow_title_ = nullptr; // the caption growfront2 was given, for the error
    void measure_region();
    [[noreturn]] void region_overrun() const;
    // A mesh that passes the node limit is refused with the count of nodes it needs: meshgen
    // lets the fronts of a plane mesh go on a while past the limit, and the mesh made is
    // counted whole with its side nodes; beyond that, and in a front of no meshgen or of a
    // surface, the count is measured from the region's area covered so far (its area and the
    // mesh's live nodes as its front starts).
    bool past_limit_counted_ = false;
    double region_area_ = 0, region_nodes_ = 0;
    void beyond_node_limit(int32_t limit) const;
    // The rule making triangles, which picks their colour in the front-debug pictures.
    enum : uint8_t { by_easy_link = 1, by_cut, by_close_link, by_advance };
    uint8_t rule_ = 0;

    // ---- spacing (nodefront2_spacing.cpp) ----
    void boundary_term(const dpoint3 &p, double &h, double &d1, double &d2);
    double curvature_resolution(const dpoint3 &p, double h, double radius);
    double surface_height(double x, double y);
    void push_to_surface(dpoint3 &p, double scale);
    double floor_spacing() const;
    layout_tree *layout_index(int32_t row);

    // ---- edits that the indexes follow (nodefront2_chains.cpp) ----
    double size(int32_t k) const;
    void set_size(int32_t k, double s);
    void set_edge_node(int32_t edge, int32_t vertex, int32_t node);
    void set_nabor(int32_t edge, int32_t side, int32_t other);
    void set_in_out(int32_t k, int32_t in, int32_t out);
    void move_node(int32_t k, const dpoint3 &p);
    void kill_node(int32_t k);
    void kill_edge(int32_t e);
    void touch_node(int32_t k);
    void touch_edge(int32_t e);
    bool has_edge(int32_t k) const;
    // Brings the grids up to date with the edits made since the last search.
    void flush_grids();
    void start_indexes();
    void stop_indexes();
    int32_t count_live_nodes() const;

    // ---- rules (nodefront2_link.cpp, nodefront2_advance.cpp) ----
    // A triangle of the target mesh on the target nodes of three front nodes.
    void make_tri(int32_t x, int32_t y, int32_t z);
    void make_tri_targets(int32_t tx, int32_t ty, int32_t tz);
    // The two triangles across the quadrilateral k, b, c, a: on the shorter of the diagonals
    // k-c and a-b, unless that one leaves the quadrilateral.
    void split_quad(int32_t k, int32_t b, int32_t c, int32_t a);
    // Whether one diagonal of the quadrilateral k, b, c, a cuts it into two triangles turned
    // the right way (one always does unless it is wound the wrong way or crosses itself).
    bool quad_fits(int32_t k, int32_t b, int32_t c, int32_t a) const;
    // The normal the triangles at front node k must face.
    const dpoint3 &up_at(int32_t k) const;
    bool positive(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r, const dpoint3 &n) const;
    // Whether the triangle p, q, r is turned up in the plan, or the front need not cover it.
    bool up_in_plan(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r) const;
    int32_t new_target_node(const dpoint3 &p, double spacing);
    lvector *fixed_points() const;
    void queue_node(int32_t k);
};
