/*
 * Loads a script or text file into an editor page, colours it and writes it back, with find, font
 * choice, printing and tab expansion on disk around that. A page first expands the tabs when the
 * command line gives a width, then reads the file as Latin-1 into its text widget, on whose
 * document the highlighter works; saving joins the paragraphs again and goes through write_to. The
 * editors share one font and one search text. The font is held twice, as a live QFont and as a
 * preferences record, and a change has to reach both. The document's modified mark decides whether
 * the user is asked to save.
 */
#include "gui/editpage.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextOption>
#include <cstdio>
#include <unistd.h>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/colorsyntax.h"
#include "gui/guifont.h"
#include "gui/mainwindow.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/identity.h"
#include "run/shell.h"
#include "script/pdegrammar.h"

namespace {

// Where the last Find left off: a paragraph and an index into it.
int32_t search_paragraph = 0;
// Find sets both from the asking window's cursor before it uses them, so values left by another
// window do no harm.
int32_t search_index = 0;

class ToolkitDialogs : public EditorDialogs {
public:
    bool ask_text(QWidget *parent, const QString &caption, const QString &label,
                  QString &text) override {
        bool confirmed = false;
        QString answer =
            QInputDialog::getText(parent, caption, label, QLineEdit::Normal, text, &confirmed);
        // A cancelled getText returns an empty string, so the caller's text is replaced only after
        // a confirmation.
        if (confirmed) text = answer;
        return confirmed;
    }
    bool ask_font(QFont &font) override {
        bool confirmed = false;
        QFont chosen = QFontDialog::getFont(&confirmed, font, nullptr);
        if (confirmed) font = chosen;
        return confirmed;
    }
    bool ask_printer(QPrinter &printer, QWidget *parent) override {
        QPrintDialog setup(&printer, parent);
        return setup.exec() == QDialog::Accepted;
    }
};

// The preferences keep the editor's font as a record of their own.
void store_font_record(const QFont &font) {
    shellfont &record = shell::editorfont();
    // The family goes into a fixed array: snprintf cuts a longer name and still ends it with a
    // null.
    snprintf(record.family, sizeof record.family, "%s", font.family().toLatin1().constData());
    record.size = font.pointSize();
    record.weight = legacy_weight(font);
    record.italic = font.italic() ? 1 : 0;
}

// Never more than this in one expanded file: a huge tab width must fail, not exhaust memory.
constexpr qsizetype max_expanded_size = qsizetype(1) << 30;

// Needs a width above zero, since it divides by it; expand_tabs checks that. False means the size
// limit was passed, and out then holds only part of the text.
bool expand_into(const QByteArray &in, int32_t width, QByteArray &out) {
    out.reserve(in.size() + in.size() / 4 + 1);
    int64_t column = 0;
    for (char c : in) {
        if (c == '\n') {
            out += '\n';
            column = 0;
        } else if (c == '\t') {
            // Between 1 and width blanks, up to the next multiple. With width 8, a tab at column 3
            // gives 8 - 3 = 5 blanks, and one at column 8 gives a full 8.
            int64_t blanks = width - column % width;
            // Tested before the append, so that a huge width is refused without its blanks ever
            // being allocated.
            if (out.size() + blanks > max_expanded_size) return false;
            out.append(static_cast<qsizetype>(blanks), ' ');
            column += blanks;
        } else {
            out += c;
            ++column;
        }
        if (out.size() > max_expanded_size) return false;
    }
    // A last line without a newline gets one, so an expanded file can differ from its source in
    // more than its tabs. The extra byte in the reserve above leaves room for it.
    if (!in.isEmpty() && !in.endsWith('\n')) out += '\n';
    return true;
}

} // namespace

EditorDialogs &toolkit_dialogs() {
    static ToolkitDialogs dialogs;
    return dialogs;
}

// Built from the preferences record on the first call and kept from then on. A later change to the
// record alone does not reach it, which is why choosefont and setfont change both.
QFont &editorfont() {
    static QFont font = [] {
        const shellfont &record = shell::editorfont();
        QFont made(QString::fromLatin1(record.family));
        // QFont takes only point sizes above zero; for other values the default size stays.
        if (record.size > 0) made.setPointSize(record.size);
        set_legacy_weight(made, record.weight);
        made.setItalic(record.italic != 0);
        return made;
    }();
    return font;
}

