#include "baselib/runtime/dialog.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "baselib/runtime/platform.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

std::atomic<bool> silentmode{false};

namespace {

std::atomic<dialog_presenter *> attached{nullptr};

// The presenter, or null when nothing is to be shown (silent mode, no GUI or a GUI not ready,
// or a program asked from outside to end, which waits for nobody's answer).
dialog_presenter *presenter() {
    if (silentmode.load() || platform::termination_signal() != 0) return nullptr;
    dialog_presenter *p = attached.load();
    return p && p->ready() ? p : nullptr;
}

bool shown_nowhere() {
    return presenter() == nullptr;
}

bool on_gui_thread() {
    return is_thread_slot(gui_slot);
}

// Shows a box on the GUI thread, or hands it over and waits until it was shown.
int32_t ask(int32_t event, DialogRequest &request) {
    dialog_presenter *p = attached.load();
    if (!p) return request.result; // detached since the caller looked
    if (on_gui_thread()) {
        p->show(event, &request);
        return request.result;
    }
    Semaphore answered(1); // made with its unit taken: the acquire below waits
    request.semaphore = &answered;
    p->post(event, &request);
    answered.acquire();
    return request.result;
}

int32_t show_box(int32_t event, const char *caption, const char *text) {
    DialogRequest request;
    request.caption = caption;
    request.text = text;
    return ask(event, request);
}

} // namespace

void Dialog::attach(dialog_presenter *given) {
    attached.store(given);
}

void Dialog::log_line(const char *caption, const char *text) {
    FILE *log = current_context()->log;
    if (!log) return;
    fprintf(log, "%s: %s\n", caption ? caption : "", text ? text : "");
    fflush(log);
}

void Dialog::infomsg(const char *caption, const char *text) {
    if (shown_nowhere()) {
        log_line(caption, text);
        return;
    }
    show_box(dialog_info, caption, text);
}

void Dialog::warningmsg(const char *caption, const char *text) {
    traced trace("Dialog::warningmsg");
    if (shown_nowhere()) {
        log_line(caption, text);
        return;
    }
    show_box(dialog_warning, caption, text);
}

void Dialog::errormsg(const char *caption, const char *text) {
    log_line(caption, text);
    if (shown_nowhere()) {
        // Where no box can be shown to a person who is there (no GUI, no screen), the one
        // watching the terminal is told; a silent run keeps its messages in its log.
        if (!silentmode.load()) {
            fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
            fflush(stderr);
        }
        return;
    }
    show_box(dialog_error, caption, text);
}

bool Dialog::yesno(const char *caption, const char *text, bool default_answer) {
    if (shown_nowhere()) return default_answer;
    return show_box(dialog_yesno, caption, text) == 1;
}

int32_t Dialog::asyncask(std::atomic<DialogRequest *> *pending, const char *caption,
                         const char *text, const char *yes, const char *no, const char *cancel) {
    if (shown_nowhere()) {
        if (pending) pending->store(nullptr);
        return 0;
    }
    DialogRequest request;
    request.caption = caption;
    request.text = text;
    request.yes = yes;
    request.no = no;
    request.cancel = cancel;
    // On the GUI thread the window is answered from inside show; 100 marks it open.
    if (on_gui_thread()) request.result = 100;
    if (pending) pending->store(&request);
    int32_t answer = ask(dialog_async, request);
    if (pending) pending->store(nullptr);
    return answer;
}

void Dialog::editcontinue(const char *caption, const char *text) {
    // A slot of our own: nobody else can answer this question for the user.
    std::atomic<DialogRequest *> pending{nullptr};
    int32_t answer = asyncask(&pending, caption, text, "Continue", "Edit", nullptr);
    if (answer != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TBtable *table = current_context()->trace;
    if (table) table->defer(255);
}

void Dialog::answerno(DialogRequest *request) {
    dialog_presenter *p = attached.load();
    if (!request || !p) return;
    p->answer_no(request);
}

void Dialog::underconstruction() {
    trap_error("UNDER CONSTRUCTION");
}
