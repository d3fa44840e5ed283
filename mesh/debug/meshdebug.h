#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/problempart.h"
#include "graphics/viewpoint.h"
#include "graphics/drawing.h"

class bvector;
class coremesh;

// A picture of a mesh or front debug view: its box, its viewpoint and its strokes, with the
// node positions copied in, so that it can be drawn again (also turned to another viewpoint)
// without the mesh or the front it shows.
struct debugpicture {
    enum class action : uint8_t { color, font, line, label };
    struct stroke {
        action what = action::line;
        palette_color color = palette_color::black; // of a colour change
        int32_t size = 0;                           // of a font change
        dpoint3 from, to;                           // a line's ends; a label's place
        int32_t number = 0;                         // a label's node number
    };

    bool shown = false; // false: nothing to draw
    boundsrec box;
    viewpoint view;
    std::string names[3] = {"PX", "PY", "PZ"}; // of the coordinates, for the box's captions
    int32_t label_face = 0, label_size = 50;   // the font of the node numbers
    std::vector<stroke> strokes;

    // The box set up with its frame and captions, then the strokes, with the view given (the
    // picture's own when null).
    void draw(drawing &picture, const viewpoint *turned = nullptr) const;
    void set_color(palette_color color);
    void set_font(int32_t size);
    void line(const dpoint3 &from, const dpoint3 &to);
    void label(const dpoint3 &at, int32_t number);
};

// The mesh debug view of one run: shows a piece of a mesh in the run's debug drawing and then
// holds the run in the Edit/Continue question (the mesh's pause_quit) until the user answers.
//
// The entry points run on the run's solver thread. What they show is kept as a picture of its
// own, published under a lock: the GUI thread repaints from a copy of it while the solver
// waits in the question, and never reads the mesh, which the solver may change again once
// the question is answered. The problem record owns its run's view as a part.
class meshdebug : public problem_part {
public:
    meshdebug() = default;

    // The run's debug drawing and viewpoint, both lent for the run; without a drawing the
    // views are only kept for repaints.
    void attach(fdrawing *picture, const viewpoint *view);

    // Each entry point forgets the last view, shows the new one, asks the question with the
    // message and forgets the view again.
    // One cell, its neighbours and the cells around its vertices (3D meshes).
    void show_cell(coremesh &mesh, int32_t cell, const char *message);
    // Up to three nodes (the first count of a, b, c) and the cells around them, joined with
    // lines when connect is set.
    void show_nodes(coremesh &mesh, int32_t count, int32_t a, int32_t b, int32_t c, bool connect,
                    const char *message);
    // One cell with a marked segment.
    void show_segment(coremesh &mesh, int32_t cell, const dpoint3 &from, const dpoint3 &to,
                      const char *message);
    // The whole mesh (2D and 3D).
    void show_mesh(coremesh &mesh, const char *message);
    // The whole mesh, with the face edges between marked nodes in magenta (one byte per node).
    void show_marked(coremesh &mesh, const bvector &marks, const char *message);
    // The cells of one group of the whole mesh (one byte per cell): blue for group 2, magenta
    // for group 1.
    void show_groups(coremesh &mesh, const bvector &groups, int32_t group, const char *message);

    // Draw the local or the whole view from what the entry point set, onto the run's drawing,
    // and publish it.
    void show_local();
    void show_all();
    // Forgets the meshes, the selection, the marks and groups, and the published picture.
    void reset();

    // The edges of one tetrahedron by the mesh's basis: each edge from end to end in tet4,
    // piece by piece along its chain of nodes in tet10 and tet20; nothing in other bases.
    static void draw_cell(debugpicture &picture, const coremesh &mesh, int32_t cell);

    // GUI thread: draws a copy of the picture shown now onto a pane; false when no view is
    // shown (the window then draws its own plot).
    bool repaint(drawing &pane) const;
    // GUI thread, while the run waits in the question: draws the view shown now again from
    // another viewpoint onto the run's debug drawing and publishes it; false when no view is
    // shown.
    bool redraw(const viewpoint &view);

private:
    void publish(const debugpicture &picture);
    void frame(debugpicture &picture, const dbox &box) const;

    // What the entry point set; the solver thread's alone.
    coremesh *local_mesh_ = nullptr;
    coremesh *whole_mesh_ = nullptr;
    int32_t cell_ = 0;
    int32_t nodes_[3] = {0, 0, 0};
    int32_t node_count_ = 0;
    bool connect_ = false;
    bool segment_ = false;
    dpoint3 segment_ends_[2];
    const bvector *marks_ = nullptr;
    const bvector *groups_ = nullptr;
    int32_t group_ = 0;
    fdrawing *picture_ = nullptr;
    const viewpoint *view_ = nullptr;

    mutable Mutex lock_;
    debugpicture shown_; // guarded by lock_
};
