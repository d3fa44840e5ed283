#include <gtest/gtest.h>

#include "mesh/front3/front3fixture.h"

using namespace front3test;
using meshtest::mesh_faults;

namespace {

// The face meshes of a surface as a domain's face mesher leaves them: one triangle mesh per
// face id, each node with its kind (a point on one face id is a face node, on two an edge
// node, on three or more a joint node) and the kind index naming its edge or joint, and the
// spacing size. The kinds come from the domain's whole surface (the faces of every region),
// given as all; its point numbers name the joints.
struct face_meshes {
    std::vector<std::unique_ptr<compmesh>> meshes;
    std::vector<int32_t> ids;

    face_meshes(const surface &s, double size, const surface *all = nullptr) {
        const surface &domain = all ? *all : s;
        std::vector<std::set<int32_t>> touching_all(domain.points.size());
        for (size_t i = 0; i < domain.triangles.size(); ++i)
            for (int32_t p : domain.triangles[i])
                touching_all[size_t(p)].insert(domain.ids[i]);
        auto global = [&](const dpoint3 &at) {
            for (size_t j = 0; j < domain.points.size(); ++j)
                if (domain.points[j].distance(at) < 1e-12) return int32_t(j);
            return int32_t(-1);
        };
        for (size_t i = 0; i < s.triangles.size(); ++i) {
            const int32_t id = s.ids[i];
            size_t which = std::find(ids.begin(), ids.end(), id) - ids.begin();
            if (which == ids.size()) {
                ids.push_back(id);
                meshes.push_back(std::make_unique<compmesh>(nullptr, basisfun::tri3, true, true));
            }
            compmesh &m = *meshes[which];
            int32_t corners[3];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t p = s.triangles[i][size_t(k)];
                const dpoint3 &at = s.points[size_t(p)];
                int32_t n = 0;
                for (int32_t j = 1; j <= m.NODES && n == 0; ++j)
                    if (m.POS[j].distance(at) < 1e-12) n = j;
                if (n == 0) {
                    const int32_t g = global(at);
                    EXPECT_GE(g, 0);
                    const std::set<int32_t> &ids_here = touching_all[size_t(std::max(g, 0))];
                    n = m.new_node(at, 0);
                    m.SCALE[n] = size;
                    if (ids_here.size() == 1) {
                        m.NODEKIND[n] = meshbits::face;
                    } else if (ids_here.size() == 2) {
                        m.NODEKIND[n] = meshbits::edge;
                        m.KINDEX[n] = *ids_here.begin() * 100 + *ids_here.rbegin();
                    } else {
                        m.NODEKIND[n] = meshbits::joint;
                        m.KINDEX[n] = g + 1;
                    }
                }
                corners[k] = n;
            }
            m.new_tri(corners[0], corners[1], corners[2], 1);
        }
    }
};

// A region front made by activating the face meshes (the ids in reversed ones stored the
// other way round), then bifurcated.
struct region_front {
    nodefront3 f;
    region_front(target_mesh &t, face_meshes &faces, int32_t region,
                 std::vector<int32_t> reversed = {}, bool vaporize = false) {
        f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
        f.region = region;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        for (size_t i = 0; i < faces.ids.size(); ++i) {
            const int32_t id = faces.ids[i];
            const bool reverse = std::find(reversed.begin(), reversed.end(), id) != reversed.end();
            f.activate_face(*faces.meshes[i], 0, id, reverse);
        }
        f.bifurcate(vaporize);
    }
    int32_t live_faces() const {
        int32_t count = 0;
        for (int32_t c = 1; c <= f.front->NCELLS; ++c)
            if (f.front->cell_live(c)) ++count;
        return count;
    }
};

// The target node at the point, by position; 0 none.
int32_t target_at(const compmesh &m, const dpoint3 &p) {
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.node_live(n) && m.POS[n].distance(p) < 1e-12) return n;
    return 0;
}

