/*
 * Turns parsed output statements into plot records, plot meshes and the lists that refer to them.
 * Head handlers make the record, and usually a mesh, and plot_work remembers both as current;
 * qualifier handlers reach them through record_of and mesh_of, which raise a script error when
 * there is none. The expressions of an ELEVATION wait in plot_work until packplot passes them to
 * list_plot_arg, which can split one expression into several functions. lists_of decides whether
 * results go to the problem or, without one, to lists held by plot_work.
 */
#include "script/plots/rdplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textfile.h"
#include "domain/records/layereddomain.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"
#include "script/parsevector.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// The output statements. A plot statement is a head (CONTOUR(...), ELEVATION(..., HISTORY(...,
// an exporter ...) that makes a plot record and a plot mesh, then qualifiers and modifiers that
// fill them, and its end, where the pending expressions are expanded, the plot mesh is merged
// with an identical earlier one and the record is checked. Heads, qualifiers and modifiers
// leave the location of their last symbol in their result, so that the caption of the next
// clause starts after it.

namespace {

// Record indexes travel in 16-bit lists and fields.
constexpr int32_t most_records = 65535;

// Detaches the tree, so that a later release of the parse value does not destroy what a record now
// owns. A value without a tree gives null.
tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

const selectrec &settings(parse_pde &r) {
    // The reference stays valid after the temporary plot_lists is gone, because it points into the
    // problem or the plot_work.
    return *rdplot::lists_of(r).settings;
}

uint8_t value_class(parse_pde &r, tree *node) {
    return treeclas::classify_value(*r.tree_modifier, node, 0);
}

// A node of the operator over child, at the child's place.
tree *over(treeops code, tree *child) {
    // The new node takes the child over, so a caller that needs the operand under two operators
    // copies it first.
    tree *node = compose(code, tree_ptr(child)).release();
    if (child) node->where = child->where;
    return node;
}

// The start of a keyword that ends at `end`, `length` characters long.
textlocator keyword_start(const textlocator &end, int32_t length) {
    textlocator start = end;
    // Columns count from 1 and an end lies just after the last character: ON in columns 10 and 11
    // ends at 12 and starts at 10. A keyword that would start before the line is placed at column
    // 1.
    start.column = end.column > length ? end.column - length : 1;
    return start;
}

// After a point value: a point written out ends with its closing bracket, which its value's
// location stops short of; the caption takes it in.
textlocator point_end(const textlocator &where) {
    textfile *file = where.file;
    // The text can be looked at only in an uncoded file and on a line inside the window, whose
    // first line is base + 1; otherwise the location is returned as it came.
    if (!file || file->coded || where.line <= file->base ||
        where.line > file->base + file->window.length)
        return where;
    const bstring &line = file->window.data[where.line - file->base];
    // Searches on from the location over blanks: with a value ending at column 9, a blank there
    // and the bracket in column 10, the end becomes column 11. Any character other than a closing
    // bracket leaves the location unchanged.
    int32_t column = where.column < 1 ? 1 : where.column;
    while (column <= line.length && (line.text[column - 1] == ' ' || line.text[column - 1] == '\t'))
        ++column;
    if (column > line.length || line.text[column - 1] != ')') return where;
    textlocator end = where;
    end.column = column + 1;
    return end;
}

// The first node of the operator among the tree's own nodes (not those of the definitions
// it names).
tree *own_node(tree *node, treeops code) {
    // Searches depth first, the node before its children and the children in order, and looks at
    // child slots 1 to 3 at most.
    if (!node) return nullptr;
    if (node->is(code)) return node;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (tree *found = own_node(node->child(i), code)) return found;
    return nullptr;
}

void append_last_label(plotrec &rec, const char *text) {
    // Labels count from 1, so data[length] is the last one; a record without labels first gets an
    // empty one to extend.
    if (rec.labels.length < 1) rec.labels.append("");
    rdplot::append_caption(rec.labels.data[rec.labels.length], text);
}

// A name item of an ON REGION or ON LAYER list: after an earlier item of the list it is
// set off by a comma.
void append_name_item(plotrec &rec, const bstring &name) {
    if (rec.labels.length < 1) rec.labels.append("");
    bstring &label = rec.labels.data[rec.labels.length];
    // onname leaves its label ending in a blank, so the first name follows directly: "ON REGION "
    // becomes "ON REGION a", then "ON REGION a, b".
    if (label.length > 0 && label.text[label.length - 1] != ' ')
        rdplot::append_caption(label, ", ");
    rdplot::append_caption(label, name.text ? name.text : "");
}

void replace_tree(tree *&slot, tree *node) {
    // The old tree is destroyed first, so the new node must not be a part of it.
    trees::destroy_tree(slot);
    slot = node;
}

domainspec &domain_of(parse_pde &r) {
    return rdomain::domain_of(r);
}

// ---- sections ----------------------------------------------------------------------------

void start_section(parse_pde &r, int32_t section) {
    // new_plotrec files each record by this section. The region and compartment left over from an
    // earlier section are cleared so that they do not stay in force for plot expressions.
    plot_work &w = plot_work_of(r);
    w.section = section;
    r.region = 0;
    r.tree_modifier->compartment = 0;
    // ON REGION copies the boxes of the regions.
    domain_of(r).bound_regions();
}

void startplots(parse_pde &r, parsevalue *) {
    traced trace("rdplot::startplots");
    start_section(r, plot_section_plots);
    *rdplot::lists_of(r).latest_time = 0;
}

void startmons(parse_pde &r, parsevalue *) {
    traced trace("rdplot::startmons");
    start_section(r, plot_section_monitors);
}

// ---- plot heads --------------------------------------------------------------------------

plotrec &start_head(parse_pde &r, const textlocator &where, int32_t kind, int32_t paint,
                    int32_t sample_count, int32_t sampled) {
    // The record comes first: new_plotrec rejects a statement outside a plot section before a mesh
    // is pushed for it.
    plotrec &rec = rdplot::new_plotrec(r, kind, where, paint);
    rdplot::new_meshrec(r, sample_count, where, sampled);
    return rec;
}

void integrate_default(parse_pde &r, plotrec &rec) {
    // The setting only switches integration on; without it the record keeps what its setup gave
    // it.
    if (!settings(r).plotintegrate) return;
    rec.integrate = 1;
    rec.integrate_surface = 1;
}

// The record's first functions, its title and the caption of its functions. With the matrix
// rule a Matrix-valued first function makes a matrix plot, whose second function must be one
// too. Returns the first function's value class.
uint8_t start_plotlist(parse_pde &r, plotrec &rec, tree *first, tree *second, const bstring &text,
                       bool matrix_rule) {
    // The functions take over both trees and count from 1. The same text serves as the title and
    // as the one function label, even when there are two functions.
    rec.functions.push(first);
    if (second) rec.functions.push(second);
    rec.labels.append_string(text);
    rec.function_labels.append_string(text);
    if (!matrix_rule) return 0;
    const uint8_t c = value_class(r, rec.functions[1]);
    if (c != Matrix) return c;
    if (second && value_class(r, rec.functions[2]) != Matrix)
        Thrower::parse_error(rec.statement_location, "Incompatible Plot functions");
    // The record's flag later exempts the plot from the plane that check_place asks of 3D plots,
    // and the mesh carries a flag of its own.
    rec.matrix_plot = 1;
    rdplot::mesh_of(r, rec.statement_location).matrix = 1;
    return c;
}

// CONTOUR and SURFACE with one or two functions.
plotrec &plot2_spec(parse_pde &r, parsevalue *v, int32_t kind, int32_t sample_count, int32_t last) {
    // last is the index of the closing bracket: 3 for one function in v[2], 5 when a second
    // follows in v[4]. The caption runs from the opening bracket to the last function, and the
    // result is placed at the closing one.
    plotrec &rec = start_head(r, v[0].where, kind, settings(r).painted, sample_count, 1);
    integrate_default(r, rec);
    bstring text;
    rdplot::caption(v[1].where, v[last - 1].where, text);
    tree *second = last == 5 ? take(v[4]) : nullptr;
    start_plotlist(r, rec, take(v[2]), second, text, true);
    v[0].where = v[last].where;
    return rec;
}

// CONTOUR(f): a complex f plots its real and imaginary parts, a vector f its x and y
// components, under the one caption.
void startctour(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startctour");
    plotrec &rec = plot2_spec(r, v, contourplot, settings(r).contourgrid, 3);
    tree *f = rec.functions[1];
    const uint8_t c = f->value_class;
    if (c != Complex && c != Vector) return;
    const bool complex = c == Complex;
    // The copy replaces f in slot 1 before f itself goes under the second operator, so each tree
    // keeps a single owner.
    tree *copy = trees::copy_tree(f).release();
    rec.functions[1] = over(complex ? treeops::realpart : treeops::vxcomp, copy);
    rec.functions.push(over(complex ? treeops::imagpart : treeops::vycomp, f));
}

void startctour2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startctour2");
    plot2_spec(r, v, contourplot, settings(r).contourgrid, 5);
}

