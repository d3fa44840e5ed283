#include "gui/statusplot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <thread>

#include "baselib/runtime/bthread.h"

#include "gui_fixture.h"

namespace {

// A plot in a parent of its own, laid out at a fixed size.
struct plot_fixture {
    QWidget area;
    QWidget column{&area};
    StatusPlot *plot;
    explicit plot_fixture(bool log = false) {
        area.resize(400, 400);
        column.setGeometry(0, 0, 150, 400);
        plot = log ? static_cast<StatusPlot *>(new ErrorStatus(&column, &area, "log Error", true))
                   : new NodeStatus(&column, &area, "Nodes/Cells", true);
        plot->setGeometry(5, 5, 140, 105);
    }
    // Draws the plot onto an image; the painting itself is the test.
    void draw() {
        QImage image(plot->size(), QImage::Format_ARGB32);
        QPainter painter(&image);
        MutexLock hold(&plot->lock, "test");
        plot->paintplot(painter);
    }
};

// The legend box lives in the page area, beside the plot: it goes with its plot (a closed
// page's boxes stayed in the area and read their deleted plots when next laid out), and a
// plot whose area went first does not delete its box again.
TEST(StatusPlotTest, TheLegendBoxGoesWithItsPlot) {
    plot_fixture f;
    auto boxes = [&] { return f.area.findChildren<StatusHelp *>().size(); };
    ASSERT_EQ(boxes(), 1);
    delete f.plot;
    EXPECT_EQ(boxes(), 0);
    auto *area = new QWidget;
    auto *plot = new NodeStatus(area, area, "Nodes/Cells", true);
    plot->setParent(nullptr);
    delete area;
    delete plot;
}

TEST(StatusPlotTest, LogScaleStoresLogarithmsAndMinusFiftyForNonPositive) {
    plot_fixture f(true);
    f.plot->set_traces(1);
    f.plot->push_xy(0, 1, 0);
    f.plot->push_xy(0, 2, 1);
    f.plot->push_xy(0, 3, std::exp(2.0));
    ASSERT_EQ(f.plot->ys(0).size(), 3u);
    EXPECT_EQ(f.plot->ys(0)[0], -50.0f);
    EXPECT_EQ(f.plot->ys(0)[1], 0.0f);
    EXPECT_NEAR(f.plot->ys(0)[2], 2.0f, 1e-6);
}

TEST(StatusPlotTest, TrimmingKeepsTheWindowFromTheCut) {
    plot_fixture f;
    f.plot->set_traces(2);
    for (int i = 1; i <= 250; ++i)
        f.plot->push_xy(0, i, i * 10.0);
    // The second trace samples every 7 units, so its points straddle the cut at x = 50.
    for (int x = 3; x <= 250; x += 7)
        f.plot->push_xy(1, x, 2.0 * x);
    f.plot->sync();
    const auto &x0 = f.plot->xs(0);
    ASSERT_EQ(x0.size(), 201u);
    EXPECT_EQ(x0.front(), 50.0f);
    EXPECT_EQ(x0.back(), 250.0f);
    EXPECT_EQ(f.plot->ys(0).front(), 500.0f);
    EXPECT_EQ(f.plot->x_low(), 50.0f);
    // x = 45 lies before the cut and x = 52 after it: the trace starts at the cut with the
    // value interpolated between them.
    EXPECT_EQ(f.plot->xs(1).front(), 50.0f);
    EXPECT_FLOAT_EQ(f.plot->ys(1).front(), 100.0f);
    EXPECT_EQ(f.plot->xs(1)[1], 52.0f);
    // The y range is not narrowed by the trim.
    EXPECT_EQ(f.plot->floor(), 6.0f);
}

TEST(StatusPlotTest, TrimmingKeepsALastPointBeforeTheCutAtTheCut) {
    plot_fixture f;
    f.plot->set_traces(2);
    for (int i = 1; i <= 210; ++i)
        f.plot->push_xy(0, i, 1);
    f.plot->push_xy(1, 1, 3);
    f.plot->push_xy(1, 2, 4);
    f.plot->sync();
    ASSERT_EQ(f.plot->xs(1).size(), 1u);
    EXPECT_EQ(f.plot->xs(1)[0], 10.0f);
    EXPECT_EQ(f.plot->ys(1)[0], 4.0f);
}

TEST(StatusPlotTest, SyncWithoutAChangeDoesNothing) {
    plot_fixture f;
    f.plot->set_traces(1);
    for (int i = 1; i <= 250; ++i)
        f.plot->push_xy(0, i, i);
    f.draw(); // drawing clears the changed flag
    f.plot->sync();
    EXPECT_EQ(f.plot->xs(0).size(), 250u);
}

TEST(StatusPlotTest, FixedLimitsStayFixed) {
    plot_fixture f;
    f.plot->setup("t", 1, 5, 100, false);
    f.plot->setup("t", 1, 0, 0, false); // zero leaves the fixed limits alone
    f.plot->push_xy(0, 1, 1);
    f.plot->push_xy(0, 2, 1000);
    EXPECT_EQ(f.plot->floor(), 5.0f);
    EXPECT_EQ(f.plot->ceiling(), 100.0f);
    f.plot->clear();
    EXPECT_EQ(f.plot->floor(), 5.0f);
    EXPECT_EQ(f.plot->ceiling(), 100.0f);
    EXPECT_EQ(f.plot->x_low(), StatusPlot::empty_low);
}

TEST(StatusPlotTest, PushUsesTheSampleNumberAndIgnoresTracesBeyondTheCount) {
    plot_fixture f;
    f.plot->set_traces(2);
    for (int i = 0; i < 205; ++i)
        f.plot->push(1.0, 2.0, 3.0);
    EXPECT_TRUE(f.plot->xs(2).empty());
    ASSERT_EQ(f.plot->xs(0).size(), 201u); // still trimmed
    EXPECT_EQ(f.plot->xs(0).back(), 205.0f);
    EXPECT_EQ(f.plot->ys(1).back(), 2.0f);
}

TEST(StatusPlotTest, DrawingNeverLoopsAndNeedsTwoDistinctX) {
    struct range_case {
        double y1, y2;
        bool log;
    };
    const range_case cases[] = {
        {-5, -1, false},     // ceiling below zero: no powers of ten to label
        {0, 0, false},       // a flat zero line
        {1e-300, 1, false},  // hundreds of decades
        {-3e38, 3e38, false} // the float range end to end
    };
    for (const range_case &c : cases) {
        plot_fixture f(c.log);
        f.plot->set_traces(1);
        f.plot->push_xy(0, 1, c.y1);
        f.draw(); // one point: only the box
        f.plot->push_xy(0, 2, c.y2);
        f.plot->sync();
        f.draw();
        EXPECT_EQ(f.plot->changed.load(), 0);
    }
}

// Each scale label names the power of ten at its height, from the floor's decade up to the
// ceiling, exponent 0 included.
TEST(StatusPlotTest, ScaleLabelsAreTheDecadesOfTheRange) {
    const double ln10 = std::log(10.0);
    struct label_case {
        bool log;
        double floor, ceiling;
        std::vector<int32_t> exponents;
    };
    const label_case cases[] = {
        {true, std::log(1e-3), std::log(1e2), {-3, -2, -1, 0, 1, 2}},
        {true, std::log(0.5), std::log(50.0), {0, 1}},
        {true, std::log(0.2), std::log(0.9), {}},
        {true, std::log(2.0), std::log(2e3), {0, 1, 2, 3}},
    };
    for (const label_case &c : cases) {
        std::vector<int32_t> got;
        for (const scale_label &label : scale_labels(c.log, c.floor, c.ceiling)) {
            got.push_back(label.exponent);
            EXPECT_DOUBLE_EQ(label.value, label.exponent * ln10);
            EXPECT_EQ(label.text, std::to_string(label.exponent));
        }
        EXPECT_EQ(got, c.exponents) << c.log << " " << c.floor << " " << c.ceiling;
    }
}

// At the sizes the side panel gives its plots, the scale labels of a plot of many decades do
// not overprint each other: each stands clear of the others inside the box, at least two are
// kept, and on a logarithmic scale the decades kept are evenly spaced.
TEST(StatusPlotTest, ScaleLabelsStandClearOfEachOtherAtThePanelsSizes) {
    struct layout_case {
        bool log;
        double floor;           // fixed floor of an error plot; 0 for one the points widen
        std::vector<double> ys; // values pushed to the first trace
        int height;
    };
    const layout_case cases[] = {
        {true, 1e-7, {1, 1e-3, 1e-5}, 88}, // a steady run's errors: 8 decades
        {true, 1e-7, {1, 1e-3, 1e-5}, 50}, // the same where the panel has shrunk its plots
        {true, 0, {1, 0, 1e-4}, 88},       // a zero error: the floor drops to e^-50
        {true, 0, {10, 1e-30}, 120},       // thirty decades in a taller plot
        {false, 0, {3, 40000, 1e5}, 60},   // node counts on a linear scale
        {false, 0, {1e-6, 1e6}, 88},       // a linear scale over many decades
    };
    for (const layout_case &c : cases) {
        plot_fixture f(c.log);
        f.plot->setGeometry(5, 5, 140, c.height);
        QResizeEvent resize(QSize(140, c.height), QSize(140, 105));
        QApplication::sendEvent(f.plot, &resize);
        if (c.floor > 0)
            f.plot->setup_error(1e-3, c.floor, 2);
        else
            f.plot->set_traces(1);
        for (double y : c.ys)
            f.plot->push(y);
        f.draw();
        const std::vector<QRect> &labels = f.plot->label_rects();
        const std::string what = std::to_string(c.height) + " " + std::to_string(c.ys.front());
        EXPECT_GE(labels.size(), 2u) << what;
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(f.plot->rect().contains(labels[i])) << what;
            for (size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].intersects(labels[j]))
                    << what << " labels " << i << ", " << j;
        }
        if (c.log && labels.size() >= 3) {
            const int gap = labels[0].top() - labels[1].top();
            for (size_t i = 1; i + 1 < labels.size(); ++i)
                EXPECT_NEAR(labels[i].top() - labels[i + 1].top(), gap, 1) << what;
        }
    }
}

