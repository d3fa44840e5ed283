// The replay of display lists onto a painter, checked at the pixels of an image; and the
// bitmap export, whose files are read back.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "baselib/text/bstring.h"
#include "graphics/drawlist.h"
#include "graphics/playlist.h"
#include "graphics/qplaylist.h"
#include "replayfixture.h"
#include "storedfile.h"

namespace {

using namespace replayfixture;

constexpr uint8_t black = 0, red = 2, green = 5, blue = 7;
constexpr QRgb white_rgb = 0xffffff, red_rgb = 0xff0000, green_rgb = 0x00ff00, blue_rgb = 0x0000ff;

QRgb rgb_at(const QImage &image, int x, int y) {
    return image.pixel(x, y) & 0xffffff;
}

// The smallest rectangle holding every pixel that is not white; null when there is none.
QRect ink(const QImage &image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (rgb_at(image, x, y) != white_rgb) box |= QRect(x, y, 1, 1);
    return box;
}

// Pixels of a colour in column x.
int column_count(const QImage &image, int x, QRgb color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += rgb_at(image, x, y) == color;
    return n;
}

struct Replay : ::testing::Test {
    void SetUp() override {
        ensure_gui();
        ensure_palettes();
    }

    // The list replayed onto a white image of w by h, the frame given.
    static QImage render(drawlist *list, int w = 400, int h = 300,
                         const float *frame = playlist::whole_frame) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        qplaylist replayer(6);
        replayer.replay(list, &painter, 0, 0, h - 1, w - 1, frame, false);
        EXPECT_FALSE(painter.hasClipping());
        painter.end();
        return image;
    }
    static QImage render(const std::function<void(drawlist &)> &build, int w = 400, int h = 300,
                         const float *frame = playlist::whole_frame) {
        auto list = make_list(build);
        QImage image = render(list.get(), w, h, frame);
        EXPECT_EQ(list->busy, nullptr);
        return image;
    }
};

// The frame (0, 0, 0.5, 0.5) of a 400 by 300 device: its clip is x 0..200, y 150..300.
const float lower_left[4] = {0, 0, .5f, .5f};

TEST_F(Replay, AnEmptyOrNullListDrawsNothingAndIsNotLeftBusy) {
    EXPECT_TRUE(ink(render(static_cast<drawlist *>(nullptr))).isNull());
    drawlist empty;
    EXPECT_TRUE(ink(render(&empty)).isNull());
    auto colour_only = make_list([](drawlist &l) { l.put_color(red, 1, 0); });
    EXPECT_TRUE(ink(render(colour_only.get())).isNull());
    EXPECT_EQ(colour_only->busy, nullptr);
}

TEST_F(Replay, AMoveOutsideThenADrawInsideStartsOnTheWindowsEdge) {
    QImage image = render([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_move(-.5f, .5f);
        l.put_draw(.5f, .5f);
    });
    EXPECT_EQ(ink(image), QRect(QPoint(0, 150), QPoint(200, 150)));
    EXPECT_EQ(rgb_at(image, 0, 150), red_rgb);
    // A draw that stays outside draws nothing.
    EXPECT_TRUE(ink(render([](drawlist &l) {
                    l.put_color(red, 1, 0);
                    l.put_move(-1, -1);
                    l.put_draw(-.5f, 2);
                })).isNull());
}

TEST_F(Replay, ARectangleOutsideTheClipIsNotDrawnButAnEllipseIs) {
    auto boxes = [](uint32_t opcode) {
        return [opcode](drawlist &l) {
            l.put_color(red, 1, 0);
            l.put_rect({1.2f, 1.2f, 1.8f, 1.8f}, opcode);
        };
    };
    EXPECT_TRUE(ink(render(boxes(DLrect), 400, 300, lower_left)).isNull());
    EXPECT_TRUE(ink(render(boxes(DLrectfill), 400, 300, lower_left)).isNull());
    QRect ellipse = ink(render(boxes(DLellipse), 400, 300, lower_left));
    EXPECT_FALSE(ellipse.isNull());
    EXPECT_TRUE(QRect(QPoint(239, 29), QPoint(361, 121)).contains(ellipse)) << ellipse.x();
    // A rectangle across the clip is cut to it.
    QImage cut = render(
        [](drawlist &l) {
            l.put_color(red, 1, 0);
            l.put_rect({.5f, .5f, 1.5f, 1.5f}, DLrectfill);
        },
        400, 300, lower_left);
    EXPECT_EQ(ink(cut), QRect(QPoint(100, 150), QPoint(200, 225)));
}

