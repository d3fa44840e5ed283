#include "gui/editpage.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QTextStream>
#include <cstdio>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/guifont.h"
#include "run/identity.h"
#include "run/shell.h"

QFont &editorfont() {
    static QFont font = [] {
        const shellfont &record = shell::editorfont();
        QFont made(QString::fromLatin1(record.family));
        if (record.size > 0) made.setPointSize(record.size);
        set_legacy_weight(made, record.weight);
        made.setItalic(record.italic != 0);
        return made;
    }();
    return font;
}

TextWindow::TextWindow(QWidget *page) : QTextEdit(page) {
    setFont(editorfont());
    QPalette white = palette();
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAcceptRichText(false);
    setPlainText("(Empty)");
    setLineWrapMode(QTextEdit::NoWrap);
    space_width = QFontMetrics(editorfont()).horizontalAdvance(' ');
    setTabStopDistance(4 * space_width);
    document()->setModified(false);
}

EditPage::EditPage(PageStack *owner, QWidget *area, const char *path, int32_t tab_id)
    : QFrame(area), stack(owner), tab(tab_id) {
    setObjectName(QString::fromLatin1(path ? path : ""));
    if (area) setGeometry(area->contentsRect());
    text = new TextWindow(this);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(text, &QTextEdit::undoAvailable, text, &TextWindow::setundoable);
    name.assign(path ? path : "");
    QFile file(QString::fromLatin1(path ? path : ""));
    if (file.open(QIODevice::ReadOnly)) {
        name.assign(QFileInfo(file).absoluteFilePath().toLatin1().constData());
        QTextStream stream(&file);
        text->setPlainText(stream.readAll());
        text->document()->setModified(false);
    } else {
        QByteArray reason = file.errorString().toLatin1();
        printf("FILE.OPEN(%s) FAILED!\n%s\n", path ? path : "", reason.constData());
        QByteArray message = ("Could not open file for reading: " + file.errorString()).toLatin1();
        Dialog::errormsg("Open failed", message.constData());
    }
    show();
}

EditPage::~EditPage() = default;

void EditPage::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    text->setGeometry(contentsRect());
}

bool EditPage::write_to(const char *path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        char *scratch = current_context()->scratch;
        snprintf(scratch, ThreadContext::scratch_size, "Cannot open %s for writing!", path);
        Dialog::errormsg("Error", scratch);
        return false;
    }
    QTextStream stream(&file);
    stream << text->toPlainText();
    return true;
}

bool EditPage::save() {
    if (!write_to(name.text ? name.text : "")) return false;
    text->document()->setModified(false);
    return true;
}

bool EditPage::saveas(const char *path) {
    return write_to(path ? path : "");
}

bool EditPage::modified() const {
    return text->document()->isModified();
}

void EditPage::set_modified(bool modified) {
    text->document()->setModified(modified);
}

bool EditPage::asktosave() {
    if (!modified()) return true;
    char question[1200];
    snprintf(question, sizeof question, "%s has been modified.\nDo you want to save the changes?",
             name.text ? name.text : "");
    int32_t answer =
        Dialog::asyncask(nullptr, identity::product.text, question, "Yes", "No", "Cancel");
    if (answer == -1) return false;
    if (answer == 1 && !save()) return false;
    set_modified(false);
    return true;
}

void EditPage::offertosave() {
    if (!modified()) return;
    char question[1200];
    snprintf(question, sizeof question, "%s has been modified.\nDo you want to save the changes?",
             name.text ? name.text : "");
    if (Dialog::asyncask(nullptr, identity::product.text, question, "Yes", "No", nullptr) == 1)
        save();
    set_modified(false);
}

void EditPage::getfont(char *family, int32_t family_size, int32_t &size, int32_t &weight,
                       int32_t &italic) {
    const QFont &font = editorfont();
    snprintf(family, static_cast<size_t>(family_size), "%s", font.family().toLatin1().constData());
    size = font.pointSize();
    weight = legacy_weight(font);
    italic = font.italic() ? 1 : 0;
}

void EditPage::setfont(const char *family, int32_t size, int32_t weight, int32_t italic) {
    shellfont &record = shell::editorfont();
    snprintf(record.family, sizeof record.family, "%s", family ? family : "");
    record.size = size;
    record.weight = weight;
    record.italic = italic;
    QFont font(QString::fromLatin1(family ? family : ""));
    if (size > 0) font.setPointSize(size);
    set_legacy_weight(font, weight);
    font.setItalic(italic != 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    editorfont() = font;
}
