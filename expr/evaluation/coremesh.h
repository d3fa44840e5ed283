#pragma once
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lmatrix.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/boundsrec.h"
#include "expr/evaluation/element.h"

class coremesh;

// The cell finder of a mesh: a tree of axis-aligned boxes (intervals in 1D, squares in 2D,
// cubes in 3D) over the cell centres. Box 1 is the root; a divided box has 2, 4 or 8 children,
// child k lying on the side of the box centre that the bits of k - 1 name (bit 0 x, bit 1 y,
// bit 2 z; set = the larger side). Every leaf names one cell whose centre lies in it, or, for
// a leaf that no centre reached, the nearest cell under its parent. The tree is built whole on
// the first search after the mesh changed; the mesh clears `built` whenever it renumbers or
// replaces its cells.
//
// Searches only read the tree, so any number of threads may search at once. The solver thread
// builds the finder of the problem's mesh before it hands work to the pool; a search that
// still finds it unbuilt builds it under build_lock, so that only one thread writes it.
struct finderec {
    uint8_t built = 0; // read and published through finder::is_built and the build
    int32_t dimension = 0;
    int32_t nchild = 0;
    // The mesh the tree indexes, lent. Set by the build and by whoever may search first.
    std::atomic<coremesh *> mesh{nullptr};
    dpoint3vector center; // of each box
    dpoint3vector delta;  // full edge length of each box, the same in x, y and z
    lvector cell;         // per box: 0 an empty leaf, a cell number, -1 a divided box
    lmatrix children;     // per divided box: its nchild children
    // Per box: how far the farthest node of a cell whose centre lies in the box is from that
    // centre; -1 for a box without one (a leaf given the cell nearest to it holds none).
    dvector reach;
    dpoint3vector cellcenter; // every cell's centre, while a build runs
    std::mutex build_lock;

    finderec() = default;
    ~finderec() { clear(); }
    finderec(const finderec &) = delete;
    finderec &operator=(const finderec &) = delete;

    // Releases the tree; the next search builds it again. The recorded mesh stays.
    void clear();
};

namespace finder {
// Whether the tree is built, as a searching thread sees it.
bool is_built(const finderec &record);
// Builds the tree over cells 1..count of the mesh (all when count is 0) unless it is built
// already, and records the mesh. Safe against other threads building or searching at once.
void build_finder(finderec &record, coremesh &mesh, int32_t count);
// Locates the locator's global point in the recorded mesh, building the tree first when it is
// not built: the cell that holds it within the tolerance (how far below 0 a barycentric
// coordinate may fall), the locator's element loaded with it and the locator at the point's
// local coordinates; minus the cell at whose boundary the walk towards a point outside the
// mesh stopped, the locator set there; 0 when there is no mesh or it has no cells. A point in
// the mesh is found wherever the walk starts, also on a wall behind a re-entrant corner.
int32_t find_cell(finderec &record, locator &at, double tolerance);
// The leaf box that holds the point, descending from box `from`; coordinates equal to a box
// centre go to the lower child. For a tree of no dimension the start box.
int32_t descend(const finderec &record, int32_t from, const dpoint3 &point);
} // namespace finder

// Node flags, node kinds and cell flags of a mesh.
namespace meshbits {
constexpr uint16_t live = 1;         // node and cell: in use
constexpr uint16_t jump_pair = 4;    // node: one of a node pair split at a jump boundary
constexpr uint16_t front_moved = 16; // node: moved by the 2D node front
constexpr uint16_t boundary_cell = 2;
constexpr uint16_t split_cell = 4;
constexpr uint16_t merged_cell = 8;
constexpr uint16_t natural_cell = 64;
constexpr uint16_t jump_cell = 128;
enum : uint8_t { interior = 0, joint = 1, edge = 2, face = 3, exterior = 4, pboundary = 5 };
// The names of the kinds ("Interior" ... "Pboundary") and their letters in the grid report
// (i, j, e, f, x, p; "?" for any other kind).
extern const char node_kind_names[6][15];
char node_kind_letter(int32_t kind);
} // namespace meshbits

// The flag bits of coremesh::check_mesh. Neighbour and vertex reciprocity and the node lists
// are always checked.
namespace meshcheck {
constexpr int32_t shared_nodes = 1;      // neighbours share exactly a side's nodes
constexpr int32_t boundary_ids = 4;      // boundary ids of sides and regions of neighbours
constexpr int32_t inverted = 8;          // cells of no positive measure
constexpr int32_t list_nabors = 32;      // neighbours against the node cell lists
constexpr int32_t duplicate_nodes = 128; // live nodes closer than a millionth of the bounds
constexpr int32_t node_placement = 256;  // higher-order nodes evenly along the edges
} // namespace meshcheck