void expect_filled(target_mesh &t, const surface &s, double volume) {
    double least, sum;
    tet_volumes(t.m, least, sum);
    EXPECT_GT(least, 0);
    EXPECT_NEAR(volume, sum, 1e-9 * volume);
    std::multiset<std::array<int32_t, 3>> faces;
    for (const tri &tr : s.triangles) {
        std::array<int32_t, 3> f = {target_at(t.m, s.points[size_t(tr[0])]),
                                    target_at(t.m, s.points[size_t(tr[1])]),
                                    target_at(t.m, s.points[size_t(tr[2])])};
        std::sort(f.begin(), f.end());
        faces.insert(f);
    }
    EXPECT_EQ(faces, open_faces(t.m));
    EXPECT_EQ("", mesh_faults(t.m));
    EXPECT_EQ(std::vector<std::string>{}, check_faults(t.m));
}

} // namespace

// A box, a cylinder, a block with a hole through it and a ring made from their face meshes:
// the faces share the nodes of their edges and corners, in the front and in the target mesh,
// and the region fills whole.
TEST(Front3Activate, FaceMeshesMakeAClosedFrontThatFills) {
    surface box, cylinder, holed, ring;
    add_box(box, {0, 0, 0}, {2, 1, 1}, 2, 1);
    add_prism(cylinder, 12, 1.0);
    add_cubes(holed, holed_block(4, 1, 1, 2, true), 1.0);
    add_ring(ring, 16, 1.0, 2.0, 1.0, 2, 2);
    const struct {
        const char *name;
        surface *s;
        double size, volume;
    } cases[] = {{"box", &box, 0.5, 2.0},
                 {"cylinder", &cylinder, 0.5, 3.0},
                 {"block with a hole", &holed, 0.5, 12.0},
                 {"ring", &ring, 0.6, 8 * std::sin(M_PI / 8) * 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        face_meshes faces(*c.s, c.size);
        target_mesh t;
        region_front r(t, faces, 1);
        EXPECT_EQ(int32_t(c.s->points.size()), r.f.front->NODES);
        EXPECT_EQ(int32_t(c.s->points.size()), t.m.NODES);
        EXPECT_TRUE(r.f.front_complete());
        // Every face lists its own border nodes.
        EXPECT_LE(int32_t(c.s->points.size()), r.f.layout_nodes[1].length());
        for (int32_t n = 1; n <= r.f.front->NODES; ++n)
            EXPECT_EQ(0, r.f.front->POS[n].distance(t.m.POS[r.f.target_of[n]]));
        EXPECT_TRUE(r.f.growfront3("", 1, 1));
        EXPECT_EQ(0, r.live_faces());
        expect_filled(t, *c.s, c.volume);
    }
}

// Two boxes sharing a side, meshed as two regions: the second activates the shared face the
// other way round and finds the target nodes the first made; their tets meet face to face.
TEST(Front3Activate, TwoBoxesSharingAFace) {
    surface left, right, outer;
    add_box(left, {0, 0, 0}, {1, 1, 1}, 2, 1);
    add_box(right, {1, 0, 0}, {2, 1, 1}, 2, 11);
    add_box(outer, {0, 0, 0}, {1, 1, 1}, 2, 1, true, {1});
    add_box(outer, {1, 0, 0}, {2, 1, 1}, 2, 11, true, {0});
    // The right box's low side is the left box's high side: one face mesh with id 2.
    surface right_faces;
    add_box(right_faces, {1, 0, 0}, {2, 1, 1}, 2, 11, true, {0});
    add_box(right_faces, {0, 0, 0}, {1, 1, 1}, 2, 1, false, {0, 2, 3, 4, 5});
    surface all = left;
    add_box(all, {1, 0, 0}, {2, 1, 1}, 2, 11, true, {0});
    face_meshes first_faces(left, 0.5, &all), second_faces(right_faces, 0.5, &all);
    target_mesh t;
    {
        region_front first(t, first_faces, 1);
        EXPECT_TRUE(first.f.growfront3("", 1, 1));
    }
    const int32_t before = t.m.NODES;
    region_front second(t, second_faces, 2);
    // The shared side's nine nodes are found again; the other seventeen are new.
    EXPECT_EQ(before + 17, t.m.NODES);
    EXPECT_TRUE(second.f.growfront3("", 2, 1));
    expect_filled(t, outer, 2.0);
}

// Two cubes touching at one corner make one front whose corner node has two fans of faces:
// it is cloned once, both clones standing for the same target node, and both cubes fill.
TEST(Front3Activate, APinchedVertexIsClonedOnce) {
    surface s;
    add_box(s, {0, 0, 0}, {1, 1, 1}, 2, 1);
    add_box(s, {1, 1, 1}, {2, 2, 2}, 2, 11);
    face_meshes faces(s, 0.5);
    target_mesh t;
    region_front r(t, faces, 1);
    EXPECT_EQ(int32_t(s.points.size()) + 1, r.f.front->NODES);
    const int32_t pinch = target_at(t.m, {1, 1, 1});
    int32_t standing = 0;
    for (int32_t n = 1; n <= r.f.front->NODES; ++n)
        if (r.f.target_of[n] == pinch) ++standing;
    EXPECT_EQ(2, standing);
    EXPECT_TRUE(r.f.front_complete());
    EXPECT_TRUE(r.f.growfront3("", 1, 1));
    expect_filled(t, s, 2.0);
}

// A sheet inside a box, its two sides on the front: with vaporize sheets both faces of every
// pair vanish, and the sheet's inner nodes leave the front, the target mesh and the border
// list; without, the pairs stay.
TEST(Front3Activate, VaporizedSheetsVanish) {
    surface s, sheet;
    add_box(s, {0, 0, 0}, {2, 2, 2}, 2, 1);
    // The two sides of a square sheet of 2 x 2 squares at z = 1, ids 7 and 8.
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j) {
            const dpoint3 a{0.5 + 0.5 * i, 0.5 + 0.5 * j, 1}, b{a.x + 0.5, a.y, 1},
                c{a.x + 0.5, a.y + 0.5, 1}, d{a.x, a.y + 0.5, 1};
            sheet.add(a, b, c, 7);
            sheet.add(a, c, d, 7);
            sheet.add(a, c, b, 8);
            sheet.add(a, d, c, 8);
        }
    for (bool vaporize : {true, false}) {
        SCOPED_TRACE(vaporize);
        surface both = s;
        for (size_t i = 0; i < sheet.triangles.size(); ++i) {
            const tri &tr = sheet.triangles[i];
            both.add(sheet.points[size_t(tr[0])], sheet.points[size_t(tr[1])],
                     sheet.points[size_t(tr[2])], sheet.ids[i]);
        }
        // The front as activation leaves it: nodes shared by position, no data built yet.
        target_mesh t;
        nodefront3 f;
        f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
        f.region = 1;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        std::vector<int32_t> at;
        for (const dpoint3 &p : both.points) {
            const int32_t tn = t.node(p, 0.5);
            at.push_back(f.new_frontnode(p, tn));
            f.front->SCALE[at.back()] = 0.5;
            f.layout_nodes[1].append(tn);
            f.layout_sizes[1].append(0.5);
        }
        for (size_t i = 0; i < both.triangles.size(); ++i)
            f.front->new_tri(at[size_t(both.triangles[i][0])], at[size_t(both.triangles[i][1])],
                             at[size_t(both.triangles[i][2])], both.ids[i]);
        f.sheet_id1 = 7;
        f.sheet_id2 = 8;
        const int32_t nodes = f.front->NODES, targets = t.m.NODES;
        f.bifurcate(vaporize);
        int32_t sheet_faces = 0;
        for (int32_t c = 1; c <= f.front->NCELLS; ++c)
            if (f.front->cell_live(c) && f.front->CELLREG[c] >= 7) ++sheet_faces;
        EXPECT_EQ(vaporize ? 0 : 16, sheet_faces);
        EXPECT_EQ(vaporize ? targets - 9 : targets, t.m.NODES);
        EXPECT_EQ(vaporize ? 26 : targets, f.layout_nodes[1].length());
        for (int32_t n = 1; n <= f.front->NODES; ++n)
            EXPECT_EQ(0, f.front->POS[n].distance(t.m.POS[f.target_of[n]]));
        if (!vaporize) {
            // The sheet's middle node has a fan on either side: the second goes to a clone.
            // Around the nodes of its free rim the only way on from one side to the other
            // is a face's twin, so they are left as they are.
            EXPECT_EQ(nodes + 1, f.front->NODES);
            EXPECT_EQ(f.target_of[nodes + 1], t.node({1, 1, 1}, 0));
            continue;
        }
        EXPECT_EQ(nodes - 9, f.front->NODES);
        EXPECT_TRUE(f.growfront3("", 1, 1));
        expect_filled(t, s, 8.0);
    }
}

