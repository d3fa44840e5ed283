#pragma once
#include <cstdint>

class bstring;

// The process-wide settings of the command line. They are written only while the command
// line is read, before any other thread exists, and only read afterwards, so they take no
// lock. The silent switch (-S) is `silentmode` of baselib/runtime/dialog.h.
namespace cmdline {
extern uint8_t named_file;  // a file name or -R: open the named file
extern uint8_t run;         // -R, -Q, -S: run the opened script; -E clears it
extern uint8_t view;        // -V or a stored-plot name: open it as a stored-plot page
extern uint8_t dxf;         // -D: the name is a drawing to convert into a script
extern uint8_t minimised;   // -M, -Q, -S: the main window starts minimised
extern uint8_t quit_at_end; // -X, -Q, -S: the process quits when the run or batch ends
extern uint8_t parse_only;  // -P: runs stop after the parse
extern uint8_t html_dump;   // -H: the next loaded script is also written as HTML
extern int32_t tab_width;   // -U: tabs in the editor expand to this width; 0 none
extern int32_t threads;     // -T: overrides the preferences' thread count when above 0
extern int32_t fault_rate;  // -B: faults injected per 256 assemblies and time steps

// Set while the main loop turns; the close-all task clears it once every page has closed.
// GUI thread only.
extern uint8_t running;
} // namespace cmdline

namespace ccontrol {
// Reads the arguments after the program's name into the settings above and the file name;
// returns the file name's length (0 when none was given).
uint16_t get_params(bstring &file_name, int32_t argc, char **argv);
} // namespace ccontrol
