/*
 * Finds, creates, copies and prints the joints of a domain, and turns their spacing into the
 * distance under which two points count as one. The get_joint calls search first and, when nothing
 * matches, widen the bounds and append through new_joint, which numbers the record. They compare
 * against bounds.axisgridlock, which set_tolerance fills, so the tolerance in force decides
 * whether a point reuses a joint. Joint numbers start at 1, which leaves 0 free to mean that none
 * was found.
 */
#include "domain/records/jointvec.h"

#include <cmath>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"
#include "problem/pderec.h"

// ---- jointrec ----

bool jointrec::near_point(const dpoint3 &p, const dpoint3 &t) const {
    // The test is a box, not a sphere: with tolerances of 0.001 a point off by 0.0009 on all three
    // axes matches, though it lies about 0.00156 away. A zero tolerance demands equal coordinates
    // on that axis.
    return std::fabs(p.x - position.x) <= t.x && std::fabs(p.y - position.y) <= t.y &&
           std::fabs(p.z - position.z) <= t.z;
}

int32_t jointrec::has_edge(int32_t edge) const {
    return edge_list.find(edge) > 0 ? edge : 0;
}

int32_t jointrec::has_face(int32_t face) const {
    return face_list.find(face) > 0 ? face : 0;
}

namespace {

void print_number_item(FILE *file, const char *format, double value) {
    bstring text;
    text.from_double(value);
    // The format must hold exactly one %s. A null pointer there would be undefined, hence the
    // empty string.
    fprintf(file, format, text.text ? text.text : "");
}

void print_counted_list(FILE *file, const char *label, const lvector &list) {
    if (list.length() == 0) return;
    fprintf(file, "%5d %s: ", list.length(), label);
    for (int32_t v : list)
        fprintf(file, "%5d", v);
    fprintf(file, "\n");
}

// Each word brings its own leading space, so that plain and unspaced joints leave nothing behind
// on the line.
const char *kind_word(int32_t kind) {
    switch (kind) {
    case jointkind::fillet:
        return " fillet";
    case jointkind::bevel:
        return " bevel";
    case jointkind::fixpoint:
        return " fixpoint";
    case jointkind::fixpoint3:
        return " fixpoint3";
    case jointkind::spline:
        return " spline";
    default:
        return "";
    }
}

} // namespace

void jointrec::print(FILE *file) const {
    traced trace("jointrec::print");
    fprintf(file, "Joint%5d", number);
    print_number_item(file, " x=%s", position.x);
    print_number_item(file, " y=%s", position.y);
    print_number_item(file, " z=%s ", position.z);
    fprintf(file, " base=%d", base);
    // A dead joint's line ends here; its tag, periodic links and lists are not dumped.
    if (!live) {
        fprintf(file, "  DEAD\n");
        return;
    }
    fprintf(file, " BCTAG=%d", bctag);
    if (periodic > 0) fprintf(file, " periodic=%d", periodic);
    if (pimage > 0) fprintf(file, " pimage=%d", pimage);
    if (rimage > 0) fprintf(file, " rimage=%d", rimage);
    fprintf(file, "%s\n", kind_word(kind));
    print_counted_list(file, "Edges", edge_list);
    print_counted_list(file, "Faces", face_list);
    print_counted_list(file, "Regions", region_list);
}

// ---- jointvec ----

int32_t jointvec::new_joint(const dpoint3 &p) {
    traced trace("jointvec::new_joint");
    int32_t n = append_record();
    jointrec &j = *items[n];
    j.position = p;
    // A joint starts as its own base, and copy_joint then overwrites that with the source's base.
    // If joint 3 is copied to 7 and 7 to 9, both copies have base 3.
    j.number = j.base = n;
    j.live = 1;
    j.kind = jointkind::plain;
    return n;
}

int32_t jointvec::new_joint(double x, double y, double z) {
    return new_joint(dpoint3{x, y, z});
}

int32_t jointvec::new_joint(double x, double y) {
    return new_joint(dpoint3{x, y, 0});
}

// A list without an owner matches by default; an owner whose feature induction is zero or negative
// makes the get_joint calls add a new joint even on top of an existing one.
bool jointvec::matching_on() const {
    return !owner || owner->feature_induction > 0;
}

int32_t jointvec::find_joint2(double x, double y, const dpoint3 &t) const {
    // A node point placed in space in a layered domain is no point of the plan: taken for
    // the corner of an outline below it, it would carry its kind and conditions up the
    // vertical line through every layer.
    const bool layered = owner && owner->dimension == 3;
    for (int32_t i = 1; i <= count; ++i) {
        if (layered && items[i]->kind == jointkind::fixpoint3) continue;
        const dpoint3 &q = items[i]->position;
        // Heights are not compared, so of several joints standing above each other the lowest
        // number is returned.
        if (std::fabs(x - q.x) <= t.x && std::fabs(y - q.y) <= t.y) return i;
    }
    return 0;
}

int32_t jointvec::find_joint3(const dpoint3 &p, const dpoint3 &t) const {
    for (int32_t i = 1; i <= count; ++i)
        if (items[i]->near_point(p, t)) return i;
    return 0;
}

int32_t jointvec::get_joint2(double x, double y, boundsrec &bounds) {
    traced trace("jointvec::get_joint2");
    // A joint that matches one already there is that joint.
    if (matching_on()) {
        int32_t found = find_joint2(x, y, bounds.axisgridlock);
        if (found) return found;
    }
    // Reached only when nothing matched: a reused joint leaves the bounds as they were, even if
    // the requested point lies slightly outside them.
    check_bounds(bounds, x, y);
    return new_joint(x, y, 0);
}

