/*
 * Creates edge records, prints them for diagnosis and rebuilds the links from joints back to
 * edges. An edge's number is its slot in the list, counted from 1, and joints refer to edges by
 * that number. The links start in the edges, which name their end joints; joinings derives each
 * joint's edge list from them, so it has to run again once ends or numbers have changed.
 */
#include "domain/records/edges.h"

#include "baselib/runtime/tbtable.h"
#include "expr/trees/tree.h"

// ---- edgerec ----

edgerec::~edgerec() {
    for (tree *&t : expressions)
        trees::destroy_tree(t);
}

namespace {

const char *shape_name(int32_t shape) {
    // The names stand in the order of the edgeshape codes, so code 2 gives "erc". A new shape
    // needs an entry here and a new upper bound in the test below.
    static const char *const names[] = {"line", "arc", "erc", "cubic", "vline", "eqn"};
    return shape >= edgeshape::line && shape <= edgeshape::eqn ? names[shape] : "?";
}

// " label=(a,b,c)" for a list that is not empty.
template <class List> void print_group(FILE *file, const char *label, const List &list) {
    // An empty list has no entry 1 to print. With label "base" and entries 4 and 7 the output is "
    // base=(4,7)".
    if (list.length() == 0) return;
    fprintf(file, " %s=(%d", label, int(list[1]));
    for (int32_t i = 2; i <= list.length(); ++i)
        fprintf(file, ",%d", int(list[i]));
    fprintf(file, ")");
}

void print_counted_list(FILE *file, const char *label, const lvector &list) {
    if (list.length() == 0) return;
    fprintf(file, "%5d %s: ", list.length(), label);
    for (int32_t v : list)
        fprintf(file, "%5d", v);
    fprintf(file, "\n");
}

} // namespace

void edgerec::print(FILE *file) const {
    traced trace("edges::print");
    fprintf(file, "Edge %5d  Joints %4d to %4d ", number, first, second);
    // A dead edge gets one short line, naming the edge it was merged into if there is one; its
    // geometry and lists are not printed.
    if (!is_live()) {
        if (merge > 0)
            fprintf(file, " MERGE %d\n", merge);
        else
            fprintf(file, "DEAD\n");
        return;
    }
    fprintf(file, "BCTAG=%d ", bctag);
    fprintf(file, " type=%s ", shape_name(shape));
    print_group(file, "base", bases);
    print_group(file, "bloops", bloops);
    if (layer > 0) fprintf(file, " layer=%d", layer);
    if (sheet > 0) fprintf(file, " sheet=%d", sheet);
    bstring text;
    text.from_double(length);
    // The text pointer may be null, which %s must not be given.
    fprintf(file, " length=%s regions=(", text.text ? text.text : "");
    for (int32_t r : regions)
        fprintf(file, "%d ", r);
    fprintf(file, ")");
    if (spaces.length() > 0) {
        print_group(file, "spaces", spaces);
        fprintf(file, " ");
    }
    if (name.length > 0) fprintf(file, " name=%s", name.text);
    // An edge with a region on one side only is part of the outer boundary.
    if (flags & edgeflag::feature)
        fprintf(file, " feature");
    else if ((left_region > 0) != (right_region > 0))
        fprintf(file, " external");
    else
        fprintf(file, " interior");
    if (periodic > 0) fprintf(file, " periodic=%d", periodic);
    if (pimage > 0) fprintf(file, " pimage=%d", pimage);
    if (rimage > 0) fprintf(file, " rimage=%d", rimage);
    if (flags & edgeflag::jump) fprintf(file, " jump");
    if (merge > 0) fprintf(file, " merge %d\n", merge);
    fprintf(file, "\n");
    // Both circular and elliptic arcs count here. The tilt is printed only when the arc is marked
    // as tilted.
    if (is_arc()) {
        fprintf(file, "      center=(%g,%g) rad=(%g,%g) ang=%g dang=%g", arc.cx, arc.cy, arc.rx,
                arc.ry, arc.start, arc.sweep);
        if (arc.tilted) fprintf(file, " tilt=(%g,%g)", arc.tilt_cos, arc.tilt_sin);
        fprintf(file, "\n");
    }
    print_counted_list(file, "Faces", faces);
    print_counted_list(file, "Regions", regions);
}

// ---- edges ----

edges::edges() {
    scratch.create(5, 5);
}

int32_t edges::new_edge(int32_t first, int32_t second) {
    traced trace("edges::new_edge");
    // The record is fetched through the slot number append_record returns, and that same number
    // becomes the edge's own.
    int32_t n = append_record();
    edgerec &e = *items[n];
    e.number = n;
    // A new edge is its own base, so the list of edges it descends from is not empty.
    e.bases.enlist(n);
    e.first = first;
    e.second = second;
    e.shape = edgeshape::line;
    e.flags &= ~edgeflag::curved;
    e.name.assign("");
    // Without this bit the edge counts as dead: print would report DEAD and the domain's BC query
    // would return 0.
    e.flags |= edgeflag::live;
    return n;
}

void edges::release() {
    traced trace("edges::release");
    free_all();
}

int32_t edges::if_face(const edgerec &e, int32_t face) {
    // The search result only decides whether the face is present; what comes back is the face
    // number itself, not its place in the list.
    return e.faces.find(face) > 0 ? face : 0;
}

void edges::joinings(jointvec &joints) const {
    traced trace("edges::joinings");
    // The lists are emptied first because the second loop only adds; otherwise links to edges that
    // have moved or gone would remain.
    for (int32_t j = 1; j <= joints.count; ++j)
        joints[j].edge_list.resize(0, 0);
    for (int32_t i = 1; i <= count; ++i) {
        const edgerec &e = *items[i];
        // End 0 means no joint and is skipped, as joints count from 1. An edge 3 from joint 1 to
        // joint 2 enters the lists of both. Ends must not exceed joints.count.
        if (e.first > 0) joints[e.first].edge_list.insert_sorted(i);
        if (e.second > 0) joints[e.second].edge_list.insert_sorted(i);
    }
}
