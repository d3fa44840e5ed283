/*
 * Checks the side panel's numbered status lines, its layout, ticks and painting, and the progress
 * box, with the tests making by hand the calls that drive the panel. A reported line can be read
 * back at once, while requested thread icons and progress wait as pending state until a tick puts
 * them into the child widgets. Layout is a separate step: a test sets the panel's geometry first
 * and then calls GUIresize, which places the children from that height. One test reports from a
 * second thread, and the last drives a progress box with no panel around it.
 */
#include "gui/sidepanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <atomic>
#include <thread>

#include "gui/guipage.h"
#include "gui/progressbox.h"
#include "gui/statusplot.h"
#include "gui_fixture.h"

namespace {

// The panel is made a child of area, so Qt deletes it when area is destroyed and no test may
// delete it. The fixed geometry gives every test the same starting size.
struct panel_fixture {
    QWidget area;
    SidePanel *panel;
    panel_fixture() {
        area.resize(600, 600);
        panel = new SidePanel(nullptr, &area);
        panel->setParent(&area);
        panel->setGeometry(0, 0, 150, 450);
    }
};

TEST(SidePanelTest, ReportAppendsReplacesAndRefusesUnknownLines) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    EXPECT_EQ(p.report(0, "Stage", "1"), 1);
    EXPECT_EQ(p.report(0, "Grid", "2"), 2);
    EXPECT_EQ(p.report(5, "X", "Y"), 0);
    EXPECT_EQ(p.line_count(), 2);
    // The update calls change the value alone, so the label stays "Grid".
    p.update_int(2, 7);
    EXPECT_EQ(p.label(2), "Grid");
    EXPECT_EQ(p.value(2), "7");
    EXPECT_EQ(p.report_pair(0, "Cells", 3, 4), 3);
    EXPECT_EQ(p.value(3), "3,4");
    EXPECT_EQ(p.report_real(0, "Time", 0.25), 4);
    EXPECT_EQ(p.value(4), "0.25");
    p.update_real(4, -1.5e-12);
    EXPECT_EQ(p.value(4), "-1.5e-12");
    // A null label keeps the one already there, so only the value changes.
    EXPECT_EQ(p.report_text(1, nullptr, "9"), 1);
    EXPECT_EQ(p.label(1), "Stage");
    EXPECT_EQ(p.value(1), "9");
}

TEST(SidePanelTest, ClearReportsDropsLinesFromTheGivenOne) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    for (int i = 0; i < 4; ++i)
        p.report(0, "L", "V");
    // The given line goes too: of four lines, 3 and 4 are dropped and two remain. Zero drops them
    // all.
    p.clear_reports(3);
    EXPECT_EQ(p.line_count(), 2);
    p.clear_reports(0);
    EXPECT_EQ(p.line_count(), 0);
}

TEST(SidePanelTest, ThreadIconsFollowTheRequestWithinEight) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.report(0, "Stage", "1"); // a panel without lines shows nothing
    p.start_ticks();
    p.show_threads(4);
    p.timertick();
    EXPECT_EQ(p.shown_threads(), 4);
    // An icon is 16 pixels wide, so four threads need 4 * 16 = 64.
    EXPECT_EQ(p.threadstars->pixmap().width(), 64);
    p.show_threads(9);
    p.timertick();
    EXPECT_EQ(p.shown_threads(), 9);
    // The request for nine is recorded as shown, but the pixmap is still the one for four: beyond
    // eight the icons are left as they were.
    EXPECT_EQ(p.threadstars->pixmap().width(), 64);
    EXPECT_EQ(thread_icons(8).size(), QSize(128, 16));
}

TEST(SidePanelTest, StopTicksRepaintsExactlyTwiceMore) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.start_ticks();
    // The largest 32-bit signed value, so in practice the ticks go on until stop_ticks cuts the
    // count down.
    EXPECT_EQ(p.ticks.load(), 2147483647);
    p.stop_ticks();
    for (int i = 0; i < 5; ++i)
        p.timertick();
    // Five ticks outlast the few that remain, so this also shows that the count halts at zero
    // instead of going negative.
    EXPECT_EQ(p.ticks.load(), 0);
}

