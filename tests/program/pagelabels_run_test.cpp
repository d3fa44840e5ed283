// The labels of a run's plot pages as they are painted: the title at the top left, the date
// and the program's name at the top right, the status line and the line of reports at the
// foot. Whatever the title's length, no label is painted over another, in a small pane, a
// maximized one or an exported picture. The pages are read from the stored-plot file the
// silent run wrote and replayed onto a device that keeps where each text was painted.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>
#include <QTextItem>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/geometry/rangeinfo.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/playlist.h"
#include "graphics/plotwindowrec.h"
#include "graphics/qplaylist.h"
#include "plots/drawings/plotaxes.h"
#include "program_fixture.h"
#include "storedpages.h"

namespace {

using run_test::last_pages;
using run_test::read_file;
using run_test::stored_page;

// A text as painted: its characters and the box of its ink, in device pixels, upright and as
// turned with the text.
struct painted_text {
    std::string text;
    QRectF ink;
    int list = 0; // 0 the page's labels, 1 the plot, 2 its legend
    QPolygonF outline;
};

// A paint engine that paints nothing and keeps every text it is given with its ink box.
class text_engine : public QPaintEngine {
public:
    std::vector<painted_text> texts;
    int list = 0;

    text_engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawTextItem(const QPointF &at, const QTextItem &item) override {
        const QString text = item.text();
        if (text.trimmed().isEmpty()) return;
        const QRectF box = QFontMetricsF(item.font()).tightBoundingRect(text).translated(at);
        const QTransform &turn = painter()->transform();
        texts.push_back({text.toStdString(), turn.mapRect(box), list, turn.map(QPolygonF(box))});
    }
    Type type() const override { return QPaintEngine::User; }
};

class text_device : public QPaintDevice {
public:
    text_device(int width, int height) : width_(width), height_(height) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable text_engine engine;

protected:
    int metric(PaintDeviceMetric which) const override {
        switch (which) {
        case PdmWidth:
            return width_;
        case PdmHeight:
            return height_;
        case PdmWidthMM:
            return width_ * 254 / 960;
        case PdmHeightMM:
            return height_ * 254 / 960;
        case PdmNumColors:
            return 1 << 24;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    int width_, height_;
};

// The fonts of the replay need the toolkit's application; the tests of this folder make none.
void ensure_gui() {
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "program_tests";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    if (default_palette().spectrum_count == 0) build_palettes();
}

// The texts of a page painted at width by height, as a pane and a picture export paint it.
std::vector<painted_text> painted(stored_page &page, int width, int height) {
    text_device device(width, height);
    QPainter painter(&device);
    qplaylist replayer(6);
    const float *frames[3] = {playlist::whole_frame, playlist::grid_frame, playlist::label_frame};
    for (int l = 0; l < 3; ++l) {
        device.engine.list = l;
        replayer.replay(page.lists[l].get(), &painter, 0, 0, height - 1, width - 1, frames[l],
                        false);
    }
    painter.end();
    return device.engine.texts;
}

// The texts of one list painted in the frame of a device of width by height.
std::vector<painted_text> painted_list(drawlist *list, const float *frame, int width, int height) {
    text_device device(width, height);
    QPainter painter(&device);
    qplaylist replayer(6);
    device.engine.list = 1;
    replayer.replay(list, &painter, 0, 0, height - 1, width - 1, frame, false);
    painter.end();
    return device.engine.texts;
}

// The texts around a plot's frame stand apart and on the page: its y axis's caption and its
// power of ten ("e3", "e-2") over no other text of the plot, and no text of it beyond the
// page's left or top edge. Those of the plot are the texts of list 1.
void expect_axis_texts_apart(const std::vector<painted_text> &texts, const std::string &caption) {
    const std::regex power("e-?[0-9]+");
    int captions = 0;
    for (const painted_text &t : texts) {
        if (t.list != 1) continue;
        EXPECT_GE(t.ink.left(), 0) << "'" << t.text << "' off the page";
        EXPECT_GE(t.ink.top(), 0) << "'" << t.text << "' off the page";
        // The caption whole, or cut short with "..." to the room beside the frame.
        const bool is_caption =
            t.text == caption || (t.text.size() > 3 && t.text.ends_with("...") &&
                                  caption.starts_with(t.text.substr(0, t.text.size() - 3)));
        captions += is_caption;
        if (!is_caption && !std::regex_match(t.text, power)) continue;
        for (const painted_text &other : texts)
            if (other.list == 1 && &other != &t) {
                EXPECT_FALSE(t.outline.intersects(other.outline))
                    << "'" << other.text << "' over '" << t.text << "'";
            }
    }
    EXPECT_EQ(captions, 1) << "the caption '" << caption << "'";
}

// A title of the given length made of the words, cut or repeated to it.
std::string title_of(const std::string &words, size_t length) {
    std::string title;
    while (title.size() < length)
        title += words + " ";
    return title.substr(0, length);
}

std::string with_title(const std::string &script, const std::string &title) {
    return std::regex_replace(script, std::regex("TITLE '[^']*'"), "TITLE '" + title + "'",
                              std::regex_constants::format_first_only);
}

std::string example(const char *name) {
    return read_file(std::string(TERVANE_EXAMPLES) + "/" + name);
}

// u = x^2 + y^2 on the unit square, from its values on the sides: 0.5 at the middle.
const char *const steady_script = "TITLE 'x'\n"
                                  "VARIABLES\n  u\n"
                                  "EQUATIONS\n  div(grad(u)) = 4\n"
                                  "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
                                  "    VALUE(u) = x^2 + y^2\n"
                                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                                  "PLOTS\n"
                                  "  CONTOUR(u) REPORT(val(u, 0.5, 0.5)) AS 'middle'\n"
                                  "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n"
                                  "  SUMMARY PRINT\n    REPORT(val(u, 0.5, 0.5)) AS 'middle'\n"
                                  "END\n";

class PageLabels : public ::testing::Test, protected run_test::job_home {
protected:
    void SetUp() override { ensure_gui(); }
};

TEST_F(PageLabels, NoLabelIsPaintedOverAnotherWhateverTheTitle) {
    const std::string mixed = "Heat flow through a plate with a hole, held at two temperatures";
    const std::string capitals = "STEADY HEAT FLOW WITH MIXED BOUNDARY CONDITIONS ON EVERY SIDE";
    struct title_case {
        const char *name;
        std::string script, title;
        // The answer the run prints: the file, its label and the value.
        const char *file, *label;
        double answer, tolerance;
    };
    const double pi2 = std::numbers::pi * std::numbers::pi;
    const title_case cases[] = {
        {"short title", steady_script, "Heat flow", "job.p03", "middle", 0.5, 1e-4},
        {"84 characters", steady_script, title_of(mixed, 84), "job.p03", "middle", 0.5, 1e-4},
        {"120 characters", steady_script, title_of(mixed, 120), "job.p03", "middle", 0.5, 1e-4},
        {"120 capitals", steady_script, title_of(capitals, 120), "job.p03", "middle", 0.5, 1e-4},
        {"time run", example("decay.pde"), title_of(mixed, 120), "job_1.p02", "centre",
         std::exp(-0.2 * pi2), 0.01 * std::exp(-0.2 * pi2)},
        {"eigenvalue run", example("modes.pde"), title_of(capitals, 120), "job.eig", "1", 2 * pi2,
         5e-4 * 2 * pi2},
        {"1D time run", example("rod.pde"), title_of(mixed, 120), "job_1.p02", "middle", 0.37270765,
         2e-4},
        {"3D run", example("block3d.pde"), title_of(mixed, 120), "job.p03", "interface", 0.2, 1e-5},
        {"body of revolution", example("cylinder.pde"), title_of(capitals, 120), "job.p03",
         "volume", std::numbers::pi / 2, 1e-5},
    };
    // A small pane, a maximized one and two exported pictures.
    const std::pair<int, int> sizes[] = {{360, 270}, {1400, 1050}, {1000, 750}, {640, 480}};
    for (const title_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(with_title(c.script, c.title)), 0) << log();
        EXPECT_NEAR(printed(c.file, c.label), c.answer, c.tolerance) << log();
        std::vector<stored_page> pages = last_pages(home.path + "/job.pg6");
        ASSERT_FALSE(pages.empty());
        for (stored_page &page : pages) {
            for (const auto &[width, height] : sizes) {
                SCOPED_TRACE(page.caption + " at " + std::to_string(width) + "x" +
                             std::to_string(height));
                std::vector<painted_text> texts = painted(page, width, height);
                // The page's labels: those of its own list; the eigenvalue list, which has
                // none there, writes its title and lines with the picture's.
                int labels = 0;
                while (labels < 2 && std::none_of(texts.begin(), texts.end(),
                                                  [&](auto &t) { return t.list == labels; }))
                    ++labels;
                const auto title = std::find_if(texts.begin(), texts.end(),
                                                [&](auto &t) { return t.list == labels; });
                ASSERT_NE(title, texts.end());
                // The title whole, or a good part of its beginning ended by "...".
                if (c.title.size() <= 30) {
                    EXPECT_EQ(title->text, c.title);
                } else if (title->text != c.title) {
                    ASSERT_GT(title->text.size(), 3u);
                    const std::string kept = title->text.substr(0, title->text.size() - 3);
                    EXPECT_EQ(title->text.substr(kept.size()), "...") << title->text;
                    EXPECT_EQ(c.title.rfind(kept, 0), 0u) << title->text;
                    // Cut no shorter than it must be: it takes most of the row left of the
                    // first label beside it.
                    double beside = width;
                    for (const painted_text &t : texts)
                        if (t.list == labels && t.ink.left() > title->ink.right() &&
                            t.ink.top() < title->ink.bottom())
                            beside = std::min(beside, t.ink.left());
                    EXPECT_GT(title->ink.width(), 0.7 * (beside - title->ink.left()))
                        << title->text;
                }
                for (size_t i = 0; i < texts.size(); ++i) {
                    const painted_text &a = texts[i];
                    if (a.list != labels) continue;
                    EXPECT_GE(a.ink.left(), 0) << a.text;
                    EXPECT_LE(a.ink.right(), width) << a.text;
                    for (size_t j = 0; j < texts.size(); ++j) {
                        const painted_text &b = texts[j];
                        if (j == i || (b.list == labels && j < i)) continue;
                        EXPECT_FALSE(a.ink.intersects(b.ink))
                            << "'" << a.text << "' over '" << b.text << "'";
                    }
                }
            }
        }
    }
}

// A plot's name heads its legend at the page's right edge: a long one is cut short there with
// "...", where it ran off the page.
TEST_F(PageLabels, APlotsLongNameIsCutShortInItsLegend) {
    const std::string name =
        title_of("Temperature across the plate with the hole held at two temperatures", 120);
    const std::string script = "TITLE 'Named plots'\nVARIABLES\n  u\nEQUATIONS\n"
                               "  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                               "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) "
                               "TO CLOSE\nPLOTS\n  CONTOUR(u) PAINTED AS '" +
                               name + "'\n  CONTOUR(u) AS 'Short'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    std::vector<stored_page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), 2u);
    for (size_t p = 0; p < pages.size(); ++p) {
        for (const auto &[width, height] : {std::pair{640, 480}, std::pair{1400, 1050}}) {
            SCOPED_TRACE(std::to_string(p) + " at " + std::to_string(width));
            const std::vector<painted_text> texts = painted(pages[p], width, height);
            const auto head = std::find_if(texts.begin(), texts.end(), [](auto &t) {
                return t.list == 2 && (t.text.rfind("Temp", 0) == 0 || t.text == "Short");
            });
            ASSERT_NE(head, texts.end());
            if (p == 1) {
                EXPECT_EQ(head->text, "Short");
                continue;
            }
            ASSERT_GT(head->text.size(), 10u);
            const std::string kept = head->text.substr(0, head->text.size() - 3);
            EXPECT_EQ(head->text.substr(kept.size()), "...") << head->text;
            EXPECT_EQ(name.rfind(kept, 0), 0u) << head->text;
            for (const painted_text &t : texts)
                if (t.list == 2) {
                    EXPECT_LE(t.ink.right(), width) << t.text;
                }
        }
    }
}

// An elevation's name is its value axis's caption, turned up the page's left side, and heads
// its legend: a long one is cut short in both, where the caption ran over the page's title and
// off its top and the legend's line off its right edge.
TEST_F(PageLabels, AnElevationsLongNameStaysOnThePage) {
    const std::string name =
        title_of("Temperature along the middle of the plate held at two temperatures", 120);
    const std::string script = "TITLE 'Named elevation'\nVARIABLES\n  u\nEQUATIONS\n"
                               "  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                               "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) "
                               "TO CLOSE\nPLOTS\n  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5) AS '" +
                               name + "'\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    std::vector<stored_page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), 1u);
    for (const auto &[width, height] : {std::pair{640, 480}, std::pair{1400, 1050}}) {
        SCOPED_TRACE(std::to_string(width));
        const std::vector<painted_text> texts = painted(pages[0], width, height);
        int named = 0;
        for (const painted_text &t : texts) {
            EXPECT_GE(t.ink.left(), 0) << t.text;
            EXPECT_GE(t.ink.top(), 0) << t.text;
            EXPECT_LE(t.ink.right(), width) << t.text;
            EXPECT_LE(t.ink.bottom(), height) << t.text;
            if (t.text.rfind("Temp", 0) != 0) continue;
            ++named;
            ASSERT_GT(t.text.size(), 10u);
            EXPECT_EQ(t.text.substr(t.text.size() - 3), "...") << t.text;
        }
        EXPECT_EQ(named, 2); // the axis's caption and the legend's head
        const auto title = std::find_if(texts.begin(), texts.end(), [](auto &t) {
            return t.text.rfind("Named elevation", 0) == 0;
        });
        ASSERT_NE(title, texts.end());
        for (const painted_text &t : texts)
            if (&t != &*title) {
                EXPECT_FALSE(t.ink.intersects(title->ink)) << t.text;
            }
    }
}

