// The front of a region made from the meshes of its bounding faces, the pairing of coincident
// faces, the removal of sheets and the cloning of nodes whose faces form several fans.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"

// ---- the kind index --------------------------------------------------------------------------

nodefront3::kind_index::kind_index(const compmesh &mesh, int32_t limit) : mesh_(mesh) {
    // Only nodes 1 to limit_ are ever looked at. A limit of zero, below zero or beyond the mesh
    // stands for the nodes the mesh has at this moment, so nodes appended later stay out of the
    // index.
    limit_ = limit <= 0 || limit > mesh.NODES ? mesh.NODES : limit;
}

// The bounds are strict: a tolerance of zero along an axis matches nothing, not even a node at the
// very same point, and neither does a NaN.
bool nodefront3::kind_index::matches(int32_t i, uint8_t kind, const dpoint3 &p, int32_t key,
                                     const dpoint3 &tol) const {
    if (mesh_.NODEKIND[i] != kind || mesh_.KINDEX[i] != key) return false;
    const dpoint3 &q = mesh_.POS[i];
    return std::fabs(q.x - p.x) < tol.x && std::fabs(q.y - p.y) < tol.y &&
           std::fabs(q.z - p.z) < tol.z;
}

// Nodes are grouped by kind and key, each group sorted by x and then by node number. The x values
// are copies, so the groups go stale when a listed node moves or changes its kind or key.
void nodefront3::kind_index::build() {
    groups_.clear();
    for (int32_t i = 1; i <= limit_; ++i) {
        const double x = mesh_.POS[i].x;
        // A node at no number x can match no point.
        if (std::isnan(x)) continue;
        groups_[code(mesh_.NODEKIND[i], mesh_.KINDEX[i])].emplace_back(x, i);
    }
    for (auto &group : groups_)
        std::sort(group.second.begin(), group.second.end());
    built_ = true;
}

// Gives the lowest-numbered node that matches, or 0, which is the node a plain scan from 1 upwards
// would meet first. The groups only narrow the choice; matches() reads the mesh itself, so a stale
// index can miss a node but cannot return a wrong one.
int32_t nodefront3::kind_index::find(uint8_t kind, const dpoint3 &p, int32_t key,
                                     const dpoint3 &tol) {
    // Without finite tolerances there is no finite window in x to search, so the nodes are tried
    // in number order.
    if (!std::isfinite(tol.x) || !std::isfinite(tol.y) || !std::isfinite(tol.z)) {
        for (int32_t i = 1; i <= limit_; ++i)
            if (matches(i, kind, p, key, tol)) return i;
        return 0;
    }
    if (!built_) build();
    const auto group = groups_.find(code(kind, key));
    if (group == groups_.end()) return 0;
    const std::vector<std::pair<double, int32_t>> &nodes = group->second;
    // A node within the tolerance in x lies within twice it whatever the rounding; the exact
    // test follows.
    const double low = p.x - 2 * std::fabs(tol.x), high = p.x + 2 * std::fabs(tol.x);
    // INT32_MIN sorts before every node number, so a node whose x equals low exactly is still
    // inside the window.
    auto at = std::lower_bound(nodes.begin(), nodes.end(), std::make_pair(low, INT32_MIN));
    int32_t best = 0;
    for (; at != nodes.end() && at->first <= high; ++at) {
        const int32_t i = at->second;
        // The window runs in order of x, not of number, so it is walked to its end. If it yields
        // matching nodes 9, 4 and 7, best becomes 9, then 4, and 7 is passed over without the
        // exact test.
        if ((best == 0 || i < best) && matches(i, kind, p, key, tol)) best = i;
    }
    return best;
}

namespace {

// find_kind_node through the index: the node found, else a new node of the kind.
int32_t kind_node(compmesh &mesh, nodefront3::kind_index &index, uint8_t kind, const dpoint3 &p,
                  int32_t key, const dpoint3 &tol) {
    if (const int32_t found = index.find(kind, p, key, tol); found > 0) return found;
    const int32_t n = mesh.new_node(p, key);
    mesh.NODEKIND[n] = kind;
    return n;
}

} // namespace

