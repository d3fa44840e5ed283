// The computational mesh's boundary nodes: the ordered node lists of the domain's edges and
// faces, the boundary condition that governs a node, and the split of the nodes on a jump
// boundary into one node per side.
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/bcrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"

namespace {

// Row j of the table describes side j of a triangle. The code here reads only entries 2 and 3, the
// local corner numbers at the two ends of that side.
const int32_t (&rot)[4][10] = basisfun::tri_rotation;

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

// Adds a region to a group; region 0 (outside) belongs to no group.
void join(lvector &group, int32_t region) {
    // group_cells2 measures progress by the lengths of the groups, so a region that is already
    // listed must not lengthen its group.
    if (region != 0) group.enlist(region);
}

bool holds(const lvector &group, int32_t region) {
    // Outside is never held, even when asked for directly, so two boundaries that both face the
    // outside are not linked through it.
    return region != 0 && group.find(region) != 0;
}

// The condition kind of a BC record; 0 for none.
int32_t bc_kind(const bcvector &bcs, int32_t index) {
    // Records count from 1, and an index outside the table gives 0, so callers can pass on a
    // failed lookup without testing it first.
    return index >= 1 && index <= bcs.count ? bcs.record(index).kind : 0;
}

} // namespace

// ---- boundary node lists ----------------------------------------------------------------------

void compmesh::build_blist(lvector2 &edge_lists, lvector2 &face_lists) {
    traced trace("compmesh::build_blist");
    int32_t edge_count = owner_domain ? owner_domain->edge_list.count : 0;
    int32_t face_count = owner_domain ? owner_domain->faces.nfaces : 0;
    edge_lists.Resize(edge_count, -1);
    face_lists.Resize(face_count, -1);
    // The lists are emptied one by one because the loop below only appends; nodes left from an
    // earlier call would otherwise be listed twice.
    for (lvector &list : edge_lists)
        empty(list);
    for (lvector &list : face_lists)
        empty(list);
    if (!owner_domain) return;
    const domain &d = *owner_domain;
    // A dead node is no longer on the boundary: listing it would pair or print a node that
    // the next squeeze removes.
    for (int32_t n = 1; n <= NODES; ++n) {
        if (!node_live(n)) continue;
        int32_t k = KINDEX[n];
        switch (NODEKIND[n]) {
        case meshbits::edge:
            if (k >= 1 && k <= edge_count) edge_lists[k].append(n);
            break;
        // Only nodes whose own kind is face come here. Nodes on the edges or joints around a face
        // go to edge lists and are not repeated in the face's list.
        case meshbits::face:
            if (k >= 1 && k <= face_count) face_lists[k].append(n);
            break;
        case meshbits::joint:
            if (k < 1 || k > d.joints.count) break;
            // A joint node enters the list of each edge that meets at the joint, so an edge's list
            // holds its end nodes as well as the nodes between them.
            for (int32_t e : d.joints[k].edge_list)
                if (e >= 1 && e <= edge_count) edge_lists[e].append(n);
            break;
        default:
            break;
        }
    }
    // Only the edge lists are sorted; the face lists stay in ascending node number.
    order_bnodes(edge_lists);
}

void compmesh::make_blist(lvector2 &edge_lists) {
    // The face lists are rebuilt too, and land in the member face_lists_, replacing what it held.
    build_blist(edge_lists, face_lists_);
}

// The exchange sort compares each place with every later one: nodes at equal distances (the
// two nodes of a jump pair) keep the order it gives them.
void compmesh::order_bnodes(int32_t edge, lvector &list) const {
    if (!owner_domain || edge < 1 || edge > owner_domain->edge_list.count) return;
    const domain &d = *owner_domain;
    const edgerec &e = d.edge_list[edge];
    // An edge that is not live, or has no valid first joint, gives no starting point to measure
    // from, so its list keeps the order it came in.
    if (!e.is_live() || e.first < 1 || e.first > d.joints.count) return;
    const dpoint3 &start = d.joints[e.first].position;
    bool vertical = e.shape == edgeshape::vline;
    auto distance = [&](int32_t node) {
        const dpoint3 &p = POS[node];
        // Height counts only on a vertical line, where x and y alone could not tell the nodes
        // apart. The squared distance is enough for ordering: from a start at (0,0), nodes at
        // (3,4) and (1,0) give 25 and 1 and change places.
        double dx = p.x - start.x, dy = p.y - start.y, dz = vertical ? p.z - start.z : 0;
        return dx * dx + dy * dy + dz * dz;
    };
    int32_t n = list.length();
    for (int32_t i = 1; i < n; ++i) {
        double di = distance(list[i]);
        for (int32_t j = i + 1; j <= n; ++j) {
            double dj = distance(list[j]);
            if (dj < di) {
                std::swap(list[i], list[j]);
                // Place i now holds the other node, so the cached distance must follow it or later
                // comparisons would use the old one.
                di = dj;
            }
        }
    }
}

