// The rotation window: opened from a pane's menu under the run's plot lock, it turns the
// pane's view live or on Redraw, and lets go of the lock when it closes.
#include "gui/plotwindows/rotatewindow.h"
#include "run/shell.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "baselib/runtime/mutex.h"
#include "expr/records/plotrec.h"
#include "fem/solution/solutionrec.h"
#include "graphics/drawing.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plotfixture.h"
#include "plots/drawings/plotviews3d.h"
#include "plots/records/plotdriver.h"

using plottest::run_page;

namespace {

constexpr double degree = std::numbers::pi / 180.0;

// Whether another thread could take the lock now.
bool free_for_others(Mutex &lock) {
    bool taken = false;
    plottest::worker other([&] {
        taken = lock.tryLock("other") != 0;
        if (taken) lock.unlock();
    });
    other.start();
    other.wait();
    return taken;
}

// A run page with two panes showing a problem record; pane 1 shows a rotatable plot (a
// grid-3D plot not drawn yet).
struct rotating : run_page {
    std::unique_ptr<pderec> problem = plottest::problem_record();
    plotrec record;
    RotateWindow *rotation;

    rotating() {
        record.kind = gridplot3;
        rotation = page->rotation;
        rotation->live = 1;
        panel->GUIcreateplotpanel(2, false);
        panel->GUIsetproblem(problem.get());
        // Angles become whole degrees by truncation.
        record.view.polar = 70.6 * degree;
        record.view.azimuth = 250.5 * degree; // above pi: -109.5, shown as -109
        panel->set_paneview(1, &record);
        panel->set_rotatable(1, true);
        panel->displayall();
        settle();
    }
    ~rotating() { panel->GUIsetproblem(nullptr); }
    void open_from_menu(int32_t pane) {
        plottest::choose_when_shown("Rotate");
        panel->pane(pane)->plotmenu(panel->pane(pane)->mapToGlobal(QPoint(5, 5)));
    }
};

} // namespace

TEST(RotateWindow, TheMenuOpensItOnThePanesViewAndItHoldsThePlotLock) {
    rotating run;
    EXPECT_EQ(run.rotation->objectName(), "Rotate");
    EXPECT_TRUE(run.rotation->isHidden());
    run.open_from_menu(1);
    ASSERT_TRUE(run.rotation->showing);
    EXPECT_FALSE(run.rotation->isHidden());
    EXPECT_TRUE(run.page->meshframe->isHidden());
    EXPECT_EQ(run.rotation->target, run.panel->pane(1));
    EXPECT_EQ(run.rotation->polar_angle(), 70);
    EXPECT_EQ(run.rotation->azimuth_angle(), -109);
    // In place of the mesh frame, with the cube of the view drawn in its preview.
    EXPECT_EQ(run.rotation->geometry(), QRect(0, 700 - 150 - 101, 150, 150 + 101));
    run.settle();
    EXPECT_TRUE(plottest::painted(run.rotation->preview));
    EXPECT_FALSE(free_for_others(run.problem->plot_mutex));
    EXPECT_STREQ(run.problem->plot_mutex.holder(), "Pane1");

    // Another pane's menu does not open while the lock is held for this one; this pane's
    // does and leaves the lock held.
    int menus = 0;
    plottest::choose_when_shown("", &menus);
    run.panel->pane(2)->plotmenu(QPoint(5, 5));
    run.settle();
    EXPECT_EQ(menus, 0);
    plottest::choose_when_shown("", &menus);
    run.panel->pane(1)->plotmenu(QPoint(5, 5));
    EXPECT_EQ(menus, 1);
    EXPECT_FALSE(free_for_others(run.problem->plot_mutex));

    run.rotation->close_button->click();
    EXPECT_FALSE(run.rotation->showing);
    EXPECT_TRUE(run.rotation->isHidden());
    EXPECT_FALSE(run.page->meshframe->isHidden());
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));
}

// A program asked from outside to end puts the rotation window away with the boxes, and with
// it the plot lock, which would hold the run at its next plot short of its interrupt test.
TEST(RotateWindow, ARequestToEndTheProgramPutsItAwayAndFreesThePlotLock) {
    rotating run;
    run.open_from_menu(1);
    ASSERT_TRUE(run.rotation->showing);
    ASSERT_FALSE(free_for_others(run.problem->plot_mutex));
    shell::put_away_dialogs();
    EXPECT_FALSE(run.rotation->showing);
    EXPECT_TRUE(run.rotation->isHidden());
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));
}

