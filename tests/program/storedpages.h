#pragma once
// The pages a silent run stored in its plot file, read back for the tests that look at a run's
// pictures: the groups as the viewer steps through them, the last group's pages (the run's
// final pictures) and the texts a page's list writes, each where it stands.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedplot.h"

namespace run_test {

// A page of the file: its caption and its three lists (0 the page's labels, 1 the plot, 2 its
// legend), each holding the stored picture as the one to replay.
struct stored_page {
    std::string caption;
    std::unique_ptr<drawlist> lists[3];
};

// Reads the file's header, then its groups in order, handing each whole group's record and
// pages to take(const storedgrouprec &, std::vector<stored_page> &). A group whose end is not
// 0 is not handed on and ends the reading, as it ends the viewer's. A file that cannot be
// opened hands on nothing and leaves the header as it was; a damaged one throws the readers'
// errors.
template <typename Take>
void read_groups(const std::string &path, storedheaderrec &header, Take take) {
    bfilio in;
    if (!in.openget(1 << 16, path.c_str())) return;
    storedplot::read_header(in, header);
    storedgrouprec group;
    while (storedplot::read_group(in, header, group)) {
        std::vector<stored_page> pages;
        for (int32_t k = 0; k < group.plots; ++k) {
            storedplotrec plot;
            storedplot::read_plot(in, plot);
            stored_page page;
            page.caption = plot.caption.text ? plot.caption.text : "";
            for (uint32_t l = 0; l < 3; ++l) {
                page.lists[l] = std::make_unique<drawlist>();
                drawlist::read_stored(page.lists[l].get(), in, uint32_t(plot.position) * 4 + l);
                page.lists[l]->swap();
            }
            pages.push_back(std::move(page));
        }
        if (!storedplot::read_group_end(in)) break;
        take(group, pages);
    }
    in.closeget();
}

// The pages of the file's last whole group; none when the file cannot be opened or holds no
// group.
inline std::vector<stored_page> last_pages(const std::string &path) {
    std::vector<stored_page> last;
    storedheaderrec header;
    read_groups(path, header, [&](const storedgrouprec &, std::vector<stored_page> &pages) {
        last = std::move(pages);
    });
    return last;
}

// A text of a list and the point it is written at: that of the move before it (0, 0 when
// none came before).
struct placed_text {
    float u = 0, v = 0;
    std::string text;
};

// The texts of a list's picture in the order it writes them.
inline std::vector<placed_text> placed_texts(drawlist &list) {
    std::vector<placed_text> texts;
    if (!list.start_display()) return texts;
    float u = 0, v = 0;
    for (;;) {
        int32_t count = 0;
        const uint32_t opcode = list.next_item(count);
        if (opcode == DLend) break;
        if (opcode == DLprint) {
            bstring text;
            list.read_text(text, count);
            texts.push_back({u, v, text.text ? text.text : ""});
            continue;
        }
        if (opcode == DLmove && count == 2) {
            u = list.next_float();
            v = list.next_float();
            continue;
        }
        for (int32_t i = 0; i < count; ++i)
            list.next_word();
    }
    return texts;
}

} // namespace run_test
