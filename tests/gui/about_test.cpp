/*
 * Builds an About box inside a plain parent window and checks its label texts and geometry, then
 * its position before and after the window is resized, and that a click hides it.
 */
#include "gui/about.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "gui_fixture.h"
#include "run/identity.h"

namespace {

TEST(AboutTest, LabelsComeFromTheIdentityStrings) {
    set_version_strings("10:00:00", "Dec 12 2026");
    QWidget window;
    window.resize(800, 600);
    About box(&window, "About", 480, 200);
    EXPECT_EQ(box.objectName(), "About");
    EXPECT_EQ(box.codelabel->text(), "Tervane 6.36s");
    EXPECT_EQ(box.codedate->text(), " OSX  10:00:00  Dec 12 2026");
    EXPECT_EQ(box.weblink->objectName(), "weblink");
    // Centred, ten pixels to the right; the top a fraction of the box height.
    EXPECT_EQ(box.codelabel->geometry(), QRect((480 - 300) / 2 + 10, 20, 300, 45));
    // With a box height of 200, the top of 100 is half and the 20 above a tenth.
    EXPECT_EQ(box.blurbstring->geometry(), QRect((480 - 420) / 2 + 10, 100, 420, 20));
    EXPECT_EQ(box.glogo->geometry(), QRect(20, 14, 80, 78));
    EXPECT_EQ(box.codelabel->font().pixelSize(), 36);
}

TEST(AboutTest, TheBoxStaysCentredAndAClickHidesIt) {
    QWidget window;
    window.resize(800, 600);
    About box(&window, "About", 480, 200);
    // Half the space left over: (800 - 480) / 2 = 160 and (600 - 200) / 2 = 200.
    EXPECT_EQ(box.pos(), QPoint(160, 200));
    window.resize(1000, 700);
    box.recenter();
    EXPECT_EQ(box.pos(), QPoint(260, 250));
    // A child widget counts as visible only while its parent is shown; without this the final
    // check would pass even if the click did nothing.
    window.show();
    box.show();
    press(&box);
    EXPECT_FALSE(box.isVisible());
}

} // namespace
