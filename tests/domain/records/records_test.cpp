/*
 * Checks the edge, loop and region records of a domain and the domain calls that read them:
 * creation, copying, printed form, captions, boundary condition lookup and release of memory.
 * Records are numbered from 1, and 0 stands for "none" or "not found" in the lookups. The print
 * tests capture what a record writes to a file and compare it with the expected text, often
 * changing one record step by step, so later expectations depend on fields set earlier in the same
 * test.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/written.h"
#include "domain/records/layereddomain.h"
#include "domain/domaintest.h"
#include "expr/records/bcrec.h"

using namespace domaintest;

namespace {

TEST(Edges, NewEdgeIsALiveLineOfItsOwnBase) {
    edges list;
    EXPECT_EQ(5, list.scratch.length());
    for (int32_t i = 1; i <= 33; ++i)
        EXPECT_EQ(i, list.new_edge(i, i + 1));
    // Storage runs ahead of the count: 33 edges sit in room for 64.
    EXPECT_EQ(64, list.capacity);
    const edgerec &e = list[33];
    EXPECT_EQ(33, e.number);
    EXPECT_EQ(33, e.first);
    EXPECT_EQ(34, e.second);
    EXPECT_EQ(edgeshape::line, e.shape);
    EXPECT_EQ(edgeflag::live, e.flags);
    ASSERT_EQ(1, e.bases.length());
    EXPECT_EQ(33, e.bases[1]);
    EXPECT_EQ(0, e.name.length);
    // new_edge is given joint numbers but no positions, so it has nothing to measure a length
    // from.
    EXPECT_EQ(0, e.length);
}

TEST(Edges, IfFace) {
    edgerec e;
    e.faces.append(3);
    // The answer is the face number itself, not its place in the list, which would be 1 here.
    EXPECT_EQ(3, edges::if_face(e, 3));
    EXPECT_EQ(0, edges::if_face(e, 4));
}

TEST(Edges, Dumps) {
    plane_domain p;
    // The first two joints are a 3-4-5 triangle's hypotenuse apart, hence the length of 5; the
    // last two both lie 5 from the origin, so an arc about it can join them.
    int32_t a = p.joint(0, 0), b = p.joint(3, 4), c = p.joint(4, 3);
    int32_t line = p.line(a, b);
    edgerec &e = p.edge(line);
    EXPECT_EQ("Edge     1  Joints    1 to    2 BCTAG=0  type=line  base=(1) length= 5.000000 "
              "regions=() interior\n",
              written([&](FILE *f) { e.print(f); }));

    // These fields fill the optional parts of the line that the first dump left out, and the face
    // and region lists add lines of their own below it.
    e.bctag = 2;
    e.bases.append(7);
    e.bloops.append(1);
    e.bloops.append(3);
    e.layer = 2;
    e.sheet = 1;
    e.regions.append(1);
    e.regions.append(4);
    e.left_region = 1;
    e.spaces.append(5);
    e.name.assign("outer");
    e.periodic = 1;
    e.rimage = 6;
    e.flags |= edgeflag::jump;
    e.faces.append(8);
    EXPECT_EQ("Edge     1  Joints    1 to    2 BCTAG=2  type=line  base=(1,7) bloops=(1,3) layer=2"
              " sheet=1 length= 5.000000 regions=(1 4 ) spaces=(5)  name=outer external"
              " periodic=1 rimage=6 jump\n"
              "    1 Faces:     8\n"
              "    2 Regions:     1    4\n",
              written([&](FILE *f) { e.print(f); }));
    e.flags |= edgeflag::feature;
    e.merge = 4;
    EXPECT_NE(std::string::npos, written([&](FILE *f) {
                                     e.print(f);
                                 }).find(" feature periodic=1 rimage=6 jump merge 4\n\n"));

    // The start angle is atan2(4, 3) = 0.927295 and the end angle atan2(3, 4) = 0.643501, so the
    // sweep is -0.283794, negative because the arc runs clockwise. Its size times the radius 5
    // gives the length 1.418971.
    int32_t arc = p.centre_arc(b, c, {0, 0});
    EXPECT_EQ("Edge     2  Joints    2 to    3 BCTAG=0  type=arc  base=(2) length= 1.418971 "
              "regions=() interior\n"
              "      center=(0,0) rad=(5,5) ang=0.927295 dang=-0.283794\n",
              written([&](FILE *f) { p.edge(arc).print(f); }));
    // The tilt is given in degrees but printed as cosine and sine: the cosine of 90 degrees comes
    // out as 6.12323e-17 in double precision, not as 0.
    int32_t tilted = p.centre_arc(a, p.joint(3, 1), {1, 1}, 90);
    std::string text = written([&](FILE *f) { p.edge(tilted).print(f); });
    EXPECT_NE(std::string::npos, text.find(" tilt=(6.12323e-17,1)\n")) << text;

    // Without the live flag the line stops after the joints. The merge number 4 set above is still
    // there and decides between MERGE and DEAD.
    e.flags &= ~edgeflag::live;
    EXPECT_EQ("Edge     1  Joints    1 to    2  MERGE 4\n", written([&](FILE *f) { e.print(f); }));
    e.merge = 0;
    EXPECT_EQ("Edge     1  Joints    1 to    2 DEAD\n", written([&](FILE *f) { e.print(f); }));
}

TEST(Loopvec, AddEdgeFindAndCopy) {
    loopvec loops;
    int32_t l = loops.new_loop();
    EXPECT_EQ(1, l);
    // The result is the position of the entry in the loop's edge list, which is why adding 4 again
    // below returns 1 and not 3.
    EXPECT_EQ(1, loops.add_edge(l, 4));
    EXPECT_EQ(2, loops.add_edge(l, -5));
    // The same signed number is kept once; the other sign is another entry.
    EXPECT_EQ(1, loops.add_edge(l, 4));
    EXPECT_EQ(3, loops.add_edge(l, -4));
    EXPECT_EQ(3, loops[l].edge_list.length());

    // The nameless loop lies before the named one, so the search has to pass over it.
    int32_t unnamed = loops.new_loop();
    int32_t named = loops.new_loop();
    loops[named].name.assign("Outer");
    // Names match without regard to case, but in full: "Outer2" does not find "Outer".
    EXPECT_EQ(named, loops.find_loop(bstring("OUTER")));
    EXPECT_EQ(0, loops.find_loop(bstring("Outer2")));
    // A loop without a name never matches, not even the empty name.
    EXPECT_EQ(0, loops.find_loop(bstring("")));
    EXPECT_EQ(0, loops.find_loop(bstring()));
    (void)unnamed;

    loops[l].base = 9;
    loops[l].third = 8;
    loops[l].surface = 2;
    loops[l].name.assign("inner");
    // Three loops exist, so the copy is number 4. It takes only its number anew; base, third,
    // surface, name and edges follow the source.
    int32_t copy = loops.copy_loop(l);
    EXPECT_EQ(4, copy);
    EXPECT_EQ(4, loops[copy].number);
    EXPECT_EQ(9, loops[copy].base);
    EXPECT_EQ(8, loops[copy].third);
    EXPECT_EQ(2, loops[copy].surface);
    EXPECT_EQ(0, loops[copy].name.compare(loops[l].name));
    EXPECT_EQ(1, loops[copy].edge_list.same_members(loops[l].edge_list));
}

TEST(Loopvec, Dump) {
    loopvec loops;
    int32_t l = loops.new_loop();
    EXPECT_EQ("Loop    1 has    0 Edges\n", written([&](FILE *f) { loops[l].print(f); }));
    // Multiples of 3 go in negative, and the dump keeps the sign. Twelve entries are enough to
    // show the break after ten to a line.
    for (int32_t e = 1; e <= 12; ++e)
        loops.add_edge(l, e % 3 ? e : -e);
    loops[l].name.assign("rim");
    EXPECT_EQ("Loop    1 has   12 Edges, name=rim\n"
              "    1    2   -3    4    5   -6    7    8   -9   10\n"
              "   11  -12\n",
              written([&](FILE *f) { loops[l].print(f); }));
}

TEST(Regionvec, BasesAndCopies) {
    regionvec regions;
    // A base of 0 makes the region its own base, so this one gets base 1; the next is given base 1
    // explicitly and keeps it.
    int32_t r1 = regions.new_region(includereg, 0, 1);
    int32_t r2 = regions.new_region(excludereg, 1, 3);
    EXPECT_EQ(1, regions[r1].base);
    EXPECT_EQ(0, regions[r1].tag);
    EXPECT_EQ(1, regions[r2].base);
    EXPECT_EQ(3, regions[r2].layer);
    EXPECT_EQ(excludereg, regions[r2].kind);

    regionrec &r = regions[r1];
    r.tag = 12;
    r.name.assign("core");
    r.box.max = {1, 2, 3};
    r.loops.append(1);
    r.faces.append(6);
    r.spaces.append(2);
    r.active.create(3, 3);
    r.active.fill(1);
    int32_t c = regions.copy_region(r1);
    const regionrec &k = regions[c];
    // The source's base was its own number: the copy keeps that number, not its own.
    EXPECT_EQ(1, k.base);
    EXPECT_EQ(3, k.number);
    EXPECT_EQ(12, k.tag);
    // Unlike copy_loop, copy_region leaves the name behind, though the tag, box and lists come
    // along.
    EXPECT_EQ(0, k.name.length);
    EXPECT_EQ(3, k.box.max.z);
    EXPECT_EQ(1, k.loops.length());
    EXPECT_EQ(6, k.faces[1]);
    EXPECT_EQ(2, k.spaces[1]);
    EXPECT_EQ(3, k.active.length());
}

TEST(Regionvec, Dump) {
    regionvec regions;
    int32_t r = regions.new_region(featurereg, 0, 1);
    EXPECT_EQ("Region    1 Tag=0, Layer=1, Base Region=1 featurereg\n"
              "Loops:\n"
              "Faces:\n"
              "Spaces:\n"
              "\n",
              written([&](FILE *f) { regions[r].print(f); }));
    regionrec &g = regions[r];
    g.name.assign("left");
    g.kind = pinchedreg;
    // Eleven loops run one past the ten that fit on a line; the continuation line starts with a
    // bar in place of the heading.
    for (int32_t l = 1; l <= 11; ++l)
        g.loops.append(l);
    g.spaces.append(3);
    EXPECT_EQ("Region    1 Tag=0, Layer=1, Base Region=1 pinchedreg, name=left\n"
              "Loops:      1      2      3      4      5      6      7      8      9     10\n"
              "      |      11\n"
              "Faces:\n"
              "Spaces:      3\n"
              "\n",
              written([&](FILE *f) { regions[r].print(f); }));
}

TEST(Domain, RegionCaptions) {
    domain d(nullptr);
    d.dimension = 2;
    for (int32_t i = 1; i <= 4; ++i)
        d.regions.new_region(includereg, 0, 1);
    char text[128];
    // Tag 0, base 2, no name: a blank, then the base region.
    d.regions[4].base = 2;
    d.region_title(text, sizeof text, 4);
    EXPECT_STREQ(" Region 2", text);
    // A nonzero tag takes precedence over the base, which is still 2 here.
    d.regions[4].tag = 7;
    d.regions[4].name.assign("iron");
    d.region_label(text, sizeof text, 4, 1);
    EXPECT_STREQ(" Region 7('iron')", text);
    // With neither tag nor base to go by, the caption falls back on the region's own number.
    d.regions[3].base = 0;
    d.region_title(text, sizeof text, 3);
    EXPECT_STREQ(" Region 3", text);

    d.dimension = 3;
    // In three dimensions the layer comes first. region_label shows the layer it is passed, 2
    // here, although the region was created with layer 1.
    d.region_label(text, sizeof text, 1, 2);
    EXPECT_STREQ("Layer 2   Region 1", text);
    d.layer_names.append("base");
    // An empty layer name counts as no name: the caption for layer 2 stays the same as before the
    // names were added.
    d.layer_names.append("");
    d.region_label(text, sizeof text, 1, 1);
    EXPECT_STREQ("Layer 1('base') Region 1", text);
    d.region_label(text, sizeof text, 1, 2);
    EXPECT_STREQ("Layer 2   Region 1", text);
    // region_title has no layer argument and takes the layer from the region's record.
    d.regions[4].layer = 1;
    d.region_title(text, sizeof text, 4);
    EXPECT_STREQ("Layer 1('base') Region 7('iron')", text);
    // A short buffer holds what fits.
    char small[8];
    // Eight bytes hold seven characters and the terminating zero.
    d.region_title(small, sizeof small, 4);
    EXPECT_STREQ("Layer 1", small);
}

TEST(Domain, BoundaryConditionLookups) {
    bcvector bcs;
    nvector row;
    row.create(2, 2);
    row[1] = 3;
    row[2] = 0;
    // The list starts empty, so a row not found is added and its number returned: {3, 0} becomes
    // tag 1 and {3, 5} becomes tag 2.
    EXPECT_EQ(1, bcs::find_tag(bcs, row));
    row[2] = 5;
    EXPECT_EQ(2, bcs::find_tag(bcs, row));

    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 0);
    int32_t e = p.line(a, b);
    p.d.joints[b].bctag = 2;
    p.edge(e).bctag = 1;
    // A joint with tag 0 has no row and gives 0. Otherwise the tag picks the row and the second
    // argument the column: tag 2, column 2 gives 5.
    EXPECT_EQ(0, p.d.joint_bcindex(a, 1, bcs));
    EXPECT_EQ(3, p.d.joint_bcindex(b, 1, bcs));
    EXPECT_EQ(5, p.d.joint_bcindex(b, 2, bcs));
    EXPECT_EQ(3, p.d.edge_bcindex(e, 1, bcs));
    EXPECT_EQ(0, p.d.edge_bcindex(e, 2, bcs));
    EXPECT_EQ(3, p.d.bdry_bcindex(e, 1, bcs));
    // The dimension decides what the number names: an edge in the call above, a joint in one
    // dimension. For 0 and 4 there is no such boundary and the answer is 0.
    p.d.dimension = 1;
    EXPECT_EQ(5, p.d.bdry_bcindex(b, 2, bcs));
    p.d.dimension = 0;
    EXPECT_EQ(0, p.d.bdry_bcindex(b, 2, bcs));
    p.d.dimension = 4;
    EXPECT_EQ(0, p.d.bdry_bcindex(b, 2, bcs));
}

TEST(Domain, FreesEverythingItCounted) {
    uint64_t start = bytes_now();
    {
        domain *d = new domainspec(nullptr);
        // Construction alone already raises the count, so the equality at the end cannot hold
        // merely because nothing was counted.
        EXPECT_LT(start, bytes_now());
        d->dimension = 2;
        for (int32_t i = 0; i < 40; ++i)
            d->joints.get_joint2(i, i % 3, d->bounds);
        // Forty joints in a row give 39 edges, and the loop below takes the same 39.
        for (int32_t i = 1; i < 40; ++i)
            d->edge_list.make_line_edge(d->joints, i, i + 1, d->bounds);
        int32_t l = d->loops.new_loop();
        for (int32_t i = 1; i < 40; ++i)
            d->loops.add_edge(l, i);
        int32_t r = d->regions.new_region(includereg, 0, 1);
        d->regions[r].loops.append(l);
        d->regions[r].active.create(3, 3);
        d->region_names.append("one");
        d->layer_names.append("layer");
        d->exclude_list.append(1);
        d->size_joints.append(2);
        d->table_flags.create(1, 1);
        d->surface_name.assign("top");
        // Runs last because it works from the edges and joints made above; what it allocates must
        // be released too.
        d->edge_list.joinings(d->joints);
        delete d;
    }
    EXPECT_EQ(start, bytes_now());
}

} // namespace
