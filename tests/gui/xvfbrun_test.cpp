// The whole program path a user takes, on a real X server: the main window opens the heat
// plate example, the Run button solves it, and the plot panes show pictures with legends.
// The test starts its own virtual X server and runs itself inside it, since the toolkit's
// platform is fixed when the application object is made.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/filechooser.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/sidepanel.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "gui_fixture.h"
#include "run/cmdline.h"
#include "run/pdethread.h"
#include "run/tasklist.h"

namespace {

const char *const xvfb_path = "/usr/bin/Xvfb";
const char *const inner_flag = "TERVANE_XVFB_INNER";

// Answers the open dialog with one name and every box with OK.
struct one_name_chooser : FileChooser {
    QString name;
    QString save_name(QWidget *, const QString &, const QString &, const QString &,
                      const QString &) override {
        return QString();
    }
    QString open_name(const QString &, const QString &, QString &) override { return name; }
    bool warn_ok_cancel(QWidget *, const char *, const char *) override { return true; }
    void critical(QWidget *, const char *, const char *) override {}
    bool ask_number(QWidget *, const char *, const char *, double, double, double, int,
                    double *) override {
        return false;
    }
};

int32_t answer_yes(int32_t, const DialogRequest &) {
    return 1;
}

// A private X server on a display it picks itself; its number is empty when it failed.
struct xserver {
    pid_t pid = -1;
    QString display;
    xserver() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Gone with the test's process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(125);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl(xvfb_path, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        while (pid > 0 && poll(&wait_for, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display = QString(":") + QString::fromStdString(number);
    }
    ~xserver() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// The share of pixels in the rectangle that are not the background white, and whether any of
// them is a colour rather than a grey.
struct ink {
    int32_t marked = 0, coloured = 0;
};
ink ink_in(const QImage &image, const QRect &rect) {
    ink found;
    QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QColor c = image.pixelColor(x, y);
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff) ++found.marked;
            if (std::max({c.red(), c.green(), c.blue()}) -
                    std::min({c.red(), c.green(), c.blue()}) >
                40)
                ++found.coloured;
        }
    return found;
}

// The test proper, inside the X server.
void run_heat_plate() {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The run writes its exports beside the script: a copy keeps the examples clean.
    QString script = dir.path() + "/heat.pde";
    ASSERT_TRUE(QFile::copy(QString(TERVANE_EXAMPLES) + "/heat.pde", script));
    dialog_autoanswer = answer_yes;
    one_name_chooser chooser;
    chooser.name = script;
    auto *window = new MainWindow();
    window->resize(1100, 850);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    pagestack->chooser = &chooser;
    auto click = [&](QAction *action) {
        QWidget *button = window->action_tools->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << action->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    };
    auto enabled = [&] {
        return std::string(window->run_action->isEnabled() ? "R" : "-") +
               (window->modify_action->isEnabled() ? "E" : "-") +
               (window->show_action->isEnabled() ? "P" : "-");
    };

    click(window->openfile_action);
    jobnode *job = pagestack->currentjob();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->kind, RUNJOB);
    // The script in its editor: Run and Show Plots, not Show Editor.
    EXPECT_EQ(enabled(), "R-P");

    PDEThread *thread = job->runpage->thread;
    click(window->run_action);
    // While it runs the plot page is in front and only Show Editor is on; once it ends, Run
    // comes back. Every button state on the way is kept.
    std::vector<std::string> states;
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            if (states.empty() || states.back() != enabled()) states.push_back(enabled());
            return thread->state.load() == pdedone && window->run_action->isEnabled() &&
                   !window->show_action->isEnabled();
        },
        run_wait_ms))
        << "state " << thread->state.load();
    EXPECT_NE(std::find(states.begin(), states.end(), "-E-"), states.end());
    serve_until([] { return false; }, 300); // the last redraws
    // Ended, still on the plot page: Run again or Show Editor.
    EXPECT_EQ(enabled(), "RE-");

    PDEPanel *panel = job->runpage->plotpanel;
    int32_t shown = 0;
    for (int32_t i = 1; i <= panel->pane_count.load(); ++i) {
        PlotPane *pane = panel->pane(i);
        if (!pane || !pane->isVisible()) continue;
        ++shown;
        QImage image = pane->grab().toImage();
        image.save(QString("/tmp/u01x/pane%1.png").arg(i));
        QRect area = pane->area;
        // The plot box takes the middle of the left part of the drawing area, the legend
        // (colour bands, curve names, the line's place in the domain) the right third.
        QRect plot(area.left() + area.width() * 15 / 100, area.top() + area.height() * 22 / 100,
                   area.width() * 43 / 100, area.height() * 56 / 100);
        QRect legend(area.left() + area.width() * 2 / 3, area.top() + area.height() / 10,
                     area.width() / 3, area.height() * 3 / 4);
        ink in_plot = ink_in(image, plot), in_legend = ink_in(image, legend);
        EXPECT_GT(in_plot.coloured, plot.width() * plot.height() / 50)
            << "pane " << i << " area " << area.x() << "," << area.y() << " " << area.width() << "x"
            << area.height() << " image " << image.width() << "x" << image.height();
        EXPECT_GT(in_legend.coloured, 50) << "pane " << i;
    }
    EXPECT_GE(shown, 3);
    pagestack->chooser = nullptr;
    pagestack->GUIclosejob(job);
    delete window;
    dialog_autoanswer = nullptr;
}

