/*
 * Builds the top-level window around the page stack and brings the GUI up and down. gui_start
 * makes the application object if there is none, then the window, whose constructor creates the
 * actions, hands them to menus and tool bars, and connects them mostly to slots of the page stack.
 * After that setbuttonstate is the gate: a word of bits switches whole groups of commands, and a
 * repeated word is skipped. Moves and resizes flow into the preferences, from which the next
 * window takes its rectangle. Leaving is a queued task, not a direct close, and end_gui finally
 * deletes the window before the application.
 */
#include "gui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/guifont.h"
#include "gui/about.h"
#include "gui/icons.h"
#include "gui/pagestack.h"
#include "gui/proxydlg.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/identity.h"
#include "run/shell.h"
#include "run/tasklist.h"

// The button bits combine to values from 0 to 255, so -1 equals none of them and the first call of
// setbuttonstate is carried out even for 0.
int32_t MainWindow::last_buttonstate = -1;

namespace {

// The owner becomes the action's parent and deletes it. A null keys leaves the action without a
// shortcut, and an icon may be empty.
QAction *make_action(QWidget *owner, const char *text, const char *keys, const QIcon &icon) {
    auto *action = new QAction(icon, QString::fromLatin1(text), owner);
    if (keys) action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    return action;
}

} // namespace

// Keeps a saved window reachable on the present screen. With 1920 x 1080 the default size is 1903
// x 1023; a saved (1900, -20, 800, 2000) becomes left 1820, so that 100 pixels stay in view, width
// 800, top 50 and height 1023.
QRect place_window(int x, int y, int w, int h, int screen_width, int screen_height) {
    int default_width = screen_width - 17;
    int default_height = screen_height - 57;
    // A saved width of 100 or less, such as the 0 of an empty record, means there is no usable
    // rectangle, and the other three values are ignored too.
    if (w <= 100) return QRect(10, 50, default_width, default_height);
    int left = std::max(std::min(x, screen_width - 100), 10);
    // The lower bound of 100 matters on a tiny screen: at 110 pixels wide the default would be 93,
    // and the window still gets 100. The height is bounded in the same way.
    int width = w < default_width ? w : std::max(default_width, 100);
    int top = std::max(std::min(y, screen_height - 100), 50);
    int height = std::max(std::min(h, default_height), 100);
    return QRect(left, top, width, height);
}

// The order of the steps counts. Actions and menus connect to pagestack, so the page stack must
// exist before them; menus are filled with actions, and tool bars take both. The global pointer is
// set first, so code called during construction can already find the window.
MainWindow::MainWindow() : QMainWindow(nullptr) {
    mainwindow = this;
    // Stands in when the toolkit reports no primary screen. Of the screen's rectangle just the
    // width and height are used below.
    QRect screen(0, 0, 1024, 768);
    if (QScreen *first = QGuiApplication::primaryScreen()) screen = first->availableGeometry();
    // The order is x, y, width, height, the same in which moveEvent and resizeEvent store them.
    const int32_t *saved = preferences.window;
    setGeometry(
        place_window(saved[0], saved[1], saved[2], saved[3], screen.width(), screen.height()));
    setWindowIcon(QIcon(picture_of(picture::application)));

    // One local font serves twice: at weight 50 (normal on the older 0 to 99 scale) it becomes the
    // application's font, then at 75 (bold) it goes to the menu bar alone. setFont keeps its own
    // copy, so the later change does not reach the rest.
    QFont font = QApplication::font();
    set_legacy_weight(font, 50);
    font.setItalic(false);
    font.setPixelSize(12);
    QApplication::setFont(font);
    set_legacy_weight(font, 75);

    auto *stack = new PageStack(this);
    setCentralWidget(stack);
    set_expanding(stack, 1, 1, false);

    build_actions();
    build_menus();
    menuBar()->setFont(font);
    build_toolbars();
    // Starts with the state-dependent commands off. It has to come last, since it touches the
    // menu-bar items and tool buttons made by the two calls before.
    setbuttonstate(0);
}

// The child widgets, the page stack among them, are deleted by the base class after this body, so
// code running then finds mainwindow null. Resetting the state lets a later window apply its first
// word even if it equals the last one used here.
MainWindow::~MainWindow() {
    if (mainwindow == this) mainwindow = nullptr;
    last_buttonstate = -1;
}

