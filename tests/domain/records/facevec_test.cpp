/*
 * Checks the list that holds a domain's faces: how it numbers and stores them, what it frees, what
 * a copied face takes along, and how a face is dumped. Faces are numbered from 1 in the order they
 * are made, and new_face and copy_face both return the number of the face they appended. Most
 * tests rest on bytes_now, read before a scope opens and again after it closes, so a leaked tree,
 * list, name or mesh shows as a difference. The dump tests capture what print writes to a FILE and
 * compare it as text.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/written.h"
#include "domain/domaintest.h"
#include "expr/evaluation/coremesh.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

// The smallest concrete mesh: what a face's own surface mesh is held as here.
struct face_mesh : coremesh {
    using coremesh::coremesh;
    void check_mesh(uint8_t, int32_t) override {}
    void pause_quit(const char *) override {}
};

TEST(Facevec, GrowsBy32SlotsAndKeepsItsFaces) {
    uint64_t before = bytes_now();
    {
        facevec list;
        EXPECT_EQ(0, list.capacity);
        EXPECT_EQ(1, list.new_face(facekind::surface));
        EXPECT_EQ(32, list.capacity);
        // Taken while only 32 slots exist, so that the comparison after face 33 can tell whether
        // growth moved the record.
        facerec *first = &list[1];
        for (int32_t f = 2; f <= 32; ++f)
            EXPECT_EQ(f, list.new_face(f % 2 ? facekind::surface : facekind::sidewall));
        EXPECT_EQ(32, list.capacity);
        // The 32 slots are full, so this face forces the second block: the capacity goes from 32
        // to 64 while nfaces is only 33.
        EXPECT_EQ(33, list.new_face(facekind::sidewall));
        EXPECT_EQ(64, list.capacity);
        EXPECT_EQ(33, list.nfaces);
        // Growth moves the pointers, never the records.
        EXPECT_EQ(first, &list[1]);
        for (int32_t f = 1; f <= 33; ++f) {
            EXPECT_EQ(f, list[f].number);
            EXPECT_EQ(1, list[f].live);
            EXPECT_TRUE(list.has(f));
        }
        EXPECT_EQ(facekind::sidewall, list[33].kind);
        EXPECT_FALSE(list.has(34));
        EXPECT_FALSE(list.has(0));
        // A new face is empty but for its number, kind and live flag.
        const facerec &f = list[33];
        // Summing lets one check cover many fields; a single field left at a nonzero value makes
        // the total differ from 0.
        EXPECT_EQ(0, f.bctag + f.source + f.level + f.cover + f.merge + f.regions[0] +
                         f.regions[1] + f.periodic + f.pimage + f.rimage);
        EXPECT_EQ(0, f.flags[0] + f.flags[1] + f.flags[2] + f.curved + f.jump);
        EXPECT_EQ(nullptr, f.function);
        EXPECT_EQ(nullptr, f.gradient);
        EXPECT_EQ(nullptr, f.mesh);
        EXPECT_EQ(0, f.spaces.length() + f.loops.length() + f.bloops.length() + f.name.length);
        list.destruct();
        EXPECT_EQ(0, list.nfaces);
        EXPECT_EQ(0, list.capacity);
        EXPECT_EQ(nullptr, list.faces);
        EXPECT_EQ(before, bytes_now());
        // An empty list stays empty.
        list.destruct();
        EXPECT_EQ(0, list.capacity);
        EXPECT_EQ(before, bytes_now());
    }
    // The list was already destructed by hand, so its destructor runs here on an empty list and
    // must not free anything twice.
    EXPECT_EQ(before, bytes_now());
}

// A face owns its trees, lists, name and surface mesh: all of them go with the list.
TEST(Facevec, DestructFreesWhatFacesOwn) {
    uint64_t before = bytes_now();
    {
        facevec list;
        list.new_face(facekind::surface);
        list.new_face(facekind::sidewall);
        facerec &f = list[2];
        // release() gives up the smart pointer's hold, because the face keeps a raw pointer and
        // its list destroys the tree.
        f.function = compose(treeops::subop, tree_ptr(new tree(2)), compose(1.5)).release();
        f.gradient = new tree(0.0, 1.0, 0.0);
        f.loops.append(4);
        f.bloops.append(5);
        f.spaces.append(6);
        f.name.assign("wall");
        face_mesh *mesh = new face_mesh(3);
        // Gives the mesh storage of its own, so the byte count also shows whether destruct frees
        // what is inside the mesh and not just the mesh object.
        mesh->POS.resize(3, 16);
        mesh->KINDEX.resize(3, 16);
        list[1].mesh = mesh;
        // Without this check the test could pass even if none of the allocations above were
        // counted.
        EXPECT_LT(before, bytes_now());
        list.destruct();
        EXPECT_EQ(before, bytes_now());
    }
    EXPECT_EQ(before, bytes_now());
}

// A copy takes numbers, flags, values and the name, but not the trees, the mesh or the three
// lists. The source list still owns those, and it frees them when it goes; a copied pointer would
// be freed by both lists.
TEST(Facevec, CopyTakesTheFaceItselfButNotWhatItHolds) {
    uint64_t before = bytes_now();
    {
        facevec from, to;
        from.new_face(facekind::surface);
        from.new_face(facekind::sidewall);
        facerec &s = from[2];
        // The numbers from bctag to rimage all differ, so a value that landed in the wrong field
        // would show.
        s.bctag = 7;
        s.source = 3;
        s.level = 4;
        s.cover = 5;
        s.merge = 6;
        s.regions[0] = 8;
        s.regions[1] = 9;
        s.periodic = 10;
        s.pimage = 11;
        s.rimage = 12;
        s.flags[0] = 1;
        s.flags[1] = 2;
        s.flags[2] = 3;
        s.curved = 1;
        s.jump = 1;
        // Halves from 0.5 to 5.5 are exact in binary, so the copies can be compared with
        // EXPECT_EQ.
        for (int32_t i = 0; i < 6; ++i)
            s.values[i] = 0.5 + i;
        s.name.assign("lid");
        s.function = new tree(1);
        s.gradient = new tree(1.0, 0.0, 0.0);
        s.loops.append(2);
        s.bloops.append(3);
        s.spaces.append(4);
        // Puts one face in the target first, so the copy has to be appended as face 2 rather than
        // replace face 1.
        to.new_face(facekind::surface);
        EXPECT_EQ(2, to.copy_face(s));
        const facerec &c = to[2];
        EXPECT_EQ(2, c.number);
        EXPECT_EQ(facekind::sidewall, c.kind);
        EXPECT_EQ(1, c.live);
        EXPECT_EQ(7, c.bctag);
        EXPECT_EQ(3, c.source);
        EXPECT_EQ(4, c.level);
        EXPECT_EQ(8, c.regions[0]);
        EXPECT_EQ(9, c.regions[1]);
        EXPECT_EQ(10, c.periodic);
        EXPECT_EQ(11, c.pimage);
        EXPECT_EQ(1, c.flags[0]);
        EXPECT_EQ(2, c.flags[1]);
        EXPECT_EQ(1, c.curved);
        EXPECT_EQ(1, c.jump);
        for (int32_t i = 0; i < 6; ++i)
            EXPECT_EQ(0.5 + i, c.values[i]);
        EXPECT_EQ("lid", std::string(c.name.text));
        // Not copied.
        EXPECT_EQ(0, c.cover);
        EXPECT_EQ(0, c.merge);
        EXPECT_EQ(0, c.rimage);
        EXPECT_EQ(0, c.flags[2]);
        EXPECT_EQ(nullptr, c.function);
        EXPECT_EQ(nullptr, c.gradient);
        EXPECT_EQ(0, c.loops.length() + c.bloops.length() + c.spaces.length());
        EXPECT_EQ(nullptr, c.mesh);
    }
    EXPECT_EQ(before, bytes_now());
}

// A removed face stays dead in a copy of its list: the copy must not bring it back.
TEST(Facevec, CopyOfADeadFaceStaysDead) {
    facevec from, to;
    from.new_face(facekind::surface);
    // A new face starts with live set to 1, so the copy has to overwrite it with the source's 0.
    from[1].live = 0;
    from[1].merge = 3;
    to.copy_face(from[1]);
    EXPECT_EQ(0, to[1].live);
}

// The kind decides the words: source and level print as Bface and surface for a surface, as Bedge
// and layer for a sidewall, and a kind that is neither prints its number, as in ?7?. Regions are
// printed even when both are 0, while empty lists, an empty name and zero periodic, pimage, rimage
// or jump are left out.
TEST(Facevec, PrintsOneLinePerFace) {
    facevec list;
    for (int32_t kind :
         {facekind::surface, facekind::sidewall, 7, facekind::surface, facekind::sidewall})
        list.new_face(kind);
    facerec &a = list[1];
    a.bctag = 3;
    a.source = 2;
    a.level = 1;
    a.regions[0] = 4;
    a.regions[1] = 0;
    a.loops.append(5);
    a.loops.append(6);
    a.spaces.append(9);
    a.name.assign("top");
    a.periodic = 1;
    a.pimage = 12;
    a.jump = 1;
    facerec &b = list[2];
    b.source = 14;
    b.level = 3;
    b.regions[0] = 1;
    b.regions[1] = 2;
    b.bloops.append(1);
    b.bloops.append(2);
    b.bloops.append(3);
    b.rimage = 8;
    list[3].bctag = 1;
    // Faces 4 and 5 are both dead; only the nonzero merge on face 5 turns its line from DEAD into
    // MERGE 2.
    list[4].live = 0;
    list[5].live = 0;
    list[5].merge = 2;
    const char *expected[] = {
        ("Face     1  BCTAG=3 (Bface  2) (surface  1) (regions=4,0)  (loops=5,6)  (spaces=9)  "
         "(name=top) periodic=1 pimage=12 jump\n"),
        "Face     2  BCTAG=0 (Bedge 14) (layer    3) (regions=1,2)  (bloops=1,2,3)  rimage=8\n",
        "Face     3  BCTAG=1 (?7?) (regions=0,0) \n",
        "Face     4  DEAD\n",
        "Face     5  MERGE 2\n",
    };
    for (int32_t f = 1; f <= 5; ++f)
        EXPECT_EQ(expected[f - 1], written([&](FILE *file) { list[f].print(file); }));
}

// The domain's dump lists its faces after its loops.
TEST(Facevec, DomainDumpListsFaces) {
    plane_domain p;
    p.d.faces.new_face(facekind::surface);
    p.d.faces.new_face(facekind::sidewall);
    p.d.faces[2].live = 0;
    std::string text = written([&](FILE *f) { p.d.print(f, nullptr); });
    // The leading newline ties the match to the start of a line, and the text stops before the
    // regions, whose format the test above covers.
    EXPECT_NE(std::string::npos, text.find("\nFace     1  BCTAG=0 (Bface  0) (surface  0)"));
    EXPECT_NE(std::string::npos, text.find("\nFace     2  DEAD\n"));
}

} // namespace
