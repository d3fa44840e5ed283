#include "graphics/textwidth.h"

#include <cstdint>

// The width of a text in ems of a proportional sans-serif type, taken on the wide side of the
// common ones: the pages are replayed in whatever type the machine gives for their family, at
// sizes rounded to whole pixels. The widths of the printable characters, in thousandths of an
// em, are those of the widest of the common types; a character past them counts as a capital.
double text_ems(const char *text) {
    static constexpr uint16_t widths[95] = {
        318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337, // ' '../
        636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531, // 0..?
        1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787, // @..O
        603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500, // P.._
        500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612, // `..o
        635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838};     // p..~
    double ems = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); c && *c; ++c) {
        if (*c < ' ') continue;
        ems += *c <= '~' ? widths[*c - ' '] / 1000.0 : 0.8;
    }
    return ems;
}

std::string shortened_to_ems(const std::string &text, double room) {
    if (text_ems(text.c_str()) <= room) return text;
    const double limit = room - text_ems("...");
    size_t keep = 0;
    for (double taken = 0; keep < text.size(); ++keep) {
        const char one[2] = {text[keep], 0};
        taken += text_ems(one);
        if (taken > limit) break;
    }
    while (keep > 0 && text[keep - 1] == ' ')
        --keep;
    return text.substr(0, keep) + "...";
}
