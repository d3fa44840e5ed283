#pragma once
#include <atomic>
#include <cstdint>

class AsyncDlg;
class Semaphore;

// One message or question on its way to the user. The asking thread owns it (it lives in the
// asking call's frame); the GUI side borrows it until it releases the semaphore or, for an
// asynchronous question, until the answer is given. Texts are 8-bit, shown as Latin-1.
struct DialogRequest {
    const char *caption = nullptr; // may be null
    const char *text = nullptr;
    const char *yes = nullptr;    // first button (asynchronous question only)
    const char *no = nullptr;     // second button; null: none
    const char *cancel = nullptr; // third button; null: none
    // Yes/No: 1 Yes, 0 No. Asynchronous: 1 first button, 0 second, -1 third or window
    // closed; 100 while a question asked on the GUI thread is open.
    int32_t result = 0;
    Semaphore *semaphore = nullptr; // null when the asker is the GUI thread
    AsyncDlg *dialog = nullptr;     // the open asynchronous window; cleared when answered
};

// The custom event numbers of the GUI's dialog handler, one per kind of box.
enum dialog_event : int32_t {
    dialog_info = 1001,
    dialog_yesno = 1003,
    dialog_async = 1005,
    dialog_error = 1006,
    dialog_warning = 1007,
};

// The GUI side of the dialog service: the application shell implements it and hands it to
// Dialog::attach when it starts. Until then every call behaves as in silent mode.
class dialog_presenter {
public:
    virtual ~dialog_presenter() = default;
    // On the GUI thread: shows the box of the event at once and fills the request's result.
    // For dialog_async it opens the question's window and returns only once it is answered.
    virtual void show(int32_t event, DialogRequest *request) = 0;
    // From any other thread: hands the request to the GUI thread and returns at once; the
    // GUI side releases the request's semaphore when the answer is final.
    virtual void post(int32_t event, DialogRequest *request) = 0;
    // Answers an open asynchronous question as its second button would; does nothing when
    // the request's window is already answered.
    virtual void answer_no(DialogRequest *request) = 0;
    // False while the GUI cannot show a box (before its application object exists, or on a
    // platform without a screen that a person sees); the calls then behave as in silent
    // mode.
    virtual bool ready() const = 0;
};

// Set by the silent switch before any thread starts: nothing is shown, messages become lines
// of the calling thread's log and questions get a fixed answer.
extern std::atomic<bool> silentmode;

// How every thread talks to the user. Each call may come from any thread: in silent mode it
// writes a "caption: text" line to the calling thread's log, on the GUI thread it shows the
// box at once, on another thread it waits until the GUI thread has shown it.
struct Dialog {
    static void infomsg(const char *caption, const char *text);
    static void warningmsg(const char *caption, const char *text);
    // Logs its line in every mode, before anything is shown; where no box can be shown
    // (outside silent mode) the line also goes to standard error.
    static void errormsg(const char *caption, const char *text);
    // True for Yes; in silent mode the default, without a log line.
    static bool yesno(const char *caption, const char *text, bool default_answer);
    // A non-modal question with up to three buttons: 1 first, 0 second, -1 third or window
    // closed; 0 in silent mode. While it is open *pending holds the request, so that another
    // thread can answer it with answerno; it is null again when the call returns.
    static int32_t asyncask(std::atomic<DialogRequest *> *pending, const char *caption,
                            const char *text, const char *yes, const char *no, const char *cancel);
    // "Continue" or "Edit"; Edit (and silent mode) stops the calling thread at its next traced
    // call with an exception of kind 255.
    static void editcontinue(const char *caption, const char *text);
    // Answers an open asynchronous question with its second button; a null request or an
    // answered one is left alone.
    static void answerno(DialogRequest *request);
    [[noreturn]] static void underconstruction();

    // Writes "caption: text" to the calling thread's log and flushes it.
    static void log_line(const char *caption, const char *text);

    // The presenter of every later box; lent, it must outlive its use. Null detaches it, and
    // the calls behave as in silent mode again.
    static void attach(dialog_presenter *presenter);
};