// The same search as kind_node makes, but by a plain scan that needs no index and sees the mesh as
// it stands. The first match wins; where there is none, a new node is made, so the result is
// always a usable node.
int32_t nodefront3::find_kind_node(compmesh &mesh, uint8_t kind, const dpoint3 &p, int32_t key,
                                   const dpoint3 &tol, int32_t limit) {
    const int32_t last = limit <= 0 || limit > mesh.NODES ? mesh.NODES : limit;
    for (int32_t i = 1; i <= last; ++i) {
        if (mesh.NODEKIND[i] != kind || mesh.KINDEX[i] != key) continue;
        const dpoint3 &q = mesh.POS[i];
        if (std::fabs(q.x - p.x) < tol.x && std::fabs(q.y - p.y) < tol.y &&
            std::fabs(q.z - p.z) < tol.z)
            return i;
    }
    const int32_t n = mesh.new_node(p, key);
    // new_node is handed the position and key only; without the kind set here a later search would
    // not find this node.
    mesh.NODEKIND[n] = kind;
    return n;
}

// The front is closed when each live cell has a live neighbour across all three sides. Dead cells
// are skipped, so a front with no live cells counts as complete.
bool nodefront3::front_complete() const {
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if (!front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t g = front->NABOR(c, k);
            if (g < 1 || g > front->NCELLS || !front->cell_live(g)) return false;
        }
    }
    return true;
}

// ---- activation -------------------------------------------------------------------------------

