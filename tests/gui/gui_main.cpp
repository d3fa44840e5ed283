#include <gtest/gtest.h>

#include <QApplication>

#include "gui/guistart.h"

// One application object for every GUI test, on the offscreen platform unless the
// environment names another.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_shell();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
