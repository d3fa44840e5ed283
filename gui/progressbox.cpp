/*
 * Shows a progress record as a group box title and a bar. redisplay takes one view from the record
 * and copies it into the bar's public fields, from which text picks the percentage, the raw count
 * or, for a busy bar, nothing.
 */
#include "gui/progressbox.h"

#include <QPalette>

#include "baselib/runtime/tbtable.h"

QString ProgBar::text() const {
    if (busy_mode) return QString();
    if (percent_mode) return QProgressBar::text();
    return QString::number(count);
}

ProgressBox::ProgressBox(QWidget *parent) : QGroupBox(parent), bar(new ProgBar(this)) {
    bar->setAlignment(Qt::AlignCenter);
    bar->setRange(0, 100);
    bar->reset();
    QPalette black_text = palette();
    black_text.setColor(QPalette::WindowText, Qt::black);
    setPalette(black_text);
    setTitle("Idle");
}

void ProgressBox::redisplay() {
    traced trace("Progress::redisplay");
    progress_view view;
    if (!progress.take_view(view)) return;
    if (view.retitle) {
        setTitle(QString::fromLatin1(view.title.c_str()));
        // A range of 0..0 is the toolkit's endless indicator.
        bar->setRange(0, view.busy ? 0 : 100);
        bar->reset();
        show();
    }
    bar->percent_mode = view.percent;
    bar->busy_mode = view.busy;
    bar->count = view.count;
    // A busy bar has the range 0..0 and so no value to show; the number is set only where the
    // range is 0..100.
    if (!view.busy) bar->setValue(view.progress);
    bar->update();
}

void ProgressBox::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    bar->setGeometry(margin, 15, width() - 2 * margin, height() - margin - 15);
}
