#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector2.h"
#include "baselib/text/textlocvector.h"
#include "domain/construction/domainvec.h"
#include "domain/records/domain.h"
#include "expr/trees/treevector.h"

class coremesh;
class domainbuild;
class evaluator;
class modifier;

// The layered 3D domain of a run: the run's domain with the tables in which the script's
// BOUNDARIES and EXTRUSION sections describe the layers between the extrusion surfaces. A 1D
// or 2D problem has one surface and no layer. Surfaces are numbered 1..S from the bottom;
// layer k lies between surfaces k and k + 1. The tables indexed by row have S rows.
class domainspec : public domain {
public:
    // The surface definitions z - f(x, y), bottom first, each zero on its surface; owned.
    // Their names are the domain's sheet names, the layers' its layer names (layer k between
    // surfaces k and k + 1).
    treevector surface_trees;
    // Where the script gives each surface.
    textlocvector surface_places;
    // Per region: the layers (bits 1..S-1) and surfaces (bits 1..S) it exists in.
    bitvector2 region_layers;
    bitvector2 region_surfaces;
    // Per layer: the regions that are void in it, those merged with the layer below (void
    // as well), and those whose mesh on the surface above is aligned with the one below.
    lvector2 void_lists;
    lvector2 merge_lists;
    lvector2 align_lists;
    // +1 the extrusion is periodic from its bottom to its top surface, -1 antiperiodic, 0
    // neither.
    int8_t periodic_extrusion = 0;
    // Per surface row: the BC tag of each region's part of that surface.
    lvector2 region_surface_tags;
    // Mesh-spacing indexes (into the problem's spacing expressions): per layer, per surface,
    // and per layer (surface) and region.
    nvector2 layer_spacing;
    nvector2 surface_spacing;
    nvector3 layer_region_spacing;
    nvector3 surface_region_spacing;
    // The variables INACTIVE names, per region and per layer and region.
    nvector2 inactive_lists;
    nvector3 layer_inactive_lists;
    // Per row and edge: the BC tags of the sidewall over the edge in that layer and of the
    // edge's part of that surface, their spacing indexes, and the sidewalls marked merged.
    lvector2 sidewall_tags;
    lvector2 surface_tags;
    nvector3 sidewall_spacing;
    nvector3 surface_edge_spacing;
    bitvector2 merge_marks;
    uint8_t merged = 0; // some sidewall is marked merged
    // Every region of every surface above the first is meshed aligned with the surface below.
    uint8_t align_all = 0;

    // ---- what the layered pipeline builds ----
    // The working 3D domain the pipeline fills; lent by the generation driver, which also
    // makes it the problem's current domain.
    domain *working = nullptr;
    // Surface domain s at index s = 1..S; layer domain a at index a = 1..S-1 (S are made).
    domainvec surface_domains;
    domainvec layer_domains;
    // The meshes of the S surfaces while the 3D mesh is assembled; lent, null otherwise.
    coremesh **surface_meshes = nullptr;
    // Row s (surface) or a (layer), entry = a record of that 2D domain; the value is the
    // record of the working 3D domain (0 none): joints, edges and loops of surface s, the
    // surface face over each region of surface s, the 3D region of each region of layer a,
    // the sidewall face over each edge of layer a.
    lvector2 joint_map;
    lvector2 edge_map;
    lvector2 loop_map;
    lvector2 face_map;
    lvector2 brick_map;
    lvector2 sidewall_map;
    // Row s: where a layer merged under a region of surface s keeps its thickness beside
    // it, the surface steps along the region's outline. A joint or edge of that outline then
    // has a twin on the side that keeps the height: a record of surface domain s that the
    // surface's own mesh does not see (not live), standing at that side's height; entry =
    // the twin, 0 none.
    lvector2 joint_twin;
    lvector2 edge_twin;

    // The problem is lent; the record counts its own size in the thread's byte total.
    explicit domainspec(pderec *owner);
    ~domainspec() override;

    int32_t surface_count() const { return surface_trees.count; }
    // Every per-surface table gets `rows` rows (kept when longer), the per-edge rows
    // `edge_count` entries.
    void size_rows(int32_t rows, int32_t edge_count);

    domain &surface_domain(int32_t s) const { return surface_domains[s]; }
    domain &layer_domain(int32_t a) const { return layer_domains[a]; }
    // Whether the base region is listed void (merged, aligned) in the layer.
    bool void_in(int32_t layer, int32_t region) const;
    bool merged_in(int32_t layer, int32_t region) const;
    bool aligned_in(int32_t layer, int32_t region) const;
    // Whether the sidewall over the base edge has no height in the layer.
    bool sidewall_merged(int32_t layer, int32_t edge) const;
    // The twin of joint j (edge e) of surface s, else 0; whether edge e of surface s is the
    // twin of another.
    int32_t twin_joint(int32_t s, int32_t j) const;
    int32_t twin_edge(int32_t s, int32_t e) const;
    bool is_twin_edge(int32_t s, int32_t e) const;