// The texts of the boxes answered with OK or Yes.
std::vector<std::string> told;
int32_t answer_and_note(int32_t, const DialogRequest &request) {
    told.push_back(request.text ? request.text : "");
    return 1;
}
bool was_told(const std::string &text) {
    return std::find(told.begin(), told.end(), text) != told.end();
}

// Clicks the button with the text in the next asynchronous question; `asked` is set then.
void click_async_when_shown(const QString &text, std::shared_ptr<bool> asked) {
    auto *timer = new QTimer;
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, text, asked, rounds] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == "asyncdlg" && top->isVisible())
                for (QAbstractButton *button : top->findChildren<QAbstractButton *>())
                    if (button->text() == text) {
                        *asked = true;
                        button->click();
                    }
        if (*asked || ++*rounds > 3000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// The value of the side-panel line with the label; empty when there is none.
std::string line_value(SidePanel *side, const char *label) {
    for (int32_t i = 1; i <= side->line_count(); ++i) {
        std::string l, v;
        side->line(i, l, v);
        if (l == label) return v;
    }
    return {};
}

// The decay example as a user takes it: opened and run from the window, its stored plots
// viewed group by group, and Exit pressed during a second run with the script edited.
void run_decay_and_view() {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString script = dir.path() + "/decay.pde";
    ASSERT_TRUE(QFile::copy(QString(TERVANE_EXAMPLES) + "/decay.pde", script));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner);
    told.clear();
    dialog_autoanswer = answer_and_note;
    one_name_chooser chooser;
    chooser.name = script;
    auto *window = new MainWindow();
    window->resize(1100, 850);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    pagestack->chooser = &chooser;

    window->openfile_action->trigger();
    jobnode *job = pagestack->currentjob();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->kind, RUNJOB);
    PDEThread *thread = job->runpage->thread;
    SidePanel *side = job->runpage->sidepanel;
    window->run_action->trigger();
    // While it runs the side panel shows the mesh's counts, and has room for its lines above
    // the thread icons and the status plots.
    std::string live_nodes;
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            const int32_t state = thread->state.load();
            if (state >= pdeanalyzed && state < pdedone) {
                std::string nodes = line_value(side, "Nodes");
                if (!nodes.empty() && live_nodes != "0") live_nodes = nodes;
            }
            return thread->state.load() == pdedone;
        },
        run_wait_ms))
        << "state " << thread->state.load();
    serve_until([] { return false; }, 500);
    EXPECT_NE(live_nodes, "0");
    EXPECT_GT(atoi(line_value(side, "Nodes").c_str()), 8);
    EXPECT_GT(atoi(line_value(side, "Cells").c_str()), 8);
    EXPECT_GE(side->reservedlines.load(), side->line_count());
    EXPECT_GE(side->threadstars->geometry().top(),
              side->title_size + (side->line_count() + 1) * side->line_height);

    // Its stored plots, step by step: every group shows the run's mesh counts.
    chooser.name = dir.path() + "/decay.pg6";
    window->viewfile_action->trigger();
    jobnode *view = pagestack->currentjob();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->kind, VIEWJOB);
    ViewThread *viewer = view->viewpage->thread;
    SidePanel *view_side = view->viewpage->sidepanel;
    auto settle = [&](int32_t count) {
        return serve_until(
            [&] {
                task_list.task_loop();
                return viewer->commands_done.load() >= count;
            },
            20000);
    };
    ASSERT_TRUE(settle(1));
    serve_until([] { return false; }, 300);
    const int32_t groups = viewer->group_count.load();
    EXPECT_GE(groups, 3);
    std::vector<int32_t> shown{viewer->current_group};
    for (int32_t k = 1; k < groups; ++k) {
        int32_t before = viewer->commands_done.load();
        window->next_action->trigger();
        ASSERT_TRUE(settle(before + 1));
        task_list.task_loop();
        shown.push_back(viewer->current_group);
        EXPECT_GT(atoi(line_value(view_side, "NODES").c_str()), 8) << "group " << k + 1;
    }
    std::vector<int32_t> every(size_t(std::max(groups, 0)));
    for (int32_t g = 1; g <= groups; ++g)
        every[size_t(g - 1)] = g;
    EXPECT_EQ(shown, every);
    int32_t before = viewer->commands_done.load();
    window->next_action->trigger();
    ASSERT_TRUE(settle(before + 1));
    EXPECT_TRUE(was_told("No More Plot Data"));
    for (const std::string &t : told)
        EXPECT_EQ(t.find("GARBLED"), std::string::npos) << t;
    pagestack->GUIclosejob(view);

    // Exit during a run with an edit made meanwhile: after Yes to the interrupt the script's
    // Save question comes; Cancel keeps everything, Yes saves the edit and the program ends.
    pagestack->showjob(job);
    window->run_action->trigger();
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        int32_t state = thread->state.load();
        return state > pdenamed && state < pdedone;
    }));
    job->editpage->text->moveCursor(QTextCursor::End);
    job->editpage->text->insertPlainText("{ edited during the run }\n");
    cmdline::running = 1;
    auto asked = std::make_shared<bool>(false);
    click_async_when_shown("Cancel", asked);
    window->exit_action->trigger();
    serve_until(
        [&] {
            task_list.task_loop();
            return *asked;
        },
        20000);
    serve_until([] { return false; }, 300);
    EXPECT_TRUE(was_told("Do you want to interrupt\n decay?"));
    EXPECT_TRUE(*asked);
    EXPECT_EQ(cmdline::running, 1);
    ASSERT_EQ(pagestack->job_count(), 1);
    EXPECT_TRUE(job->editpage->modified());
    // The run goes on, or has ended meanwhile; either way Exit again and Yes saves the edit.
    asked = std::make_shared<bool>(false);
    click_async_when_shown("Yes", asked);
    window->exit_action->trigger();
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return cmdline::running == 0 && pagestack->job_count() == 0;
        },
        20000));
    QFile saved(script);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("edited during the run"));
    pagestack->chooser = nullptr;
    delete window;
    dialog_autoanswer = nullptr;
}

