/*
 * Sends info, warning and error messages through one helper, so all three look alike in the log;
 * the silent flag is only kept here and does not change them.
 */
#include "run/messages.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"

namespace {
void line(const char *title, const char *text) {
    FILE *stream = current_context()->log;
    if (!stream) stream = stdout;
    fprintf(stream, "%s: %s\n", title ? title : "", text ? text : "");
    // Flushed at once, so a later crash cannot lose the message.
    fflush(stream);
}
} // namespace

void show_info(const char *title, const char *text) {
    line(title, text);
}
void show_warning(const char *title, const char *text) {
    line(title, text);
}
void show_error(const char *title, const char *text) {
    line(title, text);
}

namespace {
uint8_t silent_flag = 0;
}
void set_silent(uint8_t on) {
    silent_flag = on;
}
uint8_t silent() {
    return silent_flag;
}
