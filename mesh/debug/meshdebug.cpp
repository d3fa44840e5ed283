/*
 * Records parts of a mesh as a list of strokes and replays that list on a drawing while the user
 * is asked a question. Each entry point clears the old selection, stores the new one, has
 * show_local or show_all build a picture, and then calls the mesh's pause_quit. Building ends in
 * publish, which draws the picture and keeps a copy in shown_. The redraw and repaint methods
 * replay that copy, so they need neither the mesh nor the selection. The mutex guards shown_, not
 * the selection fields.
 */
#include "mesh/debug/meshdebug.h"

#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/geometry/rangeinfo.h"
#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"

// ---- the picture ------------------------------------------------------------------------------

void debugpicture::set_color(palette_color color) {
    stroke s;
    s.what = action::color;
    s.color = color;
    strokes.push_back(s);
}

void debugpicture::set_font(int32_t size) {
    stroke s;
    s.what = action::font;
    s.size = size;
    strokes.push_back(s);
}

void debugpicture::line(const dpoint3 &from, const dpoint3 &to) {
    stroke s;
    s.what = action::line;
    s.from = from;
    s.to = to;
    strokes.push_back(s);
}

void debugpicture::label(const dpoint3 &at, int32_t number) {
    stroke s;
    s.what = action::label;
    // A label has one position, kept in the field that holds the start of a line.
    s.from = at;
    s.number = number;
    strokes.push_back(s);
}

// Replays the strokes in the order they were recorded. A colour or font stroke holds until the
// next one of its kind, so reordering strokes changes how later lines and labels look. A viewpoint
// passed in replaces the picture's own for this call only.
void debugpicture::draw(drawing &picture, const viewpoint *turned) const {
    if (!shown) return;
    picture.select_list(drawing::grid_list);
    picture.set_box3d(box, 0, false, false, 1.1);
    // The drawing resolves the viewpoint on the box in place: a copy keeps the picture's own.
    viewpoint resolved = turned ? *turned : view;
    picture.set_view(resolved);
    rangeinfo window;
    window.xmin = box.BOX.min.x;
    window.ymin = box.BOX.min.y;
    window.xmax = box.BOX.max.x;
    window.ymax = box.BOX.max.y;
    picture.set_window(window, false);
    // Text settings follow the frame, which sets its own.
    picture.draw_box3d(box, box.BOX.min.z, box.BOX.max.z, names[0].c_str(), names[1].c_str(),
                       names[2].c_str());
    picture.set_textcenter(0.5, 0.5);
    picture.set_font(label_face, label_size, 0, 0);
    // The longest 32-bit number, -2147483648, takes 11 characters and the terminator, so 16 are
    // enough.
    char text[16];
    for (const stroke &s : strokes) {
        switch (s.what) {
        case action::color:
            picture.set_color(picture.color_index(s.color));
            break;
        case action::font:
            picture.set_font(label_face, s.size, 0, 0);
            break;
        case action::line:
            picture.line3(s.from, s.to);
            break;
        case action::label:
            snprintf(text, sizeof text, "%d", s.number);
            picture.text3_at(s.from, text);
            break;
        }
    }
}

// ---- the view ---------------------------------------------------------------------------------

namespace {

// Node numbers start at 1. Callers test with this before they index POS, so an empty slot holding
// 0 is skipped.
bool valid_node(const coremesh &m, int32_t node) {
    return node >= 1 && node <= m.NODES;
}

void node_line(debugpicture &picture, const coremesh &m, int32_t a, int32_t b) {
    if (valid_node(m, a) && valid_node(m, b)) picture.line(m.POS[a], m.POS[b]);
}

} // namespace

// Both pointers are kept, not copied, so their targets must outlive their use here. Either may be
// null: without a drawing, publish only stores the picture for repaint, and without a view the
// picture keeps its default one.
void meshdebug::attach(fdrawing *picture, const viewpoint *view) {
    picture_ = picture;
    view_ = view;
}

