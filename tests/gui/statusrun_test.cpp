// The status plots of the side panel through whole runs: what a steady and a time-dependent
// run push into them, on the run's own page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "baselib/runtime/dialog.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/guipage.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/plotwindows/rotatewindow.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/statusplot.h"
#include "graphics/qplaylist.h"
#include "gui_fixture.h"
#include "shownwindow.h"
#include "run/pdethread.h"
#include "run/tasklist.h"

namespace {

// The side panel's plots by number.
constexpr int32_t node_plot = 0, convergence_plot = 1, error_plot = 2;

const char *const steady_script =
    "TITLE 'steady'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n"
    "  REGION 1\n    START(1, 0) VALUE(u) = 0\n"
    "    ARC(CENTER = 0, 0) ANGLE = 360\nPLOTS\n  CONTOUR(u)\nEND\n";
const char *const time_script =
    "TITLE 'time'\nVARIABLES\n  u(threshold = 0.1)\nEQUATIONS\n  dt(u) = div(grad(u)) + 1\n"
    "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.05\nPLOTS\n"
    "  FOR t = 0 BY 0.01 TO 0.05\n  CONTOUR(u)\nEND\n";

// The number of points of each trace in use of a plot.
std::vector<size_t> points_of(StatusPlot *plot) {
    std::vector<size_t> counts;
    for (int32_t i = 0; i < plot->trace_count(); ++i)
        counts.push_back(plot->xs(i).size());
    return counts;
}

// A text as painted: its characters and the box of its ink, in device pixels.
struct painted_text {
    std::string text;
    QRectF ink;
};

// A device of a given size that paints nothing and keeps every text it is given with its ink.
class text_device : public QPaintDevice {
public:
    text_device(int width, int height) : width_(width), height_(height) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    const std::vector<painted_text> &texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric which) const override {
        switch (which) {
        case PdmWidth:
            return width_;
        case PdmHeight:
            return height_;
        case PdmWidthMM:
            return width_ * 254 / 960;
        case PdmHeightMM:
            return height_ * 254 / 960;
        case PdmNumColors:
            return 1 << 24;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class engine : public QPaintEngine {
    public:
        std::vector<painted_text> texts;
        engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override {
            const QString text = item.text();
            if (text.trimmed().isEmpty()) return;
            const QRectF box = QFontMetricsF(item.font()).tightBoundingRect(text).translated(at);
            texts.push_back({text.toStdString(), painter()->transform().mapRect(box)});
        }
        Type type() const override { return QPaintEngine::User; }
    };
    int width_, height_;
    mutable engine engine_;
};

// The texts a window's lists paint onto a device of the size, as the window paints them.
std::vector<painted_text> painted_texts(const PlotWindow *window, int width, int height) {
    text_device device(width, height);
    QPainter painter(&device);
    qplaylist player(6);
    window->replay_lists(painter, player, QRect(0, 0, width, height), false);
    painter.end();
    return device.texts();
}

class StatusRun : public ShownWindowTest {
protected:
    // Runs the script on a page of its own to its end; its side panel.
    SidePanel *run(const char *name, const char *text) {
        jobnode *job = run_job(name, text);
        return job ? job->runpage->sidepanel : nullptr;
    }
    // The run log of a script of the test's folder, "name.pde" run.
    std::string run_log(const std::string &script) const {
        std::ifstream in(dir.path().toStdString() + "/" + script.substr(0, script.rfind('.')) +
                         ".log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    jobnode *run_job(const char *name, const char *text) {
        const std::string file = dir.path().toStdString() + "/" + name;
        std::ofstream(file) << text;
        jobnode *job = pagestack->GUIcreatejob(file.c_str(), RUNJOB, nullptr, false);
        if (!job || !job->runpage || !job->runpage->sidepanel) return nullptr;
        PDEThread *thread = job->runpage->thread;
        pagestack->runjob(job, false);
        const bool ended = serve_until(
            [&] {
                task_list.task_loop();
                return thread->state.load() == pdeidle && job->runpage->sidepanel->line_count() > 0;
            },
            run_wait_ms);
        EXPECT_TRUE(ended) << name << " state " << thread->state.load();
        return job;
    }
    // The mesh pane of the job's page shown full size, as a picture, and the page's area in
    // it; a null picture when no pane shows full size.
    static QImage full_size_mesh(jobnode *job, QRect &area) {
        PDEPanel *panel = job->runpage->plotpanel;
        panel->implode(panel->exploded.load());
        panel->explode(0);
        serve_until([] { return false; }, 300);
        PlotPane *big = panel->big;
        if (!big || !big->isVisible()) return QImage();
        QImage image = big->grab().toImage();
        area = big->area.intersected(image.rect());
        return image;
    }
};

// A steady run that refines its mesh draws the mesh's growth in nodes and cells, the
// convergence of its solves, and the spatial errors of each grid.
TEST_F(StatusRun, ASteadyRunFillsTheNodeConvergenceAndErrorPlots) {
    SidePanel *panel = run("steady.pde", steady_script);
    ASSERT_NE(panel, nullptr);
    StatusPlot *nodes = panel->plots[node_plot];
    StatusPlot *convergence = panel->plots[convergence_plot];
    StatusPlot *errors = panel->plots[error_plot];
    EXPECT_EQ(nodes->trace_count(), 2);
    for (size_t n : points_of(nodes))
        EXPECT_GE(n, 2u) << "nodes/cells";
    EXPECT_GE(convergence->trace_count(), 1);
    for (size_t n : points_of(convergence))
        EXPECT_GE(n, 2u) << "convergence";
    EXPECT_GE(errors->trace_count(), 2);
    for (size_t n : points_of(errors))
        EXPECT_GE(n, 2u) << "errors";
    // Each plot has the two distinct x values it needs to be drawn.
    for (StatusPlot *plot : {nodes, convergence, errors})
        EXPECT_LT(plot->x_low(), plot->x_high()) << plot->title();
    // A steady run has no time step: its plot leaves the panel to the others.
    EXPECT_EQ(panel->plots[3]->shown.load(), 0);
    EXPECT_FALSE(panel->plots[3]->isVisible());
    for (StatusPlot *plot : {nodes, convergence, errors})
        EXPECT_TRUE(plot->isVisible()) << plot->title();
}

// A time run draws the mesh, the convergence of its steps, the errors and the time step.
TEST_F(StatusRun, ATimeRunFillsEveryStatusPlot) {
    SidePanel *panel = run("time.pde", time_script);
    ASSERT_NE(panel, nullptr);
    for (int32_t which = 0; which < SidePanel::plot_count; ++which) {
        StatusPlot *plot = panel->plots[which];
        EXPECT_GE(plot->trace_count(), 1) << which;
        for (size_t n : points_of(plot))
            EXPECT_GE(n, 2u) << which;
        EXPECT_LT(plot->x_low(), plot->x_high()) << which;
        EXPECT_TRUE(plot->isVisible()) << which;
    }
}

// At the end of a run started on the desktop the progress box leaves the side panel, and the
// panel lays itself out as its size gives without it: the status plots move up into the box's
// place and the report lines take the size they have room for. The guide's halting plate,
// whose end adds no line to those the panel had made room for, in a window of 1000 by 700:
// before, the box's place stayed an empty band, the four plots below it and the time step's
// cut at the panel's foot, until the window was made a pixel shorter.
TEST_F(StatusRun, AtItsEndTheSidePanelLaysItselfOutWithoutTheProgressBox) {
    window->resize(1000, 700);
    serve_until([] { return false; }, 200);
    std::ifstream example(std::string(TERVANE_EXAMPLES) + "/halt.pde");
    std::stringstream script;
    script << example.rdbuf();
    ASSERT_GT(script.str().size(), 100u);
    jobnode *job = run_job("halt.pde", script.str().c_str());
    ASSERT_NE(job, nullptr);
    SidePanel *side = job->runpage->sidepanel;
    // The ticks that follow the end, and what the run left queued.
    serve_until(
        [] {
            task_list.task_loop();
            return false;
        },
        600);
    auto layout = [side] {
        std::vector<QRect> parts = {side->threadstars->geometry()};
        for (StatusPlot *plot : side->plots)
            parts.push_back(plot->geometry());
        return std::make_tuple(side->title_size, side->line_height, side->plot_height, parts);
    };
    const auto ended = layout();

    EXPECT_FALSE(side->progress->isVisible());
    const int below_icons = side->threadstars->geometry().bottom() + 1 + SidePanel::margin;
    EXPECT_EQ(side->plots[0]->geometry().top(), below_icons) << "a band above the plots";
    for (int32_t which = 0; which < SidePanel::plot_count; ++which) {
        StatusPlot *plot = side->plots[which];
        EXPECT_TRUE(plot->isVisible()) << "plot " << which + 1;
        EXPECT_TRUE(side->rect().contains(plot->geometry()))
            << "plot " << which + 1 << " to " << plot->geometry().bottom() << " of "
            << side->height();
    }
    // The layout is the one the panel's size gives: a pixel shorter and back lays it out alike.
    window->resize(1000, 699);
    serve_until([] { return false; }, 200);
    window->resize(1000, 700);
    serve_until([] { return false; }, 200);
    EXPECT_TRUE(layout() == ended)
        << "lines of " << std::get<1>(ended) << " pixels, now " << side->line_height;
}

// A run that ends early, halted by its solver or stopped by the user, takes the progress box
// out of the side panel as a finished run does, and the next run on the page shows it again
// while it counts. (The box of a halted or stopped run stayed in the panel with its last
// step's bar, above a band the plots did not take back, until a run on the page ended well.)
TEST_F(StatusRun, ARunEndedEarlyTakesTheProgressBoxOutAndTheNextRunShowsItAgain) {
    // u' = u^3 from u = 2 blows up at t = 1/8, where the time step falls below its halt.
    const std::string halted =
        "TITLE 'blow-up'\nSELECT\n  REGRID = OFF\n  NGRID = 2\nVARIABLES\n  u (threshold = 0.1)\n"
        "INITIAL VALUES\n  u = 2\nEQUATIONS\n  dt(u) = div(grad(u)) + u^3\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0) NATURAL(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\n"
        "PLOTS\n  FOR t = 0.05 BY 0.05 TO 1\n    CONTOUR(u)\nEND\n";
    auto long_run = [](const std::string &end) {
        return "TITLE 'long'\nVARIABLES\n  u (threshold = 0.01)\nEQUATIONS\n"
               "  dt(u) = div(grad(u)) + 1\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO " +
               end + "\nPLOTS\n  FOR t = 0 BY 0.05 TO " + end + "\n    CONTOUR(u)\nEND\n";
    };
    struct row {
        const char *name;
        std::string script;
        bool stop; // Halt pressed while the box shows
    };
    // A run that ends well, run again after its --DONE--, shows its box again as well.
    const row rows[] = {{"halted.pde", halted, false},
                        {"stopped.pde", long_run("100"), true},
                        {"finished.pde", long_run("1"), false}};
    auto serve = [](const std::function<bool()> &done, int limit_ms) {
        return serve_until(
            [&] {
                task_list.task_loop();
                return done();
            },
            limit_ms);
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path().toStdString() + "/" + c.name;
        std::ofstream(file) << c.script;
        jobnode *job = pagestack->GUIcreatejob(file.c_str(), RUNJOB, nullptr, false);
        ASSERT_TRUE(job && job->runpage);
        PDEThread *thread = job->runpage->thread;
        SidePanel *side = job->runpage->sidepanel;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round == 1 ? "first run" : "second run");
            pagestack->runjob(job, false);
            serve([&] { return thread->state.load() != pdeidle; }, 5000);
            bool shown = false;
            serve(
                [&] {
                    shown = shown || side->progress->isVisible();
                    return shown || thread->state.load() == pdeidle;
                },
                run_wait_ms);
            EXPECT_TRUE(shown) << "no progress shown";
            if (c.stop) job->runpage->halt(false);
            ASSERT_TRUE(serve([&] { return thread->state.load() == pdeidle; }, run_wait_ms));
            // The ticks that follow the end, then the plots in view again.
            serve([] { return false; }, 600);
            pagestack->GUIeditmode(job, MODE_PLOT);
            serve([] { return false; }, 200);
            ASSERT_TRUE(side->isVisible());
            EXPECT_FALSE(side->progress->isVisible());
            const int below_icons = side->threadstars->geometry().bottom() + 1 + SidePanel::margin;
            EXPECT_EQ(side->plots[0]->geometry().top(), below_icons) << "a band above the plots";
        }
        pagestack->GUIclosejob(job);
    }
}

// The node line reads "Nodes>Limit" exactly when NODELIMIT stopped the mesh, as the log's
// "NODE LIMIT" line says, in steady, time and eigenvalue runs on a line, a plane and a block:
// the limit counts live nodes, and refinement stops at it or a few under it. Runs stopped at
// 97 nodes under 100, 298 under 300, 239 under 240 and 399 under 400 read "Nodes"; one that
// ends at 300 of 300 read the limit, and still does; one whose error limit is met under its
// node limit reads "Nodes".
TEST_F(StatusRun, TheNodeLineNamesTheLimitExactlyWhenItStoppedTheMesh) {
    auto steady = [](const std::string &select) {
        return "TITLE 'steady'\nSELECT\n" + select +
               "  NGRID = 2\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + exp(x) = 0\n"
               "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = -exp(x)\n"
               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    };
    const std::string pulse =
        "TITLE 'pulse'\nSELECT\n  ERRLIM = 1e-3\n  NGRID = 5\n  NODELIMIT = 300\n"
        "VARIABLES\n  u (threshold = 0.01)\nINITIAL VALUES\n"
        "  u = exp(-100*((x - 0.2)^2 + (y - 0.5)^2))\nEQUATIONS\n"
        "  dt(u) + dx(u) = 0.001*div(grad(u))\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.6\nEND\n";
    const std::string outline = "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
                                "    LINE TO (3, 0) TO (3, 3) TO (0, 3) TO CLOSE\n";
    const std::string line =
        "TITLE 'line'\nCOORDINATES\n  cartesian1\nSELECT\n  NODELIMIT = 240\n  ERRLIM = 1e-6\n"
        "VARIABLES\n  u\nEQUATIONS\n  dx(dx(u)) + 30*sin(5*x) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u) = 0 LINE TO (3) POINT VALUE(u) = 0\nEND\n";
    const std::string block =
        "TITLE 'block'\nCOORDINATES\n  cartesian3\nSELECT\n  NGRID = 2\n  NODELIMIT = 400\n"
        "  ERRLIM = 1e-6\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 30*sin(5*x)*sin(5*y) = 0\n"
        "EXTRUSION\n  z = 0, 1\n" +
        outline + "END\n";
    const std::string modes = "TITLE 'modes'\nSELECT\n  MODES = 2\n  NGRID = 2\n"
                              "  NODELIMIT = 100\n  ERRLIM = 1e-8\nVARIABLES\n  u\nEQUATIONS\n"
                              "  div(grad(u)) + lambda*u = 0\n" +
                              outline + "END\n";
    const struct {
        const char *name;
        std::string script;
        bool limited;
    } runs[] = {
        {"under.pde", steady("  ERRLIM = 1e-9\n  NODELIMIT = 100\n"), true},
        {"at.pde", steady("  ERRLIM = 1e-9\n  NODELIMIT = 300\n"), true},
        {"pulse.pde", pulse, true},
        {"free.pde", steady("  ERRLIM = 1e-4\n  NODELIMIT = 120\n"), false},
        {"line.pde", line, true},
        {"block.pde", block, true},
        {"modes.pde", modes, true},
    };
    for (const auto &c : runs) {
        SCOPED_TRACE(c.name);
        SidePanel *side = run(c.name, c.script.c_str());
        ASSERT_NE(side, nullptr);
        const std::string log = run_log(c.name);
        EXPECT_EQ(log.find("NODE LIMIT") != std::string::npos, c.limited) << log;
        std::string label, count;
        for (int32_t i = 1; i <= side->line_count(); ++i)
            if (side->label(i).rfind("Nodes", 0) == 0) {
                label = side->label(i);
                count = side->value(i);
            }
        EXPECT_EQ(label, c.limited ? "Nodes>Limit" : "Nodes") << count << " nodes";
    }
}

// The rotation box stands in the side column above the mesh frame's place, taller than it:
// while it is open the side panel keeps clear of it, its status plots drawn smaller above it,
// and takes its room back when it closes. (It covered the fourth plot, the time step's.)
TEST_F(StatusRun, TheRotationBoxCoversNoStatusPlot) {
    std::string script = time_script;
    script.replace(script.find("CONTOUR(u)"), 10, "SURFACE(u)");
    jobnode *job = run_job("turned.pde", script.c_str());
    ASSERT_NE(job, nullptr);
    PDEPage *page = job->runpage;
    SidePanel *side = page->sidepanel;
    PlotPane *pane = page->plotpanel->pane(1);
    ASSERT_TRUE(serve_until([&] { return pane->rotatable.load() != 0; }));
    auto shown_parts = [&] {
        std::vector<std::pair<std::string, QRect>> parts;
        for (QWidget *child : side->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                parts.push_back(
                    {child->objectName().toStdString() + " " + child->metaObject()->className(),
                     child->geometry()});
        return parts;
    };
    const QRect closed_panel = side->geometry();
    const std::vector<std::pair<std::string, QRect>> closed_parts = shown_parts();
    int plots_shown = 0;
    for (StatusPlot *plot : side->plots)
        plots_shown += plot->isVisible() ? 1 : 0;
    ASSERT_EQ(plots_shown, 4);

    ASSERT_TRUE(pane->rotate());
    serve_until([] { return false; }, 200);
    RotateWindow *rotation = page->rotation;
    ASSERT_TRUE(rotation->isVisible());
    EXPECT_GE(rotation->geometry().top(), 0);
    EXPECT_EQ(rotation->geometry().bottom(), page->height() - 1);
    EXPECT_FALSE(side->geometry().intersects(rotation->geometry()))
        << "panel to " << side->geometry().bottom() << ", box from " << rotation->geometry().top();
    for (int32_t which = 0; which < SidePanel::plot_count; ++which) {
        StatusPlot *plot = side->plots[which];
        const std::string title = "plot " + std::to_string(which + 1);
        EXPECT_TRUE(plot->isVisible()) << title;
        const QRect on_page(side->mapTo(page, QPoint(0, 0)) + plot->pos(), plot->size());
        EXPECT_FALSE(on_page.intersects(rotation->geometry()))
            << title << " to " << on_page.bottom() << ", box from " << rotation->geometry().top();
        // Whole inside the panel: none is cut off at its foot.
        EXPECT_TRUE(side->rect().contains(plot->geometry()))
            << title << " to " << plot->geometry().bottom() << " of " << side->height();
        EXPECT_GT(plot->height(), 40) << title;
    }

    rotation->cancelbutton();
    serve_until([] { return false; }, 200);
    EXPECT_FALSE(rotation->isVisible());
    EXPECT_EQ(side->geometry(), closed_panel);
    EXPECT_EQ(shown_parts(), closed_parts);
}

// A time run shows every plot it makes on its page: the plots of their times, the summary and
// the history beside the monitors, whatever the sections it has. (The histories, drawn after
// each plot group, once put the monitors' group in view and hid every plot.)
TEST_F(StatusRun, ATimeRunShowsEveryPlotItMakes) {
    const std::string head =
        "TITLE 'decay'\nSELECT\n  ERRLIM = 1e-3\nVARIABLES\n  u (threshold = 1e-3)\n"
        "INITIAL VALUES\n  u = sin(pi*x) * sin(pi*y)\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
        "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 0.1\n";
    const std::string monitors = "MONITORS\n  FOR cycle = 10\n    CONTOUR(u)\n";
    const std::string plots = "PLOTS\n  FOR t = 0.05 BY 0.05 TO 0.1\n    CONTOUR(u) PAINTED\n"
                              "  FOR t = 0.1\n    SUMMARY\n      REPORT(val(u, 0.5, 0.5)) AS "
                              "'centre'\n";
    const std::string histories = "HISTORIES\n  HISTORY(val(u, 0.5, 0.5)) AS 'centre'\n";
    const std::string rod =
        "TITLE 'rod'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u (threshold = 1e-3)\n"
        "SELECT\n  ERRLIM = 1e-4\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n"
        "  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 'rod'\n"
        "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\nTIME 0 TO 0.1\n"
        "PLOTS\n  FOR t = 0.1\n    ELEVATION(u) FROM (0) TO (1)\n    SUMMARY\n"
        "      REPORT(val(u, 0.5)) AS 'middle'\n";
    struct row {
        const char *name;
        std::string script;
        int32_t panes;
    };
    const row rows[] = {
        {"all.pde", head + monitors + plots + histories + "END\n", 4},
        {"nomonitors.pde", head + plots + histories + "END\n", 3},
        {"nohistories.pde", head + monitors + plots + "END\n", 3},
        {"rod.pde", rod + "HISTORIES\n  HISTORY(val(u, 0.5))\nEND\n", 3},
    };
    for (const row &c : rows) {
        jobnode *job = run_job(c.name, c.script.c_str());
        ASSERT_NE(job, nullptr) << c.name;
        PDEPanel *panel = job->runpage->plotpanel;
        serve_until([] { return false; }, 200);
        ASSERT_EQ(panel->pane_count.load(), c.panes) << c.name;
        std::string titles;
        for (int32_t b = 1; b <= c.panes; ++b)
            titles += " '" + panel->pane(b)->title().toStdString() + "'";
        for (int32_t b = 1; b <= c.panes; ++b) {
            PlotPane *pane = panel->pane(b);
            EXPECT_TRUE(pane->isVisible()) << c.name << " pane " << b << " of" << titles;
            EXPECT_GT(pane->width(), 100) << c.name << " pane " << b;
        }
        pagestack->GUIclosejob(job);
    }
}

// The mesh pane of a run along a line shows the line's cells and nodes, as the mesh panes of
// runs in the plane and in space show theirs: the axis under the line, a tick for every node.
TEST_F(StatusRun, TheMeshPaneOfALineShowsItsCellsAndNodes) {
    jobnode *job = run_job("line.pde", "TITLE 'Line'\nCOORDINATES\n  cartesian1\nVARIABLES\n  u\n"
                                       "EQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n"
                                       "  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
                                       "    LINE TO (2) POINT VALUE(u) = 0\nEND\n");
    ASSERT_NE(job, nullptr);
    QRect area;
    const QImage image = full_size_mesh(job, area);
    ASSERT_FALSE(image.isNull());
    ASSERT_GT(area.height(), 200);
    // The upright ticks of the nodes: columns in the middle third of the page's height that
    // hold a dark run of pixels; the line itself: a row across most of the page's width.
    auto dark = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() < 100 && c.green() < 100 && c.blue() < 100;
    };
    int ticks = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        int run = 0, longest = 0;
        for (int y = area.top() + area.height() / 3; y < area.top() + 2 * area.height() / 3; ++y) {
            run = dark(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 4 && longest < area.height() / 4) ++ticks;
    }
    int widest = 0;
    for (int y = area.top() + area.height() / 3; y < area.top() + 2 * area.height() / 3; ++y) {
        int drawn = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            drawn += (image.pixel(x, y) & 0xffffff) != 0xffffff && !dark(x, y) ? 1 : 0;
        widest = std::max(widest, drawn);
    }
    EXPECT_GE(ticks, 5);
    EXPECT_GT(widest, area.width() / 3);
}

// The mesh pane's picture exported as a bitmap keeps its shape: the mesh of a round plate is
// round in the file as on the screen (it was squeezed into the frame the plot panes give
// their plots, to three quarters of its width), shown in its pane or full size.
TEST_F(StatusRun, TheMeshPaneExportsItsPictureUnsqueezed) {
    jobnode *job = run_job("round.pde", steady_script);
    ASSERT_NE(job, nullptr);
    PDEPanel *panel = job->runpage->plotpanel;
    for (bool full_size : {false, true}) {
        panel->implode(panel->exploded.load());
        if (full_size) panel->explode(0);
        serve_until([] { return false; }, 200);
        PlotPane *shown = full_size ? panel->big : panel->pane(0);
        ASSERT_NE(shown, nullptr);
        const std::string name = dir.path().toStdString() + (full_size ? "/big" : "/small");
        shown->window->exportplot(name.c_str(), 1, 800, 1);
        const QImage image(QString::fromStdString(name + ".png"));
        ASSERT_FALSE(image.isNull()) << name;
        // The painted cells: pixels far from grey.
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int high = std::max({c.red(), c.green(), c.blue()});
                const int low = std::min({c.red(), c.green(), c.blue()});
                if (high - low < 80) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        ASSERT_GT(right, left) << name;
        ASSERT_GT(bottom, top) << name;
        const double width = right - left + 1, height = bottom - top + 1;
        EXPECT_NEAR(width / height, 1.0, 0.08) << name << " " << width << " by " << height;
        EXPECT_GT(height, image.height() / 2) << name;
    }
}

// The mesh pane's caption, the script's title, is fitted to the pane as a plot page's title
// is: a long one is set smaller and, past two thirds of its type, cut short with "...", in the
// pane, full size and in the picture exported from it. (A title of 106 characters ran off the
// pane's right edge, cut through a letter.)
TEST_F(StatusRun, TheMeshPanesLongTitleIsFittedToThePane) {
    std::string title;
    while (title.size() < 120)
        title += "HEAT FLOW THROUGH THE PLATE WITH A HOLE, UPPER AND LOWER WALL, WORST CASE ";
    title.resize(120);
    jobnode *job = run_job("long.pde", ("TITLE '" + title +
                                        "'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\n"
                                        "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
                                        "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\nEND\n")
                                           .c_str());
    ASSERT_NE(job, nullptr);
    PDEPanel *panel = job->runpage->plotpanel;
    struct view {
        const char *name;
        bool full_size;
        int width, height; // of an export; 0: the window's own
    };
    for (const view &v : {view{"pane", false, 0, 0}, view{"full size", true, 0, 0},
                          view{"export", false, 1024, 768}}) {
        SCOPED_TRACE(v.name);
        panel->implode(panel->exploded.load());
        if (v.full_size) panel->explode(0);
        serve_until([] { return false; }, 200);
        const PlotWindow *window = (v.full_size ? panel->big : panel->pane(0))->window;
        ASSERT_TRUE(window->isVisible());
        const int width = v.width > 0 ? v.width : window->width();
        const int height = v.height > 0 ? v.height : window->height();
        const std::vector<painted_text> texts = painted_texts(window, width, height);
        const auto caption = std::find_if(texts.begin(), texts.end(), [&](const painted_text &t) {
            return t.text.rfind(title.substr(0, 10), 0) == 0;
        });
        ASSERT_NE(caption, texts.end());
        if (caption->text != title) {
            ASSERT_GT(caption->text.size(), 13u) << caption->text;
            const std::string kept = caption->text.substr(0, caption->text.size() - 3);
            EXPECT_EQ(caption->text.substr(kept.size()), "...");
            EXPECT_EQ(title.rfind(kept, 0), 0u) << caption->text;
        }
        for (const painted_text &t : texts) {
            EXPECT_GE(t.ink.left(), 0) << t.text << " of " << width;
            EXPECT_LE(t.ink.right(), width) << t.text << " of " << width;
        }
    }
}

// Full size, the status pane's pictures stay on the page down to their lowest text: the
// caption of a region under review (its descenders stood below the page's edge) and the labels
// at the near corner of a 3D mesh's box (they fell below the page).
TEST_F(StatusRun, TheStatusPicturesStayOnThePageFullSize) {
    struct row {
        const char *name, *script;
        bool review;
    };
    const row rows[] = {
        {"review.pde",
         "TITLE 'Review'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n"
         "  REGION 'plate'\n    START(1, 0) VALUE(u) = 0\n    ARC(CENTER = 0, 0) ANGLE = "
         "360\nEND\n",
         true},
        {"block.pde",
         "TITLE 'Block'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
         "  div(grad(u)) + 4 = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
         "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n",
         false},
    };
    // The review's questions, answered Continue; the first one's text.
    auto answer_questions = [](std::string &first) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *question = qobject_cast<AsyncDlg *>(w); question && question->isVisible()) {
                if (first.empty()) first = question->text_label->text().toStdString();
                question->didyes();
                return true;
            }
        return false;
    };
    for (const row &c : rows) {
        const std::string file = dir.path().toStdString() + "/" + c.name;
        std::ofstream(file) << c.script;
        jobnode *job = pagestack->GUIcreatejob(file.c_str(), RUNJOB, nullptr, false);
        ASSERT_TRUE(job && job->runpage) << c.name;
        PDEThread *thread = job->runpage->thread;
        pagestack->runjob(job, c.review);
        QImage image;
        QRect area;
        // The page full size: for the review while its first region is asked about, for the
        // run at its end.
        auto grab = [&] { image = full_size_mesh(job, area); };
        std::string asked;
        EXPECT_TRUE(serve_until(
            [&] {
                task_list.task_loop();
                if (c.review && image.isNull()) {
                    for (QWidget *w : QApplication::topLevelWidgets())
                        if (qobject_cast<AsyncDlg *>(w) && w->isVisible()) grab();
                } else {
                    answer_questions(asked);
                }
                return thread->state.load() == pdeidle && job->runpage->sidepanel->line_count() > 0;
            },
            run_wait_ms))
            << c.name;
        if (!c.review) grab();
        if (c.review) {
            EXPECT_EQ(asked, "Region 1\nplate");
        }
        ASSERT_FALSE(image.isNull()) << c.name;
        ASSERT_GT(area.height(), 200) << c.name;
        // The lowest row with ink: a picture cut by the page's edge has ink in its last row.
        int lowest = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if ((image.pixel(x, y) & 0xffffff) != 0xffffff) {
                    lowest = y;
                    break;
                }
        EXPECT_GT(lowest, area.top()) << c.name;
        EXPECT_LT(lowest, area.bottom() - 1)
            << c.name << " area " << area.top() << ".." << area.bottom();
        pagestack->GUIclosejob(job);
    }
}

