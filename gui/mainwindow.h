#pragma once
#include <QAction>
#include <QMainWindow>
#include <cstdint>
#include <cstdio>

class QMenu;
class QToolBar;
class QToolButton;
class QCheckBox;

// The button-state bits: which commands the current job allows.
enum button_bits : int32_t {
    RUN = 0x01,
    STOP = 0x02,
    MODIFY = 0x04,
    SHOW = 0x08,
    EDIT = 0x10,
    VIEW = 0x20,
    PRINT = 0x40,
    SAVE = 0x80,
};

// The application's top-level window: menus, tool bars and actions around the page stack.
// It enables its commands from the button-state word of the current job. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void setbuttonstate(int32_t flags);
    void setcaption(const char *text);
    QToolButton *addmenupopup(const char *text, QMenu *popup, const char *tip);
    static void set_expanding(QWidget *widget, int horizontal, int vertical, bool height_for_width);

    // The actions, by the commands they start.
    QAction *newfile_action, *openfile_action, *savefile_action, *saveas_action, *close_action,
        *importdxf_action, *viewfile_action, *exit_action;
    QAction *undo_action, *cut_action, *copy_action, *paste_action, *delete_action, *find_action,
        *font_action, *print_action;
    QAction *stop0_action, *stop1_action, *stop2_action, *stop3_action, *pause_action;
    QAction *domain_action, *run_action, *modify_action, *show_action;
    QAction *next_action, *back_action, *restart_action, *end_action, *select_action, *movie_action,
        *exmovie_action, *framedelay_action, *stopmovie_action;
    QAction *help_action, *about_action;

    QMenu *import_menu, *file_menu, *edit_menu, *stop_menu, *controls_menu, *view_menu, *help_menu,
        *runpane_menu, *viewpane_menu;
    QAction *edit_item, *controls_item, *stop_item, *view_item; // menu-bar items
    QCheckBox *dump_restart;
    QToolBar *menu_bar_tools, *action_tools;
    QToolButton *stop_menu_button, *edit_menu_button, *stop_button;

    // The last applied button state; -1 until the first is applied.
    static int32_t last_buttonstate;
    // Whether moves and resizes go into the preferences. The start-up clears it where no
    // person sees the window (silent mode, a platform without a screen), whose size would
    // otherwise be the next desktop start's.
    bool remember_geometry = true;

public slots:
    void aboutbutton();
    void helpbutton();
    void updatebutton();
    void proxybutton();
    void exitbutton();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build_actions();
    void build_menus();
    void build_toolbars();
};

extern MainWindow *mainwindow;

// The window rectangle at start from the saved one (x, y, w, h) and the screen's available
// size: the default (10, 50, W - 17, H - 57) unless the saved width exceeds 100.
QRect place_window(int x, int y, int w, int h, int screen_width, int screen_height);

// The GUI start-up: application object, main window (not shown under the silent switch,
// minimised under -M), translators and About box. Returns 1.
int32_t gui_start(int &argc, char **argv);
// Takes the GUI down: the main window with its pages (which join their solver threads), then
// the application object that gui_start made. The program's entry calls it when the main
// routine has returned, while the toolkit's own process-wide objects still exist: from an
// exit handler the window's teardown would use what the toolkit has already destroyed.
void end_gui();
// The GUI's fatal message: a critical box captioned "Fatal"; from another thread (or in silent
// mode) through the dialog service. Shows the message and returns.
void gui_fatal_hook(const char *text);

void dump_buttonstate(FILE *stream, const char *label, int32_t flags);
void dump_editmode(FILE *stream, const char *label, int32_t mode);
void dump_jobkind(FILE *stream, const char *label, int32_t kind);
