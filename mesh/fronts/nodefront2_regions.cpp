// Region meshing with the 2D front: region by region, the boundary nodes are collected, the
// front is activated from the boundary edges, split where the boundary touches itself and
// grown until it closes; aligned regions of layer surfaces are copied instead. Afterwards the
// fixed points no front reached are placed and the mesh's links are checked.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/trees/tree.h"
#include "graphics/drawing.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh1.h"
#include "mesh/model/coremesh2.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

// Whether component i of a vector expression is the constant zero.
bool zero_component(const tree *v, int32_t i) {
    if (!v || !v->is(treeops::vector) || i > v->arity) return false;
    const tree *c = v->child(i);
    return c && (c->is(treeops::realzero) || (c->is(treeops::realval) && c->value == 0));
}

tree *region_tree(const treevector &list, int32_t w) {
    return w >= 1 && w <= list.count ? list[w] : nullptr;
}

bool front_empty(const compmesh &front) {
    for (int32_t k = 1; k <= front.NODES; ++k)
        if (front.node_live(k)) return false;
    return true;
}

} // namespace

// ---- the stop level and who answers -------------------------------------------------------

int32_t nodefront2::stop_level() const {
    return problem ? problem->stop_request.load() : own_stop_;
}

void nodefront2::raise_stop(int32_t level) {
    if (!problem) {
        if (own_stop_ < level) own_stop_ = level;
        return;
    }
    int32_t now = problem->stop_request.load();
    while (now < level && !problem->stop_request.compare_exchange_weak(now, level)) {
    }
}

bool nodefront2::unattended() const {
    return !problem || problem->quiet || silentmode.load();
}

void nodefront2::clear_front() {
    for (int32_t e = 1; e <= front->NCELLS; ++e)
        if (front->cell_live(e)) kill_edge(e);
    for (int32_t k = 1; k <= front->NODES; ++k)
        if (front->node_live(k)) kill_node(k);
    compress(cell_map_, node_map_);
    node_resize();
    forget_matches();
}

// ---- the debug picture ----------------------------------------------------------------------

void nodefront2::show_shell(fdrawing &picture, const dpoint3 *mark) {
    traced trace("nodefront2::show_shell");
    if (FILE *debug = current_context()->debug) fputs("SHOW_SHELL\n", debug);
    plot_frame(picture, region);
    // The front's edges in cyan.
    picture.select_list(drawing::grid_list);
    picture.set_color(picture.color_index(palette_color::cyan));
    for (int32_t e = 1; e <= front->NCELLS; ++e) {
        if (!front->cell_live(e)) continue;
        const int32_t a = front->NODIX(e, 1), b = front->NODIX(e, 2);
        if (a < 1 || a > front->NODES || b < 1 || b > front->NODES) continue;
        mapped_line(picture, front->POS[a], front->POS[b]);
    }
    // The region's label at the origin.
    picture.set_textcenter(0, 0);
    picture.set_font(1, 40, 0, 0);
    picture.put_move(dpoint{0, 0});
    char label[40];
    snprintf(label, sizeof label, domain ? "REGION %d" : "FACE %d", region);
    picture.put_text(label);
    // A white shadow under the red mark.
    if (mark) {
        dpoint at;
        mapped_point(at, *mark);
        picture.set_color(picture.color_index(palette_color::white));
        picture.set_textcenter(0.4, 0.4);
        picture.text_at_point(at, "X");
        picture.set_color(picture.color_index(palette_color::red));
        picture.set_textcenter(0.5, 0.5);
        picture.text_at_point(at, "X");
    }
    picture.swap();
}

// ---- growing one region ---------------------------------------------------------------------

