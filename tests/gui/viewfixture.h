#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../graphics/storedfile.h"
#include "baselib/runtime/dialog.h"
#include "graphics/drawlist.h"
#include "graphics/palette.h"
#include "gui/dialoghandler.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "gui_fixture.h"
#include "run/tasklist.h"

// View jobs of stored-plot files written for the test, with a main window and the messages of
// the dialog service collected in place of the user's answers.
namespace viewtest {

// Answers the next modal window as soon as it is open: the answer returns true once it has
// handled it.
inline void answer_modal(std::function<bool(QWidget *)> answer) {
    auto *timer = new QTimer;
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, rounds] {
        QWidget *modal = QApplication::activeModalWidget();
        if ((modal && answer(modal)) || ++*rounds > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Clicks the button with the text in the next modal window.
inline void click_when_shown(const QString &text) {
    answer_modal([text](QWidget *modal) {
        for (QAbstractButton *button : modal->findChildren<QAbstractButton *>())
            if (button->text() == text) {
                button->click();
                return true;
            }
        return false;
    });
}

// The words of a picture that names its group and position.
inline std::vector<uint32_t> picture(int32_t group, int32_t position) {
    drawlist l;
    l.put_color(int32_t(group % 100), 1, 0);
    l.put_move(float(group), float(position));
    l.put_draw(float(position), float(group));
    return storedfile::load_words(l);
}

// A plot record of a group: its picture in the plot list, a caption in the label list.
inline storedfile::plot stored_plot(int32_t group, int32_t position, int32_t frame = 0) {
    storedfile::plot p;
    p.record.position = position;
    p.record.plot_number = position;
    p.record.frame = frame;
    std::string caption = "plot " + std::to_string(position);
    p.record.caption.assign(caption.c_str());
    p.lists[0] = picture(group, position);
    drawlist label;
    label.put_text(caption.c_str());
    p.lists[2] = storedfile::load_words(label);
    return p;
}

// Groups 1..n at times 0.5 g, each with the given positions (all of 1..positions when empty).
inline storedfile::file stored_file(int32_t n, int32_t positions,
                                    const std::vector<std::vector<int32_t>> &shown = {}) {
    storedfile::file f;
    f.positions = positions;
    f.time_flag = 1;
    for (int32_t g = 1; g <= n; ++g) {
        storedfile::group group;
        group.nodes = 100 + g;
        group.cells = 200 + g;
        group.time = 0.5 * g;
        group.error = 0.25 * g;
        group.step = g;
        std::vector<int32_t> list = shown.empty() ? std::vector<int32_t>() : shown[size_t(g - 1)];
        if (list.empty())
            for (int32_t b = 1; b <= positions; ++b)
                list.push_back(b);
        for (int32_t b : list)
            group.plots.push_back(stored_plot(g, b, g));
        f.groups.push_back(group);
    }
    return f;
}

inline std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

class ViewJob : public ::testing::Test {
protected:
    static inline std::vector<std::string> messages;
    static int32_t answer(int32_t, const DialogRequest &request) {
        messages.push_back(request.text ? request.text : "");
        return 1;
    }

    void SetUp() override {
        build_palettes();
        messages.clear();
        dialog_autoanswer = answer;
        movie_frame_delay.store(0);
        ASSERT_TRUE(dir.isValid());
        window = new MainWindow();
        window->resize(1000, 760);
        stack = pagestack;
    }
    void TearDown() override {
        delete window;
        dialog_autoanswer = nullptr;
        movie_frame_delay.store(500);
    }

    std::string path(const char *name) const { return (dir.path() + "/" + name).toStdString(); }

    // Serves the GUI until the thread has finished `count` commands since it started, then
    // runs what it queued without waiting.
    bool settle(ViewThread *thread, int32_t count) {
        bool done = serve_until(
            [&] {
                task_list.task_loop();
                return thread->commands_done.load() >= count;
            },
            10000);
        for (int i = 0; i < 3; ++i) {
            task_list.task_loop();
            QCoreApplication::processEvents();
        }
        return done;
    }
    // Runs a GUI command and waits until the thread has served it.
    bool served(ViewThread *thread, const std::function<void()> &gui_command) {
        int32_t before = thread->commands_done.load();
        gui_command();
        return settle(thread, before + 1);
    }

    // A view job of the file, read to its end and showing its first group.
    jobnode *open(const std::string &file) {
        jobnode *job = stack->GUIcreatejob(file.c_str(), VIEWJOB, nullptr, false);
        EXPECT_NE(job, nullptr);
        EXPECT_NE(job->viewpage, nullptr);
        if (!job || !job->viewpage) return job;
        EXPECT_TRUE(settle(job->viewpage->thread, 1));
        return job;
    }

    static ViewThread *viewer(jobnode *job) { return job->viewpage->thread; }
    static PDEPanel *panel(jobnode *job) { return job->viewpage->plotpanel; }
    // The words the pane at a position shows in its plot list.
    static std::vector<uint32_t> shown(jobnode *job, int32_t position) {
        PlotPane *pane = panel(job)->pane(position);
        if (!pane || !pane->window->own_lists) return {};
        return storedfile::display_words(*pane->window->own_lists->PlotList);
    }
    // The positions whose panes are laid out in the grid.
    static std::vector<int32_t> in_grid(jobnode *job) {
        std::vector<int32_t> positions;
        PDEPanel *p = panel(job);
        for (int32_t b = 1; b <= p->pane_count.load(); ++b)
            if (p->pane(b)->window->list_mask != 0) positions.push_back(b);
        return positions;
    }

    QTemporaryDir dir;
    MainWindow *window = nullptr;
    PageStack *stack = nullptr;
};

} // namespace viewtest
