// Copies of a domain, whole or of its header only, and its text dump.

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"

// Takes over the scalar settings and bounds but no joints, edges, loops, regions or faces. The run
// pointer is shared, not duplicated, so that run must outlive this domain too.
void domain::short_copy(const domain &source) {
    traced trace("domain::short_copy");
    dimension = source.dimension;
    grid_arc = source.grid_arc;
    smallest_size = source.smallest_size;
    default_size = source.default_size;
    aspect = source.aspect;
    bounds = source.bounds;
    feature_induction = source.feature_induction;
    periodic_nodes = source.periodic_nodes;
    // How the domain reaches its run and its spacing expressions goes with the header.
    run = source.run;
    size_controls = source.size_controls;
}

// Builds on short_copy, then hands over the records one by one in ascending number from 1. Records
// refer to each other by number, as an edge does to its joints, so the order matters. Surface
// functions and periodic records are not carried over here.
void domain::copy(const domain &source) {
    traced trace("domain::copy");
    short_copy(source);
    material_count = source.material_count;
    for (int32_t j = 1; j <= source.joints.count; ++j)
        joints.copy_joint(source.joints[j]);
    for (int32_t e = 1; e <= source.edge_list.count; ++e)
        edge_list.copy_edge(source.edge_list[e]);
    for (int32_t l = 1; l <= source.loops.count; ++l)
        loops.copy_loop(source.loops[l]);
    for (int32_t r = 1; r <= source.regions.count; ++r)
        regions.copy_region(source.regions[r]);
    // Face slots can be vacant, so each number is tested before the face is read.
    for (int32_t f = 1; f <= source.faces.nfaces; ++f)
        if (source.faces.has(f)) faces.copy_face(source.faces[f]);
    exclude_list.assign(source.exclude_list);
    size_joints.assign(source.size_joints);
    material_list.assign(source.material_list);
}

// Writes the counts and bounds first, then the records from regions down to joints. A null title
// is skipped. The face count includes vacant slots: with nfaces 3 and slot 2 vacant, the heading
// says 3 but two faces are printed.
void domain::print(FILE *file, const char *title) const {
    traced trace("domain::print");
    if (title) fprintf(file, "%s\n", title);
    fprintf(file, "%dD DOMAIN @%p has %5d Regions, %5d Loops, %5d Faces, %5d Edges, %5d Joints\n",
            int(dimension), static_cast<const void *>(this), regions.count, loops.count,
            faces.nfaces, edge_list.count, joints.count);
    const dbox &box = bounds.BOX;
    fprintf(file, "Bounds (%g,%g,%g) (%g,%g,%g)\n", box.min.x, box.min.y, box.min.z, box.max.x,
            box.max.y, box.max.z);
    for (int32_t r = 1; r <= regions.count; ++r)
        regions[r].print(file);
    for (int32_t l = 1; l <= loops.count; ++l)
        loops[l].print(file);
    for (int32_t f = 1; f <= faces.nfaces; ++f)
        if (faces.has(f)) faces[f].print(file);
    for (int32_t e = 1; e <= edge_list.count; ++e)
        edge_list[e].print(file);
    for (int32_t j = 1; j <= joints.count; ++j)
        joints[j].print(file);
}