bool nodefront2::growfront2(const char *title, int32_t w) {
    traced trace("nodefront2::growfront2");
    region = w;
    if (!front_empty(*front)) {
        build_scales();
        lens = 0.5;
        box_region();
        measure_region();
        grow_title_ = title;
        struct box_guard {
            nodefront2 &front;
            ~box_guard() {
                front.boxed_ = false;
                front.area_room_ = 0;
                front.grow_title_ = nullptr;
            }
        } unbox{*this};
        while (linkup() > 0) {
        }
        compress(cell_map_, node_map_);
        node_resize();
        forget_matches();
    }
    if (debug_switch(dbs_grid)) {
        if (picture) picture->merge();
        target->pause_quit(title ? title : "");
    }
    const bool closed = front_empty(*front);
    if (!closed) target->pause_quit("Frontal Mesh not Closed!");
    return closed && stop_level() == 0;
}

void nodefront2::box_region() {
    boxed_ = false;
    if (!plane_mesh()) return;
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    for (int32_t k = 1; k <= front->NODES; ++k) {
        if (!front->node_live(k)) continue;
        const dpoint3 &p = front->POS[k];
        lo_x = std::fmin(lo_x, p.x);
        lo_y = std::fmin(lo_y, p.y);
        hi_x = std::fmax(hi_x, p.x);
        hi_y = std::fmax(hi_y, p.y);
    }
    if (!(lo_x <= hi_x && lo_y <= hi_y)) return;
    // The room: a millionth of the box, and never less than what the coordinates can tell
    // apart.
    const double magnitude = std::fmax(std::fmax(std::fabs(lo_x), std::fabs(hi_x)),
                                       std::fmax(std::fabs(lo_y), std::fabs(hi_y)));
    const double room = 1e-6 * std::fmax(hi_x - lo_x, hi_y - lo_y) + 1e-12 * magnitude;
    box_lo_x_ = lo_x - room;
    box_lo_y_ = lo_y - room;
    box_hi_x_ = hi_x + room;
    box_hi_y_ = hi_y + room;
    boxed_ = true;
}

bool nodefront2::within_region(const dpoint3 &p) const {
    return !boxed_ ||
           (box_lo_x_ <= p.x && p.x <= box_hi_x_ && box_lo_y_ <= p.y && p.y <= box_hi_y_);
}

