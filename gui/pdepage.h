#pragma once
#include <cstdint>

#include "gui/guipage.h"

class EditPage;
class PDEThread;
class RotateWindow;

// Selects a script error's place in an editor (line and column 1-based) and marks it red; a
// place outside the text selects the nearest place in it.
void select_error(EditPage *editor, int32_t line, int32_t column);

// The page of a run job. It owns the job's solver thread, starts runs, asks before it
// closes and shows script errors in the editor.
class PDEPage : public GUIPage {
    Q_OBJECT
public:
    // The thread is taken: the page deletes it.
    PDEPage(jobnode *job, PDEThread *thread, QWidget *area);
    ~PDEPage() override;

    void runjob(int32_t domain_review);
    bool askclose();
    bool asksave();
    void requestclose();
    // Asks "Halt <name>?" and stops the running thread (its batch slave when one runs) as if
    // interrupted; the restart-dump flag follows the Stop menu's box.
    void halt(bool dump_for_restart);
    void GUIcatch_parserror(const textlocator *where, const char *message) override;
    // Closes the rotation window and lets the plot panel drop the run's problem record, before
    // the thread may free it.
    void release_plots();

    QWidget *meshframe;
    RotateWindow *rotation; // hidden until a pane is turned
    PDEThread *thread;
    EditPage *editor = nullptr; // the job's, not owned
    uint8_t batch_slave = 0;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Lays the page out again when the rotation window is shown or hidden.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The side column and the plot panel in the page's size.
    void place_panels();
};