// Items that cannot be replayed, and items of opcodes this program does not write, are
// passed over by their argument count, with a debug line; the rest of the picture is drawn
// and the list is left unbusy.
TEST_F(Replay, RefusedAndUnknownItemsArePassedOver) {
    auto list = make_list([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_flood(red, .5f, .5f);
        l.put_item(DLputimage, 2);
        l.put(1);
        l.put(2);
        l.put_item(44, 5); // its words would read as a blue fill of the whole frame
        l.put(DLcolorop | 1 << 16);
        l.put(blue);
        l.put(DLrectfill | 4 << 16);
        l.put(0);
        l.put(0);
        l.put_item(DLcolorop, 2); // a colour word of the wrong size
        l.put(blue);
        l.put(blue);
        l.put_rect({.25f, .25f, .75f, .75f}, DLrectfill);
    });
    QImage image;
    std::string debug = debug_lines([&] { image = render(list.get()); });
    EXPECT_EQ(debug, "Replay: flood item passed over\nReplay: putimage item passed over\n"
                     "Replay: unknown item passed over\nReplay: colorop item passed over\n");
    EXPECT_EQ(ink(image), QRect(QPoint(100, 75), QPoint(300, 225)));
    EXPECT_EQ(rgb_at(image, 200, 150), red_rgb);
    EXPECT_EQ(list->busy, nullptr);
}

TEST_F(Replay, ABusyListIsRefusedAndKeepsItsMark) {
    auto list = make_list([](drawlist &l) { l.put_move(0, 0); });
    list->set_busy();
    rt_exception e = storedfile::thrown([&] { render(list.get()); });
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_NE(std::string(e.message ? e.message : "").find("Busy Drawlist in Replay1"),
              std::string::npos);
    EXPECT_NE(list->busy, nullptr);
    list->clear_busy();
}

// A polyline that leaves the window and comes back is two pieces: nothing is drawn along the
// edge between where it left and where it came back. A fill is closed along that edge.
TEST_F(Replay, APolylineThatLeavesTheWindowIsSplitAFillIsClosed) {
    auto shape = [](uint32_t opcode) {
        return [opcode](drawlist &l) {
            l.put_color(red, 1, 0);
            spointvector p;
            p.create(0, 3);
            p.append({.5f, .5f});
            p.append({1.5f, .5f});
            p.append({.5f, .25f});
            l.put_poly(p, opcode);
        };
    };
    QImage line = render(shape(DLpoly), 400, 300, lower_left);
    EXPECT_EQ(rgb_at(line, 150, 225), red_rgb);
    EXPECT_EQ(rgb_at(line, 200, 225), red_rgb);
    EXPECT_EQ(rgb_at(line, 200, 234), white_rgb);
    EXPECT_EQ(rgb_at(line, 200, 244), red_rgb);
    QImage fill = render(shape(DLpolyfill), 400, 300, lower_left);
    EXPECT_EQ(rgb_at(fill, 199, 234), red_rgb);
    EXPECT_EQ(rgb_at(fill, 120, 240), red_rgb);
    EXPECT_EQ(rgb_at(fill, 120, 270), white_rgb);
}

TEST_F(Replay, AClipHoldsUntilUnclipAndEndsWithTheList) {
    QImage image = render([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_clipwin({0, 0, .5f, 1});
        l.put_line({0, .5f}, {1, .5f});
        l.put_unclip();
        l.put_line({0, .25f}, {1, .25f});
        l.put_clipwin({0, 0, .25f, 1});
    });
    EXPECT_EQ(rgb_at(image, 100, 150), red_rgb);
    EXPECT_EQ(rgb_at(image, 300, 150), white_rgb);
    EXPECT_EQ(rgb_at(image, 300, 225), red_rgb);
}

// Line widths are the colour word's width in units of 1/1024 of the larger device side, and
// follow a change of width without a change of colour.
TEST_F(Replay, LinesTakeTheWidthOfTheirColourWord) {
    QImage image = render(
        [](drawlist &l) {
            l.put_color(red, 1, 0);
            l.put_line({0, .75f}, {1, .75f});
            l.put_color(red, 9, 0);
            l.put_line({0, .25f}, {1, .25f});
            l.put_color(blue, 4, 0);
            l.put_line({.75f, 0}, {.75f, .5f});
        },
        1024, 768);
    EXPECT_EQ(column_count(image, 512, red_rgb), 1 + 9);
    int blue_row = 0;
    for (int x = 0; x < 1024; ++x)
        blue_row += rgb_at(image, x, 700) == blue_rgb;
    EXPECT_EQ(blue_row, 4);
}

