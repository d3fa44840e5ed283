#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/functions/dlintab.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "domain/queries/levelfield.h"
#include "domain/records/edges.h"
#include "domain/records/facevec.h"
#include "domain/records/jointvec.h"
#include "domain/records/loopvec.h"
#include "domain/records/periodic.h"
#include "domain/records/regionvec.h"
#include "expr/formulation/domainview.h"
#include "expr/trees/treevector.h"

class pderec;
class bcvector;
class bvector2;
class domainbuild;
class domainrun;
class domainviews;
class evaluator;
class nvector;
class paramtable;
class plotrecvector;
class Progress;
class tree;
struct compartment_info;
struct domainselect;

// The geometry of one run: joints, edges, loops, regions and (in 3D) faces, with the bounds
// and merge tolerances of the whole geometry. Built and changed only on the run's solver
// thread; assembly workers read it without locks once it is finished. The problem record
// owns its domain as a part, and the formulation reads the domain's compartments and boundary
// pieces through its domain_view.
class domain : public problem_part, public domain_view {
public:
    pderec *problem = nullptr; // the owning problem record; lent
    // The pictures of the domain and its mesh while they are built; lent by run control. Null
    // for a domain of no run, which shows nothing.
    domainviews *views = nullptr;
    uint8_t dimension = 0; // 1, 2 or 3; 0 until the reader sets it
    double grid_arc = 0;   // degrees
    double smallest_size = 0;
    double default_size = 0;
    double aspect = 0;
    uint8_t table_surface = 0; // the surface comes from a data table
    int32_t material_count = 0;
    int32_t periodic_nodes = 0;
    int32_t feature_induction = 2;
    jointvec joints;
    edges edge_list;
    loopvec loops;
    regionvec regions;
    facevec faces;
    periodic periodic_records;
    boundsrec bounds;
    lvector exclude_list;  // the excludereg regions
    lvector material_list; // material number of each region
    lvector jump_joints, jump_edges, jump_faces;
    lvector face_work1, face_work2;
    lvector joint_vertical;  // in a layer domain: the vertical edge at each joint
    lvector edge_sidewall;   // in a layer domain: the sidewall face over each edge
    lvector aligned_regions; // in a surface domain
    lvector merged_regions;  // in a surface domain
    lvector included_joints, included_edges, included_loops;
    lvector size_joints; // joints with a size of their own
    // The target-mesh nodes of fixed points that the 2D mesh generator has still to link.
    lvector fixed_nodes;
    // On a surface of a layered domain: the NODE POINTs that stand on it inside a region,
    // nodes of the surface's mesh of no joint of its plan, and the size each asks for. Cells
    // grade towards them as towards the fixed points of a plane: a point close to a wall
    // among cells the size of the wall's spacing leaves slivers that no volume closes.
    dpoint3vector surface_points;
    dvector surface_point_sizes;
    int32_t surface_number = 0;
    uint8_t surface_entry = 0, surface_table = 0;
    bstring surface_name, layer_above;
    tree *surface_definition = nullptr; // owned
    int32_t global_spacing = 0;
    treevector surface_functions[3]; // per region: function, gradient, second gradient; owned
    bvector table_flags;             // per region: the surface comes from a data table
    textlocator surface_location;
    bstringvector region_names, layer_names, sheet_names;
    dlintab sheet_table;
    // The run that builds the domain, for its pauses, interrupt polls, progress and pictures;
    // lent. Without one the domain is built quietly.
    domainrun *run = nullptr;
    // The problem's mesh-spacing expressions, numbered as the spaces lists of edges, regions
    // and joints and the global spacing name them; lent.
    const treevector *size_controls = nullptr;
    // The node the mesh made at each joint, by joint number; lent by the mesh that belongs to
    // the domain, null until it does.
    const lvector *joint_nodes = nullptr;
    std::atomic<int32_t> space_feature_calls{0}; // statistics only

