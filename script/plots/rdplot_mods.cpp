/*
 * Turns the modifiers that follow a plot or history into settings. Plain words go through the
 * table named_modifiers, whose rows point at the fields to set; words with values go through
 * picture_formats or a handler of their own. Record and mesh are looked up as the current ones, so
 * the statement must have been opened before its modifiers run. Counts, levels, frames and views
 * are evaluated at once, while zoom windows, ranges and VS axes are stored as trees. Where two
 * modifiers write the same field the later one stands, but levels accumulate.
 */
#include <cstring>
#include <strings.h>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "script/parsevector.h"
#include "script/pdegrammar.h"
#include "script/plots/rdplot.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"

// The modifiers of a plot or history statement: each sets fields of the statement's plot record
// or of its plot mesh, and leaves the location of its last symbol in its result.

namespace {

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// Frees the old tree before storing the new one, so a modifier given twice keeps the second
// without losing the memory of the first.
void replace_tree(tree *&slot, tree *node) {
    trees::destroy_tree(slot);
    slot = node;
}

const char *name_of(const parsevalue &identifier) {
    const idrec *e = identifier.entry;
    return e && e->name.text ? e->name.text : "";
}

// Marked noreturn because callers go on to use their lookup result without a further null test.
[[noreturn]] void illegal_name(const parsevalue &identifier) {
    Thrower::parse_error(identifier.where, "Illegal Name");
}

double constant(parse_pde &r, parsevalue &value) {
    return rdexpr::constize(r, value);
}

// ---- named modifiers ---------------------------------------------------------------------

enum class effect : uint8_t {
    flags,         // one or two byte fields
    colour,        // the colour mode
    log,           // the value axis logarithmic: the second axis of a line, else the third
    picture,       // a picture of the format at the default size
    paint_regions, // grid plots only: paint by region (1) or by material (0)
};

// One plain word and what it sets, addressed by pointers to members of plotrec. Which members
// count depends on rule: field and field2 with flags, value also with colour and paint_regions,
// size with picture. The defaults let a row such as LOG give just its name and rule.
struct named_modifier {
    const char *name;
    effect rule;
    uint8_t plotrec::*field = nullptr;
    uint8_t value = 0;
    uint8_t plotrec::*field2 = nullptr;
    uint8_t value2 = 0;
    uint16_t plotrec::*size = nullptr;
};

// Used when a format is named without a size, as in PNG; PNG(n) goes to pplotmods instead.
constexpr uint16_t default_picture_size = 1024;

// Words must be unique, as find_named stops at the first match. The log_axes values add up 1, 2
// and 4 for the first, second and third axis: LOGLINLOG is 1 + 4 = 5. Plain INTEGRATE leaves
// integrate_surface as it was, while the AREA, LINE, SURF and VOL forms set it.
const named_modifier named_modifiers[] = {
    {"INTEGRATE", effect::flags, &plotrec::integrate, 1},
    {"MONO", effect::colour, nullptr, 1},
    {"GRAY", effect::colour, nullptr, 1},
    {"BLACK", effect::colour, nullptr, 2},
    {"MESH", effect::flags, &plotrec::mesh, 1},
    {"NORM", effect::flags, &plotrec::norm, 1},
    {"DROPOUT", effect::flags, &plotrec::dropout, 1},
    {"NOTIPS", effect::flags, &plotrec::notips, 1},
    {"PAINTED", effect::flags, &plotrec::paint, 1},
    {"PAINT", effect::flags, &plotrec::paint, 1},
    {"NOLINES", effect::flags, &plotrec::nolines, 1},
    {"NOPAINT", effect::flags, &plotrec::paint, 0},
    {"PAINTREGIONS", effect::paint_regions, nullptr, 1},
    {"PAINTMATERIALS", effect::paint_regions, nullptr, 0},
    {"EMF", effect::picture, nullptr, 0, nullptr, 0, &plotrec::emf_size},
    {"EPS", effect::picture, nullptr, 0, nullptr, 0, &plotrec::eps_size},
    {"PNG", effect::picture, nullptr, 0, nullptr, 0, &plotrec::png_size},
    {"XPM", effect::picture, nullptr, 0, nullptr, 0, &plotrec::xpm_size},
    {"BMP", effect::picture, nullptr, 0, nullptr, 0, &plotrec::bmp_size},
    {"PPM", effect::picture, nullptr, 0, nullptr, 0, &plotrec::ppm_size},
    {"NOHEADER", effect::flags, &plotrec::noheader, 1},
    {"NOMERGE", effect::flags, &plotrec::merge, 0},
    {"NOMINMAX", effect::flags, &plotrec::show_minmax, 0},
    {"NOTAGS", effect::flags, &plotrec::notags, 1},
    {"AREA_INTEGRATE", effect::flags, &plotrec::integrate, 1, &plotrec::integrate_surface, 0},
    {"LINE_INTEGRATE", effect::flags, &plotrec::integrate, 1, &plotrec::integrate_surface, 0},
    {"SURF_INTEGRATE", effect::flags, &plotrec::integrate, 1, &plotrec::integrate_surface, 1},
    {"VOL_INTEGRATE", effect::flags, &plotrec::integrate, 1, &plotrec::integrate_surface, 1},
    {"LOG", effect::log},
    {"LINLOG", effect::log},
    // Axis by axis, first to third: LIN leaves the axis linear, LOG sets its bit.
    {"LINLIN", effect::flags, &plotrec::log_axes, 0},
    {"LOGLIN", effect::flags, &plotrec::log_axes, 1},
    {"LOGLOG", effect::flags, &plotrec::log_axes, 7},
    {"LINLINLIN", effect::flags, &plotrec::log_axes, 0},
    {"LINLINLOG", effect::flags, &plotrec::log_axes, 4},
    {"LINLOGLIN", effect::flags, &plotrec::log_axes, 2},
    {"LINLOGLOG", effect::flags, &plotrec::log_axes, 6},
    {"LOGLINLIN", effect::flags, &plotrec::log_axes, 1},
    {"LOGLINLOG", effect::flags, &plotrec::log_axes, 5},
    {"LOGLOGLIN", effect::flags, &plotrec::log_axes, 3},
    {"LOGLOGLOG", effect::flags, &plotrec::log_axes, 7},
    {"TRACE", effect::flags, &plotrec::traces, 1},
    {"TRACES", effect::flags, &plotrec::traces, 1},
};

const named_modifier *find_named(const char *name) {
    for (const named_modifier &m : named_modifiers)
        if (strcasecmp(m.name, name) == 0) return &m;
    return nullptr;
}

// The value axis of lines and histories is their second; that of the other plots their third.
void set_log_axis(plotrec &rec) {
    // Replaces the whole mask, so LOG after LOGLOG leaves one bit: 7 becomes 2 for a lineout or
    // history and 4 for other kinds.
    rec.log_axes = rec.kind == lineout || rec.kind == historyplot ? 2 : 4;
}

void apply_named(parse_pde &r, plotrec &rec, const named_modifier &m, const textlocator &where) {
    switch (m.rule) {
    case effect::flags:
        rec.*m.field = m.value;
        if (m.field2) rec.*m.field2 = m.value2;
        return;
    case effect::colour:
        rec.colour_mode = m.value;
        return;
    case effect::log:
        set_log_axis(rec);
        return;
    case effect::picture:
        rec.*m.size = default_picture_size;
        return;
    case effect::paint_regions:
        // Other kinds of plot ignore the word without an error.
        if (rec.kind != gridplot && rec.kind != gridplot3) return;
        rdplot::mesh_of(r, where).paint_regions = m.value;
        // Painting is switched on in both cases, also for PAINTMATERIALS with its value 0. The
        // choice goes into the mesh as well as the record, so the two must be kept equal.
        rec.paint = 1;
        rec.paint_regions = m.value;
        return;
    }
}

void plotmods(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotmods");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const named_modifier *m = find_named(name_of(v[1]));
    if (!m) illegal_name(v[1]);
    apply_named(r, rec, *m, v[1].where);
    v[0].where = v[1].where;
}

// ---- pictures, LOG(n) and values ---------------------------------------------------------

struct picture_format {
    const char *name;
    uint16_t plotrec::*size;
    uint16_t plotrec::*option;
};

// The bracketed forms fill both fields: name(n) stores n as the size and 1 as the option, while a
// second number is stored as the option. The plain word, handled by plotmods, sets the size alone.
const picture_format picture_formats[] = {
    {"PNG", &plotrec::png_size, &plotrec::png_option},
    {"XPM", &plotrec::xpm_size, &plotrec::xpm_option},
    {"BMP", &plotrec::bmp_size, &plotrec::bmp_option},
    {"PPM", &plotrec::ppm_size, &plotrec::ppm_option},
    {"EMF", &plotrec::emf_size, &plotrec::emf_option},
    {"EPS", &plotrec::eps_size, &plotrec::eps_option},
};

const picture_format *find_picture(const char *name) {
    for (const picture_format &f : picture_formats)
        if (strcasecmp(f.name, name) == 0) return &f;
    return nullptr;
}

// name(n): LOG with the decades of its value axis, or a picture of the size n.
void pplotmods(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pplotmods");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const char *name = name_of(v[1]);
    if (strcasecmp(name, "LOG") == 0) {
        // LOG(n) keeps n as log_limit and picks the axis by the plot's kind, as plain LOG does.
        // LOG is the one axis word accepted with a number; LINLOG(n) ends as Illegal Name.
        rec.log_limit = rdplot::whole16(constant(r, v[3]));
        set_log_axis(rec);
    } else {
        const picture_format *f = find_picture(name);
        if (!f) illegal_name(v[1]);
        rec.*f->size = rdplot::whole16(constant(r, v[3]));
        rec.*f->option = 1;
    }
    v[0].where = v[4].where;
}

void pplotmods2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pplotmods2");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const picture_format *f = find_picture(name_of(v[1]));
    if (!f) illegal_name(v[1]);
    // Both numbers are evaluated before either is stored, so an error in the second one leaves the
    // format's fields as they were.
    const uint16_t size = rdplot::whole16(constant(r, v[3]));
    const uint16_t option = rdplot::whole16(constant(r, v[4]));
    rec.*f->size = size;
    rec.*f->option = option;
    v[0].where = v[5].where;
}