// Runs one test of this program inside a private X server.
void run_inside_xvfb(const char *test) {
    ASSERT_TRUE(QFileInfo(xvfb_path).isExecutable())
        << xvfb_path << " is missing: install it with scripts/deps.sh";
    xserver server;
    ASSERT_FALSE(server.display.isEmpty()) << "the virtual X server did not start";
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", server.display);
    env.insert(inner_flag, "1");
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QCoreApplication::applicationFilePath(),
                {QString("--gtest_filter=") + test, "--gtest_brief=1"});
    ASSERT_TRUE(inner.waitForStarted(10000));
    bool ended = inner.waitForFinished(180000);
    QByteArray output = inner.readAll();
    if (!ended) inner.kill(), inner.waitForFinished(5000);
    EXPECT_TRUE(ended) << "the run inside the X server did not end";
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
}

} // namespace

TEST(XvfbRunTest, TheDecayExampleRunsItsStoredPlotsStepAndExitAsksToSaveAnEdit) {
    if (qEnvironmentVariableIsSet(inner_flag)) {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        run_decay_and_view();
        return;
    }
    run_inside_xvfb("XvfbRunTest.TheDecayExampleRunsItsStoredPlotsStepAndExitAsksToSaveAnEdit");
}

TEST(XvfbRunTest, TheHeatPlateRunsFromTheRunButtonAndShowsItsPlots) {
    if (qEnvironmentVariableIsSet(inner_flag)) {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        run_heat_plate();
        return;
    }
    ASSERT_TRUE(QFileInfo(xvfb_path).isExecutable())
        << xvfb_path << " is missing: install it with scripts/deps.sh";
    xserver server;
    ASSERT_FALSE(server.display.isEmpty()) << "the virtual X server did not start";
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", server.display);
    env.insert(inner_flag, "1");
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=XvfbRunTest.TheHeatPlateRunsFromTheRunButtonAndShowsItsPlots",
                 "--gtest_brief=1"});
    ASSERT_TRUE(inner.waitForStarted(10000));
    bool ended = inner.waitForFinished(120000);
    QByteArray output = inner.readAll();
    if (!ended) inner.kill(), inner.waitForFinished(5000);
    EXPECT_TRUE(ended) << "the run inside the X server did not end";
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
}
