// The growth of the 3D front: the linking loop (tacos, then advances), its polls and progress,
// the compression of the front mesh, its connected pieces, the star fill of small cavities
// and the cycles that fill one region, loosening the limits until the front closes.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/smoothing.h"
#include "problem/pderec.h"

// ---- polls and progress ---------------------------------------------------------------------

void nodefront3::show_progress() {
    if (!problem || !(target->domain_measure > 0)) return;
    const double p = 100 * target->built_measure / target->domain_measure;
    if (!(p > shown_progress_ + 1)) return;
    shown_progress_ = int32_t(p);
    if (Progress *bar = problem->progress()) bar->update(shown_progress_);
}

void nodefront3::poll_progress() {
    if (!problem) {
        target->test_interrupt();
        return;
    }
    problem->poll_interrupt();
    show_progress();
    char value[32];
    if (problem->lines.nodes > 0) {
        snprintf(value, sizeof value, "%d", target->NODES);
        problem->report_text(problem->lines.nodes, value);
    }
    if (problem->lines.cells > 0) {
        snprintf(value, sizeof value, "%d", target->NCELLS);
        problem->report_text(problem->lines.cells, value);
    }
    problem->test_interrupt();
}

int32_t nodefront3::stop_level() const {
    return problem ? problem->stop_request.load() : own_stop_;
}

void nodefront3::raise_stop(int32_t level) {
    if (!problem) {
        if (own_stop_ < level) own_stop_ = level;
        return;
    }
    int32_t now = problem->stop_request.load();
    while (now < level && !problem->stop_request.compare_exchange_weak(now, level)) {
    }
}

// ---- the advance queue ----------------------------------------------------------------------

double nodefront3::advance_key(int32_t node) const {
    return front->SCALE[node] * nodeangle[node];
}

void nodefront3::queue_advance(int32_t node) {
    if (!queue_open_ || plain_scans || !active[node]) return;
    const double key = advance_key(node);
    if (!(key < 1e300)) return;
    advance_queue_.file(key, node);
}

void nodefront3::fill_advance_queue() {
    advance_queue_.clear();
    queue_open_ = true;
    if (plain_scans) return;
    for (int32_t n = 1; n <= front->NODES; ++n)
        if (active[n] && advance_key(n) < 1e300) advance_queue_.file(advance_key(n), n);
}

// An entry is current while its node waits and its key is the node's key now; a node whose
// key changed goes back with its new key, and those that no longer wait are dropped (keys of
// no number or beyond 1e300 are never filed: such a node is not chosen).
int32_t nodefront3::next_advance() {
    if (plain_scans) {
        int32_t v = 0;
        double best = 1e300;
        for (int32_t n = 1; n <= front->NODES; ++n)
            if (active[n] && advance_key(n) < best) {
                best = advance_key(n);
                v = n;
            }
        return v;
    }
    while (!advance_queue_.empty()) {
        const auto [key, n] = advance_queue_.top();
        if (n > front->NODES || !active[n]) {
            advance_queue_.pop();
            continue;
        }
        const double now = advance_key(n);
        if (now == key && key < 1e300) {
            advance_queue_.pop();
            return n;
        }
        if (!(now < 1e300)) {
            advance_queue_.pop();
            continue;
        }
        advance_queue_.file(now, n);
    }
    return 0;
}

// ---- the linking loop -------------------------------------------------------------------------