// The 3D box frame of a surface writes each axis's caption in the middle of its edge and the
// end values at the edge's ends: the z values of a surface near 1000.3 ran into its caption
// ("1000.25surface near 1000.3"). Every caption stands clear of every other text of the
// plot, for the plain surface, restated with an offset and in millionths, and for one whose
// end values are short.
TEST_F(PageLabels, TheBoxFramesCaptionsStandClearOfItsEndValues) {
    const char *const surfaces[] = {"1000.3 + 0.5*x*y", "0.3 + 0.5*x*y", "1e-6*(1000.3 + 0.5*x*y)",
                                    "x*y"};
    std::string script = "TITLE 'surfaces'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                         "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x\n"
                         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n";
    for (const char *surface : surfaces)
        script += "  SURFACE(" + std::string(surface) + ") AS 'surface near 1000.3'\n";
    ASSERT_EQ(run(script + "END\n"), 0) << log();
    std::vector<stored_page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), std::size(surfaces));
    const std::pair<int, int> sizes[] = {{360, 270}, {640, 480}, {1000, 750}, {1400, 1050}};
    for (size_t p = 0; p < pages.size(); ++p) {
        for (const auto &[width, height] : sizes) {
            SCOPED_TRACE(std::string(surfaces[p]) + " at " + std::to_string(width));
            const std::vector<painted_text> texts = painted(pages[p], width, height);
            int captions = 0;
            for (const painted_text &caption : texts) {
                if (caption.list != 1 || (caption.text != "X" && caption.text != "Y" &&
                                          caption.text != "surface near 1000.3"))
                    continue;
                ++captions;
                for (const painted_text &t : texts) {
                    if (t.list == 1 && &t != &caption) {
                        EXPECT_FALSE(t.outline.intersects(caption.outline))
                            << "'" << t.text << "' over '" << caption.text << "'";
                    }
                }
            }
            EXPECT_EQ(captions, 3);
        }
    }
}

