#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"

// The user's preferences, kept in the user folder's "tervane6.ini". One global record,
// filled at start-up and written back whole at exit and whenever a value must persist at once.
struct configrec {
    uint8_t finish_notice = 0; // the note on FINISH has been shown
    uint8_t scalar_notice = 0; // the note on SCALAR has been shown
    uint8_t update_check = 1;
    uint8_t use_proxy_addr = 0;
    uint8_t use_proxy_pass = 0;
    int32_t threads = 1; // worker threads of every new run
    bstring path;        // the file's full path
    bstring folder;      // where the open and new-file dialogs start
    bstring proxy_addr;
    bstring proxy_port;
    bstring proxy_user;
    bstring proxy_pass; // plain here, scrambled in the file
    bstring presets;    // read by the script reader ahead of every script
    bstring status_font;
    bstring edit_font;
    int32_t status_font_size = 0;
    int32_t status_font_weight = 0;
    int32_t status_font_italic = 0;
    int32_t edit_font_size = 0;
    int32_t edit_font_weight = 0;
    int32_t edit_font_italic = 0;
    uint8_t edit_colors_present = 0;
    uint8_t edit_colors[4][3] = {}; // red, green, blue of the editor's four syntax colours
    int32_t window[4] = {};         // x, y, width, height of the main window
    int32_t flags = 0;
    int32_t upcheck_date = 0; // plain here, masked in the file
};

// The process's preferences.
extern configrec preferences;

namespace config {
// Resets the record's flags, then reads the user folder's preferences file into it. A corrupt
// file is reported and written again at once from what was read before the fault.
void read_config(configrec &record);
// Writes the whole file from the record. The file is replaced in one step: a crash or a
// second writer never leaves a half-written file.
void write_config(configrec &record);

// The proxy password as the file holds it, and back.
void scramble(const bstring &password, bstring &stored);
void unscramble(const bstring &stored, bstring &password);

constexpr uint32_t date_mask = 0x5A3C96E1;
} // namespace config