int32_t nodefront3::linkup() {
    traced trace("nodefront3::linkup");
    linked = 0;
    show_targets = 1;
    node_resize();
    cell_resize();
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if ((c & 255) == 0) target->test_interrupt();
        face_data(c);
    }
    int32_t total = 0;
    // Link and advance until a pass does nothing or the front outgrows its volume.
    for (;;) {
        int32_t done = 0;
        node_resize();
        cell_resize();
        // The rings are read by the taco checks; every face may have changed since they were
        // made.
        for (int32_t n = 1; n <= front->NODES; ++n)
            rebuild_vertex(n);
        build_tacos();
        // Close the sharpest tacos first.
        linked = 0;
        for (;;) {
            int32_t face, side;
            const double angle = sharpest_taco(face, side);
            if (face == 0) break;
            if (!(angle < chop_angle) && !plain_scans) {
                // Every side still waiting is as wide as this one: the rest of the phase would
                // only take their flags off, one by one.
                const int32_t wide = drop_waiting_tacos();
                const int32_t polls = linked / poll_every;
                tested += wide;
                linked += wide;
                if (linked / poll_every > polls) poll_progress();
                break;
            }
            if (!(angle < chop_angle)) {
                tacoflag(face, side) = 0;
            } else {
                int32_t W, X, Y, Z;
                taco_nodes(face, side, W, X, Y, Z);
                const int32_t G = front->NABOR(face, side);
                if (Z != 0 && G > 0 && link_taco(W, X, Y, Z, face, G, 1)) {
                    ++done;
                } else if (face <= tacoflag.rows()) {
                    tacoflag(face, side) = 0;
                }
            }
            ++tested;
            if ((++linked % poll_every) == 0) poll_progress();
        }
        // The nodes still on the front are the active ones.
        node_resize();
        nactive = 0;
        for (int32_t n = 1; n <= front->NODES; ++n) {
            active[n] = 0;
            if (!front->node_live(n)) continue;
            vertex_data(n, 1);
            ++nactive;
        }
        // Advance the front from each active node in queue order.
        fill_advance_queue();
        for (;;) {
            const int32_t v = next_advance();
            if (v == 0) break;
            active[v] = 0;
            if (rings[v].length() >= 3 && advance(v)) {
                ++done;
                for (int32_t r : rings[v])
                    active[r] = 0;
            }
            ++tried;
            if ((++linked % poll_every) == 0) poll_progress();
        }
        queue_open_ = false;
        advance_queue_.clear();
        // Compress once fewer than half the nodes are active.
        if (nactive < front->NODES / 2) {
            lvector node_map, cell_map;
            compress(node_map, cell_map);
        }
        total += done;
        if (done == 0) return total;
        if (target->built_measure > growth_limit_) return total;
    }
}

// ---- compression --------------------------------------------------------------------------------

void nodefront3::compress(lvector &node_map, lvector &cell_map) {
    traced trace("nodefront3::compress");
    const int32_t old_nodes = front->NODES;
    // The base renumbers target_of.
    nodefront::compress(cell_map, node_map);
    // The box of each node moves with its new number.
    const bool boxed = boxids.item_count() >= old_nodes;
    for (int32_t i = 1; i <= old_nodes && i <= node_map.length(); ++i) {
        const int32_t k = node_map[i];
        if (k > 0 && k < i && boxed) boxids.set_box(k, boxids.box(i));
    }
    if (nodeboxes.nx > 0) nodeboxes.renumber(node_map);
    // The per-node lists shrink to the node count (the surplus is dropped by node_resize,
    // which keeps the first entries).
    if (boxids.item_count() > front->NODES) boxids.resize_items(front->NODES, front->node_capacity);
    auto shrink = [this](auto &list) {
        if (list.length() > front->NODES) list.resize(front->NODES, -1);
    };
    shrink(nodedir);
    shrink(nodetarget);
    shrink(nodereach);
    shrink(nodeangle);
    shrink(active);
    if (rings.count() > front->NODES) rings.Resize(front->NODES, front->node_capacity);
    node_resize();
    for (int32_t n = 1; n <= front->NODES; ++n)
        rebuild_vertex(n);
    // The face planes follow the new cell numbers.
    if (faceplanes.length > 0)
        for (int32_t i = 1; i <= cell_map.length() && i <= faceplanes.length; ++i) {
            const int32_t c = cell_map[i];
            if (c > 0 && c < i) faceplanes[c] = faceplanes[i];
        }
    if (faceplanes.length > front->NCELLS) faceplanes.resize(front->NCELLS, -1);
    if (tacoangle.rows() > front->NCELLS) {
        tacoangle.Resize(front->NCELLS, 3, front->cell_capacity);
        tacoflag.Resize(front->NCELLS, 3, front->cell_capacity);
    }
    cell_resize();
    // The heap's entries name faces by their old numbers.
    heap_clear();
}

// ---- pieces and stars -------------------------------------------------------------------------