void startsurf(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startsurf");
    plot2_spec(r, v, surfaceplot, settings(r).surfacegrid, 3);
}

// GRID(x, y) and GRID(x, y, z) paint their cells, by region when asked to.
void grid_paint(parse_pde &r, plotrec &rec) {
    const selectrec &s = settings(r);
    if (s.paintgrid) rec.paint = 1;
    if (!s.paintregions) return;
    // mesh_of needs a current mesh, so this may run only after start_head.
    rdplot::mesh_of(r, rec.statement_location).paint_regions = 1;
    rec.paint_regions = 1;
}

void startgrid1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startgrid1");
    const selectrec &s = settings(r);
    plotrec &rec = start_head(r, v[0].where, gridplot1, s.paintgrid, s.ngrid, 0);
    rec.functions.push(take(v[2]));
    rec.labels.append("Mesh Nodes");
    rec.function_labels.append("Mesh Nodes");
    plotbase &m = rdplot::mesh_of(r, v[0].where);
    m.type = 9;
    // The expression's own text goes to the mesh caption, since the record's labels hold the fixed
    // words "Mesh Nodes".
    rdplot::caption(v[1].where, v[2].where, m.caption);
    v[0].where = v[3].where;
}

void grid_head(parse_pde &r, parsevalue *v, int32_t kind, int32_t sample_count, int32_t last) {
    const selectrec &s = settings(r);
    plotrec &rec = start_head(r, v[0].where, kind, s.paintgrid, sample_count, 0);
    bstring text;
    rdplot::caption(v[1].where, v[last - 1].where, text);
    // Grid functions are not classified as matrices. start_plotlist takes two functions at most,
    // so the third of GRID(x, y, z) is pushed separately below; the caption covers it already,
    // because it runs to v[last - 1].
    start_plotlist(r, rec, take(v[2]), take(v[4]), text, false);
    if (last == 7) rec.functions.push(take(v[6]));
    grid_paint(r, rec);
    v[0].where = v[last].where;
}

void startgrid(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startgrid");
    grid_head(r, v, gridplot, settings(r).ngrid, 5);
}

void startgrid3(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startgrid3");
    grid_head(r, v, gridplot3, 0, 7);
}

