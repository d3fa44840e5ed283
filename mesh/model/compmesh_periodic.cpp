// Periodic images of the computational mesh: the nodes of a declared periodic boundary made
// in one-to-one correspondence with those of its image, each node's partner in IMAGE, and the
// cells on the two sides linked as neighbours through negative NABOR entries.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/model/compmesh.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

FILE *debug_file() {
    return current_context()->debug;
}

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

bool edge_number(const domain &d, int32_t e) {
    return e >= 1 && e <= d.edge_list.count;
}

// The records that pair declared edges with image edges; the extrusion's top-to-bottom record
// pairs surfaces, which only the 3D matching meets.
bool pairs_items(const periodrec &r) {
    return r.kind != periodkind::top_to_bottom;
}

// Whether the image edge runs the declared edge of record p the other way: the image of the
// declared edge's end is the image edge's start. A corner of two maps keeps the image of the
// later map only, so for the earlier map that image is found by mapping the point.
bool runs_backward(const domain &d, int32_t p, const edgerec &declared, const edgerec &image) {
    if (declared.second < 1 || declared.second > d.joints.count) return false;
    const jointrec &end = d.joints[declared.second];
    if (end.periodic == p || end.periodic == 0) return end.pimage == image.first;
    if (image.first < 1 || image.first > d.joints.count || image.second < 1 ||
        image.second > d.joints.count)
        return false;
    dpoint3 mapped;
    d.periodic_records[p].warp_to.apply(mapped, end.position);
    const dpoint3 &a = d.joints[image.first].position, &b = d.joints[image.second].position;
    const double to_first = std::hypot(mapped.x - a.x, mapped.y - a.y);
    const double to_second = std::hypot(mapped.x - b.x, mapped.y - b.y);
    return to_first < to_second;
}

// Whether the edge's image leads on to an image of its own, or back to another edge: the
// edges over a plan corner of two periodic maps, which keep the image of the later map.
bool chained_edge(const domain &d, int32_t e) {
    if (!edge_number(d, e)) return false;
    const int32_t image = d.edge_list[e].pimage;
    if (!edge_number(d, image)) return false;
    return d.edge_list[image].pimage != 0 || d.edge_list[image].rimage != e;
}

} // namespace

bool compmesh::chained_image(int32_t node) const {
    if (node < 1 || node > NODES) return false;
    if (NODEKIND[node] == meshbits::joint) return true;
    return dimension == 3 && NODEKIND[node] == meshbits::edge && owner_domain &&
           chained_edge(*owner_domain, KINDEX[node]);
}

