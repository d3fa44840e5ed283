#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector2.h"
#include "baselib/text/textlocvector.h"
#include "domain/records/domain.h"
#include "expr/trees/treevector.h"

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

    // The problem is lent; the record counts its own size in the thread's byte total.
    explicit domainspec(pderec *owner);
    ~domainspec() override;

    int32_t surface_count() const { return surface_trees.count; }
    // Every per-surface table gets `rows` rows (kept when longer), the per-edge rows
    // `edge_count` entries.
    void size_rows(int32_t rows, int32_t edge_count);

private:
    uint64_t extra_counted_ = 0; // what the layered record adds to the domain's size
};
