// The Encapsulated PostScript writer: the bytes of small pages, the names of the files, what
// it leaves out and what it writes when it cannot, and the exports of drawings.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "baselib/text/bstring.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/playlist.h"
#include "graphics/plotwindowrec.h"
#include "replayfixture.h"

namespace {

using namespace replayfixture;

// Indexes into the mode 6 palette, which the writer turns into red, green and blue fractions.
constexpr uint8_t red = 2, green = 5, blue = 7;

// The @ stands for the file's path. After the closing translate and scale one unit is a tenth of a
// point, so the 720 by 540 point box spans 7200 by 5400 units. S works inside its own gsave and
// grestore, so the current point survives a text.
const char *const prologue = "%!PS-Adobe-3.0 EPSF-3.0\n"
                             "%%Creator: Tervane6\n"
                             "%%Title: @\n"
                             "%%BoundingBox: 36 36 756 576\n"
                             "%%EndComments\n"
                             "%%BeginProlog\n"
                             "/S {gsave       % h cx (string) angle S % prints rotated string\n"
                             "    currentpoint translate rotate\n"
                             "    dup 4 1 roll\n"
                             "    stringwidth pop\n"
                             "    mul neg\n"
                             "    exch neg\n"
                             "    moveto\n"
                             "    show\n"
                             "    grestore } bind def\n"
                             "/LS {lineto stroke} bind def\n"
                             "/L {lineto} bind def\n"
                             "/M {moveto} bind def\n"
                             "/C {setrgbcolor} bind def\n"
                             "/F {exch findfont dup length dict begin\n"
                             "    {1 index /FID ne {def} {pop pop} ifelse} forall\n"
                             "    /Encoding ISOLatin1Encoding 256 array copy dup 45 /hyphen put "
                             "def\n"
                             "    currentdict end\n"
                             "    /TervaneLatin1 exch definefont exch scalefont setfont} "
                             "bind def\n"
                             "/N {newpath moveto} bind def\n"
                             "/CF {closepath fill} bind def\n"
                             "% to force outline: /CF {closepath gsave fill grestore stroke} "
                             "bind def\n"
                             "/CS {closepath stroke} bind def\n"
                             "%%EndProlog\n"
                             "36 36 translate\n"
                             "0.1 0.1 scale\n";

std::string prologue_of(const std::string &path) {
    std::string text = prologue;
    // Only the first @ is replaced, so a path that contains one itself is left intact.
    return text.replace(text.find('@'), 1, path);
}

// The page between the prologue and the trailer.
std::string body_of(const std::string &file) {
    size_t start = file.find("0.1 0.1 scale\n");
    // Searches from the end, so that the trailer is found even if a text on the page has the same
    // words.
    size_t end = file.rfind("showpage\n");
    // No expected page equals this string, so a broken file shows up as a readable mismatch.
    if (start == std::string::npos || end == std::string::npos) return "<not a page>";
    // Skips the 14 characters of the scale line, its newline included.
    start += 14;
    return file.substr(start, end - start);
}

struct EpsWriter : ::testing::Test {
    temp_folder folder;
    // The writer takes its colours from the process-wide palettes, so they have to exist before
    // any page is written.
    void SetUp() override { ensure_palettes(); }

