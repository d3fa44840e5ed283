#include "run/trvnmain.h"

bstring user_folder;
bstring command_file;
