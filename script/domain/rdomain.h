#pragma once
#include <cstdint>
#include <memory>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/containers/nvector2.h"
#include "baselib/text/textlocator.h"
#include "expr/records/bcrec.h"
#include "expr/trees/treeptr.h"
#include "expr/trees/treevector.h"
#include "script/pdeactions.h"

class domainspec;
class idrec;
class parse_pde;
class tree;
struct parsevalue;

// The grammar actions of the geometry statements of scripts: COORDINATES and TIME
// (rdomain_time.cpp), the BOUNDARIES section with its regions, INACTIVE lists and mesh
// spacing (rdomain_regions.cpp), points, paths and their segments (rdomain_paths.cpp), arcs,
// fillets and bevels (rdomain_arcs.cpp), periodic boundaries (rdomain_periodic.cpp),
// boundary conditions (rdomain_bcs.cpp), the end of a script (rdomain_end.cpp), and the
// EXTRUSION section with its SURFACE and LAYER tags and the surface functions (rdomain3.cpp).
extern const pde_handlerrec rdomain_time_handlers[];
extern const int32_t rdomain_time_handler_count;
extern const pde_handlerrec rdomain_region_handlers[];
extern const int32_t rdomain_region_handler_count;
extern const pde_handlerrec rdomain_path_handlers[];
extern const int32_t rdomain_path_handler_count;
extern const pde_handlerrec rdomain_arc_handlers[];
extern const int32_t rdomain_arc_handler_count;
extern const pde_handlerrec rdomain_periodic_handlers[];
extern const int32_t rdomain_periodic_handler_count;
extern const pde_handlerrec rdomain_bc_handlers[];
extern const int32_t rdomain_bc_handler_count;
extern const pde_handlerrec rdomain_end_handlers[];
extern const int32_t rdomain_end_handler_count;
extern const pde_handlerrec rdomain3_handlers[];
extern const int32_t rdomain3_handler_count;

// What the reader keeps while it reads the geometry: the state of the BOUNDARIES section and,
// for a reader without a problem record, the parts that the record would hold. Rows of the
// condition lists are indexed by layer (path conditions) or surface (surface conditions), 1
// to the surface count S; each row holds one BC record number per variable (0: none).
struct domain_work {
    int32_t surface_count = 0;  // S: the extrusion's surfaces, 1 in 1D and 2D
    int32_t variable_count = 0; // V, as the rows were sized
    int32_t surface = 0;        // the surface a SURFACE tag selected; 0 none
    int32_t loop = 0;           // the open path; 0 none
    int32_t start_joint = 0;    // where the open path started (also the last NODE POINT)
    int32_t joint = 0;          // the last point reached
    int32_t periodic = 0;       // the periodic record the next segment joins; 0 none
    // The scope of the next conditions: 0 in a path, 1 after a LAYER tag or a SURFACE tag
    // outside a path, 2 after a SURFACE tag inside a path.
    int32_t precedence = 0;
    uint8_t feature = 0; // the current block is a FEATURE
    uint8_t limited = 0; // the current block is LIMITED to the layers its tags name
    nvector2 path_bcs;   // what each newly logged segment receives
    nvector point_bcs;   // the conditions of the next point (one row)
    int32_t point_bc_count = 0;
    textlocator point_bc_where; // the first of those conditions
    // The first of those conditions that is a load other than 0; line 0 when none is.
    textlocator point_load_where;
    nvector2 region_surface_bcs; // the current region's surface conditions
    nvector2 global_surface_bcs; // the section head's surface conditions
    nvector2 path_surface_bcs;   // surface conditions given inside the open path
    nvector merge_work;          // scratch for merging an edge's conditions
    nvector merge_layers;        // layers MERGE named in the open path
    int32_t path_spacing = 0;    // spacing index for the whole open path; 0 none
    lvector layer_path_spacing;  // per layer, for the open path
    lvector surface_path_spacing;
    lvector spline_joints;         // the spline being read: its joints from its start
    lvector spline_edges;          // and its edges, one fewer
    textlocator region_where;      // the keyword of the current region block
    textlocator coordinates_where; // the system name of the COORDINATES section
    // The condition statement being read, from its kind part to its value: the variable, its
    // name entry and that entry's kind, the condition kind and the kind keyword's place.
    int32_t bc_variable = 0;
    const idrec *bc_entry = nullptr; // lent
    int32_t bc_entry_kind = 0;
    int32_t bc_kind = 0;
    textlocator bc_where;