void nodefront3::build_chains(lvector2 &node_sets, lvector2 &cell_sets) {
    traced trace("nodefront3::build_chains");
    node_sets.Resize(0, 4);
    cell_sets.Resize(0, 4);
    bvector visited_node;
    visited_node.resize(front->NODES, -1);
    visited_node.fill(0);
    lvector chain_of_node, chain_of_cell, ring;
    chain_of_node.resize(front->NODES, -1);
    chain_of_node.fill(0);
    chain_of_cell.resize(front->NCELLS, -1);
    chain_of_cell.fill(0);
    nactive = 0;
    int32_t seen = 0;
    // Each chain: the front nodes reachable from a start node, with their cells.
    for (int32_t start = 1; start <= front->NODES; ++start) {
        if (!front->node_live(start)) continue;
        ++nactive;
        if (visited_node[start]) continue;
        const int32_t chain = node_sets.count() + 1;
        node_sets.Resize(chain, chain + 4);
        cell_sets.Resize(chain, chain + 4);
        lvector &nodes = node_sets[chain];
        lvector &cells = cell_sets[chain];
        if (nodes.length() != 0) nodes.resize(0, -1);
        if (cells.length() != 0) cells.resize(0, -1);
        nodes.append(start);
        for (bool grew = true; grew;) {
            grew = false;
            for (int32_t i = 1; i <= nodes.length(); ++i) {
                const int32_t n = nodes[i];
                if (visited_node[n]) continue;
                visited_node[n] = 1;
                grew = true;
                if ((++seen % 4096) == 0) {
                    if (problem)
                        problem->test_interrupt();
                    else
                        target->test_interrupt();
                }
                front->node_ring(ring, n);
                for (int32_t r : ring)
                    if (front->node_live(r)) node_sets[chain].enlist(r);
                for (int32_t c : front->NODECELLS[n])
                    cell_sets[chain].enlist(c);
            }
        }
        // A node in two chains is logged.
        char line[120];
        for (int32_t n : node_sets[chain]) {
            if (chain_of_node[n] != 0 && chain_of_node[n] != chain) {
                snprintf(line, sizeof line, "NODE %d IS IN CHAINS %d AND %d", n, chain_of_node[n],
                         chain);
                log_text(line);
                target->pause_quit("NODESET OVERLAP!");
            }
            chain_of_node[n] = chain;
        }
        for (int32_t c : cell_sets[chain]) {
            if (chain_of_cell[c] != 0 && chain_of_cell[c] != chain) {
                snprintf(line, sizeof line, "CELL %d IS IN CHAINS %d AND %d", c, chain_of_cell[c],
                         chain);
                log_text(line);
                target->pause_quit("CELLSET OVERLAP!");
            }
            chain_of_cell[c] = chain;
        }
    }
}

int32_t nodefront3::fill_stars() {
    traced trace("nodefront3::fill_stars");
    lvector2 node_sets, cell_sets;
    build_chains(node_sets, cell_sets);
    const dpoint3vector &T = target->POS;
    int32_t filled = 0;
    for (int32_t chain = 1; chain <= cell_sets.count(); ++chain) {
        const lvector &cells = cell_sets[chain];
        const lvector &nodes = node_sets[chain];
        if (cells.length() > star_faces || nodes.length() == 0) continue;
        dpoint3 centre;
        double spacing = 0;
        for (int32_t n : nodes) {
            centre = dpoint3{centre.x + front->POS[n].x, centre.y + front->POS[n].y,
                             centre.z + front->POS[n].z};
            spacing += front->SCALE[n];
        }
        const double count = nodes.length();
        centre = dpoint3{centre.x / count, centre.y / count, centre.z / count};
        // A star with a tetrahedron of no volume or an inverted one would not fill the cavity
        // but fold over it: such a cavity is left open and reported with the others.
        bool sound = true;
        for (int32_t c : cells) {
            if (!front->cell_live(c)) continue;
            const int32_t t1 = target_of[front->NODIX(c, 1)], t2 = target_of[front->NODIX(c, 2)],
                          t3 = target_of[front->NODIX(c, 3)];
            if (!(tet_volume(T[t1], T[t2], T[t3], centre) > 0)) sound = false;
        }
        if (!sound) continue;
        const int32_t made = target->new_node(centre, region);
        if (target->scaled && made <= target->SCALE.length()) target->SCALE[made] = spacing / count;
        for (int32_t c : cells) {
            if (!front->cell_live(c)) continue;
            const int32_t tet =
                target->new_tet(target_of[front->NODIX(c, 1)], target_of[front->NODIX(c, 2)],
                                target_of[front->NODIX(c, 3)], made, region);
            target->set_bdid(tet, 4, front->CELLREG[c]);
            front->CELLFLAGS[c] = uint16_t(front->CELLFLAGS[c] & ~meshbits::live);
        }
        for (int32_t n : nodes) {
            front->NODECELLS[n].resize(0, -1);
            front->NODEFLAGS[n] = uint16_t(front->NODEFLAGS[n] & ~meshbits::live);
        }
        ++filled;
    }
    nactive = 0;
    for (int32_t n = 1; n <= front->NODES; ++n)
        if (front->node_live(n)) ++nactive;
    return filled;
}

