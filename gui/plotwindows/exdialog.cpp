/*
 * Builds the modal export dialog and keeps its choices in one record that lasts as long as the
 * program. The constructor lays out the controls, connects them to newsize, newfmt and newpen,
 * then runs these slots on the stored choices so that controls and record agree. The slots write
 * to the record at once, not on OK, so a caller must go by the dialog's result.
 */
#include "gui/plotwindows/exdialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>

// The record is made at the first call, and later calls return a reference to the same one.
export_settings &export_choices() {
    static export_settings choices;
    return choices;
}

namespace {

// The id given to the group is what idClicked later passes to the slot, so it must be the value
// the slot expects.
QRadioButton *radio(QWidget *box, QButtonGroup *group, const char *name, const char *text, int id,
                    int y) {
    auto *button = new QRadioButton(text, box);
    button->setObjectName(name);
    button->setGeometry(10, y, 70, 20);
    group->addButton(button, id);
    return button;
}

QLCDNumber *digits(QWidget *box, const char *name, int y) {
    auto *display = new QLCDNumber(4, box);
    display->setObjectName(name);
    display->setSegmentStyle(QLCDNumber::Flat);
    display->setFrameShape(QFrame::NoFrame);
    display->setGeometry(10, y, 61, 21);
    return display;
}

} // namespace

ExDialog::ExDialog(QWidget *parent) : QDialog(parent) {
    setObjectName("Export");
    setModal(true);
    setWindowTitle("Graphic Export");
    setSizeGripEnabled(false);
    setFixedSize(432, 240);

    Layout1 = new QWidget(this);
    Layout1->setObjectName("Layout1");
    Layout1->setGeometry(20, 180, 390, 53);
    auto *row = new QHBoxLayout(Layout1);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(20);
    buttonOk = new QPushButton("OK", Layout1);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton("Cancel", Layout1);
    buttonCancel->setObjectName("buttonCancel");
    row->addWidget(buttonOk);
    row->addWidget(buttonCancel);

    Slider1 = new QSlider(Qt::Horizontal, this);
    Slider1->setObjectName("Slider1");
    Slider1->setGeometry(120, 130, 181, 20);
    // The top, 7232, is 113 * 64, so rounding up in newsize cannot pass it; the largest picture is
    // 7232 by 5424, which still fits the four-digit displays.
    Slider1->setRange(0, 7232);
    Slider1->setSingleStep(64);
    Slider1->setPageStep(64);

    ExSize = new QGroupBox("Size", this);
    ExSize->setObjectName("ExSize");
    ExSize->setGeometry(120, 20, 181, 91);
    WideLabel = new QLabel("Wide", ExSize);
    WideLabel->setObjectName("WideLabel");
    WideLabel->setGeometry(100, 20, 61, 20);
    HighLabel = new QLabel("High", ExSize);
    HighLabel->setObjectName("HighLabel");
    HighLabel->setGeometry(100, 50, 61, 21);
    ExWide = digits(ExSize, "ExWide", 20);
    ExHigh = digits(ExSize, "ExHigh", 50);

    ExFormat = new QGroupBox("Format", this);
    ExFormat->setObjectName("ExFormat");
    ExFormat->setGeometry(20, 20, 80, 140);
    formats = new QButtonGroup(this);
    ExBMP = radio(ExFormat, formats, "ExBMP", "BMP", bmp_button, 20);
    ExEPS = radio(ExFormat, formats, "ExEPS", "EPS", eps_button, 42);
    ExPNG = radio(ExFormat, formats, "ExPNG", "PNG", png_button, 64);
    ExPPM = radio(ExFormat, formats, "ExPPM", "PPM", ppm_button, 86);
    ExXPM = radio(ExFormat, formats, "ExXPM", "XPM", xpm_button, 108);

    ExPen = new QGroupBox("Pen", this);
    ExPen->setObjectName("ExPen");
    ExPen->setGeometry(320, 20, 90, 120);
    pens = new QButtonGroup(this);
    Ex000 = radio(ExPen, pens, "Ex000", "thin", 0, 20);
    Ex001 = radio(ExPen, pens, "Ex001", "0.001", 1, 44);
    Ex002 = radio(ExPen, pens, "Ex002", "0.002", 2, 68);
    Ex003 = radio(ExPen, pens, "Ex003", "0.003", 3, 92);

    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Slider1, &QSlider::valueChanged, this, &ExDialog::newsize);
    connect(formats, &QButtonGroup::idClicked, this, &ExDialog::newfmt);
    connect(pens, &QButtonGroup::idClicked, this, &ExDialog::newpen);

    // On first use no format is chosen, so PNG is taken. newsize is called directly because
    // setValue signals only when the slider's value changes. newfmt also hides the size controls
    // when the stored format is EPS.
    export_settings &choice = export_choices();
    if (choice.format_index < 0) choice.format_index = png_button;
    newsize(choice.width);
    newpen(choice.pen);
    Slider1->setValue(choice.width);
    newfmt(choice.format_index);
}

ExDialog::~ExDialog() = default;

void ExDialog::newsize(int value) {
    export_settings &choice = export_choices();
    // Rounds up to a multiple of 64: 1000 gives 1063 / 64 = 16, so 1024, while 0 is first raised
    // to 1 and gives 64. The slider itself is not moved to the rounded width.
    int32_t width = (std::max(value, 1) + 63) / 64 * 64;
    choice.width = width;
    // Exactly three quarters, since the width is a multiple of 64: 1024 gives 16 * 48 = 768.
    choice.height = width / 64 * 48;
    ExWide->display(choice.width);
    ExHigh->display(choice.height);
}

void ExDialog::newfmt(int id) {
    export_settings &choice = export_choices();
    choice.format_index = id;
    // The format code is not the button id: PNG is button 2 but code 1, and EPS is button 1 but
    // code 5.
    switch (id) {
    case bmp_button:
        choice.format_code = 0;
        choice.extension = ".bmp";
        break;
    case eps_button:
        choice.format_code = 5;
        choice.extension = ".eps";
        break;
    case png_button:
        choice.format_code = 1;
        choice.extension = ".png";
        break;
    case ppm_button:
        choice.format_code = 2;
        choice.extension = ".ppm";
        break;
    case xpm_button:
        choice.format_code = 3;
        choice.extension = ".xpm";
        break;
    default:
        break;
    }
    // Needed when the constructor calls this slot; setChecked does not emit idClicked, so the slot
    // is not entered again.
    if (QAbstractButton *button = formats->button(id)) button->setChecked(true);
    // An EPS picture has a page of its own size.
    bool sized = id != eps_button;
    Slider1->setVisible(sized);
    ExSize->setVisible(sized);
}

// The button ids 0 to 3 are themselves the pen values, so no mapping is needed.
void ExDialog::newpen(int id) {
    export_choices().pen = id;
    if (QAbstractButton *button = pens->button(id)) button->setChecked(true);
}