// Draws the six edges of a tetrahedron, each as one, two or three straight pieces depending on how
// many nodes the basis puts on an edge. Any other basis draws nothing.
void meshdebug::draw_cell(debugpicture &picture, const coremesh &mesh, int32_t cell) {
    if (cell < 1 || cell > mesh.NCELLS) return;
    int32_t pieces;
    switch (mesh.basis) {
    case basisfun::tet4:
        pieces = 1;
        break;
    case basisfun::tet10:
        pieces = 2;
        break;
    case basisfun::tet20:
        pieces = 3;
        break;
    default:
        return;
    }
    for (int32_t e = 1; e <= 6; ++e) {
        if (pieces == 1) {
            // Entries 1 and 3 of a tet10 chain are the corners and entry 2 is the node between
            // them, so a four-node cell uses just the outer two.
            const int32_t *ends = basisfun::tet10_edges[e];
            node_line(picture, mesh, mesh.NODIX(cell, ends[1]), mesh.NODIX(cell, ends[3]));
            continue;
        }
        const int32_t *chain = pieces == 2 ? basisfun::tet10_edges[e] : basisfun::tet20_edges[e];
        // A chain has one node more than it has pieces: with two pieces the lines are 1-2 and 2-3,
        // with three also 3-4.
        for (int32_t j = 1; j <= pieces; ++j)
            node_line(picture, mesh, mesh.NODIX(cell, chain[j]), mesh.NODIX(cell, chain[j + 1]));
    }
}

// Call it once the box is complete, and before publish: draw, redraw and repaint ignore a picture
// whose shown flag is not set.
void meshdebug::frame(debugpicture &picture, const dbox &box) const {
    picture.shown = true;
    picture.box.BOX = box;
    adjust_bounds(picture.box);
    if (view_) picture.view = *view_;
}

void meshdebug::publish(const debugpicture &picture) {
    // Drawn before it counts as shown: a redraw from the GUI thread draws on the same
    // drawing, and only while a view is shown.
    if (picture_) {
        picture.draw(*picture_);
        picture_->swap();
    }
    MutexLock hold(&lock_, "meshdebug::publish");
    shown_ = picture;
}

// Builds the close-up of one cell or of up to three nodes; a cell number above 0 takes precedence
// over the nodes. Surroundings are recorded first and the selection last, so that the selection's
// colour ends up on top where edges coincide.
void meshdebug::show_local() {
    traced trace("meshdebug::show_local");
    if (!local_mesh_) return;
    const coremesh &m = *local_mesh_;
    // The selected nodes and the two colours.
    int32_t selected[4] = {0, 0, 0, 0};
    int32_t count = 0;
    palette_color main = palette_color::red, around = palette_color::red;
    if (cell_ > 0) {
        if (cell_ > m.NCELLS) return;
        // The column limit keeps a mesh with fewer than four nodes per cell from being read past
        // its row.
        for (int32_t k = 1; k <= 4 && k <= m.NODIX.cols(); ++k)
            selected[count++] = m.NODIX(cell_, k);
        around = palette_color::gray75;
    } else {
        count = node_count_;
        for (int32_t k = 0; k < count; ++k)
            selected[k] = nodes_[k];
        if (count == 0) return;
        if (count > 1 && connect_) around = palette_color::gray75;
    }
    // The box of the selected nodes.
    debugpicture picture;
    // The box starts inside out, so the first point included sets both of its corners.
    dbox box{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
    for (int32_t k = 0; k < count; ++k)
        if (valid_node(m, selected[k])) box.include_point(m.POS[selected[k]]);
    frame(picture, box);
    // The nodes around the selected ones.
    lvector around_nodes, nabors;
    for (int32_t k = 0; k < count; ++k) {
        if (!valid_node(m, selected[k])) continue;
        m.node_nabors(nabors, selected[k]);
        for (int32_t n : nabors) {
            // A selected node that neighbours another selected one is left out here, because it
            // gets its own larger label further down.
            bool chosen = false;
            for (int32_t j = 0; j < count; ++j)
                chosen = chosen || selected[j] == n;
            if (!chosen) around_nodes.enlist(n);
        }
    }
    // The cells around them.
    picture.set_color(around);
    // A cell that touches several selected nodes is recorded once for each of them; the repeated
    // lines coincide.
    for (int32_t k = 0; k < count; ++k)
        if (valid_node(m, selected[k]))
            for (int32_t c : m.NODECELLS[selected[k]])
                draw_cell(picture, m, c);
    // The cell with its neighbours, or the nodes joined.
    if (cell_ > 0) {
        picture.set_color(palette_color::green);
        for (int32_t k = 1; k <= 4 && k <= m.NABOR.cols(); ++k)
            if (m.NABOR(cell_, k) > 0) draw_cell(picture, m, m.NABOR(cell_, k));
        picture.set_color(main);
        draw_cell(picture, m, cell_);
    } else if (connect_) {
        picture.set_color(main);
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = i + 1; j < count; ++j)
                node_line(picture, m, selected[i], selected[j]);
    }
    // Node numbers, the selected ones larger.
    for (int32_t n : around_nodes)
        picture.label(m.POS[n], n);
    picture.set_font(40);
    for (int32_t k = 0; k < count; ++k)
        if (valid_node(m, selected[k])) picture.label(m.POS[selected[k]], selected[k]);
    if (segment_) {
        picture.set_color(palette_color::blue);
        picture.line(segment_ends_[0], segment_ends_[1]);
    }
    publish(picture);
}