// A live front node whose target node vanished with a sheet would keep a number that names
// another node or none: the bifurcation stops with an internal error instead.
TEST(Front3Activate, ALostParentIsAnInternalError) {
    surface s;
    add_box(s, {0, 0, 0}, {2, 2, 2}, 2, 1);
    s.add({0.5, 0.5, 1}, {1.5, 0.5, 1}, {1, 1.5, 1}, 7);
    s.add({0.5, 0.5, 1}, {1, 1.5, 1}, {1.5, 0.5, 1}, 8);
    target_mesh t;
    nodefront3 f;
    f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
    f.region = 1;
    f.layout_nodes.Resize(1, 1);
    f.layout_sizes.Resize(1, 1);
    std::vector<int32_t> at;
    for (const dpoint3 &p : s.points) {
        const int32_t tn = t.node(p, 0.5);
        at.push_back(f.new_frontnode(p, tn));
        f.layout_nodes[1].append(tn);
        f.layout_sizes[1].append(0.5);
    }
    for (size_t i = 0; i < s.triangles.size(); ++i)
        f.front->new_tri(at[size_t(s.triangles[i][0])], at[size_t(s.triangles[i][1])],
                         at[size_t(s.triangles[i][2])], s.ids[i]);
    f.sheet_id1 = 7;
    f.sheet_id2 = 8;
    // A box node made to stand for a node of the sheet.
    f.target_of[1] = f.target_of[at[size_t(s.point({0.5, 0.5, 1}))]];
    EXPECT_ANY_THROW(f.bifurcate(true));
}

