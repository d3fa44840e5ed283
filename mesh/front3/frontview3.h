#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/mutex.h"
#include "graphics/drawing.h"
#include "graphics/viewpoint.h"
#include "mesh/debug/meshdebug.h"

// The picture of the 3D front's debug view: the strokes of the mesh debug view's picture, so
// that it can be drawn again (turned to another viewpoint) without the front.
using shellpicture = debugpicture;

// What the 3D front's debug view keeps between its pictures: the marks of the node set, the
// drawing last used, and the last picture, published under a lock. The GUI thread redraws
// from a copy of that picture, and only while a view is active (from the start of a wrapper
// until it returns, which spans its pause): it never reads the front, which the solver thread
// changes again once the pause is answered.
class frontview3 {
public:
    int32_t marks[4] = {0, 0, 0, 0}; // P1..P4 of the marked node set; P1 = 0 none
    bool mark_line = false;          // the line from P2 to P3 is wanted
    drawing *last_drawing = nullptr; // lent: the drawing of the last picture
    std::atomic<bool> active{false};

    // Publishes a new picture.
    void publish(const shellpicture &picture);
    // The last picture drawn again onto the pane with its viewpoint, when a view is active;
    // whether anything was drawn. Runs on the GUI thread.
    bool redraw(drawing &pane, const viewpoint &turned) const;
    // Forgets the last picture.
    void forget();

private:
    mutable Mutex lock_;
    shellpicture published_;
};