// VECTOR(u, v) plots the one vector of its two components.
void startvec2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startvec2");
    plotrec &rec = start_head(r, v[0].where, vectorplot, 0, settings(r).vectorgrid, 1);
    bstring text;
    rdplot::caption(v[1].where, v[4].where, text);
    // Both components become children of one vector node, so that this form and the single
    // expression of startvec1 each give the record exactly one function.
    auto *node = new tree(treeops::vector, v[5].where);
    node->arity = 2;
    node->child(1) = take(v[2]);
    node->child(2) = take(v[4]);
    start_plotlist(r, rec, node, nullptr, text, false);
    rdplot::mesh_of(r, v[0].where).vector = 1;
    v[0].where = v[5].where;
}

void startvec1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startvec1");
    plotrec &rec = start_head(r, v[0].where, vectorplot, 0, settings(r).vectorgrid, 1);
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    start_plotlist(r, rec, take(v[2]), nullptr, text, false);
    rdplot::mesh_of(r, v[0].where).vector = 1;
    v[0].where = v[3].where;
}

// The number that names the files of the next statement of a list: its place among the
// statements of the list. The per-mode copies of an eigenvalue run take their first's number,
// so they do not push the numbers of the statements after them.
uint16_t next_list_number(const plot_lists &l, const nvector &list) {
    // Uses the highest number in the list rather than its length: a first statement copied for
    // three modes leaves 1, 1, 1, and the next statement gets 2, not 4. An empty list gives 1.
    uint16_t last = 0;
    for (int32_t i = 1; i <= list.length(); ++i)
        if (const plotrec *before = l.records->at(list[i]))
            last = std::max(last, before->list_index);
    // The summary of the eigenvalues, kept apart, holds its place among the plots.
    if (&list == l.plots && l.summary && *l.summary)
        last = std::max(last, (*l.summary)->list_index);
    return static_cast<uint16_t>(last + 1);
}

// SUMMARY of an eigenvalue problem: a record kept apart from the lists, on no plot mesh. Its
// page is named by its place among the plots, like any other.
void eigen_summary(parse_pde &r, const textlocator &where, bstring *title) {
    plot_work &w = plot_work_of(r);
    const plot_lists l = rdplot::lists_of(r);
    std::unique_ptr<plotrec> &slot = *l.summary;
    // Taken before the slot is replaced, so that an earlier summary still counts: after plots 1
    // and 2 and a summary numbered 3, a new summary gets 4.
    const uint16_t number = next_list_number(l, *l.plots);
    slot = std::make_unique<plotrec>();
    plotrec &rec = *slot;
    rec.kind = summaryplot;
    rec.setup(999, summaryplot, 0, r.problem);
    rec.list_index = number;
    rec.statement_location = where;
    if (title)
        rec.labels.append_string(*title);
    else
        rec.labels.append("EIGENVALUES:");
    // Filling the slot destroyed any earlier summary, so the current record must be set to the new
    // one.
    w.record = &rec;
    // Index 0 means no mesh: mesh_of then refuses the qualifiers that need one, and packplot skips
    // the merging of meshes.
    w.mesh = 0;
    w.vs_count = 0;
    w.pending.release(true);
    w.pending_labels.resize(0, 0);
}

void summary_head(parse_pde &r, const textlocator &where, int32_t kind, bstring *title) {
    // Only a plain summary goes to the separate slot. A mode summary stays in the ordinary lists,
    // where mode_copies adds a record for each further mode.
    if (kind == summaryplot && rdplot::mode_count(r) > 0) {
        eigen_summary(r, where, title);
        return;
    }
    plotrec &rec = start_head(r, where, kind, 0, 0, 0);
    if (title)
        rec.labels.append_string(*title);
    else
        rec.labels.append("SUMMARY");
}

void startsummary(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startsummary");
    summary_head(r, v[0].where, summaryplot, nullptr);
}

void startmodesummary(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startmodesummary");
    summary_head(r, v[0].where, modesummaryplot, nullptr);
}

void labeledsummary(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::labeledsummary");
    // One handler serves both titled forms; the keyword left in v[0] tells them apart.
    const int32_t kind = v[0].symbol == kw_mode_summary ? modesummaryplot : summaryplot;
    summary_head(r, v[0].where, kind, &v[2].string);
    v[0].where = v[3].where;
}

// ELEVATION( expression, ... ): the expressions wait for the end of the statement.
void startelev(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startelev");
    plotrec &rec = start_head(r, v[0].where, lineout, 0, settings(r).elevationgrid, 1);
    integrate_default(r, rec);
    // Places the result at the opening bracket, so that the caption of the first expression starts
    // right after it.
    v[0].where = v[1].where;
}

void pend(parse_pde &r, parsevalue &expression, const bstring &text) {
    plot_work &w = plot_work_of(r);
    // Expressions and labels are added in pairs, because packplot matches them by index.
    w.pending.push(take(expression));
    w.pending_labels.append_string(text);
}

void firstelev(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::firstelev");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    bstring text;
    rdplot::caption(v[0].where, v[1].where, text);
    // The first expression also titles the statement; nextelev adds only to the pending labels.
    rec.labels.append_string(text);
    pend(r, v[1], text);
    v[0].where = v[1].where;
}

void nextelev(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextelev");
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    pend(r, v[2], text);
    v[0].where = v[2].where;
}

// The closing bracket of an ELEVATION's or an export's list: what follows it (ON, FROM) is
// captioned from there on.
void onedplot(parse_pde &, parsevalue *v) {
    traced trace("rdplot::onedplot");
    v[0].where = v[1].where;
}

// ---- ON qualifiers -----------------------------------------------------------------------