// Draws the edges between the corner nodes of the live cells, limited to one group if one is
// chosen. Nodes along the edges are not used, so curved cells appear straight.
void meshdebug::show_all() {
    traced trace("meshdebug::show_all");
    if (!whole_mesh_) return;
    const coremesh &m = *whole_mesh_;
    // The loop below reads three corners per cell, which a 1D mesh does not have.
    if (m.NODES < 1 || m.dimension < 2) return;
    debugpicture picture;
    dbox box{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
    for (int32_t n = 1; n <= m.NODES; ++n)
        box.include_point(m.POS[n]);
    frame(picture, box);
    // Group 0 means no filter, so the whole mesh is drawn in gray.
    bool grouped = groups_ && group_ != 0;
    palette_color color = palette_color::gray75;
    if (grouped && group_ == 2) color = palette_color::blue;
    if (grouped && group_ == 1) color = palette_color::magenta;
    picture.set_color(color);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        // The length is tested before the entry is read; a cell beyond the end of the list belongs
        // to no group.
        if (grouped && (c > groups_->length() || (*groups_)[c] != group_)) continue;
        int32_t v1 = m.NODIX(c, 1), v2 = m.NODIX(c, 2), v3 = m.NODIX(c, 3);
        node_line(picture, m, v1, v2);
        node_line(picture, m, v2, v3);
        node_line(picture, m, v3, v1);
        // A triangle is finished after three edges; a tetrahedron needs three more, to its fourth
        // corner.
        if (m.dimension < 3) continue;
        int32_t v4 = m.NODIX(c, 4);
        node_line(picture, m, v1, v4);
        node_line(picture, m, v2, v4);
        node_line(picture, m, v3, v4);
    }
    if (marks_ && m.dimension == 3) {
        picture.set_color(palette_color::magenta);
        // A node beyond the end of the marks counts as unmarked.
        auto marked = [this, &m](int32_t n) {
            return valid_node(m, n) && n <= marks_->length() && (*marks_)[n] != 0;
        };
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t f = 1; f <= 4; ++f) {
                const int32_t *face = basisfun::tet_faces[f];
                for (int32_t k = 1; k <= 3; ++k) {
                    // The index k % 3 + 1 gives 2, 3, 1 for k = 1, 2, 3, so the last edge closes
                    // the face.
                    int32_t a = m.NODIX(c, face[k]), b = m.NODIX(c, face[k % 3 + 1]);
                    if (marked(a) && marked(b)) node_line(picture, m, a, b);
                }
            }
    }
    publish(picture);
}

// Clears the selection and the published picture but keeps the attached drawing and view. The
// segment's ends may stay, since they are read only while segment_ is set.
void meshdebug::reset() {
    local_mesh_ = whole_mesh_ = nullptr;
    cell_ = 0;
    node_count_ = 0;
    nodes_[0] = nodes_[1] = nodes_[2] = 0;
    connect_ = segment_ = false;
    marks_ = groups_ = nullptr;
    group_ = 0;
    MutexLock hold(&lock_, "meshdebug::reset");
    shown_ = debugpicture();
}

