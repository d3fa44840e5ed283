#pragma once
#include <QString>

class QWidget;

// The toolkit's boxes that the file commands open: the file dialogs, the two message boxes
// with their own buttons and the question for a number. Tests answer them in place of the
// user.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // A name to write, starting at start (a folder or a file); empty when cancelled.
    virtual QString save_name(QWidget *parent, const QString &start, const QString &filter,
                              const QString &object_name, const QString &caption) = 0;
    // An existing name to read: filters are joined with ";;" and selected is the filter shown
    // first, replaced by the one the user chose. Empty when cancelled.
    virtual QString open_name(const QString &start, const QString &filters, QString &selected) = 0;
    // A warning box with OK and Cancel; true for OK.
    virtual bool warn_ok_cancel(QWidget *parent, const char *caption, const char *text) = 0;
    // A critical box with its single button.
    virtual void critical(QWidget *parent, const char *caption, const char *text) = 0;
    // A number in [low, high], shown and entered with the given decimals, starting at
    // initial; false when cancelled.
    virtual bool ask_number(QWidget *parent, const char *caption, const char *label, double initial,
                            double low, double high, int decimals, double *answer) = 0;
};

// The chooser of the toolkit's own dialogs. After a file dialog it installs the program's
// signal handlers again: a system dialog may have put its own in their place.
FileChooser &toolkit_chooser();
