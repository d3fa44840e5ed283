/*
 * Collects the texts of a decoded drawing list in list order, each with its position, so that
 * tests can check both.
 */
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "fakegui.h"

// The texts of a list with the frame point each was written at: the last move before it.
namespace placedtexts {

struct placed {
    float u = 0, v = 0;
    std::string text;
};

inline std::string text_of(const fakegui::item &it) {
    std::string s;
    for (uint32_t w : it.args)
        for (int32_t k = 0; k < 4; ++k) {
            // Four characters to a word, lowest byte first: 0x00006948 gives "Hi".
            char c = char((w >> (8 * k)) & 0xff);
            if (c == 0) return s;
            s.push_back(c);
        }
    // Reached when the text fills its last word and no zero byte ends it.
    return s;
}

inline std::vector<placed> texts_of(const std::vector<fakegui::item> &items) {
    std::vector<placed> out;
    // A text before any move is placed at 0, 0.
    float u = 0, v = 0;
    for (const fakegui::item &it : items) {
        if (it.opcode == DLmove) {
            u = it.arg(0);
            v = it.arg(1);
        } else if (it.opcode == DLprint) {
            out.push_back({u, v, text_of(it)});
        }
    }
    return out;
}

inline std::vector<std::string> strings_of(const std::vector<placed> &texts) {
    std::vector<std::string> out;
    for (const placed &p : texts)
        out.push_back(p.text);
    return out;
}

} // namespace placedtexts