// A run stopped by a script error leaves the stored plots of the run before it on the same
// page as they were (it used to empty the file), and none of its own beside them.
TEST_F(StatusRun, AScriptErrorKeepsTheStoredPlotsOfTheRunBefore) {
    jobnode *job = run_job("kept.pde", steady_script);
    ASSERT_NE(job, nullptr);
    auto contents = [](const std::string &path) {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    };
    const std::string folder = dir.path().toStdString() + "/";
    const std::string stored = contents(folder + "kept.pg6");
    ASSERT_GT(stored.size(), 1000u);
    // The script is changed in its editor, as a user would, and run again.
    TextWindow *editor = job->editpage->text;
    QTextCursor cursor = editor->document()->find("CONTOUR(u)");
    ASSERT_FALSE(cursor.isNull());
    cursor.insertText("CONTOUR(qq)");
    ASSERT_TRUE(job->editpage->modified());
    PDEThread *thread = job->runpage->thread;
    pagestack->runjob(job, false);
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return thread->state.load() == pdeidle &&
                   contents(folder + "kept.log").find("Undefined Name: QQ") != std::string::npos;
        },
        run_wait_ms))
        << contents(folder + "kept.log");
    // The idle thread lets go of what the failed run had begun to store.
    EXPECT_TRUE(serve_until([&] {
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("kept.pg6.", 0) == 0 && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".part") == 0)
                return false;
        }
        return true;
    }));
    EXPECT_TRUE(contents(folder + "kept.pg6") == stored);
}

