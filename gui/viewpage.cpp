/*
 * Puts a view job on screen: the page places the side panel and the plot panel by hand and owns
 * the thread that reads the file, while a dialog lists the times of the groups. Closing only hands
 * the thread a command; deleting the page ends the thread while the panels it draws into still
 * exist. A row chosen in the dialog is left in the thread's chosen_group, to be read by a later
 * command.
 */
#include "gui/viewpage.h"

#include <QLabel>
#include <QListWidget>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "gui/about.h"
#include "gui/mainwindow.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/viewthread.h"

ViewPage::ViewPage(jobnode *owner, const char *file_name, QWidget *area)
    : GUIPage(owner, file_name, area) {
    has_meshframe = 0;
    pane_menu = 0;
    sidepanel->progress->progress.active.store(1);
    show();
    // Last, because the constructor starts the thread, which uses the page's panels at once.
    thread = new ViewThread(this, file_name);
}

ViewPage::~ViewPage() {
    traced trace("ViewPage::destruct");
    delete thread;
    thread = nullptr;
}

void ViewPage::close() {
    if (thread) thread->command(ViewThread::cmd_close);
}

void ViewPage::resizeEvent(QResizeEvent *event) {
    traced trace("ViewPage::resize");
    QFrame::resizeEvent(event);
    QRect inside = contentsRect();
    const int w = inside.width(), h = inside.height(), s = side_width;
    bottom_height = 0;
    sidepanel->setGeometry(0, 0, s, h);
    plotpanel->setGeometry(s, 0, w - s, h);
    bottom->setGeometry(s, h, w - s, 0);
}

void ViewPage::mousePressEvent(QMouseEvent *) {
    if (aboutbox) aboutbox->hide();
}

// ---- the time list ---------------------------------------------------------------------------

SelectList::SelectList(ViewThread *owner) : QDialog(mainwindow), thread(owner) {
    setModal(false);
    label = new QLabel("Double-click\nto Select Time", this);
    label->adjustSize();
    list = new QListWidget(this);
    // Made once: a connection per filling would choose as many times per double-click.
    connect(list, &QListWidget::itemActivated, this, &SelectList::activated);
    setGeometry(100, 100, 200, 1000);
    hide();
}

void SelectList::GUIshow() {
    traced trace("SelectList::GUIshow");
    check_thread("SelectList::GUIshow");
    list->clear();
    const auto &index = thread->index;
    // Stops one short of the index: the read that met the end of the file had already added an
    // entry for the group it did not find. Three groups leave four entries and give rows 0 to 2.
    for (size_t g = 1; g < index.size(); ++g) {
        bstring time;
        time.from_double(index[g - 1].time);
        list->addItem(QString::fromLatin1(time.text ? time.text : ""));
    }
    list->show();
    list->setGeometry(0, label->height(), 100, 1000);
    list->adjustSize();
    adjustSize();
}

void SelectList::selectgroup(int row) {
    printf("SelectGroup %d\n", row);
    fflush(stdout);
    thread->chosen_group.store(row);
    accept();
}

void SelectList::activated(QListWidgetItem *item) {
    selectgroup(list->row(item));
}
