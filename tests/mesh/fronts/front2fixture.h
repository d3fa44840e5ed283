#pragma once
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/rewriting/treedif.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/meshfixture.h"

namespace front2test {

// A mesh whose interrupt poll can be made to stop the run, and whose pauses are kept.
struct target_mesh : compmesh {
    target_mesh() : compmesh(nullptr, basisfun::tri3, true, false) {}
    int32_t polls = 0;
    int32_t interrupt_at = 0; // the poll that raises the interrupt; 0 never
    std::vector<std::string> pauses;
    std::vector<int32_t> overfull_at_pause;
    void test_interrupt() override {
        ++polls;
        if (interrupt_at > 0 && polls >= interrupt_at) throw rt_exception("INTERRUPT", rt_error);
    }
    void pause_quit(const char *message) override {
        pauses.emplace_back(message);
        overfull_at_pause.push_back(overfull_node);
    }
};

// A surface z = height(x, y) as a domain states it: the function z - height, its gradient and
// its second derivatives (xx, xy, yy), made by the differentiation the reader uses. The trees
// are owned.
struct surface_trees {
    tree *function = nullptr, *gradient = nullptr, *curvature = nullptr;

    // height = a x^2 + b y^2 (a and b 0: the plane z = 0).
    surface_trees(double a, double b) {
        modifier context(nullptr, 0, 0);
        auto square = [](int axis) {
            return compose(treeops::mulop, tree_ptr(new tree(axis)), tree_ptr(new tree(axis)))
                .release();
        };
        tree *height = compose(treeops::addop,
                               compose(treeops::mulop, tree_ptr(new tree(a)), tree_ptr(square(1))),
                               compose(treeops::mulop, tree_ptr(new tree(b)), tree_ptr(square(2))))
                           .release();
        function = compose(treeops::subop, tree_ptr(new tree(3)), tree_ptr(height)).release();
        treeclas::classify_value(context, function, 0);
        gradient = treedif::gradient3(context, function).release();
        curvature = treedif::hessian3(context, gradient).release();
        treeclas::classify_value(context, gradient, 0);
        treeclas::classify_value(context, curvature, 0);
    }
    ~surface_trees() {
        trees::destroy_tree(function);
        trees::destroy_tree(gradient);
        trees::destroy_tree(curvature);
    }
    surface_trees(const surface_trees &) = delete;
    surface_trees &operator=(const surface_trees &) = delete;

    void attach(nodefront2 &front) const {
        front.surface = function;
        front.surface_grad = gradient;
        front.surface_curv = curvature;
    }
};

// The spacing wanted on the boundary at a point.
using spacing_rule = std::function<double(const dpoint3 &)>;

inline spacing_rule uniform(double h) {
    return [h](const dpoint3 &) { return h; };
}

// A closed polygon (its corners, in the order the front runs along it: counterclockwise for
// an outer boundary, clockwise for a hole) cut into pieces that follow the boundary spacing:
// each side gets the whole number of pieces nearest to the integral of 1/h along it, placed
// at equal shares of that integral.
inline std::vector<dpoint3> sampled(const std::vector<dpoint3> &corners, const spacing_rule &h) {
    std::vector<dpoint3> points;
    constexpr int32_t steps = 400;
    for (size_t i = 0; i < corners.size(); ++i) {
        const dpoint3 &p = corners[i], &q = corners[(i + 1) % corners.size()];
        auto at = [&](double t) {
            return dpoint3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), 0};
        };
        const double length = p.distance(q);
        std::vector<double> integral(steps + 1, 0.0);
        for (int32_t s = 1; s <= steps; ++s)
            integral[size_t(s)] =
                integral[size_t(s) - 1] + length / steps / h(at((s - 0.5) / steps));
        const int32_t pieces = std::max<int32_t>(1, int32_t(std::lround(integral[steps])));
        for (int32_t k = 0; k < pieces; ++k) {
            const double wanted = integral[steps] * k / pieces;
            int32_t s = 0;
            while (s < steps && integral[size_t(s) + 1] < wanted)
                ++s;
            const double span = integral[size_t(s) + 1] - integral[size_t(s)];
            const double t = (s + (span > 0 ? (wanted - integral[size_t(s)]) / span : 0)) / steps;
            points.push_back(at(k == 0 ? 0 : t));
        }
    }
    return points;
}