    // The problem is lent; the record counts its own size in the thread's byte total.
    explicit domain(pderec *owner);
    ~domain() override;
    domain(const domain &) = delete;
    domain &operator=(const domain &) = delete;

    // The index of the BC record that the joint (edge, face) carries for the variable: entry
    // `variable` of its tag's row in the table; 0 for an item without a tag.
    int32_t joint_bcindex(int32_t joint, int32_t variable, const bcvector &bcs) const;
    int32_t edge_bcindex(int32_t edge, int32_t variable, const bcvector &bcs) const;
    int32_t face_bcindex(int32_t face, int32_t variable, const bcvector &bcs) const;
    // The lookup of the domain's dimension: 1 joint, 2 edge, 3 face; 0 otherwise.
    int32_t bdry_bcindex(int32_t item, int32_t variable, const bcvector &bcs) const;

    // Region captions, written into the caller's buffer: "Layer ...  Region ..." in 3D,
    // " Region ..." in 1D and 2D. The title takes the region's own layer.
    void region_label(char *buffer, size_t size, int32_t region, int32_t layer) const;
    void region_title(char *buffer, size_t size, int32_t region) const;

    // ---- what the formulation reads (domain_view) ----
    // A compartment is a region record (in a layered domain one per region and layer); the
    // boundary pieces are the edges, faces and joints by number, their conditions looked up
    // in the problem's BC table. Dead pieces and numbers out of range carry no condition.
    int32_t compartment_count() override;
    bool compartment(int32_t k, compartment_info &info) override;
    void region_title(int32_t k, char *text, int32_t size) override;
    // The point's x and y in the region search.
    int32_t find_region(const dpoint3 &point) override;
    int32_t edge_count() override;
    int32_t face_count() override;
    int32_t joint_count() override;
    int32_t edge_bcindex(int32_t k, int32_t v) override;
    int32_t face_bcindex(int32_t k, int32_t v) override;
    int32_t joint_bcindex(int32_t k, int32_t v) override;
    void edge_compartments(int32_t k, nvector &list) override;
    // The 3D regions on the face's two sides: below and above a surface face, left and right
    // of a sidewall; 0 for none.
    void face_sides(int32_t k, int32_t &left, int32_t &right) override;
    void joint_edges(int32_t k, nvector &edges) override;
    dpoint3 joint_point(int32_t k) override;
    void joint_compartments(int32_t k, nvector &list) override;
    // Within the bounds' per-axis merge distances.
    bool near_point(int32_t k, const dpoint3 &point) override;
    // The node of the domain's mesh at the joint, from the list the mesh lends; 0 before
    // the mesh has lent it.
    int32_t joint_node(int32_t k) override;

    // ---- region search ----
    // Points are taken in x and y. A region's test: 1 inside, 0 on its outline, -1 outside.
    int8_t test_region(const dpoint &p, int32_t region) const;
    // The first test of an excluded region that is not outside; -1 when there is none.
    int8_t exclude_point(const dpoint &p) const;
    // In or on the included region, and not strictly inside an excluded one.
    bool check_region(int32_t region, const dpoint &p) const;
    bool check_region(int32_t region, double x, double y) const;
    // The included region holding the point, 0 for none. Later regions overlay earlier ones:
    // a point on a shared outline belongs to the highest-numbered region that has it.
    int32_t find_region(const dpoint &p) const;
    int32_t find_region_1(double x, double y) const;
    // The region at the point or, failing that, at one of its four neighbours at dx and dy.
    int32_t find_region(const dpoint &p, double dx, double dy) const;
    // Every region's box from its loops' edges, widened by a thousandth of its extent.
    void bound_regions();
    // Every joint's regions: those of its edges and, for a fixed point, the one around it.
    void find_reglist();
    // 1-based indexes into the name lists, 0 when no entry matches exactly; layer and sheet
    // lookups pass over empty entries.
    int32_t find_region_name(const bstring &name) const;
    int32_t find_layer_name(const bstring &name) const;
    int32_t find_sheet_name(const bstring &name) const;
    // The region, then every other region of its kind written under its name in drawing order:
    // regions drawn apart under one name (by hand or in a REPEAT loop) are one place. An
    // unnamed region stands alone; a number that is no region gives an empty list.
    lvector regions_named_as(int32_t region) const;
    // The region of the script a region record derives from: in a layered domain, whose
    // records are one per region and layer, the region it is a layer of. A number that is no
    // record of the domain, or a record that derives from none, stands for itself.
    int32_t base_region(int32_t region) const;
    // The region with the tag, else the one derived from the value as base, else the value
    // itself when it numbers an included region; 0 otherwise.
    int32_t find_region_tag(int32_t value) const;

