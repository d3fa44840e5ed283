#pragma once
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "baselib/runtime/bthread.h"
#include "baselib/text/bstring.h"
#include "graphics/palette.h"
#include "gui/mainwindow.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/plotwindows/rotatewindow.h"
#include "../gui_fixture.h"
#include "problem/pderec.h"
#include "run/tasklist.h"

namespace plottest {

// A run page without a solver thread, in a page area of the given size, with its plot panel
// and a problem record to hand it. A main window exists for the pane menus.
struct run_page {
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<QWidget> area;
    PDEPage *page;
    PDEPanel *panel;

    explicit run_page(int width = 900, int height = 700) {
        build_palettes();
        main = std::make_unique<MainWindow>();
        area = std::make_unique<QWidget>();
        area->resize(width, height);
        page = new PDEPage(nullptr, nullptr, area.get());
        page->resize(width, height);
        area->show();
        panel = page->plotpanel;
        settle();
    }
    ~run_page() {
        delete page;
        area.reset();
        main.reset();
    }
    void resize(int width, int height) {
        area->resize(width, height);
        page->resize(width, height);
        settle();
    }
    // Delivers the pending events and tasks.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            task_list.task_loop();
        }
    }
};

// A problem record that stands for one stage of a run.
inline std::unique_ptr<pderec> problem_record() {
    return std::make_unique<pderec>(nullptr, bstring("plate"), bstring(""), 1, true);
}

// A thread that runs a body.
class worker : public BThread {
public:
    explicit worker(std::function<void()> body) : BThread(stdout, stdout), body_(std::move(body)) {}

protected:
    void xrun() override { body_(); }

private:
    std::function<void()> body_;
};

// Whether a widget shows anything but its white background.
inline bool painted(QWidget *widget) {
    QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff) return true;
    return false;
}

// Chooses the menu item with the text as soon as the pane menu pops up (or closes the menu
// when the text is empty); counts the menus that popped up.
inline void choose_when_shown(const QString &text, int *shown = nullptr) {
    QTimer::singleShot(0, [text, shown] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        if (shown) ++*shown;
        for (QAction *action : menu->actions())
            if (!text.isEmpty() && action->text() == text && action->isEnabled()) {
                menu->setActiveAction(action);
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &enter);
                return;
            }
        menu->close();
    });
}

} // namespace plottest