// An elevation's value axis, its labels written across beside its caption turned up the page:
// labels of six or seven characters ("1.00032" under "e3", "301.14") stood over a caption
// that runs along them, which read ".00032" in the window, the picture and the print. The
// caption stands clear of the labels and the power of ten at every size, for the plain curve
// and its restatements: an offset, millionths and millions of it, a negative one, and a curve
// whose labels are short.
TEST_F(PageLabels, TheValueAxisCaptionStandsClearOfItsLabels) {
    const char *const curves[] = {
        "1000.3 + 2e-3*x",
        "0.3 + 2e-3*x",
        "1e-6*(1000.3 + 2e-3*x)",
        "1e6*(0.3 + 2e-3*x)",
        "301.1 + 0.05*x",
        "-301.1 - 0.05*x",
        "2 + x",
    };
    std::string script = "TITLE 'captions'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                         "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x\n"
                         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n";
    for (const char *curve : curves)
        script += "  ELEVATION(" + std::string(curve) +
                  ") FROM (0, 0.5) TO (1, 0.5) AS 'Temperature of the cooling plate'\n";
    ASSERT_EQ(run(script + "END\n"), 0) << log();
    std::vector<stored_page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), std::size(curves));
    const std::pair<int, int> sizes[] = {{360, 270}, {640, 480}, {1000, 750}, {1400, 1050}};
    for (size_t p = 0; p < pages.size(); ++p)
        for (const auto &[width, height] : sizes) {
            SCOPED_TRACE(std::string(curves[p]) + " at " + std::to_string(width));
            expect_axis_texts_apart(painted(pages[p], width, height),
                                    "Temperature of the cooling plate");
        }
}

