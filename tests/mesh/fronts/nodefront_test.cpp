#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "graphics/drawing.h"
#include "mesh/fronts/nodefront.h"
#include "mesh/model/compmesh.h"

namespace {

uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

// A drawing that keeps the calls a front's pictures make instead of drawing them.
struct recorded_drawing : fdrawing {
    std::vector<int32_t> lists;
    std::vector<std::vector<dpoint>> lines, cells;
    std::vector<std::pair<uint8_t, uint8_t>> colours;
    double scale[4] = {0, 0, 0, 0};
    int32_t swaps = 0;

    int32_t select_list(int32_t type) override {
        lists.push_back(type);
        return drawing::select_list(type);
    }
    void set_scale(double x0, double y0, double x1, double y1, int32_t log_flags,
                   bool equal) override {
        scale[0] = x0;
        scale[1] = y0;
        scale[2] = x1;
        scale[3] = y1;
        drawing::set_scale(x0, y0, x1, y1, log_flags, equal);
    }
    void line_points(const dpoint &p, const dpoint &q) override { lines.push_back({p, q}); }
    void fill_triangle(const dpoint &a, const dpoint &b, const dpoint &c, uint8_t fill,
                       uint8_t edge) override {
        cells.push_back({a, b, c});
        colours.emplace_back(fill, edge);
    }
    void swap() override { ++swaps; }
};

TEST(NodeFront, ConstructionTakesTheSizeLimitFromTheDomain) {
    uint64_t before = bytes_now();
    {
        compmesh target(nullptr, basisfun::tri3);
        domain d(nullptr);
        d.default_size = 0.25;
        nodefront with_domain;
        with_domain.construct(nullptr, &target, &d, basisfun::lin2, 7, 4);
        EXPECT_EQ(0.25, with_domain.size_limit);
        EXPECT_EQ(&d, with_domain.domain);
        EXPECT_EQ(&target, with_domain.target);
        // A front on a face of a 3D domain has no domain: the first value is its limit.
        nodefront on_face;
        on_face.construct(nullptr, &target, nullptr, basisfun::tri3, 7, 4);
        EXPECT_EQ(7, on_face.size_limit);
        for (nodefront *f : {&with_domain, &on_face}) {
            ASSERT_NE(nullptr, f->front);
            EXPECT_EQ(1, f->front->scaled);
            EXPECT_EQ(1, f->front->imaging);
            EXPECT_EQ(3, f->front->space_dim);
            EXPECT_EQ(0, f->region);
            EXPECT_EQ(0, f->target_of.length());
            EXPECT_EQ(0, f->layout_nodes.count());
            EXPECT_EQ(nullptr, f->surface);
            EXPECT_EQ(nullptr, f->features);
        }
        EXPECT_EQ(basisfun::lin2, with_domain.front->basis);
        EXPECT_EQ(basisfun::tri3, on_face.front->basis);
        // Built again, a front lets its old mesh and lists go.
        on_face.target_of.append(3);
        on_face.layout_nodes.Resize(2, 2);
        on_face.layout_nodes[2].append(5);
        on_face.construct(nullptr, &target, nullptr, basisfun::tri3, 2, 0);
        EXPECT_EQ(2, on_face.size_limit);
        EXPECT_EQ(0, on_face.target_of.length());
        EXPECT_EQ(0, on_face.layout_nodes.count());
        with_domain.destruct();
        EXPECT_EQ(nullptr, with_domain.front);
        with_domain.destruct();
    }
    EXPECT_EQ(before, bytes_now());
}

TEST(NodeFront, MappingPlane) {
    nodefront f;
    f.set_mapping(dpoint3{0, 0, 2}, dpoint3{0, 3, 0});
    dpoint p;
    f.mapped_point(p, dpoint3{4, 5, 6});
    // The plane of the plot: x along map_u = map_v x map_normal, y along map_v.
    EXPECT_EQ(4, p.x);
    EXPECT_EQ(5, p.y);
    // A tilted plane: the frame is orthonormal and right-handed.
    f.set_mapping(dpoint3{1, 1, 1}, dpoint3{1, -1, 0});
    auto dot = [](const dpoint3 &a, const dpoint3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    EXPECT_NEAR(1, dot(f.map_normal, f.map_normal), 1e-15);
    EXPECT_NEAR(1, dot(f.map_v, f.map_v), 1e-15);
    EXPECT_NEAR(1, dot(f.map_u, f.map_u), 1e-15);
    EXPECT_NEAR(0, dot(f.map_u, f.map_v), 1e-15);
    EXPECT_NEAR(0, dot(f.map_u, f.map_normal), 1e-15);
    // A point along the normal maps to the origin.
    f.mapped_point(p, dpoint3{2, 2, 2});
    EXPECT_NEAR(0, p.x, 1e-15);
    EXPECT_NEAR(0, p.y, 1e-15);

    recorded_drawing picture;
    f.set_mapping(dpoint3{0, 0, 1}, dpoint3{0, 1, 0});
    f.mapped_line(picture, dpoint3{1, 2, 9}, dpoint3{3, 4, -9});
    f.mapped_cell(picture, dpoint3{0, 0, 1}, dpoint3{1, 0, 2}, dpoint3{0, 1, 3}, 5, 6);
    ASSERT_EQ(1u, picture.lines.size());
    EXPECT_EQ(1, picture.lines[0][0].x);
    EXPECT_EQ(2, picture.lines[0][0].y);
    EXPECT_EQ(3, picture.lines[0][1].x);
    EXPECT_EQ(4, picture.lines[0][1].y);
    ASSERT_EQ(1u, picture.cells.size());
    EXPECT_EQ(1, picture.cells[0][1].x);
    EXPECT_EQ(1, picture.cells[0][2].y);
    EXPECT_EQ(5, picture.colours[0].first);
    EXPECT_EQ(6, picture.colours[0].second);
}

// The frame covers the boundary nodes of the region asked for, or of all regions.
TEST(NodeFront, PlotFrameSpansTheRegionsBoundaryNodes) {
    compmesh target(nullptr, basisfun::tri3);
    nodefront f;
    f.construct(nullptr, &target, nullptr, basisfun::lin2, 1, 0);
    f.set_mapping(dpoint3{0, 0, 1}, dpoint3{0, 1, 0});
    for (double x : {0.0, 1.0, 10.0, 12.0})
        target.new_node3(x, x / 2, 0, 0);
    f.layout_nodes.Resize(2, 2);
    f.layout_nodes[1].append(1);
    f.layout_nodes[1].append(2);
    f.layout_nodes[2].append(3);
    f.layout_nodes[2].append(4);
    struct {
        int32_t region;
        double low, high; // of the nodes' x
    } cases[] = {{2, 10, 12}, {1, 0, 1}, {0, 0, 12}, {-1, 0, 12}};
    for (const auto &c : cases) {
        recorded_drawing picture;
        f.plot_frame(picture, c.region);
        ASSERT_EQ(1u, picture.lists.size());
        EXPECT_EQ(drawing::grid_list, picture.lists[0]);
        const double margin = 0.05 * (c.high - c.low);
        EXPECT_DOUBLE_EQ(c.low - margin, picture.scale[0]) << c.region;
        EXPECT_DOUBLE_EQ(c.high + margin, picture.scale[2]) << c.region;
        EXPECT_DOUBLE_EQ((c.low - margin) / 2, picture.scale[1]) << c.region;
        EXPECT_EQ(1, picture.swaps);
    }
    // No boundary node: nothing to frame.
    recorded_drawing picture;
    f.layout_nodes[2].resize(0, 2);
    f.plot_frame(picture, 2);
    EXPECT_EQ(0u, picture.lists.size());
    EXPECT_EQ(0, picture.swaps);
}

TEST(NodeFront, NewFrontCellIsEmpty) {
    compmesh target(nullptr, basisfun::tri3);
    nodefront f;
    f.construct(nullptr, &target, nullptr, basisfun::lin2, 1, 0);
    compmesh &m = *f.front;
    for (int32_t i = 1; i <= 3; ++i)
        m.new_node3(i, 0, 0, 0);
    int32_t a = f.new_frontcell();
    EXPECT_EQ(1, a);
    m.NODIX(a, 1) = 1;
    m.NODIX(a, 2) = 2;
    m.new_nodecell(1, a);
    m.new_nodecell(2, a);
    m.delete_cell(a);
    lvector cells, nodes;
    f.compress(cells, nodes);
    // The row the dead cell left is reused, without its old vertices.
    int32_t b = f.new_frontcell();
    EXPECT_EQ(1, b);
    EXPECT_EQ(0, m.NODIX(b, 1));
    EXPECT_EQ(0, m.NODIX(b, 2));
    EXPECT_EQ(0, m.CELLREG[b]);
    EXPECT_TRUE(m.cell_live(b));
}

// After a compress every surviving front node still stands for the target node it stood for,
// and target_of has one entry per front node.
TEST(NodeFront, CompressKeepsEveryNodesTarget) {
    compmesh target(nullptr, basisfun::tri3);
    nodefront f;
    f.construct(nullptr, &target, nullptr, basisfun::lin2, 1, 0);
    compmesh &m = *f.front;
    const int32_t n = 12;
    for (int32_t i = 1; i <= n; ++i) {
        m.new_node3(i, 2 * i, 0, 0);
        f.target_of.append(100 + i);
    }
    for (int32_t i = 1; i < n; ++i) {
        int32_t c = f.new_frontcell();
        m.NODIX(c, 1) = i;
        m.NODIX(c, 2) = i + 1;
        m.new_nodecell(i, c);
        m.new_nodecell(i + 1, c);
    }
    // Removing cells 1, 2, 6 and 7 kills nodes 1, 2 and 7, which no live cell holds.
    for (int32_t c : {1, 2, 6, 7})
        m.delete_cell(c);
    lvector cells, nodes;
    f.compress(cells, nodes);
    EXPECT_EQ(n - 3, m.NODES);
    EXPECT_EQ(m.NODES, f.target_of.length());
    EXPECT_EQ(n - 5, m.NCELLS);
    for (int32_t i = 1; i <= m.NODES; ++i) {
        int32_t was = int32_t(m.POS[i].x);
        EXPECT_EQ(100 + was, f.target_of[i]) << i;
    }
    EXPECT_EQ(0, nodes[7]);
    EXPECT_EQ(1, nodes[3]);
}

} // namespace