// Creates the actions first and connects them afterwards. Menus and tool bars share these objects,
// so enabling or renaming an action shows everywhere it appears.
void MainWindow::build_actions() {
    QIcon none;
    QIcon page = command_icon(picture::blank_page);
    QIcon folder = command_icon(picture::open_folder);
    QIcon disk = command_icon(picture::floppy_disk);
    QIcon printer = command_icon(picture::printer);
    QIcon run = command_icon(picture::bolt);
    QIcon editor = command_icon(picture::editor);
    QIcon plots = command_icon(picture::monitor);
    QIcon domain = command_icon(picture::domain_box);
    QIcon help = command_icon(picture::help);

    newfile_action = make_action(this, "&New Script", "Ctrl+N", page);
    openfile_action = make_action(this, "&Open File", "Ctrl+O", folder);
    savefile_action = make_action(this, "&Save Script", "Ctrl+S", disk);
    saveas_action = make_action(this, "Save &As...", "Ctrl+A", none);
    close_action = make_action(this, "&Close", "Ctrl+W", none);
    importdxf_action = make_action(this, "&DXF 2D", nullptr, none);
    viewfile_action = make_action(this, "&View File", "Ctrl+Shift+V", none);
    exit_action = make_action(this, "E&xit", nullptr, none);
    undo_action = make_action(this, "&Undo\t", "Ctrl+Z", none);
    cut_action = make_action(this, "Cu&t", "Ctrl+X", none);
    copy_action = make_action(this, "&Copy", "Ctrl+C", none);
    paste_action = make_action(this, "&Paste", "Ctrl+V", none);
    delete_action = make_action(this, "&Delete", "Delete", none);
    find_action = make_action(this, "&Find", "Ctrl+F", none);
    font_action = make_action(this, "Font", nullptr, none);
    print_action = make_action(this, "&Print Script", "Ctrl+P", printer);
    stop0_action = make_action(this, "Stop Now!", nullptr, none);
    stop1_action = make_action(this, "Stop Step Cuts", nullptr, none);
    stop2_action = make_action(this, "Stop Iteration", nullptr, none);
    stop3_action = make_action(this, "Stop Grids", nullptr, none);
    pause_action = make_action(this, "Pause", nullptr, none);
    domain_action = make_action(this, "&Domain Review", "Ctrl+D", domain);
    run_action = make_action(this, "&Run Script", "Ctrl+R", run);
    modify_action = make_action(this, "Show &Editor", "Ctrl+E", editor);
    show_action = make_action(this, "Show &Plots", "Ctrl+L", plots);
    next_action = make_action(this, "&Next Frame", "Ctrl+Shift+N", none);
    back_action = make_action(this, "&Back", "Ctrl+Shift+B", none);
    restart_action = make_action(this, "&Restart", "Ctrl+Shift+R", none);
    end_action = make_action(this, "&Last Frame", "Ctrl+Shift+L", none);
    select_action = make_action(this, "Select &Frame", "Ctrl+Shift+F", none);
    movie_action = make_action(this, "&Movie", "Ctrl+Shift+M", none);
    exmovie_action = make_action(this, "&Export Movie", "Ctrl+Shift+E", none);
    framedelay_action = make_action(this, "Frame &Delay", "Ctrl+Shift+D", none);
    stopmovie_action = make_action(this, "&Stop Movie", "Ctrl+Shift+S", none);
    help_action = make_action(this, "&Help", "Ctrl+Shift+H", help);
    about_action = make_action(this, "About Tervane", nullptr, none);

    PageStack *stack = pagestack;
    // qOverload<>() selects the slot without arguments where the name has other forms; the checked
    // flag that triggered carries is dropped.
    connect(newfile_action, &QAction::triggered, stack, qOverload<>(&PageStack::newfile));
    connect(openfile_action, &QAction::triggered, stack, qOverload<>(&PageStack::openfile));
    connect(savefile_action, &QAction::triggered, stack, qOverload<>(&PageStack::savefile));
    connect(saveas_action, &QAction::triggered, stack, qOverload<>(&PageStack::saveasfile));
    connect(close_action, &QAction::triggered, stack, qOverload<>(&PageStack::closefile));
    connect(importdxf_action, &QAction::triggered, stack, &PageStack::importdxf);
    connect(viewfile_action, &QAction::triggered, stack, &PageStack::viewfile);
    connect(exit_action, &QAction::triggered, this, &MainWindow::exitbutton);
    connect(domain_action, &QAction::triggered, stack, &PageStack::domainbutton);
    connect(run_action, &QAction::triggered, stack, &PageStack::runbutton);
    connect(modify_action, &QAction::triggered, stack, &PageStack::modifybutton);
    connect(show_action, &QAction::triggered, stack, &PageStack::showbutton);
    // The remaining page-stack commands share one signature, so a new one needs just a row here.
    // An action in neither this table nor a connect call does nothing when chosen.
    const std::pair<QAction *, void (PageStack::*)()> controls[] = {
        {stop0_action, &PageStack::stop0button},
        {stop1_action, &PageStack::stop1button},
        {stop2_action, &PageStack::stop2button},
        {stop3_action, &PageStack::stop3button},
        {pause_action, &PageStack::pausebutton},
        {undo_action, &PageStack::undobutton},
        {cut_action, &PageStack::cutbutton},
        {copy_action, &PageStack::copybutton},
        {paste_action, &PageStack::pastebutton},
        {delete_action, &PageStack::deletebutton},
        {find_action, &PageStack::findbutton},
        {font_action, &PageStack::fontbutton},
        {print_action, &PageStack::printbutton},
        {next_action, &PageStack::nextbutton},
        {back_action, &PageStack::backbutton},
        {restart_action, &PageStack::restartbutton},
        {end_action, &PageStack::endbutton},
        {select_action, &PageStack::selectbutton},
        {movie_action, &PageStack::moviebutton},
        {exmovie_action, &PageStack::exmoviebutton},
        {framedelay_action, &PageStack::framedelaybutton},
        {stopmovie_action, &PageStack::stopmoviebutton},
    };
    for (const auto &[action, slot] : controls)
        connect(action, &QAction::triggered, stack, slot);
    connect(help_action, &QAction::triggered, this, &MainWindow::helpbutton);
    connect(about_action, &QAction::triggered, this, &MainWindow::aboutbutton);
}

