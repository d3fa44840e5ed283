/*
 * Checks the list of periodic records: how it grows, how one list is copied into another, who
 * frees the expression trees hung on a record, and what the listing prints. The memory tests read
 * the byte count, let the records live in an inner scope, and expect the count back at its start
 * once the destructors have run. The tests delete no tree themselves, so one left unreleased shows
 * up as a difference.
 */
#include <gtest/gtest.h>

#include <vector>

#include "domain/domaintest.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

void fill(nvector &list, std::vector<uint16_t> values) {
    list.resize(0, int32_t(values.size()));
    for (uint16_t v : values)
        list.append(v);
}

std::vector<uint16_t> values(const nvector &list) {
    return std::vector<uint16_t>(list.begin(), list.end());
}

TEST(Periodic, GrowsFourEightThirteen) {
    uint64_t start = bytes_now();
    {
        periodic list;
        std::vector<int32_t> capacities;
        // Growth falls on records 1, 5 and 9: a full array of 4 goes to 8, and a full 8 goes to
        // 13.
        for (int32_t i = 1; i <= 13; ++i) {
            EXPECT_EQ(i, list.one_more());
            capacities.push_back(list.capacity);
        }
        EXPECT_EQ(std::vector<int32_t>({4, 4, 4, 4, 8, 8, 8, 8, 13, 13, 13, 13, 13}), capacities);
        EXPECT_EQ(13, list.count);
        // The pointer array has one slot more than the capacity, which leaves room for numbering
        // from 1; the records themselves add 13 times their size.
        EXPECT_EQ(start + 14 * sizeof(periodrec *) + 13 * sizeof(periodrec), bytes_now());
        // A new record maps nothing and transforms by the identity.
        const periodrec &r = list[13];
        EXPECT_EQ(periodkind::edges, r.kind);
        EXPECT_EQ(0, r.factor);
        EXPECT_EQ(nullptr, r.map);
        dpoint3 q;
        r.warp_to.apply(q, {1, 2, 3});
        EXPECT_EQ(2, q.y);
        r.warp_from.apply(q, {1, 2, 3});
        EXPECT_EQ(3, q.z);
        // Called twice by hand, with the destructor still to come at the end of the scope, so
        // destruct must leave a list that can be released again without effect.
        list.destruct();
        EXPECT_EQ(0, list.capacity);
        EXPECT_EQ(start, bytes_now());
        list.destruct();
        EXPECT_EQ(start, bytes_now());
    }
    EXPECT_EQ(start, bytes_now());
}

// The maps are copied deep; the edge lists are renumbered through the map, an edge mapped to
// 0 leaving both lists, and the face lists are kept as they are.
TEST(Periodic, CopyRenumbersEdges) {
    uint64_t start = bytes_now();
    {
        periodic source, target;
        source.one_more();
        periodrec &s = source[1];
        s.kind = periodkind::top_to_bottom;
        s.factor = -1;
        s.point_flag = 1;
        s.map = new tree(1.0, 2.0, 3.0);
        s.vmaps.push(new tree(5.0));
        s.warp_to.xrow[3] = 7;
        fill(s.to_edges, {1, 2, 3});
        fill(s.from_edges, {4, 5, 6});
        fill(s.to_faces, {8});
        fill(s.from_faces, {9});
        // The target already holds a record, and the count is still 1 after the copy: copy
        // replaces the contents instead of appending.
        target.one_more();

        nvector map;
        // Position is the old edge number, counted from 1, and the value is the new one: 1, 2, 3
        // become 3, 0, 1, leaving {3, 1}; 4, 5, 6 become 2, 5, 0, leaving {2, 5}.
        fill(map, {3, 0, 1, 2, 5, 0});
        target.copy(source, false, map);
        ASSERT_EQ(1, target.count);
        const periodrec &t = target[1];
        EXPECT_EQ(periodkind::top_to_bottom, t.kind);
        EXPECT_EQ(-1, t.factor);
        // Not every field follows the source: this flag and the transform's shift of 7 both read 0
        // in the copy.
        EXPECT_EQ(0, t.point_flag);
        EXPECT_NE(s.map, t.map);
        EXPECT_EQ(2.0, t.map->children[1]->value);
        EXPECT_EQ(5.0, t.vmaps[1]->value);
        EXPECT_EQ(0, t.warp_to.xrow[3]);
        EXPECT_EQ(std::vector<uint16_t>({3, 1}), values(t.to_edges));
        EXPECT_EQ(std::vector<uint16_t>({2, 5}), values(t.from_edges));
        EXPECT_EQ(std::vector<uint16_t>({8}), values(t.to_faces));

        // Without a map the lists are copied; with the clear flag none is.
        nvector none;
        target.copy(source, false, none);
        EXPECT_EQ(std::vector<uint16_t>({1, 2, 3}), values(target[1].to_edges));
        EXPECT_EQ(std::vector<uint16_t>({4, 5, 6}), values(target[1].from_edges));
        // The flag wins over the map passed beside it, yet the map tree is still copied.
        target.copy(source, true, map);
        EXPECT_EQ(0, target[1].to_edges.length());
        EXPECT_EQ(0, target[1].from_faces.length());
        EXPECT_NE(nullptr, target[1].map);
    }
    EXPECT_EQ(start, bytes_now());
}

TEST(Periodic, DomainReleasesItsRecords) {
    uint64_t start = bytes_now();
    {
        domain d(nullptr);
        // Six records pass the first capacity of 4, so the release also covers a grown array.
        for (int i = 0; i < 6; ++i)
            d.periodic_records.one_more();
        d.periodic_records[2].map = new tree(1.0, 0.0, 0.0);
        d.faces.new_face(1);
        d.faces[1].function = new tree(3);
    }
    EXPECT_EQ(start, bytes_now());
}

} // namespace

namespace {

// What the listing writes into a scratch file.
std::string listing(const periodic &list, const char *title) {
    FILE *f = tmpfile();
    list.print(f, title);
    std::string text;
    // C requires a repositioning between writing a stream and reading it back.
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

} // namespace

// The listing names every record with its lists, its maps and both transforms, in order.
TEST(Periodic, ListingShowsEveryRecord) {
    periodic list;
    list.one_more();
    list.one_more();
    periodrec &r = list[1];
    fill(r.to_edges, {4, 7});
    fill(r.from_edges, {2, 9});
    r.map = new tree(1.0, 2.0, 3.0);
    r.vmaps.push(new tree(5.0));
    r.warp_to.xrow[3] = 7;
    fill(list[2].to_faces, {3});
    std::string text = listing(list, "PERIODIC MAPS");
    // A backward search from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(text.rfind("\n        PERIODIC MAPS\nPERIODIC 1 \n", 0), 0u) << text;
    std::vector<std::string> marks = {
        "PERIODIC 1 \n", "FromEdge",      "ToEdge", "PMAP\n", "VAR 1 VMAP\n", "WARP FROM\n",
        "WARP TO\n",     "PERIODIC 2 \n", "ToFace", "PMAP\n", "WARP FROM\n",  "WARP TO\n"};
    size_t at = 0;
    for (const std::string &mark : marks) {
        // Searching on from the end of the previous mark enforces the order, and makes the second
        // PMAP come after the heading of record 2, which has no map tree.
        size_t found = text.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << "\n" << text;
        at = found + mark.size();
    }
    EXPECT_EQ(text.find("VAR 1", text.find("PERIODIC 2")), std::string::npos);
    EXPECT_NE(text.find("7.000000e+00 \n"), std::string::npos); // the transform's shift
    EXPECT_EQ(listing(periodic(), "NONE"), "\n        NONE\n");
}
