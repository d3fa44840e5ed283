// Mesh-size features: the cell size wanted at every joint, and along every edge a table of
// samples with the size wanted at each, small near short edges, sharp corners, curved
// boundaries, boundaries close to each other, user spacing controls and fixed points.

#include <algorithm>
#include <cmath>
#include <vector>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/editing/edgegrid.h"
#include "domain/records/domain.h"
#include "domain/search/regionindex.h"
#include "expr/evaluation/evaluator.h"

namespace {

const char *const click_domain = "\nClick 'Domain'";

// A feature table has at least this many samples, and never more than the most.
constexpr int32_t fewest_samples = 16, most_samples = 2000;
// The tables grow by this many samples at a time.
constexpr int32_t table_growth = 16;
// Samples are added until neighbours lie within this fraction of their size.
constexpr double sample_density = 0.1;

dpoint3 minus(const dpoint3 &a, const dpoint3 &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double dot(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The point 99% of the way from p to q: a probe just off p towards q.
dpoint probe(const dpoint &p, const dpoint &q) {
    return {0.99 * p.x + 0.01 * q.x, 0.99 * p.y + 0.01 * q.y};
}

// The shortest and second-shortest lengths of the joint's live edges, and their count.
int32_t shortest_edges(const domain &d, const jointrec &joint, double &e, double &f) {
    e = f = 1e37;
    int32_t count = 0;
    for (int32_t i : joint.edge_list) {
        const edgerec &edge = d.edge_list[i];
        if (!edge.is_live()) continue;
        ++count;
        if (edge.length < e) {
            f = e;
            e = edge.length;
        } else if (edge.length < f) {
            f = edge.length;
        }
    }
    return count;
}

// The local radius of a curved edge at the point; 0 for the shapes that have none there.
double local_radius(const edgerec &e, const dpoint &p) {
    if (e.shape == edgeshape::erc) return edges::erc_rad(e, p);
    if (e.shape == edgeshape::cubic) return e.spline.curvature_radius(p);
    return 0;
}

// The region's surface function (slot 0) or its gradient (slot 1); null when it has none.
tree *surface(const domain &d, int32_t slot, int32_t region) {
    const treevector &list = d.surface_functions[slot];
    return region >= 1 && region <= list.count ? list[region] : nullptr;
}

class table_builder {
public:
    table_builder(domain &d, domainbuild &build)
        : d_(d), build_(build), ev_(build.evaluate()), edge_grid_(d), joint_grid_(d), search_(d) {
        arc_step_ = build.gridarc * PI / 180;
        curvature_step_ = build.curvature * PI / 180;
        for (int32_t j = 1; j <= d.joints.count; ++j)
            if (d.joints[j].kind == jointkind::fixpoint) fixed_points_.push_back(j);
    }

    // Builds the feature table of edge i.
    void resolve(int32_t i);

private:
    domain &d_;
    domainbuild &build_;
    evaluator &ev_;
    edge_grid edge_grid_;
    joint_grid joint_grid_;
    region_index search_;
    double arc_step_ = 0, curvature_step_ = 0;
    // The fixed points, in joint order: every sample measures its distance to each.
    std::vector<int32_t> fixed_points_;

    void first_samples(edgerec &e, int32_t i);
    void sample_sizes(edgerec &e, int32_t i, int32_t region, double cap);
    void surface_bends(edgerec &e);
    int32_t refine(edgerec &e);
};

void table_builder::resolve(int32_t i) {
    edgerec &e = d_.edge_list[i];
    double cap = d_.default_size;
    if (e.shape == edgeshape::arc) cap = std::fmin(cap, std::fabs(e.arc.rx) * arc_step_);
    if (!e.is_live()) return;
    int32_t region = e.merge_region > 0 ? e.merge_region : std::max(e.left_region, e.right_region);
    if (region == 0) {
        e.flags &= ~edgeflag::live;
        return;
    }
    first_samples(e, i);
    for (;;) {
        sample_sizes(e, i, region, cap);
        const bool table_surface = region <= d_.table_flags.length() && d_.table_flags[region] != 0;
        if (d_.dimension == 3 && !table_surface) surface_bends(e);
        // Where the boundary turns by more than 60 degrees the sample's size halves.
        const int32_t n = e.feature_sizes.length();
        for (int32_t k = 2; k < n; ++k) {
            dpoint3 d1 = minus(e.feature_points[k], e.feature_points[k - 1]);
            dpoint3 d2 = minus(e.feature_points[k + 1], e.feature_points[k]);
            if (dot(d1, d2) < 0.5 * d1.magnitude() * d2.magnitude()) e.feature_sizes[k] *= 0.5;
        }
        const int32_t inserted = refine(e);
        d_.host().poll_interrupt();
        if (inserted == 0) return;
    }
}

void table_builder::first_samples(edgerec &e, int32_t i) {
    const double length = e.length;
    // Samples close enough to resolve every joint that comes near the edge. A joint farther
    // than the first spacing from the edge's box asks for nothing.
    double spacing = length / 15;
    std::vector<int32_t> near;
    if (std::isfinite(spacing)) {
        near = joint_grid_.within(widen(edge_grid_.box_of(i), spacing));
    } else {
        for (int32_t j = 1; j <= d_.joints.count; ++j)
            near.push_back(j);
    }
    for (int32_t j : near) {
        const jointrec &joint = d_.joints[j];
        if (!joint.live || j == e.first || j == e.second) continue;
        dpoint nearest;
        double distance = edges::edge_distance(e, d_.joints, joint.xy(), nearest, d_.bounds.fuzz);
        if (!(distance < spacing)) continue;
        spacing = distance;
        if (distance < length * 1e-4) {
            char text[400];
            snprintf(text, sizeof text,
                     "A near-miss boundary proximity at (%g, %g)\nDemands extremely dense "
                     "meshing\nand may cause mesh generation failure.\n\nYou can use the "
                     "MERGEDIST selector to control\nthe merging of nearby points.",
                     nearest.x, nearest.y);
            d_.host().pause_quit(text, true);
        }
    }
    // A count worked out in doubles: a joint on the edge asks for no spacing at all.
    double wanted = std::floor(length / spacing) + 1;
    if (!(wanted >= fewest_samples)) wanted = fewest_samples;
    if (wanted > most_samples) wanted = most_samples;
    const int32_t n = int32_t(wanted);
    const double step = length / (n - 1);
    e.feature_points.resize(n, n);
    e.feature_sizes.resize(n, n);
    e.feature_distances.resize(n, n);
    for (int32_t k = 1; k < n; ++k)
        e.feature_distances[k] = (k - 1) * step;
    // Just short of the second joint.
    e.feature_distances[n] = length - 0.001 * step;
}

void table_builder::sample_sizes(edgerec &e, int32_t i, int32_t region, double cap) {
    const double length = e.length, grofac = build_.grofac;
    const double s1 = d_.joints[e.first].size, s2 = d_.joints[e.second].size;
    const int32_t n = e.feature_distances.length();
    for (int32_t k = 1; k <= n; ++k) {
        const double position = e.feature_distances[k];
        dpoint q;
        edges::move_dist(e, d_.joints, position, q);
        dpoint3 point{q.x, q.y, 0};
        // On a layer's surface the sample lies at the surface's height; f = z - height, so
        // z - f is the height. Flat domains lie at 0.
        if (d_.dimension == 3)
            if (tree *f = surface(d_, 0, region)) point.z = point.z - ev_.value_at_point3(f, point);
        e.feature_points[k] = point;
        double size =
            std::fmin(cap, std::fmin(s1 + grofac * position, s2 + grofac * (length - position)));
        double radius = local_radius(e, q);
        if (radius > 0) size = std::fmin(size, radius * arc_step_);
        for (int32_t r : e.regions)
            size = std::fmin(size, d_.user_feature(point, r, i, ev_));
        // A fixed point nearby asks for cells no larger than its distance; one at the edge's
        // own end would ask for none at all. Measured across the plan: the point stands
        // through every layer, where a surface's joints are lifted to its height.
        for (int32_t j : fixed_points_) {
            if (j == e.first || j == e.second) continue;
            size = std::fmin(size, q.distance(d_.joints[j].xy()));
        }
        // Measured across the plan: the samples have no height before the surface is bound.
        for (const dpoint3 &p : d_.surface_points) {
            const double distance = q.distance(dpoint{p.x, p.y});
            if (distance > d_.bounds.fuzz) size = std::fmin(size, distance);
        }
        e.feature_sizes[k] = size;
    }
}

void table_builder::surface_bends(edgerec &e) {
    const double delta = 0.001 * e.length;
    const int32_t n = e.feature_distances.length();
    for (int32_t k = 1; k <= n; ++k) {
        const dpoint3 &point = e.feature_points[k];
        const double position = e.feature_distances[k];
        dpoint ahead;
        edges::move_dist(e, d_.joints, k == n ? position - delta : position + delta, ahead);
        const dpoint t{ahead.x - point.x, ahead.y - point.y};
        const dpoint normal{-t.y, t.x};
        for (double side : {1.0, -1.0}) {
            const dpoint p1{point.x + side * normal.x, point.y + side * normal.y};
            const int32_t r = search_.find_region(p1);
            if (r == 0) continue;
            tree *f = surface(d_, 0, r);
            tree *gradient = surface(d_, 1, r);
            if (!f || !gradient) continue;
            const dpoint p2{2 * p1.x - point.x, 2 * p1.y - point.y};
            const dpoint p3{2 * p2.x - p1.x, 2 * p2.y - p1.y};
            const double f1 = ev_.value_at_point3(f, {p1.x, p1.y, 0});
            const double f2 = ev_.value_at_point3(f, {p2.x, p2.y, 0});
            const double f3 = ev_.value_at_point3(f, {p3.x, p3.y, 0});
            dpoint3 g;
            ev_.vector_at_point3(g, gradient, {p1.x, p1.y, 0});
            const double slope = (f3 - f1) / (2 * delta);
            const double bend =
                std::fabs(f1 - 2 * f2 + f3) / (delta * delta) / std::pow(1 + slope * slope, 1.5);
            const double across = t.x * g.y - t.y * g.x;
            const double q = bend * std::sqrt(across * across + t.x * t.x + t.y * t.y) /
                             (std::sqrt(g.x * g.x + g.y * g.y + 1) * delta);
            if (q > 0) e.feature_sizes[k] = std::fmin(e.feature_sizes[k], curvature_step_ / q);
        }
    }
}

int32_t table_builder::refine(edgerec &e) {
    const int32_t first_region = e.regions.length() > 0 ? e.regions[1] : 0;
    int32_t inserted = 0;
    for (int32_t k = 1; k < e.feature_distances.length(); ++k) {
        const dpoint3 a = e.feature_points[k], b = e.feature_points[k + 1];
        const dpoint3 chord = minus(b, a);
        if (!(chord.magnitude() > 0.5 * d_.smallest_size)) continue;
        const dpoint3 mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
        const double g = d_.threed_feature(mid, chord, first_region, ev_);
        const double mean = 0.5 * (e.feature_sizes[k] + e.feature_sizes[k + 1]);
        const double span = e.feature_distances[k + 1] - e.feature_distances[k];
        const int32_t n = e.feature_distances.length();
        if (!(span / (mean * g) > sample_density) || n > most_samples - 1) continue;
        if (n == e.feature_distances.capacity()) {
            e.feature_points.resize(n, n + table_growth);
            e.feature_sizes.resize(n, n + table_growth);
            e.feature_distances.resize(n, n + table_growth);
        }
        e.feature_points.insert_at(k + 1, mid);
        e.feature_sizes.insert_at(k + 1, mean);
        e.feature_distances.insert_at(k + 1,
                                      0.5 * (e.feature_distances[k] + e.feature_distances[k + 1]));
        // The walk goes on with the interval after the new sample, its second half.
        ++inserted;
    }
    return inserted;
}

} // namespace

void domain::resolve_features(domainbuild &build) {
    traced trace("domain::resolve_features");
    Progress *progress = host().progress();
    if (progress) progress->start("Breakup", edge_list.count, false);
    table_builder tables(*this, build);
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        if (progress) progress->update(i);
        tables.resolve(i);
    }
}

void domain::build_features(domainbuild &build, int32_t ngrid) {
    traced trace("domain::build_features");
    evaluator &ev = build.evaluate();
    const double arc_step = std::fmin(build.gridarc * PI / 180, PI / 2);
    grid_arc = build.gridarc;
    aspect = build.aspect;
    smallest_size = bounds.shortseg;
    default_size = bounds.gridrange / std::max(ngrid, 1);
    // Every boundary near a joint or a sample asks which region lies just off it: the index
    // measures only the outline's edges at the probe's height.
    const region_index search(*this);
    edge_grid grid(*this);
    const joint_grid joint_cells(*this);
    // A boundary or a joint farther from a joint than this leaves its size alone; one too close
    // to it is within the merge distances, nearer still.
    const dpoint3 &lock = bounds.axisgridlock;
    const double reach = std::fmax(default_size / aspect, std::fmax(lock.x, lock.y));
    const bool near_only = aspect > 0 && std::isfinite(reach);
    // Joints near an edge they are not on.
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        joint.size = default_size;
        if (!joint.live) continue;
        double size = default_size;
        std::vector<int32_t> near;
        if (dimension > 1 && near_only) {
            near = grid.near(reach_box(joint.position.x, joint.position.y, reach), 0);
        } else if (dimension > 1) {
            for (int32_t i = 1; i <= edge_list.count; ++i)
                near.push_back(i);
        }
        for (int32_t i : near) {
            const edgerec &e = edge_list[i];
            if (!e.is_live() || e.first == j || e.second == j) continue;
            dpoint q;
            edges::edge_distance(e, joints, joint.xy(), q, bounds.fuzz);
            if (joint.near_point({q.x, q.y, joint.position.z}, bounds.axisgridlock)) {
                char at[120];
                snprintf(at, sizeof at, "(%g, %g, %g)", joint.position.x, joint.position.y,
                         joint.position.z);
                Thrower::parse_error(joint.where, "A Boundary Joint is too close to a Boundary", at,
                                     click_domain);
            }
            const double limit = joint.xy().distance(q) * aspect;
            if (size > limit && search.find_region(probe(joint.xy(), q)) != 0) size = limit;
        }
        joint.size = size;
        smallest_size = std::fmin(smallest_size, size);
    }
    // Joints near other joints.
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        if (!joint.live) continue;
        std::vector<int32_t> near;
        if (near_only) {
            near = joint_cells.within(reach_box(joint.position.x, joint.position.y, reach));
        } else {
            for (int32_t k = 1; k <= joints.count; ++k)
                near.push_back(k);
        }
        for (int32_t k : near) {
            const jointrec &other = joints[k];
            if (k == j || !other.live) continue;
            const double limit = joint.position.distance(other.position) * aspect;
            if (joint.size > limit && search.find_region(probe(joint.xy(), other.xy())) != 0)
                joint.size = limit;
        }
        smallest_size = std::fmin(smallest_size, joint.size);
    }
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        if (joint.pimage <= 0 || joint.pimage > joints.count) continue;
        jointrec &image = joints[joint.pimage];
        joint.size = image.size = std::fmin(joint.size, image.size);
    }
    // The points standing on a surface, as the joints above: each asks for cells no larger
    // than its distance to a boundary across material, or to another point, times the ratio.
    const int32_t points = surface_points.length();
    surface_point_sizes.resize(points, points);
    for (int32_t i = 1; i <= points; ++i) {
        const dpoint3 &p = surface_points[i];
        const dpoint at{p.x, p.y};
        double size = default_size;
        for (int32_t k = 1; k <= edge_list.count; ++k) {
            const edgerec &e = edge_list[k];
            if (!e.is_live()) continue;
            dpoint q;
            const double distance = edges::edge_distance(e, joints, at, q, bounds.fuzz);
            if (size > distance * aspect && search.find_region(probe(at, q)) != 0)
                size = distance * aspect;
        }
        for (int32_t k = 1; k <= points; ++k) {
            const double distance = at.distance(dpoint{surface_points[k].x, surface_points[k].y});
            if (k != i && distance > bounds.fuzz) size = std::fmin(size, distance * aspect);
        }
        surface_point_sizes[i] = size;
        smallest_size = std::fmin(smallest_size, size);
    }
    // Short edges at a joint.
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        if (!joint.live) continue;
        double e, f;
        const int32_t count = shortest_edges(*this, joint, e, f);
        const double half = count == 1 ? 0.5 * e : 1e37;
        joint.size = std::fmin(std::fmin(joint.size, half),
                               std::fmin(std::sqrt(e * f), std::fmin(e, f) * aspect));
    }
    // Edge ends: the edge's length, the user's spacing and the curvature.
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        const edgerec &e = edge_list[i];
        if (!e.is_live()) continue;
        jointrec &ja = joints[e.first], &jb = joints[e.second];
        double a = ja.size, b = jb.size;
        if (e.length != 0) {
            a = std::fmin(a, e.length * aspect);
            b = std::fmin(b, e.length * aspect);
        }
        for (int32_t r : e.regions) {
            a = std::fmin(a, user_feature(ja.position, r, i, ev));
            b = std::fmin(b, user_feature(jb.position, r, i, ev));
        }
        if (e.shape == edgeshape::arc) {
            const double limit = std::fabs(e.arc.rx) * arc_step;
            a = std::fmin(a, limit);
            b = std::fmin(b, limit);
            smallest_size = std::fmin(smallest_size, limit);
        } else if (e.shape == edgeshape::erc || e.shape == edgeshape::cubic) {
            const double limit_a = local_radius(e, ja.xy()) * arc_step;
            const double limit_b = local_radius(e, jb.xy()) * arc_step;
            a = std::fmin(a, limit_a);
            b = std::fmin(b, limit_b);
            smallest_size = std::fmin(smallest_size, std::fmin(limit_a, limit_b));
        }
        ja.size = a;
        jb.size = b;
    }
    host().poll_interrupt();
    resolve_features(build);
    mix_periodics();
    // Each pass lets the boundaries limit one another's samples.
    Progress *progress = host().progress();
    for (int32_t pass = 1; feature_induction >= pass; pass += 2) {
        if (progress) progress->start("Features", edge_list.count, false);
        int32_t changes = 0;
        for (int32_t i = 1; i <= edge_list.count; ++i) {
            edgerec &e = edge_list[i];
            if (progress) progress->update(i);
            if (!e.is_live()) continue;
            for (int32_t k = 1; k <= e.feature_sizes.length(); ++k) {
                double h = near_boundary_size(*this, grid, search, e.feature_points[k], i,
                                              e.feature_sizes[k], build.grofac);
                if (h < e.feature_sizes[k]) {
                    e.feature_sizes[k] = h;
                    ++changes;
                }
            }
            host().poll_interrupt();
        }
        mix_periodics();
        if (changes == 0) break;
    }
    const double floor_size = build.min_feature;
    for (int32_t j = 1; j <= joints.count; ++j)
        joints[j].size = std::fmax(joints[j].size, floor_size);
    for (double &size : surface_point_sizes)
        size = std::fmax(size, floor_size);
    for (int32_t i = 1; i <= edge_list.count; ++i)
        for (double &size : edge_list[i].feature_sizes)
            size = std::fmax(size, floor_size);
}
