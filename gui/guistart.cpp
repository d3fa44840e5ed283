#include "gui/guistart.h"

void install_shell() {}
