#include "gui/dialoghandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tsan.h"
#include "gui/mainwindow.h"
#include "run/tasklist.h"

DialogHandler dialog_handler;
int32_t (*dialog_autoanswer)(int32_t event, const DialogRequest &request) = nullptr;

namespace {

// Requests whose asynchronous window is open, so that an answer for the user never touches
// a request whose asker has already gone. GUI thread only.
std::set<DialogRequest *> open_questions;

QString latin1(const char *text) {
    return text ? QString::fromLatin1(text) : QString();
}

// A modal box without parent; the result of a Yes/No question.
int32_t modal_box(int32_t event, const DialogRequest &request) {
    if (dialog_autoanswer) return dialog_autoanswer(event, request);
    QString caption = latin1(request.caption);
    QString text = latin1(request.text);
    switch (event) {
    case dialog_info:
        QMessageBox::information(nullptr, caption, text);
        return 0;
    case dialog_warning:
        QMessageBox::warning(nullptr, caption, text);
        return 0;
    case dialog_error:
        QMessageBox::critical(nullptr, caption, text);
        return 0;
    case dialog_yesno: {
        QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? 1 : 0;
    }
    default:
        return 0;
    }
}

// The asynchronous question asked on the GUI thread: the window lives in this frame and the
// GUI keeps serving events and tasks until it is answered.
void ask_here(DialogRequest *request) {
    AsyncDlg window(request);
    while (request->result > 1) {
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
        task_list.task_loop();
    }
}

void show_on_gui(int32_t event, DialogRequest *request) {
    if (event == dialog_async) {
        ask_here(request);
        return;
    }
    request->result = modal_box(event, *request);
}

void post_to_gui(int32_t event, DialogRequest *request) {
    auto *posted = new DialogEvent(event, request);
    // The toolkit hands the event over through a lock ThreadSanitizer does not see: the
    // request and the event are published by hand.
    tsan_release(&dialog_handler);
    QCoreApplication::postEvent(&dialog_handler, posted);
}

void answer_no_on_gui(DialogRequest *request) {
    if (!open_questions.count(request) || !request->dialog) return;
    request->dialog->didno();
}

void answer_no(DialogRequest *request) {
    if (is_thread_slot(gui_slot)) {
        answer_no_on_gui(request);
        return;
    }
    // Not waited for: the GUI thread may itself be waiting for the caller.
    QMetaObject::invokeMethod(
        &dialog_handler, [request] { answer_no_on_gui(request); }, Qt::QueuedConnection);
}

} // namespace

void DialogHandler::customEvent(QEvent *event) {
    tsan_acquire(this);
    int32_t type = event->type();
    if (type != dialog_info && type != dialog_yesno && type != dialog_async &&
        type != dialog_error && type != dialog_warning)
        return;
    DialogRequest *request = static_cast<DialogEvent *>(event)->request;
    if (type == dialog_async) {
        // Answered, and released, by one of the window's slots.
        new AsyncDlg(request);
        return;
    }
    request->result = modal_box(type, *request);
    if (request->semaphore) request->semaphore->release();
}

