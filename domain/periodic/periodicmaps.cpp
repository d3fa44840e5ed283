// Periodic boundaries: each map made affine with its inverse, the joints and edges of the two
// sides paired through it; and the joints, edges and faces that carry JUMP conditions.

#include <cmath>
#include <string>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/bcrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "problem/pderec.h"

namespace {

const char *const singular_map =
    "Periodic Boundary Transformation is Singular\nTransformations must be invertible";
const char *const click_domain = "\nClick 'Domain'";

// A point where the map is compared with its affine interpolation: inside the domain's box,
// at fractions that no grid of unit points meets, so that a map which is affine at the origin
// and the unit points but curved elsewhere shows it.
dpoint3 affinity_probe(const boundsrec &bounds, int32_t dimension) {
    const dbox &box = bounds.BOX;
    dpoint3 f{0.37, 0.61, 0.23};
    dpoint3 q = f;
    if (box.min.x <= box.max.x) {
        q = {box.min.x + f.x * (box.max.x - box.min.x), box.min.y + f.y * (box.max.y - box.min.y),
             box.min.z + f.z * (box.max.z - box.min.z)};
    }
    if (dimension < 3) q.z = 0;
    if (dimension < 2) q.y = 0;
    return q;
}

// Whether the map's value at the probe differs from the affine transform's by more than the
// coordinate tolerance (and more than rounding).
bool differs_from_affine(const dpoint3 &value, const dpoint3 &affine, const dpoint3 &q,
                         int32_t dimension, double fuzz) {
    double c[3] = {value.x - affine.x, value.y - affine.y, value.z - affine.z};
    double deviation = 0;
    for (int32_t i = 0; i < dimension && i < 3; ++i)
        deviation = std::fmax(deviation, std::fabs(c[i]));
    double tolerance = std::fmax(fuzz, 1e-9 * (value.magnitude() + q.magnitude()));
    return deviation > tolerance;
}

// A NODE POINT on a periodic boundary would be a node with no image across; it splits the
// side it lies on, and the sides then fail to match for that reason alone: the point is named.
[[noreturn]] void refuse_node_point(const jointrec &point) {
    Thrower::parse_error(point.where, "A NODE POINT cannot lie on a periodic boundary");
}

// The NODE POINT on the image of the declared edge (its image is no single edge of the
// domain), or 0.
int32_t node_point_on_image(const domain &d, const periodrec &r, const edgerec &e) {
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const jointrec &joint = d.joints[j];
        if (joint.kind != jointkind::fixpoint) continue;
        dpoint3 back;
        r.warp_from.apply(back, joint.position);
        dpoint foot;
        if (edges::edge_distance(e, d.joints, dpoint{back.x, back.y}, foot, d.bounds.fuzz) <=
            d.bounds.fuzz)
            return j;
    }
    return 0;
}

void warn_not_affine() {
    const char *text = "Periodic Boundary Transformation is not affine\n"
                       "It is taken through its values at the origin and the unit points\n";
    note_in_logs(text);
}

bool finite_rows(const drotation &t) {
    for (const double *row : {t.xrow, t.yrow, t.zrow})
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(row[i])) return false;
    return true;
}

bool has_z_component(const tree *map) {
    return map && map->is(treeops::vector) && map->arity >= 3 && map->child(3) != nullptr;
}

std::string point_text(const char *format, const dpoint3 &p) {
    char text[120];
    snprintf(text, sizeof text, format, p.x, p.y);
    return text;
}

bool carries_jump(const bcvector &bcs, int32_t tag) {
    if (tag <= 0) return false;
    const nvector &row = bcs.tag(tag);
    for (int32_t v = 1; v <= row.length(); ++v)
        if (row[v] != 0 && bcs.record(row[v]).kind == bckind::contact) return true;
    return false;
}

// Whether two maps move the point along one line: their displacements there are parallel
// (or one of them leaves the point where it is).
bool same_way(const periodrec &a, const periodrec &b, const dpoint3 &p) {
    dpoint3 pa, pb;
    a.warp_to.apply(pa, p);
    b.warp_to.apply(pb, p);
    const dpoint3 da{pa.x - p.x, pa.y - p.y, pa.z - p.z}, db{pb.x - p.x, pb.y - p.y, pb.z - p.z};
    const dpoint3 cross{da.y * db.z - da.z * db.y, da.z * db.x - da.x * db.z,
                        da.x * db.y - da.y * db.x};
    const double la = std::sqrt(da.x * da.x + da.y * da.y + da.z * da.z);
    const double lb = std::sqrt(db.x * db.x + db.y * db.y + db.z * db.z);
    const double lc = std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z);
    return lc <= 1e-6 * la * lb;
}

} // namespace