// An unstructured mesh of lines (1D), triangles (2D) or tetrahedra (3D) of any basis: numbered
// nodes and cells (from 1; 0 means none), each cell's nodes, neighbours across its sides and
// boundary ids, each node's list of cells, and the flags, kinds and regions of both.
//
// This is the mesh as every floor from the evaluator up reads it. The operations that build
// and edit it (appending, linking, squeezing) are defined with the mesh floor, in mesh/model/;
// this floor defines only the record, its growth-free set-up and the virtual operations,
// through which a derived mesh keeps its own per-node and per-cell data in step with every
// edit. A concrete mesh must say how it pauses a run (pause_quit).
//
// Invariants kept by the editing operations: the node arrays are NODES long and hold
// node_capacity rows, the cell arrays NCELLS and cell_capacity; every node of a cell's NODIX
// row lists the cell in its NODECELLS; neighbour links are reciprocal, a negative one (through
// a periodic or jump boundary) on both sides. Nodes and cells are never removed one by one:
// they lose their live bit and a squeeze removes all dead ones at once and renumbers.
class coremesh {
public:
    uint8_t basis = 0;
    uint8_t target_basis = 0; // the basis of the problem's solution
    uint8_t geometry = 0;     // the linear basis of the same shape; each new cell's XBASIS
    int32_t NODES = 0;        // node rows in use, live and dead
    int32_t NCELLS = 0;       // cell rows in use, live and dead
    int32_t nodes_per_cell = 0;
    int32_t dimension = 0;
    int32_t space_dim = 0; // the largest dimension the mesh has had
    int32_t node_capacity = 0;
    int32_t cell_capacity = 0;
    int32_t node_block = 1024; // growth steps of the node and cell arrays
    int32_t cell_block = 1024;
    int32_t dead_cells = 0;
    int32_t dead_nodes = 0;
    int32_t listed_cells = 0; // live cells summed by the last cell report
    dbox bounds;

    // Per node.
    dpoint3vector POS;
    nvector NODEFLAGS;
    bvector NODEKIND;
    lvector KINDEX; // the joint, edge or face of a boundary node; what the builder stores
    lvector2 NODECELLS;
    dvector SCALE; // the wanted local spacing, when the mesh keeps it

    // Per cell.
    bvector XBASIS;
    lmatrix NODIX; // NCELLS rows of nodes_per_cell node numbers
    lmatrix NABOR; // the neighbour across each of the dimension + 1 sides
    nvector CELLFLAGS;
    lvector CELLREG;
    lvector CELLMAT;
    lmatrix BDID; // the boundary id of each side, 0 for none

    finderec finder;
    // Scratch lists of the owning thread; the last holds the side order of the point walk.
    lvector work_lists[12];
    lmatrix saved_faces; // rows of three face nodes and a boundary id
    // The first serves cell measures and, with the second, cell splits (cell and neighbour);
    // the third serves the grid report. Each locator is bound to its element.
    element work_elements[3];
    locator work_locators[3];

    uint8_t report_faults = 0;
    uint8_t longest_edge_first = 1;
    // The sums of the last cell report.
    double report_total = 0, report_min = 0, report_max = 0, report_squares = 0;
    int32_t report_min_cell = 0, report_max_cell = 0;
    double domain_measure = 0;   // of the domain being meshed
    double built_measure = 0;    // of the triangles and tetrahedra added so far
    double reported_percent = 0; // the last meshing progress shown
    // The longest cell list a node may have before it is recorded as overfull_node: the
    // vertex count of the constructing basis to the fourth power.
    int32_t nodecell_limit = 0;
    int32_t overfull_node = 0;

    dpoint3vector points; // named points by point number

    // All arrays empty; with a selector other than 0 the basis is set as set_basis does.
    explicit coremesh(uint8_t selector = 0);
    virtual ~coremesh();
    coremesh(const coremesh &) = delete;
    coremesh &operator=(const coremesh &) = delete;