// Stores a value for CONTOURS or PENWIDTH. For other names illegal_name does not return, so field
// is set by the time it is used below.
void plotvals(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotvals");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const char *name = name_of(v[1]);
    uint16_t *field = nullptr;
    if (strcasecmp(name, "CONTOURS") == 0)
        field = &rec.contours;
    else if (strcasecmp(name, "PENWIDTH") == 0)
        field = &rec.penwidth;
    else
        illegal_name(v[1]);
    *field = rdplot::whole16(constant(r, v[3]));
    v[0].where = v[3].where;
}

void plotmerge(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotmerge");
    rdplot::record_of(r, v[1].where).merge = 1;
    v[0].where = v[1].where;
}

// Appends just as nextlevel does and does not clear the list, so a second list of levels in the
// same statement adds to the first.
void startlevels(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startlevels");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    rec.levels.append(constant(r, v[1]));
    v[0].where = v[1].where;
}

void nextlevel(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextlevel");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    rec.levels.append(constant(r, v[1]));
    v[0].where = v[1].where;
}

// ---- sample counts -----------------------------------------------------------------------

void set_points(parse_pde &r, parsevalue *v, int32_t first, int32_t count) {
    plotbase &m = rdplot::mesh_of(r, v[0].where);
    int32_t points[3] = {0, 0, 0};
    // The counts are evaluated before the mesh is changed. Entries past count keep their earlier
    // values: with count 1, points[1] and points[2] of the mesh stay as they are.
    for (int32_t k = 0; k < count; ++k)
        points[k] = rdplot::whole(constant(r, v[first + k]));
    for (int32_t k = 0; k < count; ++k)
        m.points[k] = points[k];
}