// ON REGION(S), ON LAYER(S): a new caption that the list items extend.
void onname(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::onname");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    bstring text;
    // v[0].where is the end of the word ON, so the start is moved back two columns to bring the
    // word into the caption.
    rdplot::caption(keyword_start(v[0].where, 2), v[1].where, text);
    rdplot::append_caption(text, " ");
    rec.labels.append_string(text);
    v[0].where = v[1].where;
}

void plotonregionum(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonregionum");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    bstring text;
    rdplot::caption(v[0].where, v[1].where, text);
    // Copied before constize runs, so that the error and the result location do not depend on what
    // it leaves in v[1].
    const textlocator where = v[1].where;
    const double n = rdexpr::constize(r, v[1]);
    domainspec &d = domain_of(r);
    // The number written in the script is a region's tag, not its index, and is truncated first:
    // 2.9 looks up tag 2.
    const int32_t region = d.find_region_tag(rdplot::whole(n));
    if (region < 1 || region > d.regions.count) Thrower::parse_error(where, "Bad REGION number.");
    m.regions.enlist(region);
    const dbox &box = d.regions[region].box;
    // The lower corner comes first, then the upper one. The boxes must be up to date, which
    // start_section ensures by calling bound_regions.
    const double corners[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (int32_t k = 0; k < 6; ++k)
        m.bounds[k] = corners[k];
    append_last_label(rec, text.text ? text.text : "");
    v[0].where = where;
}

// A region found by its name, with every other region written under that name: the plot
// covers what an integral over the name covers.
void enlist_named(plotbase &m, const domain &d, int32_t region) {
    const lvector named = d.regions_named_as(region);
    for (int32_t i = 1; i <= named.length(); ++i)
        m.regions.enlist(named[i]);
}

void plotonregioname(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonregioname");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    append_name_item(rec, v[1].string);
    // fromto1d refuses the opposite order, a path given after regions were listed.
    if (m.fromto)
        Thrower::parse_error(rec.statement_location, "FROM and ON are mutually exclusive");
    domainspec &d = domain_of(r);
    const int32_t region = d.find_region_name(v[1].string);
    if (region < 1) Thrower::parse_error(v[1].where, "Unknown REGION name.");
    enlist_named(m, d, region);
    v[0].where = v[1].where;
}

void plotonlayernum(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonlayernum");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    if (rdplot::dimension(r) != 3)
        Thrower::parse_error(rec.statement_location, "Illegal PLOT Qualifier");
    bstring text;
    rdplot::caption(v[0].where, v[1].where, text);
    const textlocator where = v[1].where;
    const int32_t layer = rdplot::whole(rdexpr::constize(r, v[1]));
    // Layers lie between neighbouring surfaces, so there is one fewer of them: with 4 surfaces the
    // valid layers are 1 to 3.
    if (layer < 1 || layer >= domain_of(r).surface_count())
        Thrower::parse_error(where, "Bad LAYER number.");
    m.layers.enlist(layer);
    append_last_label(rec, text.text ? text.text : "");
    v[0].where = where;
}

void plotonlayername(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonlayername");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    append_name_item(rec, v[1].string);
    // Layers exist only between extrusion surfaces, so the qualifier is refused in 1D and 2D
    // before the name is looked up.
    if (rdplot::dimension(r) != 3)
        Thrower::parse_error(rec.statement_location, "Illegal PLOT Qualifier");
    const int32_t layer = domain_of(r).find_layer_name(v[1].string);
    if (layer < 1) Thrower::parse_error(v[1].where, "Unknown LAYER name.");
    m.layers.enlist(layer);
    v[0].where = v[1].where;
}

// A plot on a named extrusion surface is drawn flat in x and y.
void flatplot(plotbase &m) {
    // Only the third coefficient is set, a plane normal to z, and the two axis rows are the unit
    // vectors of x and y.
    const double coeffs[4] = {0, 0, 1, 0};
    for (int32_t k = 0; k < 4; ++k)
        m.flat_coeffs[k] = coeffs[k];
    const double axes[2][3] = {{1, 0, 0}, {0, 1, 0}};
    for (int32_t a = 0; a < 2; ++a)
        for (int32_t k = 0; k < 3; ++k)
            m.flat_axes[a][k] = axes[a][k];
}

void plotonsurfnum(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonsurfnum");
    plotrec &rec = rdplot::record_of(r, v[3].where);
    plotbase &m = rdplot::mesh_of(r, v[3].where);
    bstring text;
    rdplot::caption(v[0].where, v[3].where, text);
    const textlocator where = v[3].where;
    const int32_t surface = rdplot::whole(rdexpr::constize(r, v[3]));
    m.surface = surface;
    // Surfaces run from 1 up to and including the count, unlike layers, which stop one short of
    // it.
    if (surface < 1 || surface > domain_of(r).surface_count())
        Thrower::parse_error(where, "Bad SURFACE number.");
    rec.labels.append_string(text);
    v[0].where = where;
}

void plotonsurfname(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonsurfname");
    plotrec &rec = rdplot::record_of(r, v[3].where);
    plotbase &m = rdplot::mesh_of(r, v[3].where);
    bstring text("ON SURFACE ");
    rdplot::append_caption(text, v[3].string.text ? v[3].string.text : "");
    rec.labels.append_string(text);
    // A result below 1 means that no surface has the name.
    m.surface = domain_of(r).find_sheet_name(v[3].string);
    if (m.surface < 1) Thrower::parse_error(v[3].where, "Unknown SURFACE name.");
    flatplot(m);
    v[0].where = v[3].where;
}

[[noreturn]] void unknown_name(const parsevalue &name) {
    std::string text = std::string("Unknown Name: ") + (name.string.text ? name.string.text : "");
    Thrower::parse_error(name.where, text.c_str());
}

// ON with a name: a boundary path of an ELEVATION, else a region, else in 3D a surface or a
// layer.
void ploton(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::ploton");
    plotrec &rec = rdplot::record_of(r, v[2].where);
    plotbase &m = rdplot::mesh_of(r, v[2].where);
    const bstring &name = v[2].string;
    bstring text("ON ");
    rdplot::append_caption(text, name.text ? name.text : "");
    rec.labels.append_string(text);
    domainspec &d = domain_of(r);
    // Set before the lookups, since the branches below return as soon as one of them matches.
    v[0].where = v[2].where;
    // Boundaries are tried for an ELEVATION alone: for a CONTOUR, a name shared by a boundary and
    // a region means the region. A zero from find_loop lets the search go on to the regions.
    if (rec.kind == lineout) {
        if (const int32_t loop = d.loops.find_loop(name)) {
            // A plot follows one boundary, so a second ON clause that names one is an error.
            if (m.loop) Thrower::parse_error(v[1].where, "Conflicting Boundary Names");
            m.loop = loop;
            return;
        }
    }
    if (const int32_t region = d.find_region_name(name)) {
        enlist_named(m, d, region);
        return;
    }
    if (rdplot::dimension(r) != 3) unknown_name(v[2]);
    // Surfaces are tried before layers, so a surface wins when both carry the name.
    if (const int32_t surface = d.find_sheet_name(name)) {
        m.surface = surface;
        flatplot(m);
        return;
    }
    if (const int32_t layer = d.find_layer_name(name)) {
        m.layers.enlist(layer);
        return;
    }
    unknown_name(v[2]);
}

// ON a = b (also ON SURFACE a = b): the plot lies on the plane a - b = 0.
void cut_plane(parse_pde &r, parsevalue *v, int32_t a, int32_t b) {
    // a and b are the places of the two sides among the values: 2 and 4 after ON, 3 and 5 after ON
    // SURFACE. ON x = 2 becomes the tree of x - 2.
    plotrec &rec = rdplot::record_of(r, v[b].where);
    plotbase &m = rdplot::mesh_of(r, v[b].where);
    const textlocator place = v[a].where;
    auto *difference = new tree(treeops::subop, place);
    // Taking the trees clears only the node pointers, so the locations of both sides remain usable
    // for the caption below.
    difference->child(1) = take(v[a]);
    difference->child(2) = take(v[b]);
    // The record holds the tree from here on: a failed rewrite leaves it whole there, or
    // frees it and leaves the record without one.
    replace_tree(m.cut_equation, difference);
    modifier &context = *r.tree_modifier;
    m.cut_equation =
        treemods::copy_params(context, tree_ptr(std::exchange(m.cut_equation, nullptr))).release();
    uint8_t changed = 0;
    // Must precede planarize, which reads the plane's coefficients from the rewritten and
    // simplified equation.
    treesimp::simplify_in_place(context, m.cut_equation, &changed);
    if (!m.cut_equation) Thrower::parse_error(place, "Planar Surface Required");
    m.cut_equation->where = place;
    // Drops the coefficients, with their trees, of an earlier plane given for the same plot.
    m.cut_coeffs.release(true);
    context.planarize(m.cut_coeffs, m.cut_equation);
    // This flag is what check_place accepts as the plane of a 3D plot.
    m.cut = 1;
    m.auto_bounds = 0;
    bstring text;
    rdplot::caption(v[0].where, v[b].where, text);
    rec.labels.append_string(text);
    v[0].where = v[b].where;
}

void plotoneqn(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotoneqn");
    cut_plane(r, v, 2, 4);
}

void plotonsurfeqn(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotonsurfeqn");
    cut_plane(r, v, 3, 5);
}

void fromto1d(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::fromto1d");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    // A path cannot be combined with listed regions or a surface; layers and a cut plane are not
    // tested here.
    if (m.regions.length() > 0 || m.surface)
        Thrower::parse_error(v[1].where, "FROM and ON are mutually exclusive");
    replace_tree(m.from_point, take(v[2]));
    replace_tree(m.to_point, take(v[4]));
    m.fromto = 1;
    modifier &context = *r.tree_modifier;
    // One end point that depends on time is enough to mark the path as timed.
    m.timed_path = treemods::find_op(context, m.from_point, treeops::tcoord) ||
                   treemods::find_op(context, m.to_point, treeops::tcoord);
    // The end points' own locations stop before their closing brackets, so both are extended
    // first. The clause then gives two labels: FROM (0,0) TO (1,1) becomes "FROM (0,0)" and "TO
    // (1,1)", the second starting where the first ended.
    const textlocator first = point_end(v[2].where);
    const textlocator second = point_end(v[4].where);
    bstring text;
    rdplot::caption(v[0].where, first, text);
    rec.labels.append_string(text);
    rdplot::caption(first, second, text);
    rec.labels.append_string(text);
    v[0].where = second;
}

void contourongrid(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::contourongrid");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    plotbase &m = rdplot::mesh_of(r, v[1].where);
    bstring text;
    rdplot::caption(keyword_start(v[1].where, 2), v[7].where, text);
    rec.labels.append_string(text);
    // replace_tree frees the coordinates of an earlier grid clause of the same plot, so the last
    // clause counts.
    replace_tree(m.grid_x, take(v[4]));
    replace_tree(m.grid_y, take(v[6]));
    v[0].where = v[7].where;
}

// ---- the end of a statement ----------------------------------------------------------------

// An ELEVATION needs a path in 2D and 3D; a plot of a plane needs a plane in 3D.
void check_place(parse_pde &r, const plotrec &rec, const plotbase *m) {
    const int32_t dim = rdplot::dimension(r);
    // m is null for the summary of an eigenvalue problem, which has no mesh; its qualifiers then
    // count as not given.
    const int32_t loop = m ? m->loop : 0;
    const int32_t fromto = m ? m->fromto : 0;
    const int32_t array_grid = m ? m->array_grid : 0;
    if (dim > 1 && rec.kind == lineout && !loop && !fromto && !array_grid) {
        static const char no_path[] = "ELEVATION needs a path: FROM ... TO, a boundary or an array";
        // The debug stream, when there is one, gets the values behind the refusal. It is flushed
        // before the error is thrown.
        if (FILE *debug = current_context()->debug) {
            fprintf(debug, "%s\n", no_path);
            fprintf(debug, "plot=%s export=%d dim=%d onloop=%d fromto=%d arraygrid=%d\n",
                    plotkind_name(rec.kind), rec.is_export() ? 1 : 0, dim, loop, fromto,
                    array_grid);
            fflush(debug);
        }
        Thrower::parse_error(rec.statement_location, no_path);
    }
    // Array and matrix plots are exempt from the plane.
    if (dim != 3 || rec.array_plot || rec.matrix_plot) return;
    // Only a surface or a cut plane places the plot; regions or layers by themselves do not, so a
    // CONTOUR given just ON LAYER 1 in 3D is refused below.
    if (m && (m->surface || m->cut)) return;
    switch (rec.kind) {
    case lineout:
    case gridplot3:
    case summaryplot:
    case modesummaryplot:
        return;
    default:
        Thrower::parse_error(rec.statement_location, "2D Localization Required");
    }
}

// In an eigenvalue problem every plot but the summary is drawn once per mode.
void mode_copies(parse_pde &r, plotrec &first) {
    const int32_t modes = rdplot::mode_count(r);
    if (modes <= 0 || first.kind == summaryplot) return;
    // With three modes the first record becomes mode 1, and the loop adds records for modes 2 and
    // 3.
    first.mode = 1;
    for (int32_t mode = 2; mode <= modes; ++mode) {
        // first is still used after more records are pushed, so the record storage must keep its
        // elements in place as it grows.
        plotrec &copy = rdplot::new_plotrec(r, first.kind, first.statement_location, first.paint);
        // Copied before the mode fields are set, so that the copy's own mode and link to the first
        // record are what remain.
        copy.copy_settings(first);
        copy.mode = static_cast<uint16_t>(mode);
        copy.first_mode_record = &first;
    }
    // new_plotrec made each copy the current record in turn; the statement's own record is put
    // back.
    plot_work_of(r).record = &first;
}

void packplot(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::packplot");
    plot_work &w = plot_work_of(r);
    plotrec &rec = rdplot::record_of(r, v[1].where);
    // The record takes the pending expressions, each expanded.
    for (int32_t i = 1; i <= w.pending.count; ++i) {
        tree *expression = w.pending[i];
        // list_plot_arg takes the tree over, so the slot is emptied first; otherwise the release
        // after the loop would destroy the tree again.
        w.pending[i] = nullptr;
        bstring text;
        if (i <= w.pending_labels.length) text.copy(w.pending_labels.data[i]);
        rdplot::list_plot_arg(r, expression, text);
    }
    w.pending.release(true);
    w.pending_labels.resize(0, 0);
    plotbase *m = nullptr;
    if (w.mesh) {
        plotbasevector &bases = *rdplot::lists_of(r).bases;
        // The result may be an earlier, identical mesh. The current index, the record's index and
        // the pointer are therefore all taken from it, and a mesh reference obtained before this
        // call must not be used afterwards.
        w.mesh = bases.assign_plot_mesh();
        rec.mesh_index = static_cast<uint16_t>(w.mesh);
        m = bases.at(w.mesh);
    }
    // Exports are not checked for a path or a plane.
    if (!rec.is_export()) check_place(r, rec, m);
    // Comes last because the copies take over the finished settings, including the functions and
    // the mesh index.
    mode_copies(r, rec);
}

} // namespace