    // Basis, geometry, nodes_per_cell and dimension from the tables; NODIX reshaped to the new
    // width (the columns both widths have keep their entries); the work elements set up for
    // the basis. NABOR and BDID keep their width until the next cell_resize.
    void set_basis(uint8_t selector);
    // Loads a cell into an element: its number, region, basis, neighbours, node numbers and
    // their positions from the given positions, and its geometry basis from XBASIS (the
    // linear one where the cell has none, or one the loaded basis cannot carry).
    void cell_element(element &e, int32_t cell, uint8_t selector,
                      const dpoint3vector &positions) const;
    // The boundary number of face f of a cell (0 for an interior face or out of range).
    int32_t face_boundary(int32_t cell, int32_t f) const;
    // True for a live cell when key is 0, key > 0 is its region or -key its material.
    bool cell_select(int32_t cell, int32_t key) const;
    bool node_live(int32_t node) const { return (NODEFLAGS[node] & meshbits::live) != 0; }
    bool cell_live(int32_t cell) const { return (CELLFLAGS[cell] & meshbits::live) != 0; }

    // ---- virtual operations -----------------------------------------------------------
    // The hooks through which a derived mesh follows the edits. Their base bodies do nothing
    // unless said otherwise.
    virtual void print_extra(FILE *file);
    virtual void print_cell_extra(FILE *file, int32_t cell);
    // Returns the number of characters printed.
    virtual int32_t print_node_extra(FILE *file, int32_t node);
    virtual void cells_resized(int32_t count, int32_t capacity);
    // The new cell is number NCELLS.
    virtual void cell_added();
    virtual void cell_cleared(int32_t cell);
    virtual void cell_copied(int32_t to, int32_t from);
    // Copies cell from of another mesh into cell to: flags, region, material, XBASIS and the
    // NABOR, BDID and NODIX rows in this mesh's widths. No hook runs.
    virtual void copy_cell(int32_t to, const coremesh &other, int32_t from);
    // The polynomial order of the cell's basis (of the mesh's basis here).
    virtual int32_t cell_order(int32_t cell);
    // A cell measure relative to the ideal cell of the local mesh size (unchanged here).
    virtual double scale_length(int32_t cell, double measure);
    virtual void nodes_resized(int32_t count, int32_t capacity);
    // The new node is number NODES.
    virtual void node_added();
    virtual void node_moved(int32_t to, int32_t from);
    // map[r][c]: the sub-cell in position r made from old cell c.
    virtual void cells_linearized(const lvector2 &map);
    // Whether side k of a cell lies on a periodic boundary.
    virtual bool periodic_side(int32_t cell, int32_t side);
    // Fills the derived mesh's nodal values at a new node, the locator bound to the element
    // of the cell that holds it.
    virtual void interpolate_node_values(int32_t node, locator &at);
    // The split and merge hooks of refinement. A rotation row is a row of the triangle or
    // tetrahedron rotation table, read 1-based.
    virtual void line_split(int32_t old_cell, int32_t new_cell, locator &at);
    virtual void line_merge(int32_t kept, int32_t absorbed);
    virtual void tri_split(int32_t a, const int32_t *row_a, int32_t d, const int32_t *row_d,
                           int32_t a2, int32_t d2, locator &at_a, locator &at_d);
    virtual void periodic_tri_split();
    virtual void tri_merge(int32_t kept1, int32_t kept2, int32_t absorbed2, int32_t absorbed1);
    virtual void edge_node_made(int32_t end1, int32_t end2, int32_t node, locator &at);
    virtual void tet_split(int32_t old_cell, const int32_t *row, int32_t new_cell, int32_t nabor_r,
                           int32_t nabor_s);
    // A node that local_node made inside the cell loaded into the locator's element, the
    // locator at the node's local point; face is the cell's face the node lies on, 0 for
    // none.
    virtual void local_node_made(int32_t node, int32_t cell, int32_t face, locator &at);
    // Adds to bulge[0..2] how far each side of a curved cell bows out.
    virtual void side_bulge(double bulge[3], int32_t cell);
    // Old-to-new maps of a squeeze; 0 for a removed item.
    virtual void cell_compress(const lvector &map);
    virtual void nodes_renumbered(const lvector &map);
    // Loads a cell into an element with the mesh's basis and own positions.
    virtual void load_cell(element &e, int32_t cell);
    // The value of the selector's geometry map at the reference centre of the cell, from the
    // positions of its nodes: a curved cell's centre lies on its curved shape. A selector
    // without a formula (tri10, the error bases) is the internal error "Illegal Basis".
    virtual dpoint3 cell_centre(int32_t cell, uint8_t selector);
    // The length, area or volume of the cell loaded with the selector, through the first work
    // element.
    virtual double cell_measure(int32_t cell, uint8_t selector);
    // cell_measure with the cell's own basis (the mesh's basis here).
    virtual double own_measure(int32_t cell);
    // Copies the other mesh's basis, counts, capacities, blocks, dead counts, every node and
    // cell array and longest_edge_first. target_basis, geometry, space_dim, the bounds, the
    // work elements and the measures stay as they are; the finder is marked for a rebuild.
    virtual void copy_mesh(const coremesh &other);
    // The consistency check (mesh/model/coremesh_check.cpp): every fault is reported on the
    // spot and the check goes on, silently after the first fault. The selector fixes how many
    // columns of a cell row are examined and how many nodes two neighbours share; the flag
    // bits choose the optional checks (meshcheck::). Every concrete mesh says which check it
    // makes; the body given here is the base check, which an override calls by name.
    virtual void check_mesh(uint8_t selector, int32_t flags) = 0;
    // Polls the run's interrupt request in long loops.
    virtual void test_interrupt();
    // Shows a message and waits for the user to go on or stop the run.
    virtual void pause_quit(const char *message) = 0;
    // A fault the mesh found in itself (a tangled mesh). Shown as pause_quit shows it, but
    // where no user can choose (a silent or batch run) the run must end with an error rather
    // than go on over a broken mesh. The base body asks pause_quit.
    virtual void fault_quit(const char *message);
    // A warning the run keeps in its log (cells with inconsistent boundary ids), asked with
    // the Edit/Continue choice only where a user is there to answer. The base body asks
    // pause_quit.
    virtual void warning_quit(const char *message);
    // Shows one cell in the run's mesh debug view and waits for the user; the base body shows
    // nothing.
    virtual void debug_cell(int32_t cell, const char *message);

