#include <cstring>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/storedwords.h"

namespace {

constexpr uint32_t list_header = DLstartplot | 1u << 16;

// The argument counts that items of each known opcode can have. Unknown and reserved
// opcodes carry any count: their words are kept unread for the replayers to judge.
enum : int8_t { any_count = -1, point_pairs = -2, text_words = -3 };
constexpr int8_t argument_counts[DLlast + 1] = {
    0,           // DLend
    1,           // DLcolorop
    2,           // DLdot
    2,           // DLdotp
    2,           // DLmove
    2,           // DLmovep
    2,           // DLdraw
    2,           // DLdrawp
    4,           // DLline
    4,           // DLlinep
    4,           // DLrect
    4,           // DLrectp
    4,           // DLrectfill
    4,           // DLrectfillp
    4,           // DLellipse
    4,           // DLellipsep
    4,           // DLellipsefill
    4,           // DLellipsefillp
    6,           // DLarc
    6,           // DLarcp
    6,           // DLarcfill
    6,           // DLarcfillp
    point_pairs, // DLpoly
    point_pairs, // DLpolyp
    point_pairs, // DLpolyfill
    point_pairs, // DLpolyfillp
    3,           // DLflood
    3,           // DLfloodp
    any_count,   // DLgetimage
    any_count,   // DLputimage
    text_words,  // DLprint
    4,           // DLclipwin
    4,           // DLclipwinp
    0,           // DLunclip
    1,           // DLtxfont
    2,           // DLtxcenter
    1,           // DLtxcolor
    1,           // DLstartplot
    any_count,   // DLlast
};

constexpr uint32_t max_point_words = 2 * 16383;
constexpr uint32_t max_text_words = 64;

[[noreturn]] void garbled() {
    Thrower::refused_file("GARBLED PLOTFILE");
}

bool fits(uint32_t opcode, uint32_t count) {
    if (opcode > DLlast) return true;
    switch (argument_counts[opcode]) {
    case any_count:
        return true;
    case point_pairs:
        return count % 2 == 0 && count <= max_point_words;
    case text_words:
        return count >= 1 && count <= max_text_words;
    default:
        return count == uint32_t(argument_counts[opcode]);
    }
}

bool has_zero_byte(uint32_t word) {
    char bytes[4];
    memcpy(bytes, &word, 4);
    return memchr(bytes, 0, 4) != nullptr;
}

// Reads the items of a list record, after its header and id, up to its end word, handing
// each word to sink. False when the input ends first; an item that cannot be what its
// opcode says is garbled. Text words are kept in the order of their bytes in the file, so
// a file of the other byte order reads to the same characters.
template <class Sink> bool read_items(bfilio &in, Sink sink) {
    uint32_t word;
    for (;;) {
        if (!storedwords::read_word(in, word)) return false;
        uint32_t opcode = word & 0xffff;
        if (opcode == DLend) return true;
        uint32_t count = word >> 16;
        if (!fits(opcode, count)) garbled();
        sink(word);
        bool text = opcode == DLprint;
        for (uint32_t k = 0; k < count; ++k) {
            if (!storedwords::read_word(in, word)) return false;
            if (text && in.swap) word = storedwords::swapped(word);
            sink(word);
        }
        if (text && !has_zero_byte(word)) garbled();
    }
}

// The list record's header word and id. Only the opcode of the header word counts.
bool read_list_header(bfilio &in, uint32_t id) {
    uint32_t word, found;
    if (!storedwords::read_word(in, word)) return false;
    if ((word & 0xffff) != DLstartplot) trap_error("Bad View Header");
    if (!storedwords::read_word(in, found)) return false;
    if (found != id) trap_error("Bad View Header");
    return true;
}

} // namespace

void drawlist::write_stored(drawlist *list, bfilio &out, uint32_t id) {
    traced trace("drawlist::write_stored");
    storedwords::writer words(out);
    words.put(list_header);
    words.put(id);
    if (list && list->display_head) {
        if (list->busy) {
            words.flush();
            Thrower::internal_error("write busy drawlist!\n");
        }
        list->start_display();
        for (;;) {
            uint32_t word = list->next_word();
            uint32_t opcode = word & 0xffff;
            if (opcode == DLend) break;
            words.put(word);
            // Past the end of the chain the arguments read as 0, so the record stays whole.
            bool text = opcode == DLprint;
            for (uint32_t n = word >> 16; n > 0; --n)
                text ? words.put_bytes(list->next_word()) : words.put(list->next_word());
        }
    }
    words.put(DLend);
    words.flush();
}

void drawlist::read_stored(drawlist *list, bfilio &in, uint32_t id) {
    traced trace("drawlist::read_stored");
    if (!read_list_header(in, id)) garbled();
    if (!list) trap_error("Bad Drawlist");
    // On any failure the load chain is cut back to where it ended before.
    dlblock *tail = list->load_tail;
    uint16_t used = tail ? tail->windex : 0;
    int32_t blocks = list->load_blocks;
    try {
        if (!read_items(in, [list](uint32_t word) { list->put(word); })) garbled();
    } catch (...) {
        list->truncate_load(tail, used, blocks);
        throw;
    }
}

bool drawlist::skip_stored(bfilio &in, uint32_t id) {
    traced trace("drawlist::skip_stored");
    if (!read_list_header(in, id)) return false;
    return read_items(in, [](uint32_t) {});
}
