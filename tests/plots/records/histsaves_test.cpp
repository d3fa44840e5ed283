#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/threadcontext.h"
#include "plots/records/histsaves.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::problem_fixture;

// The value of curve (expression k, point l) of record i at time t: distinct for every curve
// and time, so that a curve restored into another curve's place shows.
double curve_value(int32_t i, int32_t k, int32_t l, int32_t t) {
    return i * 1e6 + k * 1e4 + l * 10 + t * 0.125;
}

// The records of one stage of a staged run, as the reader makes them: a contour, a history
// of the given shape (with VS) and a table export. The history's curves are empty.
struct stage_problem {
    problem_fixture f;
    plotrec *history = nullptr;

    stage_problem(int32_t expressions, int32_t points) {
        f.record(contourplot);
        history = &f.record(historyplot);
        history->has_versus = 1;
        history->history_values.ResizeAll(expressions, points);
        f.record(tblexport);
    }
    plotrecvector &plots() { return f.pd.plot_records; }

    // The run so far: times 1..n recorded on every curve, the VS values and plot counts.
    void record_run(int32_t n) {
        dvector3 &curves = history->history_values;
        for (int32_t k = 1; k <= curves.count(); ++k)
            for (int32_t l = 1; l <= curves[k].count(); ++l)
                for (int32_t t = 1; t <= n; ++t)
                    curves[k][l].append(curve_value(2, k, l, t));
        dvector &vs = plot::state_of(*history).vs_values;
        for (int32_t t = 1; t <= n; ++t)
            vs.append(-t);
        for (int32_t i = 1; i <= plots().count; ++i)
            plot::state_of(plots()[i]).plot_count = uint16_t(10 * i + n);
    }
};

// The times of a run of n recorded times.
void fill_times(dvector &times, int32_t n) {
    times.resize(0, -1);
    for (int32_t t = 1; t <= n; ++t)
        times.append(t * 0.5);
}

// Every curve, the VS values, the times and every record's plot count survive the change to
// a rebuilt problem; the saves keep only the plot counts afterwards.
TEST(HistorySaves, CurvesSurviveTheChangeOfStage) {
    struct shape {
        int32_t expressions, points;
    } shapes[] = {{2, 3}, {1, 300}, {300, 1}, {257, 2}};
    for (const shape &s : shapes) {
        histsaves saves;
        dvector times;
        {
            stage_problem first(s.expressions, s.points);
            first.record_run(4);
            fill_times(times, 4);
            plot::save_histories(first.plots(), saves, times);
        }
        EXPECT_EQ(saves.keys.length(), s.expressions * s.points);
        stage_problem second(s.expressions, s.points);
        dvector restored_times;
        plot::restore_histories(second.plots(), saves, restored_times);
        ASSERT_EQ(restored_times.length(), 4);
        EXPECT_EQ(restored_times[4], 2.0);
        const dvector3 &curves = second.history->history_values;
        for (int32_t k = 1; k <= s.expressions; ++k)
            for (int32_t l = 1; l <= s.points; ++l) {
                ASSERT_EQ(curves[k][l].length(), 4) << k << " " << l;
                for (int32_t t = 1; t <= 4; ++t)
                    ASSERT_EQ(curves[k][l][t], curve_value(2, k, l, t)) << k << " " << l;
            }
        const dvector &vs = plot::state_of(*second.history).vs_values;
        ASSERT_EQ(vs.length(), 4);
        EXPECT_EQ(vs[3], -3);
        for (int32_t i = 1; i <= 3; ++i)
            EXPECT_EQ(plot::state_of(second.plots()[i]).plot_count, 10 * i + 4) << i;
        EXPECT_EQ(saves.keys.length(), 0);
        EXPECT_EQ(saves.values.count(), 0);
        EXPECT_EQ(saves.times.length(), 0);
        EXPECT_EQ(saves.plot_counts.length(), 3);
    }
}

// The keys keep record, expression and point apart whatever their size.
TEST(HistorySaves, KeysDoNotSpill) {
    EXPECT_NE(plot::history_key(1, 1, 256), plot::history_key(1, 2, 0));
    EXPECT_NE(plot::history_key(1, 256, 1), plot::history_key(2, 0, 1));
    EXPECT_EQ(plot::history_key(3, 5, 7), (uint64_t(3) << 48) | (uint64_t(5) << 24) | 7);
}

// A run without plots saves nothing; its restore copies the (empty) times and counts only.
TEST(HistorySaves, NoPlotsNoSaves) {
    histsaves saves;
    dvector times;
    fill_times(times, 2);
    {
        problem_fixture f;
        plot::save_histories(f.pd.plot_records, saves, times);
        EXPECT_EQ(saves.times.length(), 0);
        EXPECT_EQ(saves.plot_counts.length(), 0);
        plot::restore_histories(f.pd.plot_records, saves, times);
    }
    EXPECT_EQ(times.length(), 0);
}

// A rebuilt problem that does not match the saves is refused, never read out of range.
TEST(HistorySaves, MismatchedRestoresAreRefused) {
    struct mismatch {
        const char *what;
        int32_t expressions, points;
        bool extra_record, history_elsewhere;
    } cases[] = {
        {"fewer points", 2, 2, false, false},
        {"fewer expressions", 1, 3, false, false},
        {"more records", 2, 3, true, false},
        {"no history at the saved place", 2, 3, false, true},
    };
    for (const mismatch &c : cases) {
        histsaves saves;
        dvector times;
        fill_times(times, 3);
        {
            stage_problem first(2, 3);
            first.record_run(3);
            plot::save_histories(first.plots(), saves, times);
        }
        problem_fixture f;
        if (c.history_elsewhere) {
            f.record(contourplot);
            f.record(contourplot);
            f.record(historyplot).history_values.ResizeAll(2, 3);
        } else {
            f.record(contourplot);
            f.record(historyplot).history_values.ResizeAll(c.expressions, c.points);
            f.record(tblexport);
            if (c.extra_record) f.record(tblexport);
        }
        const recordtest::raised_error e =
            recordtest::error_of([&] { plot::restore_histories(f.pd.plot_records, saves, times); });
        EXPECT_EQ(recordtest::first_line(e.message), "Error: Inconsistent History Restore")
            << c.what;
    }
}

// The states and saves give back every byte they took.
TEST(HistorySaves, BytesAreGivenBack) {
    const uint64_t before = current_context()->bytes_in_use;
    {
        histsaves saves;
        dvector times;
        fill_times(times, 5);
        stage_problem first(3, 4);
        first.record_run(5);
        plot::save_histories(first.plots(), saves, times);
        stage_problem second(3, 4);
        plot::restore_histories(second.plots(), saves, times);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