void compmesh::order_bnodes(lvector2 &edge_lists) const {
    for (int32_t e = 1; e <= edge_lists.count(); ++e)
        order_bnodes(e, edge_lists[e]);
}

int32_t compmesh::common_edge(int32_t p, int32_t q) const {
    if (p < 1 || p > NODES || q < 1 || q > NODES) return 0;
    if (owner_domain)
        return owner_domain->common_edge(NODEKIND[p], KINDEX[p], NODEKIND[q], KINDEX[q]);
    // Without a domain there is no topology to ask, so only two edge nodes with the same edge
    // number are known to share an edge; a joint node gives 0.
    if (NODEKIND[p] == meshbits::edge && NODEKIND[q] == meshbits::edge && KINDEX[p] == KINDEX[q])
        return KINDEX[p];
    return 0;
}

// ---- the condition of a node ------------------------------------------------------------------

int32_t compmesh::node_joint_bc(int32_t node, int32_t joint, int32_t variable,
                                const bcvector &bcs) {
    if (!owner_domain || joint < 1 || joint > owner_domain->joints.count) return 0;
    const domain &d = *owner_domain;
    int32_t own = d.joint_bcindex(joint, variable, bcs);
    if (dimension < 2 || own <= 0 || bc_kind(bcs, own) != bckind::contact) return own;
    if (node < 1 || node > NODES) return own;
    for (int32_t c : NODECELLS[node]) {
        if (c < 1 || c > NCELLS) continue;
        if (dimension == 3) {
            // Within one cell the faces are tried before the edges, but the cells are taken in
            // turn: an edge of an earlier cell wins over a face of a later one.
            for (int32_t f = 1; f <= 4; ++f) {
                const int32_t *v = basisfun::tet_faces[f];
                int32_t id = face_boundary(c, f);
                bool on_face =
                    NODIX(c, v[1]) == node || NODIX(c, v[2]) == node || NODIX(c, v[3]) == node;
                if (!on_face || id <= 0 || !d.faces.has(id)) continue;
                int32_t r = d.face_bcindex(id, variable, bcs);
                if (bc_kind(bcs, r) == bckind::value) return r;
            }
            for (int32_t k = 1; k <= 6; ++k) {
                int32_t a = NODIX(c, basisfun::tet10_edges[k][1]);
                int32_t b = NODIX(c, basisfun::tet10_edges[k][3]);
                if (a != node && b != node) continue;
                // A cell edge counts only if both of its end nodes lie on one domain edge;
                // touching the node is not enough.
                int32_t e = common_edge(a, b);
                if (e <= 0 || e > d.edge_list.count) continue;
                int32_t r = d.edge_bcindex(e, variable, bcs);
                if (bc_kind(bcs, r) == bckind::value) return r;
            }
        } else {
            for (int32_t j = 1; j <= 3; ++j) {
                // In two dimensions the boundary number of a cell side is a domain edge, so it is
                // checked against edge_list and not against the faces.
                int32_t id = face_boundary(c, j);
                bool on_side = NODIX(c, rot[j][2]) == node || NODIX(c, rot[j][3]) == node;
                if (!on_side || id <= 0 || id > d.edge_list.count) continue;
                int32_t r = d.edge_bcindex(id, variable, bcs);
                if (bc_kind(bcs, r) == bckind::value) return r;
            }
        }
    }
    return own;
}

// Works like node_joint_bc for a node on an edge, but looks only at faces, and only in three
// dimensions. In other dimensions the edge's own condition is returned, contact or not.
int32_t compmesh::node_edge_bc(int32_t node, int32_t edge, int32_t variable, const bcvector &bcs) {
    if (!owner_domain || edge < 1 || edge > owner_domain->edge_list.count) return 0;
    const domain &d = *owner_domain;
    int32_t own = d.edge_bcindex(edge, variable, bcs);
    if (dimension != 3 || own <= 0 || bc_kind(bcs, own) != bckind::contact) return own;
    if (node < 1 || node > NODES) return own;
    for (int32_t c : NODECELLS[node]) {
        if (c < 1 || c > NCELLS) continue;
        for (int32_t f = 1; f <= 4; ++f) {
            const int32_t *v = basisfun::tet_faces[f];
            int32_t id = face_boundary(c, f);
            bool on_face =
                NODIX(c, v[1]) == node || NODIX(c, v[2]) == node || NODIX(c, v[3]) == node;
            if (!on_face || id <= 0 || !d.faces.has(id)) continue;
            int32_t r = d.face_bcindex(id, variable, bcs);
            if (bc_kind(bcs, r) == bckind::value) return r;
        }
    }
    return own;
}