// A node split at a jump has a copy for each side; its image across a periodic map is the copy
// of the mapped node that lies on the same side: the one whose cells share the node's regions,
// or, where one region holds both sides, whose cells lie nearer the node's mapped cells.
int32_t compmesh::periodic_image(int32_t node) const {
    const int32_t image = image_of(node);
    if (node < 1 || node > NODES || !(NODEFLAGS[node] & meshbits::jump_pair) || !owner_domain)
        return image;
    const domain &d = *owner_domain;
    const int32_t k = KINDEX[node];
    int32_t record = 0, target = 0;
    if (NODEKIND[node] == meshbits::joint && k >= 1 && k <= d.joints.count) {
        record = d.joints[k].periodic;
        target = d.joints[k].pimage;
    } else if (dimension == 3 && NODEKIND[node] == meshbits::edge && edge_number(d, k)) {
        record = d.edge_list[k].periodic;
        target = d.edge_list[k].pimage;
    }
    if (target <= 0 || record < 1 || record > d.periodic_records.count ||
        !pairs_items(d.periodic_records[record]))
        return 0;
    const drotation &warp = d.periodic_records[record].warp_to;
    dpoint3 mapped;
    warp.apply(mapped, POS[node]);
    int32_t found = 0;
    if (NODEKIND[node] == meshbits::joint) {
        found = joint_node(target);
    } else {
        double nearest = 1e300;
        for (int32_t m = 1; m <= NODES; ++m) {
            if (!node_live(m) || NODEKIND[m] != meshbits::edge || KINDEX[m] != target) continue;
            const double d2 = distance2(mapped, POS[m]);
            if (d2 < nearest) {
                nearest = d2;
                found = m;
            }
        }
        if (found != 0 && nearest > d.bounds.fuzz * d.bounds.fuzz) found = 0;
    }
    if (found < 1 || found > NODES) return 0;
    const int32_t twin = image_of(found);
    if (twin < 1 || twin > NODES || !(NODEFLAGS[found] & meshbits::jump_pair)) return found;
    // The mean of the cell centres around a node, carried by the map for the node itself.
    const int32_t corners = dimension + 1;
    auto middle = [this, corners](int32_t n, const drotation *move) {
        dpoint3 sum;
        int32_t count = 0;
        for (int32_t c : NODECELLS[n]) {
            if (c < 1 || c > NCELLS || !cell_live(c)) continue;
            for (int32_t j = 1; j <= corners; ++j) {
                const dpoint3 &q = POS[NODIX(c, j)];
                sum.x += q.x;
                sum.y += q.y;
                sum.z += q.z;
                count += 1;
            }
        }
        if (count > 0) {
            sum.x /= count;
            sum.y /= count;
            sum.z /= count;
        }
        if (!move) return sum;
        dpoint3 moved;
        move->apply(moved, sum);
        return moved;
    };
    auto shared_regions = [this](int32_t a, int32_t b) {
        int32_t shared = 0;
        for (int32_t c : NODECELLS[a]) {
            if (c < 1 || c > NCELLS || !cell_live(c)) continue;
            for (int32_t e : NODECELLS[b])
                if (e >= 1 && e <= NCELLS && cell_live(e) && CELLREG[e] == CELLREG[c]) {
                    shared += 1;
                    break;
                }
        }
        return shared;
    };
    const int32_t with_found = shared_regions(node, found), with_twin = shared_regions(node, twin);
    if (with_found != with_twin) return with_found > with_twin ? found : twin;
    const dpoint3 here = middle(node, &warp);
    return distance2(here, middle(found, nullptr)) <= distance2(here, middle(twin, nullptr)) ? found
                                                                                             : twin;
}

// ---- gridding a declared edge ---------------------------------------------------------------

void compmesh::copy_periodics() {
    traced trace("compmesh::copy_periodics");
    if (!owner_domain) return;
    const domain &d = *owner_domain;
    int32_t edge_count = d.edge_list.count;
    if (BLIST.count() < edge_count) {
        int32_t had = BLIST.count();
        BLIST.Resize(edge_count, -1);
        for (int32_t e = had + 1; e <= edge_count; ++e)
            empty(BLIST[e]);
    }
    for (int32_t p = 1; p <= d.periodic_records.count; ++p) {
        const periodrec &r = d.periodic_records[p];
        if (!pairs_items(r)) continue;
        keep_images();
        int32_t pairs = r.to_edges.length() < r.from_edges.length() ? r.to_edges.length()
                                                                    : r.from_edges.length();
        for (int32_t j = 1; j <= pairs; ++j) {
            int32_t to = r.to_edges[j], from = r.from_edges[j];
            if (!edge_number(d, to) || !edge_number(d, from) || to == from) continue;
            const edgerec &declared = d.edge_list[to];
            const edgerec &image = d.edge_list[from];
            lvector &list = BLIST[to];
            empty(list);
            if (int32_t start = joint_node(declared.first)) list.append(start);
            bool backward = runs_backward(d, p, declared, image);
            const lvector &source = BLIST[from];
            int32_t m = source.length();
            for (int32_t i = 2; i < m; ++i) {
                int32_t s = source[backward ? m + 1 - i : i];
                if (s < 1 || s > NODES) continue;
                dpoint3 place;
                r.warp_from.apply(place, POS[s]);
                int32_t node = new_node(place, to);
                NODEKIND[node] = meshbits::edge;
                list.append(node);
                if (scaled && s <= SCALE.length()) SCALE[node] = SCALE[s];
                IMAGE[node] = s;
            }
            if (int32_t end = joint_node(declared.second)) list.append(end);
        }
    }
}

// ---- pairing after a 2D build ---------------------------------------------------------------