void nodefront3::activate_face(const compmesh &face_mesh, int32_t sheet, int32_t face_id,
                               bool reverse, const lvector *sheet_map) {
    traced trace("nodefront3::activate_face");
    lvector local;
    // local[a] is the front node that stands for node a of the face mesh, 0 until a is first met.
    // A corner shared by several cells is thus matched or made once.
    local.resize(face_mesh.NODES, -1);
    local.fill(0);
    // The counts are taken before the face adds anything, so its nodes are matched against those
    // of faces activated earlier and not against each other.
    const int32_t front_count = front->NODES, target_count = target->NODES;
    kind_index front_nodes(*front, front_count), target_nodes(*target, target_count);
    if (sheet > 0) {
        // The first sheet activated is remembered in sheet_id1 and a later one in sheet_id2.
        // bifurcate tells the two sides of the sheet apart by these ids.
        if (sheet_id1 == 0)
            sheet_id1 = face_id;
        else
            sheet_id2 = face_id;
    }
    if (layout_nodes.count() < 1) layout_nodes.Resize(1, 1);
    if (layout_sizes.count() < 1) layout_sizes.Resize(1, 1);
    lvector made;
    for (int32_t cell = 1; cell <= face_mesh.NCELLS; ++cell) {
        if (!face_mesh.cell_live(cell)) continue;
        if (sheet > 0 && face_mesh.CELLREG[cell] != sheet) continue;
        const int32_t corners[3] = {face_mesh.NODIX(cell, 1), face_mesh.NODIX(cell, 2),
                                    face_mesh.NODIX(cell, 3)};
        // The cell carries the face's id as its region; advance and pinchout later hand it to the
        // tetrahedron built on the cell as a boundary id, then clear it.
        const int32_t F = front->new_cell(face_id);
        // A cell may have more than three node slots, and only the first three are filled below.
        for (int32_t k = 1; k <= front->nodes_per_cell; ++k)
            front->NODIX(F, k) = 0;
        made.append(F);
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t a = corners[i];
            if (a < 1 || a > face_mesh.NODES) Thrower::internal_error("Bad Face Mesh Node");
            const dpoint3 &p = face_mesh.POS[a];
            if (local[a] == 0) {
                const double d = std::min(p.distance(face_mesh.POS[corners[(i + 1) % 3]]),
                                          p.distance(face_mesh.POS[corners[(i + 2) % 3]]));
                int32_t fn, tn;
                // With a sheet map the target node is already known, and only the front node has
                // to be found or made.
                if (sheet > 0 && sheet_map && a <= sheet_map->length() && (*sheet_map)[a] > 0 &&
                    (*sheet_map)[a] <= target->NODES) {
                    tn = (*sheet_map)[a];
                    const uint8_t kind = target->NODEKIND[tn];
                    if (kind == meshbits::joint || kind == meshbits::edge) {
                        fn = kind_node(*front, front_nodes, kind, p, target->KINDEX[tn], tolerance);
                    } else {
                        // The tolerance is a hundred-thousandth of the distance to the nearer of
                        // the other two corners: corners 2 and 3 away give 0.00002.
                        const double t = 0.1 * d * 0.0001;
                        fn = front->match_node(p, t, front_count);
                        // Giving an indexed node another kind or key moves it to another group, so
                        // the index must be dropped before it is searched again. Nodes beyond
                        // front_count are not in it and need no such care.
                        if (fn <= front_count &&
                            (front->NODEKIND[fn] != meshbits::face || front->KINDEX[fn] != face_id))
                            front_nodes.forget();
                        front->NODEKIND[fn] = meshbits::face;
                        front->KINDEX[fn] = face_id;
                    }
                } else {
                    const uint8_t kind = face_mesh.NODEKIND[a];
                    const uint8_t k = kind == meshbits::joint  ? meshbits::joint
                                      : kind == meshbits::edge ? meshbits::edge
                                                               : meshbits::face;
                    // Joint and edge nodes keep their own key, by which the faces that meet there
                    // find the same node. All other nodes belong to this face alone and take its
                    // id.
                    const int32_t key = k == meshbits::face ? face_id : face_mesh.KINDEX[a];
                    fn = kind_node(*front, front_nodes, k, p, key, tolerance);
                    tn = kind_node(*target, target_nodes, k, p, key, tolerance);
                }
                local[a] = fn;
                const double spacing =
                    face_mesh.scaled && a <= face_mesh.SCALE.length() ? face_mesh.SCALE[a] : 0;
                // fn may be a new node, so the per-node arrays must grow before anything is
                // written at its number.
                node_resize();
                front->SCALE[fn] = spacing;
                if (target->scaled && tn <= target->SCALE.length()) target->SCALE[tn] = spacing;
                // The two border lists run in step, entry for entry; bifurcate relies on this when
                // it closes the gaps in them.
                layout_nodes[1].append(tn);
                layout_sizes[1].append(spacing);
                target_of[fn] = tn;
            }
            // Corners 0, 1, 2 go to positions 1, 2, 3, or to 3, 2, 1 when reversed, which turns
            // the face's orientation round.
            const int32_t position = reverse ? 3 - i : 1 + i;
            front->NODIX(F, position) = local[a];
            front->new_nodecell(local[a], F);
        }
    }
    // Neighbours are looked up only after all the cells are in the node lists; done earlier, a
    // cell would miss those made after it.
    for (int32_t F : made)
        for (int32_t k = 1; k <= 3; ++k)
            coremesh2::naborize2(*front, front->NODIX(F, k));
    node_resize();
    cell_resize();
    if (sheet > 0) {
        for (int32_t F : made)
            if (front->cell_live(F)) check_facing_cells(front->NODIX(F, 1));
        for (int32_t i = 1; i <= front->REGIONPAIRS.length(); ++i)
            target->REGIONPAIRS.enlist(front->REGIONPAIRS.first(i), front->REGIONPAIRS.second(i));
    }
}

// ---- pairing and splitting ----------------------------------------------------------------------