// A linear plot (the mesh's counts) seldom spans a decade: powers of ten gave it one label or
// none. Its labels are two to five values a step of 1, 2 or 5 times a power of ten apart,
// each at its own height and written short.
TEST(StatusPlotTest, LinearLabelsAreValuesAStepApart) {
    struct label_case {
        double floor, ceiling;
        std::vector<std::string> texts;
    };
    const label_case cases[] = {
        {190, 1149, {"200", "400", "600", "800", "1000"}},
        {3, 1778, {"500", "1000", "1500"}},
        {0.5, 200, {"50", "100", "150", "200"}},
        {10000, 200000, {"50k", "100k", "150k", "200k"}},
        {-5, -1, {"-5", "-4", "-3", "-2", "-1"}},
        {-0.3, 0.3, {"-0.2", "0", "0.2"}},
        {7, 7, {}},
        {0, 1e300 * 1e300, {}},
    };
    for (const label_case &c : cases) {
        std::vector<std::string> got;
        for (const scale_label &label : scale_labels(false, c.floor, c.ceiling)) {
            got.push_back(label.text);
            EXPECT_GE(label.value, c.floor);
            EXPECT_LE(label.value, c.ceiling);
        }
        EXPECT_EQ(got, c.texts) << c.floor << " " << c.ceiling;
    }
}

