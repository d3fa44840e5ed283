#include "plots/drawings/contourplot.h"

#include <cmath>
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/plotrec.h"
#include "expr/rewriting/metric.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/plotlevels.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

namespace {

constexpr int32_t cells_between_polls = 4096;
// The caption of the warnings the plots show.
constexpr const char *program_caption = "Tervane";

// Log flags of the record: 1 x, 2 y, 4 the value axis.
constexpr uint8_t log_value = 4;

pderec *problem_of(const plotrec &record) {
    return dynamic_cast<pderec *>(record.owner);
}

// The record's plot-mesh record; a record without one is an internal error.
plotbasestate &base_of(plotrec &record) {
    pderec *problem = problem_of(record);
    plotbase *base = problem ? problem->plot_bases.at(record.mesh_index) : nullptr;
    if (!base) Thrower::internal_error("Plot Without Plot Mesh");
    return plot::state_of(*base);
}

// ---- levels ---------------------------------------------------------------------------------
// The levels of one contour set, the first thing a contour plot needs; values drawn on a log axis
// over a range that is not positive fall back to linear.
int32_t choose_levels(plotrec &record, const rangeinfo &window, valuerange &range, dvector &levels,
                      int32_t count, bool painted) {
    if (count < 1) {
        // Listed levels fix the range for this and every later drawing.
        if (levels.length() > 0) {
            range.low = levels[1];
            range.high = levels[levels.length()];
        }
        record.fixed_range = 1;
        return levels.length();
    }
    levels.resize(0, -1);
    const valuerange given = range;
    int32_t n = plot::adjust_levels(record, range, count);
    const bool was_log = record.log_axes & log_value;
    plot::check_logs(record, window.xmin, window.ymin, range.low, 3);
    if (was_log && !(record.log_axes & log_value)) {
        // The range was cut to the decades a log axis shows; drawn linear, it covers the data.
        range = given;
        n = plot::adjust_levels(record, range, count);
    }
    if (record.log_axes & log_value)
        return drawing::log_ticks(range.low, range.high, n, levels, painted);
    return drawing::tick_values(range.low, range.high, n, levels, painted, record.fixed_range);
}

// The tag of level i: its letter, after the tag number of a second family.
void level_tag(char *out, size_t size, int32_t tag, int32_t i) {
    if (tag < 0) {
        out[0] = '\0';
        return;
    }
    const char letter = drawing::label_char(i);
    if (tag == 0)
        snprintf(out, size, "%c", letter);
    else
        snprintf(out, size, "%d%c", tag, letter);
}

bool equal_scales(plotrec &record, const plotbasestate &base) {
    return !(base.spec->zoom || record.matrix_plot);
}

const char *text_or_null(const bstring &text) {
    return text.length > 0 ? text.text : nullptr;
}

// Restores the record's log axes when the drawing ends, however it ends: a fallback to linear
// lasts for one drawing.
struct log_axes_keeper {
    plotrec &record;
    uint8_t saved;
    explicit log_axes_keeper(plotrec &r) : record(r), saved(r.log_axes) {}
    ~log_axes_keeper() { record.log_axes = saved; }
};

} // namespace