int32_t nodefront3::group_nodecells(lvector &group, lvector &remaining, const lvector &twins,
                                    int32_t v) {
    // Moves one fan of faces round v from remaining into group and returns how many faces are left
    // over. Zero tells bifurcate to clone nothing more: this was the last fan, there were no
    // faces, or the fan did not close.
    if (group.length() != 0) group.resize(0, -1);
    if (remaining.length() == 0) return 0;
    int32_t current = remaining[1];
    const int32_t opening = front->NODIX(current, front->node_index(current, v) % 3 + 1);
    lvector candidates;
    for (;;) {
        // Walk round v from face to face until the group closes.
        remaining.remove(current);
        group.append(current);
        const int32_t at = front->node_index(current, v);
        // The corner before v in the face's cyclic order. With v at position 3, the opening corner
        // is at 1 and this one at 2.
        const int32_t f = front->NODIX(current, (at + 1) % 3 + 1);
        // Faces (v,a,b), (v,b,c), (v,c,a) open at a and reach b, c and then a again, where the fan
        // closes.
        if (f == opening) return remaining.length();
        // The next face shares the side v-f, and is not the twin of this one.
        if (candidates.length() != 0) candidates.resize(0, -1);
        // The twin must be barred: after (v,a,b) its twin (v,b,a) also holds the side v-b and
        // leads straight back to a, which would close a false fan of two faces back to back.
        const int32_t twin = current <= twins.length() ? twins[current] : 0;
        for (int32_t c : remaining)
            if (c != twin && front->side_index(c, v, f) != 0) candidates.append(c);
        if (candidates.length() == 0) {
            char line[80];
            snprintf(line, sizeof line, "NO MATCHING CELL FOR NODE %d!", v);
            log_text(line);
            log_text("Assume hanging edge and don't clone node!");
            return 0;
        }
        int32_t next = candidates[1];
        // Several faces can hold the side where fans touch along it. The one at the least dihedral
        // angle from the current face continues the fan; the planes are worked out afresh before
        // they are compared.
        if (candidates.length() > 1) {
            face_data(current);
            const dpoint3 axis = sub3(front->POS[f], front->POS[v]);
            double best = 1e300;
            for (int32_t c : candidates) {
                face_data(c);
                const double angle = dihedral_angle(faceplanes[current], faceplanes[c], axis);
                if (angle < best) {
                    best = angle;
                    next = c;
                }
            }
        }
        current = next;
    }
}

// Faces j and k are twins, so the corners of j serve for both. The faces leave the node lists
// first, since a node dies only once no face holds it, and its target node only if no target cell
// does.
void nodefront3::vaporize(int32_t j, int32_t k) {
    const int32_t corners[3] = {front->NODIX(j, 1), front->NODIX(j, 2), front->NODIX(j, 3)};
    for (int32_t n : corners) {
        front->drop_nodecell(n, j);
        front->drop_nodecell(n, k);
    }
    for (int32_t n : corners) {
        if (front->NODECELLS[n].length() != 0) continue;
        front->NODEFLAGS[n] = uint16_t(front->NODEFLAGS[n] & ~meshbits::live);
        const int32_t t = n <= target_of.length() ? target_of[n] : 0;
        if (t >= 1 && t <= target->NODES && target->NODECELLS[t].length() == 0)
            target->NODEFLAGS[t] = uint16_t(target->NODEFLAGS[t] & ~meshbits::live);
    }
    front->CELLFLAGS[j] = uint16_t(front->CELLFLAGS[j] & ~meshbits::live);
    front->CELLFLAGS[k] = uint16_t(front->CELLFLAGS[k] & ~meshbits::live);
}

