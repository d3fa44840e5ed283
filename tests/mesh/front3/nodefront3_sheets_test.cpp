#include <gtest/gtest.h>

#include "mesh/front3/front3fixture.h"

using namespace front3test;
using meshtest::mesh_faults;

namespace {

// The thin prism between two sides of a sheet: the bottom face (f, g, h) at z = 0 with id 7,
// the top face over it at the height with id 8, and each side quad cut by the diagonal its
// digit of flags names (0x100 g-h, 0x10 h-f, 0x1 f-g; 1 the first diagonal of the quad, 2 the
// other), the quads' triangles faces the front made (face id 0). Front points are not shared by
// position, so that a prism of no height keeps its top (its target nodes are).
surface thin_prism(int32_t flags, double height) {
    surface s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, height}, {1, 0, height}, {0, 1, height}};
    enum { f, g, h, uf, ug, uh };
    const dpoint3 centre{1.0 / 3, 1.0 / 3, height / 2};
    auto add = [&](int32_t a, int32_t b, int32_t c, int32_t id) {
        tri t{a, b, c};
        const dpoint3 &p = s.points[size_t(a)], &q = s.points[size_t(b)], &r = s.points[size_t(c)];
        const dpoint3 n = normal_of(s, t);
        const dpoint3 m{(p.x + q.x + r.x) / 3 - centre.x, (p.y + q.y + r.y) / 3 - centre.y,
                        (p.z + q.z + r.z) / 3 - centre.z};
        if (n.x * m.x + n.y * m.y + n.z * m.z > 0) std::swap(t[1], t[2]);
        s.triangles.push_back(t);
        s.ids.push_back(id);
    };
    s.triangles.push_back({f, g, h});
    s.ids.push_back(7);
    s.triangles.push_back({uf, uh, ug});
    s.ids.push_back(8);
    const int32_t gh = (flags >> 8) & 0xf, hf = (flags >> 4) & 0xf, fg = flags & 0xf;
    if (gh == 1) {
        add(g, h, ug, 0);
        add(h, uh, ug, 0);
    } else {
        add(g, h, uh, 0);
        add(g, uh, ug, 0);
    }
    if (hf == 1) {
        add(h, f, uh, 0);
        add(f, uf, uh, 0);
    } else {
        add(h, f, uf, 0);
        add(h, uf, uh, 0);
    }
    if (fg == 1) {
        add(f, g, uf, 0);
        add(g, ug, uf, 0);
    } else {
        add(f, g, ug, 0);
        add(f, ug, uf, 0);
    }
    return s;
}

} // namespace

// The prisms between the two sides of a sheet: those whose diagonals allow it are cut into
// three tets (one after turning the names once), the two cyclic ones get a node in the middle
// of a side and two tets, and sides that coincide give no prism.
TEST(Front3Sheets, ThinPrismsBetweenSheetSides) {
    const struct {
        int32_t flags;
        double height;
        int32_t made, tets, nodes;
    } cases[] = {{0x112, 0.05, 3, 3, 6}, {0x221, 0.05, 3, 3, 6}, {0x122, 0.05, 3, 3, 6},
                 {0x211, 0.05, 3, 3, 6}, {0x111, 0.05, 2, 2, 7}, {0x222, 0.05, 2, 2, 7},
                 {0x112, 0.0, 0, 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " height " << c.height);
        surface s = thin_prism(c.flags, c.height);
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        fr.f.sheet_id1 = 7;
        fr.f.sheet_id2 = 8;
        EXPECT_EQ(c.made, fr.f.sheet_links());
        EXPECT_EQ(c.tets, t.m.NCELLS);
        EXPECT_EQ(c.nodes, t.m.NODES);
        if (c.tets == 0) continue;
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0);
        if (c.tets == 3) {
            EXPECT_EQ(0, fr.live_faces());
            EXPECT_NEAR(0.5 * c.height, sum, 1e-15);
        }
        EXPECT_EQ("", mesh_faults(t.m));
    }
}