namespace plot {

void contour_plot(plotrec &record, const rangeinfo &window, valuerange &range,
                  const dvector &values, dvector &levels, int32_t count, bool second) {
    traced trace("plot::contour_plot");
    drawing &picture = record.drawing;
    plotrecstate &state = state_of(record);
    log_axes_keeper keep_logs(record);
    plotbasestate &base = base_of(record);
    dpointvector &placed = state.scratch_points;
    placed.resize(0, -1);
    // The traced curves go to the record's print file, which an error on the way leaves as
    // it was.
    export_file traces;
    FILE *trace_file =
        record.traces ? exporter::get_print_file(record, 1, state.plot_count, traces) : nullptr;
    if (trace_file) exporter::print_header(record, trace_file, 0);
    choose_levels(record, window, range, levels, count, record.paint != 0);
    // The legend: colour bands for a painted plot, lettered levels otherwise.
    picture.select_list(drawing::label_list);
    check_logs(record, window.xmin, window.ymin, range.low, 3);
    const bool own_exponent = record.log_axes & log_value;
    if (record.paint)
        picture.legend_bands(levels, record.show_minmax, own_exponent, range.minimum, range.maximum,
                             record.labels, 0);
    else
        picture.legend_letters(levels, record.show_minmax, own_exponent, range.minimum,
                               range.maximum, record.labels, second ? 1 : 0);
    picture.select_list(drawing::grid_list);
    set_axes(picture, window, record.log_axes & 3, equal_scales(record, base),
             text_or_null(base.axlabel), text_or_null(base.aylabel));
    picture.clip_range_log(window);
    if (record.paint) {
        base.paint_contours(picture, values, levels, record.fixed_range);
    } else {
        const int32_t tag = record.notags ? -1 : second ? 1 : 0;
        base.show_contours(picture, values, levels, placed, tag, trace_file);
    }
    // The places of the minimum (o) and maximum (x).
    if (record.show_minmax) {
        picture.clip_range_log(window);
        picture.set_textcolor(uint8_t(picture.look().text_color));
        picture.set_textcenter(0.5, 0.5);
        picture.text_log_point(range.min_at, "o", picture.log_bits);
        picture.text_log_point(range.max_at, "x", picture.log_bits);
    }
    picture.unclip();
    if (trace_file) exporter::end_print_file(record, traces, "Can't write Export FILE");
}

void add_contour_plot(plotrec &record, const rangeinfo &window, valuerange &range,
                      const dvector &values, dvector &levels, int32_t count) {
    traced trace("plot::add_contour_plot");
    drawing &picture = record.drawing;
    log_axes_keeper keep_logs(record);
    plotbasestate &base = base_of(record);
    if (count >= 1) choose_levels(record, window, range, levels, count, false);
    picture.select_list(drawing::label_list);
    picture.legend_letters(levels, record.show_minmax, record.log_axes & log_value, range.minimum,
                           range.maximum, record.labels, 2);
    picture.select_list(drawing::grid_list);
    picture.set_window(picture.window_range, true);
    picture.clip_range_log(window);
    base.show_contours(picture, values, levels, state_of(record).scratch_points,
                       record.notags ? -1 : 2, nullptr);
    picture.unclip();
}

double integrate_2dplot(plotrec &record, const dvector &values) {
    traced trace("plot::integrate_2dplot");
    plotbasestate &base = base_of(record);
    if (!base.pmesh) return 0;
    const plotmesh &mesh = *base.pmesh;
    const pderec *problem = problem_of(record);
    const int32_t system = problem && problem->metric ? problem->metric->system : 0;
    const int32_t count = values.length();
    dvector weighted;
    weighted.create(count, count);
    for (int32_t i = 1; i <= count; ++i)
        weighted[i] = values[i];
    if (record.integrate_surface == 1 && (system == 5 || system == 6)) {
        // 5 has its radius in y, 6 in x.
        for (int32_t i = 1; i <= count && i <= mesh.NODES; ++i) {
            const dpoint3 &at = mesh.SRCPOS[i];
            weighted[i] = values[i] * 2 * M_PI * (system == 5 ? at.y : at.x);
        }
    }
    // The plot mesh's source positions are its points in space: on a sloped surface the
    // area ratio of the surface weights is already in each cell's area, and weighing by it
    // as well would count the slope twice.
    return mesh.plot_integrate(weighted);
}

void check_logs(plotrec &record, double x, double y, double z, int32_t axes) {
    static const char axis_names[3] = {'X', 'Y', 'Z'};
    const double values[3] = {x, y, z};
    const pderec *problem = problem_of(record);
    const bool quiet = silentmode.load() || (problem && problem->quiet);
    for (int32_t k = 0; k < axes && k < 3; ++k) {
        const uint8_t bit = uint8_t(1 << k);
        // Not positive: a NaN cannot be drawn on a logarithmic axis either.
        if (!(record.log_axes & bit) || values[k] > 0) continue;
        record.log_axes &= uint8_t(~bit);
        if (!quiet) {
            char text[64];
            snprintf(text, sizeof text, "Negative %c reverts to Linear scale", axis_names[k]);
            Dialog::warningmsg(program_caption, text);
        }
        if (FILE *debug = Thrower::debug_stream())
            fprintf(debug, "Negative %c (%g) reverts to Linear scale\n", axis_names[k], values[k]);
    }
}

} // namespace plot

