#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/llvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/pvector.h"
#include "baselib/runtime/problempart.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/btrace.h"

class bcvector;
class domain;
class evaluator;
class meshdebug;
class pderec;
class treevector;

// Links to nodal vectors that a mesh keeps as long as its node set: the solution's values,
// one vector per variable and time level. The vectors belong to whoever linked them; the mesh
// only grows, renumbers and fills them, and never frees them.
class nodal_links {
public:
    int32_t count() const { return links_.length(); }
    // Link i, 1-based.
    dvector &operator[](int32_t i) const { return *static_cast<dvector *>(links_[i]); }
    // Links the vector (once); returns its position.
    int32_t link(dvector &values);
    // Drops every link; the vectors live on.
    void unlink_all();

private:
    pvector links_;
};

// The mesh on which a run solves: the base mesh with what the solver, the refinement and the
// generators need beyond nodes and cells. The problem record owns its run's mesh as a part;
// meshes of no run (a transfer file's, a test's) have no problem record. Every per-node and
// per-cell array below follows the node and cell arrays through the base mesh's hooks.
class compmesh : public coremesh, public problem_part, public btrace_owner {
public:
    pderec *problem = nullptr;      // the run that owns the mesh; lent, null for a mesh of no run
    domain *owner_domain = nullptr; // the domain the mesh belongs to; lent, null for none

    // Per node (SCALE, the local mesh size, is the base mesh's, which the evaluator reads).
    lvector IMAGE; // the periodic or jump partner of each node, 0 for none; kept while imaging
    dpoint3vector OLDPOS; // the positions of the previous time step of a moving mesh
    // Per cell.
    lvector2 SPLITNODE; // the split codes of each cell, most recent last
    dvector MEASURE;    // the error measure of each cell
    nodal_links ULIST;  // the solution's nodal vectors, lent by the run
    // Of a surface mesh of a 3D domain: the surface functions, their gradients and second
    // gradients per region of the surface's domain; lent, null otherwise.
    const treevector *SURFLISTS[3] = {nullptr, nullptr, nullptr};
    lvector JOINTNODE; // the node made at each joint of the domain
    lvector2 BLIST;    // each domain edge's nodes, in order from its start joint to its end

    // Mode flags. curvegrid: cells on curved boundaries take the mesh's basis as their
    // geometry; curveall: every cell does; timedep: refinement records split codes; surface:
    // 3D splits record their periodic trace; scaled: SCALE is kept; imaging: IMAGE is kept;
    // debug: extra grid reports; relaxing: set while smoothing runs.
    uint8_t curvegrid = 0, curveall = 0, timedep = 0, surface = 0, scaled = 0, imaging = 0;
    uint8_t debug = 0, relaxing = 0;
    // The last refinement pass held a split back for the node limit: the mesh is as full as
    // the limit lets it be.
    uint8_t node_limit_met = 0;

    lvector VOLNODE;      // of a surface mesh: the node of the 3D mesh each node became
    lvector EDGECELLS;    // the cells around a 3D edge that is given a node
    lvector RINGPAIRS[2]; // the end nodes of the 3D edges removed since the lists were emptied
    llvector REGIONPAIRS; // regions whose cells the 3D front found facing each other

    // The base mesh with the selector (also its target basis); every flag clear but scaled
    // and imaging. The mesh counts its own size in the thread's byte total.
    explicit compmesh(pderec *owner = nullptr, uint8_t selector = 0, bool scaled_mesh = false,
                      bool imaging_mesh = false);
    ~compmesh() override;

    // The mesh belongs to the domain, and the domain's joint-node question (which node sits
    // on a joint) is answered from JOINTNODE. The mesh must outlive the domain's use of that
    // answer: the problem record frees its domain before its mesh.
    void attach_domain(domain *d);
    // The node made at the joint, 0 for none.
    int32_t joint_node(int32_t joint) const;
    // Links a nodal vector into ULIST, long enough for the nodes and with room for as many as
    // the node arrays hold; returns its position.
    int32_t link_values(dvector &values);
    // The partner of a node, 0 for none (or beyond IMAGE).
    int32_t image_of(int32_t node) const {
        return node >= 1 && node <= IMAGE.length() ? IMAGE[node] : 0;
    }
    // The domain whose edges the side walls of a 3D domain stand on: the run's layered
    // domain, or the mesh's own domain where there is no run.
    const domain *base_domain() const;
    // The evaluator of the domain's surfaces at bare points: the one the run lends, else one
    // of the mesh's own.
    evaluator &surface_evaluation();