// The mesh pane shown full size keeps the mesh's caption (the script's title) on its page:
// the caption hangs in the room above the axes' box, where the pane does not cut it off.
TEST_F(StatusRun, TheMeshPaneShownFullSizeKeepsItsCaption) {
    jobnode *job = run_job("caption.pde", "TITLE 'Heat'\nVARIABLES\n  u\nEQUATIONS\n"
                                          "  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                                          "    START(0, 0) VALUE(u) = 0\n"
                                          "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n");
    ASSERT_NE(job, nullptr);
    // The run's end showed its plot pages in place of the mesh it showed full size.
    QRect area;
    const QImage image = full_size_mesh(job, area);
    ASSERT_FALSE(image.isNull());
    ASSERT_GT(area.height(), 200);
    // The top of the axes' box: the first row of the page's left half that is mostly drawn.
    auto ink = [&](int x, int y) { return (image.pixel(x, y) & 0xffffff) != 0xffffff; };
    int box_top = -1;
    for (int y = area.top(); y <= area.bottom() && box_top < 0; ++y) {
        int drawn = 0;
        for (int x = area.left(); x < area.left() + area.width() / 2; ++x)
            drawn += ink(x, y) ? 1 : 0;
        if (drawn > area.width() / 4) box_top = y;
    }
    ASSERT_GT(box_top, area.top());
    // The caption's dark pixels above the box, on the page.
    int caption = 0;
    for (int y = area.top(); y < box_top; ++y)
        for (int x = area.left(); x < area.left() + area.width() / 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 100 && c.green() < 100 && c.blue() < 100) ++caption;
        }
    EXPECT_GT(caption, 20) << "box top " << box_top - area.top() << " of " << area.height();
}

} // namespace
