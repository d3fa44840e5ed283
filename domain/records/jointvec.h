#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "domain/records/recordvec.h"

class domain;

// Joint kinds. Kind 6 joints are kept out of the spacing that sets the merge tolerance.
namespace jointkind {
constexpr int32_t plain = 0, fillet = 1, bevel = 2, fixpoint = 3, fixpoint3 = 4, spline = 5,
                  unspaced = 6;
}

// One boundary point of a domain.
struct jointrec {
    int32_t live = 0; // 1 live, 0 dead; a dead joint keeps its slot
    int32_t number = 0;
    int32_t bctag = 0; // the joint's row in the problem's BC tag table; 0 none
    int32_t base = 0;  // the joint it was made from; its own number when created
    bstring name;
    int32_t periodic = 0; // periodic record of the joint; 0 none
    int32_t pimage = 0;   // its periodic image
    int32_t rimage = 0;   // the joint whose image it is
    int32_t surface = 0;  // surface index in the layered domain
    // On a surface: the region whose height it took because the layer below is merged
    // there; 0 none.
    int32_t merged_region = 0;
    int32_t kind = jointkind::plain;
    uint8_t jump = 0;  // 7 on a joint that carries a JUMP condition
    lvector edge_list; // edges that end here, ascending
    lvector face_list;
    lvector region_list;
    nvector surfaces; // in a 3D domain: the surfaces the joint lies on
    nvector spaces;   // size-control features of the joint
    nvector spaces2;
    dpoint3 position;
    double size = 0; // the joint's feature size
    textlocator where;

    // Whether the point lies within the per-axis tolerances of the joint (each test
    // inclusive).
    bool near_point(const dpoint3 &p, const dpoint3 &tolerances) const;
    // The edge (face) number when it is in the joint's list, else 0.
    int32_t has_edge(int32_t edge) const;
    int32_t has_face(int32_t face) const;
    dpoint xy() const { return {position.x, position.y}; }
    void print(FILE *file) const;
};

// A node point within the merge distances of a boundary was put on it: the run log and the
// debug file say where it was written, where it now stands and whose conditions hold there
// (its own where it has any, else the boundary's). Plan points are told in (x,y), points in
// space in (x,y,z).
void note_moved_point(const jointrec &point, const dpoint3 &from, const dpoint3 &to, bool in_space);

// The joints of a domain.
class jointvec : public recordvec<jointrec> {
public:
    domain *owner = nullptr; // the domain holding the list; null for a free-standing list

    jointvec() = default;
    ~jointvec() = default;

    // A new joint at the point, never matched to an existing one.
    int32_t new_joint(const dpoint3 &p);
    int32_t new_joint(double x, double y, double z);
    int32_t new_joint(double x, double y);
    // The joint at the point: the first one, in number order and dead ones included, within
    // the bounds' per-axis merge distances while the owner's feature induction is positive;
    // otherwise a new joint, after the point has widened the bounds.
    int32_t get_joint2(double x, double y, boundsrec &bounds);
    int32_t get_joint3(const dpoint3 &p, boundsrec &bounds);
    int32_t get_joint3(double x, double y, double z, boundsrec &bounds);
    // The first joint within the per-axis tolerances; 0 if none. In a 3D domain the plan's
    // points pass over node points placed in space.
    int32_t find_joint2(double x, double y, const dpoint3 &tolerances) const;
    int32_t find_joint3(const dpoint3 &p, const dpoint3 &tolerances) const;
    // A new joint at the joint's place taking over its BC tag, base, periodic record and
    // image, script location, kind and live flag.
    int32_t copy_joint(int32_t joint);
    // The same of a joint of any list, another domain's included.
    int32_t copy_joint(const jointrec &source);
    // The point tolerance and the per-axis merge distances of the bounds, from the spacing
    // of the joints and the given merge distances.
    void set_tolerance(boundsrec &bounds);
    void release();

private:
    bool matching_on() const;
};

// The point tolerance for joints whose smallest positive squared spacing is d2: 10 to the
// power of ln(1e-5 sqrt(d2)) / ln 10, truncated toward zero.
double spacing_tolerance(double d2);
