#pragma once
#include <cstddef>
#include <cstdint>

#include "baselib/containers/bvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/functions/dlintab.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "domain/records/edges.h"
#include "domain/records/facevec.h"
#include "domain/records/jointvec.h"
#include "domain/records/loopvec.h"
#include "domain/records/regionvec.h"
#include "domain/queries/levelfield.h"
#include "expr/trees/treevector.h"

class pderec;
class bcvector;
class tree;
struct domainselect;

// The geometry of one run: joints, edges, loops, regions and (in 3D) faces, with the bounds
// and merge tolerances of the whole geometry. Built and changed only on the run's solver
// thread; assembly workers read it without locks once it is finished.
class domain {
public:
    pderec *problem = nullptr; // the owning problem record; lent
    uint8_t dimension = 0;     // 1, 2 or 3; 0 until the reader sets it
    double grid_arc = 0;       // degrees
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

    // The problem is lent; the record counts its own size in the thread's byte total.
    explicit domain(pderec *owner);
    virtual ~domain();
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

    // The SELECT settings the domain keeps: feature induction, the given merge distances and
    // the least fuzz.
    void take_selects(const domainselect &select);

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
