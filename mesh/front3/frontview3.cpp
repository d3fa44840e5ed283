// The debug view of the 3D front: a perspective picture of its triangles with the marked
// nodes, the wrappers that show it and pause the run, and the redraw of the GUI thread.

#include "mesh/front3/frontview3.h"

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

// ---- the published picture --------------------------------------------------------------------

void frontview3::publish(const shellpicture &picture) {
    // The copy happens under the lock, so a redraw sees either the whole old picture or the whole
    // new one, never a mix of their strokes.
    MutexLock hold(&lock_, "frontview3::publish");
    published_ = picture;
}

bool frontview3::redraw(drawing &pane, const viewpoint &turned) const {
    // The picture stays published after a wrapper returns; this flag is what then stops redraws
    // from it.
    if (!active.load()) return false;
    shellpicture copy;
    {
        // The lock covers only the copy. Drawing runs after its release, so a slow pane does not
        // hold up a publish by the solver thread.
        MutexLock hold(&lock_, "frontview3::redraw");
        copy = published_;
    }
    if (!copy.shown) return false;
    copy.draw(pane, &turned);
    return true;
}

void frontview3::forget() {
    MutexLock hold(&lock_, "frontview3::forget");
    // A fresh picture has shown false, so redraw returns false until the next publish.
    published_ = shellpicture{};
    last_drawing = nullptr;
}

// ---- the front's view -------------------------------------------------------------------------

namespace {

// Widens the box by a cube of half side s about p: x = 1 with s = 0.5 takes in 0.5 to 1.5. With s
// = 0 only the point itself counts.
void include_cube(boundsrec &box, const dpoint3 &p, double s) {
    box.BOX.include_point(dpoint3{p.x - s, p.y - s, p.z - s});
    box.BOX.include_point(dpoint3{p.x + s, p.y + s, p.z + s});
}

} // namespace