// ---- jump boundaries ----------------------------------------------------------------------

bool compmesh::group(lvector &near_group, lvector &far_group, int32_t left, int32_t right,
                     bool jump) {
    bool unplaced = near_group.length() == 0 && far_group.length() == 0;
    if (jump) {
        // The first jump seeds the groups, and its left region decides which side is called near.
        // If left is outside, near stays empty and only far is filled.
        if (unplaced) {
            join(near_group, left);
            join(far_group, right);
        } else if (holds(near_group, left)) {
            join(far_group, right);
        } else if (holds(far_group, left)) {
            join(near_group, right);
        } else if (holds(near_group, right)) {
            join(far_group, left);
        } else if (holds(far_group, right)) {
            join(near_group, left);
        } else {
            return true;
        }
        return false;
    }
    // A continuous boundary against the outside links no two regions, so it counts as settled and
    // not as waiting.
    if (left == 0 || right == 0) return false;
    if (unplaced) {
        join(near_group, left);
        join(near_group, right);
    } else if (holds(near_group, left)) {
        join(near_group, right);
    } else if (holds(far_group, left)) {
        join(far_group, right);
    } else if (holds(near_group, right)) {
        join(near_group, left);
    } else if (holds(far_group, right)) {
        join(far_group, left);
    } else {
        return true;
    }
    return false;
}

// Fills surrounding with the cells at the node and moving with those that go to its twin. An empty
// moving tells split_jumps to leave the node whole.
void compmesh::group_cells2(int32_t node, lvector &moving, lvector &surrounding,
                            lvector &near_group, lvector &far_group) {
    empty(moving);
    empty(surrounding);
    empty(near_group);
    empty(far_group);
    if (!owner_domain || node < 1 || node > NODES) return;
    const domain &d = *owner_domain;
    int32_t k = KINDEX[node];
    if (NODEKIND[node] == meshbits::edge) {
        if (k < 1 || k > d.edge_list.count) return;
        const edgerec &e = d.edge_list[k];
        // With the outside on one side there are no cells to separate, so such a jump edge needs
        // no second node.
        if (!(e.flags & edgeflag::jump) || e.left_region <= 0 || e.right_region <= 0) return;
        // The list has to be separate from the node's own: split_jumps takes cells off the node
        // while it still searches surrounding.
        copy_nodecells(surrounding, node);
        for (int32_t c : surrounding)
            if (c >= 1 && c <= NCELLS && CELLREG[c] == e.right_region) moving.enlist(c);
        return;
    }
    if (NODEKIND[node] != meshbits::joint || k < 1 || k > d.joints.count) return;
    const jointrec &joint = d.joints[k];

    // The regions around the joint, sorted into the two sides of its jump edges. A pass that
    // places no region leaves the groups as they were, and so would every pass after it: the
    // regions left over do not connect to the others around the joint.
    int32_t jumps = 0;
    // Passes repeat because an edge may come before the one that connects it. With edges jump 1|2,
    // continuous 3|4, continuous 2|3, the first pass leaves 3|4 waiting and ends with far {2,3};
    // the second adds 4.
    for (;;) {
        jumps = 0;
        int32_t unplaced = 0;
        int32_t placed_before = near_group.length() + far_group.length();
        for (int32_t e : joint.edge_list) {
            if (e < 1 || e > d.edge_list.count) continue;
            const edgerec &edge = d.edge_list[e];
            if (!edge.is_live()) continue;
            bool jump = (edge.flags & edgeflag::jump) != 0;
            if (group(near_group, far_group, edge.left_region, edge.right_region, jump))
                unplaced += 1;
            // Only jumps with a region on both sides count towards the limit below. The count
            // restarts with each pass, so repeated passes do not inflate it.
            if (jump && edge.left_region > 0 && edge.right_region > 0) jumps += 1;
        }
        if (jumps == 0 || unplaced == 0) break;
        if (near_group.length() + far_group.length() == placed_before) {
            if (FILE *f = current_context()->debug)
                fprintf(f, "JUMP GROUPS AT NODE %d JOINT %d DO NOT CLOSE\n", node, k);
            Thrower::internal_error("Jump Regions Do Not Close");
        }
    }
    if (far_group.length() == 0) return;
    if (jumps > 2) {
        char text[80];
        snprintf(text, sizeof text, "%d-way CONTACT boundaries are not supported.", jumps);
        Thrower::parse_error(joint.where, text);
    }
    // A region in both groups can be reached from one side of the jump to the other without
    // crossing it. A jump 1|2 followed by a continuous 1|2 at the same joint gives near {1,2} and
    // far {2}: the jump ends there, and the sides cannot be told apart.
    for (int32_t r : near_group)
        if (far_group.find(r))
            Thrower::parse_error(joint.where, jumps == 1
                                                  ? "Discontinuous CONTACT boundaries are not "
                                                    "supported"
                                                  : "Unresolvable CONTACT boundary");
    copy_nodecells(surrounding, node);
    for (int32_t c : surrounding) {
        if (c < 1 || c > NCELLS) continue;
        int32_t region = CELLREG[c];
        if (holds(far_group, region)) {
            moving.enlist(c);
            continue;
        }
        if (holds(near_group, region)) continue;
        // This cell's region is in neither group, so it takes the side of a neighbour that also
        // touches the node. Its region joins that group, so later cells of the region are sorted
        // directly.
        for (int32_t j = 1; j <= 3; ++j) {
            int32_t other = NABOR(c, j);
            // A neighbour number is negative where split_jumps has already cut the connection at
            // an earlier node; such a link must not carry a side across the jump.
            if (other <= 0 || !surrounding.find(other)) continue;
            if (holds(far_group, CELLREG[other])) {
                moving.enlist(c);
                join(far_group, region);
            } else if (holds(near_group, CELLREG[other])) {
                join(near_group, region);
            }
        }
    }
}

