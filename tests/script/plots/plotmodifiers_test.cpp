/*
 * Checks what the modifiers after a plot statement do to its records. The modified helper parses
 * one statement with its modifiers and returns plot record 1; settings of the drawing are read
 * from that record, and those of the plotting grid, such as points, zoom, frame and VS axes, from
 * mesh(1). Error cases go through modifier_error or plot_error and compare the message with its
 * line and column. Each call parses a new script, so what one call set does not carry over to the
 * next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "script/plots/plotfixture.h"

namespace {

using namespace plottest;
using strings = std::vector<std::string>;

class modifiers : public plots {
protected:
    // The record of "PLOTS <head> <modifiers>" in a problem of u, v and an array a.
    plotrec &modified(const std::string &head, const std::string &modifiers) {
        // The reference returned belongs to the record of this parse. The next call makes a fresh
        // one, so callers take the reference again each time instead of keeping an old one.
        plots_of("VARIABLES u v a = ARRAY[2]\nDEFINITIONS arr = ARRAY(1, 2, 3) m = MATRIX((1, 2), "
                 "(3, 4))",
                 "PLOTS " + head + " " + modifiers);
        return plot(1);
    }
    std::string modifier_error(const std::string &statement) {
        return plot_error("VARIABLES u v a = ARRAY[2]\nDEFINITIONS arr = ARRAY(1, 2, 3) m = "
                          "MATRIX((1, 2), (3, 4))",
                          "PLOTS " + statement);
    }
};

// Three heads are needed because some modifiers depend on the kind of plot: LOG picks another axis
// for an elevation than for a contour, and region painting takes effect on a grid alone.
const char *const contour = "CONTOUR(u)";
const char *const elevation = "ELEVATION(u) FROM (0,0) TO (1,0)";
const char *const grid = "GRID(x, y)";

// Named modifiers, in any letter case, on the field they set.
TEST_F(modifiers, NamedModifiersSetTheirFields) {
    // In log_axes each axis has a bit, 1, 2 and 4 in the order the names spell them, so LOGLINLOG
    // is 1 + 4 = 5. LOG and LINLOG mark the axis of the plotted value, the third for a contour (4)
    // and the second for an elevation (2). Where two modifiers set the same field the later one
    // decides: LOG LINLIN ends at 0.
    struct named {
        const char *head;
        const char *modifiers;
        uint8_t plotrec::*field;
        int32_t value;
    } cases[] = {
        {contour, "INTEGRATE", &plotrec::integrate, 1},
        {contour, "mesh", &plotrec::mesh, 1},
        {contour, "Norm", &plotrec::norm, 1},
        {contour, "DROPOUT", &plotrec::dropout, 1},
        {contour, "NOTIPS", &plotrec::notips, 1},
        {contour, "PAINTED", &plotrec::paint, 1},
        {contour, "PAINT", &plotrec::paint, 1},
        {contour, "PAINT NOPAINT", &plotrec::paint, 0},
        {contour, "NOLINES", &plotrec::nolines, 1},
        {contour, "NOHEADER", &plotrec::noheader, 1},
        {contour, "MERGE NOMERGE", &plotrec::merge, 0},
        {contour, "NOMERGE MERGE", &plotrec::merge, 1},
        {contour, "NOMINMAX", &plotrec::show_minmax, 0},
        {contour, "NOTAGS", &plotrec::notags, 1},
        {contour, "TRACE", &plotrec::traces, 1},
        {contour, "traces", &plotrec::traces, 1},
        {contour, "AREA_INTEGRATE", &plotrec::integrate_surface, 0},
        {contour, "LINE_INTEGRATE", &plotrec::integrate, 1},
        {contour, "SURF_INTEGRATE", &plotrec::integrate_surface, 1},
        {contour, "VOL_INTEGRATE", &plotrec::integrate, 1},
        {contour, "LOG", &plotrec::log_axes, 4},
        {contour, "linlog", &plotrec::log_axes, 4},
        {elevation, "LOG", &plotrec::log_axes, 2},
        {elevation, "LINLOG", &plotrec::log_axes, 2},
        {contour, "LOGLOG", &plotrec::log_axes, 7},
        {elevation, "LOGLOG", &plotrec::log_axes, 7},
        {contour, "LOG LINLIN", &plotrec::log_axes, 0},
        {contour, "LOGLIN", &plotrec::log_axes, 1},
        {contour, "LINLINLIN", &plotrec::log_axes, 0},
        {contour, "LINLINLOG", &plotrec::log_axes, 4},
        {contour, "LINLOGLIN", &plotrec::log_axes, 2},
        {contour, "LINLOGLOG", &plotrec::log_axes, 6},
        {contour, "LOGLINLIN", &plotrec::log_axes, 1},
        {contour, "LOGLINLOG", &plotrec::log_axes, 5},
        {contour, "LOGLOGLIN", &plotrec::log_axes, 3},
        {contour, "LOGLOGLOG", &plotrec::log_axes, 7},
        // Region painting is for grid plots only.
        {contour, "PAINTREGIONS", &plotrec::paint_regions, 0},
        {contour, "PAINTREGIONS", &plotrec::paint, 0},
        {grid, "PAINTREGIONS", &plotrec::paint_regions, 1},
        {grid, "NOPAINT PAINTREGIONS", &plotrec::paint, 1},
        {grid, "PAINTREGIONS PAINTMATERIALS", &plotrec::paint_regions, 0},
        {grid, "NOPAINT PAINTMATERIALS", &plotrec::paint, 1},
        {contour, "PRINT", &plotrec::print, 1},
        {contour, "EXPORT", &plotrec::print, 1},
        {contour, "PRINTONLY", &plotrec::print_only, 1},
        {contour, "PRINTONLY", &plotrec::print, 1},
    };
    for (const named &c : cases) {
        plotrec *p = &modified(c.head, c.modifiers);
        EXPECT_EQ(p->*c.field, c.value) << c.head << " " << c.modifiers;
    }
    // AREA_INTEGRATE leaves integrate_surface at 0 but still asks for an integral, which the table
    // above does not show.
    EXPECT_EQ(modified(contour, "AREA_INTEGRATE").integrate, 1);
    EXPECT_EQ(modified(grid, "PAINTREGIONS").paint_regions, 1);
    // The flag is held in the plot record and in its mesh record, and the two must agree in each
    // case, also when PAINTMATERIALS takes it back or a contour ignores it.
    EXPECT_EQ(mesh(1).paint_regions, 1);
    EXPECT_EQ(modified(grid, "PAINTREGIONS PAINTMATERIALS").paint_regions, 0);
    EXPECT_EQ(mesh(1).paint_regions, 0);
    EXPECT_EQ(modified(contour, "PAINTREGIONS").paint_regions, 0);
    EXPECT_EQ(mesh(1).paint_regions, 0);

    // MONO and GRAY give the same mode, and a later colour word replaces an earlier one.
    const struct {
        const char *modifiers;
        int32_t mode;
    } colours[] = {{"MONO", colour_grey},
                   {"gray", colour_grey},
                   {"BLACK", colour_black},
                   {"BLACK MONO", colour_grey}};
    for (const auto &c : colours)
        EXPECT_EQ(modified(contour, c.modifiers).colour_mode, c.mode) << c.modifiers;
}

// Pictures: the size and option pair of each format.
TEST_F(modifiers, PictureFormatsTakeASizeAndAnOption) {
    // A single number in brackets is the size, and the option is then 1. A bare name such as XPM
    // gives size 1024 and leaves the option at its starting 0. Sizes may be constant expressions,
    // as 300 + 1 shows.
    plotrec *p = &modified(contour, "PNG(800) bmp(640, 2) XPM EPS(300 + 1, 0) EMF PPM(2)");
    EXPECT_EQ(p->png_size, 800);
    EXPECT_EQ(p->png_option, 1);
    EXPECT_EQ(p->bmp_size, 640);
    EXPECT_EQ(p->bmp_option, 2);
    EXPECT_EQ(p->xpm_size, 1024);
    EXPECT_EQ(p->xpm_option, 0);
    EXPECT_EQ(p->eps_size, 301);
    EXPECT_EQ(p->eps_option, 0);
    EXPECT_EQ(p->emf_size, 1024);
    EXPECT_EQ(p->ppm_size, 2);
    EXPECT_EQ(p->ppm_option, 1);
    // PNG alone sets the size and leaves the option as it was.
    p = &modified(contour, "PNG(800, 3) PNG");
    EXPECT_EQ(p->png_size, 1024);
    EXPECT_EQ(p->png_option, 3);
    // A size beyond the 16-bit field is held at its largest; a negative one is no picture.
    p = &modified(contour, "PNG(1e9) BMP(-5)");
    EXPECT_EQ(p->png_size, 65535);
    EXPECT_EQ(p->bmp_size, 0);
}

TEST_F(modifiers, LogValuesLevelsAndPoints) {
    // The number in brackets is kept as log_limit; the axis is chosen as for LOG without it.
    plotrec *p = &modified(contour, "LOG(3)");
    EXPECT_EQ(p->log_axes, 4);
    EXPECT_EQ(p->log_limit, 3);
    EXPECT_EQ(modified(elevation, "LOG(5)").log_axes, 2);

    p = &modified(contour, "CONTOURS = 20 penwidth = 3");
    EXPECT_EQ(p->contours, 20);
    EXPECT_EQ(p->penwidth, 3);

    // A second LEVELS adds to the list instead of replacing it, and an entry may be an expression:
    // 2*2 is stored as 4.
    p = &modified(contour, "LEVELS = 0.5, 1, 2*2 LEVELS 9");
    EXPECT_EQ(std::vector<double>(p->levels.begin(), p->levels.end()),
              (std::vector<double>{0.5, 1, 4, 9}));

    // Counts go to the mesh record. Directions not given stay 0, and a fraction is cut off, so
    // 40.9 becomes 40.
    const struct {
        const char *modifiers;
        int32_t points[3];
    } samples[] = {{"POINTS = 20", {20, 0, 0}},
                   {"POINTS = (20)", {20, 0, 0}},
                   {"POINTS = (20, 30)", {20, 30, 0}},
                   {"POINTS = (20, 30, 40.9)", {20, 30, 40}}};
    for (const auto &c : samples) {
        modified(contour, c.modifiers);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(mesh(1).points[k], c.points[k]) << c.modifiers << " " << k;
    }
}

TEST_F(modifiers, PrintFileFormatAndTitle) {
    plotrec *p = &modified(contour, "PRINT(30) FILE = 'out.txt' FORMAT '#x#r#1' AS 'Heat'");
    EXPECT_EQ(p->print, 1);
    // One number serves the first two directions and leaves the third at 0; EXPORT(10, 20) below
    // sets the two apart.
    EXPECT_EQ(p->print_points, 30);
    EXPECT_EQ(p->print_points2, 30);
    EXPECT_EQ(p->print_points3, 0);
    EXPECT_STREQ(p->file_name.text, "out.txt");
    EXPECT_EQ(p->has_file, 1);
    EXPECT_STREQ(p->format.text, "#x#r#1");
    EXPECT_EQ(p->has_format, 1);
    EXPECT_EQ(p->format_locator.line, 4);
    EXPECT_EQ(p->format_locator.column, 60);
    EXPECT_EQ(texts(p->labels), strings{"Heat"});

    p = &modified(contour, "EXPORT(10, 20)");
    EXPECT_EQ(p->print_points, 10);
    EXPECT_EQ(p->print_points2, 20);
    // FILE needs something to write: a print, a picture or an export.
    EXPECT_EQ(modified(contour, "PNG FILE 'p'").has_file, 1);
    EXPECT_EQ(modified("TABLE(u)", "FILE 't'").has_file, 1);
    // A title by name: the name itself, or the text of a string parameter.
    plots_of(
        "VARIABLES u\nDEFINITIONS caption = 'Flux'",
        "PLOTS CONTOUR(u) AS heading CONTOUR(u) AS caption CONTOUR(u) ON REGION 1 AS 'x' + 'y'");
    // No parameter is called heading, so the name itself becomes the title, in upper case. For
    // caption the text of the parameter is taken.
    EXPECT_EQ(texts(plot(1).labels), strings{"HEADING"});
    EXPECT_EQ(texts(plot(2).labels), strings{"Flux"});
    // The title comes first and the ON clause after it, although the script has them the other way
    // round. The two strings joined by + make one title.
    EXPECT_EQ(texts(plot(3).labels), (strings{"xy", "ON REGION 1"}));
}

TEST_F(modifiers, VsGivesTheAxesOfArrayPlots) {
    // An array axis makes this an array plot, and the plot record and the mesh record each carry a
    // flag for it. The caption is the source text, while the tree is kept unevaluated.
    plotrec *p = &modified("ELEVATION(arr)", "VS arr*2");
    EXPECT_EQ(form(mesh(1).vs_exprs[0]), "mulop(arrayref[1]:ARR,2)");
    EXPECT_STREQ(mesh(1).vs_captions[0].text, "arr*2");
    EXPECT_EQ(mesh(1).vs_exprs[1], nullptr);
    EXPECT_EQ(p->array_plot, 1);
    EXPECT_EQ(mesh(1).array_grid, 1);
    // The clauses fill the two axis slots in order. The extra space after VERSUS must not get into
    // the caption.
    modified(contour, "VS arr VERSUS  arr*2");
    EXPECT_EQ(form(mesh(1).vs_exprs[0]), "arrayref[1]:ARR");
    EXPECT_STREQ(mesh(1).vs_captions[0].text, "arr");
    EXPECT_EQ(form(mesh(1).vs_exprs[1]), "mulop(arrayref[1]:ARR,2)");
    EXPECT_STREQ(mesh(1).vs_captions[1].text, "arr*2");
    // A scalar axis changes nothing.
    modified(contour, "VS x");
    EXPECT_EQ(mesh(1).vs_exprs[0], nullptr);
}

TEST_F(modifiers, ZoomFrameAndViews) {
    // A caption starts after the clause before it.
    for (const char *before : {"LEVELS = 1, 2", "POINTS = (5, 6)", "RANGE(0, 1)", "LOG", "PNG(5)"})
        EXPECT_EQ(texts(modified(contour, std::string(before) + " ZOOM(0, 0, 1, 1)").labels),
                  (strings{"u", "ZOOM(0, 0, 1, 1)"}))
            << before;

    // The bare ZOOM that follows must not disturb the first one: its expressions, its position and
    // its single caption all remain.
    plotrec *p = &modified(contour, "ZOOM(0.1, 0.2, 0.5, x) ZOOM");
    plotbase &m = mesh(1);
    EXPECT_EQ(m.zoom, 1);
    EXPECT_EQ(m.zoom_only, 1);
    EXPECT_EQ(m.auto_bounds, 0);
    // The six slots are two groups of three. Four arguments fill the first two of each group, so
    // 0.5 goes to the fourth slot and the third and sixth stay null, shown as _. Six arguments
    // fill the slots in order.
    const strings zoom2 = {"0.1", "0.2", "_", "0.5", "xcoord[1]:X", "_"};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(form(m.zoom_exprs[k]), zoom2[k]) << k;
    // The column just after the first ZOOM, which fills columns 18 to 21.
    EXPECT_EQ(m.zoom_locator.column, 22);
    EXPECT_EQ(texts(p->labels), (strings{"u", "ZOOM(0.1, 0.2, 0.5, x)"}));

    modified(contour, "ZOOM(1, 2, 3, 4, 5, 6)");
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(form(mesh(1).zoom_exprs[k]), std::to_string(k + 1)) << k;

    modified(contour, "FRAME(0, 0, 1, 2)");
    // A frame is given as a corner and extents but stored as low and high bounds. With four
    // arguments the third direction is left practically open, from -1e300 to 1e300.
    const double frame2[6] = {0, 0, -1e300, 1, 2, 1e300};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(mesh(1).frame[k], frame2[k]) << k;
    EXPECT_EQ(mesh(1).framed, 1);
    modified(contour, "FRAME(1, 2, 3, 4, 5, 6)");
    // The upper bounds are sums: 1 + 4 = 5, 2 + 5 = 7 and 3 + 6 = 9.
    const double frame3[6] = {1, 2, 3, 5, 7, 9};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(mesh(1).frame[k], frame3[k]) << k;

    constexpr double degree = std::numbers::pi / 180;
    // Two arguments are the polar angle and the azimuth, with the factor at 3. With three, the
    // factor comes first and moves the angles along. Angles are read in degrees and stored in
    // radians, and writing DEGREES after one does not convert it a second time.
    p = &modified("SURFACE(u)", "VIEWANGLE(30, 45)");
    EXPECT_EQ(p->view.mode, viewpoint::angles_given);
    EXPECT_EQ(p->view.factor, 3.0);
    EXPECT_DOUBLE_EQ(p->view.polar, 30 * degree);
    EXPECT_DOUBLE_EQ(p->view.azimuth, 45 * degree);
    p = &modified("SURFACE(u)", "VIEWANGLE(5, 30, 50 DEGREES)");
    EXPECT_EQ(p->view.factor, 5.0);
    EXPECT_DOUBLE_EQ(p->view.azimuth, 50 * degree);
    p = &modified("SURFACE(u)", "VIEWPOINT(1, 2, 30)");
    EXPECT_EQ(p->view.mode, viewpoint::elevation_given);
    EXPECT_EQ(p->view.x, 1);
    EXPECT_EQ(p->view.y, 2);
    // The elevation is measured up from the horizontal but stored as the angle from the vertical:
    // 30 degrees becomes 90 - 30 = 60 degrees.
    EXPECT_DOUBLE_EQ(p->view.polar, std::numbers::pi / 2 - 30 * degree);

    // The SELECT forms set the problem's default view.
    plots_of("SELECT VIEWANGLE(20, 40, 4 DEGREES)\nVARIABLES u", "");
    // SELECT sorts its arguments as the modifier does: with three numbers 20 is the factor, and
    // with two it is the polar angle and the factor is 3.
    EXPECT_EQ(record().view.mode, viewpoint::angles_given);
    EXPECT_EQ(record().view.factor, 20.0);
    EXPECT_DOUBLE_EQ(record().view.azimuth, 4 * degree);
    plots_of("SELECT VIEWANGLE(20, 40)\nVARIABLES u", "");
    EXPECT_EQ(record().view.factor, 3.0);
    EXPECT_DOUBLE_EQ(record().view.azimuth, 40 * degree);
    plots_of("SELECT VIEWPOINT(5, 6, 10)\nVARIABLES u", "");
    EXPECT_EQ(record().view.mode, viewpoint::elevation_given);
    EXPECT_EQ(record().view.x, 5);
}

TEST_F(modifiers, RangesKeepTheirExpressions) {
    plotrec *p = &modified(contour, "RANGE(0, 1)");
    EXPECT_EQ(form(p->range_low), "0");
    EXPECT_EQ(form(p->range_high), "1");
    EXPECT_EQ(p->fixed_range, 0);
    // The second range replaces the first, and FIXED marks it. The bounds stay as trees, so -1 is
    // a negation of 1 and not a constant. The REPORT after the closing bracket must still be read
    // as a clause of its own.
    p = &modified(contour, "RANGE = (0, u) FIXED RANGE(-1, 2) REPORT u");
    EXPECT_EQ(form(p->range_low), "negateop(1)");
    EXPECT_EQ(form(p->range_high), "2");
    EXPECT_EQ(p->fixed_range, 1);
    EXPECT_EQ(texts(p->report_labels), strings{"u"});
    p = &modified(contour, "FIXED RANGE = (1, 3)");
    EXPECT_EQ(form(p->range_low), "1");
    EXPECT_EQ(p->fixed_range, 1);
}

TEST_F(modifiers, ErrorsNameTheModifier) {
    // Positions are one past the last character read. An unknown name is reported at the name even
    // when arguments follow: SHINY fills columns 18 to 22, so all three forms give 23. LOG with
    // two arguments is treated as an unknown name too. The third VS fails because a mesh has two
    // axis slots.
    struct failure {
        const char *statement;
        const char *error;
    } cases[] = {
        {"CONTOUR(u) SHINY", "Illegal Name @4:23"},
        {"CONTOUR(u) SHINY(3)", "Illegal Name @4:23"},
        {"CONTOUR(u) SHINY(3, 4)", "Illegal Name @4:23"},
        {"CONTOUR(u) LOG(3, 4)", "Illegal Name @4:21"},
        {"CONTOUR(u) WIDTH = 3", "Illegal Name @4:23"},
        {"CONTOUR(u) CONTOURS = u", "A Constant value is required @4:30"},
        {"CONTOUR(u) FILE = 'out'", "No EXPORT has been specified @4:22"},
        {"CONTOUR(u) PRINT *", "* option no longer supported.\nUse PRINT or TRANSFER @4:25"},
        {"CONTOUR(u) AT (0,0)", "This construct is not yet implemented. @4:20"},
        {"CONTOUR(u) VS a VS a VS a", "Too many VS clauses @4:32"},
        {"CONTOUR(u) VS m", "Unsupported PLOT Form @4:22"},
        {"CONTOUR(u) FRAME(0, 0, u, 1)", "A Constant value is required @4:31"},
        {"CONTOUR(u) VIEWANGLE(u, 1)", "A Constant value is required @4:29"},
    };
    for (const failure &c : cases)
        EXPECT_EQ(modifier_error(c.statement), c.error) << c.statement;
}

// A modifier of the plot mesh on an eigenvalue SUMMARY, which has none, is refused there.
TEST_F(modifiers, EigenvalueSummaryTakesNoPlotMeshModifiers) {
    const char *eigen = "SELECT MODES = 2\nVARIABLES u";
    // The second case has a contour before the summary: its mesh must not be taken for the
    // summary's, so ZOOM is refused there as well. Each position is just after the keyword or, for
    // the ON forms, further inside the clause.
    struct failure {
        const char *statements;
        const char *error;
    } cases[] = {
        {"PLOTS SUMMARY POINTS = 20", "Illegal PLOT Qualifier @4:21"},
        {"PLOTS CONTOUR(u) SUMMARY ZOOM(0, 0, 1, 1)", "Illegal PLOT Qualifier @4:30"},
        {"PLOTS SUMMARY FRAME(0, 0, 1, 1)", "Illegal PLOT Qualifier @4:20"},
        {"PLOTS SUMMARY ON REGION 1", "Illegal PLOT Qualifier @4:26"},
        {"PLOTS SUMMARY ON x = 0", "Illegal PLOT Qualifier @4:23"},
        {"PLOTS SUMMARY VS a", "Illegal PLOT Qualifier @4:19"},
    };
    for (const failure &c : cases)
        EXPECT_EQ(plot_error(std::string(eigen) + " a = ARRAY[2]", c.statements), c.error)
            << c.statements;
    // Modifiers of the record itself apply.
    plots_of(eigen, "PLOTS SUMMARY NOHEADER AS 'Eigen' PNG(300) REPORT 'a'");
    // This summary is reached through eigen_summary and not through the numbered plot records.
    const plotrec &summary = *record().eigen_summary;
    EXPECT_EQ(summary.noheader, 1);
    EXPECT_EQ(texts(summary.labels), strings{"Eigen"});
    EXPECT_EQ(summary.png_size, 300);
    EXPECT_EQ(texts(summary.report_labels), strings{"a"});
    // A report of plain text has a caption but no expression to evaluate.
    EXPECT_EQ(summary.report_values[1], nullptr);
}

} // namespace