    // ---- growth -----------------------------------------------------------------------
    // (mesh/model/coremesh.cpp)
    // Make room for max(NODES, count) nodes and at least capacity rows, in whole blocks; the
    // block doubles once the capacity passes 32 blocks. NODES becomes that count.
    void node_resize(int32_t count, int32_t capacity);
    void cell_resize(int32_t count, int32_t capacity);

    // ---- appending --------------------------------------------------------------------
    // A live interior node with the kind index; returns its number.
    int32_t new_node(const dpoint3 &point, int32_t index);
    int32_t new_node1(double x, int32_t index);
    int32_t new_node2(double x, double y, int32_t index);
    int32_t new_node3(double x, double y, double z, int32_t index);
    // The first live node of 1..count (0: all) within the tolerance of the point on every
    // axis; otherwise a new node there with kind index 0.
    int32_t match_node(const dpoint3 &point, double tolerance, int32_t count);
    int32_t match_node2(double x, double y, double tolerance, int32_t count);
    void kill_node(int32_t node);
    // A live cell of the region with no neighbours or boundary ids; the NODIX row and the
    // material are the caller's (a row reused after a squeeze still holds its old values).
    int32_t new_cell(int32_t region);
    // A new cell on the given nodes, listed in their cell lists; the measure built grows.
    int32_t new_tri(int32_t a, int32_t b, int32_t c, int32_t region);
    int32_t new_tet(int32_t a, int32_t b, int32_t c, int32_t d, int32_t region);

    // ---- rows (a value of 0 or less leaves its entry) --------------------------------
    void set_line_nodes(int32_t cell, int32_t a, int32_t b);
    void set_tri_nodes(int32_t cell, int32_t a, int32_t b, int32_t c);
    void set_tet_nodes(int32_t cell, int32_t a, int32_t b, int32_t c, int32_t d);
    void set_nodes6(int32_t cell, const int32_t nodes[6]);
    void set_nodes9(int32_t cell, const int32_t nodes[9]);
    void set_nodes10(int32_t cell, const int32_t nodes[10]);
    void set_nodes20(int32_t cell, const int32_t nodes[20]);
    void set_nabors(int32_t cell, int32_t a, int32_t b, int32_t c, int32_t d);
    // The first column holding old gets new; returns it, or 0 when old is not there.
    int32_t replace_node(int32_t cell, int32_t old_node, int32_t new_node);
    // The first side whose neighbour is old gets new; nothing for a cell of 0 or less.
    void replace_nabor(int32_t cell, int32_t old_cell, int32_t new_cell);
    // As replace_nabor, through a periodic link for a negative cell (-old becomes -new in
    // the row of -cell); a missing entry is the internal error "BAD NEIGHBOR PATCH".
    void fix_nabor(int32_t cell, int32_t old_cell, int32_t new_cell);

