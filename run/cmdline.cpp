#include "run/cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"

namespace cmdline {
uint8_t named_file = 0;
uint8_t run = 0;
uint8_t view = 0;
uint8_t dxf = 0;
uint8_t minimised = 0;
uint8_t quit_at_end = 0;
uint8_t parse_only = 0;
uint8_t html_dump = 0;
int32_t tab_width = 0;
int32_t threads = 0;
int32_t fault_rate = 0;
uint8_t running = 0;
} // namespace cmdline

namespace {

// A number operand as "%d" reads it; a missing or unreadable one leaves the setting alone,
// and one beyond the 32-bit range is held at its end.
void read_number(const char *operand, int32_t &setting) {
    char *end = nullptr;
    long long value = strtoll(operand, &end, 10);
    if (end == operand) return;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    setting = static_cast<int32_t>(value);
}

bool names_stored_plot(const bstring &name) {
    bstring lower(name);
    lower.lower();
    for (const char *ext : {".pg6", ".pg5", ".pg4", ".pg3", ".pgx"})
        if (lower.find(ext) > 0) return true;
    return false;
}

// Returns false for a letter outside the switch table.
bool apply_switch(char letter, const char *operand, bool bare) {
    using namespace cmdline;
    switch (letter) {
    case 'B':
        read_number(operand, fault_rate);
        return true;
    case 'D':
        dxf = 1;
        return true;
    case 'E':
        run = 0;
        return true;
    case 'H':
        html_dump = 1;
        return true;
    case 'M':
        minimised = 1;
        return true;
    case 'P':
        if (bare) parse_only = 1;
        return true;
    case 'Q':
        minimised = 1;
        run = 1;
        quit_at_end = 1;
        return true;
    case 'R':
        named_file = 1;
        run = 1;
        return true;
    case 'S':
        minimised = 1;
        run = 1;
        quit_at_end = 1;
        silentmode = true;
        return true;
    case 'T':
        read_number(operand, threads);
        return true;
    case 'U':
        tab_width = 0;
        read_number(operand, tab_width);
        if (tab_width == 0) tab_width = 4;
        return true;
    case 'V':
        view = 1;
        return true;
    case 'W':
    case 'X':
    case 'Y':
    case 'Z':
        if (letter == 'X') quit_at_end = 1;
        return true;
    default:
        return false;
    }
}

} // namespace

uint16_t ccontrol::get_params(bstring &file_name, int32_t argc, char **argv) {
    traced trace("ccontrol::get_params");
    using namespace cmdline;
    named_file = run = view = minimised = quit_at_end = parse_only = html_dump = 0;
    silentmode = false;
    file_name.assign("");
    for (int32_t i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) continue;
        if (arg[0] == '-') {
            if (arg[1] == 0) continue;
            char letter = static_cast<char>(toupper(static_cast<unsigned char>(arg[1])));
            // Read before the GUI exists: the report is a line of the log.
            if (!apply_switch(letter, arg + 2, arg[2] == 0))
                Dialog::log_line("Tervane", "Invalid Switch");
            continue;
        }
        // A name no string can hold names no file either; cut, it is reported as missing
        // instead of ending the program. The room left takes an extension.
        size_t length = strlen(arg);
        size_t longest = bstring::max_length - 4;
        file_name.assign(arg, static_cast<int32_t>(length < longest ? length : longest));
        named_file = 1;
        if (names_stored_plot(file_name)) view = 1;
    }
    return file_name.length;
}
