// The switch over plot kinds draws grid, contour and vector plots from the record's prepared
// expressions on its plot mesh, and writes the printouts of contour and vector plots.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "expr/trees/tree.h"
#include "plots/drawings/drawfixture.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"

namespace {

using drawtest::drawn;
using drawtest::plot_fixture;

// The record's prepared expressions: one tree each, for every region alike.
void prepare(plotrec &record, std::initializer_list<tree *> expressions) {
    record.function_trees.create(int32_t(expressions.size()), int32_t(expressions.size()));
    int32_t i = 0;
    for (tree *t : expressions)
        record.function_trees[++i].push(t);
}

int32_t grid_count(const plotrec &record, uint32_t opcode) {
    int32_t n = 0;
    for (const drawn &d : drawtest::drawn_items(record.drawing, drawing::grid_list))
        n += d.clipped && d.item.opcode == opcode;
    return n;
}

plot_job job_for(plot_fixture &t, plotrec &record) {
    plot_job job(t.f.pd, record);
    job.base = &t.base_of(record);
    job.window.xmin = job.window.ymin = 0;
    job.window.xmax = job.window.ymax = 1;
    return job;
}

TEST(PlotWork2D, KindsDrawFromTheirExpressions) {
    plot_fixture t;
    recordtest::grid_mesh(t.f, 3, 3);

    // A contour of x and a second family of y, with their integrals.
    plotrec &contour = t.record(contourplot, 0);
    contour.contours = 5;
    contour.integrate = 1;
    prepare(contour, {new tree(1), new tree(2)});
    plot_job contour_job = job_for(t, contour);
    contour_job.second = true;
    plot::kind_work(contour_job);
    const plotrecstate &cs = plot::state_of(contour);
    const plotmesh &p = *t.state_of(contour).pmesh;
    ASSERT_EQ(cs.contour_data.count(), 2);
    EXPECT_EQ(cs.contour_data[1].length(), p.NODES);
    ASSERT_EQ(cs.integral_values.length(), 2);
    EXPECT_NEAR(cs.integral_values[1], 0.5, 2e-3);
    EXPECT_NEAR(cs.integral_values[2], 0.5, 2e-3);
    EXPECT_GE(cs.level_values.length(), 3);
    EXPECT_GT(grid_count(contour, DLpoly), 6);

    // The grid of (x, y) draws every side of the copied cells.
    plotrec &grid = t.record(gridplot, 0);
    prepare(grid, {new tree(1), new tree(2)});
    plot_job grid_job = job_for(t, grid);
    plot::kind_work(grid_job);
    EXPECT_EQ(plot::state_of(grid).grid_data.count(), 2);
    EXPECT_EQ(grid_count(grid, DLline), 3 * t.state_of(grid).pmesh->NCELLS);

    // Vectors of a constant field: an arrow (three lines) per sample point in the window.
    plotrec &vectors = t.record(vectorplot, 6);
    vectors.contours = 5;
    t.base_of(vectors).vector = 1;
    tree *field =
        compose(treeops::vector, tree_ptr(new tree(1.0)), tree_ptr(new tree(0.5))).release();
    field->value_class = 1;
    prepare(vectors, {field});
    plot_job vector_job = job_for(t, vectors);
    plot::kind_work(vector_job);
    const plotbasestate &vb = t.state_of(vectors);
    ASSERT_GT(vb.sample_points.length(), 0);
    EXPECT_EQ(plot::state_of(vectors).vector_data.length(), vb.pmesh->NODES);
    EXPECT_GE(grid_count(vectors, DLline), 3 * vb.sample_points.length());

    // PRINTONLY builds the values and draws nothing; no plot mesh, nothing at all.
    plotrec &quiet = t.record(contourplot, 0);
    quiet.print_only = 1;
    prepare(quiet, {new tree(1)});
    plot_job quiet_job = job_for(t, quiet);
    plot::kind_work(quiet_job);
    EXPECT_EQ(plot::state_of(quiet).contour_data[1].length(), t.state_of(quiet).pmesh->NODES);
    EXPECT_EQ(grid_count(quiet, DLpoly), 0);
    plot_job bare(t.f.pd, quiet);
    plot::kind_work(bare);
}

// The numbers of the lines after the header of a printout.
std::vector<std::vector<double>> printed_rows(const std::string &text) {
    std::vector<std::vector<double>> rows;
    bool body = false;
    for (const std::string &line : exporttest::lines_of(text)) {
        if (!body) {
            body = line == "}";
            continue;
        }
        std::istringstream in(line);
        std::vector<double> row;
        for (double v; in >> v;)
            row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// PRINT writes the printout of a contour plot (the values on a grid over the plot mesh) and
// of a vector plot (both components), also under PRINTONLY, which draws nothing; with TRACES
// the print file holds the traced curves instead of the table.
TEST(PlotWork2D, PrintWritesThePrintout) {
    exporttest::temp_folder folder;
    const std::string file = folder.file("heat.p01");
    plot_fixture t((folder.path + "/").c_str());
    recordtest::grid_mesh(t.f, 3, 3);

    for (bool print_only : {false, true}) {
        SCOPED_TRACE(print_only ? "PRINTONLY" : "drawn");
        plotrec &contour = t.record(contourplot, 0);
        contour.list_index = 1;
        contour.contours = 5;
        contour.print = 1;
        contour.print_only = print_only ? 1 : 0;
        contour.print_points = 5;
        contour.format.assign("#x #y #1");
        contour.has_format = 1;
        contour.function_labels.append("u");
        // u = x + 2y.
        prepare(contour,
                {compose(treeops::addop, tree_ptr(new tree(1)),
                         compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(new tree(2))))
                     .release()});
        plot_job job = job_for(t, contour);
        plot::kind_work(job);
        EXPECT_EQ(grid_count(contour, DLpoly) > 0, !print_only);
        const std::vector<std::vector<double>> rows = printed_rows(exporttest::read_file(file));
        ASSERT_EQ(rows.size(), 25u);
        // The node values are taken a thousandth into their cells.
        for (const std::vector<double> &row : rows) {
            ASSERT_EQ(row.size(), 3u);
            EXPECT_NEAR(row[2], row[0] + 2 * row[1], 3e-3) << row[0] << " " << row[1];
        }
        EXPECT_EQ(rows.front()[0], 0);
        EXPECT_EQ(rows.front()[1], 0);
        EXPECT_EQ(rows.back()[0], 1);
        EXPECT_EQ(rows.back()[1], 1);
    }

    // TRACES: the traced curves, no table.
    plotrec &traced = t.record(contourplot, 0);
    traced.list_index = 1;
    traced.contours = 5;
    traced.print = 1;
    traced.traces = 1;
    traced.function_labels.append("x");
    prepare(traced, {new tree(1)});
    plot_job traced_job = job_for(t, traced);
    plot::kind_work(traced_job);
    const std::string traces = exporttest::read_file(file);
    EXPECT_NE(traces.find("\nCONTOUR "), std::string::npos);
    EXPECT_EQ(traces.find("DATA"), std::string::npos);

    // A vector plot of (1, 0.5): both components at every grid point.
    plotrec &vectors = t.record(vectorplot, 6);
    vectors.list_index = 1;
    vectors.contours = 5;
    vectors.print = 1;
    vectors.print_points = 4;
    vectors.function_labels.append("v");
    t.base_of(vectors).vector = 1;
    tree *field =
        compose(treeops::vector, tree_ptr(new tree(1.0)), tree_ptr(new tree(0.5))).release();
    field->value_class = 1;
    prepare(vectors, {field});
    plot_job vector_job = job_for(t, vectors);
    plot::kind_work(vector_job);
    const std::vector<std::vector<double>> rows = printed_rows(exporttest::read_file(file));
    ASSERT_EQ(rows.size(), 16u);
    for (const std::vector<double> &row : rows)
        EXPECT_EQ(row, (std::vector<double>{row[0], row[1], 1, 0.5}));
}

} // namespace
