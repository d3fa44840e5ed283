// Arc segments of boundary paths in their four forms, their continuation through further
// points, and the FILLET and BEVEL corners.

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "domain/shapes/arcshape.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdfits.h"
#include "script/rdpde.h"

namespace {

constexpr double per_degree = std::numbers::pi / 180;
// A centre-and-angle arc turns in pieces of at most 108 degrees.
constexpr double longest_piece = 0.6 * std::numbers::pi;
// More pieces than this would sweep hundreds of turns: no outline needs them, and the
// pieces would only pile edges on edges.
constexpr int32_t most_pieces = 1000;
// A continued arc runs the short way to its next point; one that sweeps about half a turn
// cannot tell which way that is.
constexpr double widest_continuation = 3.14;

// An arc header travels in the value of its segment: the centre in x, y, z and the tilt in
// degrees in `number` (a radius header keeps its radius there), the header's kind in
// `character`, and from the first piece on the signed number of the last edge made in
// `integer`.
constexpr uint8_t centre_header = 'C';
constexpr uint8_t radius_header = 'R';

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// The joint an edge made from the current joint ends at, as the path runs.
int32_t far_joint(const domainspec &d, int32_t edge) {
    const edgerec &e = d.edge_list[std::abs(edge)];
    return edge > 0 ? e.second : e.first;
}

// CENTER and its point: a point written in place or the copy of a named point, evaluated as
// a constant point into the result.
void centre_of(parse_pde &r, parsevalue &result, parsevalue &point) {
    parsevalue named;
    parsevalue *source = &point;
    if (!point.node) {
        rdfits::point_of_name(r, named, point);
        source = &named;
    }
    rdomain::const_point(r, *source);
    result.x = source->x;
    result.y = source->y;
    result.z = source->z;
    result.where = source->where;
}

void arcc(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arcc");
    centre_of(r, v[0], v[1]);
}

void arcc1(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arcc1");
    centre_of(r, v[0], v[2]);
}

void setradius(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::setradius");
    const textlocator where = v[1].where;
    v[0].number = rdomain::stageize(r, v[1]);
    v[0].where = where;
}

void setdir(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::setdir");
    const textlocator where = v[1].where;
    v[0].number = rdomain::stageize(r, v[1]);
    v[0].where = where;
}

// angle RADIANS: the angle in degrees, as arc statements take it.
void radtodeg(parse_pde &, parsevalue *v) {
    traced trace("rdomain::radtodeg");
    if (!v[0].node) return;
    auto *factor = new tree(per_degree, v[0].node->where);
    tree *quotient = trees::unary_node(tree_ptr(take(v[0])), treeops::divop).release();
    quotient->arity = 2;
    quotient->child(2) = factor;
    v[0].node = quotient;
}

void centre_header_of(parsevalue &header, const parsevalue &centre, double tilt) {
    header.x = centre.x;
    header.y = centre.y;
    header.z = centre.z;
    header.number = tilt;
    header.character = centre_header;
    header.integer = 0;
}

void arccenter(parse_pde &, parsevalue *v) {
    traced trace("rdomain::arccenter");
    centre_header_of(v[0], v[2], 0);
}

// ARC ( CENTER c ROTATE t ) and ARC ( CENTER c , ROTATE t ).
void arcctilt1(parse_pde &, parsevalue *v) {
    traced trace("rdomain::arcctilt1");
    const bool separated = v[3].symbol == sym_comma || v[3].symbol == sym_semicolon;
    centre_header_of(v[0], v[2], separated ? v[4].number : v[3].number);
}

void arcr(parse_pde &, parsevalue *v) {
    traced trace("rdomain::arcr");
    v[0].number = v[2].number;
    v[0].where = v[2].where; // where the radius stands, for its complaint
    v[0].character = radius_header;
    v[0].integer = 0;
}

void arccangle(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arccangle");
    domain_work &w = domain_work_of(r);
    const textlocator where = v[2].where;
    const double degrees = rdomain::stageize(r, v[2]);
    const double angle = degrees * per_degree;
    if (!std::isfinite(angle) || std::fabs(angle) > most_pieces * longest_piece)
        Thrower::parse_error(where, "Arc angle out of range");
    if (angle == 0 || w.joint < 1) return;
    // The fewest pieces no longer than longest_piece.
    int32_t pieces = static_cast<int32_t>(std::ceil(std::fabs(angle) / longest_piece));
    if (pieces < 1) pieces = 1;
    while (std::fabs(angle) / pieces > longest_piece)
        ++pieces;
    while (pieces > 1 && std::fabs(angle) / (pieces - 1) <= longest_piece)
        --pieces;
    domainspec &d = rdomain::domain_of(r);
    const dpoint centre{v[0].x, v[0].y};
    for (int32_t i = 0; i < pieces; ++i) {
        const int32_t e = d.edge_list.make_arc_edge(d.joints, w.joint, 0, 0, 3, centre, 0,
                                                    angle / pieces, d.bounds, where);
        rdomain::log_seg(r, e, where);
        w.joint = far_joint(d, e);
        v[0].integer = e;
    }
}

void arcctopoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arcctopoint");
    domain_work &w = domain_work_of(r);
    const int32_t target = v[1].integer;
    if (target == w.joint || target < 1 || w.joint < 1) return;
    domainspec &d = rdomain::domain_of(r);
    const int32_t e = d.edge_list.make_arc_edge(d.joints, w.joint, target, 0, 1, {v[0].x, v[0].y},
                                                0, v[0].number, d.bounds, v[1].where);
    rdomain::log_seg(r, e, v[1].where);
    w.joint = target;
    v[0].integer = e;
}

void arcrtopoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arcrtopoint");
    domain_work &w = domain_work_of(r);
    const int32_t target = v[1].integer;
    if (target < 1 || w.joint < 1) return;
    domainspec &d = rdomain::domain_of(r);
    const double radius = v[0].number;
    // A radius shorter than half the chord is the radius's fault: said where it stands.
    arc_spec probe;
    if (probe.radius_arc(d.joints[w.joint], d.joints[target], radius, d.bounds.fuzz) ==
        arc_fit::too_short)
        Thrower::parse_error(v[0].where, "Radius too small for distance.");
    const int32_t e = d.edge_list.make_arc_edge(d.joints, w.joint, target, 0, 2, {0, 0}, radius, 0,
                                                d.bounds, v[1].where);
    rdomain::log_seg(r, e, v[1].where);
    w.joint = target;
    v[0].integer = e;
}

// The arc goes on from the current joint to the target about the centre of the edge before
// it (the header's centre while there is none), the short way.
void continue_arc(parse_pde &r, parsevalue &segment, int32_t target, const textlocator &where) {
    domain_work &w = domain_work_of(r);
    if (target == w.joint || target < 1 || w.joint < 1) return;
    domainspec &d = rdomain::domain_of(r);
    dpoint centre{segment.x, segment.y};
    const int32_t previous = std::abs(segment.integer);
    if (previous >= 1 && previous <= d.edge_list.count && d.edge_list[previous].is_arc())
        centre = d.edge_list[previous].arc.centre();
    // Only a centre header has a tilt: a radius is no angle.
    const double tilt = segment.character == centre_header ? segment.number : 0;
    const int32_t e = d.edge_list.make_arc_edge(d.joints, w.joint, target, 0, 1, centre, 0, tilt,
                                                d.bounds, where);
    if (std::fabs(d.edge_list[std::abs(e)].arc.sweep) > widest_continuation)
        Thrower::parse_error(where, "BAD ARC: A CONTINUED ARC SWEEPS HALF A TURN OR MORE");
    rdomain::log_seg(r, e, where);
    w.joint = target;
    segment.integer = e;
}

