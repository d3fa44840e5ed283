// The whole program path a user takes, on a real X server: the main window opens the heat
// plate example, the Run button solves it, and the plot panes show pictures with legends.
// The test starts its own virtual X server and runs itself inside it, since the toolkit's
// platform is fixed when the application object is made.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/dialoghandler.h"
#include "gui/filechooser.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui_fixture.h"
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
        pid = fork();
        if (pid == 0) {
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
        60000))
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

} // namespace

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
