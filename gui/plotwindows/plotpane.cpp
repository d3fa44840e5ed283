#include "gui/plotwindows/plotpane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>

#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "graphics/qplaylist.h"
#include "graphics/viewpoint.h"
#include "gui/guipage.h"
#include "gui/mainwindow.h"
#include "gui/plotwindows/exdialog.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/plotwindows/rotatewindow.h"
#include "mesh/debug/meshdebug.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/plotviews3d.h"
#include "problem/pderec.h"

namespace {

constexpr int pane_margin = 5;
constexpr double degree = std::numbers::pi / 180.0;

// The page size of the last print of the program, preset for the next one.
std::optional<QPageSize> &last_page_size() {
    static std::optional<QPageSize> size;
    return size;
}

QAction *item_of(QMenu *menu, const char *text) {
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String(text)) return action;
    return nullptr;
}

// Whether this thread holds the plot lock for the pane menu or an open rotation: the redraws
// of a turned pane then draw at once.
bool lock_held(PDEPanel *panel, RotateWindow *rotation, const Mutex &lock) {
    return (rotation && rotation->held_lock == &lock) || panel->menu_lock == &lock;
}

} // namespace

PlotPane::PlotPane(const char *title, PDEPanel *owner, QWidget *parent, int32_t number,
                   bool own_lists)
    : QGroupBox(parent), panel(owner), index(number), plot_number(number) {
    hide();
    setContentsMargins(pane_margin, pane_margin, pane_margin, pane_margin);
    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    setFont(bold);
    palette_kind = owner ? owner->format_version : 6;
    snprintf(name, sizeof name, "Pane%d", number);
    window = new PlotWindow(this, number, own_lists && number != big_index);
    window->palette_kind = palette_kind;
    window->rec.panel = owner;
    set_full_title(QString::fromLatin1(title ? title : ""));
}

PlotPane::~PlotPane() {
    delete window;
}

bool PlotPane::is_big() const {
    return panel && panel->big == this;
}

const char *PlotPane::lock_name() const {
    if (!is_big()) return name;
    PlotPane *shown = panel->pane(index);
    return shown && shown != this ? shown->name : name;
}

// ---- geometry --------------------------------------------------------------------------------

QRect PlotPane::contents() const {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    QRect inside =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    return inside.marginsRemoved(contentsMargins());
}

QRect PlotPane::drawing_area(const QRect &inside, bool keep_aspect) {
    int32_t left = inside.left(), top = inside.top() + 2;
    int32_t w = inside.width(), h = inside.height() - 2;
    if (keep_aspect) {
        if (3 * w > 4 * h) w = 4 * h / 3;
        if (3 * w < 4 * h) h = 3 * w / 4;
    }
    return QRect(left, top, std::max(w, 0), std::max(h, 0));
}

// ---- title -----------------------------------------------------------------------------------

void PlotPane::set_full_title(const QString &text) {
    full_title_ = text;
    fit_title();
}

QString PlotPane::elided_title(const QString &title, const QFontMetrics &metrics, int width) {
    if (metrics.horizontalAdvance(title) <= width) return title;
    static const QRegularExpression mode_number(" #[0-9]+$");
    const QRegularExpressionMatch match = mode_number.match(title);
    const QString tail = match.hasMatch() ? match.captured(0) : QString();
    const QString head = title.left(title.size() - tail.size());
    const QString mark = "...";
    // The longest beginning that fits with the mark and the tail, without blanks before the
    // mark.
    for (qsizetype keep = head.size() - 1; keep > 0; --keep) {
        QString shown = head.left(keep);
        while (shown.endsWith(' '))
            shown.chop(1);
        shown += mark + tail;
        if (metrics.horizontalAdvance(shown) <= width) return shown;
    }
    return mark + tail;
}

void PlotPane::fit_title() {
    // The title's room: the box's width less its label's inset at either side.
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = full_title_;
    const QRect label =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const int inset = std::max(label.left(), pane_margin);
    const int room = std::max(width() - 2 * inset, 0);
    // A pane the panel has not placed yet has no width of its own to fit to.
    const QString shown = testAttribute(Qt::WA_Resized)
                              ? elided_title(full_title_, QFontMetrics(font()), room)
                              : full_title_;
    if (shown != title()) setTitle(shown);
    setToolTip(shown == full_title_ ? QString() : full_title_);
}

void PlotPane::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    fit_title();
    area = drawing_area(contents(), index > 0);
    window->setGeometry(area);
    window->set_area(area.left(), area.top(), area.left() + area.width(),
                     area.top() + area.height());
}

// ---- mouse -----------------------------------------------------------------------------------

void PlotPane::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QGroupBox::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    if (!panel) return;
    if (panel->exploded.load() != -1) {
        PDEPanel::post_implode(panel, index);
        return;
    }
    RotateWindow *rotation = panel->rotation_window();
    if (rotation && rotation->showing && rotation->target != this) rotation->cancelbutton();
    PDEPanel::post_explode(panel, index);
}

void PlotPane::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
    plotmenu(event->globalPos());
}