    // ---- periodic maps and jump boundaries ----
    // Every periodic record's forward and inverse transforms from its map, evaluated by the
    // evaluator at bare points; dimension is 1, 2 or 3.
    void get_transforms(int32_t dimension, evaluator &ev);
    // The first joint within the fuzz of the joint's image under the record; 0 for none.
    int32_t periodic_joint(int32_t joint, int32_t record) const;
    // Pairs the joints and edges of every 2D periodic record with their images.
    void periodic_edges();
    // Marks and lists the joints, edges and faces whose BC tags carry JUMP conditions.
    void map_jumps1(const bcvector &bcs);
    void map_jumps2(const bcvector &bcs);
    void map_jumps3(const bcvector &bcs);

    // ---- edge editing ----
    // Splits the edge at the joint and threads the new piece (returned) into the loops.
    int32_t split_edge(int32_t edge, int32_t joint);
    // Splits edges at joints lying on them and where they cross, until neither is left. The
    // progress display is lent and may be null.
    void split_edges(Progress *progress);
    // Replaces every duplicate of an earlier edge by it, combining their BC tags.
    void merge_edges(bcvector &bcs, int32_t variable_count);
    // Removes edge |removed| in favour of edge |kept| (signed: the direction in which the kept
    // edge runs along the removed one).
    void replace_edge(int32_t removed, int32_t kept, bcvector &bcs, int32_t variable_count);
    void delete_edge(int32_t edge);
    // Deletes edges whose end joints lie within the fuzz of each other.
    void delete_edges();
    // Each joint's (edge's) tag combined with those of its edges and faces (its faces).
    void joint_bcs(bcvector &bcs, int32_t variable_count);
    void edge_bcs(bcvector &bcs, int32_t variable_count);

    // ---- shared boundary items ----
    // Item kinds: 1 joint, 2 edge, 3 face.
    int32_t common_edge(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2) const;
    int32_t common_face(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2) const;
    // How many faces the three items share; the faces are left in the first face work list.
    int32_t common_face(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2, int32_t kind3,
                        int32_t item3);

    // ---- pushes onto the edges and faces of a 3D domain ----
    // Each moves the point in place and widens the bounds to include it; the evaluator
    // computes the faces' surfaces at bare points, and scale is the size of the geometry
    // around the point.
    void push_to_edge(int32_t edge, dpoint3 &p, double scale, evaluator &ev);
    void push_to_face(int32_t face, dpoint3 &p, double scale, evaluator &ev);
    // Onto the curve of the edge's first base edge, an edge of the base domain, then by one
    // Newton step onto the edge's surface face.
    void lift_to_edge(int32_t edge, dpoint3 &p, const domain &base, evaluator &ev);

    // The SELECT settings the domain keeps: feature induction, the given merge distances and
    // the least fuzz.
    void take_selects(const domainselect &select);

    // The run's pauses, polls and pictures, or a quiet run's.
    domainrun &host() const;

