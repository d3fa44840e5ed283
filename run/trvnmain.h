#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"

// The process's user folder (the home folder + "tervane6user/") and the file named on the
// command line; kept by the main routine for the whole run.
extern bstring user_folder;
extern bstring command_file;

// The main routine: prepares the process, reads the command line and the preferences,
// starts the GUI, opens the named file and turns the GUI thread's loop until the user quits.
// Returns 0, 99 when a silent or minimised start names no existing file, or 1 when a run of
// a start that quits at the end (-Q, -S, -X) failed.
int32_t trvnmain(int32_t argc, char **argv, const char *build_time, const char *build_date);

namespace process {
// True once the GUI's application object exists: before it no box can be shown, and
// messages are only lines of the log.
bool gui_started();
// Elapsed time as "h:mm:ss", or "m:ss" under an hour.
void format_hms(bstring &text, uint32_t seconds);
// Finds the smallest power of two that still changes 1 when added, and writes twice it to the
// process's debug log.
void fp_precision();
} // namespace process