void arctoptop(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arctoptop");
    domain_work &w = domain_work_of(r);
    const int32_t through = v[1].integer, target = v[2].integer;
    v[0].character = 0;
    v[0].number = 0;
    v[0].integer = 0;
    if (through < 1 || target < 1 || w.joint < 1) return;
    domainspec &d = rdomain::domain_of(r);
    const int32_t e = d.edge_list.make_arc_edge(d.joints, w.joint, through, target, 0, {0, 0}, 0, 0,
                                                d.bounds, v[2].where);
    rdomain::log_seg(r, e, v[2].where);
    w.joint = through;
    v[0].integer = e;
    continue_arc(r, v[0], target, v[2].where);
}

void arcstopoint(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::arcstopoint");
    continue_arc(r, v[0], v[1].integer, v[1].where);
}

// How many edges end at the joint, over the whole domain.
int32_t edges_at(const domainspec &d, int32_t joint) {
    int32_t n = 0;
    for (int32_t i = 1; i <= d.edge_list.count; ++i) {
        const edgerec &e = d.edge_list[i];
        n += (e.first == joint) + (e.second == joint);
    }
    return n;
}

// FILLET and BEVEL: the corner at the current joint becomes two joints at its place joined by
// a placeholder edge of the kind and size, which the section's end turns into the arc or the
// cut.
void bevlet(parse_pde &r, double size, int32_t kind, const textlocator &where) {
    traced trace("rdomain::bevlet");
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const int32_t corner = w.joint;
    if (corner < 1 || corner > d.joints.count || w.loop < 1) return;
    const int32_t copy = d.joints.copy_joint(corner);
    // At the corner where the path closed, the path's first edge leaves from the copy.
    if (corner == w.start_joint) {
        if (edges_at(d, corner) != 2) {
            if (FILE *debug = current_context()->debug) d.joints[corner].print(debug);
            Thrower::parse_error(where, "Fillet or Bevel can be applied\nonly to joints with "
                                        "two attached edges");
        }
        // A first entry that runs the other way is an edge of another path reused backwards:
        // it starts at no corner of this one.
        const lvector &entries = d.loops[w.loop].edge_list;
        const int32_t first = entries.length() >= 1 ? entries[1] : 0;
        if (first < 1 || first > d.edge_list.count || d.edge_list[first].first != corner)
            Thrower::parse_error(where, "Joint List inconsistency at Fillet");
        d.edge_list[first].first = copy;
    }
    // A placeholder edge from the corner to its copy holds the corner's kind and size.
    const int32_t e = d.edge_list.new_edge(corner, copy);
    rdomain::log_seg(r, e, where);
    edgerec &placeholder = d.edge_list[e];
    placeholder.flags |= kind;
    placeholder.arc.rx = size;
    w.joint = copy;
    d.joints[corner].bctag = rdomain::merged_tag(r, d.joints[corner].bctag, w.path_bcs[1], where);
}

void fillet(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::fillet");
    const double size = rdomain::stageize(r, v[1]);
    bevlet(r, size, edgeflag::fillet, v[0].where);
}

void bevel(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::bevel");
    const double size = rdomain::stageize(r, v[1]);
    bevlet(r, size, edgeflag::bevel, v[0].where);
}

} // namespace

const pde_handlerrec rdomain_arc_handlers[] = {
    {act_rdomain_arcc, arcc},
    {act_rdomain_arcc1, arcc1},
    {act_rdomain_setradius, setradius},
    {act_rdomain_setdir, setdir},
    {act_rdomain_radtodeg, radtodeg},
    {act_rdomain_arccenter, arccenter},
    {act_rdomain_arcctilt1, arcctilt1},
    {act_rdomain_arcr, arcr},
    {act_rdomain_arccangle, arccangle},
    {act_rdomain_arcctopoint, arcctopoint},
    {act_rdomain_arcrtopoint, arcrtopoint},
    {act_rdomain_arctoptop, arctoptop},
    {act_rdomain_arcstopoint, arcstopoint},
    {act_rdomain_fillet, fillet},
    {act_rdomain_bevel, bevel},
};
const int32_t rdomain_arc_handler_count =
    sizeof(rdomain_arc_handlers) / sizeof(rdomain_arc_handlers[0]);