    // ---- 1D and 2D construction ----
    // Flat surface functions for every region: f = z, its gradient and second gradient.
    void phoney_sheets();
    // The whole construction of a 2D (1D) domain from the records the script left: edges
    // split and merged, regions on each side of each edge, dead edges and joints, tags,
    // materials, jumps and periodic pairs, the activity matrix. Both return 1.
    int32_t build_2d_domain(domainbuild &build);
    int32_t build_1d_domain(domainbuild &build);
    // The topology analysis shared by 2D domains and the layer and surface domains of 3D.
    void domain_analysis2(domainbuild &build);
    // Every edge's left and right region by probes beside its middle; edges with one region
    // on both sides die, or stay as feature edges with ghost boundaries.
    void tag_edges(bool ghost_boundaries);
    // A joint lives while a live edge ends at it; a fixed point lives, and must lie in a
    // region.
    void tag_joints();
    // Tells the user of every FEATURE that runs outside the domain, where it was drawn.
    void check_features() const;
    // Material numbers: included regions with equal activity and equal parameter definitions
    // share one. Either record may be null.
    void sort_materials(const paramtable *params, const bvector2 *activity);
    // Every history point must lie in the domain, or within a hundredth of its size of it.
    void check_history_points(const plotrecvector &plots, evaluator &ev);

    // ---- copies and dumps ----
    // The header: dimension, scales, bounds, feature induction and periodic-node switch, with
    // the run and the spacing expressions.
    void short_copy(const domain &source);
    // The header, then copies of every record appended, and the exclude, size-joint and
    // material lists.
    void copy(const domain &source);
    void print(FILE *file, const char *title) const;

    // ---- fillets, bevels and spline paths ----
    // Rounds or cuts every corner the script marked for a fillet or bevel.
    void filletize();
    // The path's joints in order and the edges between them become a chain of cubic spline
    // segments through the joints, parameterised by arc length.
    void make_spline_edges(const lvector &path_joints, const lvector &path_edges);

    // ---- mesh-size features ----
    // Joint sizes and every edge's feature table, for a grid count.
    void build_features(domainbuild &build, int32_t ngrid);
    // Every live edge's feature table from its joints' sizes.
    void resolve_features(domainbuild &build);
    // The size at a point limited by the other boundaries near it; edge 0 for a point of no
    // edge.
    double bdry_feature(const dpoint3 &p, int32_t edge, double size, double growth) const;
    // The smallest user spacing at the point: the edge's (edge 0: none), the global and the
    // region's expressions.
    double user_feature(const dpoint3 &p, int32_t region, int32_t edge, evaluator &ev) const;
    // The cosine of the region's surface slope along the chord at the point, at least 0.01.
    double threed_feature(const dpoint3 &p, const dpoint3 &chord, int32_t region,
                          evaluator &ev) const;
    // The size at any point from the edges' features and the size joints.
    double space_feature(const dpoint3 &p, double growth);
    double gspace_feature(const dpoint3 &p, int32_t region, double growth, evaluator &ev);
    // Thins the feature tables where samples add nothing.
    void shrink_features();
    // The feature sizes of periodic edge pairs made to agree.
    void mix_periodics();

    // ---- the formulation's view of a 1D or 2D domain ----
    int32_t edge_count() const;
    int32_t joint_count() const;
    // The regions beside the edge.
    void edge_compartments(int32_t edge, nvector &list) const;
    // The edges that end at the joint.
    void joint_edges(int32_t joint, nvector &list) const;
    dpoint3 joint_point(int32_t joint) const;
    // Whether the joint lies within the merge distances of the point.
    bool near_point(int32_t joint, const dpoint3 &p) const;
    int32_t compartment_count() const;
    // The region's kind, base and layer; false for no such region.
    bool compartment(int32_t region, compartment_info &info) const;

    // Moves the point along the gradient onto the zero of the level function; scale is the
    // size of the geometry around it.
    static void push_to_level(dpoint3 &p, level_field &field, double scale);
    // Moves the point along the direction onto the zero of the surface function by secant
    // steps.
    static void push_to_surface(dpoint3 &p, level_field &field, const dpoint3 &direction,
                                double scale);

private:
    uint64_t counted_ = 0;
};

// The given merge distances of the SELECT settings (0: not given) into the bounds.
void given_merge_distances(boundsrec &bounds, const domainselect &select);