// Needs the actions from build_actions and the page stack. The Edit, Stop and View menus are
// refreshed by the page stack on aboutToShow, so their items match the current job at the moment
// of opening.
void MainWindow::build_menus() {
    import_menu = new QMenu("&Import...", this);
    import_menu->addAction(importdxf_action);

    file_menu = new QMenu("&File", this);
    file_menu->addActions(
        {newfile_action, openfile_action, savefile_action, saveas_action, close_action});
    file_menu->addSeparator();
    file_menu->addMenu(import_menu);
    file_menu->addAction(viewfile_action);
    file_menu->addSeparator();
    file_menu->addAction(exit_action);

    edit_menu = new QMenu("&Edit", this);
    edit_menu->addAction(undo_action);
    edit_menu->addSeparator();
    edit_menu->addActions({cut_action, copy_action, paste_action, delete_action});
    edit_menu->addSeparator();
    edit_menu->addAction(find_action);
    edit_menu->addSeparator();
    edit_menu->addActions({font_action, print_action});
    connect(edit_menu, &QMenu::aboutToShow, pagestack, &PageStack::buildeditmenu);

    stop_menu = new QMenu("&Stop", this);
    stop_menu->addActions({stop0_action, stop1_action, stop2_action, stop3_action, pause_action});
    // As a widget inside the menu the box can be ticked without closing it, so the user can set it
    // and then pick a stop command. The page stack reads it when that command runs.
    dump_restart = new QCheckBox("Dump for Restart", stop_menu);
    auto *dump_item = new QWidgetAction(stop_menu);
    dump_item->setDefaultWidget(dump_restart);
    stop_menu->addAction(dump_item);
    // These two connections belong together. buildstopmenu may take a lock of the job's thread and
    // keep it while the menu is open, and exitstopmenu gives it back; without the second the lock
    // would stay held after the menu closed.
    connect(stop_menu, &QMenu::aboutToShow, pagestack, &PageStack::buildstopmenu);
    connect(stop_menu, &QMenu::aboutToHide, pagestack, &PageStack::exitstopmenu);

    controls_menu = new QMenu("&Controls", this);
    controls_menu->addActions({domain_action, run_action, modify_action, show_action});

    view_menu = new QMenu("&View", this);
    view_menu->addActions({next_action, back_action, restart_action, end_action, select_action});
    view_menu->addSeparator();
    view_menu->addActions({movie_action, exmovie_action, framedelay_action, stopmovie_action});
    view_menu->addSeparator();
    view_menu->addAction(viewfile_action);
    // No file is being viewed yet, so the frame and movie commands start disabled, which silences
    // their shortcuts as well. buildviewmenu sets them again when the View menu opens.
    for (QAction *action : {next_action, back_action, restart_action, end_action, select_action,
                            movie_action, exmovie_action, framedelay_action, stopmovie_action})
        action->setEnabled(false);
    connect(view_menu, &QMenu::aboutToShow, pagestack, &PageStack::buildviewmenu);

    help_menu = new QMenu("Help", this);
    help_menu->addAction(help_action);
    help_menu->addSeparator();
    help_menu->addAction(about_action);

    runpane_menu = new QMenu(this);
    for (const char *item : {"Maximize", "Restore", "Print", "Export", "Rotate"})
        runpane_menu->addAction(item);
    // The frame and movie entries are the same actions as in the View menu and follow its enabled
    // state; the entries added by text below belong to this menu alone.
    viewpane_menu = new QMenu(this);
    viewpane_menu->addActions({next_action, back_action, restart_action, end_action});
    viewpane_menu->addSeparator();
    viewpane_menu->addActions({movie_action, exmovie_action, framedelay_action, stopmovie_action});
    viewpane_menu->addSeparator();
    for (const char *item : {"Maximize", "Restore", "Print", "Export"})
        viewpane_menu->addAction(item);

    QMenuBar *bar = menuBar();
    bar->addMenu(file_menu);
    // addMenu returns the bar's own item for the menu. The View, Stop and Edit items are kept
    // because setbuttonstate greys out the whole menu through them.
    controls_item = bar->addMenu(controls_menu);
    view_item = bar->addMenu(view_menu);
    stop_item = bar->addMenu(stop_menu);
    edit_item = bar->addMenu(edit_menu);
    bar->addMenu(help_menu);
}

