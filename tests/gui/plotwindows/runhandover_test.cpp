// A run hands its problem record to the page's plot panel and takes it back before freeing
// it: a new run's record replaces the old one, and the panes drop the old record's plots.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "baselib/runtime/dialog.h"
#include "expr/records/plotrec.h"
#include "gui/dialoghandler.h"
#include "gui/pagestack.h"
#include "plotfixture.h"
#include "run/pdethread.h"

namespace {

const char *const script_text = "TITLE 'plate'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
                                "EQUATIONS\n  div(k*grad(u)) = 0\nEND\n";

int32_t answer_yes(int32_t, const DialogRequest &) {
    return 1;
}

} // namespace

TEST(RunHandover, EachRunsProblemRecordReplacesTheLastAndItsPlotsAreDropped) {
    QTemporaryDir dir;
    std::string script = (dir.path() + "/plate.pde").toStdString();
    QFile file(QString::fromStdString(script));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script_text);
    file.close();
    dialog_autoanswer = answer_yes;
    MainWindow window;
    window.resize(900, 700);
    jobnode *job = pagestack->GUIcreatejob(script.c_str(), RUNJOB, nullptr, false);
    ASSERT_NE(job, nullptr);
    PDEThread *thread = job->runpage->thread;
    PDEPanel *panel = job->runpage->plotpanel;
    panel->GUIcreateplotpanel(2, false);

    for (int round = 0; round < 2; ++round) {
        plotrec shown;
        panel->set_paneview(1, &shown);
        pagestack->runjob(job, false);
        ASSERT_TRUE(serve_until(
            [&] {
                task_list.task_loop();
                int32_t state = thread->state.load();
                return (state == pdeidle || state == pdedone) && panel->problem &&
                       !panel->pane(1)->plot.load();
            },
            10000));
        EXPECT_EQ(panel->problem, thread->problem) << "round " << round;
    }
    pagestack->GUIclosejob(job);
    dialog_autoanswer = nullptr;
}