// The curves and the target line begin right of the scale labels: they started at the plot's
// left edge and ran through the labels ("0" in every convergence and error plot, the ERRLIM
// line through "-3"). The mesh's counts get at least two labels at the panel's sizes.
TEST(StatusPlotTest, CurvesBeginRightOfTheLabels) {
    struct curve_case {
        bool log;
        std::vector<std::vector<double>> pushes; // one row per push, one value per trace
        int height;
    };
    const curve_case cases[] = {
        {true, {{1, 1}, {1e-2, 1e-3}, {1e-4, 1e-3}, {1e-6, 2e-4}}, 88},
        {true, {{1, 1}, {1e-3, 1e-3}, {2e-4, 1e-4}}, 50},
        {false, {{400, 190}, {1149, 544}}, 88},
        {false, {{400, 190}, {1149, 544}}, 55},
        {false, {{1200, 560}, {1778, 851}}, 60},
    };
    for (const curve_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + (c.log ? " log" : " linear"));
        plot_fixture f(c.log);
        f.plot->setGeometry(5, 5, 140, c.height);
        QResizeEvent resize(QSize(140, c.height), QSize(140, 105));
        QApplication::sendEvent(f.plot, &resize);
        if (c.log)
            f.plot->setup_error(1e-3, 1e-7, 2);
        else
            f.plot->set_traces(2);
        for (const std::vector<double> &row : c.pushes)
            f.plot->push(row[0], row[1]);
        QImage image(f.plot->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            MutexLock hold(&f.plot->lock, "test");
            f.plot->paintplot(painter);
        }
        const std::vector<QRect> &labels = f.plot->label_rects();
        EXPECT_GE(labels.size(), 2u);
        for (const QRect &box : labels) {
            EXPECT_LT(box.right(), f.plot->curve_left());
            // No pixel of the red trace or of the target line inside a label.
            for (int y = std::max(box.top(), 0); y <= box.bottom() && y < image.height(); ++y)
                for (int x = std::max(box.left(), 0); x <= box.right(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    EXPECT_NE(pixel, f.plot->color(1)) << x << "," << y;
                    EXPECT_NE(pixel, QColor(135, 206, 250)) << x << "," << y;
                }
        }
        if (!c.log) {
            for (const std::string &text : f.plot->label_texts())
                EXPECT_GT(std::stod(text), 100) << text;
        }
    }
}