void pointspec0(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pointspec0");
    set_points(r, v, 2, 1);
    v[0].where = v[2].where;
}

// In the bracketed forms the numbers start at v[3] and the closing symbol comes right after the
// last, at 3 + count: v[4] here, v[5] and v[6] in the next two.
void pointspec1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pointspec1");
    set_points(r, v, 3, 1);
    v[0].where = v[4].where;
}

void pointspec2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pointspec2");
    set_points(r, v, 3, 2);
    v[0].where = v[5].where;
}

void pointspec3(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pointspec3");
    set_points(r, v, 3, 3);
    v[0].where = v[6].where;
}

// ---- print and file output -----------------------------------------------------------------

void pronly(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::pronly");
    rdplot::record_of(r, v[0].where).print_only = 1;
}

void plotprint(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotprint");
    rdplot::record_of(r, v[1].where).print = 1;
    v[0].where = v[1].where;
}

void printstar(parse_pde &, parsevalue *v) {
    traced trace("rdplot::printstar");
    Thrower::parse_error(v[2].where, "* option no longer supported.\nUse PRINT or TRANSFER");
}

// The three numbers are positions in v. printnum passes 3 twice, so one value, say 50, fills both
// print_points and print_points2; printnum2 passes 3 and 5, skipping the symbol between the two
// values.
void print_points(parse_pde &r, parsevalue *v, int32_t first, int32_t second, int32_t last) {
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const uint16_t n = rdplot::whole16(constant(r, v[first]));
    const uint16_t m = second == first ? n : rdplot::whole16(constant(r, v[second]));
    rec.print = 1;
    rec.print_points = n;
    rec.print_points2 = m;
    rec.print_points3 = 0;
    v[0].where = v[last].where;
}

