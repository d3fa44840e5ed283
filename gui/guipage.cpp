/*
 * Builds the frame that the job pages share and passes script errors to it through the task queue.
 */
#include "gui/guipage.h"

#include "baselib/runtime/threadcontext.h"
#include "gui/pagestack.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/sidepanel.h"
#include "run/tasklist.h"

GUIPage::GUIPage(jobnode *owner, const char *file_name, QWidget *area)
    : QFrame(area), job(owner), tab(owner ? owner->tab : -1) {
    setObjectName(QString::fromLatin1(file_name ? file_name : ""));
    bstring path(file_name ? file_name : ""), split_folder, split_extension;
    // Only the base name is kept, in name; the folder and extension go to locals.
    bstring::split_path(path, split_folder, name, split_extension, '/');
    if (area) setGeometry(area->rect());
    sidepanel = new SidePanel(this, area);
    plotpanel = new PDEPanel(this);
    bottom = new BottomPanel(this);
}

GUIPage::~GUIPage() = default;

void GUIPage::GUIcatch_parserror(const textlocator *, const char *) {}

void GUIPage::catchparserror(GUIPage *page, const textlocator *where, const char *message) {
    // The caller waits for the task, so its locator and message stay valid while the page reads
    // them.
    if (!page) return;
    task_list.post(task_catch_parserror, page, 0, const_cast<textlocator *>(where), 0,
                   const_cast<char *>(message), true);
}