void nodefront2::measure_region() {
    area_room_ = area_made_ = region_area_ = 0;
    region_nodes_ = double(target->NODES) - double(target->dead_nodes);
    if (!has_domain) return;
    // The loops' signed areas: an outer loop's counts up, a hole's down.
    double twice = 0, squares = 0;
    for (int32_t e = 1; e <= front->NCELLS; ++e) {
        if (!front->cell_live(e)) continue;
        dpoint a, b;
        mapped_point(a, front->POS[front->NODIX(e, 1)]);
        mapped_point(b, front->POS[front->NODIX(e, 2)]);
        twice += a.x * b.y - b.x * a.y;
        squares += (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    }
    // Four times the area, and a segment's square over each boundary segment for the cells
    // of a region of little or no width (whose outline encloses next to nothing).
    area_room_ = 2 * std::fabs(twice) + squares;
    if (!std::isfinite(area_room_)) area_room_ = 0;
    region_area_ = std::isfinite(twice) ? std::fabs(twice) / 2 : 0;
}

void nodefront2::region_overrun() const {
    char reason[300];
    int32_t label = region;
    const char *name = "";
    if (domain && region >= 1 && region <= domain->regions.count) {
        const regionrec &record = domain->regions[region];
        label = record.display_number();
        if (record.name.length > 0 && record.name.text) name = record.name.text;
    }
    snprintf(reason, sizeof reason, "\n%s%sThe front of Region %d%s%s grew past the region's area",
             grow_title_ && *grow_title_ ? grow_title_ : "",
             grow_title_ && *grow_title_ ? ": " : "", label, *name ? " " : "", name);
    // The region's outline is where the script can be mended: the first of its segments
    // that has a place in the script.
    if (domain)
        for (int32_t e = 1; e <= domain->edge_list.count; ++e) {
            const edgerec &edge = domain->edge_list[e];
            if (!edge.is_live() || (edge.left_region != region && edge.right_region != region))
                continue;
            if (edge.where.file) Thrower::parse_error(edge.where, "Mesh Generation Failed", reason);
        }
    Thrower::parse_error_unplaced("Mesh Generation Failed", reason);
}

// ---- open sides -----------------------------------------------------------------------------

void nodefront2::remove() {
    traced trace("nodefront2::remove");
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    for (int32_t c = 1; c <= target->NCELLS; ++c) {
        if (!target->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            if (target->NABOR(c, k) != 0) continue;
            const int32_t p = target->NODIX(c, rot[k][2]), q = target->NODIX(c, rot[k][3]);
            if (target->NODEKIND[p] != meshbits::interior &&
                target->NODEKIND[q] != meshbits::interior)
                continue;
            const dpoint3 &a = target->POS[p], &b = target->POS[q];
            char message[200];
            snprintf(message, sizeof message, "Bad Link at (%g,%g,%g)", (a.x + b.x) / 2,
                     (a.y + b.y) / 2, (a.z + b.z) / 2);
            target->pause_quit(message);
        }
    }
}

// ---- all regions ----------------------------------------------------------------------------

bool nodefront2::meshgen(const char *title, int32_t s) {
    traced trace("nodefront2::meshgen");
    if (!domain) return false;
    ::domain &d = *domain;
    // Boundary points closer than the point tolerance are one front node; a domain without
    // one still joins the points that coincide.
    double tolerance = d.bounds.gridlock;
    if (!(tolerance > 0)) {
        const double extent = std::fmax(d.bounds.RANGE.x, d.bounds.RANGE.y);
        tolerance = extent > 0 ? 1e-9 * extent : 1e-12;
    }
    const int32_t regions = d.regions.count;
    layout_nodes.Resize(regions, regions);
    for (lvector &row : layout_nodes)
        row.resize(0, -1);
    layout_changed();
    // The fixed points still to be linked: the nodes of the joints that stand alone in a
    // region, unless a front has already linked them.
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const jointrec &joint = d.joints[j];
        if (!joint.live || joint.kind != jointkind::fixpoint) continue;
        bool on_edge = false;
        for (int32_t e : joint.edge_list)
            if (e >= 1 && e <= d.edge_list.count && d.edge_list[e].is_live()) on_edge = true;
        const int32_t n = target->joint_node(j);
        if (on_edge || n < 1 || n > target->NODES || target->NODECELLS[n].length() > 0) continue;
        d.fixed_nodes.enlist(n);
    }
    if (has_domain && problem) {
        if (Progress *bar = problem->progress()) {
            char label[64];
            if (s == 0)
                snprintf(label, sizeof label, "Mesh Generation");
            else
                snprintf(label, sizeof label, "Surface %d Mesh", s);
            bar->start(label, 100, true);
        }
    }
    over_plan = s >= 1;
    // The plane mesh of a run is counted when it is made, side nodes and all; a surface of a
    // layered domain that passes the limit alone is refused at once, before the volume made
    // of it, which holds many times its nodes.
    past_limit_counted_ = !over_plan;
    const bool front_debug = debug_switch(dbs_grid) != 0;
    bool region_lost = false; // a broken boundary left a region unmeshed
    const lvector2 &edge_nodes = target->BLIST;
    for (int32_t w = 1; w <= regions; ++w) {
        region = w;
        regionrec &record = d.regions[w];
        if (record.kind != includereg) continue;
        // The region's surface, its gradient and curvature, and its spacing controls.
        surface = region_tree(d.surface_functions[0], w);
        surface_grad = region_tree(d.surface_functions[1], w);
        surface_curv = region_tree(d.surface_functions[2], w);
        features = &record.spaces;
        layout_nodes[w].resize(0, -1);
        for (lvector &row : node_edges)
            row.resize(0, -1);
        if (picture) {
            if (front_debug) d.host().views().show_region(d, *picture, w);
            picture->merge();
            picture->explode();
        }
        // Each node once, in the order first met; a mark per node keeps long boundaries from
        // searching the list for every node they add.
        lvector &layout = layout_nodes[w];
        std::vector<uint8_t> listed(size_t(target->NODES) + 1, 0);
        auto enlist = [&](int32_t n) {
            if (listed[size_t(n)]) return;
            listed[size_t(n)] = 1;
            layout.append(n);
        };
        for (int32_t e = 1; e <= d.edge_list.count && e <= edge_nodes.count(); ++e) {
            const edgerec &edge = d.edge_list[e];
            if (!edge.is_live() || (edge.left_region != w && edge.right_region != w)) continue;
            for (int32_t n : edge_nodes[e])
                if (n >= 1 && n <= target->NODES) enlist(n);
        }
        for (int32_t f : d.fixed_nodes)
            if (f >= 1 && f <= target->NODES &&
                d.find_region(dpoint{target->POS[f].x, target->POS[f].y}) == w)
                enlist(f);
        layout_changed();
        // On the sheets above the base, an aligned or merged region follows the sheet below.
        if (s >= 1 && (d.aligned_regions.find(w) || d.merged_regions.find(w))) {
            align_sheet(s, w);
        } else {
            resolve_curvature =
                problem && problem->dimension == 3 && has_domain && surface_grad && surface_curv &&
                !(zero_component(surface_curv, 1) && zero_component(surface_curv, 3));
            // The unmeshed region on the left of every front edge. The front grows by
            // at most one node and one edge per boundary segment: room for them at once.
            forget_matches();
            int64_t segments = 0;
            for (int32_t k = 1; k <= d.edge_list.count && k <= edge_nodes.count(); ++k)
                if (d.edge_list[k].is_live() &&
                    (d.edge_list[k].left_region == w || d.edge_list[k].right_region == w))
                    segments += edge_nodes[k].length();
            if (segments > 0 && front->NODES + segments < INT32_MAX / 2) {
                const int32_t room = int32_t(segments);
                front->node_resize(front->NODES, front->NODES + room);
                front->cell_resize(front->NCELLS, front->NCELLS + room);
                match_bins_.reserve(size_t(room));
            }
            for (int32_t k = 1; k <= d.edge_list.count && k <= edge_nodes.count(); ++k) {
                const edgerec &edge = d.edge_list[k];
                if (!edge.is_live()) continue;
                const lvector &list = edge_nodes[k];
                if (edge.left_region == w)
                    for (int32_t j = 2; j <= list.length(); ++j)
                        activate(list[j - 1], list[j], tolerance, k);
                if (edge.right_region == w)
                    for (int32_t j = 1; j < list.length(); ++j)
                        activate(list[j + 1], list[j], tolerance, k);
            }
            node_resize();
            if (s == 0)
                for (int32_t n : layout)
                    set_layout_size(n, bspace_feature(target->POS[n]));
            // A region whose boundary does not close stays unmeshed; what activation
            // made of it must not join the next region's front.
            if (!bifurcate()) {
                clear_front();
                if (unattended()) region_lost = true;
                if (stop_level() > 0) {
                    raise_stop(103);
                    return false;
                }
                continue;
            }
            coremesh1::resolve_nabors1(*front);
            target->find_bounds();
            if (!growfront2(title, w)) {
                raise_stop(103);
                return false;
            }
        }
        // Report the region done, and let the user review it when asked to.
        if (s == 0) {
            const int32_t label = record.tag > 0 ? record.tag : record.base > 0 ? record.base : w;
            char caption[200], message[200];
            if (record.name.length > 0 && record.name.text) {
                snprintf(caption, sizeof caption, "Region %d %s", label, record.name.text);
                snprintf(message, sizeof message, "Region %d\n%s", label, record.name.text);
            } else {
                snprintf(caption, sizeof caption, "Region %d", label);
                snprintf(message, sizeof message, "Region %d", label);
            }
            d.host().views().status_mesh(*target, 0, caption, w, 0, regions, w);
            if (picture) picture->merge();
            if (front_debug || (problem && problem->domain_review)) target->pause_quit(message);
        }
        if (stop_level() > 0) {
            raise_stop(103);
            return false;
        }
    }
    coremesh2::resolve_nabors2(*target);
    remove();
    // Without a user to answer, a region left unmeshed is a failed generation.
    if (stop_level() > 0 || region_lost) return false;
    place_fixed_points();
    if (!check_links(s)) return false;
    return true;
}

