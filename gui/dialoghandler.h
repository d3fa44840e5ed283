#pragma once
#include <QDialog>
#include <QEvent>
#include <cstdint>

#include "baselib/runtime/dialog.h"

class QLabel;
class QPushButton;

// Carries a request from an asking thread to the dialog handler on the GUI thread.
class DialogEvent : public QEvent {
public:
    DialogEvent(int32_t type, DialogRequest *request)
        : QEvent(static_cast<QEvent::Type>(type)), request(request) {}
    DialogRequest *request;
};

// Shows, on the GUI thread, the boxes that other threads ask for. One instance exists, made
// before the main routine runs so that it lives on the main thread.
class DialogHandler : public QObject {
    Q_OBJECT
public:
    DialogHandler() : QObject(nullptr) {}

protected:
    void customEvent(QEvent *event) override;
};

extern DialogHandler dialog_handler;

// The non-modal question of Dialog::asyncask, with up to three buttons. The request is
// borrowed until one of the slots answers it.
class AsyncDlg : public QDialog {
    Q_OBJECT
public:
    // GUI thread only. Shows itself.
    explicit AsyncDlg(DialogRequest *request);
    ~AsyncDlg() override;

    QPushButton *yes_button = nullptr;
    QPushButton *no_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QLabel *text_label = nullptr;

public slots:
    void didyes();
    void didno();
    void didcancel();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void answer(int32_t result, int code);

    DialogRequest *request_;
    bool made_by_handler_ = false;
};

// Tests stand in for the user of the modal boxes: while set, a box is not shown and this
// gives its answer (1 Yes, 0 No; ignored for plain messages).
extern int32_t (*dialog_autoanswer)(int32_t event, const DialogRequest &request);

// Puts away every box, dialog and menu that is open, as its escape key would: a question box
// answers No (or its escape button), the asynchronous questions answer as their window's
// closing does, other dialogs are rejected and menus close. For a program asked from outside
// to end, which has nobody to answer them. GUI thread only.
void put_away_dialogs();

// Registers the GUI side of the dialog service (part of install_shell).
void install_dialogs();
