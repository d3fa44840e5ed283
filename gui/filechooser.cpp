/*
 * Puts the toolkit's modal boxes behind the FileChooser interface, so that the file commands
 * receive plain answers: a name, a yes or no, or a number. Both file dialogs turn a cancelled
 * choice into an empty string, and both call platform::set_signals once the dialog has gone,
 * whatever the user answered. One shared object serves the callers.
 */
#include "gui/filechooser.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "baselib/runtime/platform.h"

namespace {

class ToolkitChooser : public FileChooser {
public:
    QString save_name(QWidget *parent, const QString &start, const QString &filter,
                      const QString &object_name, const QString &caption) override {
        QFileDialog dialog(parent, caption, start, filter);
        dialog.setObjectName(object_name);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets the user type a name that does not exist yet.
        dialog.setFileMode(QFileDialog::AnyFile);
        // The commands ask about an existing file themselves, in their own words.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        QString answer;
        // The list is tested before first() is called, which needs at least one entry.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            answer = dialog.selectedFiles().first();
        platform::set_signals();
        return answer;
    }
    QString open_name(const QString &start, const QString &filters, QString &selected) override {
        QString answer =
            QFileDialog::getOpenFileName(nullptr, QString(), start, filters, &selected);
        platform::set_signals();
        return answer;
    }
    bool warn_ok_cancel(QWidget *parent, const char *caption, const char *text) override {
        return QMessageBox::warning(parent, QString::fromLatin1(caption), QString::fromLatin1(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    void critical(QWidget *parent, const char *caption, const char *text) override {
        QMessageBox::critical(parent, QString::fromLatin1(caption), QString::fromLatin1(text));
    }
    bool ask_number(QWidget *parent, const char *caption, const char *label, double initial,
                    double low, double high, int decimals, double *answer) override {
        bool ok = false;
        const double value =
            QInputDialog::getDouble(parent, QString::fromLatin1(caption),
                                    QString::fromLatin1(label), initial, low, high, decimals, &ok);
        // A cancelled question leaves the caller's number as it was, and a null answer is
        // accepted.
        if (ok && answer) *answer = value;
        return ok;
    }
};

} // namespace

FileChooser &toolkit_chooser() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static ToolkitChooser chooser;
    return chooser;
}
