#include "graphics/plotstyle.h"

void plotstyle::init(int32_t) {
    frames = 0;
    textsize[0] = 40;
    textsize[1] = 45;
    font = 0;
}

void plotstyle::set_frames(int32_t n) {
    frames = n;
}

void plotstyle::set_textsize(int32_t a, int32_t b) {
    textsize[0] = a > 0 ? a : 40;
    textsize[1] = b > 0 ? b : 45;
}

void plotstyle::set_font(int32_t n) {
    font = n;
}
