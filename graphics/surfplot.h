#pragma once
#include <cstdint>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lpointvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/text/bstring.h"

class drawing;
struct viewpoint;

// The triangles of a 3D surface or grid plot, drawn filled and edged from the farthest to the
// nearest over the box frame: a painter's algorithm without a depth buffer. The plot code adds
// the points node by node from its plot mesh, so a node shared by many faces is stored and
// projected once. A plot record owns one and rebuilds it for every picture, on the thread that
// computes the plot.
class surfplot {
public:
    dpoint3vector points;
    lpoint3vector faces;    // three point indexes each
    bvector fill_colors;    // palette index of each face
    bvector edge_flags;     // per face: 1 edge first-second, 2 third-first, 4 second-third
    dvector point_depths;   // projection depth (larger is farther)
    dvector face_depths;    //
    lvector order;          // face indexes by ascending depth
    dpointvector projected; // the points through the drawing's view
    dpoint3 eye;            // where the last view stood
    boundsrec bounds;       // the box of every point added
    bstring axis_names[3];  // x, y, z captions
    lvector node_map;       // node number -> point index, 0 for none yet
    dpoint3 tolerance;      // per axis: points closer than this are one

    surfplot();
    ~surfplot();
    surfplot(const surfplot &) = delete;
    surfplot &operator=(const surfplot &) = delete;

    void clear_bounds();
    void set_bounds(double x0, double y0, double z0, double x1, double y1, double z1);
    void set_labels(const char *x_name, const char *y_name, const char *z_name);
    // n nodes, none mapped.
    void set_nodecount(int32_t n);

    // The node's point index; a node not mapped yet gets the point, which widens the box. A
    // node outside the node count is an index error.
    int32_t add_point(int32_t node, const dpoint3 &p);
    // Moves a mapped node's point (widening the box); nothing for any other node.
    void set_point(int32_t node, const dpoint3 &p);
    // Appends the face of three mapped nodes with its colour and edge flags. A colour list
    // that no longer matches the faces is reported as "Face color mismatch".
    void add_face(int32_t node1, int32_t node2, int32_t node3, uint8_t fill, uint8_t edges);
    // The same from point indexes.
    void add_face_points(int32_t i, int32_t j, int32_t k, uint8_t fill, uint8_t edges);
    // The same, except that a face of the same three indexes in the same order only takes
    // the new colour and edge flags.
    void enlist_face_points(int32_t i, int32_t j, int32_t k, uint8_t fill, uint8_t edges);
    // Appends a point, widening the box; returns its index.
    int32_t append_point(const dpoint3 &p);
    // Points closer than factor times the box's extent on each axis count as one.
    void set_tolerance(double factor);
    // The first point within the tolerance of p on every axis, else p appended.
    int32_t find_point(const dpoint3 &p);
    // The same, trying the candidate indexes first, then the points after start.
    int32_t find_point(const dpoint3 &p, const lvector &candidates, int32_t start);

    // Whether the face turns its back to the eye (or is seen edge-on): its normal, by the
    // order of its points, does not point towards the eye by at least about 5.7 degrees.
    bool is_back_face(int32_t face) const;
    // Paints the faces over each other from the farthest to the nearest, leaving out back
    // faces when cull is set. The points go through the drawing's view first unless
    // show_3d_surface has projected them.
    void draw_faces(drawing &d, bool cull);
    // The whole picture: view, window, the box frame with its captions, and the faces. The
    // caller has set the drawing's 3D box from the bounds first.
    void show_3d_surface(drawing &d, viewpoint &vp, bool cull);

private:
    void project_points(const drawing &d);
    bool has_point(int32_t index) const { return index >= 1 && index <= points.length(); }
    bool within_tolerance(int32_t index, const dpoint3 &p) const;
    void check_face_colors();
};