    // ---- node cell lists --------------------------------------------------------------
    // Adds a positive cell to a node's list unless it is there; "BAD NODECELL" for a node
    // outside 1..NODES. A list longer than nodecell_limit records the node as overfull_node.
    void new_nodecell(int32_t node, int32_t cell);
    void new_nodecells(int32_t node, int32_t c1, int32_t c2);
    void new_nodecells3(int32_t node, int32_t c1, int32_t c2, int32_t c3);
    void new_nodecells4(int32_t node, int32_t c1, int32_t c2, int32_t c3, int32_t c4);
    void new_nodecells6(int32_t node, const int32_t cells[6]);
    void drop_nodecell(int32_t node, int32_t cell);
    int32_t has_nodecell(int32_t node, int32_t cell) const;
    void copy_nodecells(lvector &list, int32_t node) const;
    void add_nodecells(lvector &list, int32_t node) const;
    void set_nodecells(int32_t node, const lvector &list);
    // The first occurrence of old in the node's list becomes new; a missing entry is written
    // to the debug file and is the internal error "Bad Nodecell Patch".
    void fix_nodecell(int32_t node, int32_t old_cell, int32_t new_cell);
    void print_nodecells(FILE *file, int32_t node) const;
    // Sorts the cell list of a triangle mesh's node into rotational order. Returns the
    // neighbour after the last cell of the ring (the first cell again when it closes), or -1
    // with the list unchanged when no order exists.
    int32_t order_nodecells(int32_t node);
    // Rotates an ordered list until its first and last cells are in different groups.
    void rotate_nodecells(int32_t node, const lvector &group);

    // ---- removing and moving ----------------------------------------------------------
    // Kills a cell: its neighbours lose their links to it, including links through a periodic
    // boundary, and its nodes, flags, region and material become 0. Its nodes' lists are
    // left to the caller.
    void clear_cell(int32_t cell);
    // Drops the cell from its nodes' lists, killing a node left with none, then clear_cell.
    void delete_cell(int32_t cell);
    void move_cell(int32_t to, int32_t from);
    void move_node(int32_t to, int32_t from);
    // Remove dead nodes or cells and renumber everything; map is old to new (0: removed).
    void squeeze_nodes(lvector &map);
    void compress_nodes();
    void squeeze_cells(lvector &map);
    void compress_cells();

    // ---- topology ---------------------------------------------------------------------
    // Merges node gone into node keep; cells and common are work lists (cells may hold the
    // cells to keep).
    void merge_nodes(int32_t keep, int32_t gone, lvector &cells, lvector &common);
    // In a triangle mesh, closes each triangular gap of one region with a new triangle.
    void close_holes();

    // ---- 3D splits (mesh/model/coremesh3.cpp) ----------------------------------------
    // A new node at the local point (a, b, c, 1 - a - b - c) of the cell loaded into the
    // locator's element, the coordinates given to the vertex positions perm[1..4]: an Interior
    // node with the cell's region as kind index, at the image of the point under the
    // element's map, so that it lies on a curved cell's shape. The locator is left at the
    // point; local_node_made follows.
    int32_t local_node(int32_t cell, locator &at, double a, double b, double c,
                       const int32_t perm[5], int32_t face);
    // After a ring of cells around the edge key-row was split at M into the old cells (which
    // keep key) and the new ones (which take row): each face of these cells takes the id of
    // a saved face on the same nodes in the same sense, 0 otherwise; then both halves of a
    // saved face through the edge take its id. Zero entries of the lists are passed over.
    void restore_split_faces(const lvector &old_cells, const lvector &new_cells,
                             const lmatrix &saved, int32_t key, int32_t row, int32_t M);

    // ---- queries the editing relies on ----------------------------------------------
    // (0 when absent; a cell or node of 0 or less gives 0 or an empty list.)
    int32_t node_index(int32_t cell, int32_t node) const;
    int32_t nabor_index(int32_t cell, int32_t nabor) const;
    // The triangle side that runs from a to b in the cell's cyclic order.
    int32_t side_index(int32_t cell, int32_t a, int32_t b) const;
    // The tetrahedron face whose vertices are a cyclic rotation of (a, b, c).
    int32_t face_index(int32_t cell, int32_t a, int32_t b, int32_t c) const;
    int32_t common_cell(int32_t a, int32_t b) const;
    int32_t common_cells(lvector &list, int32_t a, int32_t b) const;
    int32_t common_cells3(lvector &list, int32_t a, int32_t b, int32_t c) const;
    // The nodes that share a cell with the node, in list order.
    void node_nabors(lvector &list, int32_t node) const;