void domain::get_transforms(int32_t dimension, evaluator &ev) {
    traced trace("domain::get_transforms");
    modifier context(problem, 0, 0);
    for (int32_t i = 1; i <= periodic_records.count; ++i) {
        periodrec &r = periodic_records[i];
        if (!r.map) continue;
        // The rewrite takes the record's tree; when it fails the tree is gone.
        r.map = treemods::copy_params(context, tree_ptr(std::exchange(r.map, nullptr))).release();
        treeclas::classify_value(context, r.map, 0);
        drotation &f = r.warp_to;
        f.set_identity();
        f.xrow[0] = 0;
        // The map is taken as affine: its images of the origin and of the unit points fix the
        // offset and the matrix.
        dpoint3 o, x, y, z;
        ev.vector_at_point3(o, r.map, {0, 0, 0});
        f.xrow[3] = o.x;
        if (dimension > 1) f.yrow[3] = o.y;
        if (dimension > 2) f.zrow[3] = o.z;
        ev.vector_at_point3(x, r.map, {1, 0, 0});
        f.xrow[0] = x.x - o.x;
        if (dimension > 1) f.yrow[0] = x.y - o.y;
        if (dimension > 2) f.zrow[0] = x.z - o.z;
        ev.vector_at_point3(y, r.map, {0, 1, 0});
        f.xrow[1] = y.x - o.x;
        if (dimension > 1) f.yrow[1] = y.y - o.y;
        if (dimension > 2) f.zrow[1] = y.z - o.z;
        if (dimension == 3 && has_z_component(r.map)) {
            ev.vector_at_point3(z, r.map, {0, 0, 1});
            f.xrow[2] = z.x - o.x;
            f.yrow[2] = z.y - o.y;
            f.zrow[2] = z.z - o.z;
        }
        // A map with no value somewhere has no inverse either.
        if (!finite_rows(f) || !r.warp_from.invert(f)) Thrower::reader_error(r.map, singular_map);
        // A map that is not affine is used through its affine interpolation; say so, since
        // the images then lie elsewhere than the script's map puts them.
        dpoint3 q = affinity_probe(bounds, dimension), value, affine;
        ev.vector_at_point3(value, r.map, q);
        f.apply(affine, q);
        if (differs_from_affine(value, affine, q, dimension, bounds.fuzz)) warn_not_affine();
    }
}

int32_t domain::periodic_joint(int32_t joint, int32_t record) const {
    dpoint3 image;
    periodic_records[record].warp_to.apply(image, joints[joint].position);
    for (int32_t j = 1; j <= joints.count; ++j)
        if (joints[j].position.distance(image) < bounds.fuzz) return j;
    return 0;
}