TEST(RotateWindow, LiveModeTurnsTheViewAtEverySliderMoveStaticModeOnRedraw) {
    rotating run;
    run.open_from_menu(1);
    ASSERT_TRUE(run.rotation->showing);
    viewpoint &view = run.record.view;
    for (int polar : {10, 11, 90}) {
        run.rotation->polarslider->setValue(polar);
        EXPECT_NEAR(view.polar, polar * degree, 1e-12);
    }
    run.rotation->azyslider->setValue(-45);
    EXPECT_NEAR(view.azimuth, -45 * degree, 1e-12);
    EXPECT_DOUBLE_EQ(view.factor, 3.0);

    EXPECT_EQ(run.rotation->live_button->text(), "Static Redraw");
    run.rotation->live_button->click();
    EXPECT_EQ(run.rotation->live_button->text(), "Live Redraw");
    run.rotation->polarslider->setValue(120);
    EXPECT_NEAR(view.polar, 90 * degree, 1e-12);
    run.rotation->redraw_button->click();
    EXPECT_NEAR(view.polar, 120 * degree, 1e-12);
    run.rotation->live_button->click();
    EXPECT_EQ(run.rotation->live_button->text(), "Static Redraw");
    run.rotation->cancelbutton();
}

TEST(RotateWindow, ClosingLetsGoOfTheLockEvenWithoutARedraw) {
    rotating run;
    run.rotation->live = 0;
    run.open_from_menu(1);
    ASSERT_TRUE(run.rotation->showing);
    EXPECT_FALSE(free_for_others(run.problem->plot_mutex));
    run.rotation->cancelbutton();
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));
    // A second close has no lock to let go of.
    run.rotation->cancelbutton();
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));
}

TEST(RotateWindow, ANewProblemRecordClosesTheRotationAndDropsThePlotRecords) {
    rotating run;
    run.open_from_menu(1);
    ASSERT_TRUE(run.rotation->showing);
    run.panel->explode(1);
    EXPECT_EQ(run.panel->pane(9999)->plot.load(), &run.record);
    run.panel->GUIsetproblem(nullptr);
    EXPECT_FALSE(run.rotation->showing);
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));
    EXPECT_EQ(run.panel->pane(1)->plot.load(), nullptr);
    EXPECT_EQ(run.panel->pane(9999)->plot.load(), nullptr);
    // Without a record the pane's plot has no view to turn.
    EXPECT_FALSE(run.panel->pane(1)->rotate());
}

TEST(RotateWindow, TheMeshPaneTurnsTheProblemsViewAndADoubleClickElsewhereClosesIt) {
    rotating run;
    run.panel->set_rotatable(0, true);
    run.problem->view.polar = 30.2 * degree;
    run.problem->view.azimuth = -199.8 * degree; // below -pi: 160.2, shown as 160
    PDEPanel::post_rotate(run.panel, 0);
    ASSERT_TRUE(run.rotation->showing);
    EXPECT_EQ(run.rotation->polar_angle(), 30);
    EXPECT_EQ(run.rotation->azimuth_angle(), 160);
    run.rotation->polarslider->setValue(45);
    EXPECT_NEAR(run.problem->view.polar, 45 * degree, 1e-12);
    // Opened without the menu, it holds no lock.
    EXPECT_TRUE(free_for_others(run.problem->plot_mutex));

    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(run.panel->pane(2), &click);
    EXPECT_FALSE(run.rotation->showing);
    EXPECT_EQ(run.panel->exploded.load(), 2);
}

namespace {

// The run's panel as the plot driver reaches it.
struct panel_panes : plot_panes {
    PDEPanel *panel;
    explicit panel_panes(PDEPanel *shown) : panel(shown) {}
    void set_rotatable(int32_t pane, bool rotatable) override {
        panel->set_rotatable(pane, rotatable);
    }
};

} // namespace