void nodefront2::place_fixed_points() {
    traced trace("nodefront2::place_fixed_points");
    if (!domain) return;
    ::domain &d = *domain;
    lvector &fixed = d.fixed_nodes;
    for (int32_t i = 1; i <= fixed.length();) {
        const int32_t f = fixed[i];
        if (f < 1 || f > target->NODES || target->NODECELLS[f].length() > 0) {
            fixed.remove_at(i);
            continue;
        }
        target->kill_node(f);
        const dpoint at{target->POS[f].x, target->POS[f].y};
        double least = 1e300;
        int32_t holder = 0;
        for (int32_t c = 1; c <= target->NCELLS; ++c) {
            if (!target->cell_live(c)) continue;
            const dpoint3 &a = target->POS[target->NODIX(c, 1)],
                          &b = target->POS[target->NODIX(c, 2)],
                          &e = target->POS[target->NODIX(c, 3)];
            const double value =
                tri_bary_max(dpoint{a.x, a.y}, dpoint{b.x, b.y}, dpoint{e.x, e.y}, at);
            if (value < least) {
                least = value;
                holder = c;
            }
        }
        if (holder && least < 1e-6) {
            target->NODEFLAGS[f] = static_cast<uint16_t>(target->NODEFLAGS[f] | meshbits::live);
            corerefine::split_tri3(*target, holder, f);
            fixed.remove_at(i);
            continue;
        }
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "UNLINKED FIXED POINT! Node=%d \n ", f);
        char message[200];
        for (int32_t j = 1; j <= d.joints.count; ++j) {
            if (target->joint_node(j) != f) continue;
            const jointrec &joint = d.joints[j];
            snprintf(message, sizeof message, "Unlinked Node at (%g,%g)!\nIs it Outside Domain?",
                     joint.position.x, joint.position.y);
            Thrower::parse_error(joint.where, message);
        }
        // On a surface of a layered domain the point stands for a point of the extrusion,
        // which the layers' cells take where the surface's triangles stop short of it (on the
        // chords of a curved rim), or refuse at its place in the script.
        if (over_plan) {
            fixed.remove_at(i);
            continue;
        }
        // A point of no joint cannot be placed in the script; it is still not dropped
        // silently.
        snprintf(message, sizeof message, "Unlinked Node at (%g,%g)!\nIs it Outside Domain?",
                 target->POS[f].x, target->POS[f].y);
        target->pause_quit(message);
        fixed.remove_at(i);
    }
}

bool nodefront2::check_links(int32_t s) {
    traced trace("nodefront2::check_links");
    lvector nabors;
    for (int32_t n = 1; n <= target->NODES; ++n) {
        if (!target->node_live(n)) continue;
        target->node_nabors(nabors, n);
        if (nabors.length() == 0) {
            if (FILE *debug = current_context()->debug) {
                fprintf(debug, "NODE %d HAS NO LINKS!\n", n);
                target->print(debug, "BAD LINKS", 0);
            }
            return false;
        }
        double mean = 0;
        for (int32_t m : nabors)
            mean += target->POS[n].distance(target->POS[m]);
        mean /= nabors.length();
        for (int32_t m : nabors) {
            if (!(target->POS[n].distance(target->POS[m]) < 1e-6 * mean)) continue;
            char message[200];
            snprintf(message, sizeof message, "Sheet %d Node %d Duplicates Node %d", s, n, m);
            target->pause_quit(message);
        }
    }
    return true;
}
