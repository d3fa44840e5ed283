#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

// Serves the GUI thread's events until the condition holds or the time is up; true when it
// held. The waits in the tests are bounded so that a lost answer fails instead of hanging.
// How long a test waits for a run to reach its end or its question: only a guard against a
// run that never gets there, as a run that draws its pages at every step takes more than a
// minute under the thread checker on two cores.
constexpr int run_wait_ms = 600000;

inline bool serve_until(const std::function<bool()> &done, int limit_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

#include <QMouseEvent>

// A press of the left (or given) button at the middle of a widget, delivered at once.
inline void press(QWidget *widget, Qt::MouseButton button = Qt::LeftButton,
                  QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = widget->rect().center();
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