AsyncDlg::AsyncDlg(DialogRequest *request)
    : QDialog((check_thread("AsyncDlg"), mainwindow), Qt::WindowStaysOnTopHint), request_(request) {
    setObjectName("asyncdlg");
    setModal(false);
    request->dialog = this;
    open_questions.insert(request);
    // A window the handler made for another thread goes once answered; one asked on the GUI
    // thread belongs to the asking frame.
    made_by_handler_ = request->semaphore != nullptr;

    text_label = new QLabel(latin1(request->text), this);
    text_label->setAlignment(Qt::AlignCenter);
    text_label->adjustSize();
    yes_button = new QPushButton(latin1(request->yes), this);
    yes_button->setObjectName("Yesbutton");
    yes_button->setMinimumSize(100, 30);
    connect(yes_button, &QPushButton::clicked, this, &AsyncDlg::didyes);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto *text_row = new QHBoxLayout();
    text_row->setContentsMargins(10, 10, 10, 10);
    text_row->addWidget(text_label);
    auto *button_row = new QHBoxLayout();
    button_row->setContentsMargins(5, 5, 5, 5);
    button_row->setSpacing(10);
    button_row->addWidget(yes_button);
    outer->addLayout(text_row);
    outer->addLayout(button_row);

    if (request->caption) setWindowTitle(latin1(request->caption));
    if (request->no) {
        no_button = new QPushButton(latin1(request->no), this);
        no_button->setObjectName("Nobutton");
        no_button->setMinimumSize(100, 30);
        connect(no_button, &QPushButton::clicked, this, &AsyncDlg::didno);
        button_row->addWidget(no_button);
    }
    if (request->cancel) {
        cancel_button = new QPushButton(latin1(request->cancel), this);
        cancel_button->setObjectName("CancelButton");
        cancel_button->setMinimumSize(100, 30);
        connect(cancel_button, &QPushButton::clicked, this, &AsyncDlg::didcancel);
        button_row->addWidget(cancel_button);
    }

    adjustSize();
    int right = 0;
    if (QScreen *screen = QGuiApplication::primaryScreen()) right = screen->size().width();
    if (mainwindow) right = std::min(right, mainwindow->x() + mainwindow->width());
    move(std::max(50, right - width() - 50), 200);
    show();
}

AsyncDlg::~AsyncDlg() {
    // A window destroyed unanswered (its parent went) must not leave its asker waiting.
    DialogRequest *request = request_;
    if (!request) return;
    open_questions.erase(request);
    Semaphore *semaphore = request->semaphore;
    request->result = -1;
    request->dialog = nullptr;
    if (semaphore) semaphore->release();
}

void AsyncDlg::answer(int32_t result, int code) {
    DialogRequest *request = request_;
    if (!request) return;
    request_ = nullptr;
    open_questions.erase(request);
    Semaphore *semaphore = request->semaphore;
    request->result = result;
    request->dialog = nullptr;
    // After the release the asker may be gone with its request: nothing touches it again.
    if (semaphore) semaphore->release();
    done(code);
    if (made_by_handler_) deleteLater();
}

void AsyncDlg::didyes() {
    answer(1, 2);
}
void AsyncDlg::didno() {
    answer(0, 1);
}
void AsyncDlg::didcancel() {
    answer(-1, -1);
}

void AsyncDlg::closeEvent(QCloseEvent *event) {
    didcancel();
    event->accept();
}

namespace {

// The dialog service's GUI side: boxes on the GUI thread, requests of other threads queued to
// the dialog handler.
class gui_presenter : public dialog_presenter {
public:
    void show(int32_t event, DialogRequest *request) override { show_on_gui(event, request); }
    void post(int32_t event, DialogRequest *request) override { post_to_gui(event, request); }
    void answer_no(DialogRequest *request) override { ::answer_no(request); }
    // A box on a platform that draws into memory only (the offscreen and minimal ones) would
    // wait for an answer nobody can give; boxes that something answers on its own are fine.
    bool ready() const override {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return false;
        if (dialog_autoanswer) return true;
        const QString platform = QGuiApplication::platformName();
        return platform != "offscreen" && platform != "minimal";
    }
};

} // namespace

void put_away_dialogs() {
    check_thread("put_away_dialogs");
    // Menus first: an open Stop menu holds its run's lock until it closes.
    for (int32_t i = 0; i < 64; ++i) {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    // Putting one away may delete others (a window made for another thread goes once
    // answered): the list is held by guarded pointers.
    QList<QPointer<QDialog>> open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            open.append(dialog);
    for (const QPointer<QDialog> &dialog : open) {
        if (!dialog || !dialog->isVisible()) continue;
        if (auto *question = qobject_cast<AsyncDlg *>(dialog.data())) {
            question->didcancel();
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog.data())) {
            // A box without an escape button refuses to close: it is rejected.
            if (!box->close() && dialog) dialog->reject();
        } else {
            dialog->reject();
        }
    }
}

void install_dialogs() {
    static gui_presenter presenter;
    Dialog::attach(&presenter);
}
