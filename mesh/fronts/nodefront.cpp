/*
 * Keeps the state a 2D or 3D front is built on: an owned front mesh, the lists of boundary nodes
 * and the table from front nodes to target nodes. The construct step must come first, since
 * new_frontcell and compress use the front mesh unchecked. The drawing calls all pass through
 * mapped_point, so they depend on the axes that set_mapping leaves behind. Compress renumbers the
 * front mesh and target_of together, which keeps each surviving front node tied to its target
 * node.
 */
#include "mesh/fronts/nodefront.h"

#include "baselib/geometry/point3ops.h"
#include "baselib/geometry/rangeinfo.h"
#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"
#include "graphics/drawing.h"
#include "mesh/model/compmesh.h"

nodefront::~nodefront() {
    pending_hold hold;
    destruct();
}

void nodefront::construct(pderec *owner, compmesh *target_mesh, ::domain *owner_domain,
                          uint8_t basis, double first, double second) {
    traced trace("nodefront::construct");
    (void)second; // stands beside the size limit as the domain's aspect does; not used here
    // With zero axes, mapped_point puts every point at (0, 0) until set_mapping is called.
    map_normal = map_u = map_v = dpoint3{};
    layout_nodes.Release(true);
    layout_sizes.Release(true);
    target_of.release();
    region = 0;
    problem = owner;
    target = target_mesh;
    domain = owner_domain;
    size_limit = owner_domain ? owner_domain->default_size : first;
    features = nullptr;
    surface = surface_grad = surface_curv = nullptr;
    // The mesh counts its own size in the thread's byte total. Its nodes are 3D points
    // whatever the basis.
    delete front;
    // Cleared before the allocation: if new throws, a later destruct would otherwise delete the
    // old mesh a second time.
    front = nullptr;
    front = new compmesh(owner, basis, true, true);
    front->space_dim = 3;
}

void nodefront::destruct() {
    delete front;
    front = nullptr;
    target_of.release();
    layout_sizes.Release(true);
    layout_nodes.Release(true);
}

void nodefront::set_mapping(const dpoint3 &normal, const dpoint3 &second_axis) {
    map_normal = normal;
    map_normal.normalize();
    map_v = second_axis;
    map_v.normalize();
    // Unit length only if the two given axes are perpendicular, which is not enforced here. Normal
    // (0, 0, 1) with second axis (0, 1, 0) gives (1, 0, 0), the usual x-y plot.
    map_u = cross3(map_v, map_normal);
}

void nodefront::mapped_point(dpoint &out, const dpoint3 &p) const {
    out.x = dot3(p, map_u);
    out.y = dot3(p, map_v);
}

void nodefront::mapped_line(drawing &picture, const dpoint3 &p, const dpoint3 &q) const {
    dpoint a, b;
    mapped_point(a, p);
    mapped_point(b, q);
    picture.line_points(a, b);
}

void nodefront::mapped_cell(drawing &picture, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3, uint8_t fill, uint8_t line) const {
    dpoint a, b, c;
    mapped_point(a, p1);
    mapped_point(b, p2);
    mapped_point(c, p3);
    picture.fill_triangle(a, b, c, fill, line);
}

void nodefront::plot_frame(fdrawing &picture, int32_t r) const {
    traced trace("nodefront::plot_frame");
    // Starts inside out, so that the first point included sets both ends of each extent.
    rangeinfo range{1e300, 1e300, -1e300, -1e300};
    const int32_t first = r >= 1 ? r : 1;
    const int32_t last = r >= 1 ? r : layout_nodes.count();
    bool any = false;
    for (int32_t i = first; i <= last && i <= layout_nodes.count(); ++i)
        for (int32_t node : layout_nodes[i]) {
            if (!target || node < 1 || node > target->NODES) continue;
            dpoint p;
            mapped_point(p, target->POS[node]);
            range.include(p);
            any = true;
        }
    if (!any) return;
    picture.select_list(drawing::grid_list);
    // The axes as every plot draws them: a scale with 5 % margins, equal in x and y.
    picture.set_scale_margin(range, 0, true);
    picture.draw_axes("X", "Y");
    picture.swap();
}

int32_t nodefront::new_frontcell() {
    int32_t c = front->new_cell(0);
    // A row reused after a compress still holds the vertices of the cell that had it.
    for (int32_t k = 1; k <= front->nodes_per_cell; ++k)
        front->NODIX(c, k) = 0;
    return c;
}

void nodefront::compress(lvector &cell_map, lvector &node_map) {
    traced trace("nodefront::compress");
    front->squeeze_cells(cell_map);
    // Read before node_compress, which changes NODES.
    const int32_t old_count = front->NODES;
    front->node_compress(node_map, false);
    const int32_t last = old_count < target_of.length() ? old_count : target_of.length();
    for (int32_t i = 1; i <= last; ++i) {
        int32_t j = node_map[i];
        // Going upwards, an entry is read before a later one can overwrite it, provided the map
        // keeps the node order. With the map 1, 0, 2, 3 entry 3 moves to 2, then entry 4 to 3.
        if (j > 0 && j < i) target_of[j] = target_of[i];
    }
    const int32_t had = target_of.length();
    target_of.resize(front->NODES, front->node_capacity);
    // Front nodes past the old end of the list have no target node yet.
    for (int32_t i = had + 1; i <= front->NODES; ++i)
        target_of[i] = 0;
}