QString &lastsearch() {
    static QString text;
    return text;
}

// "/a/b.pde" becomes "/a/b.xtab". "/a/.rc" has its dot right after the slash and becomes
// "/a/.rc.xtab", and in "/a.d/b" the dot lies before the slash, so the path becomes "/a.d/b.xtab".
// Without a slash lastIndexOf gives -1, and the same test still holds.
QString xtab_name(const QString &path) {
    qsizetype slash = path.lastIndexOf('/');
    qsizetype dot = path.lastIndexOf('.');
    // Only a dot inside the file name starts an extension, and not one that begins it.
    if (dot > slash + 1) return path.left(dot) + ".xtab";
    return path + ".xtab";
}

bool expand_tabs(const char *path, int32_t width) {
    if (!path || width <= 0) return false;
    QString target = QString::fromLatin1(path);
    // Through a link the file it names is rewritten, and the link stays.
    if (QFileInfo info(target); info.isSymLink()) target = info.canonicalFilePath();
    // Devices and pipes are read, never rewritten; some would never end.
    if (!QFileInfo(target).isFile()) return false;
    QFile source(target);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QByteArray in = source.readAll();
    // readAll has no way to report a failure, so the error state is what tells a short read from a
    // whole one. It is taken before the close, which can reset it.
    bool read_whole = source.error() == QFileDevice::NoError;
    source.close();
    if (!read_whole) return false;
    // Nothing to do counts as success, even for a file that could not be written.
    if (!in.contains('\t')) return true;
    // The rename needs write permission on the folder, not on the file. Without this test a
    // read-only file would be replaced.
    if (!QFileInfo(target).isWritable()) return false;
    QByteArray out;
    if (!expand_into(in, width, out)) return false;

    // A file of that name that is not ours is left alone, and the expansion with it.
    QString temporary = xtab_name(target);
    QFile written(temporary);
    if (!written.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    // The bytes must be on the disk before the rename, or a crash could leave the new name on a
    // file without its contents.
    bool whole =
        written.write(out) == out.size() && written.flush() && ::fsync(written.handle()) == 0;
    written.close();
    whole = whole && written.error() == QFileDevice::NoError;
    // The temporary was created with default permissions, and after the rename those would be the
    // file's own.
    if (whole) written.setPermissions(QFile::permissions(target));
    // The rename replaces the file in one step: it is the old file or the new, never neither.
    if (!whole || std::rename(QFile::encodeName(temporary).constData(),
                              QFile::encodeName(target).constData()) != 0) {
        // A temporary left behind would make the NewOnly open fail at the next expansion.
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// ---- TextWindow ---------------------------------------------------------------------------

TextWindow::TextWindow(QWidget *page) : QPlainTextEdit(page), dialogs(&toolkit_dialogs()) {
    setFont(editorfont());
    QPalette white = palette();
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setPlainText("(Empty)");
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab stops are given in pixels: with a blank 7 pixels wide, four of them put a stop every 28.
    // The width depends on the font, so choosefont measures it again.
    space_width = QFontMetrics(editorfont()).horizontalAdvance(' ');
    setTabStopDistance(4 * space_width);
    document()->setModified(false);
}

QString TextWindow::file_text() const {
    // Paragraph by paragraph: the document's own plain text turns fixed spaces (Latin-1 160)
    // into blanks, which would change the file.
    QString all;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Newlines go between paragraphs only. A file "a\n" is loaded as two paragraphs, "a" and
        // an empty one, and so comes back as "a\n".
        if (block != document()->begin()) all += '\n';
        all += block.text();
    }
    return all;
}

void TextWindow::contextMenuEvent(QContextMenuEvent *event) {
    if (!mainwindow || !mainwindow->edit_menu) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    mainwindow->edit_menu->popup(event->globalPos());
    event->accept();
}

void TextWindow::choosefont() {
    QFont font = editorfont();
    if (dialogs->ask_font(font)) {
        editorfont() = font;
        store_font_record(font);
        setFont(editorfont());
    }
    // Reached after a cancel too; the record is then written as it stood.
    config::write_config(preferences);
    space_width = QFontMetrics(editorfont()).horizontalAdvance(' ');
    setTabStopDistance(4 * space_width);
}

void TextWindow::find() {
    QTextCursor cursor = textCursor();
    search_paragraph = cursor.blockNumber();
    search_index = cursor.positionInBlock();
    QString caption = QCoreApplication::translate("TextWindow", "Find from line %d")
                          .replace("%d", QString::number(search_paragraph));
    QString label = QCoreApplication::translate("TextWindow", "Find What Text:");
    QString wanted = lastsearch();
    bool confirmed = dialogs->ask_text(this, caption, label, wanted);
    // A cancel also clears the shared text, so the next Find starts with an empty field.
    lastsearch() = confirmed ? wanted : QString();
    if (lastsearch().isEmpty()) return;

    // The dialog runs its own event loop, so the text may have changed meanwhile. The paragraph is
    // looked up again and the index held within it: length counts the separator, so "abc" has
    // length 4 and allows at most 3. If the paragraph is gone, the search starts at the top.
    QTextBlock block = document()->findBlockByNumber(search_paragraph);
    QTextCursor from(document());
    if (block.isValid())
        from.setPosition(block.position() + std::min(search_index, block.length() - 1));
    // Searches forward without regard to case and does not wrap round: a match before the cursor
    // is reported as not found.
    QTextCursor found = document()->find(lastsearch(), from);
    if (found.isNull()) {
        Dialog::warningmsg("Find", "Not found");
        return;
    }
    // The match stays selected with the cursor at its end, where the next Find starts.
    search_paragraph = found.blockNumber();
    search_index = found.positionInBlock();
    setTextCursor(found);
    viewport()->update();
}

void TextWindow::print() {
    // print_on takes its tab stops from space_width, which was measured for the screen, so the
    // printer is set to screen resolution as well.
    QPrinter printer(QPrinter::ScreenResolution);
    if (!dialogs->ask_printer(printer, this)) return;
    print_on(printer);
}

int32_t TextWindow::print_on(QPrinter &printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return 0;
    painter.setFont(editorfont());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * space_width);
    const int w = painter.window().width(), h = painter.window().height();
    const int left = w / 12, top = h / 20, bottom = h - h / 20;
    const int step = painter.fontMetrics().lineSpacing();
    int32_t pages = 1;
    int y = top;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        y += step;
        QString line = block.text();
        QRectF needed = painter.boundingRect(QRectF(left, y, w - left, step), line, option);
        painter.drawText(needed, line, option);
        // No page is begun after the last line: it would stay blank.
        if (y > bottom && block.next().isValid()) {
            printer.newPage();
            ++pages;
            y = top;
        }
    }
    painter.end();
    return pages;
}