void nodefront3::show_shell(fdrawing &picture) {
    traced trace("nodefront3::show_shell");
    const compmesh &m = *front;
    // Nodes count from 1, so 0 stands for no node. This checks the range only; whether a node is
    // live is tested separately.
    auto valid = [&m](int32_t n) { return n >= 1 && n <= m.NODES; };
    view3.last_drawing = &picture;
    shellpicture shell;
    shell.names[0] = "X";
    shell.names[1] = "Y";
    shell.names[2] = "Z";
    shell.label_face = 1;
    shell.label_size = 80;
    boundsrec &box = shell.box;
    // The box starts inside out, so the first point included sets both corners.
    box.BOX.min = dpoint3{1e300, 1e300, 1e300};
    box.BOX.max = dpoint3{-1e300, -1e300, -1e300};
    // The view box: around the marked node, or the marked nodes, or the whole front.
    const int32_t *P = view3.marks;
    // A single marked node goes before the marked set, and either one zooms the view to its
    // surroundings.
    if (valid(mark_node)) {
        include_cube(box, m.POS[mark_node], m.SCALE[mark_node]);
    } else if (P[0] > 0) {
        for (int32_t i = 0; i < 4; ++i)
            if (valid(P[i])) include_cube(box, m.POS[P[i]], m.SCALE[P[i]]);
    } else if (m.NODES == 0) {
        return;
    } else {
        for (int32_t n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            box.BOX.include_point(m.POS[n]);
            // target_of can be shorter than the node list until node_resize has run; a node beyond
            // its end counts as having no target.
            const int32_t t = n <= target_of.length() ? target_of[n] : 0;
            if (t >= 1 && t <= target->NODES) box.BOX.include_point(target->POS[t]);
        }
    }
    // Still inside out means no point was included. A box flat in x passes here, and the test is
    // repeated once adjust_bounds has had its chance to widen it.
    if (!(box.BOX.min.x < box.BOX.max.x) && !(box.BOX.min.x <= box.BOX.max.x)) return;
    adjust_bounds(box);
    if (!(box.BOX.min.x < box.BOX.max.x)) return;
    if (problem) shell.view = problem->view;
    shell.view.place(box, true);
    const dpoint3 lo = box.BOX.min, hi = box.BOX.max;
    // The label box is the view box extended by its own size on each side: 0 to 10 in x becomes
    // -10 to 20.
    const dpoint3 label_lo{2 * lo.x - hi.x, 2 * lo.y - hi.y, 2 * lo.z - hi.z};
    const dpoint3 label_hi{2 * hi.x - lo.x, 2 * hi.y - lo.y, 2 * hi.z - lo.z};
    if (problem)
        for (int32_t axis = 0; axis < 3; ++axis)
            if (const char *name = problem->coordinate_name(axis + 1)) shell.names[axis] = name;
    // The front's faces, grey when something is marked.
    const bool marked = valid(mark_node) || P[0] > 0;
    shell.set_color(marked ? palette_color::gray75 : palette_color::red);
    const auto &rot = basisfun::tri_rotation;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t g = m.NABOR(c, k);
            // Two faces share an edge, which is drawn from the higher-numbered one only: for faces
            // 3 and 7 it is skipped at 3 and drawn at 7. An edge with no neighbour, where g is 0,
            // is drawn too.
            if (g >= c) continue;
            const int32_t a = m.NODIX(c, rot[k][2]), b = m.NODIX(c, rot[k][3]);
            if (valid(a) && valid(b)) shell.line(m.POS[a], m.POS[b]);
        }
    }
    // The marked node and its neighbours in red.
    if (valid(mark_node)) {
        const int32_t n = mark_node;
        shell.set_color(palette_color::red);
        shell.label(m.POS[n], n);
        lvector nabors;
        m.node_nabors(nabors, n);
        for (int32_t q : nabors) {
            if (!valid(q)) continue;
            shell.line(m.POS[n], m.POS[q]);
            shell.label(m.POS[q], q);
        }
        if (show_targets && n <= nodetarget.length()) {
            shell.set_color(palette_color::green);
            shell.line(m.POS[n], nodetarget[n]);
        }
    }
    // P1 and P4 are the ends of a common edge, P2 and P3 the tips on either side. The common edge
    // comes last, so that its magenta lies over the red.
    if (P[0] > 0 && valid(P[0]) && valid(P[3])) {
        shell.set_color(palette_color::red);
        for (int32_t i : {1, 2})
            if (valid(P[i]) && m.node_live(P[i])) {
                shell.line(m.POS[P[0]], m.POS[P[i]]);
                shell.line(m.POS[P[3]], m.POS[P[i]]);
            }
        if (view3.mark_line && valid(P[1]) && valid(P[2])) {
            shell.set_color(palette_color::black);
            shell.line(m.POS[P[1]], m.POS[P[2]]);
        }
        shell.set_color(palette_color::magenta);
        shell.line(m.POS[P[0]], m.POS[P[3]]);
    }
    // Node numbers inside the label box.
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3 &p = m.POS[n];
        if (p.x >= label_lo.x && p.x <= label_hi.x && p.y >= label_lo.y && p.y <= label_hi.y &&
            p.z >= label_lo.z && p.z <= label_hi.z)
            shell.label(p, n);
    }
    // Set only when all strokes are in; the early returns above publish nothing.
    shell.shown = true;
    view3.publish(shell);
    shell.draw(picture);
    picture.swap();
}

void nodefront3::view_pause(const char *message, bool force) {
    // The picture is drawn even when the switch then lets the run go on without a pause.
    if (debug_picture) show_shell(*debug_picture);
    if (!force && debug_switch(dbs_linkhalt) == 0) return;
    if (problem)
        problem->pause_quit(message ? message : "", true);
    else
        log_text(message ? message : "");
}

void nodefront3::debug_shell(int32_t node, const char *message, bool force) {
    // Raised before the picture is made and lowered after the pause, so the GUI thread can redraw
    // throughout the question.
    view3.active = true;
    mark_node = node;
    view_pause(message, force);
    mark_node = 0;
    // Clearing P1 is enough to drop the whole set, since show_shell looks at the other marks only
    // when P1 is positive.
    view3.marks[0] = 0;
    view3.active = false;
}

void nodefront3::show_nodes(int32_t p1, int32_t p2, int32_t p3, int32_t p4, const char *message,
                            bool flag, bool force) {
    view3.active = true;
    view3.marks[0] = p1;
    view3.marks[1] = p2;
    view3.marks[2] = p3;
    view3.marks[3] = p4;
    view3.mark_line = flag;
    view_pause(message, force);
    mark_node = 0;
    view3.marks[0] = 0;
    view3.active = false;
}

// Unlike view_pause, this ignores the debug switch: force alone decides whether the message is
// put.
void nodefront3::show_front(const char *message, bool force) {
    view3.active = true;
    if (debug_picture) show_shell(*debug_picture);
    if (force) {
        if (problem)
            problem->pause_quit(message ? message : "", true);
        else
            log_text(message ? message : "");
    }
    view3.active = false;
}

bool nodefront3::redraw_shell(drawing &pane, const viewpoint &turned) const {
    return view3.redraw(pane, turned);
}