TEST_F(Replay, PixelItemsAreClippedToTheFrame) {
    QImage image = render(
        [](drawlist &l) {
            l.put_color(blue, 1, 0);
            l.put_movep(50, 200);
            l.put_drawp(300, 200);
            l.put_linep({250, 10}, {260, 20});
            l.put_rectp({10, 160, 50, 190}, DLrectfillp);
            l.put_rectp({250, 160, 300, 190}, DLrectfillp);
        },
        400, 300, lower_left);
    EXPECT_EQ(rgb_at(image, 150, 200), blue_rgb);
    EXPECT_EQ(rgb_at(image, 200, 200), blue_rgb);
    EXPECT_EQ(rgb_at(image, 201, 200), white_rgb);
    EXPECT_EQ(rgb_at(image, 30, 175), blue_rgb);
    EXPECT_EQ(ink(image), QRect(QPoint(10, 160), QPoint(200, 200)));
}

// ---- text ----

struct ReplayText : Replay {
    // "HHHH" at the middle of the frame with the justification and the font word's angle,
    // size 10 (30 pixels on a 300 pixel high device).
    static QImage text(float cx, float cy, int32_t angle, int32_t family = 0) {
        return render([=](drawlist &l) {
            l.put_txcolor(black);
            l.put_txfont(family, 10, 0, angle);
            l.put_txcenter(cx, cy);
            l.put_move(.5f, .5f);
            l.put_text("HHHH");
        });
    }
};

TEST_F(ReplayText, JustificationPlacesTheTextOnItsPoint) {
    QRect plain = ink(text(0, 0, 0));
    ASSERT_FALSE(plain.isNull());
    EXPECT_NEAR(plain.left(), 200, 3);
    EXPECT_NEAR(plain.bottom(), 149, 1);
    EXPECT_GT(plain.height(), 15);

    QRect centred = ink(text(.5f, 0, 0));
    EXPECT_NEAR((centred.left() + centred.right()) / 2.0, 200, 2);
    EXPECT_EQ(centred.bottom(), plain.bottom());

    // The point at the top of the ascent: the letters hang below it, moved down by the
    // ascent, which is more than their height.
    QRect hanging = ink(text(0, 1, 0));
    EXPECT_GE(hanging.top(), 150);
    EXPECT_EQ(hanging.size(), plain.size());
    EXPECT_EQ(hanging.left(), plain.left());
    EXPECT_GT(hanging.top() - plain.top(), plain.height());
    EXPECT_LT(hanging.top() - plain.top(), 2 * plain.height());
}

TEST_F(ReplayText, TurnedTextRisesFromItsPoint) {
    QRect plain = ink(text(0, 0, 0));
    QRect up = ink(text(0, 0, 90));
    ASSERT_FALSE(up.isNull());
    EXPECT_NEAR(up.width(), plain.height(), 2);
    EXPECT_NEAR(up.height(), plain.width(), 2);
    EXPECT_NEAR(up.bottom(), 150 - (plain.left() - 200), 2);
    EXPECT_LE(up.right(), 200);
    // Centred along its own line, it stands across the point.
    QRect centred = ink(text(.5f, 0, 90));
    EXPECT_NEAR((centred.top() + centred.bottom()) / 2.0, 150, 2);
}

TEST_F(ReplayText, AnUnknownFamilyKeepsTheFontAndAZeroSizeTakesTheCaptionSize) {
    auto sized = [](uint32_t first, uint32_t second) {
        return ink(render([=](drawlist &l) {
            l.put_txcolor(black);
            l.put_item(DLtxfont, 1);
            l.put(first);
            l.put_item(DLtxfont, 1);
            l.put(second);
            l.put_move(.25f, .5f);
            l.put_text("HHHH");
        }));
    };
    QRect size10 = sized(10 << 16, 10 << 16);
    EXPECT_EQ(sized(10 << 16, 3u << 24 | 30 << 16), size10);
    EXPECT_EQ(sized(10 << 16, 255u << 24 | 5 << 16), size10);
    EXPECT_LT(sized(10 << 16, 30 << 16).height(), size10.height());
    // Size 0 is read as 40 lines: 300 / 40 pixels, not an endless size.
    EXPECT_EQ(sized(0, 0), sized(40 << 16, 40 << 16));
    EXPECT_LT(sized(0, 0).height(), 10);
}