int32_t jointvec::get_joint3(const dpoint3 &p, boundsrec &bounds) {
    traced trace("jointvec::get_joint3");
    if (matching_on()) {
        // Unlike the plan search, this one compares z as well and does not pass over fixpoint3
        // joints.
        int32_t found = find_joint3(p, bounds.axisgridlock);
        if (found) return found;
    }
    check_bounds(bounds, p);
    return new_joint(p);
}

int32_t jointvec::get_joint3(double x, double y, double z, boundsrec &bounds) {
    return get_joint3(dpoint3{x, y, z}, bounds);
}

int32_t jointvec::copy_joint(int32_t joint) {
    // The record stays where it is when the pointer array grows.
    return copy_joint(*items[joint]);
}

int32_t jointvec::copy_joint(const jointrec &source) {
    traced trace("jointvec::copy_joint");
    int32_t n = new_joint(source.position);
    jointrec &copy = *items[n];
    copy.bctag = source.bctag;
    copy.base = source.base;
    copy.periodic = source.periodic;
    copy.pimage = source.pimage;
    copy.where = source.where;
    copy.kind = source.kind;
    // Must follow new_joint, which marks the record live: a copy of a dead joint is dead too. The
    // name, rimage and the edge, face and region lists are not carried over.
    copy.live = source.live;
    return n;
}

// d2 must be positive, since the logarithm of zero has no finite value to convert to an integer. A
// spacing of 2.5 (d2 = 6.25) gives log10(2.5e-5), about -4.6, which is cut to -4 and yields 1e-4.
double spacing_tolerance(double d2) {
    // Truncation toward zero of the quotient of logarithms, not a rounded log10: joints 10
    // apart give -3.999999999999999 and so 1e-3.
    double k = std::log(1e-5 * std::sqrt(d2)) / std::log(10.0);
    return power10(int16_t(k));
}

void jointvec::set_tolerance(boundsrec &bounds) {
    traced trace("jointvec::set_tolerance");
    if (owner && owner->problem) given_merge_distances(bounds, owner->problem->select.domain);
    if (count <= 1) {
        // With no pair to measure, only the point tolerance is zeroed; this return comes before
        // the per-axis distances are assigned.
        bounds.gridlock = 0;
        return;
    }
    // The smallest spacing between joints sets the merge distance.
    double smallest = 1e300;
    bool spaced = false;
    // Each pair is visited once, so the cost grows with the square of the count: 100 joints make
    // 4950 pairs. Dead joints take part as well.
    for (int32_t i = 1; i < count; ++i) {
        const jointrec &a = *items[i];
        if (a.kind == jointkind::unspaced) continue;
        for (int32_t j = i + 1; j <= count; ++j) {
            const jointrec &b = *items[j];
            if (b.kind == jointkind::unspaced) continue;
            double d2 = a.position.distance2(b.position);
            // Coincident joints are passed over because a zero spacing would break the logarithm
            // in spacing_tolerance. Squared distances suffice for comparing; the root is taken
            // once, at the end.
            if (d2 > 0 && d2 < smallest) {
                smallest = d2;
                spaced = true;
            }
        }
    }
    // Joints that all coincide have no spacing: like a single joint, no tolerance (the
    // start value would give 10^144).
    if (!spaced) {
        bounds.gridlock = 0;
        return;
    }
    bounds.gridlock = spacing_tolerance(smallest);
    // A merge distance the user gave wins.
    if (bounds.gridlock_set > 0) bounds.gridlock = bounds.gridlock_set;
    const dpoint3 &given = bounds.axisgridlock_set;
    // Each axis falls back on its own: a given (0.01, 0, 0) with a point tolerance of 1e-4 results
    // in (0.01, 1e-4, 1e-4).
    bounds.axisgridlock.x = given.x > 0 ? given.x : bounds.gridlock;
    bounds.axisgridlock.y = given.y > 0 ? given.y : bounds.gridlock;
    bounds.axisgridlock.z = given.z > 0 ? given.z : bounds.gridlock;
}

void jointvec::release() {
    traced trace("jointvec::release");
    free_all();
}

void note_moved_point(const jointrec &point, const dpoint3 &from, const dpoint3 &to,
                      bool in_space) {
    // A %g number takes at most 13 characters, so three of them with their punctuation fit easily.
    char was[120], now[120];
    if (in_space) {
        snprintf(was, sizeof was, "(%g,%g,%g)", from.x, from.y, from.z);
        snprintf(now, sizeof now, "(%g,%g,%g)", to.x, to.y, to.z);
    } else {
        snprintf(was, sizeof was, "(%g,%g)", from.x, from.y);
        snprintf(now, sizeof now, "(%g,%g)", to.x, to.y);
    }
    const char *holds = point.bctag > 0
                            ? "the point's own conditions hold there, not the boundary's"
                            : "the boundary's conditions hold there";
    char text[500];
    // A line number of 0 or less means the point has no known script place, and the message then
    // leaves the place out.
    if (point.where.line > 0)
        snprintf(text, sizeof text,
                 "NODE POINT at Line %d Col %d lies within the merge distance of a boundary: moved "
                 "from %s onto it at %s; %s\n",
                 point.where.line, point.where.column, was, now, holds);
    else
        snprintf(text, sizeof text,
                 "NODE POINT lies within the merge distance of a boundary: moved from %s onto it "
                 "at %s; %s\n",
                 was, now, holds);
    note_in_logs(text);
}
