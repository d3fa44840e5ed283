/*
 * Defines the program's identity texts and fills them in one pass. The plain parts come first, and
 * the composite lines are then joined from them, so a part has to be set before a line that uses
 * it.
 */
#include "run/identity.h"

namespace identity {
bstring version;
bstring product;
bstring name_and_version;
bstring build_line;
bstring version_line;
bstring full_version_line;
bstring tagline;
bstring notice_line;
bstring web_address;
bstring script_extension;
bstring dxf_extension;
bstring plot_extension[4];
bstring log_extension;
int32_t major_version = 0;
} // namespace identity

void set_version_strings(const char *build_time, const char *build_date) {
    using namespace identity;
    // A null time or date becomes empty text; the joined lines keep their spacing.
    const char *time = build_time ? build_time : "";
    const char *date = build_date ? build_date : "";
    version.assign_concat("6.36", "s");
    // Not derived from the version text: a change of "6.36" to another major number needs this
    // changed too.
    major_version = 6;
    product.assign("Tervane");
    tagline.assign("Partial differential equations by finite elements");
    notice_line.assign("Copyright (c) the Tervane developers");
    web_address.assign("tervane.example.org");
    script_extension.assign(".pde");
    dxf_extension.assign(".dxf");
    plot_extension[0].assign(".pg3");
    plot_extension[1].assign(".pg4");
    plot_extension[2].assign(".pg5");
    plot_extension[3].assign(".pg6");
    log_extension.assign(".log");
    // Taken before the platform mark is added: the stored-plot header and the About box
    // show the version without it.
    name_and_version.assign_concat(product.text, " ", version.text);
    version.append("/OSX");
    build_line.assign_concat(" OSX  ", time, "  ", date);
    version_line.assign_concat("Version ", version.text, "  ", time, " ", date);
    // Reads version_line, so it must follow it; the result starts "Tervane Version 6.36s/OSX".
    full_version_line.assign_concat(product.text, " ", version_line.text);
}
