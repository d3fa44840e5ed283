#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "gui/guistart.h"
#include "run/trvnmain.h"

int main(int argc, char **argv) {
    // This thread is the GUI thread: operations that may run anywhere compare against it.
    gui_slot = 0;
    traced trace("MAIN");
    install_shell();
    return trvnmain(argc, argv, __TIME__, __DATE__);
}