namespace {

// The sheet at z = 1 inside the box [0, 2]^3 over x in [0, x1], y in [y0, 2 - y0], in squares
// of 0.5, facing up, with id 7: with y0 = 0 it meets the box's sides x = 0, y = 0 and y = 2
// (and x = 2 when x1 is 2).
surface sheet_at_half_height(double x1, double y0 = 0) {
    surface s;
    const int32_t n = int32_t(std::lround(x1 / 0.5));
    const int32_t rows = int32_t(std::lround((2 - 2 * y0) / 0.5));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < rows; ++j) {
            const dpoint3 a{0.5 * i, y0 + 0.5 * j, 1}, b{a.x + 0.5, a.y, 1},
                c{a.x + 0.5, a.y + 0.5, 1}, d{a.x, a.y + 0.5, 1};
            s.add(a, b, c, 7);
            s.add(a, c, d, 7);
        }
    return s;
}

// The tets holding the three target nodes.
int32_t tets_holding(const compmesh &m, int32_t a, int32_t b, int32_t c) {
    int32_t count = 0;
    for (int32_t cell : m.NODECELLS[a])
        if (m.cell_live(cell) && m.node_index(cell, b) && m.node_index(cell, c)) ++count;
    return count;
}

} // namespace

// A sheet kept inside a region has its two sides on the front: its face is activated twice,
// the second time the other way round, and both sides find the same nodes, on the sheet and
// where it meets the box. The bifurcation pairs the sides and gives each its own nodes; the
// region then fills on both sides, every triangle of the sheet a face between two tets, one
// on either side. Activated instead as the two sides of a sheet that may lie apart (with
// sheet ids, the second side finding the first side's nodes through the map of target
// nodes), sides that coincide vanish at once, their ids noted as a pair, and the region fills
// as if there were no sheet.
TEST(Front3Activate, AKeptSheetIsMeshedThrough) {
    const struct {
        const char *name;
        double x1;
        bool sheet_ids;
    } cases[] = {{"fin", 1.0, false},
                 {"wider fin", 1.5, false},
                 {"across", 2.0, false},
                 {"coincident sides", 1.0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        surface box, all;
        add_box(box, {0, 0, 0}, {2, 2, 2}, 4, 1);
        const surface sheet = sheet_at_half_height(c.x1);
        all = box;
        for (size_t i = 0; i < sheet.triangles.size(); ++i)
            all.add(sheet.points[size_t(sheet.triangles[i][0])],
                    sheet.points[size_t(sheet.triangles[i][1])],
                    sheet.points[size_t(sheet.triangles[i][2])], 7);
        face_meshes walls(box, 0.5, &all), middle(sheet, 0.5, &all);
        target_mesh t;
        nodefront3 f;
        f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
        f.region = 1;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        for (size_t i = 0; i < walls.ids.size(); ++i)
            f.activate_face(*walls.meshes[i], 0, walls.ids[i], false);
        const compmesh &face = *middle.meshes[0];
        if (!c.sheet_ids) {
            f.activate_face(face, 0, 7, false);
            f.activate_face(face, 0, 7, true);
        } else {
            f.activate_face(face, 1, 7, false);
            lvector made;
            for (int32_t n = 1; n <= face.NODES; ++n)
                made.append(target_at(t.m, face.POS[n]));
            f.activate_face(face, 1, 8, true, &made);
            EXPECT_EQ(7, f.sheet_id1);
            EXPECT_EQ(8, f.sheet_id2);
            EXPECT_TRUE(t.m.REGIONPAIRS.find(7, 8) > 0 || t.m.REGIONPAIRS.find(8, 7) > 0);
        }
        const int32_t nodes = f.front->NODES;
        f.bifurcate(false);
        int32_t sheet_faces = 0;
        for (int32_t cell = 1; cell <= f.front->NCELLS; ++cell)
            if (f.front->cell_live(cell) && f.front->CELLREG[cell] >= 7) ++sheet_faces;
        EXPECT_EQ(c.sheet_ids ? 0 : 2 * int32_t(sheet.triangles.size()), sheet_faces);
        if (!c.sheet_ids) {
            EXPECT_GT(f.front->NODES, nodes);
        }
        EXPECT_TRUE(f.front_complete());
        EXPECT_TRUE(f.growfront3("", 1, 1));
        expect_filled(t, box, 8.0);
        for (const tri &tr : sheet.triangles) {
            const int32_t a = target_at(t.m, sheet.points[size_t(tr[0])]),
                          b = target_at(t.m, sheet.points[size_t(tr[1])]),
                          d = target_at(t.m, sheet.points[size_t(tr[2])]);
            if (!c.sheet_ids) {
                EXPECT_EQ(2, tets_holding(t.m, a, b, d));
            }
        }
    }
}
// A kept sheet that meets the box only along one side is meshed through as well; one that
// floats free has its own closed front (its two sides joined at its rim), which no taco or
// advance joins to the box's: the region is reported as failed, the rim, where the two sides
// lie back to back, gives no flat tet, and the sheet's inner edges between two nodes of its
// rim, which four faces hold, pair each face with one of its own side (paired across the
// sides, the front's lists broke and the growth stopped with an internal error).
TEST(Front3Activate, AFloatingKeptSheetFailsWithoutFlatTets) {
    for (double y0 : {0.5}) {
        SCOPED_TRACE(y0);
        surface box, all;
        add_box(box, {0, 0, 0}, {2, 2, 2}, 4, 1);
        surface sheet = sheet_at_half_height(1.0, y0);
        if (y0 > 0) {
            // Away from the side x = 0 too.
            surface moved;
            for (const tri &tr : sheet.triangles) {
                dpoint3 p[3];
                for (int32_t k = 0; k < 3; ++k) {
                    p[k] = sheet.points[size_t(tr[size_t(k)])];
                    p[k].x += 0.5;
                }
                moved.add(p[0], p[1], p[2], 7);
            }
            sheet = moved;
        }
        all = box;
        for (const tri &tr : sheet.triangles)
            all.add(sheet.points[size_t(tr[0])], sheet.points[size_t(tr[1])],
                    sheet.points[size_t(tr[2])], 7);
        face_meshes walls(box, 0.5, &all), middle(sheet, 0.5, &all);
        target_mesh t;
        nodefront3 f;
        f.construct(nullptr, &t.m, nullptr, 1e36, 4.0);
        f.region = 1;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        for (size_t i = 0; i < walls.ids.size(); ++i)
            f.activate_face(*walls.meshes[i], 0, walls.ids[i], false);
        f.activate_face(*middle.meshes[0], 0, 7, false);
        f.activate_face(*middle.meshes[0], 0, 7, true);
        f.bifurcate(false);
        const bool closed = f.growfront3("", 1, 1);
        EXPECT_EQ(y0 == 0, closed);
        EXPECT_EQ(y0 > 0, f.holes);
        double least, sum;
        tet_volumes(t.m, least, sum);
        EXPECT_GT(least, 0.11785 * 0.125 * 0.01);
        if (closed) expect_filled(t, box, 8.0);
        EXPECT_EQ("", mesh_faults(t.m));
    }
}

// The kind index finds the node the search of every node finds (the lowest of the kind and
// kind index strictly within the tolerance on each axis), or none where the search would make
// one: on a lattice with repeated and nearly repeated places, nodes of every kind and several
// kind indexes, tolerances of several sizes, points off the lattice and nodes at no number.
TEST(Front3Activate, TheKindIndexFindsTheSearchsNode) {
    compmesh m{nullptr, basisfun::tet4, true, true};
    const uint8_t kinds[] = {meshbits::joint, meshbits::edge, meshbits::face, meshbits::interior};
    for (int32_t i = 0; i < 900; ++i) {
        const double jitter = (i % 7 == 0) ? 1e-10 * (i % 3) : 0;
        const dpoint3 p{(i % 10) * 0.1 + jitter, (i / 10 % 10) * 0.1, (i / 100) * 0.1 - jitter};
        const int32_t n = m.new_node(p, 0);
        m.NODEKIND[n] = kinds[i % 4];
        m.KINDEX[n] = 1 + i % 3;
    }
    m.POS[5].x = std::nan("");
    m.POS[6].y = std::nan("");
    const int32_t limit = 800;
    for (const dpoint3 tol : {dpoint3{1e-9, 1e-9, 1e-9}, dpoint3{0.05, 0.05, 0.05},
                              dpoint3{0.15, 1e-9, 0.2}, dpoint3{0, 0, 0}, dpoint3{-1, 1, 1}}) {
        nodefront3::kind_index index(m, limit);
        int32_t found = 0;
        for (int32_t q = 0; q < 600; ++q) {
            const dpoint3 p{std::fmod(q * 0.137, 1.0), std::fmod(q * 0.071, 1.0),
                            std::fmod(q * 0.093, 1.0)};
            // Lattice points (with the jitter of their copies) and points between them.
            const dpoint3 at = q % 2 ? p
                                     : dpoint3{std::round(p.x * 10) / 10, std::round(p.y * 10) / 10,
                                               std::round(p.z * 10) / 10};
            const uint8_t kind = kinds[q % 4];
            const int32_t key = 1 + q % 4;
            // A node the search makes lies beyond the limit, out of the later lookups.
            const int32_t searched = nodefront3::find_kind_node(m, kind, at, key, tol, limit);
            const int32_t expected = searched <= limit ? searched : 0;
            EXPECT_EQ(expected, index.find(kind, at, key, tol)) << q;
            if (expected > 0) ++found;
        }
        if (tol.x == 0.05) {
            EXPECT_GT(found, 20);
        }
    }
}
