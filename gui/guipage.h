#pragma once
#include <QFrame>
#include <cstdint>

#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"

class PDEPanel;
class SidePanel;
struct jobnode;

// The empty strip at the bottom of a job page.
class BottomPanel : public QFrame {
    Q_OBJECT
public:
    explicit BottomPanel(QWidget *page) : QFrame(page) { setObjectName("BottomPanel"); }
};

// The common base of the job pages: a frame in the page area with the status side panel, the
// plot panel and the bottom strip.
class GUIPage : public QFrame {
    Q_OBJECT
public:
    GUIPage(jobnode *job, const char *file_name, QWidget *area);
    ~GUIPage() override;

    // From any thread: shows a script error in an editor; waits until it was shown.
    static void catchparserror(GUIPage *page, const textlocator *where, const char *message);
    virtual void GUIcatch_parserror(const textlocator *where, const char *message);

    jobnode *job;
    int32_t tab;
    int32_t side_width = 150;
    int32_t bottom_height = 0;
    uint8_t has_meshframe = 0;
    uint8_t pane_menu = 0;
    PDEPanel *plotpanel;
    SidePanel *sidepanel;
    BottomPanel *bottom;
    bstring fullname, folder, name, extension;
};