// The user turns the status pane while the solver draws the 3D mesh into it and redraws it
// after its regrids: from the pane's menu (the rotation window holds the plot lock, and the
// solver waits) and from the rotate task (each redraw takes the lock when the solver does not
// hold it). Nothing waits for ever, the view follows the sliders, and the sanitizers see no
// two threads on the status drawing at once.
TEST(RotateWindow, TheStatusPaneTurnsWhileTheSolverRedrawsIt) {
    rotating run;
    pderec &problem = *run.problem;
    problem.mesh.reset(new compmesh(&problem, basisfun::tet4, false, false));
    meshtest::build_tet4(*problem.mesh, 2);
    problem.mesh->find_bounds();
    PlotPane *status = run.panel->pane(0);
    problem.drawings[0].reset(new fdrawing(&status->window->rec, &problem.styles[0], run.panel));
    panel_panes panes(run.panel);
    plot_driver views;
    views.panes = &panes;
    solution_of(problem).views = &views;

    // Before a 3D view there is nothing to turn.
    plottest::choose_when_shown("Rotate");
    status->plotmenu(status->mapToGlobal(QPoint(5, 5)));
    EXPECT_FALSE(run.rotation->showing);

    // The solver draws at least 60 times, and goes on until the user has turned the pane
    // both ways three times.
    constexpr int32_t rounds = 60;
    std::atomic<int32_t> drawn{0}, both_ways{0};
    plottest::worker solver([&] {
        for (int32_t i = 0; i < rounds || (both_ways.load() < 3 && i < 20000); ++i) {
            if (i % 4 == 0)
                doplot::status_mesh(problem, *problem.mesh, 3, "Final 3D Mesh", 0, 0, 1, 0);
            else
                doplot::status_grid(problem);
            drawn.fetch_add(1);
            // The solver's own work between two pictures.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    solver.start();
    int32_t turns[2] = {0, 0};
    QElapsedTimer clock;
    clock.start();
    while (!solver.isFinished() && clock.elapsed() < 60000) {
        run.settle();
        if (!status->rotatable.load()) continue;
        const int32_t way = (turns[0] + turns[1]) % 2;
        if (way == 0) {
            plottest::choose_when_shown("Rotate");
            status->plotmenu(status->mapToGlobal(QPoint(5, 5)));
        } else {
            PDEPanel::post_rotate(run.panel, 0);
        }
        if (!run.rotation->showing) continue;
        for (int32_t polar : {20, 50, 80}) {
            run.rotation->polarslider->setValue(polar + turns[way] % 7);
            run.settle();
        }
        run.rotation->cancelbutton();
        ++turns[way];
        both_ways.store(std::min(turns[0], turns[1]));
    }
    ASSERT_TRUE(solver.wait(10000));
    EXPECT_GE(drawn.load(), rounds);
    EXPECT_GE(turns[0], 3);
    EXPECT_GE(turns[1], 3);

    // Turned once more with the solver done: the view is the sliders', the pane shows it.
    PDEPanel::post_rotate(run.panel, 0);
    ASSERT_TRUE(run.rotation->showing);
    run.rotation->azyslider->setValue(33);
    run.rotation->polarslider->setValue(66);
    run.settle();
    EXPECT_NEAR(problem.view.polar, 66 * degree, 1e-12);
    EXPECT_NEAR(problem.view.azimuth, 33 * degree, 1e-12);
    EXPECT_TRUE(plottest::painted(status->window));
    run.rotation->cancelbutton();
    EXPECT_TRUE(free_for_others(problem.plot_mutex));
    solution_of(problem).views = nullptr;
}

namespace {

// Where the run page puts the window (the side column, above the mesh frame), every control
// lies inside it and clear of the others: the live button lay below the window's bottom edge
// (only a Tab reached it) and overlapped Redraw, and Redraw overlapped Close.
TEST(RotateWindow, EveryControlLiesInsideTheWindowAndClearOfTheOthers) {
    for (int height : {700, 420, 300}) {
        SCOPED_TRACE(height);
        run_page p(900, height);
        RotateWindow *rotation = p.page->rotation;
        rotation->show();
        run_page::settle();
        const QWidget *controls[] = {rotation->preview,      rotation->azylabel,
                                     rotation->azyslider,    rotation->polarlabel,
                                     rotation->polarslider,  rotation->redraw_button,
                                     rotation->close_button, rotation->live_button};
        const QRect inside = rotation->rect();
        for (size_t i = 0; i < std::size(controls); ++i) {
            const QRect at = controls[i]->geometry();
            EXPECT_TRUE(inside.contains(at)) << controls[i]->objectName().toStdString();
            for (size_t j = i + 1; j < std::size(controls); ++j)
                EXPECT_FALSE(at.intersects(controls[j]->geometry()))
                    << controls[i]->objectName().toStdString() << " and "
                    << controls[j]->objectName().toStdString();
        }
        // The preview stays a square, as wide as the height leaves room for.
        EXPECT_EQ(rotation->preview->width(), rotation->preview->height());
        EXPECT_GT(rotation->preview->width(), 100);
        EXPECT_EQ(rotation->live_button->text(), "Static Redraw");
    }
}

} // namespace
