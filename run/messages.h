#pragma once
#include <cstdint>

// The messages of start-up and the task queue: a "%s: %s\n" line on the calling thread's
// log stream (no title gives an empty one).
void show_info(const char *title, const char *text);
void show_warning(const char *title, const char *text);
void show_error(const char *title, const char *text);

// The silent switch (-S): no boxes, every message a text line.
void set_silent(uint8_t on);
uint8_t silent();
