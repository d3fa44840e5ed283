// The rotation window: opened from a pane's menu under the run's plot lock, it turns the
// pane's view live or on Redraw, and lets go of the lock when it closes.
#include "gui/plotwindows/rotatewindow.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <numbers>

#include "baselib/runtime/mutex.h"
#include "expr/records/plotrec.h"
#include "plotfixture.h"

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

// A run page with two panes showing a problem record; pane 1 shows a rotatable plot.
struct rotating : run_page {
    std::unique_ptr<pderec> problem = plottest::problem_record();
    plotrec record;
    RotateWindow *rotation;

    rotating() {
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