// ---- EditPage -----------------------------------------------------------------------------

EditPage::EditPage(PageStack *owner, QWidget *area, const char *path, int32_t tab_id,
                   const char (*symbols)[41], int32_t last_index)
    : QFrame(area), stack(owner), tab(tab_id) {
    const char *file_path = path ? path : "";
    setObjectName(QString::fromLatin1(file_path));
    if (area) setGeometry(area->contentsRect());
    text = new TextWindow(this);
    MainWindow::set_expanding(text, 0, 0, false);

    ColorSet colors(QColor(0, 0, 0), QColor(205, 0, 0), QColor(0, 0, 205), QColor(0, 128, 0));
    if (preferences.edit_colors_present) {
        const uint8_t(*rgb)[3] = preferences.edit_colors;
        colors = ColorSet(
            QColor(rgb[0][0], rgb[0][1], rgb[0][2]), QColor(rgb[1][0], rgb[1][1], rgb[1][2]),
            QColor(rgb[2][0], rgb[2][1], rgb[2][2]), QColor(rgb[3][0], rgb[3][1], rgb[3][2]));
    }
    highlighter = new ColorSyntax(text->document(), colors);
    connect(text, &QPlainTextEdit::undoAvailable, text, &TextWindow::setundoable);
    // The last index belongs to its table, so the default table brings its own and the caller's is
    // dropped.
    if (!symbols) {
        symbols = pde_tables.symbol_names;
        last_index = pde_tables.last_terminal;
    }
    highlighter->set_keywords(symbols, last_index);

    name.assign(file_path);
    // Must come before the file is read, so that the page shows the expanded text. The result is
    // not needed: after a failure the file is loaded with its tabs.
    if (cmdline::tab_width > 0) expand_tabs(file_path, cmdline::tab_width);
    QFile file(QString::fromLatin1(file_path));
    // Devices and pipes are not loaded: some never end, and a pipe without a writer would
    // block the program in its open.
    const QFileInfo info(file.fileName());
    // A missing file passes as plain, so that the open fails and gives the system's own reason.
    const bool plain = !info.exists() || info.isFile();
    if (plain && file.open(QIODevice::ReadOnly)) {
        // From here on the name is absolute, so saving finds the file even after a change of
        // working directory.
        name.assign(QFileInfo(file).absoluteFilePath().toLatin1().constData());
        text->setPlainText(QString::fromLatin1(file.readAll()));
        text->document()->setModified(false);
        highlighter->resetscan();
        if (cmdline::html_dump) dump_html();
        highlighter->rehighlight();
        // The dump is asked for once: pages opened later are not dumped.
        cmdline::html_dump = 0;
    } else {
        const QString why = plain ? file.errorString() : QStringLiteral("Not a regular file");
        QByteArray reason = why.toLatin1();
        printf("FILE.OPEN(%s) FAILED!\n%s\n", file_path, reason.constData());
        QByteArray message = ("Could not open file for reading: " + why).toLatin1();
        Dialog::errormsg("Open failed", message.constData());
    }
    show();
}

