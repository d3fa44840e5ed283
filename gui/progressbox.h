#pragma once
#include <QGroupBox>
#include <QProgressBar>

#include "baselib/runtime/progress.h"

// The bar of the progress box: its text is the percentage or the raw count of units.
class ProgBar : public QProgressBar {
public:
    explicit ProgBar(QWidget *parent) : QProgressBar(parent) {}
    QString text() const override;

    bool percent_mode = false;
    bool busy_mode = false;
    int32_t count = 0;
};

// The side panel's view of a run's Progress record: a title and a bar, updated on the GUI
// thread when the side panel repaints.
class ProgressBox : public QGroupBox {
    Q_OBJECT
public:
    explicit ProgressBox(QWidget *parent);

    // GUI thread: shows the record's state when a counted step runs.
    void redisplay();

    Progress progress;
    ProgBar *bar;
    static constexpr int margin = 5;

protected:
    void resizeEvent(QResizeEvent *event) override;
};