// ---- shared operations -------------------------------------------------------------------

plot_work::~plot_work() {
    // Frees the expressions of a statement that an error cut short before packplot took them.
    pending.release(true);
}

plot_work &plot_work_of(parse_pde &r) {
    // Made on first use. After release_plot_work the next call makes a fresh one, so references to
    // the old state must not be kept.
    if (!r.plot_state) r.plot_state = new plot_work();
    return *r.plot_state;
}

void release_plot_work(parse_pde &r) {
    delete r.plot_state;
    r.plot_state = nullptr;
}

namespace rdplot {

plot_lists lists_of(parse_pde &r) {
    plot_lists l;
    // The choice is made again at each call. The reader's problem must therefore not change within
    // a statement, because the mesh index in plot_work would then refer to other bases.
    if (pderec *p = r.problem) {
        l.records = &p->plot_records;
        l.bases = &p->plot_bases;
        l.times = &p->plot_times;
        l.monitors = &p->monitors;
        l.plots = &p->plots;
        l.histories = &p->histories;
        l.exports = &p->exports;
        l.summary = &p->eigen_summary;
        l.latest_time = &p->latest_plot_time;
        l.view = &p->view;
        l.settings = &p->select;
        return l;
    }
    plot_work &w = plot_work_of(r);
    l.records = &w.own_records;
    l.bases = &w.own_bases;
    l.times = &w.own_times;
    l.monitors = &w.own_monitors;
    l.plots = &w.own_plots;
    l.histories = &w.own_histories;
    l.exports = &w.own_exports;
    l.summary = &w.own_summary;
    l.latest_time = &w.own_latest;
    l.view = &w.own_view;
    l.settings = &w.own_settings;
    return l;
}

int32_t dimension(parse_pde &r) {
    return *rdexpr::fields_of(r).dimension;
}

bool time_dependent(parse_pde &r) {
    return *rdexpr::fields_of(r).timedep != 0;
}

int32_t mode_count(parse_pde &r) {
    const int32_t modes = lists_of(r).settings->modes;
    // A negative setting counts as no modes, so callers may test for a positive number.
    return modes > 0 ? modes : 0;
}

void caption(const textlocator &from, const textlocator &to, bstring &out) {
    out.assign("");
    textfile *file = from.file;
    if (!file || file != to.file || file->coded) return;
    const int32_t first = file->base + 1, last = file->base + file->window.length;
    if (from.line < first || from.line > last || to.line < first || to.line > last) return;
    int32_t line = from.line, column = from.column < 1 ? 1 : from.column;
    bool leading = true;
    while ((line < to.line || (line == to.line && column < to.column)) &&
           out.length < bstring::max_length) {
        const bstring &text = file->window.data[line - file->base];
        char c = ' '; // the line end
        if (column <= text.length) {
            c = text.text[column - 1];
            ++column;
        } else {
            ++line;
            column = 1;
        }
        if (c == '\t') c = ' ';
        // Blanks are dropped only before the first other character; inside the caption they are
        // kept one for one.
        if (leading && c == ' ') continue;
        leading = false;
        out.append_char(c);
    }
}

void append_caption(bstring &to, const char *text) {
    // Text that does not fit the maximum string length is cut without an error.
    const int32_t room = bstring::max_length - to.length;
    if (room <= 0 || !text) return;
    const int32_t n = static_cast<int32_t>(std::strlen(text));
    to.append(text, n < room ? n : room);
}

plotrec &record_of(parse_pde &r, const textlocator &where) {
    plot_work &w = plot_work_of(r);
    // A qualifier without a head before it ends up here as a script error instead of a null
    // record.
    if (!w.record) Thrower::parse_error(where, "Undecipherable Input");
    return *w.record;
}

plotbase &mesh_of(parse_pde &r, const textlocator &where) {
    plot_work &w = plot_work_of(r);
    // Looked up by index at each call, because packplot may exchange the current mesh for an
    // earlier one.
    plotbase *m = w.mesh ? lists_of(r).bases->at(w.mesh) : nullptr;
    if (!m) Thrower::parse_error(where, "Illegal PLOT Qualifier");
    return *m;
}

plotrec &new_plotrec(parse_pde &r, int32_t kind, const textlocator &where, int32_t paint) {
    traced trace("rdplot::new_plotrec");
    plot_work &w = plot_work_of(r);
    plot_lists l = lists_of(r);
    // Checked before the push, because the index is later cast to 16 bits and a larger one would
    // wrap to another record.
    if (l.records->count >= most_records) Thrower::parse_error(where, "Too many plot records");
    const int32_t index = l.records->push();
    plotrec &rec = (*l.records)[index];
    w.record = &rec;
    // Must run before the lists are chosen, since is_export answers for the kind that is set up
    // here.
    rec.setup(index, kind, paint, r.problem);
    rec.statement_location = where;
    rec.penwidth = whole16(l.settings->penwidth);
    // Starts the statement clean: expressions still pending from one that failed are freed with
    // their trees.
    w.vs_count = 0;
    w.pending.release(true);
    w.pending_labels.resize(0, 0);
    nvector *list = nullptr;
    if (w.section == plot_section_monitors) {
        // In the monitors section exports go to the monitors list too; only the plots section
        // separates them.
        list = l.monitors;
        rec.monitor = 1;
    } else if (w.section == plot_section_plots) {
        list = rec.is_export() ? l.exports : l.plots;
    } else {
        Thrower::parse_error(where, "Undecipherable Input");
    }
    // Computed before the record joins the list, so that it does not count itself.
    rec.list_index = next_list_number(l, *list);
    list->append(static_cast<uint16_t>(index));
    // A history is listed here in addition to the list of its section.
    if (kind == historyplot) l.histories->append(static_cast<uint16_t>(index));
    if (time_dependent(r)) {
        // A time-dependent problem also files the record under the plot time in force, so a plot
        // statement before any such time is an error.
        plottimerec *times = l.times->at(w.time_record);
        if (!times) Thrower::parse_error(where, "No Plot Time Specified");
        (rec.is_export() ? times->exports : times->plots).append(static_cast<uint16_t>(index));
    }
    return rec;
}

plotbase &new_meshrec(parse_pde &r, int32_t sample_count, const textlocator &where,
                      int32_t sampled) {
    traced trace("rdplot::new_meshrec");
    plot_work &w = plot_work_of(r);
    plotbasevector &bases = *lists_of(r).bases;
    w.mesh = bases.push();
    plotbase &m = bases[w.mesh];
    // The mesh is told its own index, and where the statement stands.
    m.setup(w.mesh, sample_count, sampled, where);
    return m;
}

void list_plot_arg(parse_pde &r, tree *expression, const bstring &text) {
    traced trace("rdplot::list_plot_arg");
    // Owns the expression from the first line on, so an error thrown below frees it.
    tree_ptr held(expression);
    plot_work &w = plot_work_of(r);
    plotrec &rec = record_of(r, expression ? expression->where : textlocator{});
    if (!expression) return;
    const uint8_t c = value_class(r, expression);
    const char *caption_text = text.text ? text.text : "";
    // Adds one function and one label together, so the two lists keep step. With the prefix Re the
    // text u becomes "Re(u)"; without a prefix the text is used unchanged.
    auto append = [&](tree *node, const char *prefix) {
        rec.functions.push(node);
        bstring label;
        if (prefix) {
            label.assign(prefix);
            append_caption(label, "(");
            append_caption(label, caption_text);
            append_caption(label, ")");
        } else {
            label.assign(caption_text);
        }
        rec.function_labels.append_string(label);
    };
    if (c == Complex) {
        // The copy is made first, since held gives the original up to the second operator: u
        // yields Re(u) and Im(u).
        tree *copy = trees::copy_tree(expression).release();
        append(over(treeops::realpart, copy), "Re");
        append(over(treeops::imagpart, held.release()), "Im");
        return;
    }
    if (c == Vector) {
        // The component labels use the coordinate names, so the coordinates must be built before
        // these are read. A name that is not there gives an empty prefix.
        rdexpr::build_coords(r);
        const bstringvector &names = *rdexpr::fields_of(r).coord_names;
        auto name = [&](int32_t axis) {
            return axis <= names.length && names.data[axis].text ? names.data[axis].text : "";
        };
        const int32_t dim = dimension(r);
        // All copies are made before the original goes under the first operator, and are held so
        // that an error frees them. In 2D with coordinates X and Y, v yields X(v) and Y(v).
        tree *y = dim > 1 ? trees::copy_tree(expression).release() : nullptr;
        tree_ptr held_y(y);
        tree *z = dim > 2 ? trees::copy_tree(expression).release() : nullptr;
        tree_ptr held_z(z);
        append(over(treeops::vxcomp, held.release()), name(1));
        if (y) append(over(treeops::vycomp, held_y.release()), name(2));
        if (z) append(over(treeops::vzcomp, held_z.release()), name(3));
        return;
    }
    if (c == Array) {
        // The element reference is rewritten in place, so it is looked for among the
        // expression's own nodes, never in the definitions it names.
        tree *element = own_node(held.get(), treeops::varrayref);
        const int32_t count = element ? element->small_word(2) : 0;
        if (element && count >= 1) {
            const int32_t base = element->index;
            bstringvector &variables = *rdexpr::fields_of(r).var_names;
            // Turns the array reference into a plain variable, whose index and name the loop then
            // changes for each element.
            trees::set_op(element, treeops::varble);
            element->set_small_word(1, 0);
            element->set_small_word(2, 0);
            for (int32_t i = 1; i <= count; ++i) {
                // With a base of 5 and a count of 3 the variables are 5, 6 and 7, and a text of a
                // gives the labels 1(a), 2(a) and 3(a).
                const int32_t variable = base + i - 1;
                element->index = variable;
                element->name = variable >= 1 && variable <= variables.length
                                    ? &variables.data[variable]
                                    : nullptr;
                char number[16];
                std::snprintf(number, sizeof number, "%d", i);
                // Each copy captures the index just set. The last round hands over the original
                // instead, after which element is not touched again.
                append(i < count ? trees::copy_tree(held.get()).release() : held.release(), number);
            }
            return;
        }
        const textlocator where = held.get()->where;
        // An array expression without such an element is plotted whole. The mesh's flag also
        // counts as the path that check_place asks of an ELEVATION.
        rec.array_plot = 1;
        mesh_of(r, where).array_grid = 1;
        append(held.release(), nullptr);
        if (w.vs_count > 1) Thrower::parse_error(where, "Too Many VS Clauses");
        return;
    }
    append(held.release(), nullptr);
}

int32_t whole(double value) {
    // Truncates toward zero, 2.9 to 2 and -2.9 to -2. NaN gives 0 and values beyond the 32-bit
    // range are clamped, because converting them directly would be undefined.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t >= 2147483647.0) return 2147483647;
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(t);
}

uint16_t whole16(double value) {
    // Clamps to the unsigned 16-bit range: -3 gives 0 and 70000 gives 65535.
    const int32_t n = whole(value);
    if (n < 0) return 0;
    return static_cast<uint16_t>(n > 65535 ? 65535 : n);
}

} // namespace rdplot