    // Sets the boundary id of a side of the cell to the domain face, unless the side already
    // has a face whose boundary item (facerec::source) is at least as large; a side without
    // an id takes any face, and a face below 1 replaces none. Nothing for a cell of 0 or less.
    void set_bdid(int32_t cell, int32_t side, int32_t face);
    // Appends the split code (first * 16 + second) modulo 256 to the cell's SPLITNODE list.
    void push_splitnode(int32_t cell, int32_t first, int32_t second);

    // ---- hooks of the base mesh ---------------------------------------------------------
    void print_extra(FILE *file) override;
    void print_cell_extra(FILE *file, int32_t cell) override;
    int32_t print_node_extra(FILE *file, int32_t node) override;
    void cells_resized(int32_t count, int32_t capacity) override;
    void cell_added() override;
    void cell_cleared(int32_t cell) override;
    void cell_copied(int32_t to, int32_t from) override;
    // The order of the cell's own geometry basis.
    int32_t cell_order(int32_t cell) override;
    // The measure over that of the ideal cell of the mean SCALE at the cell's corners.
    double scale_length(int32_t cell, double measure) override;
    void nodes_resized(int32_t count, int32_t capacity) override;
    void node_added() override;
    bool periodic_side(int32_t cell, int32_t side) override;
    // Every ULIST vector's value at the new node, interpolated in the locator's cell. A vector
    // with no room for the node is the internal error "Short Ulist".
    void interpolate_node_values(int32_t node, locator &at) override;
    void cell_compress(const lvector &map) override;
    // The cell's measure by its own geometry basis.
    double own_measure(int32_t cell) override;
    // The base check; with imaging, the coincident-node test passes over image pairs.
    void check_mesh(uint8_t selector, int32_t flags) override;
    // The run's NODELIMIT; the largest count when the run sets none or there is no run.
    static int32_t node_limit(const pderec *run);
    // The mesh is as full as its run's NODELIMIT lets it be: the last refinement pass held a
    // split back for the limit, or the live nodes reach it. Refinement stops here.
    bool at_node_limit() const;
    // About how many nodes a mesh of the basis holds whose cells have `corners` corner nodes:
    // the corners and the side, face and inner nodes of the cells, as the run's log and the
    // node limit count them. For a measure of a mesh not yet made; a mesh made is counted.
    static double nodes_in_basis(double corners, int32_t basis);
    // Stops the run: its first mesh needs `nodes` nodes (a count when `counted`, else a
    // measure), more than NODELIMIT allows; at the NODELIMIT the script set, else at NGRID.
    // Without a run, or a limit, "Mesh Generation Failed".
    [[noreturn]] static void refuse_node_count(const pderec *run, double nodes, bool counted);
    // An estimated node count as the refusals print it into `text`: to two significant
    // digits, a whole number below a million ("about 200", "about 1200"), beyond in powers
    // of ten ("about 4.6e+10").
    static void estimate_text(char *text, size_t size, double nodes);
    // The run's interrupt test; nothing without a problem record.
    void test_interrupt() override;
    // The run's Continue/Edit question (which in a silent run only goes into the run log and
    // lets the run go on); without a problem record the message goes into the thread's debug
    // file.
    void pause_quit(const char *message) override;
    // A fault found in the mesh: the run's question that cannot be answered with go-on where
    // no one is watching.
    void fault_quit(const char *message) override;
    // Shows the cell in the run's debug view, when it has one.
    void debug_cell(int32_t cell, const char *message) override;

