// Exported pictures read by programs of their own: Ghostscript reads the EPS pages and
// finds their marks inside the stated box, and pngcheck accepts the PNG files. A reader that
// is missing fails the test by its name: scripts/deps.sh installs both.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/plotstyle.h"
#include "graphics/qplaylist.h"
#include "graphics/viewpoint.h"
#include "replayfixture.h"

namespace {

using namespace replayfixture;

// The full path of a program on PATH; empty when there is none.
std::string program(const char *name) {
    // An unset PATH falls back to two usual folders, so the search still has somewhere to look.
    // The tests assert on an empty result, which stops them before a command line is built from
    // it.
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Each pass cuts out one folder and moves start past its colon. For "/usr/bin:/bin" (13
    // characters) end is 8, then 13; start becomes 9, then 14, which ends the loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        struct stat info;
        // A folder can carry execute permission too, so the entry must also be a regular file.
        // stat follows symbolic links, so a linked program counts.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// A status of -1 means that there is no exit code: the pipe could not be opened, or the command
// did not exit normally.
struct run_result {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs the command through the shell and waits for it to end. Standard error is merged into the
// pipe because some of what the tests look for, such as the bounding box, is printed there.
run_result run(const std::string &command) {
    run_result result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    // The pipe is drained before pclose; closing it early could break off a program that is still
    // writing, and its output would be lost.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so it has to be unpacked. A program ended
    // by a signal has no exit code and keeps -1, which fails the checks for 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// popen hands the command to a shell; the quotes keep spaces and characters such as $ in a path
// from being split or expanded. This holds for a path without a single quote of its own.
std::string shell_quoted(const std::string &path) {
    return "'" + path + "'";
}

// Builds a vector from literal points; create gets the same count that the loop then appends.
dpointvector points_of(std::initializer_list<dpoint> list) {
    dpointvector v;
    v.create(0, int32_t(list.size()));
    for (const dpoint &p : list)
        v.append(p);
    return v;
}

dvector values_of(std::initializer_list<double> list) {
    dvector v;
    v.create(0, int32_t(list.size()));
    for (double x : list)
        v.append(x);
    return v;
}

// Both corners are stored before adjust_bounds runs, so it works on the complete box.
boundsrec box_of(dpoint3 low, dpoint3 high) {
    boundsrec b;
    b.BOX.min = low;
    b.BOX.max = high;
    adjust_bounds(b);
    return b;
}

// A page as the plot code lays one out: a title in the plot list, the picture in the grid
// list, a legend in the label list.
struct page {
    // Serves both as the name of the exported file, without its ending, and as the label in
    // failure messages, so it has to suit a file name.
    const char *name;
    // Only fills the drawing's lists; publishing them is left to the fixture's draw.
    std::function<void(drawing &)> picture;
};

// Each picture in the table calls this first. It leaves the grid list selected, so what the
// picture draws next lands there and not among the legend's entries.
void title_and_legend(drawing &d, const char *title) {
    // The drawing is given the address of the style, so the style is static and outlives every
    // drawing; it is set up once, on the first call.
    static plotstyle look = [] {
        plotstyle s;
        s.init(0);
        return s;
    }();
    d.set_style(&look);
    d.select_list(drawing::plot_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_textcolor(d.color_index(palette_color::black));
    d.set_font(0, 30, 0, 0);
    d.set_textcenter(.5, 0);
    d.text_at(.5, .96, title);
    d.select_list(drawing::label_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_font(1, 45, 0, 0);
    d.set_textcenter(0, .5);
    for (int32_t i = 0; i < 5; ++i) {
        // The five rows sit at .9, .8, .7, .6 and .5. Each box is .06 high, which leaves .04
        // between neighbours.
        double y = .9 - .1 * i;
        d.set_color(uint8_t(default_palette().spectrum_color(1 + 12 * i)));
        d.rect_fill({.05, y - .03, .2, y + .03, 0, 0});
        d.text_at(.25, y, ("level " + std::to_string(i)).c_str());
    }
    d.select_list(drawing::grid_list);
}

// The corners are in the picture's own coordinates, so the scale must be set first; the callers
// pass the same corners to set_scale.
void axes(drawing &d, double x0, double y0, double x1, double y1) {
    d.set_color(d.color_index(palette_color::black));
    d.rect({x0, y0, x1, y1, 0, 0});
    d.set_font(0, 45, 0, 0);
    d.set_textcenter(.5, 1);
    for (int32_t i = 0; i <= 4; ++i) {
        // The labels are tick numbers, not coordinates: with x from -1 to 1, the tick labelled 1
        // stands at -.5.
        double x = x0 + (x1 - x0) * i / 4;
        d.line(x, y0, x, y0 + (y1 - y0) * .02);
        d.text_at(x, y0, std::to_string(i).c_str());
    }
    d.set_font(0, 45, 0, 90);
    d.set_textcenter(.5, 0);
    // The label stands outside the frame, 6 percent of its width to the left: at x = -.06 for a
    // frame from 0 to 1.
    d.text_at(x0 - (x1 - x0) * .06, (y0 + y1) / 2, "Y axis (m)");
}

// The text page must stay last, because the test that reads texts back takes the final entry. The
// pictures run only when a test calls them, after SetUp has prepared the palettes they use.
const page pages[] = {
    {"contour",
     [](drawing &d) {
         title_and_legend(d, "Contour: u (a)");
         d.set_scale(0, 0, 1, 1, 0, true);
         axes(d, 0, 0, 1, 1);
         dvector levels = values_of({.1, .3, .5, .7, .9});
         for (int32_t i = 0; i < 4; ++i)
             for (int32_t j = 0; j < 4; ++j) {
                 // The corners of one cell in a 4 by 4 grid over the unit square. The cell is
                 // split along the diagonal from b to c, which both triangles share.
                 dpoint a{i / 4.0, j / 4.0}, b{(i + 1) / 4.0, j / 4.0}, c{i / 4.0, (j + 1) / 4.0},
                     e{(i + 1) / 4.0, (j + 1) / 4.0};
                 // Runs from 0 at the origin to 1.2 at (1, 1), so the picture has values below the
                 // lowest level, .1, and above the highest, .9.
                 auto u = [](const dpoint &p) { return p.x * p.y + .2 * p.x; };
                 d.fill_triangle_bands(a, b, c, u(a), u(b), u(c), levels, false);
                 d.fill_triangle_bands(b, e, c, u(b), u(e), u(c), levels, false);
             }
         dpointvector labels;
         d.set_label_seed(7);
         dpointvector curve = points_of({{.1, .9}, {.3, .5}, {.5, .35}, {.9, .25}});
         d.curve_points(curve, labels, "B");
     }},
    {"surface",
     [](drawing &d) {
         title_and_legend(d, "Surface: u");
         d.set_box3d(box_of({0, 0, 0}, {2, 1, 1}), 0, false, false, 1.1);
         d.set_window(d.plot_range, false);
         viewpoint view;
         d.set_view(view);
         d.set_color(d.color_index(palette_color::black));
         // Draws 8 of the box's 12 edges: the closed loop through corners 0 to 3, and the edge
         // from each of these to its partner four places on. For k = 3 the edges are 3 to 0 and 3
         // to 7.
         for (int32_t k = 0; k < 4; ++k) {
             d.line3(d.corners[k], d.corners[(k + 1) % 4]);
             d.line3(d.corners[k], d.corners[k + 4]);
         }
         d.set_font(0, 45, 0, 0);
         d.text3_at({2, 0, 0}, "X");
         d.text3_at({0, 1, 0}, "Y");
         for (int32_t i = 0; i <= 8; ++i) {
             dpoint3vector line;
             line.create(0, 17);
             for (int32_t j = 0; j <= 16; ++j) {
                 double x = 2.0 * j / 16, y = i / 8.0;
                 // The height stays between .1 and .9, inside the box's range of 0 to 1.
                 line.append({x, y, .5 + .4 * std::sin(x * 3) * std::cos(y * 2)});
             }
             d.polyline3(line);
         }
         d.set_color(d.color_index(palette_color::gray75));
         d.rect3_fill({0, 0, 0}, {2, 1, 0});
     }},
    {"elevation",
     [](drawing &d) {
         title_and_legend(d, "Elevation: u from (0,0) to (1,1)");
         d.set_scale(0, -1, 1, 1, 0, false);
         axes(d, 0, -1, 1, 1);
         dvector x, y;
         x.create(0, 50);
         y.create(0, 50);
         for (int32_t i = 0; i < 50; ++i) {
             // Dividing by 49 puts the last of the 50 points exactly at x = 1, so the curve covers
             // one full sine period.
             x.append(i / 49.0);
             y.append(std::sin(i / 49.0 * 2 * std::numbers::pi));
         }
         dpointvector labels;
         d.set_color(d.color_index(palette_color::red));
         d.curve_xy(x, y, labels, "A");
         // The range covers x from 0 to .5 and y from 0 to 1, so the next line runs across its
         // right edge halfway along.
         d.clip_range({0, 0, .5, 1, 0, 0});
         d.line(0, .5, 1, .5);
         // The line at y = -.5 lies wholly outside the clip range, so the range has to be lifted
         // first.
         d.unclip();
         d.line(0, -.5, 1, -.5);
     }},
    {"vector",
     [](drawing &d) {
         title_and_legend(d, "Vector: (u, v)");
         d.set_scale(0, 0, 1, 1, 0, true);
         axes(d, 0, 0, 1, 1);
         d.set_color(d.color_index(palette_color::blue));
         for (int32_t i = 1; i < 6; ++i)
             for (int32_t j = 1; j < 6; ++j) {
                 dpoint p{i / 6.0, j / 6.0};
                 // The tips are at most .08 away from points between 1/6 and 5/6 in each
                 // direction, so they stay within about .087 to .913, inside the frame.
                 d.arrow_to(p, {p.x + .08 * std::cos(i), p.y + .08 * std::sin(j)}, .3);
             }
     }},
    {"grid",
     [](drawing &d) {
         title_and_legend(d, "Grid#1");
         d.set_scale(-1, -1, 1, 1, 0, true);
         axes(d, -1, -1, 1, 1);
         uint8_t edge = d.color_index(palette_color::black);
         for (int32_t i = 0; i < 6; ++i)
             for (int32_t j = 0; j < 6; ++j) {
                 // Six cells of side 1/3 fill the range from -1 to 1; the last one starts at 2/3
                 // and ends at 1.
                 double x = -1 + i / 3.0, y = -1 + j / 3.0, h = 1 / 3.0;
                 d.fill_triangle({x, y}, {x + h, y}, {x, y + h},
                                 uint8_t(default_palette().grey_color(1 + i + j)), edge);
                 d.fill_triangle({x + h, y}, {x + h, y + h}, {x, y + h},
                                 uint8_t(default_palette().spectrum_color(1 + 5 * i + j)), edge);
             }
         d.ellipse({-.5, -.5, .5, .5, 0, 0});
         d.arc({-.5, -.5, .5, .5, 0, 0}, 0, 1);
     }},
    {"history",
     [](drawing &d) {
         title_and_legend(d, "History: energy");
         // Both lower bounds are above zero, as a logarithmic axis needs. The same 3 is passed to
         // the frame and the labels below, which must agree with this scale.
         d.set_scale(1, 1e-6, 100, 1, 3, false);
         d.set_color(d.color_index(palette_color::black));
         d.rect_log({1, 1e-6}, {100, 1}, 3);
         d.set_font(0, 45, 0, 0);
         d.set_textcenter(.5, 1);
         for (double t : {1.0, 10.0, 100.0})
             d.text_log(t, 1e-6, std::to_string(int(t)).c_str(), 3);
         dvector t, e;
         bvector flags;
         t.create(0, 30);
         e.create(0, 30);
         flags.create(0, 30);
         for (int32_t i = 1; i <= 30; ++i) {
             // Time runs evenly from 1 to 100 over the 30 points, while the energy falls from
             // about .67 to about 6e-6, still above the lower bound of 1e-6.
             t.append(1 + 99.0 * (i - 1) / 29);
             e.append(std::exp(-i * .4));
             // One zero flag, at the fifteenth point, puts the masked point inside the curve and
             // not at an end.
             flags.append(i == 15 ? 0 : 1);
         }
         dpointvector labels;
         d.curve_masked(t, e, labels, "E", flags);
     }},
    {"text",
     [](drawing &d) {
         title_and_legend(d, "a(b)c\\d");
         d.set_window_xy(0, 0, 1, 1, false);
         d.set_textcolor(d.color_index(palette_color::magenta));
         d.set_font(0, 20, 0, 0);
         d.set_textcenter(.5, .5);
         d.text_at(.5, .6, "a(b)c\\d");
         d.set_font(1, 20, 4, 30);
         // The byte e9 is é in Latin-1; the test that reads the texts back expects it as the UTF-8
         // pair c3 a9.
         d.text_at(.5, .3, "caf\xe9");
         d.set_font(0, 20, 0, 0);
         d.text_at(.5, .15, "WARM-UP e-2");
     }},
};

// GoogleTest builds a new fixture object for each test, so each has its own folder member. SetUp
// runs before the test body, so the GUI and the palettes are ready before the first drawing is
// made.
struct ExportReaders : ::testing::Test {
    temp_folder folder;
    void SetUp() override {
        ensure_gui();
        ensure_palettes();
    }

    // The page drawn into a drawing of its own, its lists published.
    static void draw(drawing &d, const page &p) {
        // The picture must be complete before the swap, since the exports work from the published
        // lists.
        p.picture(d);
        d.pages->swap();
    }
};

// Every page reads without an error, and everything it paints lies inside the page's
// stated box.
TEST_F(ExportReaders, GhostscriptReadsEveryPageInsideItsBox) {
    std::string gs = program("gs");
    ASSERT_FALSE(gs.empty()) << "ghostscript (gs) is not installed: run scripts/deps.sh";
    for (const page &p : pages) {
        // A new drawing for each page keeps the lists and settings of one page out of the next.
        drawing d;
        draw(d, p);
        std::string name = folder.file(p.name);
        // The name goes in without an ending, and the file is then read as name.eps. A null result
        // means success.
        ASSERT_EQ(d.exportplot(name.c_str(), 5, 1000, 1), nullptr) << p.name;
        // The bbox device paints nothing and reports the extent of the marks on standard error,
        // which run captures. The batch options make Ghostscript exit instead of waiting for
        // input.
        run_result r = run(shell_quoted(gs) + " -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox " +
                           shell_quoted(name + ".eps"));
        EXPECT_EQ(r.status, 0) << p.name << ":\n" << r.output;
        EXPECT_EQ(r.output.find("Error"), std::string::npos) << p.name << ":\n" << r.output;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The device also prints a %%HiResBoundingBox line; searching with the percent signs in
        // front finds only the line with whole numbers.
        size_t at = r.output.find("%%BoundingBox:");
        ASSERT_NE(at, std::string::npos) << p.name << ":\n" << r.output;
        // In a scanf format %% matches one percent sign, so four are needed for the two in the
        // output.
        ASSERT_EQ(sscanf(r.output.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1),
                  4);
        // The limits describe a box of 720 by 540 points that starts 36 points from the left and
        // bottom: 36 + 720 = 756 and 36 + 540 = 576.
        EXPECT_GE(x0, 36) << p.name;
        EXPECT_GE(y0, 36) << p.name;
        EXPECT_LE(x1, 756) << p.name;
        EXPECT_LE(y1, 576) << p.name;
        EXPECT_GT(x1 - x0, 300) << p.name; // the page holds its picture, not a speck
        EXPECT_GT(y1 - y0, 200) << p.name;
    }
}

// The texts come out as they were written: the delimiters escaped, the Latin-1 letter shown.
TEST_F(ExportReaders, GhostscriptReadsTheTextsBack) {
    std::string gs = program("gs");
    ASSERT_FALSE(gs.empty()) << "ghostscript (gs) is not installed: run scripts/deps.sh";
    drawing d;
    // Takes the last entry of the table, which has to be the text page.
    draw(d, pages[std::size(pages) - 1]);
    std::string name = folder.file("text");
    ASSERT_EQ(d.exportplot(name.c_str(), 5, 1000, 1), nullptr);
    // The txtwrite device extracts the page's text, and "-o -" sends it to standard output, where
    // run picks it up.
    run_result r = run(shell_quoted(gs) + " -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=txtwrite -o - " +
                       shell_quoted(name + ".eps"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("a(b)c\\d"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("caf\xc3\xa9"), std::string::npos) << r.output; // UTF-8 out
    // This is the legend's last row, so finding it shows that the label list reached the file
    // along with the picture.
    EXPECT_NE(r.output.find("level 4"), std::string::npos) << r.output;
    // A hyphen is a hyphen, not the minus sign (U+2212) of the font's Latin-1 encoding.
    EXPECT_NE(r.output.find("WARM-UP e-2"), std::string::npos) << r.output;
}

// The rows of a grey picture that hold ink (a pixel darker than mid-grey) between the
// columns, as runs of rows: first and last row of each.
std::vector<std::pair<int, int>> inked_rows(const QImage &picture, int from_column) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < picture.height(); ++y) {
        bool ink = false;
        for (int x = from_column; x < picture.width() && !ink; ++x)
            ink = qGray(picture.pixel(x, y)) < 128;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

// The date of a page and the program's name under it, placed as the page labels place them:
// the name hangs from the date's baseline and keeps a gap under it, where it touched the date.
TEST_F(ExportReaders, GhostscriptShowsTheLineHangingUnderTheDateApart) {
    std::string gs = program("gs");
    ASSERT_FALSE(gs.empty()) << "ghostscript (gs) is not installed: run scripts/deps.sh";
    drawing d;
    d.select_list(drawing::plot_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_textcolor(d.color_index(palette_color::black));
    // Used for the font and again for the expected gap below, so the two cannot drift apart.
    constexpr int32_t size = 40;
    d.set_font(0, size, 0, 0);
    d.set_textcenter(1, 0);
    d.text_at(.97, .95, "18:20:24 12/15/26");
    // Both texts are anchored at the same point. Only the vertical centering changes, from 0 to 1,
    // which puts the date above the point and the name below it.
    d.set_textcenter(1, 1);
    d.text_at(.97, .95, "Tervane 6.36s");
    d.pages->swap();
    std::string name = folder.file("labels");
    ASSERT_EQ(d.exportplot(name.c_str(), 5, 1000, 1), nullptr);
    // The page's 720 points at 4 pixels a point.
    std::string picture = name + ".png";
    // 288 dots per inch is 4 pixels for each of the 72 points in an inch. EPSCrop cuts the picture
    // to the stated box, so 720 by 540 points become the 2880 by 2160 pixels checked below.
    run_result r =
        run(shell_quoted(gs) + " -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop -r288 " +
            "-sDEVICE=pnggray -o " + shell_quoted(picture) + " " + shell_quoted(name + ".eps"));
    ASSERT_EQ(r.status, 0) << r.output;
    QImage page(QString::fromStdString(picture));
    ASSERT_EQ(page.size(), QSize(2880, 2160));
    const std::vector<std::pair<int, int>> lines = inked_rows(page, page.width() / 2);
    // Lines that touch would merge into one run and fail here. The check also has to stop the
    // test, because both entries are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    // A line's type is a fortieth of the page's height; the gap between the date's lowest ink
    // and the name's highest is an eighth of that at least (about a sixth on screen).
    const double em = 2160.0 / size;
    // The subtraction counts the blank rows between the runs: with the date ending at row 100 and
    // the name starting at 108 there are 7. An em is 54 pixels here, so the limit is 6.75 and 7
    // rows pass where 6 fail.
    EXPECT_GE(lines[1].first - lines[0].second - 1, em / 8)
        << "date " << lines[0].first << ".." << lines[0].second << ", name " << lines[1].first
        << ".." << lines[1].second;
}

// Takes another route than the EPS tests: the published lists go straight to a replayer of the
// test's own, with the picture's width and height given.
TEST_F(ExportReaders, PngcheckAcceptsThePngExports) {
    std::string pngcheck = program("pngcheck");
    ASSERT_FALSE(pngcheck.empty()) << "pngcheck is not installed: run scripts/deps.sh";
    for (const page &p : pages) {
        drawing d;
        draw(d, p);
        qplaylist replayer(6);
        std::string name = folder.file(p.name);
        ASSERT_EQ(replayer.exporteps(bstring(name.c_str()), 1, 1000, 750, d.pages->PlotList,
                                     d.pages->GridList, d.pages->LabelList),
                  nullptr);
        run_result r = run(shell_quoted(pngcheck) + " " + shell_quoted(name + ".png"));
        EXPECT_EQ(r.status, 0) << p.name << ":\n" << r.output;
        EXPECT_NE(r.output.find("OK:"), std::string::npos) << r.output;
        // pngcheck prints the dimensions it read from the file, so this confirms that the
        // requested 1000 by 750 reached the PNG header.
        EXPECT_NE(r.output.find("(1000x750,"), std::string::npos) << r.output;
    }
}

} // namespace
