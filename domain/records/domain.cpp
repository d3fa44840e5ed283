/*
 * Sets up and tears down the geometry record, looks up boundary conditions, writes region captions
 * and takes over user settings. The lookups for joints, edges and faces share one helper that
 * turns an item's tag and a variable number into a table entry, and the dimension decides which
 * kind of item a boundary number means. Construction adds the record's size to a byte total that
 * destruction reduces by the same stored amount.
 */
#include "domain/records/domain.h"

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"
#include "problem/selectrec.h"

domain::domain(pderec *owner) {
    traced trace("domain::domain");
    counted_ = sizeof(domain);
    current_context()->bytes_in_use += counted_;
    problem = owner;
    // Stands until take_selects overwrites it with the user's setting.
    feature_induction = 2;
    joints.owner = this;
}

domain::~domain() {
    pending_hold hold;
    // Owned trees go here; the lent pointers, such as problem, run and views, are left alone.
    trees::destroy_tree(surface_definition);
    // The sheet table frees its data with its own destructor.
    sheet_names.release(true);
    layer_names.release(true);
    region_names.release(true);
    table_flags.release();
    for (treevector &list : surface_functions)
        list.release(true);
    layer_above.release();
    surface_name.release();
    for (lvector *list :
         {&exclude_list, &material_list, &jump_joints, &jump_edges, &jump_faces, &face_work1,
          &face_work2, &joint_vertical, &edge_sidewall, &aligned_regions, &merged_regions,
          &included_joints, &included_edges, &included_loops, &size_joints})
        list->release();
    surface_points.release();
    surface_point_sizes.release();
    periodic_records.destruct();
    faces.destruct();
    regions.release();
    loops.release();
    edge_list.release();
    joints.release();
    // Balances the constructor's addition only if the context current now is the one that was
    // current then.
    current_context()->bytes_in_use -= counted_;
}

// ---- boundary-condition lookups ----

namespace {

// Tag 0 returns before the table is touched. A variable outside the row also gives 0: with a row
// of length 3, variable 4 yields 0, as does variable 0.
int32_t tag_entry(int32_t tag, int32_t variable, const bcvector &bcs) {
    if (tag == 0) return 0;
    const nvector &row = bcs.tag(tag);
    return variable >= 1 && variable <= row.length() ? row[variable] : 0;
}

} // namespace

int32_t domain::joint_bcindex(int32_t joint, int32_t variable, const bcvector &bcs) const {
    return tag_entry(joints[joint].bctag, variable, bcs);
}

int32_t domain::edge_bcindex(int32_t edge, int32_t variable, const bcvector &bcs) const {
    return tag_entry(edge_list[edge].bctag, variable, bcs);
}

int32_t domain::face_bcindex(int32_t face, int32_t variable, const bcvector &bcs) const {
    return tag_entry(faces[face].bctag, variable, bcs);
}

int32_t domain::bdry_bcindex(int32_t item, int32_t variable, const bcvector &bcs) const {
    switch (dimension) {
    case 1:
        return joint_bcindex(item, variable, bcs);
    case 2:
        return edge_bcindex(item, variable, bcs);
    case 3:
        return face_bcindex(item, variable, bcs);
    // Covers dimension 0, before the reader has set it.
    default:
        return 0;
    }
}

// ---- captions ----

void domain::region_label(char *buffer, size_t size, int32_t region, int32_t layer) const {
    char layer_part[160] = "";
    if (dimension == 3) {
        // Layers count from 1; one outside the name list is never used as an index and is
        // captioned by number alone.
        const bstring *name =
            layer >= 1 && layer <= layer_names.length ? &layer_names.data[layer] : nullptr;
        if (name && name->length > 0)
            snprintf(layer_part, sizeof layer_part, "Layer %d('%s')", layer, name->text);
        else
            snprintf(layer_part, sizeof layer_part, "Layer %d  ", layer);
    }
    const regionrec &r = regions[region];
    char region_part[160];
    if (r.name.length > 0)
        snprintf(region_part, sizeof region_part, "Region %d('%s')", r.display_number(),
                 r.name.text);
    else
        snprintf(region_part, sizeof region_part, "Region %d", r.display_number());
    // In 1D and 2D layer_part is still empty, so the caption starts with a blank. In 3D, layer 2
    // named "top" over an unnamed region displayed as 3 gives "Layer 2('top') Region 3".
    snprintf(buffer, size, "%s %s", layer_part, region_part);
}

void domain::region_title(char *buffer, size_t size, int32_t region) const {
    region_label(buffer, size, region, regions[region].layer);
}

// ---- settings ----

void given_merge_distances(boundsrec &bounds, const domainselect &select) {
    bounds.gridlock_set = select.mergedist;
    bounds.axisgridlock_set = {select.xmergedist, select.ymergedist, select.zmergedist};
}

void domain::take_selects(const domainselect &select) {
    traced trace("domain::take_selects");
    feature_induction = select.feature_induction;
    given_merge_distances(bounds, select);
    // Set here and not in given_merge_distances, so callers of that function alone keep their own
    // fuzzmin.
    bounds.fuzzmin = select.fuzzdist;
}