// A domain's status picture, as the Domain Review shows it in a window of 1000 by 700: the
// plate's frame is square and the window wide, so the margins, which are shares of the plate,
// are narrow beside the type, which is sized by the window's height. The power of ten of a
// 0.2 m plate ("e-2") stood beyond the page's left edge, and the plate read 15 units high.
// The plate in other units and away from the origin, and windows of other shapes.
TEST_F(PageLabels, AStatusPicturesPowerOfTenStaysOnThePage) {
    const struct {
        const char *name;
        double side, corner;
    } plates[] = {
        {"0.2 m", 0.2, 0},       {"200 mm", 200, 0},       {"0.2 mm in m", 2e-4, 0},
        {"200 km in m", 2e5, 0}, {"at 1000 m", 0.2, 1000}, {"at -0.5 m", 0.2, -0.5},
    };
    const std::pair<int, int> sizes[] = {{1000, 700}, {1400, 700}, {640, 480}, {600, 600}};
    for (const auto &plate : plates)
        for (const auto &[width, height] : sizes) {
            SCOPED_TRACE(std::string(plate.name) + " at " + std::to_string(width) + "x" +
                         std::to_string(height));
            // The status pane's picture fills its window.
            plotwindowrec window;
            window.aspects[drawing::grid_list] = double(width) / height;
            drawing picture(&window, nullptr);
            picture.caption_room = 1.25;
            rangeinfo range;
            range.xmin = range.ymin = plate.corner;
            range.xmax = range.ymax = plate.corner + plate.side;
            plot::set_axes(picture, range, 0, true, "X", "Y");
            picture.rect(range);
            picture.pages->post_swap(nullptr);
            expect_axis_texts_apart(
                painted_list(picture.pages->GridList, playlist::whole_frame, width, height), "Y");
        }
}

} // namespace
