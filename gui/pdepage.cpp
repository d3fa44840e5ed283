#include "gui/pdepage.h"

#include <QEvent>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/textfile.h"
#include "gui/about.h"
#include "gui/editpage.h"
#include "gui/pagestack.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/rotatewindow.h"
#include "gui/sidepanel.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/tasklist.h"

void select_error(EditPage *editor, int32_t line, int32_t column) {
    QTextDocument *text = editor->text->document();
    const int last = text->blockCount() - 1;
    // A place outside the text is taken to the nearest place in it: a line after the last
    // to the end of the text, a line before the first to the first.
    int paragraph = std::clamp(line - 1, 0, last);
    int x = line - 1 > last ? text->findBlockByNumber(last).text().size() : column - 1;
    // Column 1 (or before) is shown at the end of the previous line.
    if (x < 1 && paragraph > 0) {
        --paragraph;
        x = text->findBlockByNumber(paragraph).text().size();
    }
    QTextBlock block = text->findBlockByNumber(paragraph);
    if (!block.isValid()) return;
    const QString words = block.text();
    x = std::clamp(x, 0, static_cast<int>(words.size()));
    // The span is the name that ends at the place, from its first character (the character
    // before a name is no part of it), or the one character before the place when no name
    // ends there.
    int b = x;
    while (b > 0 && (words[b - 1].isLetterOrNumber() || words[b - 1] == '_'))
        --b;
    if (b == x) b = std::max(x - 1, 0);
    QTextCursor span(block);
    span.setPosition(block.position() + b);
    span.setPosition(block.position() + x, QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection mark;
    mark.cursor = span;
    mark.format.setBackground(Qt::red);
    mark.format.setForeground(Qt::white);
    editor->text->setExtraSelections({mark});
    // The cursor stands at the place without a selection of its own: the editor's selection
    // colours would cover the red of the span.
    QTextCursor place(block);
    place.setPosition(block.position() + x);
    editor->text->setTextCursor(place);
    // The error's line in the middle of the window: made visible the least way, a line below
    // the window stood at its bottom edge, where it is easily missed.
    editor->text->centerCursor();
}

PDEPage::PDEPage(jobnode *owner, PDEThread *solver, QWidget *area)
    : GUIPage(owner, solver ? solver->script_path.text : nullptr, area), thread(solver) {
    has_meshframe = 1;
    pane_menu = 1;
    meshframe = new QWidget(this);
    meshframe->setObjectName("MeshFrame");
    rotation = new RotateWindow("Rotate", this, 4);
    rotation->setObjectName("Rotate");
    rotation->hide();
    rotation->installEventFilter(this);
    if (thread) {
        fullname.copy(thread->script_path);
        folder.copy(thread->folder);
        name.copy(thread->name);
        extension.copy(thread->extension);
        thread->page = this;
    }
    meshframe->show();
    show();
}

PDEPage::~PDEPage() {
    release_plots();
    if (!thread) return;
    // The thread is joined before it goes. While it closes it may still ask the GUI thread
    // for something and wait, so the queue is served meanwhile; what it queued for this
    // page runs before the page's panels go.
    thread->close();
    while (!thread->wait(20))
        task_list.task_loop();
    task_list.task_loop();
    delete thread;
    // Whatever the thread handed over while it closed went with it.
    plotpanel->GUIsetproblem(nullptr);
}

void PDEPage::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    place_panels();
}

void PDEPage::place_panels() {
    const int w = width(), h = height(), s = side_width;
    // The rotation window takes the mesh frame's place and, for its sliders and buttons, the
    // foot of the side panel above it: while it is open the side panel ends where it begins
    // and lays its status plots out in what is left, where the window covered the last of them.
    constexpr int rotation_rise = 101;
    bottom_height = 0;
    sidepanel->setGeometry(0, 0, s,
                           std::max(h - s - (rotation->isHidden() ? 0 : rotation_rise), 0));
    meshframe->setGeometry(0, h - s, s, s);
    rotation->setGeometry(0, h - s - rotation_rise, s, s + rotation_rise);
    plotpanel->setGeometry(s, 0, w - s, h);
    bottom->setGeometry(s, h, w - s, 0);
}