double nodefront3::enclosed_volume() const {
    const dpoint3vector &T = target->POS;
    double volume = 0;
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if (!front->cell_live(c)) continue;
        const int32_t t1 = target_of[front->NODIX(c, 1)], t2 = target_of[front->NODIX(c, 2)],
                      t3 = target_of[front->NODIX(c, 3)];
        volume -= tet_volume(dpoint3{0, 0, 0}, T[t1], T[t2], T[t3]);
    }
    return volume;
}

void nodefront3::take_shell() {
    shell_nodes_.clear();
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if (!front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k)
            shell_nodes_.push_back(target_of[front->NODIX(c, k)]);
    }
    shell_first_cell_ = target->NCELLS + 1;
}

bool nodefront3::fills_shell() const {
    const dpoint3vector &T = target->POS;
    double shell = 0;
    double scale = 0;
    for (size_t i = 0; i + 2 < shell_nodes_.size(); i += 3) {
        const double v = tet_volume(dpoint3{0, 0, 0}, T[shell_nodes_[i]], T[shell_nodes_[i + 1]],
                                    T[shell_nodes_[i + 2]]);
        shell -= v;
        scale += std::fabs(v);
    }
    double built = 0;
    for (int32_t c = shell_first_cell_; c <= target->NCELLS; ++c) {
        if (!target->cell_live(c)) continue;
        const double v = tet_volume(T[target->NODIX(c, 1)], T[target->NODIX(c, 2)],
                                    T[target->NODIX(c, 3)], T[target->NODIX(c, 4)]);
        built += v;
        scale += std::fabs(v);
    }
    // Both sums are exact up to rounding when the tetrahedra close the shell; anything the
    // rounding of the terms cannot explain is a cavity left open.
    return std::fabs(built - shell) <= 1e-9 * scale;
}

// ---- one region -------------------------------------------------------------------------------

bool nodefront3::growfront3(const char *label, int32_t w, int32_t layer) {
    traced trace("nodefront3::growfront3");
    (void)label;
    holes = false;
    region = w;
    minratio = 1.0;
    build_scales();
    build_boxes();
    bool any = false;
    for (int32_t n = 1; n <= front->NODES && !any; ++n)
        any = front->node_live(n);
    if (any) {
        // A front that does not face into a volume, or grows past twice it, is not filling it.
        growth_limit_ = target->built_measure + 2 * std::max(enclosed_volume(), 0.0);
        take_shell();
        reachfactor = 0.7;
        if (problem && problem->select.sheetlinks) sheet_links();
        // Link, chop and link again; while nodes stay active, repair the front and retry with a
        // shorter reach.
        for (;;) {
            linkup();
            if (chopup() > 0) linkup();
            if (nactive > 0) {
                ++repairs;
                merge();
                pull_apart();
                std::vector<dpoint3> before(size_t(target->NODES));
                for (int32_t n = 1; n <= target->NODES; ++n)
                    before[size_t(n - 1)] = target->POS[n];
                compmesh3::do_stretch3(*target, 0.001, region);
                // The smoothing knows nothing of the front: a tetrahedron it flattens or turns
                // over has its nodes put back.
                undo_unsound(before);
                for (int32_t n = 1; n <= front->NODES; ++n) {
                    const int32_t t = target_of[n];
                    if (front->node_live(n) && t >= 1 && t <= target->NODES)
                        move_frontnode(n, target->POS[t]);
                }
                pull_apart();
                linkup();
            }
            reachfactor -= 0.1;
            minratio /= 2;
            if (nactive == 0 || !(reachfactor > 0.11)) break;
        }
        if (nactive > 0) fill_stars();
        // A front that thinks itself closed must have filled its shell.
        if (nactive > 0 || (stop_level() == 0 && !fills_shell())) {
            holes = true;
        }
        if (holes && !quiet_failure) {
            char message[200];
            snprintf(message, sizeof message,
                     "Mesh Construction Has Failed\nin Layer %d Region %d!\n(this will leave "
                     "holes in the mesh)",
                     layer, w);
            const bool unattended = !problem || problem->quiet || silentmode.load();
            if (unattended) {
                // Nobody can accept the holes: the generation ends here.
                log_text(message);
                raise_stop(103);
            } else {
                // The Edit answer stops the run at its next traced call; Continue goes on
                // with the holes.
                show_front(message, true);
            }
        }
        if (problem) problem->poll_interrupt();
    }
    growth_limit_ = 1e300;
    view3.active = false;
    view3.forget();
    nodeboxes.clear();
    return !holes && stop_level() == 0;
}
