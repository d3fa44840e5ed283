// The export dialog: its sizes, its formats and the choices it keeps for the next export.
#include "gui/plotwindows/exdialog.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLCDNumber>
#include <QRadioButton>
#include <QSlider>
#include <string>

TEST(ExportDialog, TheFirstDialogProposesPng1024By768AndPen1) {
    // export_choices() refers to state that outlives every dialog, so the defaults are put back
    // first. Otherwise a format, width or pen left by an earlier test would be what this dialog
    // opens with.
    export_choices() = export_settings();
    ExDialog dialog(nullptr);
    EXPECT_EQ(dialog.objectName(), "Export");
    EXPECT_EQ(dialog.windowTitle(), "Graphic Export");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(432, 240));
    EXPECT_TRUE(dialog.ExPNG->isChecked());
    EXPECT_TRUE(dialog.Ex001->isChecked());
    EXPECT_EQ(dialog.Slider1->value(), 1024);
    EXPECT_EQ(dialog.ExWide->intValue(), 1024);
    EXPECT_EQ(dialog.ExHigh->intValue(), 768);
    const export_settings &choice = export_choices();
    EXPECT_EQ(choice.format_index, ExDialog::png_button);
    EXPECT_EQ(choice.format_code, 1);
    EXPECT_EQ(std::string(choice.extension), ".png");
    EXPECT_EQ(choice.pen, 1);
}

TEST(ExportDialog, WidthsGoUpToMultiplesOf64) {
    export_choices() = export_settings();
    ExDialog dialog(nullptr);
    struct size_case {
        int value, width, height;
    };
    // 1025 is one past 16 * 64, so it goes up to 17 * 64 = 1088, and the height is 3/4 of that,
    // 816. A multiple such as 64 or 7232 stays as it is, and 0 gives one whole step of 64, not an
    // empty picture.
    for (const size_case &c :
         {size_case{1000, 1024, 768}, size_case{1025, 1088, 816}, size_case{0, 64, 48},
          size_case{64, 64, 48}, size_case{7232, 7232, 5424}}) {
        dialog.newsize(c.value);
        EXPECT_EQ(export_choices().width, c.width) << c.value;
        EXPECT_EQ(export_choices().height, c.height) << c.value;
        EXPECT_EQ(dialog.ExWide->intValue(), c.width) << c.value;
        EXPECT_EQ(dialog.ExHigh->intValue(), c.height) << c.value;
    }
}

TEST(ExportDialog, FormatsSetTheirCodeAndExtensionAndEpsHidesTheSize) {
    export_choices() = export_settings();
    ExDialog dialog(nullptr);
    struct format_case {
        QRadioButton *button;
        int32_t code;
        const char *extension;
    };
    // PNG is already checked in a fresh dialog, so it comes last, when its click is a real change.
    // PPM follows EPS to check that the slider and the size box come back.
    for (const format_case &c :
         {format_case{dialog.ExBMP, 0, ".bmp"}, format_case{dialog.ExEPS, 5, ".eps"},
          format_case{dialog.ExPPM, 2, ".ppm"}, format_case{dialog.ExXPM, 3, ".xpm"},
          format_case{dialog.ExPNG, 1, ".png"}}) {
        c.button->click();
        EXPECT_EQ(export_choices().format_code, c.code) << c.extension;
        EXPECT_EQ(std::string(export_choices().extension), c.extension);
        bool eps = c.code == 5;
        // The dialog is never shown, so isVisible() would be false for every format; isHidden()
        // tells only whether the control itself was hidden.
        EXPECT_EQ(dialog.Slider1->isHidden(), eps) << c.extension;
        EXPECT_EQ(dialog.ExSize->isHidden(), eps) << c.extension;
    }
    dialog.Ex003->click();
    EXPECT_EQ(export_choices().pen, 3);
    // The next dialog starts from the last choices.
    dialog.ExEPS->click();
    // The first dialog is still open and its slider is hidden, yet the width is kept at once: 2000
    // goes up to 32 * 64 = 2048.
    dialog.Slider1->setValue(2000);
    ExDialog next(nullptr);
    EXPECT_TRUE(next.ExEPS->isChecked());
    EXPECT_TRUE(next.Ex003->isChecked());
    EXPECT_TRUE(next.ExSize->isHidden());
    EXPECT_EQ(next.ExWide->intValue(), 2048);
}