void domain::periodic_edges() {
    traced trace("domain::periodic_edges");
    for (int32_t p = 1; p <= periodic_records.count; ++p) {
        periodrec &r = periodic_records[p];
        if (r.kind == periodkind::top_to_bottom) continue;
        const int32_t n = r.to_edges.length();
        r.from_edges.resize(n, n);
        r.from_edges.fill(0);
        for (int32_t j = 1; j <= n; ++j) {
            if (r.to_edges[j] < 1 || r.to_edges[j] > edge_list.count)
                Thrower::internal_error("BAD PERIODIC EDGE");
            edgerec &e = edge_list[r.to_edges[j]];
            const int32_t ends[2] = {e.first, e.second};
            int32_t images[2];
            for (int k = 0; k < 2; ++k) {
                images[k] = periodic_joint(ends[k], p);
                if (images[k] != 0) continue;
                if (joints[ends[k]].kind == jointkind::fixpoint) refuse_node_point(joints[ends[k]]);
                std::string at = point_text("(%g,%g)", joints[ends[k]].position);
                Thrower::reader_error(r.map, "Periodic Boundaries Don't Match\nNo Image of Point",
                                      at.c_str(), click_domain);
            }
            // A joint met by two maps that move it the same way must go to one image under
            // both. The corner of two maps that move it different ways (x- and y-periodic) has
            // an image under each; it keeps the last one, and its images join through theirs
            // (in 3D the column over it likewise).
            for (int k = 0; k < 2; ++k) {
                const jointrec &a = joints[ends[k]];
                if (a.periodic == 0 || a.periodic == p) continue;
                if (!same_way(periodic_records[a.periodic], r, a.position)) continue;
                if (periodic_joint(ends[k], a.periodic) == images[k]) continue;
                std::string at = point_text("(%g,%g)\n", a.position);
                Thrower::reader_error(r.map, "Multiple Periodic Images of Point", at.c_str(),
                                      click_domain);
            }
            for (int k = 0; k < 2; ++k) {
                jointrec &a = joints[ends[k]];
                a.periodic = p;
                a.pimage = images[k];
                joints[images[k]].rimage = ends[k];
            }
            bool matched = false;
            for (int32_t i = 1; i <= edge_list.count; ++i) {
                edgerec &image = edge_list[i];
                bool same_ends = (image.first == images[0] && image.second == images[1]) ||
                                 (image.first == images[1] && image.second == images[0]);
                if (!same_ends || image.shape != e.shape) continue;
                if (e.is_arc()) {
                    dpoint3 centre;
                    r.warp_to.apply(centre, {e.arc.cx, e.arc.cy, 0});
                    if (centre.distance(image.arc.centre()) > bounds.fuzz) {
                        if (FILE *debug = current_context()->debug)
                            fprintf(debug,
                                    "ARC CENTER (%g,%g) MAPS TO (%g,%g) IMAGE CENTER IS (%g,%g)\n",
                                    e.arc.cx, e.arc.cy, centre.x, centre.y, image.arc.cx,
                                    image.arc.cy);
                        Thrower::reader_error(r.map, "Periodic Arc Centers Don't Match");
                    }
                }
                if (e.pimage != 0)
                    Thrower::reader_error(r.map, "Multiple Periodic Images of Segment");
                e.pimage = i;
                e.periodic = p;
                image.rimage = e.number;
                r.from_edges[j] = uint16_t(i);
                matched = true;
            }
            // A declared edge left without an image would leave its nodes unpaired and the
            // solution silently not periodic there.
            if (!matched) {
                if (const int32_t j = node_point_on_image(*this, r, e))
                    refuse_node_point(joints[j]);
                char at[200];
                const dpoint3 &a = joints[e.first].position, &b = joints[e.second].position;
                snprintf(at, sizeof at, "(%g,%g)-(%g,%g)", a.x, a.y, b.x, b.y);
                Thrower::reader_error(r.map, "Periodic Boundaries Don't Match\nNo Image of Segment",
                                      at, click_domain);
            }
        }
    }
}

void domain::map_jumps2(const bcvector &bcs) {
    traced trace("domain::map_jumps2");
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        edgerec &e = edge_list[i];
        e.flags &= ~edgeflag::jump;
        if (carries_jump(bcs, e.bctag)) {
            // In the plane a jump needs a region on each side of the edge.
            if (dimension == 2 && (e.left_region <= 0 || e.right_region <= 0))
                Thrower::parse_error(e.where, "JUMP condition on exterior boundary");
            e.flags |= edgeflag::jump;
            jump_edges.enlist(i);
        }
        for (int32_t f : e.faces)
            if (faces.has(f) && faces[f].jump) e.flags |= edgeflag::jump;
    }
}

void domain::map_jumps3(const bcvector &bcs) {
    traced trace("domain::map_jumps3");
    for (int32_t f = 1; f <= faces.nfaces; ++f) {
        if (!faces.has(f)) continue;
        facerec &face = faces[f];
        face.jump = 0;
        if (!carries_jump(bcs, face.bctag)) continue;
        face.jump = 1;
        jump_faces.enlist(f);
    }
    map_jumps2(bcs);
}

void domain::map_jumps1(const bcvector &bcs) {
    traced trace("domain::map_jumps1");
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        joint.jump = 0;
        if (!carries_jump(bcs, joint.bctag)) continue;
        const lvector &around = joint.region_list;
        if (around.length() < 2 || around[1] == 0 || around[2] == 0)
            Thrower::parse_error(joint.where, "JUMP condition on exterior boundary");
        joint.jump = 7;
        jump_joints.enlist(j);
    }
}
