// Nodes that 3D refinement makes on the edges of a plot mesh over a layered domain: they become
// edge or face nodes of the domain item their two ends share, checked against where the node
// lies in the box the domain encloses.
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "domain/construction/layerfixture.h"
#include "mesh/refinement/corerefine.h"
#include "plots/plotfixture.h"

namespace {

using domaintest::layered_fixture;

// The kind and number of the domain item a point lies on; kind 0 (interior) inside the box.
struct item {
    int32_t kind = meshbits::interior;
    int32_t index = 0;
};

bool near(double a, double b) {
    return std::fabs(a - b) < 1e-9;
}

// The unit square extruded over two layers, z = 0 to 1 and 1 to 2: a box whose joints, edges
// and faces are all straight or flat, so the item under a point can be found from positions.
struct layered_box {
    layered_fixture f{{domaintest::number(0), domaintest::number(1), domaintest::number(2)}};

    layered_box() {
        f.region(domaintest::rectangle(0, 0, 1, 1));
        f.build_all();
    }

    const domain &d() { return f.w(); }

    item at(const dpoint3 &p) {
        const domain &w = d();
        for (int32_t j = 1; j <= w.joints.count; ++j)
            if (w.joints[j].live && w.joints[j].position.distance(p) < 1e-9)
                return {meshbits::joint, j};
        for (int32_t e = 1; e <= w.edge_list.count; ++e) {
            const edgerec &edge = w.edge_list[e];
            if (!edge.is_live()) continue;
            const dpoint3 &a = w.joints[edge.first].position, &b = w.joints[edge.second].position;
            const double length = a.distance(b);
            if (near(a.distance(p) + p.distance(b), length)) return {meshbits::edge, e};
        }
        for (int32_t f = 1; f <= w.faces.nfaces; ++f) {
            if (!w.faces[f].live) continue;
            double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
            for (int32_t l : w.faces[f].loops)
                for (int32_t e : w.loops[l].edge_list) {
                    const edgerec &edge = w.edge_list[std::abs(e)];
                    for (int32_t j : {edge.first, edge.second}) {
                        const dpoint3 &q = w.joints[j].position;
                        const double c[3] = {q.x, q.y, q.z};
                        for (int32_t k = 0; k < 3; ++k) {
                            low[k] = std::fmin(low[k], c[k]);
                            high[k] = std::fmax(high[k], c[k]);
                        }
                    }
                }
            const double c[3] = {p.x, p.y, p.z};
            bool inside = true;
            for (int32_t k = 0; k < 3; ++k)
                inside = inside && c[k] > low[k] - 1e-9 && c[k] < high[k] + 1e-9;
            if (inside) return {meshbits::face, f};
        }
        return {};
    }
};

dpoint3 midpoint(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

std::string kind_text(int32_t kind, int32_t index) {
    return std::string(meshbits::node_kind_names[kind]) + " " + std::to_string(index);
}

} // namespace

// Every pair of ends the box offers: a shared edge wins over a shared face, a face shared by
// ends on different items still holds the segment, and ends with no common item (a segment
// through the inside, or an interior end) leave the node interior.
TEST(PlotMesh, EdgeNodesTakeTheEdgeOrFaceTheirEndsShare) {
    layered_box box;
    struct pair_case {
        dpoint3 p, q;
        int32_t kind;
    };
    const pair_case cases[] = {
        {{0, 0, 0}, {0, 0, 1}, meshbits::edge},               // two joints of a vertical edge
        {{0, 0, 1}, {1, 0, 1}, meshbits::edge},               // two joints of the middle outline
        {{0, 0, 2}, {0.5, 0, 2}, meshbits::edge},             // a joint and a node of its top edge
        {{0.25, 1, 0}, {0.75, 1, 0}, meshbits::edge},         // two nodes of one bottom edge
        {{0, 0, 0}, {1, 1, 0}, meshbits::face},               // joints on the bottom face only
        {{0, 0, 0}, {0.5, 0, 1}, meshbits::face},             // a joint and an edge: a sidewall
        {{0.5, 0, 1}, {0, 0.5, 1}, meshbits::face},           // two edges of the middle surface
        {{0.5, 0.5, 1}, {0.5, 0, 1}, meshbits::face},         // the middle surface and its edge
        {{1, 0.5, 1.5}, {1, 0.5, 1.25}, meshbits::face},      // two nodes of one sidewall
        {{0, 0, 0}, {1, 1, 1}, meshbits::interior},           // joints through the inside
        {{0.5, 0, 0}, {0.5, 1, 1}, meshbits::interior},       // edges of different sidewalls
        {{0.5, 0.5, 0}, {0, 0.5, 1.5}, meshbits::interior},   // the bottom and a sidewall above
        {{0.5, 0.5, 0.5}, {0.5, 0.5, 1}, meshbits::interior}, // an interior end
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.p.x << "," << c.p.y << "," << c.p.z << ")-("
                                        << c.q.x << "," << c.q.y << "," << c.q.z << ")");
        plotmesh m(basisfun::tet4, &box.d());
        const dpoint3 ends[2] = {c.p, c.q};
        for (const dpoint3 &e : ends) {
            const int32_t n = m.new_node3(e.x, e.y, e.z, 0);
            const item on = box.at(e);
            m.NODEKIND[n] = uint8_t(on.kind);
            if (on.kind != meshbits::interior) m.KINDEX[n] = on.index;
        }
        const dpoint3 mid = midpoint(c.p, c.q);
        const int32_t node = m.new_node3(mid.x, mid.y, mid.z, 0);
        m.KINDEX[node] = 7;
        m.edge_node_made(1, 2, node, m.work_locators[0]);
        const item expected = box.at(mid);
        ASSERT_EQ(expected.kind, c.kind);
        EXPECT_EQ(kind_text(m.NODEKIND[node], m.KINDEX[node]),
                  kind_text(c.kind, c.kind == meshbits::interior ? 7 : expected.index));
        EXPECT_EQ(m.SRCPOS[node].z, mid.z);
    }
}