void compmesh::split_jumps() {
    traced trace("compmesh::split_jumps");
    if (!owner_domain) return;
    const domain &d = *owner_domain;
    // Counts the boundaries marked as jumps in the mesh's dimension: joints, edges or faces. With
    // none, the mesh is left untouched.
    int32_t items = 0;
    if (dimension == 1) {
        for (int32_t j = 1; j <= d.joints.count; ++j)
            if (d.joints[j].jump & 7) items += 1;
    } else if (dimension == 2) {
        for (int32_t e = 1; e <= d.edge_list.count; ++e)
            if (d.edge_list[e].flags & edgeflag::jump) items += 1;
    } else if (dimension == 3) {
        for (int32_t f = 1; f <= d.faces.nfaces; ++f)
            if (d.faces.has(f) && d.faces[f].jump) items += 1;
    }
    if (items == 0) return;
    keep_images();

    lvector &moving = jump_lists_[0];
    lvector &surrounding = jump_lists_[1];
    lvector &near_group = jump_lists_[2];
    lvector &far_group = jump_lists_[3];
    // Each boundary node on a jump gets a twin for the cells on the far side.
    int32_t existing = NODES;
    for (int32_t n = 1; n <= existing; ++n) {
        if (!node_live(n) || NODEKIND[n] == meshbits::interior) continue;
        if (dimension == 1) {
            empty(moving);
            empty(surrounding);
            int32_t k = KINDEX[n];
            if (NODEKIND[n] != meshbits::joint || k < 1 || k > d.joints.count ||
                !(d.joints[k].jump & 7))
                continue;
            const lvector &cells = NODECELLS[n];
            // On a line the first cell keeps the node and the second moves to the twin. With a
            // single cell nothing moves, and the node is not split.
            if (cells.length() >= 1) surrounding.append(cells[1]);
            if (cells.length() >= 2) {
                surrounding.append(cells[2]);
                moving.append(cells[2]);
            }
        } else if (dimension == 2) {
            group_cells2(n, moving, surrounding, near_group, far_group);
        } else {
            compmesh3::group_cells3(*this, n, moving, surrounding, near_group, far_group);
        }
        if (moving.length() == 0) continue;
        dpoint3 place = POS[n]; // the node arrays may move as the twin is added
        int32_t twin = new_node(place, KINDEX[n]);
        // The twin has the same kind and index as the original, so build_blist puts both in the
        // same boundary list and condition lookups start from the same joint, edge or face.
        NODEKIND[twin] = NODEKIND[n];
        IMAGE[n] = twin;
        IMAGE[twin] = n;
        NODEFLAGS[n] |= meshbits::jump_pair;
        NODEFLAGS[twin] |= meshbits::jump_pair;
        // A cell has one more side than the dimension: 2 on a line, 3 for a triangle, 4 for a
        // tetrahedron.
        int32_t sides = dimension + 1;
        for (int32_t c : moving) {
            drop_nodecell(n, c);
            new_nodecell(twin, c);
            replace_node(c, n, twin);
            for (int32_t j = 1; j <= sides; ++j) {
                int32_t other = NABOR(c, j);
                if (other <= 0 || !surrounding.find(other) || moving.find(other)) continue;
                // Negating the link marks the jump but keeps the neighbour's number. If cell 12
                // moves and its neighbour 7 stays, 12 records -7 and 7 records -12. Links between
                // two moving cells stay positive, and a link cut at an earlier node is skipped
                // above, so its sign is not flipped back.
                NABOR(c, j) = -other;
                if (int32_t back = nabor_index(other, c)) NABOR(other, back) = -c;
            }
        }
    }
}
