#pragma once
#include <QFrame>
#include <QPlainTextEdit>
#include <QString>
#include <cstdint>

#include "baselib/text/bstring.h"

class ColorSyntax;
class PageStack;
class QPrinter;

// The toolkit's own dialogs that an editor opens. Tests answer them in place of the user.
class EditorDialogs {
public:
    virtual ~EditorDialogs() = default;
    // The text to look for, starting from the given one; false when the user cancelled.
    virtual bool ask_text(QWidget *parent, const QString &caption, const QString &label,
                          QString &text) = 0;
    // A font, starting from the given one; false (the font unchanged) when cancelled.
    virtual bool ask_font(QFont &font) = 0;
    // The printer's set-up; false when cancelled.
    virtual bool ask_printer(QPrinter &printer, QWidget *parent) = 0;
};
EditorDialogs &toolkit_dialogs();

// The editing widget of an editor page.
class TextWindow : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextWindow(QWidget *page);

    void choosefont();
    void find();
    void print();
    // Prints every paragraph on the begun printer; the number of pages, 0 when the printer
    // could not be painted on.
    int32_t print_on(QPrinter &printer);
    // The text as it is saved: the paragraphs joined by newlines, every character kept.
    QString file_text() const;

    bool undoable = false;
    int space_width = 0;
    EditorDialogs *dialogs; // lent; the toolkit's unless a test puts its own

public slots:
    void setundoable(bool available) { undoable = available; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// A script or text file in the editor: loaded when the page is made (its tabs expanded on
// disk first), coloured, saved on request, and asking before a modified text is dropped.
// GUI thread only.
class EditPage : public QFrame {
    Q_OBJECT
public:
    // The keywords are the symbol names of a grammar up to last_index; null takes the
    // script grammar's terminals.
    EditPage(PageStack *stack, QWidget *area, const char *path, int32_t tab,
             const char (*symbols)[41] = nullptr, int32_t last_index = 0);
    ~EditPage() override;

    bool save();
    bool saveas(const char *path);
    // True unless the user cancelled or saving failed.
    bool asktosave();
    void offertosave();
    bool modified() const;
    void set_modified(bool modified);

    static void getfont(char *family, int32_t family_size, int32_t &size, int32_t &weight,
                        int32_t &italic);
    static void setfont(const char *family, int32_t size, int32_t weight, int32_t italic);

    bstring name;
    TextWindow *text;
    ColorSyntax *highlighter;
    PageStack *stack;
    int32_t tab;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool write_to(const char *path);
    void dump_html();
};

QFont &editorfont();

// The last text a Find looked for, shared by every editor.
QString &lastsearch();

// The temporary file of a tab expansion: the path without the extension of its file name,
// followed by ".xtab".
QString xtab_name(const QString &path);

// Rewrites the file with every tab replaced by blanks up to the next multiple of width. The
// new text goes to a temporary file beside it that replaces the file only once it is written
// whole, so that on any failure the file stays as it was; a file without tabs is not touched.
// False when the file could not be read or rewritten.
bool expand_tabs(const char *path, int32_t width);