void printnum(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::printnum");
    print_points(r, v, 3, 3, 4);
}

void printnum2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::printnum2");
    print_points(r, v, 3, 5, 6);
}

void printfile(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::printfile");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    const int32_t pictures =
        rec.png_size + rec.bmp_size + rec.xpm_size + rec.ppm_size + rec.emf_size + rec.eps_size;
    // A file name needs something to write, so a print or picture modifier must come before it in
    // the statement; an export kind is enough by itself.
    if (!rec.print && pictures == 0 && !rec.is_export())
        Thrower::parse_error(v[1].where, "No EXPORT has been specified");
    rec.file_name.release();
    rec.file_name.move(v[2].string);
    rec.has_file = 1;
    v[0].where = v[2].where;
}

void printformat(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::printformat");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    rec.format.release();
    rec.format.move(v[2].string);
    rec.has_format = 1;
    rec.format_locator = v[2].where;
    v[0].where = v[2].where;
}

// AS title: a string, or a name standing for itself (or for the text of a string parameter).
void plotas(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotas");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    bstring title;
    if (v[2].symbol == sym_identifier) {
        const bstring *text = string_of(v[2].entry);
        title.assign(text && text->text ? text->text : name_of(v[2]));
    } else {
        title.move(v[2].string);
    }
    // Labels count from 1 and the first one is the title. A history already has its source text
    // there, which AS replaces; labels added after it, such as that of a ZOOM, stay.
    if (rec.labels.length < 1)
        rec.labels.append_string(title);
    else
        rec.labels.data[1].move(title);
    v[0].where = v[2].where;
}

// VS e: an array value gives the axis of an array plot (two at most); a matrix cannot serve.
void plotvs(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotvs");
    plot_work &w = plot_work_of(r);
    rdplot::record_of(r, v[2].where);
    const textlocator where = v[2].where;
    // Holds the tree so that it is freed when an error is thrown or the value turns out not to be
    // an array; release() below passes it to the mesh.
    tree_ptr held(take(v[2]));
    tree *node = held.get();
    const uint8_t c = node ? treeclas::classify_value(*r.tree_modifier, node, 0) : uint8_t(Scalar);
    if (c == Matrix) Thrower::parse_error(where, "Unsupported PLOT Form");
    v[0].where = where;
    // Scalars and other values that are not arrays are accepted and leave the mesh as it is.
    if (c != Array) return;
    plotbase &m = rdplot::mesh_of(r, where);
    // vs_count, 0 or 1 once past this test, indexes both vs_exprs and vs_captions, so the test
    // must come before the two stores.
    if (w.vs_count >= 2) Thrower::parse_error(where, "Too many VS clauses");
    replace_tree(m.vs_exprs[w.vs_count], held.release());
    rdplot::caption(v[1].where, where, m.vs_captions[w.vs_count]);
    ++w.vs_count;
}

