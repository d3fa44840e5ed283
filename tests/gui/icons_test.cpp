// The pictures of the commands: each at its size, showing its role, with a pale grey copy for
// the disabled look; the main window's actions, its Stop button and its own icon use them.
#include "gui/icons.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QToolButton>
#include <functional>
#include <string>

#include "gui/mainwindow.h"

namespace {

// Every picture is brought to one pixel format first, since QImage's == tells images of unlike
// formats apart even where they look the same.
QImage image_of(const QPixmap &pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The pixels of the picture, opaque ones only, for which the test holds.
int count(const QImage &image, const std::function<bool(const QColor &)> &test) {
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only nearly opaque pixels count, so the half-transparent rim of a smoothed shape
            // cannot tip a result; a pixel of alpha 200 itself is left out.
            if (c.alpha() > 200 && test(c)) ++found;
        }
    return found;
}

// Holds only for alpha 0, not for a faint pixel. Columns and rows count from 0 at the top left, so
// (15, 1) in the 16 by 13 folder is the right edge of the second row.
bool transparent_at(const QImage &image, int x, int y) {
    return image.pixelColor(x, y).alpha() == 0;
}

// All three channels must be high, so a cream such as (255, 255, 200) is not white here.
const auto white = [](const QColor &c) {
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
};
const auto red = [](const QColor &c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
const auto green = [](const QColor &c) {
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
};
// The margin over green is smaller than that over red, so that lighter blues count too: (0, 120,
// 200) passes, as 200 is above 60 and above 140.
const auto blue = [](const QColor &c) {
    return c.blue() > c.red() + 60 && c.blue() > c.green() + 20;
};
// Green may be lower than red, which lets orange shades such as (230, 170, 60) count as yellow.
const auto yellow = [](const QColor &c) {
    return c.red() > 200 && c.green() > 150 && c.blue() < 130;
};
// A very dark blue such as (0, 0, 80) is both dark and blue, so in the monitor's case one pixel
// may count for both tests.
const auto dark = [](const QColor &c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; };

// Each picture at the size of its role, with what shows the role.
TEST(IconsTest, EachPictureShowsItsRoleAtItsSize) {
    // One row of the table: shows gets the coloured picture as an ARGB32 image, and what names the
    // row in a failure.
    struct picture_case {
        picture which;
        int width, height;
        std::function<bool(const QImage &)> shows;
        const char *what;
    };
    const picture_case cases[] = {
        {picture::blank_page, 16, 16,
         [](const QImage &i) { return count(i, white) > 60 && transparent_at(i, 0, 8); },
         "a white page"},
        {picture::open_folder, 16, 13,
         [](const QImage &i) { return count(i, yellow) > 60 && transparent_at(i, 15, 1); },
         "a yellow folder"},
        {picture::floppy_disk, 14, 14,
         [](const QImage &i) { return count(i, blue) > 40 && count(i, white) > 20; },
         "a blue disk with its label"},
        {picture::printer, 16, 14,
         [](const QImage &i) { return count(i, white) > 30 && count(i, green) > 0; },
         "a printer with paper"},
        {picture::bolt, 16, 16,
         [](const QImage &i) { return count(i, yellow) > 20 && transparent_at(i, 0, 15); },
         "a yellow bolt"},
        {picture::editor, 16, 16,
         [](const QImage &i) { return count(i, green) > 10 && count(i, white) > 30; },
         "a page with a green pencil"},
        {picture::monitor, 16, 16,
         [](const QImage &i) { return count(i, blue) > 40 && count(i, dark) > 20; },
         "a monitor with its screen"},
        {picture::domain_box, 16, 16,
         [](const QImage &i) { return count(i, blue) > 20 && transparent_at(i, 6, 10); },
         "a box in outline"},
        {picture::stop, 22, 20,
         [](const QImage &i) { return count(i, red) > 120 && white(i.pixelColor(11, 10)); },
         "a red disc with a white X"},
        {picture::help, 32, 32,
         [](const QImage &i) {
             // Blue is left unchecked here, so that a tinted bubble passes as well as a pure white
             // one.
             const auto pale = [](const QColor &c) { return c.red() > 240 && c.green() > 240; };
             return count(i, blue) > 15 && count(i, pale) > 200 && transparent_at(i, 31, 31);
         },
         "a bubble with a question mark"},
        {picture::application, 32, 32,
         [](const QImage &i) { return count(i, red) > 10 && count(i, blue) > 10; },
         "the program's picture"},
    };
    for (const picture_case &c : cases) {
        SCOPED_TRACE(c.what);
        const QPixmap coloured = picture_of(c.which);
        EXPECT_EQ(coloured.size(), QSize(c.width, c.height));
        const QImage image = image_of(coloured);
        EXPECT_TRUE(c.shows(image));
        // The disabled look: the same shape in pale greys, so that a disabled Stop does not
        // read as a dark grey disc of its own.
        const QImage grey = image_of(grey_copy(coloured));
        // Fatal on a mismatch, because the loops below read the coloured image at the grey one's
        // coordinates.
        ASSERT_EQ(grey.size(), image.size());
        long long sum = 0;
        int opaque = 0;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x) {
                const QColor g = grey.pixelColor(x, y);
                EXPECT_EQ(g.alpha(), image.pixelColor(x, y).alpha());
                EXPECT_TRUE(g.red() == g.green() && g.green() == g.blue());
                // The mean is taken over what the eye sees: a transparent pixel's stored grey does
                // not show and would distort it.
                if (g.alpha() > 200) {
                    sum += g.red();
                    ++opaque;
                }
            }
        // Guards the division below against a picture without an opaque pixel.
        ASSERT_GT(opaque, 0);
        // The division drops the fraction: over 100 pixels a sum of 15100 gives 151 and passes,
        // while 15099 gives 150 and fails.
        EXPECT_GT(sum / opaque, 150);
    }
}

// The window's actions show those pictures, coloured while they can be used and grey while
// they cannot; the Stop button and the window carry theirs.
TEST(IconsTest, TheMainWindowShowsThePicturesOfItsCommands) {
    MainWindow window;
    struct action_case {
        QAction *action;
        picture which;
    } cases[] = {
        {window.newfile_action, picture::blank_page},
        {window.openfile_action, picture::open_folder},
        {window.savefile_action, picture::floppy_disk},
        {window.print_action, picture::printer},
        {window.run_action, picture::bolt},
        {window.modify_action, picture::editor},
        {window.show_action, picture::monitor},
        {window.domain_action, picture::domain_box},
        {window.help_action, picture::help},
    };
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.action->text().toStdString());
        // The icon is asked for its pixmap at the picture's own size, so that no scaling blurs the
        // pixel by pixel comparison.
        const QPixmap expected = picture_of(c.which);
        const QIcon icon = c.action->icon();
        EXPECT_EQ(image_of(icon.pixmap(expected.size())), image_of(expected));
        // For an icon without a pixmap of its own for the disabled mode, Qt derives one by the
        // style; equality with grey_copy shows that the pale copy was given to the icon.
        EXPECT_EQ(image_of(icon.pixmap(expected.size(), QIcon::Disabled)),
                  image_of(grey_copy(expected)));
    }
    const QPixmap stop = picture_of(picture::stop);
    EXPECT_EQ(image_of(window.stop_button->icon().pixmap(stop.size())), image_of(stop));
    // 32 by 32 is the size the table above expects of the application picture, so this too
    // compares without scaling.
    EXPECT_EQ(image_of(window.windowIcon().pixmap(QSize(32, 32))),
              image_of(picture_of(picture::application)));
}

} // namespace
