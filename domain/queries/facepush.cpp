// Moving points onto the faces and edges of a 3D domain: onto one face's surface, onto the
// curve where the surfaces of an edge's faces meet, and up from the base curve of an edge onto
// its surface face.

#include <cmath>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/trees/tree.h"

namespace {

constexpr int32_t face_steps = 10;
constexpr int32_t edge_steps = 10;
// Rounds of six probes, each round twice as far out: the last reaches 2^9 thousandths of the
// scale, beyond which no point is near the one given.
constexpr int32_t probe_rounds = 10;
// Halvings of a trial step that overshoots a surface: 2^-50 of a step moves nothing.
constexpr int32_t trial_limit = 50;

dpoint3 plus(const dpoint3 &p, double s, const dpoint3 &d) {
    return {p.x + s * d.x, p.y + s * d.y, p.z + s * d.z};
}

tree_level_field surface_of(const facerec &face, evaluator &ev) {
    if (!face.function) Thrower::internal_error("FACE WITHOUT SURFACE");
    return tree_level_field(ev, face.function, face.gradient);
}

} // namespace

void domain::push_to_face(int32_t face, dpoint3 &p, double scale, evaluator &ev) {
    traced trace("domain::push_to_face");
    if (!faces.has(face)) Thrower::internal_error("INVALID FACE ENTRY");
    const facerec &f = faces[face];
    tree_level_field field = surface_of(f, ev);
    dpoint3 g;
    if (!field.gradient(p, g)) return;
    const dpoint3 start = p;
    dpoint3 estimate = p;
    for (int32_t i = 0; i < face_steps; ++i) {
        if (!field.gradient(estimate, g))
            Thrower::reader_error(f.function, "Can't compute surface normal");
        // Along the unit normal the secant push's first step is Newton's.
        g.normalize();
        dpoint3 next = start;
        push_to_surface(next, field, g, scale);
        double moved = next.distance(estimate);
        estimate = next;
        if (moved <= 1e-6 * scale) break;
    }
    p = estimate;
    check_bounds(bounds, p);
}

void domain::push_to_edge(int32_t edge, dpoint3 &p, double scale, evaluator &ev) {
    traced trace("domain::push_to_edge");
    const double tau = (1e-4 * scale) * (1e-4 * scale);
    const lvector &around = edge_list[edge].faces;
    const int32_t n = around.length();
    for (int32_t f : around)
        if (!faces.has(f)) Thrower::internal_error("INVALID FACE ENTRY");
    dvector residual, trial;
    residual.create(n, n);
    trial.create(n, n);
    // Residuals at q; false when some surface has no value there.
    auto residuals_at = [&](const dpoint3 &q, dvector &out) {
        for (int32_t i = 1; i <= n; ++i) {
            tree_level_field field = surface_of(faces[around[i]], ev);
            out[i] = field.value(q);
            if (!std::isfinite(out[i])) return false;
        }
        return true;
    };
    // Where a surface has no value at the point, start from a probe around it.
    if (!residuals_at(p, residual)) {
        const dpoint3 directions[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                       {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
        double a = 0.001 * scale;
        bool found = false;
        for (int32_t round = 0; round < probe_rounds && !found; ++round, a *= 2) {
            for (const dpoint3 &d : directions) {
                dpoint3 q = plus(p, a, d);
                if (!residuals_at(q, residual)) continue;
                p = q;
                found = true;
                break;
            }
        }
        if (!found) {
            check_bounds(bounds, p);
            return;
        }
    }
    auto squares = [&](const dvector &r) {
        double s = 0;
        for (int32_t i = 1; i <= n; ++i)
            s += r[i] * r[i];
        return s;
    };
    if (squares(residual) >= tau) {
        for (int32_t step = 0; step < edge_steps; ++step) {
            // The mean of the faces' Newton steps.
            dpoint3 sum;
            int32_t counted = 0;
            for (int32_t i = 1; i <= n; ++i) {
                tree_level_field field = surface_of(faces[around[i]], ev);
                dpoint3 g;
                if (!field.gradient(p, g) || !(g.magnitude2() > 0)) continue;
                sum = plus(sum, -residual[i] / g.magnitude2(), g);
                ++counted;
            }
            if (counted == 0) break;
            const dpoint3 move{sum.x / counted, sum.y / counted, sum.z / counted};
            // A step that takes a surface's residual far past zero is cut back toward it.
            double factor = 0.99999;
            dpoint3 q = plus(p, factor, move);
            for (int32_t tries = 0; tries < trial_limit; ++tries) {
                q = plus(p, factor, move);
                residuals_at(q, trial);
                int32_t over = 0;
                for (int32_t i = 1; i <= n && over == 0; ++i)
                    if (trial[i] * residual[i] < -tau) over = i;
                if (over == 0) break;
                double old_r = std::fabs(residual[over]), new_r = std::fabs(trial[over]);
                factor *= 0.5 * old_r / (new_r + old_r);
            }
            p = q;
            residual.assign(trial);
            if (squares(residual) <= tau) break;
        }
    }
    check_bounds(bounds, p);
}

void domain::lift_to_edge(int32_t edge, dpoint3 &p, const domain &base, evaluator &ev) {
    traced trace("domain::lift_to_edge");
    const edgerec &e = edge_list[edge];
    if (e.shape != edgeshape::vline) {
        // Onto the base curve in x and y.
        const int32_t b = e.bases.length() > 0 ? e.bases[1] : 0;
        if (b < 1 || b > base.edge_list.count) Thrower::internal_error("INVALID EDGE ENTRY");
        dpoint q{p.x, p.y};
        edges::push_to_bdry(base.edge_list[b], q);
        p.x = q.x;
        p.y = q.y;
        // Then one Newton step in z onto the edge's last live surface face.
        for (int32_t i = e.faces.length(); i >= 1; --i) {
            const int32_t f = e.faces[i];
            if (!faces.has(f)) continue;
            const facerec &face = faces[f];
            if (!face.live || face.kind != facekind::surface || !face.function) continue;
            tree_level_field field = surface_of(face, ev);
            dpoint3 g;
            if (field.gradient(p, g) && g.z != 0) p.z -= field.value(p) / g.z;
            break;
        }
    }
    check_bounds(bounds, p);
}
