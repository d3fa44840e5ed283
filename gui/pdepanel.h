#pragma once
#include <QFrame>
#include <QString>
#include <cstdint>
#include <vector>

class plotrec;

// The grid of plot panes of a job page. This holds what the run and the shell ask of it so
// far: the number of panes, their captions and their plot records; the panes' drawing comes
// with the graphics layer.
class PDEPanel : public QFrame {
    Q_OBJECT
public:
    explicit PDEPanel(QWidget *page);

    // GUI thread.
    void GUIcreateplotpanel(int32_t panes, bool own_lists);
    void clearplotpanel(bool relayout);
    void setcaption(int32_t pane, const char *text);
    // Any thread: on the GUI thread at once, else through the task queue without waiting.
    static void post_clearplotpanel(PDEPanel *panel, bool relayout);
    static void post_setcaption(PDEPanel *panel, int32_t pane, const char *text);
    static void createplotpanel(PDEPanel *panel, int32_t panes, bool own_lists);
    void set_paneview(int32_t pane, plotrec *plot);

    int32_t pane_count = 0;
    std::vector<QString> captions;
    std::vector<plotrec *> views;
};