// The order matters: twins are found first because the fan walk needs them, nodes are cloned next,
// the numbering is closed up only after that, and neighbours are rebuilt last from the final
// corners.
void nodefront3::bifurcate(bool vaporize_sheets) {
    traced trace("nodefront3::bifurcate");
    lvector twins, clone, list;
    twins.resize(front->NCELLS, -1);
    twins.fill(0);
    node_resize();
    cell_resize();
    int32_t removed = 0;
    // The nodes already in clone, so that listing each costs no search of it.
    std::vector<bool> listed(size_t(front->NODES) + 1, false);
    // True when c holds the corners of a in the opposite sense, from whichever corner it starts:
    // for (1,2,3) these are (1,3,2), (2,1,3) and (3,2,1).
    auto opposite = [this](int32_t a, int32_t c) {
        const int32_t a1 = front->NODIX(a, 1), a2 = front->NODIX(a, 2), a3 = front->NODIX(a, 3);
        for (int32_t r = 0; r < 3; ++r)
            if (front->NODIX(c, 1 + r) == a1 && front->NODIX(c, 1 + (r + 1) % 3) == a3 &&
                front->NODIX(c, 1 + (r + 2) % 3) == a2)
                return true;
        return false;
    };
    // Twins: pairs of faces back to back on the same three nodes.
    for (int32_t j = 1; j <= front->NCELLS; ++j) {
        if (!front->cell_live(j)) continue;
        // Faces of the second sheet are reached as k from their partners, and both entries of
        // twins are set then.
        if (sheet_id2 != 0 && front->CELLREG[j] == sheet_id2) continue;
        bool gone = false;
        for (int32_t side = 1; side <= 3 && !gone; ++side) {
            const int32_t p = front->NODIX(j, side), q = front->NODIX(j, side % 3 + 1);
            front->common_cells(list, p, q);
            for (int32_t k : list) {
                if (k == j || !front->cell_live(k) || !opposite(j, k)) continue;
                // Twins share all three sides, so the same pair turns up repeatedly and is let
                // through. A second, different partner would make the pairing ambiguous and stops
                // the run.
                if ((twins[j] != 0 && twins[j] != k) || (twins[k] != 0 && twins[k] != j)) {
                    char message[160];
                    snprintf(message, sizeof message,
                             "Error Bifurcating Cell %d Match %d\nand Cell %d Match %d", j,
                             twins[j], k, twins[k]);
                    show_front(message, true);
                    Thrower::parse_error_unplaced(message);
                }
                twins[j] = k;
                twins[k] = j;
                if (vaporize_sheets && sheet_id1 != 0 && front->CELLREG[j] == sheet_id1) {
                    vaporize(j, k);
                    ++removed;
                    gone = true;
                    break;
                }
            }
        }
        if (gone) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t v = front->NODIX(j, k);
            if (v >= 1 && v <= front->NODES) {
                if (listed[size_t(v)]) continue;
                listed[size_t(v)] = true;
                clone.append(v);
            } else {
                clone.enlist(v);
            }
        }
    }
    // A node whose faces fall into several groups is cloned, one copy per further group.
    std::sort(clone.begin(), clone.end());
    lvector group, remaining;
    for (int32_t v : clone) {
        if (!front->node_live(v)) continue;
        // A copy is needed, because the loop takes faces out of the node's own list while the fans
        // are being walked.
        remaining.assign(front->NODECELLS[v]);
        // Each closed fan that leaves others behind moves to a clone, and the last keeps v. Fans
        // of 4, 3 and 5 faces give 8, 5 and 0 left over, hence two clones.
        while (group_nodecells(group, remaining, twins, v) > 0) {
            const int32_t c = front->new_node(front->POS[v], front->KINDEX[v]);
            node_resize();
            // The clone is a separate node of the front only; it stands for the same target node
            // as v.
            target_of[c] = target_of[v];
            front->SCALE[c] = front->SCALE[v];
            for (int32_t face : group) {
                front->replace_node(face, v, c);
                front->drop_nodecell(v, face);
                front->new_nodecell(c, face);
            }
            if (nodeboxes.nx > 0) boxids.set_box(c, nodeboxes.add_item(c, front->POS[c]));
        }
    }
    if (removed > 0) {
        lvector node_map, cell_map, target_map;
        compress(node_map, cell_map);
        target->node_compress(target_map, false);
        // The border lists keep the target nodes that are still there, renumbered.
        if (layout_nodes.count() >= 1 && layout_sizes.count() >= 1) {
            lvector &border = layout_nodes[1];
            dvector &sizes = layout_sizes[1];
            // The lists are closed up in place, which works because kept never passes i. Entries
            // 5, 8, 9 with 8 gone and 9 renumbered to 8 become 5, 8.
            int32_t kept = 0;
            for (int32_t i = 1; i <= border.length(); ++i) {
                const int32_t t = border[i];
                const int32_t now = t >= 1 && t <= target_map.length() ? target_map[t] : 0;
                if (now <= 0) continue;
                ++kept;
                border[kept] = now;
                if (i <= sizes.length()) sizes[kept] = sizes[i];
            }
            border.resize(kept, -1);
            if (sizes.length() > kept) sizes.resize(kept, -1);
        }
        for (int32_t n = 1; n <= front->NODES; ++n) {
            if (!front->node_live(n)) continue;
            const int32_t t = target_of[n];
            const int32_t now = t >= 1 && t <= target_map.length() ? target_map[t] : 0;
            if (now <= 0) {
                // A live front node must stand for a live target node; a stale number would
                // name another node or none.
                char line[80];
                snprintf(line, sizeof line, "Lost Parent %d(%d)", n, t);
                log_text(line);
                Thrower::internal_error(line);
            }
            target_of[n] = now;
        }
    }
    // The neighbours across the sides of the cloned and remaining faces.
    for (int32_t c = 1; c <= front->NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            front->NABOR(c, k) = 0;
    coremesh2::resolve_nabors2(*front);
    // After a removal the cells have been renumbered by compress, so twins, which is indexed by
    // the old numbers, can no longer be used.
    pair_shared_sides(removed > 0 ? nullptr : &twins);
}

