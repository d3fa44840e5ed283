#pragma once
#include <QTabBar>
#include <QWidget>
#include <cstdint>

#include "baselib/text/bstring.h"

class EditPage;
class FileChooser;
class Mutex;
class PDEPage;
class PDEThread;
class QFrame;
class QMenu;
class ViewPage;

// The job kinds and the edit-mode bits of a job.
enum job_kind : int32_t { RUNJOB = 1, VIEWJOB = 2, EDITJOB = 3 };
enum edit_mode : int32_t { MODE_EDIT = 1, MODE_PLOT = 2, MODE_RUN = 4, MODE_IDLE = 8 };

// One open file: its tab and the pages that show it, in the page stack's list.
struct jobnode {
    bstring name; // the tab text
    int32_t kind = 0;
    int32_t buttons = 0;
    int32_t mode = 0;
    uint8_t hidden = 0;
    PDEPage *runpage = nullptr;
    ViewPage *viewpage = nullptr;
    EditPage *editpage = nullptr;
    int32_t tab = -1; // the tab's identifier
    jobnode *next = nullptr, *previous = nullptr;
};

// The tab bar of the page stack; a right click on a tab says which.
class PageBar : public QTabBar {
    Q_OBJECT
public:
    explicit PageBar(QWidget *parent) : QTabBar(parent) {}
    // The index of the tab with an identifier, or -1.
    int index_of(int32_t id) const;
    int32_t id_at(int index) const;

signals:
    void rightclick(int id);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The central widget of the main window: the tab bar of the jobs and the page area in which
// the current job's page shows. Other threads change jobs through the any-thread operations,
// which go through the GUI task queue.
class PageStack : public QWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *mainwindow);
    ~PageStack() override;

    // GUI thread.
    jobnode *GUIcreatejob(const char *name, int32_t kind, PDEThread *thread, bool batch);
    void GUIclosejob(jobnode *job);
    void GUIhidetab(jobnode *job);
    void GUIeditmode(jobnode *job, int32_t mode);
    void settabstate(jobnode *job, int32_t buttons);
    void GUItabcolor(jobnode *job, bool running);
    bool GUIcloseall();
    void GUIbatchslave(const char *name, PDEThread *master);
    jobnode *findjob(const char *file_name);
    EditPage *currenteditor();
    jobnode *currentjob();
    void showjob(jobnode *job);
    // Saves the script when modified and starts the run (domain review when set).
    void runjob(jobnode *job, bool domain_review);
    // The file commands (tasks 1 to 6 and the File menu). openfile starts the job of the
    // file's kind: a script a run job, a stored-plot file a view job, a drawing a run job of
    // its converted script, anything else an edit job.
    void openfile(int32_t filter);
    void savefile(jobnode *job);
    void saveasfile(jobnode *job);
    void closefile(jobnode *job);
    // Saves an open editor page of that file when it is modified. GUI thread; the readers on
    // a solver thread go through post_savemodified, which waits until it is done.
    void savemodified(const char *file_name);
    static void post_savemodified(const char *file_name);

    // Any thread.
    static void editmode(jobnode *job, int32_t mode);
    static void tabcolor(jobnode *job, bool running);
    static void batchslave(const char *name, PDEThread *master);
    static void closeall();
    static void closejob(jobnode *job, PDEThread *thread);
    static void hidetab(jobnode *job);

    int32_t job_count() const;
    // True while the job is in the list: requests queued for a closed job are dropped.
    bool has_job(const jobnode *job) const;

    PageBar *tabs;
    QFrame *pagearea;
    jobnode *jobs = nullptr; // in creation order
    int32_t current_tab = -1;
    int32_t popup_tab = -1;
    int32_t placeholder = -1; // the placeholder tab's identifier, -1 when absent
    uint8_t closeall_result = 0;
    // The file dialogs and boxes of the file commands; lent, the toolkit's unless a test
    // puts its own.
    FileChooser *chooser;
    QMenu *tab_menu;
    // The thread lock the open Stop menu holds; null while it is closed or when the lock was
    // held elsewhere as it opened.
    Mutex *stopmenu_lock = nullptr;

public slots:
    void pickjob(int index);
    void tabpopup(int id);
    void closetab();
    void newfile();
    void openfile();
    void savefile();
    void saveasfile();
    void closefile();
    void importdxf();
    void viewfile();
    void runbutton();
    void domainbutton();
    void modifybutton();
    void showbutton();
    // The Stop menu: built as it opens (also task 29), its lock let go as it closes.
    void buildstopmenu();
    void exitstopmenu();
    void stop0button();
    void stop1button();
    void stop2button();
    void stop3button();
    void pausebutton();
    // The Edit menu, forwarded to the current job's editor.
    void buildeditmenu();
    void undobutton();
    void cutbutton();
    void copybutton();
    void pastebutton();
    void deletebutton();
    void findbutton();
    void printbutton();
    void fontbutton();
    // The View menu, which commands the current job's view thread.
    void buildviewmenu();
    void nextbutton();
    void backbutton();
    void endbutton();
    void selectbutton();
    void restartbutton();
    void moviebutton();
    void exmoviebutton();
    void framedelaybutton();
    void stopmoviebutton();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where the new-script and open dialogs start.
    QString dialog_start(bool for_open);
    void importdrawing(const bstring &folder, const bstring &base, const bstring &extension);
    int32_t add_tab(const QIcon &icon, const QString &text);
    void remove_placeholder();
    void add_placeholder();
    void set_icon(jobnode *job, bool current);
    int32_t next_id_ = 0;
};

extern PageStack *pagestack;

// The filter the open dialog shows first (0 Scripts, 1 Graphics, 2 DXF, 3 All): the one the
// last open dialog ended with, Scripts again after View File and Import.
extern int32_t open_filter_index;

// True when the file exists; else warns "File Does Not Exist." and returns false.
bool checkfileexists(const char *name);