    // ---- adjacency and location queries (mesh/model/coremesh_queries.cpp) -------------
    // The side of a triangle between a and b, in either direction.
    int32_t find_side(int32_t cell, int32_t a, int32_t b) const;
    // The face of a tetrahedron on a, b and c, in either rotation sense.
    int32_t find_face(int32_t cell, int32_t a, int32_t b, int32_t c) const;
    // As common_cell, scanning both lists from their ends.
    int32_t last_common_cell(int32_t a, int32_t b) const;
    int32_t common_cell3(int32_t a, int32_t b, int32_t c) const;
    // The vertices that follow the node in each of its triangles, in list order: on a list
    // sorted by order_nodecells, the ring of nodes around it.
    void node_ring(lvector &list, int32_t node) const;
    // bounds becomes the box of the positions of every node, dead ones included.
    void find_bounds();
    // The negated smallest local coordinate of the point in the cell: below 0 inside, 0 on
    // its boundary, above 0 outside. Straight cells by the cell's XBASIS; any other is the
    // internal error "Bad Cell Geometry %d(%s)".
    double in_cell(int32_t cell, const dpoint3 &point) const;
    // The same for the locator's global point, with the local coordinates left in the
    // locator; also curved cells, through their element. "Bad Cell Type %d(%s)" otherwise.
    double in_cell_locator(int32_t cell, locator &at);
    // Places the locator exactly at a node of the cell (0: the node's cell of the highest
    // region); returns the cell, or 0 when the node has no cell in a region.
    int32_t locate_node(locator &at, int32_t node, int32_t cell);
    // Walks from the start cell towards the point across the sides with the most negative
    // local coordinates. Returns the cell that holds the point within the tolerance (when the
    // first such cell holds it by the tolerance alone, a cell beyond it that holds the point
    // up to round-off, if one does), or the negated cell where the walk stopped (the point
    // lies beyond its boundary, or no cell near it holds the point); the locator is left in
    // the cell returned, at the point. A walk that does not end (a corrupt neighbour table) is
    // the internal error "Point Walk Does Not End". The walk writes only the locator: threads
    // may walk one mesh at once. (expr/evaluation/coremesh.cpp, beside the finder that starts
    // it.)
    int32_t walk_to_point(const dpoint3 &point, int32_t start, locator &at, double tolerance);
    // How far below zero a local coordinate may fall for a point on one of a cell's sides,
    // edges or nodes: the round-off of locating it there, far below any distance a script
    // means (a point 1e-9 of a cell's width from a side is on it).
    static constexpr double walk_round_off = 1e-9;

    // ---- checks and reports (mesh/model/coremesh_check.cpp, coremesh_print.cpp) ---------
    // The fault reporters: while report_faults is set, each writes "EEK! message" and a
    // full grid report to the debug file and ends in mesh_tangled at the fault's place.
    void eek_unbalanced(int32_t cell, int32_t a, int32_t b);
    void eek_duplicate_node(int32_t a, int32_t b);
    void eek_inverted(int32_t cell);
    void eek_listed_twice(int32_t node, int32_t cell);
    void eek_nodecell(int32_t node, int32_t cell);
    void eek_vertex(int32_t cell, int32_t node);
    void eek_nabor(int32_t cell, int32_t n);
    // "...\nMesh is tangled near (x,y)!" to the debug file and through fault_quit; clears
    // report_faults, so that the rest of a check passes silently.
    void mesh_tangled(const char *message, const dpoint3 &point);
    // The cells with inconsistent boundary ids and their nodes, while report_faults is set.
    void bdid_report(const lvector &cells);
    // The grid report: node table, cell table with its measure statistics and, for key 0,
    // print_extra. A key above 0 lists one region's cells and their nodes.
    void print(FILE *file, const char *title, int32_t key);
    void print_cells(FILE *file, int32_t key);
    // One cell line on its own, through the third work element.
    void print_cell(FILE *file, int32_t cell);
    void print_node(FILE *file, int32_t node);
    // The line of a cell loaded into the locator's element; adds its measure to total and to
    // the report sums.
    void print_cell_line(FILE *file, int32_t cell, double &total, locator &at);
    void print_nodix(FILE *file, const char *label, int32_t cell) const;

private:
    uint64_t counted_ = 0;
    void set_node_lengths(int32_t n);
    void set_cell_lengths(int32_t n);
    void write_row(int32_t cell, const int32_t *nodes, int32_t count);
};
