#pragma once
#include <QDialog>
#include <cstdint>

class QButtonGroup;
class QGroupBox;
class QHBoxLayout;
class QLCDNumber;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

// The choices of the export dialog. They outlive the dialog for the life of the program, so
// that every export starts from the last one; the callers read them once it is accepted.
struct export_settings {
    int32_t width = 1024;           // pixels, a multiple of 64
    int32_t height = 768;           // width * 3 / 4, shown only
    int32_t pen = 1;                // line-width factor: 0 thin, 1, 2, 3
    int32_t format_index = -1;      // the button chosen; -1 none yet
    int32_t format_code = -1;       // 0 BMP, 1 PNG, 2 PPM, 3 XPM, 5 EPS
    const char *extension = ".png"; // of the chosen format
};
export_settings &export_choices();

// The modal "Graphic Export" dialog: file format, picture size and pen.
class ExDialog : public QDialog {
    Q_OBJECT
public:
    // The format buttons by id.
    enum : int32_t {
        bmp_button = 0,
        eps_button = 1,
        png_button = 2,
        ppm_button = 3,
        xpm_button = 4
    };

    explicit ExDialog(QWidget *parent);
    ~ExDialog() override;

    QWidget *Layout1;
    QPushButton *buttonOk, *buttonCancel;
    QSlider *Slider1;
    QGroupBox *ExSize;
    QLabel *WideLabel, *HighLabel;
    QLCDNumber *ExWide, *ExHigh;
    QGroupBox *ExFormat;
    QButtonGroup *formats;
    QRadioButton *ExBMP, *ExEPS, *ExPNG, *ExPPM, *ExXPM;
    QGroupBox *ExPen;
    QButtonGroup *pens;
    QRadioButton *Ex000, *Ex001, *Ex002, *Ex003;

public slots:
    // The width: the smallest multiple of 64 not below the value, at least 64.
    void newsize(int value);
    void newfmt(int id);
    void newpen(int id);
};