void compmesh::map_periodics() {
    traced trace("compmesh::map_periodics");
    if (!owner_domain) return;
    const domain &d = *owner_domain;
    make_blist(BLIST);
    double fuzz = d.bounds.fuzz;
    for (int32_t p = 1; p <= d.periodic_records.count; ++p) {
        const periodrec &r = d.periodic_records[p];
        if (!pairs_items(r)) continue;
        keep_images();
        int32_t pairs = r.to_edges.length() < r.from_edges.length() ? r.to_edges.length()
                                                                    : r.from_edges.length();
        for (int32_t j = 1; j <= pairs; ++j) {
            int32_t to = r.to_edges[j], from = r.from_edges[j];
            if (!edge_number(d, to) || !edge_number(d, from)) continue;
            const lvector &declared = BLIST[to];
            const lvector &image = BLIST[from];
            int32_t count = declared.length();
            if (image.length() != count) {
                if (FILE *f = debug_file())
                    fprintf(f, "IMAGE EDGES %d AND %d HAVE DIFFERENT NODE COUNTS (%d,%d)\n", to,
                            from, count, image.length());
                Thrower::internal_error("IMAGE LIST MISMATCH");
            }
            bool backward = runs_backward(d, p, d.edge_list[to], d.edge_list[from]);
            for (int32_t k = 1; k <= count; ++k) {
                int32_t a = declared[k];
                int32_t b = image[backward ? count + 1 - k : k];
                dpoint3 mapped;
                r.warp_to.apply(mapped, POS[a]);
                // A plane mesh's z is 0, or, on a surface of a layered domain, the surface's
                // height, which the plane map does not carry: the images meet in the plane.
                if (dimension == 2) mapped.z = POS[b].z;
                double distance = mapped.distance(POS[b]);
                if (distance > fuzz) {
                    if (FILE *f = debug_file())
                        fprintf(f, "NODES %d AND %d DON'T IMAGE: DISTANCE=%g FUZZ=%g\n", a, b,
                                distance, fuzz);
                    Thrower::internal_error("IMAGE LIST MISMATCH");
                }
                IMAGE[a] = b;
                IMAGE[b] = a;
                if (dimension != 2) continue;
                // Each boundary side is linked once, from the node at its first vertex.
                for (int32_t c : NODECELLS[a]) {
                    int32_t side = 0;
                    for (int32_t i = 1; i <= 3 && side == 0; ++i)
                        if (BDID(c, i) == to && NODIX(c, rot[i][2]) == a) side = i;
                    if (side == 0) continue;
                    for (int32_t e : NODECELLS[b]) {
                        int32_t back = 0;
                        for (int32_t i = 1; i <= 3 && back == 0; ++i)
                            if (BDID(e, i) == from && NODIX(e, rot[i][3]) == b) back = i;
                        if (back == 0) continue;
                        NABOR(c, side) = -e;
                        NABOR(e, back) = -c;
                        break;
                    }
                    break;
                }
            }
        }
    }
    join_corner_images();
}

void compmesh::join_corner_images() {
    if (!owner_domain || !imaging) return;
    const domain &d = *owner_domain;
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const int32_t k = d.joints[j].pimage;
        if (k < 1 || k > d.joints.count) continue;
        const int32_t a = joint_node(j), b = joint_node(k);
        if (a < 1 || b < 1 || a > IMAGE.length()) continue;
        IMAGE[a] = b;
        // The image's own way back is kept when it has an image of its own to go to.
        if (b <= IMAGE.length() && d.joints[k].pimage == 0) IMAGE[b] = a;
    }
}

// ---- matching after a 3D build --------------------------------------------------------------

