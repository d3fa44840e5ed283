/*
 * Draws curves against a path's distance or an abscissa, and builds the small mesh picture and
 * legend beside them. A plot job enters through lineout_work or meshplot1_work, which check the
 * path mesh, build one vector of node values per expression and hand them to elevation. That call
 * fills the label list first, then sets the axes in the grid list and draws the curves and vertex
 * characters. The path record carries state between the steps, above all its closed flag, and the
 * record's state holds the values, integrals and tag points. Since drawing can change the values,
 * integrals and printout copies are taken before it. line_plot and add_line_plot stand apart: they
 * take ready curves and need no path.
 */
#include "plots/drawings/elevation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/rewriting/metric.h"
#include "graphics/plotstyle.h"
#include "graphics/textwidth.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/contourplot.h"
#include "plots/drawings/plotlevels.h"
#include "plots/exporter/exporter.h"
#include "plots/meshes/plotbase1.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

namespace {

// For side s, entries 2 and 3 of row s give the positions in the cell's node list of the side's
// two end vertices.
const int32_t (&rot)[4][10] = basisfun::tri_rotation;

// The cast yields null for a missing owner as well as for an owner of another type, so both end in
// the internal error. The dereference after it relies on that call not returning.
pderec &problem_of(const plotrec &record) {
    auto *problem = dynamic_cast<pderec *>(record.owner);
    if (!problem) Thrower::internal_error("Plot Record Without Problem");
    return *problem;
}

// Only the short overloads look the path mesh up by number; the job functions pass on the base
// they were given.
plotbasestate &base_of(plotrec &record) {
    plotbase *base = problem_of(record).plot_bases.at(record.mesh_index);
    if (!base) Thrower::internal_error("BAD MESH NUMBER");
    return plot::state_of(*base);
}

// The one-character text of curve or vertex i: 1-9, then A-Z.
struct tag_text {
    // The character sits inside the object with its terminating zero, so a tag_text must live as
    // long as its text pointer is in use.
    char text[2];
    explicit tag_text(int32_t i) : text{drawing::digit_char(i), 0} {}
};

// Axis runs from 1 to 3, and entry 0 of the table only fills the place. The plain letter steps in
// for a null name alone; an empty name from the problem is kept.
const char *coordinate_name(const pderec &problem, int32_t axis) {
    static const char *const plain[] = {"", "X", "Y", "Z"};
    const char *name = problem.coordinate_name(axis);
    return name ? name : plain[axis];
}

} // namespace

// The computational mesh small in the label list, in standard colour 3: the cells of a 1D mesh,
// the outline of a 2D mesh (sides on the boundary or between regions), the box of a 3D mesh.

void plot_mesh_inset(drawing &picture, const compmesh &mesh, plotrec &record,
                     const pderec &problem) {
    picture.set_color(3);
    const dbox &b = mesh.bounds;
    if (mesh.dimension == 3) {
        boundsrec box;
        box.BOX = b;
        picture.set_box3d(box, 0, false, false, 1.1);
        picture.set_window(picture.plot_range, false);
        // The box is turned by the record's own view, so the inset shows the mesh from the
        // direction set for the plot.
        picture.set_view(record.view);
        picture.draw_box3d(box, b.min.z, b.max.z, coordinate_name(problem, 1),
                           coordinate_name(problem, 2), coordinate_name(problem, 3));
        return;
    }
    // Drops the third coordinate, which is enough here because the 3D case has already returned.
    auto xy = [&](int32_t node) { return dpoint{mesh.POS[node].x, mesh.POS[node].y}; };
    if (mesh.dimension == 1) {
        picture.set_scale(b.min.x, b.min.y, b.max.x, b.max.y, 0, false);
        for (int32_t c = 1; c <= mesh.NCELLS; ++c)
            if (mesh.cell_live(c)) picture.line_points(xy(mesh.NODIX(c, 1)), xy(mesh.NODIX(c, 2)));
        return;
    }
    picture.set_scale(b.min.x, b.min.y, b.max.x, b.max.y, 0, true);
    const int32_t order = basisfun::basis_order[mesh.basis];
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        for (int32_t s = 1; s <= 3; ++s) {
            const int32_t n = mesh.NABOR(c, s);
            // Only a positive neighbour of the same region hides a side. Zero or negative entries
            // let it through, as does another region: with this cell in region 2, a neighbour in
            // region 2 skips the side and one in region 3 draws it.
            if (n > 0 && mesh.CELLREG[n] == mesh.CELLREG[c]) continue;
            // Along the side's nodes: ends, then the side nodes of a quadratic or cubic cell.
            int32_t chain[5] = {mesh.NODIX(c, rot[s][2]), 0, 0, 0, 0};
            // The chain grows from one end vertex to the other, with the inner side nodes in
            // between. It ends with 2, 3 or 4 nodes for order 1, 2 or 3, so a cubic side becomes
            // three straight pieces.
            int32_t count = 1;
            if (order == 2) chain[count++] = mesh.NODIX(c, basisfun::tri6_sides[s][2]);
            if (order == 3) {
                chain[count++] = mesh.NODIX(c, basisfun::tri9_sides[s][2]);
                chain[count++] = mesh.NODIX(c, basisfun::tri9_sides[s][3]);
            }
            chain[count++] = mesh.NODIX(c, rot[s][3]);
            for (int32_t k = 1; k < count; ++k)
                picture.line_points(xy(chain[k - 1]), xy(chain[k]));
        }
    }
}

