/*
 * Checks a two-chain list of 32-bit drawing words. The put functions append items to the load
 * chain, swap turns that chain into the display chain, and merge copies it onto the end of the
 * display chain instead. Reading goes through the display chain only: start_display first, then
 * next_item for an item's code and argument count, then a reader that takes exactly those
 * arguments. A busy mark on the displayed picture blocks the calls that would change it. Most
 * tests compare raw words, so they pin the encoding as well as the behaviour.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "baselib/text/bstring.h"
#include "graphics/drawlist.h"
#include "storedfile.h"

namespace {

using storedfile::display_words;
using storedfile::internal;
using storedfile::load_words;
using storedfile::thrown;
using words = std::vector<uint32_t>;

// Gives the bit pattern of x, not its converted value: f(1) is 0x3f800000. Comparing patterns
// makes every float check exact.
uint32_t f(float x) {
    return std::bit_cast<uint32_t>(x);
}

// Text words as their bytes lie in memory: first character lowest.
uint32_t chars(const char (&text)[5]) {
    // The parameter type admits only literals of four characters plus the terminator, so shorter
    // text has to be padded by hand, as in "abc\0", and the copy of 4 bytes never runs past the
    // array.
    uint32_t word;
    memcpy(&word, text, 4);
    return word;
}

// An item starts with one word holding the number of argument words in its high half and the item
// code in its low half. So 0x00020004 is code 4 followed by two words, and 0x00000021 is code 0x21
// with none.
TEST(DrawList, ItemWritersWriteTheirWords) {
    struct {
        const char *what;
        // A plain function pointer is enough because none of the lambdas captures anything; each
        // one works only on the list it is handed.
        void (*write)(drawlist &);
        // The expected words also fix how arguments are narrowed and packed. Colour 0x1ab keeps
        // its low byte, so put_color(0x1ab, 3, 0x42) packs into 0x034200ab: 3 in the top byte,
        // 0x42 in the next, 0xab at the bottom. For put_txfont, 0x12d likewise shrinks to 0x2d,
        // and the third argument, 9, leaves no trace in the word.
        words expected;
    } cases[] = {
        {"color", [](drawlist &l) { l.put_color(0x1ab, 3, 0x42); }, {0x00010001, 0x034200ab}},
        {"txcolor", [](drawlist &l) { l.put_txcolor(0x1ff); }, {0x00010024, 0xff}},
        {"txcenter", [](drawlist &l) { l.put_txcenter(0.5f, 1); }, {0x00020023, f(0.5f), f(1)}},
        {"txfont",
         [](drawlist &l) { l.put_txfont(2, 0x12d, 9, 0x1168); },
         {0x00010022, 0x022d1168}},
        {"unclip", [](drawlist &l) { l.put_unclip(); }, {0x00000021}},
        {"move", [](drawlist &l) { l.put_move(0.25f, 0.75f); }, {0x00020004, f(.25f), f(.75f)}},
        {"movep", [](drawlist &l) { l.put_movep(-3, 7); }, {0x00020005, 0xfffffffd, 7}},
        {"draw", [](drawlist &l) { l.put_draw(0, 1); }, {0x00020006, 0, f(1)}},
        {"drawp", [](drawlist &l) { l.put_drawp(9, 8); }, {0x00020007, 9, 8}},
        {"line",
         [](drawlist &l) {
             l.put_line(spoint{1, 2}, spoint{3, 4});
         },
         {0x00040008, f(1), f(2), f(3), f(4)}},
        {"linep",
         [](drawlist &l) {
             l.put_linep(lpoint{1, 2}, lpoint{3, 4});
         },
         {0x00040009, 1, 2, 3, 4}},
        {"rect",
         [](drawlist &l) {
             // The caller passes the item code, so one writer serves several shapes that share the
             // same four-word box; here the code gives 0x10 in the low half.
             l.put_rect(srect{0, 0.5f, 1, 2}, DLellipsefill);
         },
         {0x00040010, 0, f(.5f), f(1), f(2)}},
        {"clipwin",
         [](drawlist &l) {
             l.put_clipwin(srect{0, 0, 1, 1});
         },
         {0x0004001f, 0, 0, f(1), f(1)}},
        {"rectp",
         [](drawlist &l) {
             l.put_rectp(irect{1, 2, 3, 4}, DLrectfillp);
         },
         {0x0004000d, 1, 2, 3, 4}},
        {"clipwinp",
         [](drawlist &l) {
             l.put_clipwinp(irect{1, 2, 3, 4});
         },
         {0x00040020, 1, 2, 3, 4}},
        {"arc",
         [](drawlist &l) {
             l.put_arc(srect{0, 0, 1, 1}, 0.5f, 2, DLarcfill);
         },
         {0x00060014, 0, 0, f(1), f(1), f(.5f), f(2)}},
        {"arcp",
         [](drawlist &l) {
             // The pixel form mixes representations: the box goes in as four integers, while the
             // last two arguments are still stored as float bits.
             l.put_arcp(irect{5, 6, 7, 8}, 1, 2, DLarcp);
         },
         {0x00060013, 5, 6, 7, 8, f(1), f(2)}},
        {"flood", [](drawlist &l) { l.put_flood(0x301, 1, 0); }, {0x0003001a, 1, f(1), 0}},
        {"floodp", [](drawlist &l) { l.put_floodp(7, 10, 20); }, {0x0003001b, 7, 10, 20}},
        {"text abc", [](drawlist &l) { l.put_text("abc"); }, {0x0001001e, chars("abc\0")}},
        {"text abcd", [](drawlist &l) { l.put_text("abcd"); }, {0x0002001e, chars("abcd"), 0}},
        {"text abcdefg",
         [](drawlist &l) { l.put_text("abcdefg"); },
         {0x0002001e, chars("abcd"), chars("efg\0")}},
        {"empty text", [](drawlist &l) { l.put_text(""); }, {}},
        {"null text", [](drawlist &l) { l.put_text(nullptr); }, {}},
    };
    // Each case gets its own list, so the words read back belong to that one item.
    for (const auto &c : cases) {
        drawlist l;
        c.write(l);
        EXPECT_EQ(load_words(l), c.expected) << c.what;
    }
}

// Text takes length / 4 + 1 words, because the terminating zero is stored too. The longest text,
// 255 characters, therefore fills 256 bytes or 64 words, giving a count of 0x40 and 65 words with
// the item word.
TEST(DrawList, LongTextsAreCutTo255Characters) {
    for (int32_t length : {255, 256, 1000}) {
        std::string text(length, 'x');
        drawlist l;
        l.put_text(text.c_str());
        words w = load_words(l);
        // This has to stop the test on failure, since w[64] below would otherwise be read past the
        // end.
        ASSERT_EQ(w.size(), 65u) << length;
        EXPECT_EQ(w[0], 0x0040001Eu);
        EXPECT_EQ(w[64], chars("xxx\0"));
    }
}

// A point takes two words and the count has 16 bits. 16383 points give 32766 words, 0x7FFE; a
// longer line carries on in further items. 40000 points split into 16383, 16383 and 7234, and the
// last count is 14468, or 0x3884.
TEST(DrawList, PolylinesSplitAt16383Points) {
    struct {
        int32_t points;
        words item_words; // the item words in order
    } cases[] = {
        {0, {}},
        {1, {0x00020016}},
        {16383, {0x7FFE0016}},
        {16384, {0x7FFE0016, 0x00020016}},
        {40000, {0x7FFE0016, 0x7FFE0016, 0x38840016}},
    };
    for (const auto &c : cases) {
        // Each point is (i, -i), so a lost, repeated or swapped coordinate shows up at once.
        spointvector points;
        for (int32_t i = 1; i <= c.points; ++i)
            points.append(spoint{float(i), -float(i)});
        drawlist l;
        l.put_poly(points, DLpoly);
        words w = load_words(l);
        // Item words, then the points in order, continuing across items.
        words items;
        int32_t next_point = 1;
        for (size_t at = 0; at < w.size();) {
            items.push_back(w[at]);
            uint32_t n = w[at] >> 16;
            for (uint32_t k = 0; k < n; k += 2, ++next_point) {
                ASSERT_EQ(w[at + 1 + k], f(float(next_point)));
                ASSERT_EQ(w[at + 2 + k], f(-float(next_point)));
            }
            // Steps over the item word and its n arguments to the next item word; next_point is
            // not reset, which proves that no point is lost or doubled at a split.
            at += 1 + n;
        }
        EXPECT_EQ(items, c.item_words) << c.points;
        EXPECT_EQ(next_point - 1, c.points);
    }

    lpointvector pixels;
    pixels.append(lpoint{3, 4});
    pixels.append(lpoint{5, 6});
    drawlist l;
    l.put_polyp(pixels, DLpolyfillp);
    EXPECT_EQ(load_words(l), (words{0x00040019, 3, 4, 5, 6}));
}

// A block holds 2048 words, and windex counts the words used in it. A full block gets no successor
// until another word arrives: 2048 words still make one block, the 2049th opens the second, and
// 5000 need three.
TEST(DrawList, BlocksGrowOneAtATimeAndLinkBothWays) {
    drawlist l;
    for (uint32_t i = 1; i <= 2048; ++i)
        l.put(i);
    EXPECT_EQ(l.load_blocks, 1);
    EXPECT_EQ(l.load_head, l.load_tail);
    EXPECT_EQ(l.load_tail->windex, 2048);
    l.put(2049);
    ASSERT_EQ(l.load_blocks, 2);
    EXPECT_EQ(l.load_head->next, l.load_tail);
    EXPECT_EQ(l.load_tail->prior, l.load_head);
    EXPECT_EQ(l.load_head->prior, nullptr);
    EXPECT_EQ(l.load_tail->next, nullptr);
    EXPECT_EQ(l.load_tail->windex, 1);
    for (uint32_t i = 2050; i <= 5000; ++i)
        l.put(i);
    EXPECT_EQ(l.load_blocks, 3);

    l.swap();
    // The blocks change chains together with their count, leaving the load side empty and ready
    // for a new picture.
    EXPECT_EQ(l.display_blocks, 3);
    EXPECT_EQ(l.load_blocks, 0);
    EXPECT_EQ(l.load_head, nullptr);
    ASSERT_TRUE(l.start_display());
    for (uint32_t i = 1; i <= 5000; ++i)
        ASSERT_EQ(l.next_word(), i);
    // Reading past the last word yields 0, and goes on doing so however the end was reached;
    // asking twice checks that the cursor stays there.
    EXPECT_EQ(l.next_word(), 0u);
    EXPECT_EQ(l.next_word(), 0u);
}

// Items that straddle blocks read back whole, and a list that ends at a block's end ends
// cleanly.
TEST(DrawList, ItemsAcrossBlockBoundariesReadBack) {
    drawlist l;
    for (int32_t i = 0; i < 682; ++i)
        l.put_move(float(i), 0.5f); // 2046 words
    l.put_txcenter(0.25f, 0.75f);   // straddles words 2047-2049
    l.put_text("hello");
    l.swap();
    ASSERT_TRUE(l.start_display());
    int32_t n = 0;
    for (int32_t i = 0; i < 682; ++i) {
        ASSERT_EQ(l.next_item(n), DLmove);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(l.next_float(), float(i));
        EXPECT_EQ(l.next_float(), 0.5f);
    }
    ASSERT_EQ(l.next_item(n), DLtxcenter);
    EXPECT_EQ(l.next_float(), 0.25f);
    EXPECT_EQ(l.next_float(), 0.75f);
    ASSERT_EQ(l.next_item(n), DLprint);
    bstring text;
    l.read_text(text, n);
    EXPECT_STREQ(text.text, "hello");
    EXPECT_EQ(text.length, 5);
    EXPECT_EQ(l.next_item(n), DLend);

    drawlist exact;
    // Each colour item takes two words, so 1024 of them fill one block to its last word.
    for (int32_t i = 0; i < 1024; ++i)
        exact.put_color(i, 1, 0);
    EXPECT_EQ(exact.load_blocks, 1);
    EXPECT_EQ(exact.load_tail->windex, 2048);
    exact.swap();
    ASSERT_TRUE(exact.start_display());
    for (int32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(exact.next_item(n), DLcolorop);
        // Only the low byte of the colour survives, so item 300 reads back as 44.
        ASSERT_EQ(exact.next_word(), 1u << 24 | uint32_t(i & 0xff));
    }
    EXPECT_EQ(exact.next_item(n), DLend);
    // The end also resets the argument count, so a caller that uses n after DLend finds 0 rather
    // than the 1 of the last colour item.
    EXPECT_EQ(n, 0);
}

TEST(DrawList, ReadersOfBoxesPointsAndTexts) {
    drawlist l;
    l.put_rect(srect{0.1f, 0.2f, 0.3f, 0.4f}, DLrect);
    l.put_rectp(irect{-1, -2, 3, 4}, DLrectp);
    spointvector points;
    for (int32_t i = 0; i < 5; ++i)
        points.append(spoint{float(i), float(i * i)});
    l.put_poly(points, DLpolyfill);
    lpointvector pixels;
    pixels.append(lpoint{7, -7});
    l.put_polyp(pixels, DLpolyp);
    std::string long_text(300, 'q');
    l.put_text(long_text.c_str());
    l.swap();

    ASSERT_TRUE(l.start_display());
    int32_t n;
    srect r;
    irect b;
    EXPECT_EQ(l.next_item(n), DLrect);
    l.read_rect(r);
    EXPECT_EQ(r.xmin, 0.1f);
    EXPECT_EQ(r.ymax, 0.4f);
    EXPECT_EQ(l.next_item(n), DLrectp);
    l.read_box(b);
    EXPECT_EQ(b.xmin, -1);
    EXPECT_EQ(b.ymax, 4);
    spointvector back;
    back.append(spoint{9, 9}); // emptied first
    EXPECT_EQ(l.next_item(n), DLpolyfill);
    // The readers need the n that next_item has just set: it counts words, so 10 here stands for 5
    // points.
    l.read_points(back, n);
    ASSERT_EQ(back.length(), 5);
    for (int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(back[i].x, points[i].x);
        EXPECT_EQ(back[i].y, points[i].y);
    }
    lpointvector pixels_back;
    EXPECT_EQ(l.next_item(n), DLpolyp);
    l.read_pixel_points(pixels_back, n);
    ASSERT_EQ(pixels_back.length(), 1);
    EXPECT_EQ(pixels_back[1].y, -7);
    bstring text;
    EXPECT_EQ(l.next_item(n), DLprint);
    l.read_text(text, n);
    // The length comes from the text up to its terminator, not from n * 4, which would be 256.
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(std::string(text.text), long_text.substr(0, 255));
    EXPECT_EQ(l.next_item(n), DLend);
}

TEST(DrawList, AnEmptyPictureIsNotRead) {
    drawlist l;
    EXPECT_FALSE(l.start_display());
    EXPECT_EQ(l.next_word(), 0u);
    l.put_move(0, 0);
    EXPECT_FALSE(l.start_display()); // drawn but not yet published
    l.swap();
    EXPECT_TRUE(l.start_display());
    l.swap(); // an empty load chain: the picture is dropped
    EXPECT_FALSE(l.start_display());
    EXPECT_EQ(l.display_head, nullptr);
    EXPECT_EQ(l.display_blocks, 0);
}

// Drawing into the load chain leaves the published picture untouched until the next swap, which
// replaces it rather than adding to it.
TEST(DrawList, SwapPublishesAndDropsThePreviousPicture) {
    drawlist l;
    l.put_move(1, 1);
    l.swap();
    l.put_draw(2, 2);
    EXPECT_EQ(display_words(l), (words{0x00020004, f(1), f(1)}));
    l.swap();
    EXPECT_EQ(display_words(l), (words{0x00020006, f(2), f(2)}));
    EXPECT_TRUE(load_words(l).empty());
    // The next picture appends after the published one's cursor, not into it.
    l.put_unclip();
    EXPECT_EQ(display_words(l), (words{0x00020006, f(2), f(2)}));
}

TEST(DrawList, MergeAppendsTheLoadChainWholeAndEmptiesIt) {
    drawlist l;
    l.put_color(0, 1, 0); // a colour word of 0
    l.swap();
    l.merge(); // nothing to merge
    EXPECT_EQ(display_words(l), (words{0x00010001, 0x01000000}));

    l.put_move(0, 0); // zero arguments are copied too
    l.put_color(0, 0, 0);
    for (int32_t i = 0; i < 3000; ++i)
        l.put_movep(i, 0);
    // Both chains have to be captured before the merge, since it empties the load chain.
    words expected = display_words(l);
    words loaded = load_words(l);
    expected.insert(expected.end(), loaded.begin(), loaded.end());
    l.merge();
    EXPECT_EQ(display_words(l), expected);
    EXPECT_EQ(l.load_head, nullptr);
    EXPECT_EQ(l.load_blocks, 0);
    // The load chain holds 3 + 2 + 9000 = 9005 words, five blocks by itself. Five in total after
    // merging shows that the words were packed into the free space behind the 2 already displayed;
    // linking the blocks on would have made six.
    EXPECT_EQ(l.display_blocks, 5);

    // An end item stops the copy.
    l.put_move(1, 1);
    // The end item carries a count of 7 here, yet neither it nor anything behind it is copied: the
    // picture grows by the 3 words of the first move only.
    l.put(DLend | 7u << 16);
    l.put_move(2, 2);
    words before = display_words(l);
    l.merge();
    words after = display_words(l);
    ASSERT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(after[before.size()], 0x00020004u);
    EXPECT_EQ(after.back(), f(1));
}

// A refused operation raises an error before it changes anything, so both chains must read the
// same after each attempt. erase_display differs: on a busy list it returns quietly and keeps the
// picture.
TEST(DrawList, BusyListsRefuseChangesToTheirPicture) {
    drawlist l;
    l.put_move(1, 1);
    l.swap();
    l.put_draw(2, 2);
    l.set_busy();
    EXPECT_EQ(l.busy, l.display_head);
    words shown = display_words(l);
    words loaded = load_words(l);

    struct {
        const char *message;
        void (*operation)(drawlist &);
    } cases[] = {
        {"SWAP of busy drawlist!\n", [](drawlist &d) { d.swap(); }},
        {"MERGE of busy drawlist!\n", [](drawlist &d) { d.merge(); }},
        {"Erase Busy Drawlist", [](drawlist &d) { d.erase_load(); }},
    };
    for (const auto &c : cases) {
        rt_exception e = thrown([&] { c.operation(l); });
        EXPECT_EQ(e.kind, rt_error);
        // Building a std::string from a null pointer is undefined, so a missing message is
        // compared as an empty one.
        EXPECT_EQ(std::string(e.message ? e.message : ""), internal(c.message));
        EXPECT_EQ(display_words(l), shown);
        EXPECT_EQ(load_words(l), loaded);
    }
    l.erase_display(); // skipped without error
    EXPECT_EQ(display_words(l), shown);

    l.clear_busy();
    l.erase_display();
    EXPECT_EQ(l.display_head, nullptr);
    EXPECT_EQ(l.display_cursor, nullptr);
    l.clear();
    EXPECT_EQ(l.load_head, nullptr);
    EXPECT_EQ(l.load_blocks, 0);
}

TEST(DrawList, OutlineListsTheBlocksOfBothChains) {
    drawlist l;
    l.put(1);
    l.swap();
    for (int32_t i = 0; i < 2049; ++i)
        l.put(2);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    l.outline(out, "Plot");
    // The stream's buffer and size are only dependable after a flush or close, so closing comes
    // before the copy; the buffer then belongs to the caller, who frees it.
    fclose(out);
    std::string dump(text, size);
    free(text);
    char expected[512];
    const dlblock *a = l.load_head, *b = a->next, *d = l.display_head;
    // The expected text is formatted with %p as well, because the way pointers, null above all,
    // are printed depends on the C library.
    snprintf(expected, sizeof expected,
             "OUTLINE Plot(%p)\nLOAD LIST (2 Buffers):\n"
             "  LBLOCK(%p) Prior=%p Next=%p windex=2048\n"
             "  LBLOCK(%p) Prior=%p Next=%p windex=1\n"
             "DISPLAY LIST (1 Buffers):\n  DBLOCK(%p) Prior=%p Next=%p rindex=0\n",
             static_cast<const void *>(&l), static_cast<const void *>(a), nullptr,
             static_cast<const void *>(b), static_cast<const void *>(b),
             static_cast<const void *>(a), nullptr, static_cast<const void *>(d), nullptr, nullptr);
    EXPECT_EQ(dump, expected);
}

} // namespace