    // ---- refinement hooks (compmesh_refine.cpp) ------------------------------------------
    // What the mesh keeps beyond nodes and cells follows every split and merge: the nodal
    // values at new nodes (interpolated in the parent cell), the error measure (a quarter of
    // the parent's to each half of a split, the sum to the survivor of a merge), the flags of
    // the pass (meshbits::split_cell, merged_cell), node sizes, kinds and images, and, while
    // timedep is set, the split codes that let a merge undo the split.
    void line_split(int32_t old_cell, int32_t new_cell, locator &at) override;
    void line_merge(int32_t kept, int32_t absorbed) override;
    void tri_split(int32_t a, const int32_t *row_a, int32_t d, const int32_t *row_d, int32_t a2,
                   int32_t d2, locator &at_a, locator &at_d) override;
    // Links the cells split on the two sides of a periodic or jump boundary (the trace's right
    // side the first cell's, its left side the image's) and pairs their new nodes as images.
    void periodic_tri_split() override;
    void tri_merge(int32_t kept1, int32_t kept2, int32_t absorbed2, int32_t absorbed1) override;
    void edge_node_made(int32_t end1, int32_t end2, int32_t node, locator &at) override;
    void tet_split(int32_t old_cell, const int32_t *row, int32_t new_cell, int32_t nabor_r,
                   int32_t nabor_s) override;
    void local_node_made(int32_t node, int32_t cell, int32_t face, locator &at) override;
    void side_bulge(double bulge[3], int32_t cell) override;

    // Scratch of the refinement pass: the cells by ascending error, and the work vector of a
    // mesh of no run (a run's comes from the problem's pool).
    lvector refine_order;
    dvector refine_work;
    // Scratch of the 3D merges: the ring, partners and edge names of an edge and of its image.
    lvector merge_lists[6];

    // ---- copies, squeezes and loading ----------------------------------------------------
    using coremesh::copy_mesh;
    // The base copy, then the source's target basis, domain, IMAGE, SCALE, SPLITNODE, MEASURE,
    // JOINTNODE and its curvegrid, curveall and scaled flags; check (non-zero) runs check_mesh
    // with those flags afterwards.
    void copy_mesh(const compmesh &source, int32_t check);
    // The base copy of a cell of another mesh, with its MEASURE and split codes.
    void copy_cell_from(int32_t cell, const compmesh &other, int32_t other_cell);
    // Removes the dead nodes; map becomes old-to-new (0: removed). SCALE, IMAGE and JOINTNODE
    // follow. With strict, an image that died is the internal error "Corrupt Periodic Image
    // Map"; without, the survivor loses its image.
    void node_compress(lvector &map, bool strict);
    // Strict, with a scratch map; the second form also moves the linked vectors' values.
    void node_compress();
    void node_compress(const nodal_links &vectors);
    // Removes the dead cells with a scratch map.
    void acell_compress();
    // Loads the cell into the locator's element with the current positions (the geometry by
    // the cell's XBASIS), or into an element with the previous positions OLDPOS.
    void localcell(locator &at, int32_t cell) const;
    void oldlocalcell(element &e, int32_t cell) const;
    // Every linked vector i takes values(i) at the node.
    void set_node_values(const nodal_links &vectors, int32_t node, const dvector &values) const;
    // Merges q into p across the edge p-q, so that a boundary node survives: p and q are
    // exchanged when only q lies on the boundary, and nothing happens (result 0) when both do.
    // Returns the node kept. The 2D form is given the cells on either side of the edge (the
    // second 0 on the boundary) and a work list; the 3D form the cells around the edge and a
    // work list.
    int32_t collapse_edge2(int32_t p, int32_t q, int32_t a, int32_t b, lvector &cells);
    int32_t collapse_edge(int32_t p, int32_t q, lvector &cells, lvector &scratch);

    // ---- reports -------------------------------------------------------------------------
    // The lengths of every node and cell container, to the thread's debug file.
    void sizes(const char *title);
    // An edge's node list, one line per node.
    void print_edge(FILE *file, int32_t edge, const lvector &nodes, const char *title);