// Without a domain the node only takes its source position.
TEST(PlotMesh, EdgeNodesWithoutADomainKeepTheirKind) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    m.POS[2] = dpoint3{4, 5, 6};
    m.edge_node_made(1, 3, 2, m.work_locators[0]);
    EXPECT_EQ(m.SRCPOS[2].z, 6);
    EXPECT_EQ(m.NODEKIND[2], meshbits::edge);
    EXPECT_EQ(m.KINDEX[2], 1);
}

// Random edge splits of a tetrahedral plot mesh filling the box: every node the splits make is
// classified as the item it lies on, and the splits reach edges, faces and the inside.
TEST(PlotMesh, RefinedNodesLieOnTheItemsTheyAreGiven) {
    layered_box box;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        plotmesh m(basisfun::tet4, &box.d());
        meshtest::build_tet4(m, 2);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            m.POS[n].x /= 2;
            m.POS[n].y /= 2;
            m.SRCPOS[n] = m.POS[n];
            const item on = box.at(m.POS[n]);
            m.NODEKIND[n] = uint8_t(on.kind);
            if (on.kind != meshbits::interior) m.KINDEX[n] = on.index;
        }
        const int32_t first_new = m.NODES + 1;
        std::mt19937 random(seed);
        for (int32_t step = 1; step <= 60; ++step) {
            std::uniform_int_distribution<int32_t> pick(1, m.NCELLS);
            int32_t cell = pick(random);
            while (!m.cell_live(cell))
                cell = pick(random);
            ASSERT_GT(corerefine::split_cell(m, cell), 0) << "step " << step;
        }
        ASSERT_EQ(meshtest::mesh_faults(m), "");
        int32_t made[4] = {0, 0, 0, 0};
        for (int32_t n = first_new; n <= m.NODES; ++n) {
            const item on = box.at(m.POS[n]);
            ++made[on.kind];
            EXPECT_EQ(m.NODEKIND[n], on.kind) << "node " << n;
            if (on.kind != meshbits::interior) {
                EXPECT_EQ(m.KINDEX[n], on.index) << "node " << n;
            }
        }
        EXPECT_EQ(made[meshbits::joint], 0);
        EXPECT_GT(made[meshbits::edge], 0);
        EXPECT_GT(made[meshbits::face], 0);
        EXPECT_GT(made[meshbits::interior], 0);
    }
}