namespace {

// The path of a path plot mesh for its printout, in the order of the distances along it, and
// the values of its nodes in the same order.
void path_of(const plotbasestate &base, exporter::path_points &path, const dvector2 &values,
             dvector2 &ordered) {
    const plotmesh &line = *base.pmesh;
    const int32_t count = line.NODES;
    // The vector counts from 0 but holds node numbers from 1, hence the shift by one wherever it
    // is indexed.
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t n = 1; n <= count; ++n)
        order[size_t(n - 1)] = n;
    // Stable: the two nodes of a change of material keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return line.POS[a].x < line.POS[b].x; });
    path.positions.create(count, count);
    path.distances.create(count, count);
    for (int32_t i = 1; i <= count; ++i) {
        const int32_t n = order[size_t(i - 1)];
        // The position comes from the problem's space while the distance is the node's place on
        // the line mesh. Both are read through the same n, which keeps the two lists in step.
        path.positions[i] = line.SRCPOS[n];
        path.distances[i] = line.POS[n].x;
    }
    // The node x is the distance along the path, whatever coordinate the plot's axis shows.
    path.axis_name = base.axistag == 0 && base.axlabel.length > 0 ? base.axlabel.text : "Distance";
    const int32_t expressions = values.count();
    ordered.Resize(expressions, expressions);
    for (int32_t k = 1; k <= expressions; ++k) {
        const dvector &v = values[k];
        dvector &out = ordered[k];
        out.create(count, count);
        for (int32_t i = 1; i <= count; ++i) {
            // Nodes 1, 2, 3 at distances 0, 2, 1 sort to 1, 3, 2, so out[2] takes v[3]. A node
            // beyond the end of v prints as 0, which keeps each column as long as the list of
            // positions.
            const int32_t n = order[size_t(i - 1)];
            out[i] = n <= v.length() ? v[n] : 0;
        }
    }
}

// The empty panel of a plot whose path has no nodes.
void empty_panel(drawing &picture) {
    picture.select_list(drawing::grid_list);
    // The unit square makes (0.5, 0.5) the middle of the panel, where the centred text goes.
    picture.set_scale(0, 0, 1, 1, 0, false);
    picture.set_textcenter(0.5, 0.5);
    picture.set_font(1, 20, 0, 0);
    picture.set_textcolor(5);
    picture.text_at_point(dpoint{0.5, 0.5}, "EMPTY PLOT DOMAIN");
}

// The curve tag of line_plot: "1" (or the given character) at the digit position and the
// curve's letter at the letter position; empty with NOTAGS.
void line_tag(char *tag, const plotrec &record, char digit, int32_t digit_position,
              int32_t letter_position, int32_t curve) {
    tag[0] = 0;
    if (record.notags) return;
    // The cap of 14 keeps the terminating zero inside the callers' 16-character buffers. Digit
    // position 1 and letter position 3 give length 3: the digit, a blank and the letter. With both
    // positions 0 the tag is empty.
    const int32_t length = std::min(std::max(digit_position, letter_position), 14);
    for (int32_t k = 0; k < length; ++k)
        tag[k] = ' ';
    tag[length] = 0;
    // A position past the cap is dropped instead of moved. If both positions are the same, the
    // letter overwrites the digit.
    if (digit_position > 0 && digit_position <= length) tag[digit_position - 1] = digit;
    if (letter_position > 0 && letter_position <= length)
        tag[letter_position - 1] = drawing::label_char(curve);
}

} // namespace