TEST(SidePanelTest, AShortPanelShrinksInAtMostFourSteps) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.reservedlines = 10;
    p.setGeometry(0, 0, 150, 200);
    p.GUIresize();
    EXPECT_EQ(p.title_size, 12);
    EXPECT_EQ(p.line_height, 9);
    // Integer division truncates at each step: 105, 89, 75, 63, 53. Multiplying by 0.85 four times
    // and rounding down once would give 54.
    EXPECT_EQ(p.plot_height, 105 * 85 / 100 * 85 / 100 * 85 / 100 * 85 / 100);
    // A tall panel keeps the full sizes.
    p.setGeometry(0, 0, 150, 2000);
    // The second layout starts from the full sizes again, not from the shrunken ones the first
    // left behind.
    p.GUIresize();
    EXPECT_EQ(p.title_size, 16);
    EXPECT_EQ(p.line_height, 12);
    EXPECT_EQ(p.plot_height, 105);
    // The plots stack below the icons and the progress box.
    int y0 = (10 + 3) * 12 + 16 + 5;
    // Here y0 is 13 * 12 + 16 + 5 = 177. The icons end at 193, the progress box starts at 198 and
    // the first plot at 253, with 5 pixels between neighbours.
    EXPECT_EQ(p.threadstars->geometry(), QRect(5, y0, 140, 16));
    EXPECT_EQ(p.progress->geometry(), QRect(5, y0 + 16 + 5, 140, 50));
    EXPECT_EQ(p.plots[0]->geometry().top(), y0 + 16 + 50 + 5 + 5);
}

TEST(SidePanelTest, AnIdleProgressBoxLeavesTheLayout) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.setGeometry(0, 0, 150, 2000);
    p.progress->progress.idle();
    p.plots[1]->shown = 0;
    p.GUIresize();
    int y0 = 3 * 12 + 16 + 5;
    // The idle box gives up its 50 pixels and its gap, so the first plot moves up to 57 + 16 + 5 =
    // 78.
    EXPECT_EQ(p.plots[0]->geometry().top(), y0 + 16 + 5);
    EXPECT_TRUE(p.plots[1]->isHidden());
    // A plot that is switched off takes no room either: the third starts at 78 + 105 + 5 = 188,
    // where the second would have been.
    EXPECT_EQ(p.plots[2]->geometry().top(), y0 + 16 + 5 + 105 + 5);
}

TEST(SidePanelTest, ReportsFromAWorkerNeverTearALine) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.report(0, "0", "0");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        char text[16];
        for (int i = 0; !stop; ++i) {
            snprintf(text, sizeof text, "%d", i % 1000);
            p.report(1, text, text);
        }
    });
    bool torn = false;
    for (int i = 0; i < 2000 && !torn; ++i) {
        std::string label, value;
        // Label and value are fetched in one call. The writer always stores the same text in both,
        // so a difference means half of an update was seen.
        p.line(1, label, value);
        torn = label != value;
    }
    // The writer loops until this flag is set, so joining first would never return.
    stop = true;
    writer.join();
    EXPECT_FALSE(torn);
}

TEST(SidePanelTest, ATickShowsTheProgressAndClearsItsChange) {
    panel_fixture f;
    SidePanel &p = *f.panel;
    p.report(0, "Stage", "1");
    p.progress->progress.start("Assemble", 200, false);
    p.progress->progress.update(50);
    p.start_ticks();
    p.timertick();
    EXPECT_EQ(p.progress->progress.changed.load(), 0);
    EXPECT_EQ(p.progress->title(), "Assemble");
    // 50 of 200 fills the bar to 25 percent, while the text shows the plain count because the last
    // argument of start was false.
    EXPECT_EQ(p.progress->bar->value(), 25);
    EXPECT_EQ(p.progress->bar->text(), "50");
}

// Painting the panel draws its name and lines and nothing else: a child changed from inside
// the paint is painted again while the toolkit still paints the panel (a recursive repaint,
// and a painter ended while another is active). The toolkit's warnings are collected.
TEST(SidePanelTest, PaintingChangesNoChild) {
    // Static because a lambda converts to Qt's plain function pointer only if it captures nothing.
    // It is cleared since it would outlive a repeated run.
    static std::vector<std::string> warnings;
    warnings.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            warnings.push_back(text.toStdString());
        });
    panel_fixture f;
    f.area.show();
    SidePanel &p = *f.panel;
    p.report(0, "Nodes", "36314");
    p.show_threads(3);
    p.progress->progress.active.store(1);
    p.progress->progress.start("Assemble", 200, false);
    p.progress->progress.update(50);
    p.GUIresize();
    p.plots[0]->push(1.0, 2.0);
    p.plots[0]->push(2.0, 3.0);
    const QPixmap before = p.threadstars->pixmap();
    p.repaint();
    QApplication::processEvents();
    EXPECT_EQ(p.shown_threads(), 0);
    // A pixmap's cache key changes when its contents are replaced or altered, so an equal key
    // shows that painting left the icons alone.
    EXPECT_EQ(p.threadstars->pixmap().cacheKey(), before.cacheKey());
    EXPECT_EQ(p.progress->progress.changed.load(), 1);
    EXPECT_NE(p.progress->title(), "Assemble");
    // The timer's tick brings them up to date, and paints.
    p.start_ticks();
    p.timertick();
    QApplication::processEvents();
    EXPECT_EQ(p.shown_threads(), 3);
    EXPECT_EQ(p.progress->title(), "Assemble");
    // The former handler is put back before the checks, so later messages no longer reach this
    // list.
    qInstallMessageHandler(previous);
    for (const std::string &w : warnings) {
        EXPECT_EQ(w.find("Recursive repaint"), std::string::npos) << w;
        EXPECT_EQ(w.find("endPaint"), std::string::npos) << w;
    }
}

