#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/parline3.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "domain/records/jointvec.h"
#include "domain/records/recordvec.h"
#include "domain/shapes/arcshape.h"
#include "domain/shapes/cubicshape.h"
#include "domain/shapes/line3seg.h"

class drawing;
class tree;

// Edge shape codes.
namespace edgeshape {
constexpr int32_t line = 0, arc = 1, erc = 2, cubic = 3, vline = 4, eqn = 5;
}

// Edge flag bits.
namespace edgeflag {
constexpr int32_t live = 1, feature = 2, curved = 4, jump = 8, fillet = 16, bevel = 32;
}

// One boundary curve of a domain, running from its first joint to its second.
struct edgerec {
    int32_t flags = 0;
    int32_t shape = edgeshape::line;
    int32_t number = 0;
    int32_t bctag = 0; // the edge's row in the problem's BC tag table; 0 none
    int32_t layer = 0;
    int32_t sheet = 0;
    bstring name;
    int32_t merge = 0;       // the edge a dead edge was merged into; 0 none
    int32_t match_below = 0; // the matching edge of the surface domain below
    int32_t left_region = 0, right_region = 0;
    int32_t merge_region = 0;
    lvector regions; // regions touching the edge
    int32_t periodic = 0, pimage = 0, rimage = 0;
    int32_t first = 0, second = 0; // end joints
    double length = 0;
    dbox box; // the curve's extent; only x and y are set from the curve
    lvector faces;
    nvector spaces;
    lvector bases;    // the edges it descends from; its own number when created
    lvector bloops;   // loops that contain it
    lvector ancestry; // base numbers gathered by splits
    textlocator where;
    tree *expressions[5] = {nullptr, nullptr, nullptr, nullptr, nullptr}; // owned
    // The feature table: sample points, the mesh size at each and its distance along the
    // edge, ascending.
    dpoint3vector feature_points;
    dvector feature_sizes;
    dvector feature_distances;
    double line[3] = {0, 0, 0}; // a x + b y + c = 0, (a, b) the unit normal right of travel
    line3_seg vertical;
    parline3 parline;
    arc_spec arc;
    cubic_spec spline;

    edgerec() = default;
    ~edgerec();
    edgerec(const edgerec &) = delete;
    edgerec &operator=(const edgerec &) = delete;

    bool is_live() const { return (flags & edgeflag::live) != 0; }
    bool is_arc() const { return shape == edgeshape::arc || shape == edgeshape::erc; }
    void print(FILE *file) const;
};

// The edges of a domain, with the scratch points in which the crossing queries leave what they
// find. Unlike joints, an edge that is merged away or deleted is freed and the later edges move
// down.
class edges : public recordvec<edgerec> {
public:
    dpointvector scratch; // five points

    edges();
    ~edges() = default;

    // A line edge between the joints with no geometry computed.
    int32_t new_edge(int32_t first, int32_t second);
    void release();

    // ---- shape constructors ----
    // Each returns +e for an equal edge found or made in the asked direction, -e for an equal
    // edge that runs the other way.
    int32_t make_line_edge(jointvec &joints, int32_t first, int32_t second, boundsrec &bounds);
    int32_t make_vline_edge(jointvec &joints, int32_t first, int32_t second, boundsrec &bounds);
    // An arc of one of the script's four forms: 0 through three joints (second is the middle
    // point, third the end), 1 about a centre (angle = tilt in degrees), 2 of a radius, 3 about
    // a centre through an angle in radians (the end joint is made here). Fails with a script
    // error at the location.
    int32_t make_arc_edge(jointvec &joints, int32_t first, int32_t second, int32_t third,
                          int32_t form, const dpoint &centre, double radius, double angle,
                          boundsrec &bounds, const textlocator &where);
    // Reuses an equal arc between the joints or appends one. `ambiguous` is the mark of the
    // construction that computed the arc.
    int32_t finish_arc_edge(const arc_spec &arc, bool ambiguous, jointvec &joints, int32_t first,
                            int32_t second, boundsrec &bounds, int32_t shape,
                            const textlocator &where);