// A size that rounds to no pixel at all is one pixel: the font library is never asked for
// a size of 0.
TEST_F(ReplayText, ATinyFrameStillGetsAFontOfOnePixel) {
    static std::vector<std::string> warnings;
    warnings.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            warnings.push_back(text.toStdString());
        });
    render(
        [](drawlist &l) {
            l.put_txfont(0, 255, 0, 0);
            l.put_move(.5f, .5f);
            l.put_text("x");
        },
        40, 30);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(ReplayText, TextTakesItsOwnColour) {
    QImage image = render([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_txcolor(green);
        l.put_txfont(0, 10, 0, 0);
        l.put_move(.25f, .5f);
        l.put_text("HHHH");
        l.put_draw(.25f, .25f);
    });
    QRect box = ink(image);
    int greens = 0, reds = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            greens += rgb_at(image, x, y) == green_rgb;
            reds += rgb_at(image, x, y) == red_rgb;
        }
    EXPECT_GT(greens, 50);
    EXPECT_EQ(reds, 76); // the line from (100, 150) to (100, 225)
}

// ---- bitmap export ----

struct BitmapExport : Replay {
    temp_folder folder;
    std::unique_ptr<drawlist> plot = make_list([](drawlist &l) {
        l.put_color(red, 1, 0);
        l.put_rect({.25f, .25f, .75f, .75f}, DLrectfill);
    });

    const char *write(const std::string &name, int16_t type, uint16_t width = 400,
                      drawlist *grid = nullptr, drawlist *label = nullptr) {
        qplaylist replayer(6);
        return replayer.exporteps(bstring(folder.file(name).c_str()), type, width,
                                  uint16_t(width * 3 / 4), plot.get(), grid, label);
    }
};

TEST_F(BitmapExport, EveryFormatIsWrittenAndReadsBack) {
    struct {
        int16_t type;
        const char *file;
        const char *format;
    } cases[] = {
        {1, "pic.png", "png"}, {2, "pic.ppm", "ppm"}, {3, "pic.xpm", "xpm"},
        {4, "pic.bmp", "bmp"}, {0, "pic.bmp", "bmp"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(folder.file(c.file));
        ASSERT_EQ(write("pic", c.type), nullptr) << c.type;
        QImageReader reader(QString::fromStdString(folder.file(c.file)));
        EXPECT_EQ(reader.format().toStdString(), c.format);
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << c.file << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(400, 300));
        EXPECT_EQ(rgb_at(image, 200, 150), red_rgb) << c.file;
        EXPECT_EQ(rgb_at(image, 5, 5), white_rgb) << c.file;
        EXPECT_EQ(ink(image), QRect(QPoint(100, 75), QPoint(300, 225))) << c.file;
    }
}

TEST_F(BitmapExport, TheExtensionIsAppendedUnlessTheNameHoldsIt) {
    struct {
        const char *name;
        int16_t type;
        const char *file;
    } cases[] = {
        {"p", 1, "p.png"}, {"P.PNG", 1, "P.PNG"}, {"a.png.old", 1, "a.png.old"},
        {"q", 2, "q.ppm"}, {"x.Xpm", 3, "x.Xpm"}, {"b", 9, "b.bmp"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(write(c.name, c.type, 200), nullptr);
        QImage image(QString::fromStdString(folder.file(c.file)));
        EXPECT_EQ(image.size(), QSize(200, 150)) << c.file;
    }
    EXPECT_FALSE(file_exists(folder.file("P.PNG.png")));
    EXPECT_FALSE(file_exists(folder.file("a.png.old.png")));
}

TEST_F(BitmapExport, TheGridAndLabelListsAreDrawnInTheirFramesWhenTheyHoldAPicture) {
    auto fill = [](uint8_t color) {
        return make_list([color](drawlist &l) {
            l.put_color(color, 1, 0);
            l.put_rect({0, 0, 1, 1}, DLrectfill);
        });
    };
    auto grid = fill(blue);
    auto label = fill(green);
    ASSERT_EQ(write("all", 1, 400, grid.get(), label.get()), nullptr);
    QImage all(QString::fromStdString(folder.file("all.png")));
    // The grid frame spans x 8..264, y 15..270; the label frame x 268..388, y 21..270.
    EXPECT_EQ(rgb_at(all, 10, 20), blue_rgb);
    EXPECT_EQ(rgb_at(all, 262, 269), blue_rgb);
    EXPECT_EQ(rgb_at(all, 270, 25), green_rgb);
    EXPECT_EQ(rgb_at(all, 4, 4), white_rgb);
    EXPECT_EQ(rgb_at(all, 395, 150), white_rgb);

    drawlist empty;
    ASSERT_EQ(write("plot", 1, 400, &empty, &empty), nullptr);
    QImage plot_only(QString::fromStdString(folder.file("plot.png")));
    EXPECT_EQ(ink(plot_only), QRect(QPoint(100, 75), QPoint(300, 225)));
}

TEST_F(BitmapExport, AFailedExportSaysSoAndLeavesNoFile) {
    EXPECT_STREQ(write("missing/p", 1), "Export Failed!");
    EXPECT_FALSE(file_exists(folder.file("missing/p.png")));
    EXPECT_STREQ(write("empty", 1, 0), "Export Failed!");
    EXPECT_FALSE(file_exists(folder.file("empty.png")));
    std::filesystem::create_directory(folder.file("taken.png"));
    EXPECT_STREQ(write("taken", 1), "Export Failed!");
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("taken.png")));
}