    // ---- boundary node lists, node conditions and jumps (compmesh_bnodes.cpp) -----------
    // The nodes of every domain edge and face, ascending, a joint node in the list of every
    // edge at its joint; then every live edge's list ordered from its start joint.
    void build_blist(lvector2 &edge_lists, lvector2 &face_lists);
    void make_blist(lvector2 &edge_lists);
    // The list by distance from the edge's start joint (in 3D for a vertical edge, in x and y
    // for any other); a dead edge's list is left as it is.
    void order_bnodes(int32_t edge, lvector &list) const;
    void order_bnodes(lvector2 &edge_lists) const;
    // The domain edge the two boundary nodes share, 0 for none.
    int32_t common_edge(int32_t p, int32_t q) const;
    // The BC record that governs the node on the joint (edge) for the variable: the item's
    // own, unless that is a jump condition, which gives way in 2D and 3D (for an edge, in 3D)
    // to a value condition on a boundary next to the node.
    int32_t node_joint_bc(int32_t node, int32_t joint, int32_t variable, const bcvector &bcs);
    int32_t node_edge_bc(int32_t node, int32_t edge, int32_t variable, const bcvector &bcs);
    // Splits every node on a jump boundary into a pair of images, one per side.
    void split_jumps();
    // Places the two regions of a boundary item in the near and far groups on the two sides
    // of a jump; true when neither could be placed yet.
    static bool group(lvector &near_group, lvector &far_group, int32_t left, int32_t right,
                      bool jump);
    // The cells around a 2D node on the far side of the jumps at it (moving) among all its
    // cells (surrounding), with the two region groups. The 3D form is
    // compmesh3::group_cells3.
    void group_cells2(int32_t node, lvector &moving, lvector &surrounding, lvector &near_group,
                      lvector &far_group);

    // ---- periodic images (compmesh_periodic.cpp) -----------------------------------------
    // Grids every declared periodic edge as the inverse image of its image edge's nodes.
    void copy_periodics();
    // After a 2D build: pairs the nodes of every declared edge with those of its image edge
    // and links the cells across.
    void map_periodics();
    // Gives each joint node on a declared joint the node of its joint's image. A corner of two
    // periodic maps (x and y) is declared under both; it keeps the image of the later map, and
    // its other image is reached through the images of its images.
    void join_corner_images();
    // After a 3D build: finds the images of the joint, edge and face nodes by position and
    // links the cells across.
    void match_periodics();
    // Links the cells of two image nodes across their boundary sides.
    void pair_images(int32_t a, int32_t b);
    // Whether the node's image may lead on rather than back: a joint node, or in 3D a node of
    // an edge at the corner of two periodic maps (the column over a plan corner periodic in x
    // and in y), whose image goes on to the image of its image.
    bool chained_image(int32_t node) const;
    // The periodic image of a node on a declared periodic item. A node split at a jump keeps
    // its twin in IMAGE, so its image across the periodic map is looked up here: the copy of
    // the image item's node on the node's own side of the jump. Any other node answers IMAGE.
    int32_t periodic_image(int32_t node) const;
    // The periodic record of a domain face, from either side of its pair; 0 for none.
    int32_t face_record(int32_t face) const;
    // Whether the node lies on the periodic faces of two side wall maps: on the column over a
    // plan corner periodic in x and in y, where IMAGE names one of its images only. The
    // extrusion's end to end map pairs its nodes one to one and does not count.
    bool on_two_maps(int32_t node) const;
    // Links the cells across the periodic faces at such columns, which the node images leave
    // unlinked: the face's vertices mapped under the face's own map are the linked face's.
    void link_corner_faces();
    // Reports inconsistent images: nodes, cell links and, when given, the problem's list of
    // periodic nodes.
    void check_periodics(const lvector *periodic_nodes = nullptr);
    // The dot product of the domain edge's direction (start joint's node to end joint's node)
    // with that of the cell's side (its first to its second vertex).
    double side_edge_dot(int32_t cell, int32_t side, int32_t edge) const;

    // The run's mesh debug view, lent by the run; none until the run hands it over.
    meshdebug *debug_view = nullptr;
    // The run's evaluator for the domain's surfaces, lent; null for a mesh of no run.
    evaluator *surface_evaluator = nullptr;

private:
    uint64_t extra_counted_ = 0; // what the run's mesh adds to the base mesh's size
    // Scratch lists of the operations above; an operation never calls another that takes
    // the same list.
    lvector squeeze_map_;
    lvector jump_lists_[4]; // split_jumps: moving, surrounding, near and far
    lvector2 face_lists_;   // build_blist's face lists for make_blist and match_periodics
    lvector matched_, edge_nodes_, face_nodes_, around_, around_image_;
    std::unique_ptr<evaluator> own_evaluator_; // made when first needed without a lent one

    // IMAGE kept from here on, as long as the node arrays.
    void keep_images();
    // The bad-image reports of check_periodics.
    void bad_node_image(int32_t node, int32_t image);
    void bad_cell_image(int32_t cell, int32_t other);
    void print_periodic_records(FILE *file) const;
};
