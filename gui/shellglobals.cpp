#include "gui/mainwindow.h"
#include "gui/pagestack.h"

// The shell's one main window and page stack, set by their constructors.
MainWindow *mainwindow = nullptr;
PageStack *pagestack = nullptr;
