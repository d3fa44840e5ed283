#include "graphics/storedplot.h"

#include <cctype>
#include <cstring>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedwords.h"

namespace {

constexpr int32_t newest_version = 6;

[[noreturn]] void garbled() {
    Thrower::refused_file("GARBLED PLOTFILE");
}

bool ended(const bfilio &in) {
    return in.state == bfilio::input_end;
}

// A u16 length and that many bytes. False when the input ends first.
bool read_counted(bfilio &in, bstring &text) {
    int32_t length = in.read_ushort();
    if (ended(in)) return false;
    if (length > bstring::max_length) garbled();
    text.resize(length, 0);
    return in.read(text.text, length) == length;
}

// k values of no meaning to this reader.
bool skip_extra(bfilio &in) {
    int32_t k = in.read_ushort();
    for (int32_t i = 0; i < k && !ended(in); ++i)
        in.read_ushort();
    return !ended(in);
}

bool read_plot_fields(bfilio &in, storedplotrec &plot) {
    plot.position = in.read_ushort();
    plot.plot_number = in.read_ushort();
    plot.mode = in.read_ushort();
    plot.frame = in.read_ushort();
    if (ended(in)) return false;
    return read_counted(in, plot.caption) && skip_extra(in);
}

// Back to an earlier offset; within the stream's buffer without reading it again, since a
// group is checked before it is loaded.
void go_back(bfilio &in, int64_t offset) {
    int64_t start = in.position - in.fill;
    if (in.state == bfilio::reading && offset >= start && offset <= in.position) {
        in.used = int32_t(offset - start);
        return;
    }
    in.seek(offset);
}

// Reads through the plots of a group and its end: true when the file holds them all.
bool group_complete(bfilio &in, const storedheaderrec &header, int32_t plots) {
    storedplotrec plot;
    for (int32_t p = 0; p < plots; ++p) {
        if (!read_plot_fields(in, plot)) return false;
        // The position chooses the pane the plot is shown in.
        if (plot.position < 1 || plot.position > header.positions) garbled();
        for (uint32_t i = 0; i < 3; ++i)
            if (!drawlist::skip_stored(in, uint32_t(plot.position) * 4 + i)) return false;
    }
    in.read_ushort();
    return !ended(in);
}

} // namespace

namespace storedplot {

bool major_version(const char *identity, int32_t &version) {
    if (!identity || strncmp(identity, "Tervane", 7) != 0) return false;
    const char *s = identity + 7;
    // The blank of the pattern takes any white space, or none; so does the number.
    while (isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    int64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s)
        if (value <= INT32_MAX) value = value * 10 + (*s - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    version = int32_t(negative ? -value : value);
    return true;
}

void read_header(bfilio &in, storedheaderrec &header) {
    traced trace("storedplot::read_header");
    // The identity is short: a length of 256 or more is one of the other byte order.
    in.set_byte_order(0);
    int32_t first = in.read_ushort();
    in.seek(0);
    in.set_byte_order(first >= 256 ? 1 : 0);

    header = storedheaderrec();
    // A file cut off inside its header holds no group; the reads past its end give 0.
    if (read_counted(in, header.identity)) read_counted(in, header.heading);
    header.positions = in.read_ushort();
    // The viewer makes a pane for every position before it reads a group. A run writes its
    // header with its first group, a few bytes per position at the least; a header that
    // claims more positions than its file holds bytes is no header a run wrote, and would
    // have the viewer build thousands of panes for nothing.
    if (!ended(in) && header.positions > in.file_bytes) garbled();
    header.modes = in.read_ushort();
    header.time_flag = in.read_ushort();
    header.stages = in.read_ushort();
    skip_extra(in);
    if (!major_version(header.identity.text, header.version)) header.version = 0;
    if (header.version > newest_version) Thrower::refused_file("Unsupported File Type");
}

bool read_group(bfilio &in, const storedheaderrec &header, storedgrouprec &group) {
    traced trace("storedplot::read_group");
    int64_t offset = in.tell();
    group = storedgrouprec();
    group.offset = offset;
    group.nodes = in.read_int();
    if (ended(in) || group.nodes < 1) return false;
    group.cells = in.read_int();
    group.error = in.read_double();
    group.time = in.read_double();
    group.step = in.read_int();
    group.clock = in.read_int();
    group.stage = in.read_ushort();
    group.grid = in.read_ushort();
    group.plots = in.read_ushort();
    if (!ended(in) && group.plots > header.positions) garbled();
    if (!ended(in)) skip_extra(in);
    int64_t body = in.tell();
    // A group is shown whole or not at all: one that the file ends inside is still being
    // written, and ends the data until it is complete.
    if (ended(in) || !group_complete(in, header, group.plots)) {
        go_back(in, offset);
        return false;
    }
    go_back(in, body);
    return true;
}

void read_plot(bfilio &in, storedplotrec &plot) {
    traced trace("storedplot::read_plot");
    if (!read_plot_fields(in, plot)) garbled();
}

void write_plot(bfilio &out, const storedplotrec &plot) {
    traced trace("storedplot::write_plot");
    out.write_ushort(uint16_t(plot.position));
    out.write_ushort(uint16_t(plot.plot_number));
    out.write_ushort(uint16_t(plot.mode));
    out.write_ushort(uint16_t(plot.frame));
    out.write_counted_string(plot.caption);
    out.write_ushort(0);
}

bool read_group_end(bfilio &in) {
    traced trace("storedplot::read_group_end");
    return in.read_ushort() == 0 && !ended(in);
}

int32_t read_file(bfilio &in, storedheaderrec &header, int32_t *whole_groups) {
    traced trace("storedplot::read_file");
    read_header(in, header);
    // A header the file ends inside is as damaged as a cut group. An empty file is what a run
    // leaves that ended before it set up its plots: it holds no group.
    if (ended(in) && in.file_bytes > 0) garbled();
    int32_t groups = 0;
    if (whole_groups) *whole_groups = 0;
    storedgrouprec group;
    bool whole = true;
    // Where the data after the last whole group starts.
    int64_t rest = in.tell();
    while (whole && read_group(in, header, group)) {
        for (int32_t k = 0; k < group.plots; ++k) {
            storedplotrec plot;
            read_plot(in, plot);
            if (plot.position < 1 || plot.position > header.positions) garbled();
            // Each list is loaded as a pane loads it, and let go again.
            for (uint32_t i = 0; i < 3; ++i) {
                drawlist scratch;
                drawlist::read_stored(&scratch, in, uint32_t(plot.position) * 4 + i);
            }
        }
        whole = read_group_end(in);
        if (!whole) break;
        ++groups;
        if (whole_groups) *whole_groups = groups;
        rest = in.tell();
    }
    // A finished file is header and whole groups to its last byte: anything after the data
    // (a group cut short, a group end that is not 0, a few bytes too short for a group record,
    // a group record of no nodes) is damage that the viewer would silently leave unshown. The
    // reads that found the end of the data may have taken such bytes: the test is where the
    // data ended, not where the reading stopped.
    if (!whole || rest < in.file_bytes) garbled();
    return groups;
}

} // namespace storedplot