void compmesh::match_periodics() {
    traced trace("compmesh::match_periodics");
    if (!owner_domain) return;
    const domain &d = *owner_domain;
    if (d.periodic_records.count == 0) return;
    keep_images();
    // The transform that carries a point of a declared item onto its image; null for a number
    // that names no record. The extrusion's map carries the bottom surface onto the top one,
    // whose faces, edges and joints name those of the bottom as their images: it is used
    // backwards.
    auto forward = [&d](int32_t record) -> const drotation * {
        if (record < 1 || record > d.periodic_records.count) return nullptr;
        const periodrec &r = d.periodic_records[record];
        return pairs_items(r) ? &r.warp_to : &r.warp_from;
    };
    auto pair = [this](int32_t a, int32_t b) {
        IMAGE[a] = b;
        IMAGE[b] = a;
    };
    build_blist(BLIST, face_lists_);
    empty(matched_);
    empty(edge_nodes_);
    empty(face_nodes_);
    for (int32_t n = 1; n <= NODES; ++n) {
        if (!node_live(n)) continue;
        int32_t k = KINDEX[n];
        switch (NODEKIND[n]) {
        case meshbits::joint:
            if (k >= 1 && k <= d.joints.count && d.joints[k].pimage > 0) {
                const int32_t image = d.joints[k].pimage;
                int32_t m = joint_node(image);
                if (m < 1 || m > NODES) break;
                // A corner of two maps goes on to its image's image: the way back is kept
                // only where the image has no image of its own.
                IMAGE[n] = m;
                if (image > d.joints.count || d.joints[image].pimage == 0) IMAGE[m] = n;
                matched_.append(n);
            }
            break;
        case meshbits::edge:
            if (edge_number(d, k) && edge_number(d, d.edge_list[k].pimage) &&
                forward(d.edge_list[k].periodic))
                edge_nodes_.append(n);
            break;
        case meshbits::face:
            if (d.faces.has(k) && d.faces.has(d.faces[k].pimage) && forward(d.faces[k].periodic))
                face_nodes_.append(n);
            break;
        default:
            break;
        }
    }
    // The nodes of an edge over a corner of two maps point at the nearest node of the image
    // edge, which keeps its own way: to its image, or back to the edge whose image it is.
    for (int32_t n : edge_nodes_) {
        if (!chained_edge(d, KINDEX[n])) continue;
        const edgerec &e = d.edge_list[KINDEX[n]];
        dpoint3 mapped;
        forward(e.periodic)->apply(mapped, POS[n]);
        int32_t best = 0;
        double nearest = 1e300;
        for (int32_t m : BLIST[e.pimage]) {
            if (m < 1 || m > NODES || NODEKIND[m] != meshbits::edge) continue;
            double d2 = distance2(mapped, POS[m]);
            if (d2 < nearest) {
                nearest = d2;
                best = m;
            }
        }
        if (best == 0) continue;
        IMAGE[n] = best;
        matched_.append(n);
    }
    for (int32_t found = 1; found > 0;) {
        found = 0;
        for (int32_t n : edge_nodes_) {
            if (image_of(n) != 0) continue;
            const edgerec &e = d.edge_list[KINDEX[n]];
            dpoint3 mapped;
            forward(e.periodic)->apply(mapped, POS[n]);
            int32_t best = 0;
            double nearest = 1e300;
            for (int32_t m : BLIST[e.pimage]) {
                if (m < 1 || m > NODES || image_of(m) != 0) continue;
                double d2 = distance2(mapped, POS[m]);
                if (d2 < nearest) {
                    nearest = d2;
                    best = m;
                }
            }
            if (best == 0) continue;
            pair(n, best);
            matched_.append(n);
            found += 1;
        }
    }
    for (int32_t n : edge_nodes_)
        if (image_of(n) == 0) Thrower::internal_error("Unmatched Periodic Boundary Node");
    // A face node is placed through a neighbour that already has its image: the nodes
    // around that image are the candidates.
    auto on_face = [this, &d](int32_t node, int32_t face) {
        int32_t k = KINDEX[node];
        switch (NODEKIND[node]) {
        case meshbits::face:
            return k == face;
        case meshbits::edge:
            return edge_number(d, k) && d.edge_list[k].faces.find(face) != 0;
        case meshbits::joint:
            return k >= 1 && k <= d.joints.count && d.joints[k].face_list.find(face) != 0;
        default:
            return false;
        }
    };
    for (int32_t found = 1; found > 0;) {
        found = 0;
        for (int32_t at = 1; at <= face_nodes_.length();) {
            int32_t n = face_nodes_[at];
            if (image_of(n) != 0) {
                face_nodes_.remove_at(at);
                continue;
            }
            const facerec &f = d.faces[KINDEX[n]];
            int32_t g = f.pimage;
            int32_t anchor = 0;
            node_nabors(around_, n);
            for (int32_t x : around_) {
                int32_t m = image_of(x);
                if (m > 0 && m <= NODES && on_face(m, g)) {
                    anchor = m;
                    break;
                }
            }
            int32_t best = 0;
            if (anchor != 0) {
                dpoint3 mapped;
                forward(f.periodic)->apply(mapped, POS[n]);
                double nearest = 1e300;
                node_nabors(around_image_, anchor);
                for (int32_t m : around_image_) {
                    if (image_of(m) != 0 || NODEKIND[m] != meshbits::face || KINDEX[m] != g)
                        continue;
                    double d2 = distance2(mapped, POS[m]);
                    if (d2 < nearest) {
                        nearest = d2;
                        best = m;
                    }
                }
            }
            if (best == 0) {
                at += 1;
                continue;
            }
            pair(n, best);
            matched_.append(n);
            face_nodes_.remove_at(at);
            found += 1;
        }
    }
    if (face_nodes_.length() > 0) {
        int32_t n = face_nodes_[1];
        if (FILE *f = debug_file()) {
            fprintf(f, "Unmatched Periodic Face Node %d\n", n);
            face_nodes_.print(f, "FLIST", 7, 10);
            print(f, "Unmatched Periodic Face Node", 0);
        }
        Thrower::internal_error("Unmatched Periodic Face Node");
    }
    for (int32_t n : matched_)
        pair_images(n, image_of(n));
    if (dimension == 3) link_corner_faces();
}

