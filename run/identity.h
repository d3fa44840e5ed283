#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"

// Who the program is: its name, version and build, its file extensions and its maker's
// texts. Set once by set_version_strings before the GUI starts; read by the About box, the
// dialog captions, the run log's banner and the stored-plot header.
namespace identity {
extern bstring version;           // "6.36s/OSX"
extern bstring product;           // "Tervane"
extern bstring name_and_version;  // "Tervane 6.36s"
extern bstring build_line;        // " OSX  <time>  <date>"
extern bstring version_line;      // "Version 6.36s/OSX  <time> <date>"
extern bstring full_version_line; // "Tervane Version ...": the banner of every run log
extern bstring tagline;
extern bstring notice_line; // the rest of the debug file's run header
extern bstring web_address;
extern bstring script_extension;  // ".pde"
extern bstring dxf_extension;     // ".dxf"
extern bstring plot_extension[4]; // ".pg3", ".pg4", ".pg5", ".pg6"
extern bstring log_extension;     // ".log"
extern int32_t major_version;     // 6
} // namespace identity

// Fills the identity strings; called once by the main routine with the build's time and date.
void set_version_strings(const char *build_time, const char *build_date);