// "Nodes/Cells" is written in the colours of its two curves, word by word; other titles are
// the group box's own.
TEST(StatusPlotTest, ATitleThatNamesTheTracesIsWrittenInTheirColours) {
    plot_fixture nodes;
    nodes.area.show();
    const QImage drawn = nodes.plot->grab().toImage();
    const std::vector<QRect> &words = nodes.plot->title_rects();
    ASSERT_EQ(words.size(), 2u);
    auto reddish = [&drawn](const QRect &box) {
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                count += c.red() - c.green() > 80 && c.red() - c.blue() > 80;
            }
        return count;
    };
    EXPECT_EQ(reddish(words[0]), 0);
    EXPECT_GT(reddish(words[1]), 3);
    plot_fixture errors(true);
    errors.plot->grab();
    EXPECT_TRUE(errors.plot->title_rects().empty());
}

TEST(StatusPlotTest, ErrorSetupShowsThreeLegendLinesAndTheTarget) {
    plot_fixture f(true);
    f.plot->setup_error(1e-3, 1e-6, 3);
    QCoreApplication::sendPostedEvents();
    StatusHelp *help = f.plot->help();
    EXPECT_EQ(help->legend[0]->text(), "--- Maximum spatial error");
    EXPECT_EQ(help->legend[1]->text(), "--- RMS spatial error");
    EXPECT_EQ(help->legend[2]->text(), "--- RMS Front or Resolve error");
    EXPECT_FALSE(help->legend[2]->isHidden());
    EXPECT_TRUE(help->legend[3]->isHidden());
    EXPECT_FALSE(help->target_label->isHidden());
    EXPECT_EQ(help->target_label->text(), "--- Errlim target");
    EXPECT_NEAR(f.plot->target(), std::log(1e-3), 1e-5);
    // Each trace starts at 1, stored as 0 on the log scale.
    EXPECT_EQ(f.plot->ys(2).front(), 0.0f);
}

TEST(StatusPlotTest, LegendsFromAWorkerArriveOnTheGuiThread) {
    plot_fixture f;
    struct writer : BThread {
        explicit writer(StatusHelp *h) : BThread(stdout, stdout), help(h) {}
        StatusHelp *help;
        void xrun() override { help->setlegend(1, "--- from a worker"); }
    } worker(f.plot->help());
    worker.start();
    worker.wait();
    ASSERT_TRUE(
        serve_until([&f] { return f.plot->help()->legend[1]->text() == "--- from a worker"; }));
}

TEST(StatusPlotTest, ClickingOpensTheLegendOnlyWithTracesAndAgainHidesIt) {
    plot_fixture f;
    f.area.show();
    press(f.plot);
    EXPECT_FALSE(f.plot->help()->isVisible());
    f.plot->set_traces(2);
    press(f.plot);
    EXPECT_TRUE(f.plot->help()->isVisible());
    press(f.plot);
    EXPECT_FALSE(f.plot->help()->isVisible());
}

TEST(StatusPlotTest, ResizeRestoresTheWindowAndPlacesThePlotRectangle) {
    plot_fixture f;
    f.plot->plotwindow(10);
    EXPECT_EQ(f.plot->window(), 10);
    f.plot->resize(120, 90);
    QResizeEvent resize(QSize(120, 90), QSize(140, 105));
    QApplication::sendEvent(f.plot, &resize);
    EXPECT_EQ(f.plot->window(), 200);
    QRect r = f.plot->contentsRect();
    EXPECT_EQ(f.plot->plot_rect().left(), r.x() + 5);
    EXPECT_EQ(f.plot->plot_rect().top(), r.y() + 7);
}

} // namespace