// The group list in pdeactions.cpp takes these entries into the common table, so a new handler of
// these statements takes effect only once it has an entry here.
const pde_handlerrec rdplot_handlers[] = {
    {act_rdplot_startplots, startplots},
    {act_rdplot_startmons, startmons},
    {act_rdplot_startctour, startctour},
    {act_rdplot_startctour2, startctour2},
    {act_rdplot_startsurf, startsurf},
    {act_rdplot_startgrid1, startgrid1},
    {act_rdplot_startgrid, startgrid},
    {act_rdplot_startgrid3, startgrid3},
    {act_rdplot_startvec2, startvec2},
    {act_rdplot_startvec1, startvec1},
    {act_rdplot_startsummary, startsummary},
    {act_rdplot_labeledsummary, labeledsummary},
    {act_rdplot_startmodesummary, startmodesummary},
    {act_rdplot_startelev, startelev},
    {act_rdplot_firstelev, firstelev},
    {act_rdplot_nextelev, nextelev},
    {act_rdplot_onedplot, onedplot},
    {act_rdplot_onname, onname},
    {act_rdplot_plotonregionum, plotonregionum},
    {act_rdplot_plotonregioname, plotonregioname},
    {act_rdplot_plotonlayernum, plotonlayernum},
    {act_rdplot_plotonlayername, plotonlayername},
    {act_rdplot_plotonsurfnum, plotonsurfnum},
    {act_rdplot_plotonsurfname, plotonsurfname},
    {act_rdplot_ploton, ploton},
    {act_rdplot_plotoneqn, plotoneqn},
    {act_rdplot_plotonsurfeqn, plotonsurfeqn},
    {act_rdplot_fromto1d, fromto1d},
    {act_rdplot_contourongrid, contourongrid},
    {act_rdplot_packplot, packplot},
};
const int32_t rdplot_handler_count = sizeof(rdplot_handlers) / sizeof(rdplot_handlers[0]);