int32_t compmesh::face_record(int32_t f) const {
    const domain *d = owner_domain;
    if (!d || !d->faces.has(f)) return 0;
    const facerec &face = d->faces[f];
    if (face.periodic > 0) return face.periodic;
    if (face.rimage > 0 && d->faces.has(face.rimage)) return d->faces[face.rimage].periodic;
    return 0;
}

bool compmesh::on_two_maps(int32_t node) const {
    const domain *d = owner_domain;
    if (!d || dimension != 3 || node < 1 || node > NODES) return false;
    const int32_t k = KINDEX[node];
    const lvector *faces = nullptr;
    if (NODEKIND[node] == meshbits::edge && edge_number(*d, k))
        faces = &d->edge_list[k].faces;
    else if (NODEKIND[node] == meshbits::joint && k >= 1 && k <= d->joints.count)
        faces = &d->joints[k].face_list;
    if (!faces) return false;
    int32_t first = 0;
    for (int32_t f : *faces) {
        const int32_t p = face_record(f);
        if (p < 1 || p > d->periodic_records.count || !pairs_items(d->periodic_records[p]))
            continue;
        if (first == 0)
            first = p;
        else if (p != first)
            return true;
    }
    return false;
}

void compmesh::link_corner_faces() {
    const domain &d = *owner_domain;
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int32_t i = 1; i <= 4; ++i) {
            const int32_t f = BDID(c, i);
            if (NABOR(c, i) != 0 || f <= 0 || !d.faces.has(f)) continue;
            const int32_t g = d.faces[f].pimage > 0 ? d.faces[f].pimage : d.faces[f].rimage;
            const int32_t p = face_record(f);
            if (g <= 0 || p < 1 || p > d.periodic_records.count) continue;
            if (!pairs_items(d.periodic_records[p])) continue;
            int32_t v[3], anchor = 0;
            bool corner = false;
            for (int32_t k = 0; k < 3; ++k) {
                v[k] = NODIX(c, basisfun::tet_faces[i][k + 1]);
                if (on_two_maps(v[k]))
                    corner = true;
                else if (image_of(v[k]) > 0)
                    anchor = image_of(v[k]);
            }
            if (!corner || anchor == 0) continue;
            double size = 0;
            for (int32_t k = 0; k < 3; ++k)
                size = std::max(size, distance2(POS[v[k]], POS[v[(k + 1) % 3]]));
            const periodrec &r = d.periodic_records[p];
            for (const drotation *warp : {&r.warp_to, &r.warp_from}) {
                dpoint3 mapped[3];
                for (int32_t k = 0; k < 3; ++k)
                    warp->apply(mapped[k], POS[v[k]]);
                for (int32_t e : NODECELLS[anchor]) {
                    if (e < 1 || e > NCELLS || NABOR(c, i) != 0) continue;
                    for (int32_t j = 1; j <= 4; ++j) {
                        if (BDID(e, j) != g || NABOR(e, j) != 0) continue;
                        int32_t found = 0;
                        for (int32_t k = 0; k < 3; ++k)
                            for (int32_t l = 1; l <= 3; ++l)
                                if (distance2(mapped[k],
                                              POS[NODIX(e, basisfun::tet_faces[j][l])]) <=
                                    1e-6 * size)
                                    found += 1;
                        if (found != 3) continue;
                        NABOR(c, i) = -e;
                        NABOR(e, j) = -c;
                        break;
                    }
                }
            }
        }
    }
}