// ---- zoom and frame ----------------------------------------------------------------------

void zoomonly(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::zoomonly");
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    m.zoom = 1;
    m.zoom_only = 1;
    v[0].where = v[1].where;
}

// ZOOM(x, y, w, h) and ZOOM(x, y, z, w, h, d): the window's origin and extent, as trees
// evaluated when the plot is drawn.
void zoom_window(parse_pde &r, parsevalue *v, int32_t axes) {
    const int32_t last = 3 + 2 * axes;
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    // The places hold origins in 0 to 2 and extents in 3 to 5, whatever the number of axes.
    // ZOOM(x, y, w, h) puts x and y in 0 and 1, w and h in 3 and 4, and leaves 2 and 5 untouched.
    for (int32_t k = 0; k < axes; ++k) {
        replace_tree(m.zoom_exprs[k], take(v[3 + k]));
        replace_tree(m.zoom_exprs[3 + k], take(v[3 + axes + k]));
    }
    m.zoom = 1;
    m.auto_bounds = 0;
    m.zoom_locator = v[1].where;
    bstring text;
    rdplot::caption(v[0].where, v[last].where, text);
    rec.labels.append_string(text);
    v[0].where = v[last].where;
}

void plotzoom(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotzoom");
    zoom_window(r, v, 2);
}

void plotzoom3(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotzoom3");
    zoom_window(r, v, 3);
}

// FRAME(x, y, w, h) leaves z unbounded; FRAME(x, y, z, w, h, d) bounds it too.
void frame_window(parse_pde &r, parsevalue *v, int32_t axes) {
    const int32_t last = 3 + 2 * axes;
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    double values[6] = {0, 0, 0, 0, 0, 0};
    // Unlike the zoom window, which is kept as trees, the frame is turned into numbers here.
    for (int32_t k = 0; k < 2 * axes; ++k)
        values[k] = constant(r, v[3 + k]);
    // The mesh stores lower and upper bounds, not extents: FRAME(1, 2, 3, 4) gives lower bounds 1
    // and 2 and upper bounds 1 + 3 = 4 and 2 + 4 = 6. The third axis then gets -1e300 to 1e300,
    // which stands for no bound.
    for (int32_t k = 0; k < 3; ++k) {
        if (k < axes) {
            m.frame[k] = values[k];
            m.frame[3 + k] = values[k] + values[axes + k];
        } else {
            m.frame[k] = -1e300;
            m.frame[3 + k] = 1e300;
        }
    }
    m.framed = 1;
    v[0].where = v[last].where;
}

void plotframe(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotframe");
    frame_window(r, v, 2);
}

void plotframe3(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotframe3");
    frame_window(r, v, 3);
}

// ---- 3D views ----------------------------------------------------------------------------

// VIEWPOINT(x, y, a): the eye above (x, y) at elevation a degrees.
void view_point(parse_pde &r, parsevalue *v, viewpoint &view) {
    // The view is a parameter so that the same reading serves a plot's own view and the one in the
    // parser's lists.
    const double x = constant(r, v[3]);
    const double y = constant(r, v[4]);
    const double elevation = constant(r, v[5]);
    view.set_xy_elevation(x, y, elevation);
}

// VIEWANGLE(a, b) three box diagonals away; VIEWANGLE(d, a, b) d diagonals away.
void view_angle(parse_pde &r, parsevalue *v, viewpoint &view, bool with_distance) {
    double values[3] = {3.0, 0, 0};
    const int32_t first = with_distance ? 0 : 1;
    // Without a distance the loop starts at 1 and keeps the preset 3.0: VIEWANGLE(30, 20) reads
    // v[3] and v[4] into values[1] and values[2]. With one, v[3] to v[5] fill values[0] to
    // values[2].
    for (int32_t k = first; k < 3; ++k)
        values[k] = constant(r, v[3 + k - first]);
    view.set_angles(values[0], values[1], values[2]);
}

void plotview(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotview");
    view_point(r, v, rdplot::record_of(r, v[1].where).view);
    v[0].where = v[6].where;
}

void plotviewangle2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotviewangle2");
    view_angle(r, v, rdplot::record_of(r, v[1].where).view, false);
    v[0].where = v[5].where;
}