    // ---- per-edge geometry ----
    static void make_line_params(edgerec &e, const jointvec &joints);
    static void make_vline_params(edgerec &e, const jointvec &joints);
    // The edge's box, and the bounds' shortest segment lowered to its length.
    static void bound_edge(edgerec &e, const jointvec &joints, boundsrec &bounds);
    // The radius of curvature of an elliptic arc's ellipse at the point's position.
    static double erc_rad(const edgerec &e, const dpoint &p);
    // The face number when it is in the edge's face list, else 0.
    static int32_t if_face(const edgerec &e, int32_t face);

    // ---- queries ----
    // Every query reads the records only; the crossing tests write the scratch list the
    // caller passes.

    // The distance along the edge from its first joint to the point's place on the curve.
    static double get_dist(const edgerec &e, const jointvec &joints, const dpoint &p);
    // The way along the edge from its first joint to the point's place, as move_dist counts
    // it: get_dist's distance without the sign an elliptic arc takes from its sweep.
    static double way_along(const edgerec &e, const jointvec &joints, const dpoint &p);
    // The point at distance s along the edge from its first joint.
    static void move_dist(const edgerec &e, const jointvec &joints, double s, dpoint &out);
    // Moves the point onto the edge's whole curve.
    static void push_to_bdry(const edgerec &e, dpoint &p);
    // The distance from the point to the edge, with the nearest point.
    static double edge_distance(const edgerec &e, const jointvec &joints, const dpoint &p,
                                dpoint &nearest, double tolerance);
    // How often the segment P-Q crosses the edge (0, 1 or 2); the crossings are left in the
    // scratch list, whose length becomes their count.
    static int32_t cross_edge(const edgerec &e, dpointvector &scratch, const jointvec &joints,
                              const dpoint &p, const dpoint &q, double tolerance);
    // 1 when the two arcs cross (the crossing in scratch entry 1), else 0.
    static int32_t arc_crossing(dpointvector &scratch, const edgerec &arc1, const edgerec &arc2,
                                const jointvec &joints, double margin);
    // The horizontal ray from the point towards decreasing x: 1 it crosses the edge an odd
    // number of times, 0 the point lies on the edge, -1 otherwise. An outline point exactly on
    // the ray's line counts as below it, so that over a closed loop a joint where the outline
    // crosses the line counts once and one where it only touches the line twice or not at
    // all.
    static int8_t cross_yline(const edgerec &e, const jointvec &joints, const dpoint &p);
    // Rebuilds every joint's edge list from the edges, dead ones included.
    void joinings(jointvec &joints) const;

    // ---- copies, splits and feature tables ----
    // A new edge equal to the given one in shape, links and tags; its layer, loops, ancestry,
    // expressions and feature table start empty.
    int32_t copy_edge(int32_t edge);
    // The same of an edge of any list, another domain's included.
    int32_t copy_edge(const edgerec &source);
    // Splits the edge at the joint: the new edge (returned) runs from the first joint to the
    // joint and the given edge, keeping its number, from the joint on. Spline segments are
    // refused before anything changes. Threading the new edge into the loops is the caller's.
    int32_t split(int32_t edge, jointvec &joints, int32_t joint, boundsrec &bounds);
    // The feature table's size at the point's place on the edge, with the table's point there.
    static double interp_feature(const edgerec &e, const jointvec &joints, const dpoint &p,
                                 dpoint3 &out);
    static double feature_size(const edgerec &e, const jointvec &joints, const dpoint &p);
    // The size at a distance along the edge.
    static double interp_feature(const edgerec &e, double distance);
    // Frees the edge; the later edges move down one slot and take their new numbers.
    void destroy_edge(int32_t edge);

    // The edge as a polyline of 3D lines at its first joint's height, for the debug view of
    // the layered domain.
    static void show_3d_edge(const edgerec &e, drawing &picture, const jointvec &joints);

private:
    int32_t find_straight(int32_t shape, int32_t first, int32_t second) const;
};