void nodefront3::pair_shared_sides(const lvector *twins) {
    lvector list, candidates;
    for (int32_t c = 1; c <= front->NCELLS; ++c) {
        if (!front->cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            // Side k lies opposite corner k: side 1 joins corners 2 and 3, side 2 corners 3 and 1,
            // side 3 corners 1 and 2.
            const int32_t p = front->NODIX(c, k % 3 + 1), q = front->NODIX(c, (k + 1) % 3 + 1);
            // Sides held by at most two faces keep the neighbour that resolve_nabors2 gave them.
            if (front->common_cells(list, p, q) <= 2) continue;
            // A side that more than two faces hold (an inner edge of a sheet between two nodes
            // of its rim, where the sheet's sides were not parted): each face goes with a face
            // that runs the side the other way, not its twin on the sheet's other side, and of
            // several the one it folds to least over the unmeshed side.
            if (candidates.length() != 0) candidates.resize(0, -1);
            const int32_t twin = twins && c <= twins->length() ? (*twins)[c] : 0;
            for (int32_t g : list)
                if (g != c && g != twin && front->cell_live(g) && front->side_index(g, q, p) != 0)
                    candidates.append(g);
            if (candidates.length() == 0) continue;
            int32_t best = candidates[1];
            if (candidates.length() > 1) {
                face_data(c);
                double least = 1e300;
                for (int32_t g : candidates) {
                    face_data(g);
                    // The axis points against the way c runs the side, as it does in
                    // group_nodecells, so both places measure the fold in the same sense.
                    const double angle = dihedral_angle(faceplanes[c], faceplanes[g],
                                                        sub3(front->POS[p], front->POS[q]));
                    if (angle < least) {
                        least = angle;
                        best = g;
                    }
                }
            }
            // Only the link from c is set; the chosen face picks its own neighbour when its turn
            // comes.
            front->NABOR(c, k) = best;
        }
    }
}
