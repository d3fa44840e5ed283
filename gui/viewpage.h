#pragma once
#include <QDialog>
#include <cstdint>

#include "gui/guipage.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class ViewThread;

// The page of a view job: the side panel with its progress display and the plot panel of the
// stored plots, without mesh frame or editor. It owns the job's view thread.
class ViewPage : public GUIPage {
    Q_OBJECT
public:
    ViewPage(jobnode *job, const char *file_name, QWidget *area);
    // Ends and deletes the thread first, then the panels go.
    ~ViewPage() override;

    // Asks the thread to close the job: it does so once it has finished what it is doing.
    void close();

    int32_t spare = 0;
    ViewThread *thread = nullptr; // owned

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

// The list of the times of a stored-plot file's groups, filled once the file was read to its
// end. Activating a row chooses its group (row 0 the first) for the thread's next command.
class SelectList : public QDialog {
    Q_OBJECT
public:
    // Made by the thread's constructor on the GUI thread; hidden until the View menu's
    // "Select Frame" shows it.
    explicit SelectList(ViewThread *thread);

    // Fills the list with the time of every group of the thread's index. GUI thread; other
    // threads post task 34.
    void GUIshow();

    ViewThread *thread;
    QLabel *label;
    QListWidget *list;

public slots:
    void selectgroup(int row);

private slots:
    void activated(QListWidgetItem *item);
};
