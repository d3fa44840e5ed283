#pragma once
#include <QFrame>
#include <QTextEdit>
#include <cstdint>

#include "baselib/text/bstring.h"

class PageStack;

// The editing widget of an editor page.
class TextWindow : public QTextEdit {
    Q_OBJECT
public:
    explicit TextWindow(QWidget *page);

    bool undoable = false;
    int space_width = 0;

public slots:
    void setundoable(bool available) { undoable = available; }
};

// A script or text file in the editor: loaded when the page is made, saved on request, and
// asking before a modified text is dropped. GUI thread only.
class EditPage : public QFrame {
    Q_OBJECT
public:
    EditPage(PageStack *stack, QWidget *area, const char *path, int32_t tab);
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
    PageStack *stack;
    int32_t tab;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool write_to(const char *path);
};

QFont &editorfont();