// Stores the new viewpoint in the published picture, so a later repaint uses it too. The lock is
// held while drawing, which makes publish and reset wait before they replace the picture. True
// means a picture is shown, even if no drawing is attached.
bool meshdebug::redraw(const viewpoint &view) {
    traced trace("meshdebug::redraw");
    MutexLock hold(&lock_, "meshdebug::redraw");
    if (!shown_.shown) return false;
    shown_.view = view;
    if (picture_) {
        shown_.draw(*picture_);
        picture_->swap();
    }
    return true;
}

// Copies the picture under the lock and draws the copy after releasing it, so a slow pane does not
// hold up publish or reset. False tells the caller that nothing was drawn.
bool meshdebug::repaint(drawing &pane) const {
    debugpicture copy;
    {
        MutexLock hold(&lock_, "meshdebug::repaint");
        copy = shown_;
    }
    if (!copy.shown) return false;
    copy.draw(pane);
    return true;
}

// ---- the entry points -------------------------------------------------------------------------

namespace {

// Ends the view however the question ends: a picture left published would be repainted over
// the window's own plot for the rest of the run.
struct forget_after {
    meshdebug &view;
    ~forget_after() { view.reset(); }
};

} // namespace

void meshdebug::show_cell(coremesh &mesh, int32_t cell, const char *message) {
    traced trace("meshdebug::show_cell");
    reset();
    local_mesh_ = &mesh;
    cell_ = cell;
    // Made before the drawing starts, so an exception from show_local clears the view as well.
    forget_after guard{*this};
    show_local();
    mesh.pause_quit(message);
}

void meshdebug::show_nodes(coremesh &mesh, int32_t count, int32_t a, int32_t b, int32_t c,
                           bool connect, const char *message) {
    traced trace("meshdebug::show_nodes");
    reset();
    local_mesh_ = &mesh;
    const int32_t given[3] = {a, b, c};
    // The count is held to 0..3, the size of the array: 5 becomes 3 and -2 becomes 0. With 0
    // nothing is published, but the question is still asked.
    node_count_ = count < 0 ? 0 : count > 3 ? 3 : count;
    for (int32_t k = 0; k < node_count_; ++k)
        nodes_[k] = given[k];
    connect_ = connect;
    forget_after guard{*this};
    show_local();
    mesh.pause_quit(message);
}

// The segment is drawn over the close-up of the given cell. If the cell number is not in the mesh,
// show_local returns early and the segment is not shown either.
void meshdebug::show_segment(coremesh &mesh, int32_t cell, const dpoint3 &from, const dpoint3 &to,
                             const char *message) {
    traced trace("meshdebug::show_segment");
    reset();
    local_mesh_ = &mesh;
    cell_ = cell;
    segment_ = true;
    segment_ends_[0] = from;
    segment_ends_[1] = to;
    forget_after guard{*this};
    show_local();
    mesh.pause_quit(message);
}

void meshdebug::show_mesh(coremesh &mesh, const char *message) {
    traced trace("meshdebug::show_mesh");
    reset();
    whole_mesh_ = &mesh;
    forget_after guard{*this};
    show_all();
    mesh.pause_quit(message);
}

// The marks are indexed by node and kept by pointer until this call returns. They add magenta
// edges in 3D only; a 2D mesh is drawn plain.
void meshdebug::show_marked(coremesh &mesh, const bvector &marks, const char *message) {
    traced trace("meshdebug::show_marked");
    reset();
    whole_mesh_ = &mesh;
    marks_ = &marks;
    forget_after guard{*this};
    show_all();
    mesh.pause_quit(message);
}

// The groups are indexed by cell. Group 1 is drawn in magenta, group 2 in blue and other groups in
// gray.
void meshdebug::show_groups(coremesh &mesh, const bvector &groups, int32_t group,
                            const char *message) {
    traced trace("meshdebug::show_groups");
    reset();
    whole_mesh_ = &mesh;
    groups_ = &groups;
    group_ = group;
    forget_after guard{*this};
    show_all();
    mesh.pause_quit(message);
}