    // ---- the pipeline ----
    // The whole layered pipeline into the working domain (lent, made the record's working
    // domain): its header and name lists from this record, the surface and layer domains
    // with their heights, continuity, and the 3D joints, edges, faces and regions. Anything
    // an earlier pipeline built is released first.
    void build_layers(domain &target, domainbuild &build);
    // The surface and layer domains, each surface's height function per region.
    void sheet_funs(domainbuild &build);
    // The regions, loops, edges and joints surface domain s and layer domain s-1 take.
    void domain_inclusions(int32_t s);
    // Changes nothing: it looks the base joints up in the inclusions of surfaces s and s+1.
    void mix_domains(int32_t s);
    // Copies and analyses layer domain s-1 and surface domain s, gives the surface's joints
    // their heights and fills its aligned and merged region lists.
    void domain_surface(int32_t s, domainbuild &build);
    // Reports every joint at which a surface's regions disagree on its height.
    void sheet_continuity(domainbuild &build);
    // The working 3D domain from the surface and layer domains, with the six maps.
    void build_3d_domain(domainbuild &build);

    // ---- shared operations of the pipeline ----
    // Enlists the base edge and its two joints into the target's included lists.
    void include_edge(domain &target, int32_t edge) const;
    // Whether the list names an included region of d before any illegal number; a number
    // beyond d's regions met first is the script error at the place.
    static bool check_region_refs(const domain &d, const lvector &list, const char *kind,
                                  int32_t number, const textlocator &where);
    // Whether any listed face of d is live.
    static bool live_faces(const domain &d, const lvector &list);
    // The pause, then the internal error, of a sidewall whose chain cannot be traced.
    [[noreturn]] void sidewall_failure(int32_t layer, int32_t surface, int32_t segment);
    // The script error, at the block's place, of a block kept to some layers whose outline
    // crosses another region's or block's, so that the walls where they cross cannot be built.
    [[noreturn]] void block_crossing(int32_t block);
    // Pauses over an edge of the surface domain that cannot be aligned in the layer.
    void align_warning(const domain &surface, int32_t edge, int32_t layer);
    // The working (else base) domain in the status pane with a marker at the point.
    void show_sheets(const dpoint3 &point);
    // Copies the target's included records from the base domain: layer a or surface b.
    void domain_copy(domain &target, int32_t layer, int32_t surface, domainbuild &build);
    // The first joint of the list within the fuzz of the joint's (x, y); 0 for none.
    int32_t match_joint(const jointvec &list, const jointrec &joint) const;
    // The first edge of x running from the match of e's start to the match of e's end; 0.
    int32_t match_edge(const domain &x, const edgerec &e, const jointvec &y_joints) const;
    // The first region of the list with the region's base; 0 for none.
    static int32_t match_region(const regionvec &list, const regionrec &region);
    // Whether a has an edge from a1 to a2 and b one from b1 to b2 with one positive merge
    // mark.
    static bool same_edge(const domain &a, int32_t a1, int32_t a2, const domain &b, int32_t b1,
                          int32_t b2);
    // A surface or layer domain on its own in the run's picture, titled, with a pause when
    // asked.
    void show_dbdomain(const domain &shown, const char *kind, int32_t number, const bstring &name,
                       bool pause, const domainbuild &build);
    // The height of surface domain d's region at (x, y).
    static double height_at(const domain &d, int32_t region, double x, double y, evaluator &ev);
    // The 3D joint the joint j of surface s merges into on the surface below; 0 for none.
    int32_t test_merge_joint(int32_t s, int32_t j);
    // The 3D edge edge e of surface s lies on along its length; 0 for none. Sets the edge's
    // merge mark when one is found.
    int32_t find_edge_replica(int32_t s, int32_t e, evaluator &ev);
    // The twins of the joints and edges of surface s where it steps along the outline of a
    // region over which the layer below is merged (rows s of the twin maps).
    void twin_steps(int32_t s, evaluator &ev);
    // Reports surfaces a and a+1 crossing or merging at the point and pauses.
    void cross_layers(int32_t layer, const dpoint &p, double dz, const char *text,
                      const char *extra);
    // The vertical edges and sidewall faces of the layer below surface s.
    void sidewalls(int32_t s, modifier &context);
    // The 3D regions of layer a with their bottom, top and sidewall faces.
    void find_bricks(int32_t a);
    // Side 0 (the left) or 1 of sidewall face f bounds the 3D region r (none when 0).
    void join_wall(int32_t f, int32_t r, int side);
    // The surface faces of surface s attached to the 3D regions of layer a (s = a or a+1).
    void face_patches(int32_t s, int32_t a);
    // The chain of d's edges that runs along edge k of layer domain l, start to end, on the
    // upper side where the surface steps (over the twins); false when there is none. With
    // `hidden`, edges of d that are gone (covered by a region of the surface) count too.
    bool list_fragments(lvector &chain, const domain &d, const domain &l, int32_t k,
                        bool hidden = false) const;
    // The base region of a block kept to other layers that covers part of edge k of layer a
    // on surface domain d, where the edge's chain breaks; 0 when none does.
    int32_t covering_block(const domain &d, const domain &l, int32_t a, int32_t k) const;
    // Extends the chain from joint `from` to joint `to` over the candidate edges of d.
    static bool wander(lvector &chain, int32_t from, int32_t to, const domain &d,
                       const lvector &candidates);
    // Enlists the face into the chain's 3D edges (through the map row) and their joints.
    static void face_tags(domain &target, const lvector &chain, const lvector &map_row,
                          int32_t face);
    // Releases the surface and layer domains and the maps.
    void release_layers();

private:
    // The variable activity of every 3D region, into the regions and the problem's matrix.
    void fill_layer_activity(domainbuild &build);
    // Pairs the top surface face over the region with the bottom one of a periodic extrusion.
    void pair_periodic_face(int32_t top, int32_t region);

    uint64_t extra_counted_ = 0; // what the layered record adds to the domain's size
};
