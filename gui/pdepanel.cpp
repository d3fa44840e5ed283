/*
 * Keeps one caption and one plot-record pointer for each pane in two vectors that
 * GUIcreateplotpanel sizes together, so an index checked against pane_count fits both. The static
 * functions hand their work to the GUI task queue.
 */
#include "gui/pdepanel.h"

#include <cstdlib>
#include <cstring>

#include "run/tasklist.h"

PDEPanel::PDEPanel(QWidget *page) : QFrame(page) {
    setObjectName("PDEPanel");
}

void PDEPanel::GUIcreateplotpanel(int32_t panes, bool) {
    // A negative count becomes zero, so the size_t casts below cannot wrap to a huge size; old
    // captions and record pointers are dropped.
    pane_count = panes > 0 ? panes : 0;
    captions.assign(static_cast<size_t>(pane_count), QString());
    views.assign(static_cast<size_t>(pane_count), nullptr);
}

void PDEPanel::clearplotpanel(bool) {
    for (QString &caption : captions)
        caption.clear();
}

void PDEPanel::setcaption(int32_t pane, const char *text) {
    if (pane < 0 || pane >= pane_count) return;
    captions[static_cast<size_t>(pane)] = QString::fromLatin1(text ? text : "");
}

void PDEPanel::post_clearplotpanel(PDEPanel *panel, bool relayout) {
    task_list.post(task_clearplotpanel, panel, relayout ? 1 : 0, nullptr, 0, nullptr, false);
}

void PDEPanel::post_setcaption(PDEPanel *panel, int32_t pane, const char *text) {
    // The loop frees the copy once the caption is set.
    char *copy = strdup(text ? text : "");
    task_list.post(task_setcaption, panel, pane, copy, 0, nullptr, false);
}

void PDEPanel::createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists) {
    task_list.post(task_createplotpanel, panel, panes, nullptr, own_lists ? 1 : 0, nullptr, true);
}

// The record is only pointed to, not owned.
void PDEPanel::set_paneview(int32_t pane, plotrec *plot) {
    if (pane >= 0 && pane < pane_count) views[static_cast<size_t>(pane)] = plot;
}
