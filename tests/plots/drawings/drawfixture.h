#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "expr/evaluation/trvntls.h"
#include "fem/femfixture.h"
#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "plots/plotfixture.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/recordfixture.h"

namespace drawtest {

// A plot record of the kind on the problem's mesh, with its plot-mesh record; the solver
// thread's evaluator is bound to the problem.
struct plot_fixture {
    femtest::solver_record thread;
    recordtest::problem_fixture f;

    explicit plot_fixture(const char *folder = "") : f(2, 0, 0, 1, 1, folder) {
        trvnTLS::bind(trvnTLS::current(), &f.pd);
    }

    // A record of the kind whose plot-mesh record is a new one of the problem, sampled with
    // the count (0 for the plain copy of the cells).
    plotrec &record(int32_t kind, int32_t samples) {
        plotbase &b = recordtest::place(f);
        b.points[0] = samples;
        plotrec &r = f.record(kind);
        r.mesh_index = uint16_t(b.index);
        return r;
    }
    plotbase &base_of(const plotrec &r) { return f.pd.plot_bases[r.mesh_index]; }
    plotbasestate &state_of(const plotrec &r) { return plot::state_of(base_of(r)); }
};

// An item with what was in force when it was written: the line colour and, in frame
// coordinates, whether it lies inside the last clip window set.
struct drawn {
    plottest::list_item item;
    int32_t colour = -1;
    bool clipped = false;
};

inline std::vector<drawn> drawn_items(const drawing &picture, int32_t list) {
    std::vector<drawn> out;
    int32_t colour = -1;
    bool clipped = false;
    for (plottest::list_item &item : plottest::load_items(picture.pages->list(list))) {
        if (item.opcode == DLcolorop && !item.words.empty()) colour = int32_t(item.words[0] & 0xff);
        if (item.opcode == DLclipwin) clipped = true;
        if (item.opcode == DLunclip) clipped = false;
        out.push_back(drawn{std::move(item), colour, clipped});
    }
    return out;
}

inline std::string text_of(const plottest::list_item &item) {
    std::string text;
    for (uint32_t word : item.words) {
        char bytes[4];
        std::memcpy(bytes, &word, 4);
        for (char c : bytes)
            if (c) text.push_back(c);
    }
    return text;
}

// The world point of a frame point of the picture's window (no log axes).
inline dpoint world(const drawing &picture, float u, float v) {
    return dpoint{picture.origin_x + u * picture.span_x, picture.origin_y + v * picture.span_y};
}

// The two ends of a line item in world coordinates.
inline std::pair<dpoint, dpoint> line_ends(const drawing &picture, const plottest::list_item &l) {
    return {world(picture, l.at(0), l.at(1)), world(picture, l.at(2), l.at(3))};
}

} // namespace drawtest
