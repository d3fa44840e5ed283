#pragma once
#include <QGroupBox>
#include <atomic>
#include <cstdint>
#include <string>

class PDEPanel;
class QFontMetrics;
class PlotWindow;
class QPagedPaintDevice;
class QPrinter;
class RotateWindow;
class plotrec;
struct viewpoint;

// One titled box of a plot panel with its drawing surface. It keeps the numbers that name its
// exports (plot, stage or mode, frame), the plot record whose 3D view may be turned, and
// offers the pane menu: full size, back to the grid, print, export and rotate.
//
// The plot record, the numbers and the rotatable mark are stored by the solver thread while
// the GUI thread reads them (atomics); everything else is the GUI thread's.
class PlotPane : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int32_t big_index = 9999;

    // Index 0 is the mesh pane, 1..n the plot panes, 9999 the big pane. Own lists: the
    // window keeps its own PageList (view jobs; never the big pane).
    PlotPane(const char *title, PDEPanel *panel, QWidget *parent, int32_t index, bool own_lists);
    ~PlotPane() override;

    // The drawing area of a contents rectangle: two pixels below its top, and for every pane
    // but the mesh pane the largest 4:3 box at its top left.
    static QRect drawing_area(const QRect &contents, bool keep_aspect);
    // The pane's contents rectangle: inside the frame, below the title.
    QRect contents() const;

    // The pane menu at a global position (run pages under the run's plot lock).
    void plotmenu(const QPoint &at);
    // Asks for a printer and prints the picture on one landscape page.
    void printout();
    // Prints the picture onto a page device already set up, as printout does after its
    // dialog.
    void print_page(QPagedPaintDevice &device);
    // The 4:3 box at the top left of a page's viewport.
    static QRect print_area(const QRect &viewport);

    // Asks for the export format and file, and writes the picture.
    void gexport();
    // Asks for the export file: true with the chosen name and the name with the pane's
    // stage or frame number, both without the extension.
    bool set_exportname(std::string &name, std::string &sequence_name, const char *extension);
    // The base with "_%02d" of the stage (or mode) when it is above 0, else "_%03d" of the
    // frame when that is above 0.
    std::string set_exportseq(const std::string &base) const;
    // The answer of the file dialog without the extension when it ends with it.
    static std::string cut_extension(const std::string &answer, const std::string &extension);

    // Opens the page's rotation window on the pane's view (on the pane that the big pane shows
    // when this is the big pane) and redraws it. False when there is no rotation window or no
    // view, or while the run's solver holds the plot lock.
    bool rotate();
    // Redraws the pane's picture from the angles of the rotation window's sliders: a plot by
    // the plot layer's redo, the mesh pane by a shown mesh debug view or else the status view.
    // Runs under the plot lock; while the solver holds it, it is tried again shortly.
    void redraw_view();

    // The pane's whole title. The box shows it elided to the pane's width, with the whole text
    // as its tooltip: cut without a mark, titles ran into their neighbours'.
    void set_full_title(const QString &text);
    const QString &full_title() const { return full_title_; }
    // A title as it fits in a width: whole, or its beginning cut short with "..." but a mode
    // number at its end (" #3") kept, which tells apart the panes of one plot's modes.
    static QString elided_title(const QString &title, const QFontMetrics &metrics, int width);

    // The name the pane takes the plot lock with: its own, or for the big pane that of the
    // pane it shows.
    const char *lock_name() const;
    bool is_big() const;

    PDEPanel *panel;
    PlotWindow *window; // owned
    std::atomic<plotrec *> plot{nullptr};
    int32_t index;
    std::atomic<int32_t> plot_number;
    std::atomic<int32_t> stage{0};
    std::atomic<int32_t> frame{0};
    int32_t palette_kind = 6;
    QRect area; // where the window lies in the pane
    std::atomic<uint8_t> rotatable{0};
    viewpoint *view = nullptr; // the view being turned: the plot record's or the problem's
    char name[16];
    int32_t polar = 59, azimuth = -112; // the rotation, whole degrees
    uint8_t busy = 0;                   // set while a rotation starts

protected:
    // rotate without its lock and its first redraw.
    bool open_rotation(RotateWindow *rotation);
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Shows the whole title elided to the pane's present width.
    void fit_title();
    QString full_title_;
};
