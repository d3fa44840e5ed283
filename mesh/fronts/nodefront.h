#pragma once
#include <cstdint>

#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/geometry/dpoint.h"

class compmesh;
class domain;
class drawing;
class fdrawing;
class nvector;
class pderec;
class tree;

// What the 2D and the 3D node fronts share. A front fills one region of the domain with cells
// of the target mesh, starting from the region's boundary nodes; the front itself, the closed
// boundary between the meshed and the unmeshed part, is held as a mesh of its own (directed
// segments in 2D, triangles in 3D), every front node standing for one target node. A mapping
// plane lets the debug pictures draw a front lying in 3D space on the plot plane.
//
// The derived fronts call construct first in their own construction and destruct last; the
// destructor calls destruct too, so that a front left by an exception frees what it built.
// Runs on the run's solver thread.
class nodefront {
public:
    pderec *problem = nullptr; // lent: settings, evaluator, drawings, messages
    // The region being filled (in 2D the domain's region, 1 for a face of a 3D domain, in 3D
    // the region of the layer): the region of new target cells, the kind index of new nodes,
    // and the row of layout_nodes that bounds the spacing.
    int32_t region = 0;
    double size_limit = 0;       // the largest spacing allowed
    dpoint3 map_normal;          // unit normal of the mapping plane
    dpoint3 map_u;               // map_v x map_normal: the plot x axis
    dpoint3 map_v;               // the plot y axis
    compmesh *target = nullptr;  // lent; the front adds nodes and cells to it
    compmesh *front = nullptr;   // owned
    ::domain *domain = nullptr;  // lent; null for a front on a face of a 3D domain
    nvector *features = nullptr; // lent: the size features acting on the region; may be null
    // Lent: the region's surface function (its zero set is the surface the region lies on),
    // its gradient and its second derivatives (null when not needed).
    tree *surface = nullptr;
    tree *surface_grad = nullptr;
    tree *surface_curv = nullptr;
    lvector2 layout_nodes; // row r: the target nodes that bound region r
    dvector2 layout_sizes; // per row of layout_nodes, a spacing per node (3D front only)
    lvector target_of;     // per front node: the target node it stands for, 0 none

    nodefront() = default;
    virtual ~nodefront();
    nodefront(const nodefront &) = delete;
    nodefront &operator=(const nodefront &) = delete;

    // An empty front over the target mesh, its front mesh of the basis (1 for the 2D front's
    // segments, 4 for the 3D front's triangles) keeping node sizes and images. The size limit
    // is the domain's largest cell size, or the first value for a front without a domain; the
    // second value goes unused. problem, target and domain are lent.
    void construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain, uint8_t basis,
                   double first, double second);
    // Frees the front mesh and the three lists; a second call does nothing.
    void destruct();

    // The mapping plane: its normal and second axis, normalised (neither need be unit).
    void set_mapping(const dpoint3 &normal, const dpoint3 &second_axis);
    // The point's coordinates along map_u and map_v.
    void mapped_point(dpoint &out, const dpoint3 &p) const;
    void mapped_line(drawing &picture, const dpoint3 &p, const dpoint3 &q) const;
    // The mapped triangle filled in the first colour and stroked in the second (palette
    // indices).
    void mapped_cell(drawing &picture, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                     uint8_t fill, uint8_t line) const;
    // Axes "X" and "Y" over the mapped extent of the boundary nodes of the region (a region
    // below 1: of every region) in the picture's grid list, then the picture is published.
    // Nothing is drawn when no node is listed.
    void plot_frame(fdrawing &picture, int32_t r) const;

    // An empty front cell of region 0; returns its number.
    int32_t new_frontcell();
    // Removes the dead front cells and nodes, renumbering target_of alike; the maps are
    // scratch lists that are left old-to-new.
    void compress(lvector &cell_map, lvector &node_map);
};