    // Writes a page of the plot list (and the grid and label lists when given) to name.eps
    // and returns the file.
    std::string page(const std::string &name, drawlist *plot, drawlist *grid = nullptr,
                     drawlist *label = nullptr, uint8_t pen = 1) {
        playlist writer(6);
        // Multiplies every line width: a width of 1 comes out as 7 with pen 1 and as 14 with pen
        // 2.
        writer.width_factor = pen;
        const char *failed =
            writer.exporteps(bstring(folder.file(name).c_str()), 1000, 750, plot, grid, label);
        // Null means success, otherwise the result is the message. A fatal assertion cannot be
        // used in a function that returns a value.
        EXPECT_EQ(failed, nullptr);
        return read_file(folder.file(name) + ".eps");
    }
    // Every call writes the same p.eps, so in a test with several cases each export has to replace
    // the file before it.
    std::string body(const std::function<void(drawlist &)> &build) {
        auto list = make_list(build);
        return body_of(page("p", list.get()));
    }
};

TEST_F(EpsWriter, AColourAMoveAndTwoDrawsMakeAWholeFile) {
    auto plot = make_list([](drawlist &l) {
        l.put_color(red, 1, 0);
        // A quarter of the 7200 by 5400 frame is 1800, 1350.
        l.put_move(.25f, .25f);
        l.put_draw(.5f, .5f);
        // No move follows, so it is the end of the list that strokes this path.
        l.put_draw(.75f, .25f);
    });
    // The title line carries the full path with the extension the writer adds, hence the ".eps" in
    // the expected prologue.
    std::string path = folder.file("plot");
    EXPECT_EQ(page("plot", plot.get()), prologue_of(path + ".eps") + "gsave\n"
                                                                     "1.00 0.00 0.00 C\n"
                                                                     "7 setlinewidth\n"
                                                                     "1800 1350 M\n"
                                                                     "3600 2700 L\n"
                                                                     "5400 1350 L\n"
                                                                     "stroke\n"
                                                                     "grestore\n"
                                                                     "showpage\n"
                                                                     "% END\n");
}

TEST_F(EpsWriter, TheExtensionIsAlwaysAppended) {
    auto plot = make_list([](drawlist &l) { l.put_move(0, 0); });
    page("plot", plot.get());
    // A name that already ends in .eps gets a second one and so does not overwrite the first file.
    page("plot.eps", plot.get());
    EXPECT_TRUE(file_exists(folder.file("plot.eps")));
    EXPECT_TRUE(file_exists(folder.file("plot.eps.eps")));
}

// Small lists and the page each writes, item by item.
TEST_F(EpsWriter, ItemsWriteTheirLines) {
    // Each row draws into a fresh list and gives the exact page expected; the row's first string
    // names it when it fails.
    struct {
        const char *what;
        std::function<void(drawlist &)> build;
        const char *page;
    } cases[] = {
        {"a path is stroked at the next move",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             l.put_move(.25f, .25f);
             l.put_draw(.5f, .5f);
             // The move goes to where the pen already stands, yet it still ends the path and
             // starts a new one.
             l.put_move(.5f, .5f);
             l.put_draw(.5f, .75f);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n1800 1350 M\n3600 2700 L\nstroke\n"
         "3600 2700 M\n3600 4050 L\nstroke\ngrestore\n"},
        {"a colour word changing only the width writes only the width",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             // Three times the base width of 7 is 21; the colour is unchanged and so is not
             // repeated.
             l.put_color(red, 3, 0);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n21 setlinewidth\ngrestore\n"},
        {"a draw that starts outside the window starts on its edge",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             // The move lies outside and writes nothing itself. The draw crosses the left edge at
             // x = 0, which becomes the path's start, 0 2700.
             l.put_move(-.5f, .5f);
             l.put_draw(.5f, .5f);
             // Leaves through the top, so the line is cut at y = 1, that is 3600 5400.
             l.put_draw(.5f, 2);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n0 2700 M\n3600 2700 L\n3600 5400 L\n"
         "stroke\ngrestore\n"},
        {"a line is drawn and stroked at once, clipped",
         [](drawlist &l) {
             l.put_color(blue, 1, 0);
             // Cut at x = 1, giving 7200 1350. LS strokes at once, so nothing is left pending.
             l.put_line({.25f, .25f}, {2, .25f});
             // Lies wholly outside and writes nothing.
             l.put_line({2, 2}, {3, 3});
         },
         "gsave\n0.00 0.00 1.00 C\n7 setlinewidth\n1800 1350 M 7200 1350 LS\ngrestore\n"},
        {"rectangles are cut to the frame, and one outside it is left out",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             l.put_rect({.25f, .25f, .5f, .5f}, DLrect);
             // Reaches to 1.5 both ways and is cut to the frame's corner, 7200 5400. Fills end in
             // CF where outlines end in CS.
             l.put_rect({.5f, .5f, 1.5f, 1.5f}, DLrectfill);
             l.put_rect({1.5f, 1.5f, 2, 2}, DLrect);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n"
         "1800 2700 N 3600 2700 L 3600 1350 L 1800 1350 L CS\n"
         "3600 5400 N 7200 5400 L 7200 2700 L 3600 2700 L CF\ngrestore\n"},
        {"a polyline that leaves the window and comes back is drawn in two pieces",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             spointvector p;
             p.create(0, 3);
             p.append({.5f, .5f});
             // The way out crosses x = 1 at y = .5 (2700). The way back crosses it halfway between
             // .5 and .25, at .375, which is 2025.
             p.append({1.5f, .5f});
             p.append({.5f, .25f});
             l.put_poly(p, DLpoly);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n3600 2700 M\n7200 2700 LS\n"
         "7200 2025 M\n3600 1350 LS\ngrestore\n"},
        {"a fill that leaves the window is closed along its edge",
         [](drawlist &l) {
             l.put_color(green, 1, 0);
             spointvector p;
             p.create(0, 3);
             p.append({.5f, .5f});
             p.append({1.5f, .5f});
             // The same points as the polyline above, but the two crossings, 7200 2700 and 7200
             // 2025, are joined along the edge so that the area stays closed.
             p.append({.5f, .25f});
             l.put_poly(p, DLpolyfill);
         },
         "gsave\n0.00 1.00 0.00 C\n7 setlinewidth\n3600 2700 N\n7200 2700 L\n7200 2025 L\n"
         "3600 1350 L\nCF\ngrestore\n"},
        {"a text in the colour last written writes no colour; hanging from its point, it "
         "drops by the type's ascent",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             l.put_txcolor(red);
             // The size is a fraction of the frame's height: 5400 / 40 = 135.
             l.put_txfont(0, 40, 0, 0);
             // Centred across and hanging from the point: S gets .5 of the text's width to shift
             // left and 122 units to drop.
             l.put_txcenter(.5f, 1);
             l.put_move(.5f, .5f);
             l.put_text("Hi");
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n/Helvetica 135 F\n3600 2700 M\n"
         "122 0.50 (Hi) 0 S\ngrestore\n"},
        {"a text colour is written before its text, the line colour again before a line",
         [](drawlist &l) {
             l.put_color(red, 1, 0);
             // Only noted here; the colour is written when the text is drawn, after the move.
             l.put_txcolor(blue);
             // 5400 / 30 = 180, and the 90 is handed on to S as the angle.
             l.put_txfont(1, 30, 0, 90);
             l.put_move(.5f, .5f);
             l.put_text("up");
             // Continues from the move before the text without a new M, because S restores the
             // current point.
             l.put_draw(.75f, .5f);
         },
         "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n/Times-Roman 180 F\n3600 2700 M\n"
         "0.00 0.00 1.00 C\n0 0.00 (up) 90 S\n1.00 0.00 0.00 C\n5400 2700 L\nstroke\n"
         "grestore\n"},
        {"a clip holds until unclip",
         [](drawlist &l) {
             l.put_clipwin({0, 0, .5f, .5f});
             l.put_move(.25f, .25f);
             // Written as "grestore gsave": PostScript can only widen a clip by restoring an
             // earlier state, and the new gsave keeps the pair balanced for the list's end.
             l.put_unclip();
         },
         "gsave\n0 2700 N 3600 2700 L 3600 0 L 0 0 L closepath clip newpath\n1800 1350 M\n"
         "grestore gsave\ngrestore\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.build), c.page) << c.what;
}

// PostScript strokes a path in the colour and width in force at "stroke": a path pending
// when either changes is stroked first, so that it keeps the colour it was drawn in.
TEST_F(EpsWriter, APendingPathIsStrokedBeforeItsColourOrWidthChanges) {
    EXPECT_EQ(body([](drawlist &l) {
                  l.put_color(red, 1, 0);
                  l.put_move(.25f, .25f);
                  l.put_draw(.5f, .5f);
                  // Strokes the red path first. Since that clears the current point, the next draw
                  // starts with a fresh M at 3600 2700.
                  l.put_color(blue, 1, 0);
                  l.put_draw(.75f, .5f);
                  // Changes only the width, 2 * 7 = 14, and that too ends the pending path.
                  l.put_color(blue, 2, 0);
                  l.put_draw(.75f, .75f);
              }),
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n1800 1350 M\n3600 2700 L\nstroke\n"
              "0.00 0.00 1.00 C\n3600 2700 M\n5400 2700 L\nstroke\n14 setlinewidth\n"
              "5400 2700 M\n5400 4050 L\nstroke\ngrestore\n");
    // The same for the colour of a text drawn while a path is pending.
    EXPECT_EQ(body([](drawlist &l) {
                  l.put_color(red, 1, 0);
                  l.put_txcolor(blue);
                  l.put_txfont(0, 40, 0, 0);
                  l.put_move(.25f, .25f);
                  l.put_draw(.5f, .5f);
                  // The text is blue and the pending path red, so the path is stroked and the
                  // point set again before the text.
                  l.put_text("t");
              }),
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n/Helvetica 135 F\n1800 1350 M\n"
              "3600 2700 L\nstroke\n0.00 0.00 1.00 C\n3600 2700 M\n0 0.00 (t) 0 S\n"
              "grestore\n");
}

// Text is drawn at the current point, which every stroke and fill clears: it is set again
// where the pen stands. A list without a font item gets the default size.
TEST_F(EpsWriter, TextAfterAStrokedItemStandsWhereThePenIs) {
    EXPECT_EQ(body([](drawlist &l) {
                  l.put_color(red, 1, 0);
                  l.put_txcolor(red);
                  l.put_line({.25f, .25f}, {.5f, .5f});
                  // The pen stands at the end of the line, .5, .5, so 3600 2700 M is written
                  // before the text.
                  l.put_text("x");
              }),
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n1800 1350 M 3600 2700 LS\n"
              "3600 2700 M\n/Helvetica 135 F\n0 0.00 (x) 0 S\ngrestore\n");
}

// "grestore gsave" takes the file back to the list's start: colour, width and font are set
// again before they are used.
TEST_F(EpsWriter, AfterUnclipColourWidthAndFontAreWrittenAgain) {
    EXPECT_EQ(body([](drawlist &l) {
                  l.put_color(red, 1, 0);
                  l.put_txcolor(red);
                  l.put_txfont(0, 30, 0, 0);
                  l.put_clipwin({0, 0, .5f, .5f});
                  // Although the list sets nothing anew after this, the writer has to forget what
                  // it last wrote; otherwise the line and text below would rely on settings the
                  // file has dropped.
                  l.put_unclip();
                  l.put_move(.25f, .25f);
                  l.put_draw(.5f, .5f);
                  // The text has the line's colour, so it need not end the path: S leaves the path
                  // intact and the stroke follows at the list's end.
                  l.put_text("a");
              }),
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n/Helvetica 180 F\n"
              "0 2700 N 3600 2700 L 3600 0 L 0 0 L closepath clip newpath\ngrestore gsave\n"
              "1800 1350 M\n1.00 0.00 0.00 C\n7 setlinewidth\n3600 2700 L\n"
              "/Helvetica 180 F\n0 0.00 (a) 0 S\nstroke\ngrestore\n");
}

// A text whose list has given no text colour is black, as the painter's own pen draws it on
// screen, whatever the colour of the lines drawn before it; a text colour holds only in its
// own list. (A history's heading took the orange of the mesh inset drawn before it.)
TEST_F(EpsWriter, ATextWithoutAColourOfItsOwnIsBlack) {
    auto grid = make_list([](drawlist &l) {
        // Blue belongs to the grid list alone; the label list's text below must not take it over.
        l.put_txcolor(blue);
        // The middle of the grid frame, which runs from 144, 524 to 4752, 5130, is 2448, 2827.
        l.put_move(.5f, .5f);
        l.put_text("b");
    });
    auto label = make_list([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_rect({.5f, .5f, 1, 1}, DLrect);
        // The size follows the list's own frame: the label frame is 5022 - 540 = 4482 high, and
        // 4482 / 40 gives 112.
        l.put_txfont(0, 40, 0, 0);
        l.put_move(.5f, .5f);
        l.put_text("HISTORY");
        // The text left black in force, so red has to be written again before this rectangle.
        l.put_rect({.5f, .5f, 1, 1}, DLrect);
    });
    EXPECT_EQ(body_of(page("black", nullptr, grid.get(), label.get())),
              "gsave\n2448 2827 M\n0.00 0.00 1.00 C\n/Helvetica 115 F\n0 0.00 (b) 0 S\n"
              "grestore\n"
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n"
              "5904 5022 N 6984 5022 L 6984 2781 L 5904 2781 L CS\n/Helvetica 112 F\n"
              "5904 2781 M\n0.00 0.00 0.00 C\n0 0.00 (HISTORY) 0 S\n1.00 0.00 0.00 C\n"
              "5904 5022 N 6984 5022 L 6984 2781 L 5904 2781 L CS\ngrestore\n");
}

// Parentheses and backslashes would end the string or escape what follows; bytes outside
// printable ASCII (Latin-1 letters) go as octal escapes.
TEST_F(EpsWriter, TextIsEscaped) {
    EXPECT_EQ(body([](drawlist &l) {
                  l.put_txfont(0, 40, 0, 0);
                  l.put_move(.5f, .5f);
                  l.put_text("a(b)c\\d");
                  // Byte 0xe9 is 351 in octal and the tab is 011. With the full three digits, a
                  // digit that follows in the text cannot be read as part of the escape.
                  l.put_text("caf\xe9\t");
              }),
              "gsave\n/Helvetica 135 F\n3600 2700 M\n0 0.00 (a\\(b\\)c\\\\d) 0 S\n"
              "0 0.00 (caf\\351\\011) 0 S\ngrestore\n");
}

TEST_F(EpsWriter, FontSizesFollowTheFrameAndAZeroSizeTakesTheCaptionSize) {
    // The frame's 5400 units are divided by the size and the fraction dropped: 5400 / 255 gives
    // 21. A size of 0 comes out like 40. Families 1 and 2 both write Times-Roman.
    struct {
        uint32_t family, size;
        const char *line;
    } cases[] = {
        {0, 40, "/Helvetica 135 F\n"},   {0, 0, "/Helvetica 135 F\n"},
        {0, 30, "/Helvetica 180 F\n"},   {2, 255, "/Times-Roman 21 F\n"},
        {1, 1, "/Times-Roman 5400 F\n"},
    };
    for (const auto &c : cases) {
        auto list = make_list([&](drawlist &l) {
            l.put_item(DLtxfont, 1);
            // Packs the font word by hand, the family in the top byte and the size in the next, to
            // reach values at the ends of the range.
            l.put(c.family << 24 | c.size << 16);
        });
        EXPECT_EQ(body_of(page("f", list.get())), std::string("gsave\n") + c.line + "grestore\n")
            << c.size;
    }
}

// What PostScript cannot show here (pixel items, ellipses, arcs, floods, images) and items
// of unknown opcodes are left out with a debug line; the rest of the page is written.
TEST_F(EpsWriter, ItemsWithoutAPostScriptFormArePassedOver) {
    auto plot = make_list([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_rect({.1f, .1f, .2f, .2f}, DLellipse);
        l.put_arc({.1f, .1f, .2f, .2f}, 0, 1, DLarcfill);
        l.put_movep(10, 20);
        // A pixel polyline without points; the expected debug lines have none for it.
        l.put_polyp(lpointvector(), DLpolyp);
        l.put_flood(red, .5f, .5f);
        l.put_item(DLgetimage, 2);
        l.put(7);
        l.put(8);
        // Opcode 40 is unknown to the writer, but the argument count in the item's head still
        // tells it how many words to skip.
        l.put_item(40, 3);
        l.put(DLmove | 2 << 16); // argument words that look like items are not read as items
        l.put(1);
        l.put(2);
        l.put_move(.25f, .25f);
        l.put_draw(.5f, .5f);
    });
    std::string file;
    // The page is written inside the capture, so the file and the debug lines come from the same
    // run.
    std::string debug = debug_lines([&] { file = page("skip", plot.get()); });
    EXPECT_EQ(body_of(file),
              "gsave\n1.00 0.00 0.00 C\n7 setlinewidth\n1800 1350 M\n3600 2700 L\nstroke\n"
              "grestore\n");
    EXPECT_EQ(debug, "EPS: ellipse item passed over\nEPS: arcfill item passed over\n"
                     "EPS: movep item passed over\nEPS: flood item passed over\n"
                     "EPS: getimage item passed over\nEPS: unknown item passed over\n");
    EXPECT_TRUE(file.ends_with("showpage\n% END\n"));
}

// The grid and label lists land in their frames; a list without a picture is not replayed,
// and the page still ends.
TEST_F(EpsWriter, ThePageListsLandInTheirFrames) {
    // Moves to both corners of the unit square, so the two points written show where each frame
    // begins and ends.
    auto corners = [](drawlist &l) {
        l.put_move(0, 0);
        l.put_move(1, 1);
    };
    auto plot = make_list(corners);
    auto grid = make_list(corners);
    auto label = make_list(corners);
    // Has no picture, so it gets no gsave and grestore pair of its own, unlike the lists that are
    // replayed.
    drawlist empty;
    EXPECT_EQ(body_of(page("three", plot.get(), grid.get(), label.get())),
              "gsave\n0 0 M\n7200 5400 M\ngrestore\n"
              "gsave\n144 524 M\n4752 5130 M\ngrestore\n"
              "gsave\n4824 540 M\n6984 5022 M\ngrestore\n");
    std::string file = page("two", plot.get(), grid.get(), &empty);
    EXPECT_EQ(body_of(file), "gsave\n0 0 M\n7200 5400 M\ngrestore\n"
                             "gsave\n144 524 M\n4752 5130 M\ngrestore\n");
    EXPECT_TRUE(file.ends_with("grestore\nshowpage\n% END\n"));
    // No plot picture at all: the page is empty but whole.
    EXPECT_EQ(body_of(page("none", nullptr, &empty, nullptr)), "");
}

TEST_F(EpsWriter, ThePenScalesEveryWidth) {
    // Width 3 with pen 4 gives 3 * 7 * 4 = 84.
    auto plot = make_list([](drawlist &l) { l.put_color(red, 3, 0); });
    EXPECT_EQ(body_of(page("pen", plot.get(), nullptr, nullptr, 4)),
              "gsave\n1.00 0.00 0.00 C\n84 setlinewidth\ngrestore\n");
}

TEST_F(EpsWriter, AFileThatCannotBeCreatedFailsAndLeavesNothing) {
    auto plot = make_list([](drawlist &l) { l.put_move(0, 0); });
    playlist writer(6);
    // The folder "missing" does not exist and the writer does not make it, so opening the file
    // fails.
    std::string name = folder.file("missing/plot");
    EXPECT_STREQ(writer.exporteps(bstring(name.c_str()), 1000, 750, plot.get(), nullptr, nullptr),
                 "Export Failed!");
    EXPECT_FALSE(file_exists(name + ".eps"));
}

TEST_F(EpsWriter, EmfWritesNothing) {
    playlist writer(6);
    writer.exportemf(bstring(folder.file("plot.emf").c_str()));
    EXPECT_FALSE(file_exists(folder.file("plot.emf")));
}

// The palette of a kind: the stored-plot versions 3 to 5 have their own tables.
TEST_F(EpsWriter, ThePaletteFollowsTheKind) {
    // The same index stands for different colours in different palettes: entry 6 is blue in mode 3
    // and cyan in mode 6.
    auto plot = make_list([](drawlist &l) { l.put_color(6, 1, 0); });
    for (int32_t kind : {3, 4, 5, 6, 0}) {
        playlist writer(kind);
        std::string name = folder.file("k" + std::to_string(kind));
        // Fatal on failure, because the lines below read the file it should have written.
        ASSERT_EQ(writer.exporteps(bstring(name.c_str()), 0, 0, plot.get(), nullptr, nullptr),
                  nullptr);
        uint32_t rgb = palette::of_mode(kind).entries[6];
        char line[64];
        // Takes each channel out of the 0xrrggbb value and scales it from 0..255 to 0..1 with two
        // decimals, the form the writer uses.
        snprintf(line, sizeof line, "%4.2f %4.2f %4.2f C\n", ((rgb >> 16) & 0xff) / 255.0f,
                 ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f);
        EXPECT_EQ(body_of(read_file(name + ".eps")),
                  std::string("gsave\n") + line + "7 setlinewidth\ngrestore\n")
            << kind;
    }
}

// ---- the exports of drawings ----

struct DrawingExport : EpsWriter {
    // Draws a red line from (0.25, 0.25) to (0.5, 0.5) into the drawing's plot list.
    static void draw_line(drawing &d) {
        d.select_list(drawing::plot_list);
        d.set_window_xy(0, 0, 1, 1, false);
        d.set_color(red);
        d.move_to(.25, .25);
        d.draw_to(.5, .5);
        // Moves the line from the load side of the list to its display side, as publishing a
        // picture does.
        d.pages->swap();
    }
};

TEST_F(DrawingExport, KindFiveWritesTheListsAsPostScriptWithThePen) {
    drawing d;
    draw_line(d);
    std::string name = folder.file("d");
    // The last argument is the pen: the line's width of 7 becomes 14.
    EXPECT_EQ(d.exportplot(name.c_str(), 5, 1000, 2), nullptr);
    EXPECT_EQ(body_of(read_file(name + ".eps")),
              "gsave\n1.00 0.00 0.00 C\n14 setlinewidth\n1800 1350 M\n3600 2700 L\nstroke\n"
              "grestore\n");
    // The writer's message comes back unchanged through the drawing.
    EXPECT_STREQ(d.exportplot(folder.file("no/d").c_str(), 5, 1000, 1), "Export Failed!");
}

TEST_F(DrawingExport, OtherKindsWriteNothingHere) {
    drawing d;
    draw_line(d);
    fdrawing unbound;
    draw_line(unbound);
    // Every kind but 5 from 0 to 6. They return null as a success does, so only the empty folder
    // shows that nothing was written.
    for (int32_t kind : {0, 1, 2, 3, 4, 6}) {
        std::string name = folder.file("k" + std::to_string(kind));
        EXPECT_EQ(d.exportplot(name.c_str(), kind, 1000, 1), nullptr);
        EXPECT_EQ(unbound.exportplot(name.c_str(), kind, 1000, 1), nullptr);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // An unbound pane drawing writes its own EPS.
    EXPECT_EQ(unbound.exportplot(folder.file("u").c_str(), 5, 1000, 1), nullptr);
    EXPECT_TRUE(file_exists(folder.file("u.eps")));
}

TEST_F(DrawingExport, ABoundDrawingAsksItsWindow) {
    // Declared before the GUI and the panel that are given it, so it is destroyed after them.
    fakegui::eventlog events;
    fakegui::gui gui_thread(events);
    fakegui::panel shown_by(events);
    plotwindowrec window;
    window.pane = 3;
    window.gui = &gui_thread;
    window.panel = &shown_by;
    fdrawing d(&window, nullptr, &shown_by);
    // Unlike an unbound drawing, a bound one passes on both kinds, even the one for which an
    // unbound drawing writes nothing.
    for (int32_t type : {1, 5})
        EXPECT_EQ(d.exportplot("pic", type, 800, 2), nullptr);
    // Each line holds the name, type, width, pen, pane number and calling thread, so it shows that
    // all the arguments arrive in order.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"export pic 1 800 2 3 on gui",
                                                        "export pic 5 800 2 3 on gui"}));
    // The fake only records the request, so a file here would mean that the drawing had written
    // one itself.
    EXPECT_FALSE(file_exists("pic.eps"));
}

} // namespace
