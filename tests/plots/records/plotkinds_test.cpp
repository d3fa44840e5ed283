#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "expr/trees/tree.h"
#include "graphics/pagelist.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/recordfixture.h"
#include "plots/records/restartdump.h"

namespace {

using recordtest::error_of;
using recordtest::problem_fixture;

// Every kind of the table reaches its work: the text pages draw theirs, kind 8, which no
// statement makes, says that it has no drawing; the empty kind and kinds beyond the table
// do nothing.
TEST(PlotKinds, EveryKindReachesItsWork) {
    const struct {
        int32_t kind;
        int32_t outcome;
        std::vector<std::string> texts; // what the published grid list shows
    } cases[] = {
        {flowplot, plot_job::made_unimplemented, {"UNIMPLEMENTED PLOT FORM"}},
        {summaryplot, plot_job::made_picture, {"Totals", "k= 4", "note"}},
        {modesummaryplot, plot_job::made_picture, {"Totals", "k= 4", "note"}},
        {historyplot, plot_job::made_picture, {}}, // nothing recorded: an empty page
        {noplot, plot_job::made_nothing, {}},
        {-1, plot_job::made_nothing, {}},
        {18, plot_job::made_nothing, {}},
        {40, plot_job::made_nothing, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        exporttest::export_problem e;
        plotrec &record = e.f.record(c.kind);
        record.labels.append("Totals");
        record.report_labels.append("k");
        record.report_values.push(new tree(4.0));
        record.report_labels.append("note");
        record.report_values.push(nullptr);
        record.drawing.set_style(&e.f.pd.styles[5]);
        plot_job job(e.f.pd, record);
        EXPECT_EQ(error_of([&] { plot::kind_work(job); }).message, "");
        EXPECT_EQ(job.outcome, c.outcome);
        if (c.outcome == plot_job::made_nothing) continue;
        EXPECT_EQ(recordtest::texts_of(record.drawing.pages->GridList->display_head), c.texts);
    }
}

// The restart dump's record: the problem's own file with ".rst" and every variable as a
// plotted value under its name, prepared alike for every compartment.
TEST(RestartDump, RecordHoldsTheVariables) {
    problem_fixture f;
    f.pd.var_names.create(0, 4);
    f.pd.var_names.append("u");
    f.pd.var_names.append("temp");
    std::unique_ptr<plotrec> record = plot::restart_record(f.pd);
    EXPECT_EQ(record->kind, xferexport);
    EXPECT_EQ(record->owner, &f.pd);
    EXPECT_EQ(record->has_file, 1);
    EXPECT_STREQ(record->file_name.text, "heat.rst");
    ASSERT_EQ(record->functions.count, 2);
    ASSERT_EQ(record->function_labels.length, 2);
    EXPECT_STREQ(record->function_labels.data[2].text, "temp");
    for (int32_t v = 1; v <= 2; ++v) {
        const tree *value = record->functions[v];
        EXPECT_TRUE(value->is(treeops::varble));
        EXPECT_EQ(value->index, v);
        EXPECT_EQ(value->name, &f.pd.var_names.data[v]);
        const treevector &prepared = record->function_trees[v];
        ASSERT_GE(prepared.count, 1);
        for (int32_t k = 1; k <= prepared.count; ++k) {
            EXPECT_TRUE(prepared[k]->is(treeops::varble));
            EXPECT_EQ(prepared[k]->index, v);
        }
    }
    // An eigenvalue run writes none and goes on.
    f.pd.eigen = 1;
    bstring path("old");
    EXPECT_FALSE(plot::restart_dump(f.pd, path));
    EXPECT_EQ(path.length, 0);
}

// A record's plot state starts empty; an export file still open when the record goes is
// closed with it, so that what was written reaches the disk.
TEST(PlotRecordState, StartsEmptyAndClosesItsFile) {
    char path[] = "/tmp/plotstateXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        problem_fixture f;
        plotrec &record = f.record(tblexport);
        EXPECT_FALSE(record.state);
        plotrecstate &state = plot::state_of(record);
        EXPECT_EQ(state.plot_count, 0);
        EXPECT_EQ(state.export_path.length, 0);
        EXPECT_EQ(state.value_range.minimum, 1e37);
        EXPECT_EQ(state.value_range.high, -1e300);
        state.export_file = fopen(path, "w");
        ASSERT_TRUE(state.export_file);
        fputs("x y\n1 2\n", state.export_file);
    }
    FILE *in = fopen(path, "r");
    ASSERT_TRUE(in);
    char text[32] = {};
    const size_t n = fread(text, 1, sizeof text - 1, in);
    fclose(in);
    unlink(path);
    EXPECT_EQ(std::string(text, n), "x y\n1 2\n");
}

} // namespace
