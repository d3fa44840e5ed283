#pragma once
#include <QGroupBox>
#include <QWidget>
#include <cstdint>

#include "graphics/drawing.h"

class Mutex;
class PlotPane;
class QLabel;
class QPushButton;
class QSlider;
class RotateWindow;

// The small picture of the view the sliders give: a unit cube seen from there.
class RotatePreview : public QWidget {
    Q_OBJECT
public:
    explicit RotatePreview(RotateWindow *owner);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RotateWindow *owner_;
};

// The box in which the user turns the 3D view of a plot pane of a run job. A run page makes
// one and shows it in place of its mesh frame while a rotation is open. Two sliders set the
// polar angle and the azimuth; the pane is redrawn on "Redraw", or at every slider move in
// live mode. While it is open the GUI thread holds the run's plot lock that the pane menu
// took, so that the solver does not change the plot data being redrawn. GUI thread only.
class RotateWindow : public QGroupBox {
    Q_OBJECT
public:
    RotateWindow(const char *title, QWidget *page, int32_t margin);
    ~RotateWindow() override;

    // Binds the window to the pane whose menu opened it and the pane it turns.
    void bind(PlotPane *menu_pane, PlotPane *turned_pane);
    // Sets the sliders (whole degrees).
    void set_angles(int32_t polar, int32_t azimuth);
    int32_t polar_angle() const;
    int32_t azimuth_angle() const;
    // The palette kind of the bound pane's picture.
    int32_t palette_kind() const;
    // The label of the live-mode button.
    QString live_label() const;

    // Whether rotations start in live mode; on at start.
    static bool &live_default();

    PlotPane *bound = nullptr;  // the pane whose menu opened the window
    PlotPane *target = nullptr; // the pane redrawn: the same, or the one the big pane shows
    RotatePreview *preview;
    QSlider *polarslider, *azyslider;
    QLabel *polarlabel, *azylabel;
    QPushButton *redraw_button, *close_button, *live_button;
    drawing preview_drawing; // draws the preview list, without a window
    int32_t margin;
    uint8_t redraw_requested = 0;
    uint8_t live;
    uint8_t showing = 0;
    uint8_t busy = 0;           // set while a rotation starts
    Mutex *held_lock = nullptr; // the plot lock the window lets go of when it closes

public slots:
    void newview(int value);
    void redrawbutton();
    void cancelbutton();
    void livebutton();

protected:
    void resizeEvent(QResizeEvent *event) override;
};