// The first bar repeats the menus as buttons and starts hidden; the second holds the common
// commands. Both use the menus of build_menus, so a menu opened from a button passes through the
// same aboutToShow preparation.
void MainWindow::build_toolbars() {
    menu_bar_tools = addToolBar("Menu");
    menu_bar_tools->setObjectName("actions");
    addmenupopup("&File", file_menu, "Open Script");
    addmenupopup("&Controls", controls_menu, "Controls");
    addmenupopup("&View", view_menu, "View Stored Graphics");
    stop_menu_button = addmenupopup("&Stop", stop_menu, " Stop Execution");
    edit_menu_button = addmenupopup("&Edit", edit_menu, "Edit Controls");
    addmenupopup("Help", help_menu, "Help");
    menu_bar_tools->hide();

    action_tools = addToolBar("Actions");
    action_tools->setObjectName("actions");
    action_tools->addActions(
        {newfile_action, openfile_action, savefile_action, saveas_action, print_action});
    action_tools->addSeparator();
    action_tools->addActions({domain_action, run_action});
    // The button has no command of its own: InstantPopup opens the Stop menu on the press, and
    // setbuttonstate switches the button together with the menu.
    stop_button = new QToolButton(action_tools);
    stop_button->setObjectName("Stop");
    stop_button->setIcon(command_icon(picture::stop));
    stop_button->setMenu(stop_menu);
    stop_button->setPopupMode(QToolButton::InstantPopup);
    stop_button->setToolTip(" Stop Execution");
    action_tools->addWidget(stop_button);
    action_tools->addSeparator();
    action_tools->addActions({modify_action, show_action, help_action});
}

// menu_bar_tools must exist before the call, since it becomes the button's parent. The popup keeps
// its own owner, because setMenu does not take it over, and the label, ampersand included, doubles
// as the object name.
QToolButton *MainWindow::addmenupopup(const char *text, QMenu *popup, const char *tip) {
    auto *button = new QToolButton(menu_bar_tools);
    button->setObjectName(text);
    button->setText(QString::fromLatin1(text));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMenu(popup);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolTip(QString::fromLatin1(tip));
    menu_bar_tools->addWidget(button);
    return button;
}

// Replaces the widget's whole size policy, so anything set in it before is lost. The stretch
// factors decide how neighbours in a layout share spare room; Qt allows 0 to 255.
void MainWindow::set_expanding(QWidget *widget, int horizontal, int vertical,
                               bool height_for_width) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(horizontal);
    policy.setVerticalStretch(vertical);
    policy.setHeightForWidth(height_for_width);
    widget->setSizePolicy(policy);
}