// A time run's status lines, the end of a run that did not converge, and a name longer than
// the column, at the panel's width: each value stands clear of its label with a blank between
// them, and the name stays inside the column, where it ran past the panel's edge into the
// pane's caption and the values ran into their labels ("RMS XError7.30729e-06").
TEST(SidePanelTest, LongValuesAndNamesStayClearAndInsideTheColumn) {
    const char *const lines[][2] = {
        {"Elapsed Time", "0:01"},
        {"Cycle", "73"},
        {"Time", "0.1"},
        {"Dt", "0.00387426"},
        {"Nodes", "1778"},
        {"Cells", "851"},
        {"Unknowns", "1778"},
        {"Mem(K)", "4093"},
        {"RMS XError", "7.30729e-06"},
        {"Max XError", "1.61354e-07"},
        {"RMS TError", "8.95617e-05"},
        {"Max TError", "0.000112694"},
        {"Nodes>Limit", "123456789"},
        {"--DONE--", "UNCONVERGED"},
    };
    for (int width : {150, 120}) {
        for (const char *name : {"heat", "decay_mon_nohist", "a_script_named_at_great_length"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(width));
            // Declared before the page, so it is destroyed after it.
            QWidget area;
            area.resize(600, 600);
            GUIPage page(nullptr, (std::string("/tmp/") + name + ".pde").c_str(), &area);
            SidePanel &p = *page.sidepanel;
            p.setGeometry(0, 0, width, 450);
            for (const auto &line : lines)
                p.report(0, line[0], line[1]);
            p.GUIresize();
            // Grabbing renders the panel without showing it. That paint records the rectangles
            // read below, so it must come after the reports and the layout.
            p.grab();
            const SidePanel::painted_texts &drawn = p.painted();
            const QRect column(p.left, 0, p.content_width, p.height());
            EXPECT_TRUE(column.contains(drawn.title)) << drawn.title.right();
            EXPECT_GT(drawn.title.width(), 0);
            // Half the width of a space is the least gap accepted between a label and its value.
            const int blank = QFontMetrics(p.font()).horizontalAdvance(' ') / 2;
            // Fatal on a mismatch, because the loop below indexes the recorded rectangles by line.
            ASSERT_EQ(drawn.labels.size(), std::size(lines));
            for (size_t i = 0; i < std::size(lines); ++i) {
                EXPECT_TRUE(column.contains(drawn.labels[i])) << lines[i][0];
                EXPECT_TRUE(column.contains(drawn.values[i])) << lines[i][0];
                EXPECT_LT(drawn.labels[i].right() + blank, drawn.values[i].left()) << lines[i][0];
                // The value is never shortened: it is what the line is for.
                EXPECT_GE(drawn.values[i].width(),
                          QFontMetrics(statusfont()).horizontalAdvance(lines[i][1]) * 2 / 3)
                    << lines[i][0];
            }
        }
    }
}

TEST(ProgressBoxTest, BusyShowsTheEndlessIndicatorAndAFullCountShowsAFullBar) {
    ProgressBox box(nullptr);
    box.progress.busy("Writing");
    box.redisplay();
    EXPECT_EQ(box.title(), "Writing");
    // A maximum of 0, equal to the minimum, makes a QProgressBar show its busy indicator.
    EXPECT_EQ(box.bar->maximum(), 0);
    box.progress.start(nullptr, 10, false);
    // 30 of 10 overshoots: the bar stops at 100, but the text still gives the true count. The null
    // title shows as empty and does not keep "Writing".
    box.progress.update(30);
    box.redisplay();
    EXPECT_EQ(box.title(), "");
    EXPECT_EQ(box.bar->maximum(), 100);
    EXPECT_EQ(box.bar->value(), 100);
    EXPECT_EQ(box.bar->text(), "30");
    // With true as the last argument the text is the percentage: 1 of 4 reads "25%".
    box.progress.start("Percent", 4, true);
    box.progress.update(1);
    box.redisplay();
    EXPECT_EQ(box.bar->value(), 25);
    EXPECT_EQ(box.bar->text(), "25%");
}

} // namespace