void PlotPane::plotmenu(const QPoint &at) {
    traced trace("PlotPane::plotmenu");
    if (!mainwindow || !panel) return;
    GUIPage *page = panel->page;
    bool run_page = page && page->pane_menu;
    RotateWindow *rotation = panel->rotation_window();
    pderec *problem = panel->problem;
    Mutex *lock = run_page ? panel->plot_lock() : nullptr;
    bool took = false;
    if (lock) {
        const char *holder = lock_name();
        if (rotation && rotation->showing && rotation->held_lock == lock) {
            // The GUI thread holds it for a rotation: this pane's keeps it, another's bars
            // the menu.
            if (std::strcmp(rotation->target ? rotation->target->name : "", holder) != 0) return;
        } else {
            if (!lock->tryLock(holder)) return;
            took = true;
            panel->menu_lock = lock;
        }
    }
    QMenu *menu = run_page ? mainwindow->runpane_menu : mainwindow->viewpane_menu;
    bool exploded = panel->exploded.load() != -1;
    QAction *maximize = item_of(menu, "Maximize"), *restore = item_of(menu, "Restore");
    QAction *print = item_of(menu, "Print"), *export_item = item_of(menu, "Export");
    QAction *rotate_item = run_page ? item_of(menu, "Rotate") : nullptr;
    if (maximize) maximize->setEnabled(!exploded);
    if (restore) restore->setEnabled(exploded);
    if (rotate_item)
        rotate_item->setEnabled(rotatable.load() != 0 && !(rotation && rotation->showing));

    QPointer<PlotPane> alive(this);
    QPointer<PDEPanel> owner(panel);
    QAction *chosen = menu->exec(at);
    // Let go of the lock this call took, unless the problem record let go of it meanwhile.
    auto let_go = [&] {
        if (!took || !owner || owner->menu_lock != lock) return;
        owner->menu_lock = nullptr;
        lock->unlock();
    };
    // The menu's event loop may have served a new problem record or dropped the pane.
    if (!alive || !owner || owner->problem != problem || !chosen) {
        let_go();
        return;
    }
    if (chosen == rotate_item) {
        if (rotate() && took && rotation) {
            // The rotation window keeps the lock until it closes.
            rotation->held_lock = lock;
            panel->menu_lock = nullptr;
            return;
        }
    } else if (chosen == maximize) {
        PDEPanel::post_explode(panel, index);
    } else if (chosen == restore) {
        PDEPanel::post_implode(panel, index);
    } else if (chosen == print) {
        printout();
    } else if (chosen == export_item) {
        gexport();
    }
    let_go();
}

// ---- printing --------------------------------------------------------------------------------

QRect PlotPane::print_area(const QRect &viewport) {
    int32_t w = viewport.width(), h = viewport.height();
    if (3 * w > 4 * h)
        w = 4 * h / 3;
    else if (3 * w < 4 * h)
        h = 3 * w / 4;
    return QRect(viewport.left(), viewport.top(), w, h);
}

void PlotPane::printout() {
    traced trace("PlotPane::printout");
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    if (last_page_size()) printer.setPageSize(*last_page_size());
    QPointer<PlotPane> alive(this);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted || !alive) return;
    print_page(printer);
}

void PlotPane::print_page(QPagedPaintDevice &device) {
    traced trace("PlotPane::print_page");
    QPainter painter;
    if (!painter.begin(&device)) return;
    qplaylist player(palette_kind);
    plotrec *record = plot.load();
    player.width_factor = record ? uint8_t(record->penwidth & 0xff) : 0;
    window->replay_lists(painter, player, print_area(painter.viewport()), true);
    last_page_size() = device.pageLayout().pageSize();
    painter.end();
}

// ---- export ----------------------------------------------------------------------------------

std::string PlotPane::set_exportseq(const std::string &base) const {
    char suffix[32] = "";
    if (int32_t s = stage.load(); s > 0)
        snprintf(suffix, sizeof suffix, "_%02d", s);
    else if (int32_t f = frame.load(); f > 0)
        snprintf(suffix, sizeof suffix, "_%03d", f);
    return base + suffix;
}

std::string PlotPane::cut_extension(const std::string &answer, const std::string &extension) {
    if (extension.empty() || answer.size() < extension.size()) return answer;
    if (answer.compare(answer.size() - extension.size(), extension.size(), extension) != 0)
        return answer;
    return answer.substr(0, answer.size() - extension.size());
}

