/*
 * Moves picture work onto the GUI thread. The queued service posts each page-list operation as a
 * task, and run_plot_task later unpacks the task record and makes the real call. The record is
 * untyped: object is a PageList for the four list tasks and a PDEPanel for the others, and the
 * casts are unchecked, so poster and runner must agree on the code and on which field carries
 * which argument.
 */
#include "gui/plotwindows/plottasks.h"

#include "baselib/containers/nvector.h"
#include "baselib/text/bfilio.h"
#include "graphics/pagelist.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "problem/pderec.h"
#include "run/tasklist.h"

namespace {

class queued_pagelists : public pagelist_tasks {
public:
    void swap(PageList *lists) override { task_list.post(task_swap_pages, lists); }
    void merge(PageList *lists) override { task_list.post(task_merge_pages, lists); }
    void erase(PageList *lists) override { task_list.post(task_erase_pages, lists); }
    void write_stored(PageList *lists, bfilio &out, int32_t position) override {
        // The stream travels as a bare address in pointer1 and the position in int1, so the stream
        // must stay alive until the GUI thread has run the task.
        task_list.post(task_writeplot, lists, position, &out);
    }
};

} // namespace

pagelist_tasks &gui_pagelists() {
    static queued_pagelists service;
    return service;
}

// Has to list the same codes as the two switches of run_plot_task: one listed only here would fall
// through to the default there and do nothing.
bool is_plot_task(int32_t code) {
    switch (code) {
    case task_explode:
    case task_implode:
    case task_createplotpanel:
    case task_displayplotgroup:
    case task_displayall:
    case task_redraw:
    case task_showlayout:
    case task_clearplotpanel:
    case task_loadplot:
    case task_writeplot:
    case task_exportplot:
    case task_rotate:
    case task_setcaption:
    case task_swap_pages:
    case task_merge_pages:
    case task_erase_pages:
    case task_plotproblem:
        return true;
    default:
        return false;
    }
}

int32_t run_plot_task(const taskrec &task) {
    switch (task.code) {
    case task_swap_pages:
        if (auto *lists = static_cast<PageList *>(task.object)) lists->swap();
        return 0;
    case task_merge_pages:
        if (auto *lists = static_cast<PageList *>(task.object)) lists->merge();
        return 0;
    case task_erase_pages:
        if (auto *lists = static_cast<PageList *>(task.object)) lists->erase();
        return 0;
    case task_writeplot:
        if (auto *lists = static_cast<PageList *>(task.object))
            lists->write_stored(*static_cast<bfilio *>(task.pointer1), task.int1);
        return 0;
    default:
        break;
    }
    // The list tasks have returned by now, so object can be read as a panel; moving this cast
    // above the first switch would treat a PageList as one.
    auto *panel = static_cast<PDEPanel *>(task.object);
    if (!panel) return 0;
    switch (task.code) {
    case task_explode:
        panel->explode(task.int1);
        break;
    case task_implode:
        panel->implode(task.int1);
        break;
    case task_createplotpanel:
        panel->GUIcreateplotpanel(task.int1, task.int2 != 0);
        break;
    case task_displayplotgroup:
        panel->displayplotgroup(*static_cast<const nvector *>(task.pointer1));
        break;
    case task_displayall:
        panel->displayall();
        break;
    case task_redraw:
        panel->redraw(task.int1);
        break;
    case task_showlayout:
        panel->showlayout();
        break;
    case task_clearplotpanel:
        panel->clearplotpanel(task.int1 > 0);
        break;
    case task_loadplot:
        panel->loadplot(*static_cast<bfilio *>(task.pointer1), task.int1, task.int2 > 0);
        break;
    case task_exportplot:
        // A window that the panel no longer finds is skipped. int2 packs two numbers, the width
        // above the low eight bits and the pen within them: 204802 is 800 * 256 + 2, so it gives
        // width 800 and pen 2.
        if (PlotWindow *window = panel->find_window(static_cast<plotwindowrec *>(task.pointer2)))
            window->exportplot(static_cast<const char *>(task.pointer1), int16_t(task.int1),
                               task.int2 >> 8, task.int2 & 0xff);
        break;
    case task_rotate:
        if (PlotPane *pane = panel->pane(task.int1)) pane->rotate();
        break;
    case task_setcaption:
        panel->setcaption(task.int1, static_cast<const char *>(task.pointer1));
        break;
    case task_plotproblem:
        panel->GUIsetproblem(static_cast<pderec *>(task.pointer1));
        break;
    default:
        break;
    }
    return 0;
}