// ---- cell links across a pair ---------------------------------------------------------------

// Two sides are linked when as many nodes of the two cells are images of each other as a side
// has nodes, and the vertices of the one side are the images of the vertices of the other: a
// tetrahedron with two faces on the boundary must not be linked across the wrong one. A side
// belongs to a node when its boundary id is the node's boundary item, or in 3D, for a node on
// a domain edge, one of the faces the edge lies on. A joint node touches several boundaries at
// once, so its pair decides nothing.
void compmesh::pair_images(int32_t a, int32_t b) {
    if (a < 1 || a > NODES || b < 1 || b > NODES) return;
    if (NODEKIND[a] == meshbits::joint || NODEKIND[b] == meshbits::joint) return;
    int32_t per_side = basisfun::basis_side_nodes[basisfun::checked(basis)];
    if (per_side <= 0) return;
    int32_t sides = dimension + 1;
    int32_t columns = nodes_per_cell < NODIX.cols() ? nodes_per_cell : NODIX.cols();
    const domain *d = owner_domain;
    auto belongs = [this, d](int32_t node, int32_t id) {
        if (id <= 0) return false;
        int32_t k = KINDEX[node];
        if (dimension == 3 && NODEKIND[node] == meshbits::edge)
            return d && k >= 1 && k <= d->edge_list.count && d->edge_list[k].faces.find(id) != 0;
        return id == k;
    };
    auto images_of_side = [this, sides](int32_t c, int32_t i, int32_t e, int32_t k) {
        for (int32_t j = 1; j <= sides; ++j) {
            if (j == i) continue;
            int32_t partner = image_of(NODIX(c, j));
            int32_t at = partner > 0 ? node_index(e, partner) : 0;
            if (at == 0 || at == k || at > sides) return false;
        }
        return true;
    };
    for (int32_t c : NODECELLS[a]) {
        if (c < 1 || c > NCELLS) continue;
        for (int32_t i = 1; i <= sides; ++i) {
            if (!belongs(a, BDID(c, i))) continue;
            for (int32_t e : NODECELLS[b]) {
                if (e < 1 || e > NCELLS) continue;
                for (int32_t k = 1; k <= sides; ++k) {
                    if (!belongs(b, BDID(e, k))) continue;
                    int32_t count = 0;
                    for (int32_t u = 1; u <= columns; ++u) {
                        int32_t partner = image_of(NODIX(c, u));
                        if (partner <= 0) continue;
                        for (int32_t v = 1; v <= columns; ++v)
                            if (NODIX(e, v) == partner) count += 1;
                    }
                    if (count != per_side || !images_of_side(c, i, e, k)) continue;
                    NABOR(c, i) = -e;
                    NABOR(e, k) = -c;
                }
            }
        }
    }
}

// ---- checks ---------------------------------------------------------------------------------

void compmesh::bad_node_image(int32_t node, int32_t image) {
    FILE *f = debug_file();
    if (f) {
        fprintf(f, "EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", node, image);
        if (TBtable *table = current_context()->trace) table->print_chain(f, 10);
        print(f, "BAD IMAGE NODE", 0);
        fprintf(f, "EEK! BAD PERIODIC IMAGE FOR NODE %d(%d)!\n", node, image);
        fflush(f);
    }
    dpoint3 p = node >= 1 && node <= NODES ? POS[node] : dpoint3();
    char text[200];
    snprintf(text, sizeof text,
             "Garbled Periodic Image at Node %d\n(%g,%g,%g)\nThe Mesh Generator is confused.", node,
             p.x, p.y, p.z);
    pause_quit(text);
}

void compmesh::bad_cell_image(int32_t cell, int32_t other) {
    FILE *f = debug_file();
    if (f) {
        fprintf(f, "EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", cell, other);
        if (TBtable *table = current_context()->trace) table->print_chain(f, 10);
        print(f, "BAD IMAGE CELL", 0);
        fprintf(f, "EEK! BAD PERIODIC IMAGE FOR CELL %d(%d)!\n", cell, other);
        fflush(f);
    }
    dpoint3 centre;
    int32_t corners = dimension + 1;
    for (int32_t k = 1; k <= corners; ++k) {
        int32_t n = NODIX(cell, k);
        if (n < 1 || n > NODES) continue;
        centre.x += POS[n].x / corners;
        centre.y += POS[n].y / corners;
        centre.z += POS[n].z / corners;
    }
    char text[200];
    snprintf(text, sizeof text,
             "Garbled Periodic Image %d at Cell %d\n(%g,%g,%g)\nThe Mesh Generator is confused.",
             other, cell, centre.x, centre.y, centre.z);
    pause_quit(text);
}