// Maps one word to the commands, some bits driving several: 0x13 is RUN, STOP and EDIT, which
// enables Run, Domain Review, the Stop menu with its two buttons and the Edit menu, and disables
// Show Editor, Show Plots, View, Print and both saves.
void MainWindow::setbuttonstate(int32_t flags) {
    // The comparison is with the last word, not with the widgets. Code that enables one of these
    // directly will not see it put right by sending the same word again.
    if (flags == last_buttonstate) return;
    run_action->setEnabled(flags & RUN);
    domain_action->setEnabled(flags & RUN);
    stop_item->setEnabled(flags & STOP);
    stop_menu_button->setEnabled(flags & STOP);
    stop_button->setEnabled(flags & STOP);
    modify_action->setEnabled(flags & MODIFY);
    show_action->setEnabled(flags & SHOW);
    edit_item->setEnabled(flags & EDIT);
    edit_menu_button->setEnabled(flags & EDIT);
    view_item->setEnabled(flags & VIEW);
    print_action->setEnabled(flags & PRINT);
    savefile_action->setEnabled(flags & SAVE);
    saveas_action->setEnabled(flags & SAVE);
    last_buttonstate = flags;
}

void MainWindow::setcaption(const char *text) {
    setWindowTitle(QString::fromLatin1(text ? text : ""));
}

// The box is made after the window and cleared in end_gui, so it can be null. Its labels are
// refreshed on each opening, and raise() brings forward a box that was already open behind the
// window.
void MainWindow::aboutbutton() {
    if (!aboutbox) return;
    aboutbox->setlabels();
    aboutbox->show();
    aboutbox->raise();
}

void MainWindow::helpbutton() {
    Dialog::warningmsg("Help", "Direct your browser to 'help/html/index.html'\n in the Tervane "
                               "installation directory.");
}

void MainWindow::updatebutton() {}

// The About box is put away first because the modal dialog would leave it visible but deaf to
// input. exec() returns when the dialog is closed.
void MainWindow::proxybutton() {
    if (aboutbox) aboutbox->hide();
    ProxyDlg dialog(this);
    dialog.exec();
}

// Nothing closes here: the request is queued as a task for the page stack, and the caller carries
// on with the window still in place.
void MainWindow::exitbutton() {
    if (aboutbox) aboutbox->hide();
    task_list.push(task_closeall, pagestack, 0, nullptr, 0, nullptr, nullptr);
}

// The window's close button takes the same road as Exit. The event must be refused, or Qt would
// hide the window at once, before the queued task has dealt with the pages.
void MainWindow::closeEvent(QCloseEvent *event) {
    exitbutton();
    event->ignore();
}

void MainWindow::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    if (!remember_geometry) return;
    preferences.window[0] = x();
    preferences.window[1] = y();
}

// The first two numbers of the saved rectangle come from moveEvent, these two from here. The About
// box is recentered after the base class has handled the new size; it may not exist yet, since
// gui_start shows the window before making it.
void MainWindow::resizeEvent(QResizeEvent *event) {
    if (remember_geometry) {
        preferences.window[2] = width();
        preferences.window[3] = height();
    }
    QMainWindow::resizeEvent(event);
    if (aboutbox) aboutbox->recenter();
}

void gui_fatal_hook(const char *text) {
    // Held in a local because constData() points into it and must stay valid through the call
    // below.
    const QByteArray caption = QObject::tr("Fatal").toLatin1();
    // Widgets belong to the GUI thread: another thread's message goes through the dialog
    // service, which shows it there (and in silent mode only logs it).
    if (silentmode || !is_thread_slot(gui_slot)) {
        Dialog::errormsg(caption.constData(), text ? text : "");
        return;
    }
    QMessageBox::critical(nullptr, QString::fromLatin1(caption),
                          QString::fromLatin1(text ? text : ""));
}