void plotviewangle3(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotviewangle3");
    view_angle(r, v, rdplot::record_of(r, v[1].where).view, true);
    v[0].where = v[6].where;
}

// Sets the view held in the parser's lists instead of a plot record's, so no plot record is looked
// up. plotviewangle0 and plotviewangle1 do the same for the angle forms.
void plotview0(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotview0");
    view_point(r, v, *rdplot::lists_of(r).view);
    v[0].where = v[6].where;
}

void plotviewangle0(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotviewangle0");
    view_angle(r, v, *rdplot::lists_of(r).view, false);
    v[0].where = v[5].where;
}

void plotviewangle1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotviewangle1");
    view_angle(r, v, *rdplot::lists_of(r).view, true);
    v[0].where = v[6].where;
}

// ---- ranges ------------------------------------------------------------------------------

void set_range(parse_pde &r, parsevalue *v, int32_t low, bool fixed) {
    // low is the position of the lower bound in v; the upper bound and the closing symbol come
    // right after it. The callers pass 2 to 4, according to how many symbols stand before the
    // bound.
    plotrec &rec = rdplot::record_of(r, v[0].where);
    replace_tree(rec.range_low, take(v[low]));
    replace_tree(rec.range_high, take(v[low + 1]));
    if (fixed) rec.fixed_range = 1;
    v[0].where = v[low + 2].where;
}

void plotrange(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotrange");
    set_range(r, v, 2, false);
}

void ploterange(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::ploterange");
    set_range(r, v, 3, false);
}

void plotfrange(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotfrange");
    set_range(r, v, 3, true);
}

void plotefrange(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotefrange");
    set_range(r, v, 4, true);
}

// Rejects the construct in every case; nothing is stored.
void plotat(parse_pde &, parsevalue *v) {
    traced trace("rdplot::plotat");
    Thrower::parse_error(v[0].where, "This construct is not yet implemented.");
}

} // namespace

// Links the grammar's action numbers to the handlers above, which are local to this file; a
// handler without a row here cannot be reached through the table.
const pde_handlerrec rdplot_modifier_handlers[] = {
    {act_rdplot_plotmods, plotmods},
    {act_rdplot_pplotmods, pplotmods},
    {act_rdplot_pplotmods2, pplotmods2},
    {act_rdplot_plotvals, plotvals},
    {act_rdplot_plotmerge, plotmerge},
    {act_rdplot_startlevels, startlevels},
    {act_rdplot_nextlevel, nextlevel},
    {act_rdplot_pointspec0, pointspec0},
    {act_rdplot_pointspec1, pointspec1},
    {act_rdplot_pointspec2, pointspec2},
    {act_rdplot_pointspec3, pointspec3},
    {act_rdplot_pronly, pronly},
    {act_rdplot_plotprint, plotprint},
    {act_rdplot_printstar, printstar},
    {act_rdplot_printnum, printnum},
    {act_rdplot_printnum2, printnum2},
    {act_rdplot_printfile, printfile},
    {act_rdplot_printformat, printformat},
    {act_rdplot_plotas, plotas},
    {act_rdplot_plotvs, plotvs},
    {act_rdplot_zoomonly, zoomonly},
    {act_rdplot_plotzoom, plotzoom},
    {act_rdplot_plotzoom3, plotzoom3},
    {act_rdplot_plotframe, plotframe},
    {act_rdplot_plotframe3, plotframe3},
    {act_rdplot_plotview, plotview},
    {act_rdplot_plotviewangle2, plotviewangle2},
    {act_rdplot_plotviewangle3, plotviewangle3},
    {act_rdplot_plotview0, plotview0},
    {act_rdplot_plotviewangle0, plotviewangle0},
    {act_rdplot_plotviewangle1, plotviewangle1},
    {act_rdplot_plotrange, plotrange},
    {act_rdplot_ploterange, ploterange},
    {act_rdplot_plotfrange, plotfrange},
    {act_rdplot_plotefrange, plotefrange},
    {act_rdplot_plotat, plotat},
};
const int32_t rdplot_modifier_handler_count =
    sizeof(rdplot_modifier_handlers) / sizeof(rdplot_modifier_handlers[0]);