void compmesh::check_periodics(const lvector *periodic_nodes) {
    traced trace("compmesh::check_periodics");
    report_faults = 1;
    if (!imaging) return;
    for (int32_t n = 1; n <= NODES && report_faults; ++n) {
        int32_t m = image_of(n);
        if (m > 0 && image_of(m) != n && !chained_image(n)) bad_node_image(n, m);
    }
    int32_t sides = dimension + 1;
    for (int32_t c = 1; c <= NCELLS && report_faults; ++c) {
        if (!cell_live(c)) continue;
        for (int32_t i = 1; i <= sides && report_faults; ++i) {
            int32_t link = NABOR(c, i);
            if (link >= 0) continue;
            int32_t other = -link;
            int32_t back = other <= NCELLS ? nabor_index(other, -c) : 0;
            if (back == 0) {
                bad_cell_image(c, other);
                continue;
            }
            if (dimension != 3) continue;
            // The two faces are one face seen from its two sides: the images of the back
            // face's vertices run through this face's vertices the other way round. Over a
            // corner of two maps an image leads on, not back: there the vertex of this face
            // is the one whose image is the back face's, or, under the map IMAGE does not
            // follow, one more node of the corner column (such faces were linked by place).
            const int32_t *f = basisfun::tet_faces[i];
            const int32_t *g = basisfun::tet_faces[back];
            int32_t p = NODIX(c, f[1]), q = NODIX(c, f[2]), r = NODIX(c, f[3]);
            int32_t seen[3];
            for (int32_t k = 0; k < 3; ++k)
                seen[k] = NODIX(other, g[k + 1]);
            auto one = [this](int32_t back_vertex, int32_t vertex) {
                if (on_two_maps(back_vertex) && on_two_maps(vertex)) return true;
                const int32_t w = image_of(back_vertex);
                if (w <= 0) return back_vertex == vertex;
                if (w == vertex || image_of(vertex) == back_vertex) return true;
                // Where a jump meets the wall IMAGE names the twin; across the wall a node
                // faces its periodic image, which either side's lookup finds.
                return (NODEFLAGS[back_vertex] & NODEFLAGS[vertex] & meshbits::jump_pair) &&
                       (periodic_image(back_vertex) == vertex ||
                        periodic_image(vertex) == back_vertex);
            };
            auto is = [&seen, &one](int32_t x, int32_t y, int32_t z) {
                return one(seen[0], x) && one(seen[1], y) && one(seen[2], z);
            };
            if (!(is(p, r, q) || is(q, p, r) || is(r, q, p))) {
                bad_cell_image(c, other);
                continue;
            }
            break;
        }
    }
    if (!periodic_nodes) return;
    for (int32_t n : *periodic_nodes) {
        if (!report_faults) break;
        if (n == 0 || image_of(n) == 0) bad_node_image(n, image_of(n));
    }
}

double compmesh::side_edge_dot(int32_t cell, int32_t side, int32_t edge) const {
    if (!owner_domain || !edge_number(*owner_domain, edge) || cell < 1 || cell > NCELLS ||
        side < 1 || side > 3)
        return 0;
    const edgerec &e = owner_domain->edge_list[edge];
    int32_t from = joint_node(e.first), to = joint_node(e.second);
    int32_t a = NODIX(cell, rot[side][2]), b = NODIX(cell, rot[side][3]);
    if (from < 1 || to < 1 || a < 1 || b < 1 || from > NODES || to > NODES || a > NODES ||
        b > NODES)
        return 0;
    const dpoint3 &p = POS[from], &q = POS[to], &s = POS[a], &t = POS[b];
    return (q.x - p.x) * (t.x - s.x) + (q.y - p.y) * (t.y - s.y) + (q.z - p.z) * (t.z - s.z);
}