namespace {
// Set just when gui_start made the application itself. One that existed before stays with its
// maker, and end_gui then deletes a null pointer, which does nothing.
QApplication *started_application = nullptr;

// The toolkit keeps its runtime files in a folder of the user's own and, without one named,
// warns on every start (a silent run from a batch system or a container has none). The program
// names one for itself, the same on every start: made in the temporary folder for the user
// alone, or taken when it is already that. A folder that is anything else (another user's, a
// link, open to others) is left alone, and the toolkit warns as before. A folder named by the
// user is never replaced.
void provide_runtime_folder() {
    // A variable that is set but empty also counts as named and is left as it is.
    if (getenv("XDG_RUNTIME_DIR")) return;
    const char *temp = getenv("TMPDIR");
    // A relative TMPDIR is passed over, as the path would depend on the working directory. With
    // TMPDIR unset and user id 1000 the result is /tmp/tervane-runtime-1000.
    std::string path = temp && *temp == '/' ? temp : "/tmp";
    path += "/tervane-runtime-" + std::to_string(getuid());
    // mkdir's mode is cut down by the umask, while the test below wants exactly 0700, hence the
    // chmod. It runs just after a successful mkdir, so a folder found in place keeps its mode and
    // is judged by it.
    if (mkdir(path.c_str(), 0700) == 0) chmod(path.c_str(), 0700);
    struct stat info;
    // lstat looks at a link itself, not at its target, so a link fails the directory test. The
    // mask 07777 takes in the setuid, setgid and sticky bits: a mode of 01700 is refused like
    // 0755.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 07777) != 0700)
        return;
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

} // namespace

// Widgets need a living application object, so the window goes first. The About box was made on
// the main window, so its pointer is cleared here and not deleted.
void end_gui() {
    delete mainwindow;
    aboutbox = nullptr;
    delete started_application;
    started_application = nullptr;
}

// argc is a reference because QApplication keeps one to it: argc and argv must outlive the
// application object. The platform variable is set before that object is made, since the platform
// is chosen in its constructor.
int32_t gui_start(int &argc, char **argv) {
    // A silent run shows nothing, so it needs no display: on a machine without one it would
    // otherwise end before it starts. A platform the user names still wins.
    if (silentmode && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The runtime folder has to be named before the application starts up, which is when the
    // toolkit looks for it. An application that already exists is used as it is.
    if (!qApp) {
        provide_runtime_folder();
        started_application = new QApplication(argc, argv);
    }
    task_list.serve_in_nested_loops();
    // The result is not stored because the constructor puts itself into mainwindow, which the
    // lines below use.
    new MainWindow();
    // Asks for the platform really in use, which the user may have chosen. The flag must be
    // settled before the window is shown, as showing delivers its first move and resize events.
    const QString platform = QGuiApplication::platformName();
    mainwindow->remember_geometry = !silentmode && platform != "offscreen" && platform != "minimal";
    mainwindow->setcaption(identity::product.text);
    if (!silentmode) {
        if (cmdline::minimised)
            mainwindow->showMinimized();
        else
            mainwindow->show();
    }
    install_translators();
    // Until this point aboutbox is not available, which is why the handlers that use it test it
    // first.
    aboutbox = new About(mainwindow, "About", 480, 200);
    return 1;
}

namespace {
// Bit i is printed as names[i], so a table lists its names from the lowest bit up and count must
// match its length. Bits beyond count are left out, a word of 0 prints just the heading, and a
// null label prints as nothing.
void dump_bits(FILE *stream, const char *label, const char *what, int32_t bits,
               const char *const *names, int count) {
    fprintf(stream, "%s%s", label ? label : "", what);
    for (int i = 0; i < count; ++i)
        if (bits & (1 << i)) fprintf(stream, "%s ", names[i]);
    fprintf(stream, "\n");
}
} // namespace

void dump_buttonstate(FILE *stream, const char *label, int32_t flags) {
    // The order follows button_bits from 0x01 to 0x80; a new bit needs its name here and a higher
    // count below. For flags 0x13 the line ends in "RUN STOP EDIT ".
    static const char *const names[] = {"RUN",  "STOP", "MODIFY", "SHOW",
                                        "EDIT", "VIEW", "PRINT",  "SAVE"};
    dump_bits(stream, label, " BUTTONSTATE = ", flags, names, 8);
}

// The mode is a set of bits as well: 5 prints "EDIT RUN ".
void dump_editmode(FILE *stream, const char *label, int32_t mode) {
    static const char *const names[] = {"EDIT", "PLOT", "RUN", "IDLE"};
    dump_bits(stream, label, " EDITMODE = ", mode, names, 4);
}

// Unlike the two above, kind is a plain number counted from 1: 2 prints "VIEWJOB ", where a bit
// test would have to read it as a second flag. Values outside 1 to 3 print no name, which also
// keeps the index inside the table.
void dump_jobkind(FILE *stream, const char *label, int32_t kind) {
    static const char *const names[] = {"RUNJOB", "VIEWJOB", "EDITJOB"};
    fprintf(stream, "%s JOB = ", label ? label : "");
    if (kind >= 1 && kind <= 3) fprintf(stream, "%s ", names[kind - 1]);
    fprintf(stream, "\n");
}
