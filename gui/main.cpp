#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/guistart.h"
#include "gui/mainwindow.h"
#include "run/trvnmain.h"

int main(int argc, char **argv) {
    // This thread is the GUI thread: operations that may run anywhere compare against it.
    gui_slot = 0;
    traced trace("MAIN");
    install_shell();
    int32_t code = trvnmain(argc, argv, __TIME__, __DATE__);
    end_gui();
    return code;
}