    // The parts of a reader that has no problem record.
    std::unique_ptr<domainspec> own_domain;
    bcvector own_bcs;
    treevector own_spacings;  // owned
    tree *own_halt = nullptr; // owned
    dvector own_critical;
    double own_start = 0, own_end = 0, own_step = 0, own_halt_step = -1, own_limit = 0;
    uint8_t own_stagegrid = 0;

    domain_work();
    ~domain_work();
    domain_work(const domain_work &) = delete;
    domain_work &operator=(const domain_work &) = delete;
};

// The reader's geometry state, made at first use, and its release (with the reader, and
// before each parse).
domain_work &domain_work_of(parse_pde &r);
void release_domain_work(parse_pde &r);

// The fields of the problem record that the TIME section writes (the reader's own without a
// record).
struct time_fields {
    double *start = nullptr, *end = nullptr, *step = nullptr;
    double *halt_step = nullptr, *step_limit = nullptr;
    dvector *critical = nullptr;
    tree **halt = nullptr;
    uint8_t *stagegrid = nullptr; // the STAGEGRID option
};

namespace rdomain {
time_fields time_of(parse_pde &r);
// The run's domain (made for a record that has none), its dimension kept equal to the
// problem's.
domainspec &domain_of(parse_pde &r);
// The problem's BC records and tags, and its list of spacing expressions.
bcvector &bcs_of(parse_pde &r);
treevector &spacings_of(parse_pde &r);

// A geometry value as a constant in the current region: takes the tree and frees it. A value
// that mentions a staged quantity switches STAGEGRID on, so that each stage builds the
// domain again.
double stageize(parse_pde &r, tree_ptr node, const textlocator &where);
double stageize(parse_pde &r, parsevalue &value);
double stageize(parse_pde &r, tree_ptr node);

// The variable a name stands for: its number (the first element or part of a group), or
// "The name of a VARIABLE is required" at the name.
int32_t varnum(parse_pde &r, const parsevalue &name);
// The constant x, y and z of a point value (its tree taken and freed), each coordinate
// reduced in the current region; a staged coordinate makes the geometry staged.
void const_point(parse_pde &r, parsevalue &point);
// Switches STAGEGRID on when the tree mentions a staged quantity (the tree stays).
void mark_staged(parse_pde &r, tree *node);
// A leaf of coordinate axis 1-3 carrying the coordinate's name.
tree *coord_leaf(parse_pde &r, int32_t axis, const textlocator &where);
// The tag of the incoming conditions merged into those of an existing tag (0: none), or the
// conflict message at the place given.
int32_t merged_tag(parse_pde &r, int32_t existing, const nvector &incoming,
                   const textlocator &where);
// A point that becomes a joint: as many coordinates as the problem has in one and two
// dimensions, and in the 2D cylindrical systems a radius that is not negative.
void check_joint(parse_pde &r, const parsevalue &point, const textlocator &where);
// Enters a segment (signed edge number) into the open path: the loop's list, the edge's
// loops, feature flag, periodic record, location, conditions and spacing.
void log_seg(parse_pde &r, int32_t edge, const textlocator &where);
// A new region of the kind; its number.
int32_t nextregion(parse_pde &r, int32_t kind, const textlocator &where);
// The condition state of a new block for `rows` rows.
void clear_bc(parse_pde &r, int32_t rows);
// Rows 1..count, each of `entries` zeros.
void zero_rows(nvector2 &rows, int32_t count, int32_t entries);
// The pending point conditions become the joint's tag.
void apply_pointbcs(parse_pde &r, int32_t joint);
} // namespace rdomain
