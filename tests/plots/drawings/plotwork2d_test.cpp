// The switch over plot kinds draws grid, contour and vector plots from the record's prepared
// expressions on its plot mesh.
#include <cmath>

#include "expr/trees/tree.h"
#include "plots/drawings/drawfixture.h"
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
    tree *field = compose(treeops::vector, new tree(1.0), new tree(0.5));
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

} // namespace