namespace plot {

void elevation(plotrec &record, valuerange &range, dvector2 &values) {
    elevation(record, base_of(record), record.drawing, range, values);
}

void elevation(plotrec &record, plotbasestate &base, drawing &picture, valuerange &range,
               dvector2 &values) {
    traced trace("plot::elevation");
    // Must come before the vertex characters below, because it works out base.closed, which
    // decides the last character. It also leaves the label list selected, so the grid list has to
    // be chosen again afterwards.
    lineout_labeling(record, base, picture);
    // Comes before the window is filled, since range.low and range.high are read from its result.
    adjust_levels(record, range, 0);
    // The window spans the path and the values' range.
    rangeinfo window;
    window.xmin = base.fitbox.xmin;
    window.xmax = base.fitbox.xmax;
    window.ymin = range.low;
    window.ymax = range.high;
    picture.select_list(drawing::grid_list);
    // Runs before log_axes is read for the scale, because it may turn an axis linear: a lower
    // value limit of 0 on a logarithmic axis does so. Only two axes are checked, so the third
    // value is a filler.
    check_logs(record, window.xmin, window.ymin, 0, 2);
    const double bottom = picture.set_scale_margin(window, record.log_axes & 3, false);
    const char *title = record.labels.length >= 1 ? record.labels.data[1].text : "";
    picture.draw_axes(base.axlabel.text ? base.axlabel.text : "", title ? title : "");
    if (FILE *debug = Thrower::debug_stream()) fflush(debug);
    dpointvector &labels = state_of(record).scratch_points;
    // Emptied once for the whole plot, since the same list is passed along for each curve.
    labels.resize(0, -1);
    show_lineout(base, picture, values, labels, range.low, bottom, record.notags != 0);
    // The path's vertices are marked in red along the bottom axis.
    picture.set_textcolor(picture.color_index(palette_color::red));
    picture.set_textcenter(0.5, 0);
    const bool log_x = picture.log_x != 0;
    // Text is placed in the drawing's own coordinates, which are natural logarithms on a
    // logarithmic axis: a bottom of 100 becomes about 4.605. The test for a positive bottom keeps
    // the logarithm defined.
    const double at_y = picture.log_y && bottom > 0 ? std::log(bottom) : bottom;
    const lvector &vertices = base.path_vertices;
    for (int32_t k = 1; k <= vertices.length(); ++k) {
        const bool last = k == vertices.length();
        // On a closed path the last vertex lies on the first and takes its character, so four
        // vertices read 1, 2, 3, 1.
        const tag_text text(last && base.closed ? 1 : k);
        picture.text_at_point(dpoint{base.plot_spot(vertices[k], log_x), at_y}, text.text);
    }
}

void show_lineout(plotbasestate &base, drawing &picture, dvector2 &values, dpointvector &labels,
                  double low, double bottom, bool notags) {
    traced trace("plot::show_lineout");
    const plotmesh &line = *base.pmesh;
    // Each line node's distance along the path is its abscissa.
    base.path_abscissae.resize(line.NODES, line.NODES);
    // The abscissae stay unlogged here, as do the values given to curve_masked. The marks further
    // down are placed as text and therefore ask plot_spot for the logarithmic place.
    for (int32_t n = 1; n <= line.NODES; ++n)
        base.path_abscissae[n] = base.plot_spot(n, false);
    // The clip holds for the curves only and is lifted before the marks, which sit right on the
    // edge of the plot range.
    picture.clip_range(picture.plot_range);
    const int32_t count = values.count();
    for (int32_t i = 1; i <= count; ++i) {
        picture.set_contour_color(i, count);
        const tag_text tag(i);
        dvector &v = values[i];
        // With low at 0.01 a value of 0 becomes 0.01, so its logarithm exists. The change lands in
        // the caller's vectors, so whoever needs the original values must take them before this
        // call. A NaN compares false and stays as it is.
        if (picture.log_y)
            for (int32_t n = 1; n <= v.length(); ++n)
                v[n] = std::max(v[n], low);
        picture.curve_masked(base.path_abscissae, v, labels, notags ? "" : tag.text, line.PATHMARK);
    }
    // The path's marks in grey along the bottom axis.
    picture.unclip();
    picture.set_textcolor(picture.color_index(palette_color::gray75));
    const bool log_x = picture.log_x != 0;
    const double at_y = picture.log_y && bottom > 0 ? std::log(bottom) : bottom;
    for (int32_t k = 1; k <= base.path_marks.length(); ++k)
        picture.text_at_point(dpoint{base.plot_spot(base.path_marks[k], log_x), at_y}, "^");
}

void lineout_labeling(plotrec &record, plotbasestate &base) {
    lineout_labeling(record, base, record.drawing);
}

void lineout_labeling(plotrec &record, plotbasestate &base, drawing &picture) {
    traced trace("plot::lineout_labeling");
    pderec &problem = problem_of(record);
    const plotstyle &style = picture.look();
    picture.select_list(drawing::label_list);
    picture.set_font(style.font, style.textsize[0], 0, 0);
    const compmesh *mesh = problem.mesh.get();
    // Besides drawing the mesh, the inset sets the scale on which the vertices and path lines
    // below are placed in problem coordinates, so it has to come first.
    if (mesh) plot_mesh_inset(picture, *mesh, record, problem);
    picture.set_font(style.font, style.textsize[0], 0, 0);
    const plotmesh &line = *base.pmesh;
    const lvector &vertices = base.path_vertices;
    // Cleared first so that a flag from an earlier drawing does not survive when there is no mesh
    // or no vertex.
    base.closed = 0;
    if (mesh && vertices.length() >= 1) {
        const dbox &b = mesh->bounds;
        // The ends count as one point when they are closer than a thousandth of the mesh's x-y
        // diagonal: for a mesh 3 by 4 the diagonal is 5 and the limit 0.005. The z extent does not
        // enter.
        const double diagonal = std::hypot(b.max.x - b.min.x, b.max.y - b.min.y);
        const dpoint3 &first = line.SRCPOS[vertices[1]];
        const dpoint3 &last = line.SRCPOS[vertices[vertices.length()]];
        base.closed = 0.001 * diagonal > first.distance(last) ? 1 : 0;
    }
    picture.set_textcolor(picture.color_index(palette_color::red));
    picture.set_textcenter(0.5, 0.5);
    picture.set_color(picture.color_index(palette_color::blue));
    const bool loop = base.spec->loop > 0;
    const bool three_d = problem.dimension == 3;
    for (int32_t k = 1; k <= vertices.length(); ++k) {
        const bool last = k == vertices.length();
        const tag_text text(last && base.closed ? 1 : k);
        const dpoint3 &p = line.SRCPOS[vertices[k]];
        if (three_d)
            picture.text3_at(p, text.text);
        else
            picture.text_at_point(dpoint{p.x, p.y}, text.text);
        // The last vertex has no successor, so leaving here also keeps vertices[k + 1] within the
        // list. A loop gets its vertex characters but no straight lines between them.
        if (last || loop) continue;
        const dpoint3 &q = line.SRCPOS[vertices[k + 1]];
        if (three_d)
            picture.line3(p, q);
        else
            picture.line_points(dpoint{p.x, p.y}, dpoint{q.x, q.y});
    }
    // The labels down the side.
    const double s = style.textsize[0];
    // From here on coordinates are text rows, no longer problem coordinates, so anything drawn on
    // the mesh must come before this line.
    picture.set_window_xy(0, 0, 20, s, false);
    picture.set_textcenter(0, 0);
    picture.set_textcolor(uint8_t(style.text_color));
    double y = s - 2;
    // A label longer than the side has room for is cut short where the page ends (the window
    // is 20 units wide; the room is counted in text rows).
    const double room = picture.getwindowaspect(drawing::label_list) * s - 1.5;
    for (int32_t k = 1; k <= record.labels.length; ++k, y -= 1) {
        const char *text = record.labels.data[k].text;
        picture.text_at_point(dpoint{1, y}, shortened_to_ems(text ? text : "", room).c_str());
    }
    // Leaves one blank row before the expressions. With s = 40 three labels stand at 38, 37 and
    // 36, and the first expression at 34.
    y -= 1;
    // This is the thread's shared scratch area, overwritten for each expression, so the text is
    // used up before the next pass.
    char *buffer = current_context()->scratch;
    const int32_t count = record.function_labels.length;
    for (int32_t j = 1; j <= count; ++j, y -= 1) {
        const char *name = record.function_labels.data[j].text;
        snprintf(buffer, ThreadContext::scratch_size, "%c: %s", drawing::digit_char(j),
                 name ? name : "");
        // The same call with the same index and count colours curve j in show_lineout, so legend
        // and curves match as long as there is one label per value vector.
        picture.set_contour_color(j, count);
        picture.text_at_point(dpoint{1, y}, shortened_to_ems(buffer, room).c_str());
    }
}

void integrate_1dplot(plotrec &record, dvector &integrals, const dvector2 &values) {
    integrate_1dplot(record, base_of(record), integrals, values);
}

void integrate_1dplot(plotrec &record, plotbasestate &base, dvector &integrals,
                      const dvector2 &values) {
    traced trace("plot::integrate_1dplot");
    const pderec &problem = problem_of(record);
    const int32_t system = problem.metric ? problem.metric->system : 0;
    // Both conditions must hold: one of the two systems that have a radius coordinate here, and an
    // integral asked for as a surface one. Without a metric the system is 0 and the values are
    // integrated as they are.
    const bool weighted = (system == 5 || system == 6) && record.integrate_surface == 1;
    const plotmesh &line = *base.pmesh;
    const int32_t count = values.count();
    integrals.resize(count, count);
    dvector w;
    for (int32_t i = 1; i <= count; ++i) {
        const dvector &v = values[i];
        w.resize(v.length(), v.length());
        for (int32_t j = 1; j <= v.length(); ++j) {
            w[j] = v[j];
            // Values beyond the mesh's nodes have no source position to take a radius from, so
            // they are copied without a weight.
            if (!weighted || j > line.NODES) continue;
            // The radius is y in system 5 and x in system 6. A value of 3 at radius 2 enters the
            // integral as 3 * 2 * pi * 2, about 37.7.
            const dpoint3 &p = line.SRCPOS[j];
            w[j] = v[j] * 2 * M_PI * (system == 5 ? p.y : p.x);
        }
        integrals[i] = line.plot_integrate(w);
    }
}

void line_plot(plotrec &record, const rangeinfo &range, const dvector &x, const dvector2 &curves,
               const char *x_label, int32_t digit_position, int32_t letter_position,
               int32_t colour_count) {
    traced trace("plot::line_plot");
    drawing &picture = record.drawing;
    const double x0 = range.xmin, y0 = range.ymin, x1 = range.xmax, y1 = range.ymax;
    // A margin of 5% around the curves, wider where the range is tiny next to its values.
    double gx = std::max(1e-4 * std::fabs((x0 + x1) / 2), 0.05 * (x1 - x0));
    // The floor of 1e-4 of the middle value matters for a flat range: x from 1000 to 1000 has no
    // width, yet gets a margin of 0.1. For y the floor applies only while record.range_low is not
    // set.
    double gy = 0.05 * (y1 - y0);
    if (!record.range_low) gy = std::max(gy, 1e-4 * std::fabs((y0 + y1) / 2));
    double low_x = x0 - gx, high_x = x1 + gx, low_y = y0 - gy, high_y = y1 + gy;
    // A logarithmic axis takes its margin from each end by itself, so a positive low end stays
    // positive. For x from 1 to 1000 the linear margin would reach down to -48.95; this one gives
    // 0.95 and 1050. Bit 1 stands for x and bit 2 for y.
    if (record.log_axes & 1) {
        low_x = x0 - 0.05 * x0;
        high_x = x1 + 0.05 * x1;
    }
    if (record.log_axes & 2) {
        low_y = y0 - 0.05 * y0;
        high_y = y1 + 0.05 * y1;
    }
    picture.set_scale(low_x, low_y, high_x, high_y, record.log_axes & 3, false);
    const char *title = record.labels.length >= 1 ? record.labels.data[1].text : "";
    picture.draw_axes(x_label ? x_label : "", title ? title : "");
    picture.clip_range(picture.plot_range);
    dpointvector &labels = state_of(record).scratch_points;
    labels.resize(0, -1);
    char tag[16];
    for (int32_t i = 1; i <= curves.count(); ++i) {
        // colour_count is the caller's and may exceed the number of curves here, which lets
        // add_line_plot go on in the same range of colours.
        picture.set_contour_color(i, colour_count);
        line_tag(tag, record, '1', digit_position, letter_position, i);
        picture.curve_xy(x, curves[i], labels, tag);
    }
    picture.unclip();
}

// Sets no scale and draws no axes, so line_plot must have prepared the same record's drawing
// first.
void add_line_plot(plotrec &record, const dvector &x, const dvector2 &curves, char tag_character,
                   int32_t digit_position, int32_t letter_position, int32_t colour_offset,
                   int32_t colour_count) {
    traced trace("plot::add_line_plot");
    drawing &picture = record.drawing;
    dpointvector &labels = state_of(record).scratch_points;
    labels.resize(0, -1);
    char tag[16];
    for (int32_t i = 1; i <= curves.count(); ++i) {
        // Colours go on after the offset: with an offset of 3 the first curve takes colour 4 of
        // colour_count.
        picture.set_contour_color(colour_offset + i, colour_count);
        line_tag(tag, record, tag_character, digit_position, letter_position, i);
        picture.curve_xy(x, curves[i], labels, tag);
    }
}

void lineout_work(plot_job &job) {
    traced trace("plot::lineout_work");
    plotrec &record = job.record;
    if (record.array_plot) {
        // Arrays against an array or their index: a page of its own, on no path.
        doplot::array_plot(record, job.problem, job.range);
        job.outcome = plot_job::made_picture;
        if (job.publish) record.drawing.swap();
        return;
    }
    // Checked only now, because array plots have returned above and need no path mesh.
    if (!job.base) Thrower::internal_error("BAD MESH NUMBER");
    plotbasestate &base = state_of(*job.base);
    compmesh *mesh = job.problem.mesh.get();
    if (!mesh || !plotbase1::validate_1dplot_mesh(base, *mesh)) {
        // With print_only the job ends here with its outcome untouched and nothing printed.
        // Otherwise the outcome is made_empty, and the panel is drawn only if the job publishes.
        if (record.print_only) return;
        job.outcome = plot_job::made_empty;
        if (!job.publish) return;
        empty_panel(record.drawing);
        record.drawing.swap();
        return;
    }
    plotrecstate &state = state_of(record);
    const int32_t count = record.function_trees.count;
    state.integral_values.resize(count, count);
    base.build_line_data(state.line_data, job.range, record.function_trees);
    // Integrates before elevation runs, because on a logarithmic axis the raised values would
    // change the result.
    if (record.integrate) integrate_1dplot(record, base, state.integral_values, state.line_data);
    // The printout takes the values as built: a logarithmic value axis raises low values in
    // place while drawing.
    exporter::path_points path;
    dvector2 printed;
    if (record.print) path_of(base, path, state.line_data, printed);
    if (!record.print_only) {
        elevation(record, base, record.drawing, job.range, state.line_data);
        job.outcome = plot_job::made_picture;
        // The swap comes only once the whole picture is drawn, and a job that does not publish
        // leaves it out although its outcome is still made_picture.
        if (job.publish) record.drawing.swap();
    }
    // Uses the copy sorted along the path, so it can follow the drawing and also works when
    // print_only skipped it.
    if (record.print) exporter::print_lineout(record, path, printed, state.integral_values);
}

void meshplot1_work(plot_job &job) {
    traced trace("plot::meshplot1_work");
    plotrec &record = job.record;
    if (!job.base) Thrower::internal_error("BAD MESH NUMBER");
    plotbasestate &base = state_of(*job.base);
    compmesh *mesh = job.problem.mesh.get();
    // Unlike lineout_work, a failed check returns without an empty panel and without setting an
    // outcome.
    if (!mesh || !plotbase1::validate_1dplot_mesh(base, *mesh)) return;
    plotrecstate &state = state_of(record);
    state.line_data.Resize(1, 1);
    const treevector empty;
    // The count is tested first so that entry 1 is not read from an empty list; without
    // expressions build_meshplot1 receives an empty tree vector.
    const treevector &trees = record.function_trees.count >= 1 ? record.function_trees[1] : empty;
    base.build_meshplot1(state.line_data[1], job.range, trees);
    // The single vector in line_data goes through the same drawing as a path elevation, so labels,
    // axes and vertex characters follow the same rules.
    elevation(record, base, record.drawing, job.range, state.line_data);
    job.outcome = plot_job::made_picture;
    if (job.publish) record.drawing.swap();
}

} // namespace plot
