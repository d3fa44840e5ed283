#pragma once
#include <cstdlib>
#include <vector>

#include "domain/domaintest.h"

namespace domaintest {

// A closed loop of line edges through the points, drawn as the script reader draws a path;
// returns the loop.
inline int32_t polygon_loop(plane_domain &p, const std::vector<dpoint> &points) {
    int32_t loop = p.d.loops.new_loop();
    std::vector<int32_t> js;
    for (const dpoint &q : points)
        js.push_back(p.joint(q.x, q.y));
    for (size_t i = 0; i < js.size(); ++i) {
        int32_t e = p.line(js[i], js[(i + 1) % js.size()]);
        p.d.loops.add_edge(loop, e);
        p.edge(e).bloops.enlist(loop);
    }
    return loop;
}

// A new region of the kind outlined by the loop; an excluded one joins the exclude list.
inline int32_t region_of(plane_domain &p, int32_t loop, int32_t kind = includereg) {
    int32_t r = p.d.regions.new_region(kind, 0, 1);
    p.d.regions[r].loops.append(loop);
    if (kind == excludereg) p.d.exclude_list.append(r);
    return r;
}

inline int32_t polygon_region(plane_domain &p, const std::vector<dpoint> &points,
                              int32_t kind = includereg) {
    return region_of(p, polygon_loop(p, points), kind);
}

// The loop's entries as a plain list.
inline std::vector<int32_t> entries(const domain &d, int32_t loop) {
    const lvector &list = d.loops[loop].edge_list;
    return std::vector<int32_t>(list.begin(), list.end());
}

// The joint at which a signed loop entry starts and ends.
inline int32_t start_joint(const domain &d, int32_t entry) {
    const edgerec &e = d.edge_list[std::abs(entry)];
    return entry > 0 ? e.first : e.second;
}
inline int32_t end_joint(const domain &d, int32_t entry) {
    const edgerec &e = d.edge_list[std::abs(entry)];
    return entry > 0 ? e.second : e.first;
}

// Whether each entry of the loop starts where the one before it ends, the first where the
// last ends.
inline bool closed_chain(const domain &d, int32_t loop) {
    std::vector<int32_t> list = entries(d, loop);
    for (size_t i = 0; i < list.size(); ++i)
        if (end_joint(d, list[i]) != start_joint(d, list[(i + 1) % list.size()])) return false;
    return !list.empty();
}

} // namespace domaintest