bool PlotPane::set_exportname(std::string &chosen, std::string &sequence_name,
                              const char *extension) {
    traced trace("PlotPane::set_exportname");
    std::string ext = extension ? extension : "";
    // The proposed name: the page's folder and name, numbered.
    std::string proposed = "NoName";
    if (GUIPage *page = panel ? panel->page : nullptr) {
        proposed = page->folder.text ? page->folder.text : "";
        proposed += page->name.text ? page->name.text : "";
    }
    char number[32];
    snprintf(number, sizeof number, "_%02d", plot_number.load());
    proposed += number;
    proposed += ext;
    QPointer<PlotPane> alive(this);
    // The file written carries the pane's stage or frame number, so the chosen name is often
    // not the one written: the question about an existing file is asked below, about the file
    // that will be written, and not by the dialog about the name typed.
    QString answer = QFileDialog::getSaveFileName(
        this, "Select Graphic Export File", QString::fromLocal8Bit(proposed.c_str()),
        QString::fromLatin1(("*" + ext).c_str()), nullptr, QFileDialog::DontConfirmOverwrite);
    if (answer.isEmpty() || !alive) return false;
    chosen = cut_extension(answer.toLocal8Bit().toStdString(), ext);
    sequence_name = set_exportseq(chosen) + ext;
    if (QFile::exists(QString::fromLocal8Bit(sequence_name.c_str()))) {
        QMessageBox::StandardButton reply =
            QMessageBox::warning(this, "Warning", "Selected File Exists.  Overwrite?",
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (reply != QMessageBox::Yes || !alive) return false;
    }
    // The writers append the extension.
    sequence_name = cut_extension(sequence_name, ext);
    return true;
}

void PlotPane::gexport() {
    traced trace("PlotPane::gexport");
    QPointer<PlotPane> alive(this);
    ExDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted || !alive) return;
    const export_settings &choice = export_choices();
    std::string chosen, sequence_name;
    if (!set_exportname(chosen, sequence_name, choice.extension)) return;
    window->exportplot(sequence_name.c_str(), choice.format_code, choice.width, choice.pen);
}

// ---- rotation --------------------------------------------------------------------------------

bool PlotPane::rotate() {
    traced trace("PlotPane::rotate");
    RotateWindow *rotation = panel ? panel->rotation_window() : nullptr;
    if (!rotation) return false;
    // The views are the solver's while it draws: read only under the plot lock, and not at
    // all while the solver has it (the rotation is then not opened).
    Mutex *lock = panel->problem ? &panel->problem->plot_mutex : nullptr;
    const bool took = lock && !lock_held(panel, rotation, *lock) && lock->tryLock(lock_name());
    if (lock && !took && !lock_held(panel, rotation, *lock)) return false;
    const bool opened = open_rotation(rotation);
    if (took) lock->unlock();
    if (opened && rotation->target) rotation->target->redraw_view();
    return opened;
}

bool PlotPane::open_rotation(RotateWindow *rotation) {
    // The big pane turns the pane it shows.
    PlotPane *turned = this;
    if (is_big())
        if (PlotPane *shown = panel->pane(index); shown && shown != this) turned = shown;
    viewpoint *turned_view = nullptr;
    if (turned->plot_number.load() > 0) {
        if (plotrec *record = turned->plot.load()) turned_view = &record->view;
    } else if (panel->problem) {
        turned_view = &panel->problem->view;
    }
    if (!turned_view) return false;
    rotation->bind(this, turned);
    if (QWidget *frame = panel->meshframe()) frame->hide();
    turned->view = turned_view;
    double azimuth_angle = turned_view->azimuth;
    if (azimuth_angle > std::numbers::pi) azimuth_angle -= 2 * std::numbers::pi;
    if (azimuth_angle < -std::numbers::pi) azimuth_angle += 2 * std::numbers::pi;
    turned->polar = int32_t(turned_view->polar / degree);
    turned->azimuth = int32_t(azimuth_angle / degree);
    // Setting the sliders starts no redraw while the pane is busy.
    turned->busy = 1;
    rotation->busy = 1;
    rotation->set_angles(turned->polar, turned->azimuth);
    rotation->showing = 1;
    rotation->show();
    rotation->raise();
    rotation->update();
    turned->busy = 0;
    rotation->busy = 0;
    return true;
}

void PlotPane::redraw_view() {
    traced trace("PlotPane::redraw_view");
    RotateWindow *rotation = panel ? panel->rotation_window() : nullptr;
    if (!rotation || !view) return;
    polar = rotation->polar_angle();
    azimuth = rotation->azimuth_angle();
    pderec *problem = panel->problem;
    if (!problem) {
        view->set_angles(3.0, polar, azimuth);
        return;
    }
    // The solver draws and publishes under the plot lock, and waits for this thread while it
    // publishes: the redraw never waits for the lock. A rotation opened from the pane menu
    // holds it already (the menu's until the rotation window takes it over); otherwise it is
    // taken when free, and tried again shortly while the solver has it.
    Mutex &lock = problem->plot_mutex;
    const bool held = lock_held(panel, rotation, lock);
    if (!held && !lock.tryLock(lock_name())) {
        QTimer::singleShot(20, this, [this] { redraw_view(); });
        return;
    }
    view->set_angles(3.0, polar, azimuth);
    if (plot_number.load() > 0) {
        if (plotrec *record = plot.load()) doplot::redo_plot(*record, &window->rec);
    } else {
        // The mesh pane: a debug view of the mesh while one is shown, else the status view.
        compmesh *mesh = problem->mesh.get();
        meshdebug *debug = mesh ? mesh->debug_view : nullptr;
        if (!(debug && debug->redraw(*view))) doplot::status_grid(*problem);
    }
    if (!held) lock.unlock();
}
