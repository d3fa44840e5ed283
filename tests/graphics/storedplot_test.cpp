/*
 * Checks that stored-plot files have the exact bytes expected, read back to the same values, and
 * are refused with a named error when damaged. The usual path is to build a storedfile::file in
 * memory, write it to a temporary folder and read it back through storedplot and drawlist; where
 * the bytes themselves matter, layout spells them out by hand, independently of the writer.
 * small_file is the common starting point for the damaged cases, and small_file_bytes is its image
 * on disk. thrown turns an exception into a value whose kind is rt_empty when nothing was thrown,
 * so refusals and successes are compared alike.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/storedplot.h"
#include "storedfile.h"

namespace {

using storedfile::internal;
using storedfile::refused;
using storedfile::thrown;
using words = std::vector<uint32_t>;

// Bytes laid out by hand, in either byte order.
struct layout {
    // True puts the high byte of each number first; characters added through raw keep their order
    // either way.
    bool big;
    std::string bytes;

    // Stores the low 16 bits of v. Like the other writers here it returns the layout itself, so a
    // whole record can be written as one chain of calls.
    layout &u16(uint32_t v) {
        unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
        if (big) std::swap(b[0], b[1]);
        bytes.append(reinterpret_cast<char *>(b), 2);
        return *this;
    }
    layout &u32(uint32_t v) {
        // Shifting gives the low byte first whatever the machine's own order is: 0x00010025
        // becomes 25 00 01 00, and the swaps below turn that into 00 01 00 25.
        unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (big) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        bytes.append(reinterpret_cast<char *>(b), 4);
        return *this;
    }
    layout &f64(double v) {
        uint64_t u;
        memcpy(&u, &v, 8);
        // The two halves must change places as well as the bytes inside them, which u32 handles.
        // 0.5 is 0x3fe0000000000000, so it ends in e0 3f in the low-first order and starts with 3f
        // e0 in the other.
        return big ? u32(uint32_t(u >> 32)).u32(uint32_t(u))
                   : u32(uint32_t(u)).u32(uint32_t(u >> 32));
    }
    layout &raw(const char *text, size_t n) {
        bytes.append(text, n);
        return *this;
    }
    // A 16-bit length and then the characters, with no zero byte after them; "ab" takes four
    // bytes.
    layout &counted(const char *text) {
        return u16(uint32_t(strlen(text))).raw(text, strlen(text));
    }
};

storedplotrec plot_record(int32_t position, int32_t number, int32_t mode, int32_t frame,
                          const char *caption) {
    storedplotrec r;
    r.position = position;
    r.plot_number = number;
    r.mode = mode;
    r.frame = frame;
    r.caption.assign(caption);
    return r;
}

// One group of one plot whose lists are a text colour, nothing, and a text.
storedfile::file small_file() {
    storedfile::file f;
    f.heading = "H";
    f.positions = 1;
    storedfile::group g;
    g.nodes = 5;
    g.cells = 4;
    g.error = 0.5;
    g.step = 2;
    g.clock = 3;
    g.grid = 1;
    storedfile::plot p;
    p.record = plot_record(1, 2, 0, 1, "ab");
    // An item word holds the number of words that follow in its high half and the opcode in its
    // low half: 0x00010024 is opcode 0x24 with one word, here 7.
    p.lists[0] = {0x00010024, 7};
    p.lists[2] = {0x0001001e, 0x00636261}; // "abc"
    g.plots.push_back(std::move(p));
    f.groups.push_back(std::move(g));
    return f;
}

// The image of small_file, written by hand so that a mistake made alike in the writer and the
// reader still shows. It comes to 28 bytes of header, 40 of group record, 14 of plot record, 52 of
// lists and 2 of group end, 136 in all.
std::string small_file_bytes(bool big) {
    layout b{big, ""};
    b.counted("Tervane 6.36s").counted("H").u16(1).u16(0).u16(0).u16(0).u16(0);
    b.u32(5).u32(4).f64(0.5).f64(0).u32(2).u32(3).u16(0).u16(1).u16(1).u16(0);
    // Position, plot number, mode and frame, then the counted caption and a closing 16-bit 0.
    b.u16(1).u16(2).u16(0).u16(1).counted("ab").u16(0);
    // A list record is the header word 0x00010025, the list's id, its items and a word of 0. The
    // id is position * 4 plus the list's index, so position 1 has the ids 4, 5 and 6.
    b.u32(0x00010025).u32(4).u32(0x00010024).u32(7).u32(0);
    b.u32(0x00010025).u32(5).u32(0);
    // The characters of a text keep their order in either byte order.
    b.u32(0x00010025).u32(6).u32(0x0001001e).raw("abc\0", 4).u32(0);
    b.u16(0);
    return b.bytes;
}

TEST(StoredPlot, FileBytesInBothByteOrders) {
    temp_folder folder;
    for (int32_t order : {0, 1}) {
        std::string path = folder.file("small.pg6");
        storedfile::write(path, small_file(), order);
        // Comparing bytes comes before reading back, since a round trip alone would accept a
        // layout that is wrong in the same way on both sides.
        EXPECT_EQ(folder.read("small.pg6"), small_file_bytes(order == 1)) << order;
        storedfile::file back = storedfile::read(path);
        storedfile::file expected = small_file();
        EXPECT_EQ(back.identity, "Tervane 6.36s");
        EXPECT_EQ(back.heading, "H");
        EXPECT_EQ(back.positions, 1);
        ASSERT_EQ(back.groups.size(), 1u) << order;
        EXPECT_TRUE(storedfile::same_group(back.groups[0], expected.groups[0])) << order;
    }
}

TEST(StoredPlot, AnEmptyListIsStoredAsThreeWords) {
    temp_folder folder;
    std::string path = folder.file("list");
    bfilio out;
    ASSERT_TRUE(out.openput(256, path.c_str()));
    // Only a swapped list has a picture to store. drawn_not_shown has a move in its load chain but
    // was never swapped, so it must be stored just like the empty list and the null pointer.
    drawlist empty, drawn_not_shown;
    drawn_not_shown.put_move(1, 1);
    drawlist::write_stored(&empty, out, 9);
    drawlist::write_stored(nullptr, out, 10);
    drawlist::write_stored(&drawn_not_shown, out, 11);
    out.closeput();
    layout b{false, ""};
    b.u32(0x00010025).u32(9).u32(0).u32(0x00010025).u32(10).u32(0);
    b.u32(0x00010025).u32(11).u32(0);
    EXPECT_EQ(folder.read("list"), b.bytes);
}

// Lists written with the item writers read back to the same words, in a file of either
// byte order; so do the records around them.
TEST(StoredPlot, WrittenFilesReadBackTheSame) {
    temp_folder folder;
    std::mt19937 random(61);
    for (int32_t round = 0; round < 12; ++round) {
        storedfile::file f;
        f.positions = 5;
        f.modes = round % 3;
        f.time_flag = round % 2;
        f.stages = round % 4;
        f.heading = "run of round " + std::to_string(round);
        // The bound is drawn again at every check, but it is at least 1 and at most 4, so a file
        // gets one to four groups.
        for (uint32_t g = 0; g < 1 + random() % 4; ++g) {
            storedfile::group group;
            group.nodes = 1 + int32_t(random() % 100000);
            group.cells = int32_t(random() % 200000);
            // A 32-bit integer scaled by a power of two is exact in a double, and the third below
            // uses the full mantissa, so the comparison with == notices a single lost bit.
            group.error = std::ldexp(double(random()), -40);
            group.time = double(g) / 3;
            // About half of these values turn negative, and the clock counts down from 0, so the
            // sign of the 32-bit fields is tested too.
            group.step = int32_t(random());
            group.clock = -int32_t(g);
            group.stage = int32_t(g);
            group.grid = int32_t(random() % 5);
            for (int32_t position = 1; position <= 5; ++position) {
                // Leaves out about a third of the positions, so that a group may hold fewer plots
                // than the header has positions, or none at all.
                if (random() % 3 == 0) continue;
                storedfile::plot p;
                p.record = plot_record(position, int32_t(random() % 30), int32_t(g), int32_t(round),
                                       random() % 2 ? "Contour: u #2" : "");
                // Lists long enough to cross block boundaries now and then.
                for (auto &l : p.lists)
                    l = storedfile::random_items(random,
                                                 int32_t(random() % 3 == 0 ? 0 : random() % 400));
                group.plots.push_back(std::move(p));
            }
            f.groups.push_back(std::move(group));
        }
        // The same file in both orders must give equal values, including the list words, which
        // same_group compares one by one.
        for (int32_t order : {0, 1}) {
            std::string path = folder.file("round.pg6");
            storedfile::write(path, f, order);
            storedfile::file back = storedfile::read(path);
            EXPECT_EQ(back.heading, f.heading);
            EXPECT_EQ(back.modes, f.modes);
            EXPECT_EQ(back.time_flag, f.time_flag);
            EXPECT_EQ(back.stages, f.stages);
            ASSERT_EQ(back.groups.size(), f.groups.size()) << round << " " << order;
            for (size_t g = 0; g < f.groups.size(); ++g)
                EXPECT_TRUE(storedfile::same_group(back.groups[g], f.groups[g]))
                    << "round " << round << " order " << order << " group " << g;
        }
    }
}

// A file still being written: whatever its length, the reader finds exactly the groups
// that lie whole inside it.
TEST(StoredPlot, AFileCutShortHoldsItsWholeGroupsOnly) {
    temp_folder folder;
    std::mt19937 random(7);
    storedfile::file f;
    f.positions = 3;
    for (int32_t g = 0; g < 3; ++g) {
        storedfile::group group;
        group.nodes = 10 + g;
        for (int32_t position = 1; position <= 2; ++position) {
            storedfile::plot p;
            p.record = plot_record(position, position, 0, g + 1, "cut");
            for (auto &l : p.lists)
                l = storedfile::random_items(random, 3);
            group.plots.push_back(std::move(p));
        }
        f.groups.push_back(std::move(group));
    }
    for (int32_t order : {0, 1}) {
        // The file's size after the header and after each group.
        std::vector<size_t> ends;
        // The header does not say how many groups follow, so a file written with the first k
        // groups is a true beginning of the whole file, and its size is where group k ends.
        // ends[0] is the size of the header alone.
        for (size_t k = 0; k <= f.groups.size(); ++k) {
            storedfile::file part = f;
            part.groups.resize(k);
            storedfile::write(folder.file("part"), part, order);
            ends.push_back(folder.read("part").size());
        }
        storedfile::write(folder.file("whole"), f, order);
        std::string whole = folder.read("whole");
        // Tries every length from 0 to the whole file. A length inside the header must also give
        // no groups rather than an exception, which would fail the test here.
        for (size_t length = 0; length <= whole.size(); ++length) {
            std::string path = folder.write("cut.pg6", whole.substr(0, length));
            size_t expected = 0;
            // Counts the groups that end at or before the cut. If ends were 30, 100, 170 and 240,
            // a length of 169 would give 1 and a length of 170 would give 2.
            while (expected < f.groups.size() && ends[expected + 1] <= length)
                ++expected;
            storedfile::file back = storedfile::read(path);
            ASSERT_EQ(back.groups.size(), expected) << "order " << order << " length " << length;
            for (size_t g = 0; g < expected; ++g)
                ASSERT_TRUE(storedfile::same_group(back.groups[g], f.groups[g]));
        }
    }
}

TEST(StoredPlot, ACutGroupLeavesTheStreamAtItsStart) {
    temp_folder folder;
    storedfile::write(folder.file("whole"), small_file());
    std::string whole = folder.read("whole");
    // Dropping one byte leaves half of the group end word, so everything but the very end of the
    // group is there.
    std::string path = folder.write("cut.pg6", whole.substr(0, whole.size() - 1));
    bfilio in;
    ASSERT_TRUE(in.openget(1 << 16, path.c_str()));
    storedheaderrec header;
    storedplot::read_header(in, header);
    int64_t start = in.tell();
    storedgrouprec group;
    EXPECT_FALSE(storedplot::read_group(in, header, group));
    // A refused group must not use up any data: the position is back at the group's first byte,
    // from where the same group can be tried again.
    EXPECT_EQ(in.tell(), start);
}

TEST(StoredPlot, AGroupEndOtherThanZeroEndsTheReadingBeforeThatGroup) {
    temp_folder folder;
    storedfile::file f = small_file();
    f.groups.push_back(f.groups[0]);
    f.groups.push_back(f.groups[0]);
    // The third group is sound but must not be reached, so only the first is left.
    f.groups[1].end = 7;
    storedfile::write(folder.file("end.pg6"), f);
    EXPECT_EQ(storedfile::read(folder.file("end.pg6")).groups.size(), 1u);
}

TEST(StoredPlot, HeaderVersionsAndByteOrder) {
    temp_folder folder;
    // Marks the cases that must be refused. It has to be a value no identity here yields, and -2
    // and 0 are both real results. Inside this test it hides the function refused, which is why
    // the message below is built with storedfile::refused.
    constexpr int32_t refused = INT32_MIN;
    // The version is the whole number after the name: 6.36s gives 6 and 5.10 gives 5. Numbers from
    // 7 up are refused, even without a blank before them or when too large for 32 bits. An
    // identity with no number, or with another name, gives 0.
    struct {
        const char *identity;
        int32_t version;
    } cases[] = {
        {"Tervane 6.36s", 6},    {"Tervane 5.10", 5},
        {"Tervane 3.0", 3},      {"Tervane 7.00", refused},
        {"Tervane 12", refused}, {"Tervane7", refused},
        {"Tervane", 0},          {"Other 9.0", 0},
        {"Tervane -2", -2},      {"Tervane 99999999999999", refused},
    };
    for (const auto &c : cases) {
        storedfile::file f = small_file();
        f.identity = c.identity;
        for (int32_t order : {0, 1}) {
            std::string path = folder.file("v.pg6");
            storedfile::write(path, f, order);
            bfilio in;
            ASSERT_TRUE(in.openget(4096, path.c_str()));
            storedheaderrec header;
            rt_exception e = thrown([&] { storedplot::read_header(in, header); });
            if (c.version == refused) {
                EXPECT_EQ(e.kind, rt_error) << c.identity;
                EXPECT_EQ(std::string(e.message ? e.message : ""),
                          storedfile::refused("Unsupported File Type"));
                continue;
            }
            EXPECT_EQ(e.kind, rt_empty) << c.identity;
            EXPECT_EQ(header.version, c.version) << c.identity;
            // The reader works out the byte order by itself from the header and keeps it in the
            // stream for the reads that follow.
            EXPECT_EQ(in.swap, order == 1) << c.identity;
            EXPECT_EQ(header.positions, 1) << c.identity;
        }
    }

    // An identity of 9 characters in the other order reads as a length of 2304.
    std::string path = folder.file("swapped.pg6");
    storedfile::file f = small_file();
    f.identity = "Tervane 6";
    storedfile::write(path, f, 1);
    // Makes sure the length really is stored as 00 09, high byte first, before the reader is asked
    // to recognise it.
    EXPECT_EQ(uint8_t(folder.read("swapped.pg6")[1]), 9);
    storedfile::file back = storedfile::read(path);
    EXPECT_EQ(back.identity, "Tervane 6");
    EXPECT_EQ(back.groups.size(), 1u);

    // A run that stored no plot: the header alone, and no group.
    storedfile::file none = small_file();
    none.groups.clear();
    storedfile::write(path, none);
    EXPECT_TRUE(storedfile::read(path).groups.empty());
    // A file of no bytes is treated as one that has not been started: no groups and no error.
    folder.write("empty.pg6", "");
    EXPECT_TRUE(storedfile::read(folder.file("empty.pg6")).groups.empty());
}

// The faults a reader must name: each file is the small file with one change.
TEST(StoredPlot, GarbledFilesAreRefused) {
    temp_folder folder;
    // The change functions capture nothing, so they convert to plain function pointers. Words are
    // put into the lists as raw values, past the item writers, which lets a case pair an opcode
    // with a count that does not suit it.
    struct {
        const char *what;
        void (*change)(storedfile::file &);
        const char *error; // the exception's message
    } cases[] = {
        {"more plots than positions",
         [](storedfile::file &f) { f.groups[0].plots.push_back(f.groups[0].plots[0]); },
         "GARBLED PLOTFILE"},
        {"position 0", [](storedfile::file &f) { f.groups[0].plots[0].record.position = 0; },
         "GARBLED PLOTFILE"},
        {"position past the positions",
         [](storedfile::file &f) {
             // With two positions the single plot is within the allowed number, so only its
             // position, 3, is at fault.
             f.positions = 2;
             f.groups[0].plots[0].record.position = 3;
         },
         "GARBLED PLOTFILE"},
        {"colour with two words",
         [](storedfile::file &f) {
             f.groups[0].plots[0].lists[0] = {0x00020001, 1, 2};
         },
         "GARBLED PLOTFILE"},
        {"move with three words",
         [](storedfile::file &f) {
             f.groups[0].plots[0].lists[1] = {0x00030004, 1, 2, 3};
         },
         "GARBLED PLOTFILE"},
        {"unclip with a word",
         [](storedfile::file &f) {
             f.groups[0].plots[0].lists[1] = {0x00010021, 1};
         },
         "GARBLED PLOTFILE"},
        {"odd polyline",
         [](storedfile::file &f) {
             // A polyline stores two words for each point, so a count of 3 leaves half a point.
             f.groups[0].plots[0].lists[0] = {0x00030016, 1, 2, 3};
         },
         "GARBLED PLOTFILE"},
        {"polyline of 16384 points",
         [](storedfile::file &f) {
             auto &l = f.groups[0].plots[0].lists[0];
             // One item word and 32768 words of coordinates, two for each of 16384 points; 0x8000
             // in the high half is that count. The longest one accepted has 0x7ffe words, or 16383
             // points.
             l.assign(32769, 0);
             l[0] = 0x80000018;
         },
         "GARBLED PLOTFILE"},
        {"text of no word",
         [](storedfile::file &f) { f.groups[0].plots[0].lists[2] = {0x0000001e}; },
         "GARBLED PLOTFILE"},
        {"text of 65 words",
         [](storedfile::file &f) {
             auto &l = f.groups[0].plots[0].lists[2];
             l.assign(66, 0x61616161);
             l[0] = 0x0041001e;
             // The last word is zero, so the text does end properly and its length of 0x41 words
             // is the only fault.
             l[65] = 0;
         },
         "GARBLED PLOTFILE"},
        {"text without its zero byte",
         [](storedfile::file &f) {
             // The four characters "abcd" fill the one word and leave no room for the zero byte.
             f.groups[0].plots[0].lists[2] = {0x0001001e, 0x64636261};
         },
         "GARBLED PLOTFILE"},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy, so changes do not add up.
        storedfile::file f = small_file();
        c.change(f);
        std::string path = folder.file("bad.pg6");
        storedfile::write(path, f);
        rt_exception e = thrown([&] { storedfile::read(path); });
        EXPECT_EQ(e.kind, rt_error) << c.what;
        EXPECT_EQ(std::string(e.message ? e.message : ""), refused(c.error)) << c.what;
    }
}

// Items are copied without being understood: unknown and reserved opcodes with any count,
// the longest polyline and text, and a list header without its argument count.
TEST(StoredPlot, ItemsTheReplayersJudgeAreKept) {
    temp_folder folder;
    storedfile::file f = small_file();
    auto &lists = f.groups[0].plots[0].lists;
    // Three items: opcode 0x63 with five words, 0x1c with three, and 0x26 with none.
    lists[0] = {0x00050063, 1, 2, 3, 4, 5, 0x0003001c, 0, 0, 0, 0x00000026};
    // The item word and 0x7ffe words after it, the largest count a polyline may have.
    lists[1].assign(32767, 0);
    lists[1][0] = 0x7ffe0018;
    // The item word and 64 words of text. The last one is 0x00626262, so the text is 255
    // characters and its zero byte, exactly 256 bytes.
    lists[2].assign(65, 0x62626262);
    lists[2][0] = 0x0040001e;
    lists[2][64] = 0x00626262;
    std::string path = folder.file("kept.pg6");
    storedfile::write(path, f);
    storedfile::file back = storedfile::read(path);
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_TRUE(storedfile::same_group(back.groups[0], f.groups[0]));

    std::string bytes = folder.read("kept.pg6");
    // The header word 0x00010025 and the id 4, low byte first, mark the first list. The length 8
    // is given because the bytes contain zeros, at which a plain C string would stop.
    size_t header = bytes.find(std::string("\x25\x00\x01\x00\x04\x00\x00\x00", 8));
    ASSERT_NE(header, std::string::npos);
    bytes[header + 2] = 0; // 0x00000025
    path = folder.write("kept.pg6", bytes);
    EXPECT_EQ(storedfile::read(path).groups.size(), 1u);
}

TEST(StoredPlot, ListRecordsThatAreNotTheOnesExpected) {
    temp_folder folder;
    storedfile::write(folder.file("small.pg6"), small_file());
    std::string bytes = folder.read("small.pg6");
    size_t first = bytes.find(std::string("\x25\x00\x01\x00\x04\x00\x00\x00", 8));
    ASSERT_NE(first, std::string::npos);
    struct {
        // The offset into the file of the byte to replace.
        size_t at;
        char value;
    } changes[] = {{first, 0x26}, {first + 4, 5}};
    // The first change turns the opcode 0x25 into 0x26, the second turns the id 4 into 5, which
    // belongs to the plot's next list. Either way the record is not the list being asked for.
    for (const auto &c : changes) {
        std::string changed = bytes;
        changed[c.at] = c.value;
        std::string path = folder.write("bad.pg6", changed);
        rt_exception e = thrown([&] { storedfile::read(path); });
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, "Bad View Header");
    }

    // Read straight into no list at all.
    bfilio in;
    ASSERT_TRUE(in.openget(4096, folder.file("small.pg6").c_str()));
    // The stream stands at a sound record and the id 4 is the right one, so the missing list is
    // the only thing to complain about.
    ASSERT_EQ(in.seek(int64_t(first)), int32_t(first));
    rt_exception e = thrown([&] { drawlist::read_stored(nullptr, in, 4); });
    EXPECT_STREQ(e.message, "Bad Drawlist");
}

// A garbled record leaves the list's load chain as it was.
TEST(StoredPlot, AGarbledListLeavesTheLoadChainAsItWas) {
    temp_folder folder;
    std::string path = folder.file("list");
    bfilio out;
    ASSERT_TRUE(out.openput(4096, path.c_str()));
    drawlist bad;
    // The fault lies behind a thousand valid moves, so plenty of good items come before the one
    // that is refused.
    for (int32_t i = 0; i < 1000; ++i)
        bad.put_move(float(i), 0);
    bad.put(0x00020001); // a colour of two words
    bad.put(1);
    bad.put(2);
    bad.swap();
    drawlist::write_stored(&bad, out, 3);
    out.closeput();

    drawlist l;
    // Leaves the first block almost full: 2047 words still fit in one block, while 2049 need a
    // second. Adding the record's items to this list would therefore have to go past the block.
    for (int32_t i = 0; i < 2047; ++i)
        l.put(uint32_t(i));
    bfilio in;
    ASSERT_TRUE(in.openget(4096, path.c_str()));
    rt_exception e = thrown([&] { drawlist::read_stored(&l, in, 3); });
    EXPECT_EQ(std::string(e.message ? e.message : ""), refused("GARBLED PLOTFILE"));
    words w = storedfile::load_words(l);
    // Length, last word and block count together show that no word of the refused record is left
    // behind, nor a block added for it.
    ASSERT_EQ(w.size(), 2047u);
    EXPECT_EQ(w.back(), 2046u);
    EXPECT_EQ(l.load_blocks, 1);
    // Two more words bring the list to 2049 and open the second block, which shows that the chain
    // can still grow normally after the refusal.
    l.put(7);
    l.put(8);
    EXPECT_EQ(l.load_blocks, 2);
    EXPECT_EQ(storedfile::load_words(l).size(), 2049u);
}

TEST(StoredPlot, ABusyListIsNotWritten) {
    temp_folder folder;
    std::string path = folder.file("busy");
    bfilio out;
    ASSERT_TRUE(out.openput(4096, path.c_str()));
    drawlist l;
    l.put_move(1, 1);
    l.swap();
    l.set_busy();
    rt_exception e = thrown([&] { drawlist::write_stored(&l, out, 4); });
    EXPECT_EQ(std::string(e.message ? e.message : ""), internal("write busy drawlist!\n"));
    out.closeput();
    layout b{false, ""};
    // The header word and the id are already out when the busy list is noticed, so the file holds
    // these two words and neither items nor a closing 0.
    b.u32(0x00010025).u32(4);
    EXPECT_EQ(folder.read("busy"), b.bytes);
}

TEST(StoredPlot, PlotRecordsAndTheEigenvalueSummary) {
    temp_folder folder;
    std::string path = folder.file("plot");
    bfilio out;
    ASSERT_TRUE(out.openput(256, path.c_str()));
    storedplot::write_plot(out, plot_record(1, 1, 0, 1, "Eigenvalues:"));
    // 65535 is the largest position 16 bits can hold; it must come back as that number and not as
    // -1.
    storedplot::write_plot(out, plot_record(65535, 3, 2, 9, ""));
    out.closeput();
    layout b{false, ""};
    b.u16(1).u16(1).u16(0).u16(1).counted("Eigenvalues:").u16(0);
    b.u16(65535).u16(3).u16(2).u16(9).u16(0).u16(0);
    EXPECT_EQ(folder.read("plot"), b.bytes);

    bfilio in;
    ASSERT_TRUE(in.openget(256, path.c_str()));
    storedplotrec r;
    storedplot::read_plot(in, r);
    EXPECT_STREQ(r.caption.text, "Eigenvalues:");
    // Reads into the same record again: the empty caption must replace the earlier one, so its
    // length has to drop to 0.
    storedplot::read_plot(in, r);
    EXPECT_EQ(r.position, 65535);
    EXPECT_EQ(r.mode, 2);
    EXPECT_EQ(r.frame, 9);
    EXPECT_EQ(r.caption.length, 0);
}

} // namespace

namespace {

// The header of 36 bytes: identity, a heading of nine characters, the positions and four
// words of 0.
std::string header_bytes(bool big, uint32_t positions) {
    layout b{big, ""};
    // The lengths add up to 2 + 13 + 2 + 9 + 5 * 2 = 36 bytes. The time flag among the last words
    // is 1.
    b.counted("Tervane 6.36s").counted("Decay run").u16(positions).u16(0).u16(1).u16(0).u16(0);
    return b.bytes;
}

} // namespace

// The viewer makes a pane per position before it reads a group: a header that claims more
// positions than its file has bytes is refused instead of costing thousands of panes; one
// within its file's size is read, and holds no group.
TEST(StoredPlot, AHeaderClaimingMorePositionsThanItsFileHoldsIsGarbled) {
    temp_folder folder;
    for (bool big : {false, true}) {
        // 37 and 36 stand on either side of the limit, the file's own size of 36 bytes; 65535 is
        // the largest claim the field can make.
        for (uint32_t positions : {65535u, 37u, 36u, 3u}) {
            SCOPED_TRACE(positions);
            std::string bytes = header_bytes(big, positions);
            ASSERT_EQ(bytes.size(), 36u);
            std::string path = folder.write("wide.pg6", bytes);
            bfilio in;
            ASSERT_TRUE(in.openget(4096, path.c_str()));
            storedheaderrec header;
            // Both calls run inside one thrown, so an error from either is caught, and a header
            // that is accepted must also lead to a plain end of data.
            rt_exception e = thrown([&] {
                storedplot::read_header(in, header);
                storedgrouprec group;
                EXPECT_FALSE(storedplot::read_group(in, header, group));
            });
            if (positions > 36) {
                EXPECT_EQ(std::string(e.message ? e.message : ""), refused("GARBLED PLOTFILE"));
            } else {
                EXPECT_EQ(e.kind, rt_empty);
                EXPECT_EQ(header.positions, int32_t(positions));
            }
        }
    }
}

// Reading a finished file through: every group counted, every list loaded; data that stops
// before the file does is damage the step-by-step reader would leave unseen.
TEST(StoredPlot, AFileReadThroughEndsWithItsLastGroup) {
    temp_folder folder;
    storedfile::file f = small_file();
    f.groups.push_back(f.groups[0]);
    storedfile::write(folder.file("whole.pg6"), f);
    const std::string whole = folder.read("whole.pg6");
    // Reads the given bytes as a file of their own. groups is set only when read_file returns, so
    // after an exception it keeps its earlier value and only the returned kind and message count.
    auto read_through = [&](const std::string &bytes, int32_t &groups) {
        std::string path = folder.write("through.pg6", bytes);
        bfilio in;
        EXPECT_TRUE(in.openget(4096, path.c_str()));
        storedheaderrec header;
        return thrown([&] { groups = storedplot::read_file(in, header); });
    };
    // Starts at -1, a count read_file cannot be mistaken for, so the results 2 and 0 are known to
    // come from the call.
    int32_t groups = -1;
    EXPECT_EQ(read_through(whole, groups).kind, rt_empty);
    EXPECT_EQ(groups, 2);
    storedfile::file none = small_file();
    none.groups.clear();
    storedfile::write(folder.file("none.pg6"), none);
    EXPECT_EQ(read_through(folder.read("none.pg6"), groups).kind, rt_empty);
    EXPECT_EQ(groups, 0);
    EXPECT_EQ(read_through("", groups).kind, rt_empty);
    EXPECT_EQ(groups, 0);

    storedfile::file ended = f;
    ended.groups[1].end = 7;
    storedfile::write(folder.file("ended.pg6"), ended);
    // The identity length ff 7f is 32767 in one byte order and 65407 in the other, so it exceeds
    // the file whichever order the reader settles on. The cut at 9 bytes falls within the
    // identity, after its length and seven characters.
    const struct {
        const char *what;
        std::string bytes;
    } damaged[] = {
        {"cut inside the last group", whole.substr(0, whole.size() - 3)},
        {"cut inside the header", whole.substr(0, 9)},
        {"an identity longer than the file", std::string("\xff\x7f") + whole.substr(2)},
        {"bytes after the last group", whole + std::string(6, '\x02')},
        {"a group of no nodes before more data", whole + std::string(8, '\0')},
        {"a group end other than 0", folder.read("ended.pg6")},
        // Too few bytes for a group's node count, or a count of 0, at the very end: the reads
        // that find the end of the data take them all.
        {"one stray byte", whole + std::string(1, '\x01')},
        {"two stray bytes", whole + std::string(2, '\x7f')},
        {"three stray bytes", whole + std::string(3, '\0')},
        {"a node count of 0 at the end", whole + std::string(4, '\0')},
    };
    for (const auto &d : damaged) {
        rt_exception e = read_through(d.bytes, groups);
        EXPECT_EQ(std::string(e.message ? e.message : ""), refused("GARBLED PLOTFILE")) << d.what;
    }
    // The groups before the damage are counted as read whole, and the viewer's reader still
    // finds them, then the end of its data.
    for (const std::string &bytes :
         {whole + std::string(3, '\x05'), whole + std::string(4, '\0')}) {
        std::string path = folder.write("stray.pg6", bytes);
        storedheaderrec header;
        int32_t counted = -1;
        {
            bfilio through;
            ASSERT_TRUE(through.openget(4096, path.c_str()));
            // The count goes out through the pointer because the call ends in an exception and
            // returns nothing.
            EXPECT_EQ(thrown([&] { storedplot::read_file(through, header, &counted); }).kind,
                      rt_error);
        }
        EXPECT_EQ(counted, 2);
        bfilio in;
        ASSERT_TRUE(in.openget(4096, path.c_str()));
        int32_t shown = 0;
        EXPECT_EQ(thrown([&] {
                      storedplot::read_header(in, header);
                      storedgrouprec group;
                      // Follows the order of the data: the group record, then for each plot its
                      // record and three lists, then the group end. Leaving one out would make the
                      // next read start at the wrong place.
                      while (storedplot::read_group(in, header, group)) {
                          for (int32_t k = 0; k < group.plots; ++k) {
                              storedplotrec plot;
                              storedplot::read_plot(in, plot);
                              for (uint32_t i = 0; i < 3; ++i) {
                                  drawlist scratch;
                                  // The expected id is computed from the plot just read, so a list
                                  // stored under another plot's position would be refused. For
                                  // position 1 the ids are 4, 5 and 6.
                                  drawlist::read_stored(&scratch, in,
                                                        uint32_t(plot.position) * 4 + i);
                              }
                          }
                          if (storedplot::read_group_end(in)) ++shown;
                      }
                  }).kind,
                  rt_empty);
        // Both whole groups are found and the stray bytes raise no error here, although read_file
        // refused the same file above.
        EXPECT_EQ(shown, 2);
    }
}