// A disk that fills while the picture is written (its temporary name leads to a full device):
// the export fails, the older picture stays, the temporary name goes, and nothing is left
// allocated (the sanitizer build checks that at its end).
TEST_F(BitmapExport, AFullDiskFailsTheExportAndKeepsTheOlderPicture) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no full device here";
    for (auto [type, file] : {std::pair{int16_t(2), "full.ppm"}, std::pair{int16_t(1), "full.png"},
                              std::pair{int16_t(0), "full.bmp"}}) {
        std::ofstream(folder.file(file)) << "older picture";
        const std::string part = folder.file(std::string(file) + ".part");
        std::filesystem::create_symlink("/dev/full", part);
        EXPECT_STREQ(write("full", type), "Export Failed!") << file;
        // A temporary name moved over the picture would make it the full device.
        ASSERT_FALSE(std::filesystem::is_symlink(folder.file(file))) << file;
        std::ifstream older(folder.file(file));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older picture") << file;
        EXPECT_FALSE(std::filesystem::is_symlink(part)) << file;
    }
}

// ---- lists that no drawing wrote ----

float telling_float(std::mt19937 &random) {
    const float values[] = {0,
                            1,
                            -1,
                            .5f,
                            1e30f,
                            -1e30f,
                            3e9f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
    return values[random() % std::size(values)];
}

uint32_t telling_word(std::mt19937 &random) {
    switch (random() % 4) {
    case 0:
        return std::bit_cast<uint32_t>(telling_float(random));
    case 1: // an item word of any opcode and a small or large count
        return uint32_t(random() % 45) | uint32_t(random() % 2 ? random() % 8 : random()) << 16;
    case 2: // the largest and smallest integers and just past them
        return (random() % 2 ? 0x7fffffffu : 0x80000000u) + uint32_t(random() % 3);
    default:
        return uint32_t(random());
    }
}

// Lists of every item the drawing layer writes, with words changed into item words,
// extreme numbers and noise, replay onto an image and into PostScript without a fault (the
// sanitizer build checks that nothing is read or written out of bounds) and end unbusy.
TEST_F(Replay, MutatedListsReplayWithoutAFault) {
    temp_folder folder;
    std::mt19937 random(4711);
    QImage image(160, 120, QImage::Format_RGB32);
    const float *frames[] = {playlist::whole_frame, playlist::grid_frame, lower_left};
    testing::internal::CaptureStdout();
    for (int32_t round = 0; round < 400; ++round) {
        std::vector<uint32_t> words = storedfile::random_items(random, 2 + int32_t(random() % 30));
        for (uint32_t edits = random() % 6; edits > 0 && !words.empty(); --edits)
            words[random() % words.size()] = telling_word(random);
        if (random() % 4 == 0) words.resize(random() % (words.size() + 1));
        drawlist list;
        for (uint32_t w : words)
            list.put(w);
        list.swap();
        const float *frame = frames[random() % std::size(frames)];

        image.fill(Qt::white);
        QPainter painter(&image);
        qplaylist replayer(3 + int32_t(random() % 4));
        replayer.width_factor = uint8_t(random() % 4);
        replayer.replay(&list, &painter, 0, 0, 119, 159, frame, random() % 4 == 0);
        painter.end();
        ASSERT_EQ(list.busy, nullptr) << round;

        playlist writer(6);
        ASSERT_EQ(
            writer.exporteps(bstring(folder.file("fuzz").c_str()), 0, 0, &list, &list, nullptr),
            nullptr)
            << round;
    }
    testing::internal::GetCapturedStdout();
}

} // namespace