bool PDEPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == rotation && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place_panels();
    return GUIPage::eventFilter(watched, event);
}

void PDEPage::mousePressEvent(QMouseEvent *) {
    if (aboutbox) aboutbox->hide();
}

void PDEPage::release_plots() {
    if (rotation->showing) rotation->cancelbutton();
    plotpanel->GUIsetproblem(nullptr);
}

void PDEPage::runjob(int32_t domain_review) {
    if (!thread) return;
    if (rotation->showing) rotation->cancelbutton();
    thread->runjob(domain_review ? 1 : 0);
}

void PDEPage::requestclose() {
    if (!thread) return;
    release_plots();
    thread->close();
}

bool PDEPage::asksave() {
    if (!editor || !editor->modified()) return true;
    char question[1200];
    snprintf(question, sizeof question, "%s has been modified.\nDo you want to save the changes?",
             name.text ? name.text : "");
    int32_t answer =
        Dialog::asyncask(nullptr, identity::product.text, question, "Yes", "No", "Cancel");
    if (answer == -1) return false;
    if (answer == 1 && !editor->save()) return false;
    editor->set_modified(false);
    return true;
}

bool PDEPage::askclose() {
    if (!thread) return true;
    // A turned pane lets go of the problem's plot lock first; the question comes as usual,
    // so that neither a modified script nor a running solver is dropped unasked.
    if (rotation->showing) rotation->cancelbutton();
    int32_t state = thread->state.load();
    if (state == pdestart || state == pdeidle || state == pdedone || state == pdeclose ||
        state == pdeclosed)
        return asksave();
    char question[1200];
    snprintf(question, sizeof question,
             state == pdebatchrun ? "Do you want to terminate BATCH run\n %s?"
                                  : "Do you want to interrupt\n %s?",
             thread->name.text ? thread->name.text : "");
    if (!Dialog::yesno(identity::product.text, question, true)) return false;
    // Stopping the run is no reason to lose an edit made while it ran: the script gets the
    // question it gets when no run is going, and Cancel keeps the page and its run.
    return asksave();
}

void PDEPage::halt(bool dump_for_restart) {
    if (!thread) return;
    int32_t state = thread->state.load();
    if (state == pdeidle || state == pdedone || state == pdeclose) return;
    char question[1200];
    snprintf(question, sizeof question, "Halt %s?", name.text ? name.text : "");
    if (!Dialog::yesno("Interrupt", question, true)) return;
    thread->restart_dump = dump_for_restart ? 1 : 0;
    if (rotation->showing) rotation->cancelbutton();
    PDEThread *target = thread->slave ? thread->slave : thread;
    target->request(interrupt_end);
}

void PDEPage::GUIcatch_parserror(const textlocator *where, const char *message) {
    check_thread("PDEPage::GUIcatch_parserror");
    if (batch_slave) {
        if (thread) thread->request(interrupt_close);
        return;
    }
    textlocator place;
    if (where) place = *where;
    if (thread) thread->state = pdeidle;
    PageStack::editmode(job, MODE_EDIT);

    // The editor that holds the file of the error: this job's, another open job's, or a new
    // edit job's.
    EditPage *target = editor;
    // Editors hold their files' absolute names; the reader may name a file relative to the
    // current folder.
    QByteArray absolute;
    if (place.file && place.file->name.text)
        absolute =
            QFileInfo(QString::fromLatin1(place.file->name.text)).absoluteFilePath().toLatin1();
    const char *file = place.file ? absolute.constData() : nullptr;
    if (file && editor && editor->name.compare_text(file) != 0) {
        target = nullptr;
        if (jobnode *other = pagestack->findjob(file)) {
            target = other->editpage;
            pagestack->showjob(other);
        } else if (jobnode *opened = pagestack->GUIcreatejob(file, EDITJOB, nullptr, false)) {
            target = opened->editpage;
        }
    }
    if (target) select_error(target, place.line, place.column);
    // The box heads the message with the error's place, as the run log does.
    if (place.line <= 0) {
        Dialog::warningmsg("Error", message);
        return;
    }
    char header[64];
    snprintf(header, sizeof header, "Line %d Col %d:\n", place.line, place.column);
    Dialog::warningmsg("Error", (header + std::string(message ? message : "")).c_str());
}
