// Edges drawn into the pictures of the debug views.

#include "baselib/runtime/tbtable.h"
#include "domain/records/edges.h"
#include "graphics/drawing.h"

void edges::show_3d_edge(const edgerec &e, drawing &picture, const jointvec &joints) {
    traced trace("edges::show_3d_edge");
    const double length = e.length;
    if (!(length > 0)) return;
    // Twenty steps and a little: the polyline stops just short of the second joint.
    const double step = length / 20.01;
    dpoint3 at = joints[e.first].position;
    for (int32_t i = 0;; ++i) {
        const double s = i * step;
        if (!(s < length)) break;
        const dpoint3 from = at;
        dpoint q;
        move_dist(e, joints, s, q);
        at.x = q.x;
        at.y = q.y;
        picture.line3(from, at);
    }
}