EditPage::~EditPage() {
    // The highlighter works on the document owned by the text, so it goes while that document
    // still exists.
    delete highlighter;
    delete text;
}

void EditPage::dump_html() {
    QFileInfo script(QString::fromLatin1(name.text ? name.text : ""));
    // Only the last extension is dropped: "/a/b.c.pde" is dumped to "/a/b.c.html".
    QString html = script.path() + "/" + script.completeBaseName() + ".html";
    QByteArray html_name = html.toLatin1();
    printf("Dump HTML to %s\n", html_name.constData());
    if (highlighter->write_html(html, script.completeBaseName())) return;
    char *scratch = current_context()->scratch;
    snprintf(scratch, ThreadContext::scratch_size, "Cannot open %s for writing!",
             html_name.constData());
    Dialog::errormsg("Error", scratch);
}

void EditPage::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    text->setGeometry(contentsRect());
}

bool EditPage::write_to(const char *path) {
    // Written beside the file and put in its place once whole: a failed write leaves the
    // old file as it was. Only where nothing can be made beside it (a folder that cannot be
    // written) is a file that can be written written in place, so that it can still be saved.
    QSaveFile file(QString::fromLatin1(path));
    file.setDirectWriteFallback(true);
    char *scratch = current_context()->scratch;
    if (!file.open(QIODevice::WriteOnly)) {
        snprintf(scratch, ThreadContext::scratch_size, "Cannot open %s for writing!", path);
        Dialog::errormsg("Error", scratch);
        return false;
    }
    QByteArray bytes = text->file_text().toLatin1();
    // The flush is checked here: an error that only the closing write meets does not stop
    // the commit from putting a cut-short file in place.
    bool whole = file.write(bytes) == bytes.size() && file.flush();
    // After a cancel, commit discards what was written and returns false.
    if (!whole) file.cancelWriting();
    if (!file.commit() || !whole) {
        snprintf(scratch, ThreadContext::scratch_size, "Cannot write %s: %s", path,
                 file.errorString().toLatin1().constData());
        Dialog::errormsg("Error", scratch);
        return false;
    }
    return true;
}

bool EditPage::save() {
    if (!write_to(name.text ? name.text : "")) return false;
    text->document()->setModified(false);
    return true;
}

// Writes a copy: the page keeps its name and its modified mark, so asktosave still asks about the
// page's own file.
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
    // -1 comes from Cancel and from closing the window; the text stays marked as modified. No (0)
    // falls through and clears the mark, so the same changes are not asked about twice.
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
    // The null label leaves out the Cancel button. Closing the window still answers -1, which
    // counts as No here.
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

// Sets the record and the live font together, but neither writes the preferences file nor touches
// open windows, which keep the font they have. A size of zero or less is recorded as given, while
// the live font keeps its default size.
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
