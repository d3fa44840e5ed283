#pragma once
// The desktop's main window shown, beside a folder of the test's own: the fixture of the tests
// that run scripts on pages and look at what the pages show. Every box a run opens is answered
// yes; the pages left open are closed before the window goes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "baselib/runtime/dialog.h"
#include "gui/dialoghandler.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"

class ShownWindowTest : public ::testing::Test {
protected:
    static int32_t answer_yes(int32_t, const DialogRequest &) { return 1; }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dialog_autoanswer = answer_yes;
        window = new MainWindow();
        window->resize(1100, 850);
        window->show();
    }
    void TearDown() override {
        while (pagestack->jobs)
            pagestack->GUIclosejob(pagestack->jobs);
        delete window;
        dialog_autoanswer = nullptr;
    }

    QTemporaryDir dir;
    MainWindow *window = nullptr;
};
