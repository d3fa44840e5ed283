#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/storedplot.h"

// Stored-plot files for the tests: the header and group records laid out as a run writes
// them, plots with their lists, and a reader of whole files into plain values.
namespace storedfile {

// The words of a list's load chain, in order.
inline std::vector<uint32_t> load_words(const drawlist &l) {
    std::vector<uint32_t> words;
    for (const dlblock *b = l.load_head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    return words;
}

// The words of a list's display chain, in order.
inline std::vector<uint32_t> display_words(const drawlist &l) {
    std::vector<uint32_t> words;
    for (const dlblock *b = l.display_head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    return words;
}

struct plot {
    storedplotrec record;
    std::vector<uint32_t> lists[3]; // the items of PlotList, GridList, LabelList
};

struct group {
    int32_t nodes = 1, cells = 0;
    double error = 0, time = 0;
    int32_t step = 0, clock = 0, stage = 0, grid = 0;
    std::vector<plot> plots;
    int32_t end = 0; // the group end word
};

struct file {
    std::string identity = "Tervane 6.36s";
    std::string heading = "heading";
    int32_t positions = 4, modes = 0, time_flag = 0, stages = 0;
    std::vector<group> groups;
};

inline void write_counted(bfilio &out, const std::string &text) {
    out.write_ushort(uint16_t(text.size()));
    out.write(text.data(), int32_t(text.size()));
}

inline void write_header(bfilio &out, const file &f) {
    write_counted(out, f.identity);
    write_counted(out, f.heading);
    out.write_ushort(uint16_t(f.positions));
    out.write_ushort(uint16_t(f.modes));
    out.write_ushort(uint16_t(f.time_flag));
    out.write_ushort(uint16_t(f.stages));
    out.write_ushort(0);
}

inline void write_group_record(bfilio &out, const group &g) {
    out.write_int(g.nodes);
    out.write_int(g.cells);
    out.write_double(g.error);
    out.write_double(g.time);
    out.write_int(g.step);
    out.write_int(g.clock);
    out.write_ushort(uint16_t(g.stage));
    out.write_ushort(uint16_t(g.grid));
    out.write_ushort(uint16_t(g.plots.size()));
    out.write_ushort(0);
}

// Fills a list's picture with the given words.
inline void show(drawlist &l, const std::vector<uint32_t> &words) {
    for (uint32_t w : words)
        l.put(w);
    l.swap();
}

// Writes the whole file; byte_order 1 writes it in the other order.
inline void write(const std::string &path, const file &f, int32_t byte_order = 0) {
    bfilio out;
    ASSERT_TRUE(out.openput(4096, path.c_str()));
    out.set_byte_order(byte_order);
    write_header(out, f);
    for (const group &g : f.groups) {
        write_group_record(out, g);
        for (const plot &p : g.plots) {
            storedplot::write_plot(out, p.record);
            PageList lists;
            for (int32_t i = 0; i < 3; ++i)
                show(*lists.list(i), p.lists[i]);
            lists.write_stored(out, p.record.position);
        }
        out.write_ushort(uint16_t(g.end));
    }
    out.closeput();
}

// Reads a file as a viewer does: header, then each group whole, its plots loaded into page
// lists and swapped in. Groups whose end is not 0 are left out and end the reading.
inline file read(const std::string &path) {
    file f;
    bfilio in;
    EXPECT_TRUE(in.openget(1 << 16, path.c_str()));
    storedheaderrec header;
    storedplot::read_header(in, header);
    f.identity = header.identity.text ? header.identity.text : "";
    f.heading = header.heading.text ? header.heading.text : "";
    f.positions = header.positions;
    f.modes = header.modes;
    f.time_flag = header.time_flag;
    f.stages = header.stages;
    storedgrouprec record;
    while (storedplot::read_group(in, header, record)) {
        group g;
        g.nodes = record.nodes;
        g.cells = record.cells;
        g.error = record.error;
        g.time = record.time;
        g.step = record.step;
        g.clock = record.clock;
        g.stage = record.stage;
        g.grid = record.grid;
        for (int32_t k = 0; k < record.plots; ++k) {
            plot p;
            storedplot::read_plot(in, p.record);
            PageList lists;
            lists.read_stored(in, p.record.position);
            lists.swap();
            for (int32_t i = 0; i < 3; ++i)
                p.lists[i] = display_words(*lists.list(i));
            g.plots.push_back(std::move(p));
        }
        if (!storedplot::read_group_end(in)) break;
        f.groups.push_back(std::move(g));
    }
    return f;
}

inline bool same_plot(const plot &a, const plot &b) {
    return a.record.position == b.record.position && a.record.plot_number == b.record.plot_number &&
           a.record.mode == b.record.mode && a.record.frame == b.record.frame &&
           std::strcmp(a.record.caption.text ? a.record.caption.text : "",
                       b.record.caption.text ? b.record.caption.text : "") == 0 &&
           a.lists[0] == b.lists[0] && a.lists[1] == b.lists[1] && a.lists[2] == b.lists[2];
}

inline bool same_group(const group &a, const group &b) {
    if (a.nodes != b.nodes || a.cells != b.cells || a.error != b.error || a.time != b.time ||
        a.step != b.step || a.clock != b.clock || a.stage != b.stage || a.grid != b.grid ||
        a.plots.size() != b.plots.size())
        return false;
    for (size_t i = 0; i < a.plots.size(); ++i)
        if (!same_plot(a.plots[i], b.plots[i])) return false;
    return true;
}

// A list of random items of every kind the writers make, through the writers themselves.
inline std::vector<uint32_t> random_items(std::mt19937 &random, int32_t items) {
    drawlist l;
    std::uniform_real_distribution<float> unit(0, 1);
    for (int32_t i = 0; i < items; ++i) {
        switch (random() % 9) {
        case 0:
            l.put_color(int32_t(random() % 115), 1 + int32_t(random() % 3), 0);
            break;
        case 1:
            l.put_move(unit(random), unit(random));
            break;
        case 2:
            l.put_draw(unit(random), unit(random));
            break;
        case 3: {
            std::string text;
            for (uint32_t n = 1 + random() % 40; n > 0; --n)
                text += char(' ' + random() % 95);
            l.put_text(text.c_str());
            break;
        }
        case 4: {
            spointvector points;
            for (uint32_t n = 1 + random() % 50; n > 0; --n)
                points.append(spoint{unit(random), unit(random)});
            l.put_poly(points, random() % 2 ? DLpoly : DLpolyfill);
            break;
        }
        case 5:
            l.put_rect(srect{unit(random), unit(random), unit(random), unit(random)}, DLrectfill);
            break;
        case 6:
            l.put_txfont(int32_t(random() % 3), 40, 0, int32_t(random() % 360));
            break;
        case 7:
            l.put_arcp(irect{1, 2, 300, 400}, 0.5f, 2.5f, DLarcp);
            break;
        default:
            l.put_line(spoint{0, 0}, spoint{unit(random), 0});
            break;
        }
    }
    return load_words(l);
}

// The kind and message of what f throws; kind 0 when it throws nothing. The report that an
// error prints on the console is kept out of the test's output.
template <typename F> rt_exception thrown(F f) {
    testing::internal::CaptureStdout();
    rt_exception caught;
    try {
        f();
    } catch (const rt_exception &e) {
        caught = e;
    }
    testing::internal::GetCapturedStdout();
    return caught;
}

inline std::string internal(const char *message) {
    return std::string("Error: ") + message + "\n" + internal_error_advice;
}

// The message of a file refused as damaged or of an unknown kind: no internal failure.
inline std::string refused(const char *message) {
    return std::string("Error: ") + message;
}

} // namespace storedfile