// The regular n-gon of radius r about (cx, cy), counterclockwise (clockwise with reversed).
inline std::vector<dpoint3> ngon(int32_t n, double r, double cx, double cy, bool reversed) {
    std::vector<dpoint3> points;
    for (int32_t i = 0; i < n; ++i) {
        const double t = 2 * M_PI * (reversed ? -i : i) / n;
        points.push_back({cx + r * std::cos(t), cy + r * std::sin(t), 0});
    }
    return points;
}

inline double polygon_area(const std::vector<dpoint3> &points) {
    double twice = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const dpoint3 &p = points[i], &q = points[(i + 1) % points.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return twice / 2;
}

// One region of a plane bounded by the loops given: target nodes and front nodes on every
// loop point, with their spacing, front edges linked loop by loop, and the loop points as the
// region's boundary nodes.
struct plane_front {
    target_mesh target;
    domain fixed_domain{nullptr}; // holds the fixed points still to be linked
    nodefront2 front;
    std::vector<std::vector<dpoint3>> loops;
    double area = 0; // of the polygons the loops bound

    plane_front(const std::vector<std::vector<dpoint3>> &loop_points, const spacing_rule &h,
                double size_limit, bool plain) {
        front.construct(nullptr, &target, nullptr, size_limit, 4);
        front.plain_scans = plain;
        front.region = 1;
        front.layout_nodes.Resize(1, 1);
        loops = loop_points;
        for (size_t l = 0; l < loops.size(); ++l)
            add_loop(loops[l], h, int32_t(l) + 1);
        front.node_resize();
        front.layout_changed();
    }

    void add_loop(const std::vector<dpoint3> &points, const spacing_rule &h, int32_t edge) {
        area += polygon_area(points);
        compmesh &f = *front.front;
        const int32_t first_node = f.NODES + 1, first_cell = f.NCELLS + 1;
        const int32_t n = int32_t(points.size());
        for (const dpoint3 &p : points) {
            const int32_t t = target.new_node(p, 0);
            target.NODEKIND[t] = meshbits::edge;
            target.KINDEX[t] = edge;
            target.SCALE[t] = h(p);
            front.layout_nodes[1].append(t);
            const int32_t k = f.new_node(p, 0);
            f.SCALE[k] = h(p);
            front.target_of.resize(k, f.node_capacity);
            front.target_of[k] = t;
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t e = front.new_frontcell();
            f.CELLREG[e] = edge;
            f.NODIX(e, 1) = first_node + i;
            f.NODIX(e, 2) = first_node + (i + 1) % n;
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t e = first_cell + i;
            f.NABOR(e, 1) = first_cell + (i + 1) % n;
            f.NABOR(e, 2) = first_cell + (i + n - 1) % n;
            // The node's incoming edge first.
            f.new_nodecell(first_node + (i + 1) % n, e);
        }
        for (int32_t i = 0; i < n; ++i)
            f.new_nodecell(first_node + i, first_cell + i);
    }

    // Moves every node onto the surface z = height(x, y).
    void lift(const std::function<double(double, double)> &height) {
        for (compmesh *m : {static_cast<compmesh *>(&target), front.front})
            for (int32_t n = 1; n <= m->NODES; ++n)
                m->POS[n].z = height(m->POS[n].x, m->POS[n].y);
        front.layout_changed();
    }

    // A fixed point of the region: a target node the front is to link.
    int32_t add_fixed(const dpoint3 &p, double spacing) {
        target.owner_domain = &fixed_domain;
        const int32_t n = target.new_node(p, 0);
        target.NODEKIND[n] = meshbits::joint;
        target.SCALE[n] = spacing;
        fixed_domain.fixed_nodes.append(n);
        front.layout_nodes[1].append(n);
        front.layout_changed();
        return n;
    }

    // Grows the front as region meshing does; returns whether it closed.
    bool grow() {
        front.build_scales();
        front.lens = 0.5;
        for (int32_t passes = 0; passes < 1000 && front.linkup() > 0; ++passes) {
        }
        lvector cells, nodes;
        front.compress(cells, nodes);
        for (int32_t k = 1; k <= front.front->NODES; ++k)
            if (front.front->node_live(k)) return false;
        return true;
    }
};

// The front nodes of the loop through the node, in order, following the outgoing edges; empty
// when the loop does not come back within the node count.
inline std::vector<int32_t> loop_of(const nodefront2 &f, int32_t k) {
    std::vector<int32_t> nodes;
    int32_t x = k;
    do {
        nodes.push_back(x);
        x = f.next_node(x);
        if (int32_t(nodes.size()) > f.front->NODES) return {};
    } while (x != k && x != 0);
    return x == k ? nodes : std::vector<int32_t>{};
}

// The loops of the live front, each once.
inline std::vector<std::vector<int32_t>> loops_of(const nodefront2 &f) {
    std::vector<std::vector<int32_t>> loops;
    std::vector<bool> seen(size_t(f.front->NODES) + 1, false);
    for (int32_t k = 1; k <= f.front->NODES; ++k) {
        if (!f.front->node_live(k) || seen[size_t(k)]) continue;
        std::vector<int32_t> loop = loop_of(f, k);
        for (int32_t x : loop)
            seen[size_t(x)] = true;
        loops.push_back(loop);
    }
    return loops;
}

// The faults of the front's loops, one line each: every live node lists two live edges, its
// incoming one ending and its outgoing one starting at it, whose neighbours lead on along the
// loop to live nodes.
inline std::string front_faults(const nodefront2 &f) {
    std::string faults;
    const compmesh &m = *f.front;
    for (int32_t k = 1; k <= m.NODES; ++k) {
        if (!m.node_live(k)) continue;
        int32_t in, out;
        if (!f.in_out(k, in, out)) {
            faults += "node " + std::to_string(k) + " lacks edges\n";
            continue;
        }
        if (!m.cell_live(in) || !m.cell_live(out) || m.NODIX(in, 2) != k || m.NODIX(out, 1) != k ||
            m.NABOR(in, 1) != out || m.NABOR(out, 2) != in || !m.node_live(m.NODIX(in, 1)) ||
            !m.node_live(m.NODIX(out, 2)))
            faults += "node " + std::to_string(k) + " is not on a loop\n";
    }
    return faults;
}

// What a finished mesh must be: every triangle turned the right way, the areas summing to the
// polygons' area, the sides conforming (the boundary segments the only open sides) and the
// consistency check silent.
inline void expect_sound_mesh(plane_front &m, size_t boundary_segments) {
    compmesh &t = m.target;
    double sum = 0;
    int32_t inverted = 0;
    for (int32_t c = 1; c <= t.NCELLS; ++c) {
        if (!t.cell_live(c)) continue;
        const dpoint3 &a = t.POS[t.NODIX(c, 1)], &b = t.POS[t.NODIX(c, 2)],
                      &d = t.POS[t.NODIX(c, 3)];
        const double twice = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
        if (!(twice > 0)) ++inverted;
        sum += twice / 2;
    }
    EXPECT_EQ(0, inverted);
    EXPECT_NEAR(m.area, sum, 1e-12 * m.area);
    coremesh2::resolve_nabors2(t);
    int32_t open = 0;
    for (int32_t c = 1; c <= t.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (t.cell_live(c) && t.NABOR(c, k) == 0) ++open;
    EXPECT_EQ(int32_t(boundary_segments), open);
    EXPECT_EQ("", meshtest::mesh_faults(t));
    EXPECT_EQ("", meshtest::check_written(t, basisfun::tri3,
                                          meshcheck::shared_nodes | meshcheck::inverted |
                                              meshcheck::list_nabors | meshcheck::duplicate_nodes));
}

} // namespace front2test