// ---- the plot mesh's contour drawing --------------------------------------------------------

void plotbasestate::show_contours(drawing &picture, const dvector &values, const dvector &levels,
                                  dpointvector &labels, int32_t tag, FILE *trace) {
    traced trace_entry("plotbase::show_contours");
    if (!pmesh) return;
    const plotstyle &style = picture.look();
    picture.set_font(style.font, style.textsize[1] + 10, 0, 0);
    const int32_t count = levels.length();
    char text[16];
    for (int32_t i = 1; i <= count; ++i) {
        picture.set_contour_color(i, count);
        level_tag(text, sizeof text, tag, i);
        pmesh->start_contour(picture, values, levels[i], labels, tag < 0 ? nullptr : text, trace);
        pmesh->test_interrupt();
    }
    show_boundary(picture);
}

void plotbasestate::paint_contours(drawing &picture, const dvector &values, const dvector &levels,
                                   bool fixed) {
    traced trace("plotbase::paint_contours");
    if (!pmesh) return;
    const plotmesh &mesh = *pmesh;
    if (values.length() < mesh.NODES)
        vector_storage::refuse_length(values.length(), mesh.NODES, "plotbase", "paint_contours");
    if (mesh.dimension == 2 && mesh.nodes_per_cell >= 3) {
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (c % cells_between_polls == 0) pmesh->test_interrupt();
            if (!mesh.cell_live(c)) continue;
            const int32_t a = mesh.NODIX(c, 1), b = mesh.NODIX(c, 2), d = mesh.NODIX(c, 3);
            const dpoint3 &p = mesh.POS[a], &q = mesh.POS[b], &r = mesh.POS[d];
            picture.fill_triangle_bands(dpoint{p.x, p.y}, dpoint{q.x, q.y}, dpoint{r.x, r.y},
                                        values[a], values[b], values[d], levels, fixed);
        }
    }
    show_boundary(picture);
}

void plotbasestate::show_boundary(drawing &picture) {
    traced trace("plotbase::show_boundary");
    if (!pmesh) return;
    const plotmesh &mesh = *pmesh;
    const uint8_t setting = pdedat ? pdedat->select.featureplot : 0;
    uint8_t feature;
    if (setting >= 200)
        feature = setting;
    else if (setting >= 90)
        feature = picture.color_index(palette_color::gray90);
    else if (setting >= 75)
        feature = picture.color_index(palette_color::gray75);
    else if (setting >= 60)
        feature = picture.color_index(palette_color::gray60);
    else
        feature = picture.color_index(palette_color::gray50);
    const uint8_t outer = picture.color_index(palette_color::black);
    // The node chain of side k by the basis: its two ends, with the inner nodes of
    // quadratic and cubic sides between.
    int32_t chain_length;
    switch (mesh.basis) {
    case basisfun::tri3:
        chain_length = 2;
        break;
    case basisfun::tri6:
        chain_length = 3;
        break;
    case basisfun::tri9:
        chain_length = 4;
        break;
    default:
        return;
    }
    if (mesh.nodes_per_cell < 3 * (chain_length - 1)) return;
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    const int32_t flags = picture.log_bits;
    int32_t current = -1;
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        for (int32_t s = 1; s <= 3; ++s) {
            const int32_t id = mesh.BDID(c, s);
            if (id <= 0) continue;
            const uint8_t colour = id == 2 ? feature : outer;
            if (colour != current) {
                picture.set_color(colour);
                current = colour;
            }
            int32_t chain[4];
            if (chain_length == 2) {
                chain[0] = rot[s][2];
                chain[1] = rot[s][3];
            } else {
                for (int32_t k = 0; k < chain_length; ++k)
                    chain[k] = chain_length == 3 ? basisfun::tri6_sides[s][k + 1]
                                                 : basisfun::tri9_sides[s][k + 1];
            }
            for (int32_t k = 1; k < chain_length; ++k) {
                const dpoint3 &p = mesh.POS[mesh.NODIX(c, chain[k - 1])];
                const dpoint3 &q = mesh.POS[mesh.NODIX(c, chain[k])];
                picture.line_log(dpoint{p.x, p.y}, dpoint{q.x, q.y}, flags);
            }
        }
        if (c % cells_between_polls == 0) pmesh->test_interrupt();
    }
}
