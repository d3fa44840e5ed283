#pragma once
#include <cstdint>
#include <memory>

#include "baselib/containers/nvector.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/treevector.h"
#include "graphics/viewpoint.h"
#include "problem/selectrec.h"
#include "script/pdeactions.h"

class parse_pde;
class pderec;
class tree;
struct parsevalue;

// The grammar actions of the output statements of scripts: the PLOTS and MONITORS sections
// with every plot kind, its expressions and its ON, FROM-TO and ON GRID qualifiers
// (rdplot.cpp); the modifiers that follow a plot or history head, and the problem's default
// view (rdplot_mods.cpp); histories, plot times, exports and reports (rdplot_hist.cpp).
extern const pde_handlerrec rdplot_handlers[];
extern const int32_t rdplot_handler_count;
extern const pde_handlerrec rdplot_modifier_handlers[];
extern const int32_t rdplot_modifier_handler_count;
extern const pde_handlerrec rdplot_history_handlers[];
extern const int32_t rdplot_history_handler_count;

// Section modes of the output statements.
enum : int32_t { plot_section_none = 0, plot_section_monitors = 1, plot_section_plots = 2 };

// What the reader keeps between the actions of the output statements, and the lists that a
// problem record would hold for a reader without one.
struct plot_work {
    int32_t section = plot_section_none;
    plotrec *record = nullptr; // the statement being read; lent
    int32_t mesh = 0;          // its plot mesh; 0 none (an eigenvalue SUMMARY has none)
    int32_t time_record = 0;   // the current FOR selector; 0 before the first
    int32_t vs_count = 0;      // array-valued VS clauses of the statement
    // Expressions of an ELEVATION or export statement with their captions, expanded into
    // the record's functions when the statement ends; the trees are owned.
    treevector pending;
    bstringvector pending_labels;

    // The parts of a reader that has no problem record.
    plotrecvector own_records;
    plotbasevector own_bases;
    plottimevector own_times;
    nvector own_monitors, own_plots, own_histories, own_exports;
    std::unique_ptr<plotrec> own_summary;
    double own_latest = 0;
    viewpoint own_view;
    selectrec own_settings;

    plot_work() = default;
    ~plot_work();
    plot_work(const plot_work &) = delete;
    plot_work &operator=(const plot_work &) = delete;
};

// The reader's output-statement state (made on first use) and its release, with the reader
// and before each parse.
plot_work &plot_work_of(parse_pde &r);
void release_plot_work(parse_pde &r);

// The problem record's output lists and the settings they start from, or the reader's own.
struct plot_lists {
    plotrecvector *records = nullptr;
    plotbasevector *bases = nullptr;
    plottimevector *times = nullptr;
    nvector *monitors = nullptr, *plots = nullptr, *histories = nullptr, *exports = nullptr;
    std::unique_ptr<plotrec> *summary = nullptr;
    double *latest_time = nullptr;
    viewpoint *view = nullptr;
    const selectrec *settings = nullptr;
};

namespace rdplot {
plot_lists lists_of(parse_pde &r);

// Facts of the problem that decide how statements are read.
int32_t dimension(parse_pde &r);
bool time_dependent(parse_pde &r);
int32_t mode_count(parse_pde &r); // MODES; 0 outside an eigenvalue problem

// The script text from one location up to, not including, another, with tabs as blanks and
// without leading blanks; empty where the text cannot be read back (another file, a coded
// text, lines no longer held).
void caption(const textlocator &from, const textlocator &to, bstring &out);
// Appends text to a caption, never beyond the longest text.
void append_caption(bstring &to, const char *text);

// The statement being read, and its plot mesh; a modifier given where there is none is
// "Illegal PLOT Qualifier" at the place given.
plotrec &record_of(parse_pde &r, const textlocator &where);
plotbase &mesh_of(parse_pde &r, const textlocator &where);

// A new plot record of the kind for the statement at `where`, with its paint default, made
// the current one and entered into the problem's lists and the current FOR selector.
plotrec &new_plotrec(parse_pde &r, int32_t kind, const textlocator &where, int32_t paint);
// A new plot mesh, made the current one.
plotbase &new_meshrec(parse_pde &r, int32_t sample_count, const textlocator &where,
                      int32_t sampled);
// Appends the expression (taken) to the current record's functions with its caption,
// expanded by its value: real and imaginary parts, vector components, array elements.
void list_plot_arg(parse_pde &r, tree *expression, const bstring &text);

// A constant argument truncated toward zero and held to the field's range; NaN gives 0.
int32_t whole(double value);
uint16_t whole16(double value);
} // namespace rdplot
