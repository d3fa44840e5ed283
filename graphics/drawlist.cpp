/*
 * Stores drawing items as 32-bit words in two chains of blocks and reads them back. Each writer
 * announces with put_item how many argument words follow and must then append just that many,
 * since only this count tells a reader where the next item starts. The items wait in the load
 * chain until swap exchanges the chains or merge copies them across. A replay calls start_display,
 * then takes each item word and its arguments in the order they were written. While busy is set,
 * swap, merge and erase_load report an error, and erase_display does nothing.
 */
#include "graphics/drawlist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"

namespace {

// With its zero byte a text of 255 characters fills 64 words, the most that the stored-plot reader
// accepts.
constexpr int32_t max_text = 255;
// Two words a point make 32766 argument words, which fits the 16-bit count of an item word.
constexpr int32_t max_poly_points = 16383;

// Links the new block behind prior, which may be null for the first of a chain. The words are left
// unset: only those below windex mean anything.
dlblock *new_block(dlblock *prior) {
    auto *b = new (std::nothrow) dlblock;
    if (!b) uncle_error("Memory allocation failed");
    b->prior = prior;
    if (prior) prior->next = b;
    return b;
}

} // namespace

drawlist::~drawlist() {
    free_chain(display_head);
    free_chain(load_head);
}

// The successor is read before its block is deleted. The list's own pointers are not touched, so a
// caller that keeps the list must reset them.
void drawlist::free_chain(dlblock *head) {
    while (head) {
        dlblock *next = head->next;
        delete head;
        head = next;
    }
}

// ---- growth ----

dlblock *drawlist::add_load_block() {
    dlblock *b = new_block(load_tail);
    if (!load_head) load_head = b;
    load_tail = b;
    ++load_blocks;
    return b;
}

dlblock *drawlist::add_display_block() {
    dlblock *b = new_block(display_tail);
    // The first block also becomes the cursor; later blocks leave the cursor where a reader
    // stopped.
    if (!display_head) {
        display_head = b;
        display_cursor = b;
    }
    display_tail = b;
    ++display_blocks;
    return b;
}

// A null tail means that the chain was empty at the earlier point, so all of it goes. Otherwise
// tail must still be in the chain: the blocks after it are freed and windex drops back, which
// makes the words beyond it free to overwrite.
void drawlist::truncate_load(dlblock *tail, uint16_t used, int32_t blocks) {
    dlblock *rest = tail ? tail->next : load_head;
    free_chain(rest);
    if (tail) {
        tail->next = nullptr;
        tail->windex = used;
    } else {
        load_head = nullptr;
    }
    load_tail = tail;
    load_blocks = blocks;
    merge_cursor = nullptr;
}

// ---- item writers ----

void drawlist::put_text(const char *text) {
    size_t length = text ? strnlen(text, max_text) : 0;
    if (length == 0) return;
    // Four characters to a word in memory order; the last word always ends in a zero byte.
    int32_t n = int32_t(length / 4) + 1;
    // The division leaves room for the zero byte: 3 characters take 1 word, 4 take 2, the second
    // all zero.
    put_item(DLprint, uint32_t(n));
    for (int32_t w = 0; w < n; ++w) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        size_t at = size_t(w) * 4;
        if (at < length) memcpy(bytes, text + at, std::min<size_t>(4, length - at));
        uint32_t word;
        memcpy(&word, bytes, 4);
        put(word);
    }
}

void drawlist::put_color(int32_t index, int32_t width, int32_t style) {
    put_item(DLcolorop, 1);
    // Only the index is masked, so style has to lie within 0 to 255 or its upper bits run into the
    // width.
    put(uint32_t(width) << 24 | uint32_t(style) << 16 | (uint32_t(index) & 0xff));
}

void drawlist::put_txcolor(int32_t index) {
    put_item(DLtxcolor, 1);
    put(uint32_t(index) & 0xff);
}

void drawlist::put_txcenter(float cx, float cy) {
    put_item(DLtxcenter, 2);
    put_float(cx);
    put_float(cy);
}

void drawlist::put_txfont(int32_t family, int32_t size, int32_t style, int32_t angle) {
    put_item(DLtxfont, 1);
    // Family 1, size 12, style 1 and angle 0 pack to 0x010C1000. The masks keep a large size,
    // style or angle out of its neighbour's bits.
    put(uint32_t(family) << 24 | (uint32_t(size) & 0xff) << 16 | (uint32_t(style) & 7) << 12 |
        (uint32_t(angle) & 0xfff));
}

void drawlist::put_unclip() {
    put_item(DLunclip, 0);
}

void drawlist::put_move(float x, float y) {
    put_item(DLmove, 2);
    put_float(x);
    put_float(y);
}

void drawlist::put_movep(int32_t x, int32_t y) {
    put_item(DLmovep, 2);
    put_int(x);
    put_int(y);
}

void drawlist::put_draw(float x, float y) {
    put_item(DLdraw, 2);
    put_float(x);
    put_float(y);
}

void drawlist::put_drawp(int32_t x, int32_t y) {
    put_item(DLdrawp, 2);
    put_int(x);
    put_int(y);
}

void drawlist::put_line(const spoint &p1, const spoint &p2) {
    put_item(DLline, 4);
    put_float(p1.x);
    put_float(p1.y);
    put_float(p2.x);
    put_float(p2.y);
}

void drawlist::put_linep(const lpoint &p1, const lpoint &p2) {
    put_item(DLlinep, 4);
    put_int(p1.x);
    put_int(p1.y);
    put_int(p2.x);
    put_int(p2.y);
}

void drawlist::put_rect(const srect &box, uint32_t opcode) {
    put_item(opcode, 4);
    put_float(box.xmin);
    put_float(box.ymin);
    put_float(box.xmax);
    put_float(box.ymax);
}

void drawlist::put_rectp(const irect &box, uint32_t opcode) {
    put_item(opcode, 4);
    put_int(box.xmin);
    put_int(box.ymin);
    put_int(box.xmax);
    put_int(box.ymax);
}

void drawlist::put_arc(const srect &box, float a0, float a1, uint32_t opcode) {
    put_item(opcode, 6);
    put_float(box.xmin);
    put_float(box.ymin);
    put_float(box.xmax);
    put_float(box.ymax);
    put_float(a0);
    put_float(a1);
}

// Only the box is in pixels; the angles stay floats, so a reader must switch from integer to float
// words after four arguments.
void drawlist::put_arcp(const irect &box, float a0, float a1, uint32_t opcode) {
    put_item(opcode, 6);
    put_int(box.xmin);
    put_int(box.ymin);
    put_int(box.xmax);
    put_int(box.ymax);
    put_float(a0);
    put_float(a1);
}

void drawlist::put_poly(const spointvector &points, uint32_t opcode) {
    int32_t k = points.length();
    // The vectors count from 1. With 20000 points the loop writes one item of 16383 and one of
    // 3617.
    int32_t at = 1;
    while (k > 0) {
        int32_t m = std::min(k, max_poly_points);
        put_item(opcode, uint32_t(2 * m));
        for (int32_t j = 0; j < m; ++j, ++at) {
            put_float(points[at].x);
            put_float(points[at].y);
        }
        k -= m;
    }
}

void drawlist::put_polyp(const lpointvector &points, uint32_t opcode) {
    int32_t k = points.length();
    int32_t at = 1;
    while (k > 0) {
        int32_t m = std::min(k, max_poly_points);
        put_item(opcode, uint32_t(2 * m));
        for (int32_t j = 0; j < m; ++j, ++at) {
            put_int(points[at].x);
            put_int(points[at].y);
        }
        k -= m;
    }
}

void drawlist::put_flood(int32_t index, float x, float y) {
    put_item(DLflood, 3);
    put(uint32_t(index) & 0xff);
    put_float(x);
    put_float(y);
}

void drawlist::put_floodp(int32_t index, int32_t x, int32_t y) {
    put_item(DLfloodp, 3);
    put(uint32_t(index) & 0xff);
    put_int(x);
    put_int(y);
}

// ---- reading the display chain ----

bool drawlist::start_display() {
    // Only the first block is rewound here; next_word_in_next_block rewinds each later one as the
    // cursor enters it.
    if (!display_head) return false;
    display_cursor = display_head;
    display_head->rindex = 0;
    return true;
}

// Skips blocks without words. At the end the cursor stays on the last block, so further reads give
// 0 again, which a reader of items sees as DLend.
uint32_t drawlist::next_word_in_next_block() {
    dlblock *b = display_cursor;
    if (!b) return 0;
    while (b->next) {
        b = b->next;
        b->rindex = 0;
        display_cursor = b;
        if (b->windex > 0) return b->words[b->rindex++];
    }
    return 0;
}

void drawlist::read_box(irect &box) {
    box.xmin = int32_t(next_word());
    box.ymin = int32_t(next_word());
    box.xmax = int32_t(next_word());
    box.ymax = int32_t(next_word());
}

void drawlist::read_rect(srect &box) {
    box.xmin = next_float();
    box.ymin = next_float();
    box.xmax = next_float();
    box.ymax = next_float();
}

// Takes whole points only: an odd n would leave its last word unread and put the next item out of
// step.
void drawlist::read_points(spointvector &points, int32_t n) {
    points.resize(0, std::max(n / 2, 0));
    for (int32_t j = 0; j < n / 2; ++j) {
        spoint p;
        p.x = next_float();
        p.y = next_float();
        points.append(p);
    }
}

void drawlist::read_pixel_points(lpointvector &points, int32_t n) {
    points.resize(0, std::max(n / 2, 0));
    for (int32_t j = 0; j < n / 2; ++j) {
        lpoint p;
        p.x = int32_t(next_word());
        p.y = int32_t(next_word());
        points.append(p);
    }
}

void drawlist::read_text(bstring &text, int32_t n) {
    // Every word is consumed so that the next item is found; the string keeps what it can
    // hold, and a last word without its zero byte counts whole.
    int32_t room = std::min(std::max(n, 0) * 4, int32_t(bstring::max_length));
    text.resize(room, -1);
    int32_t length = 0;
    for (int32_t w = 0; w < n; ++w) {
        uint32_t word = next_word();
        char bytes[4];
        memcpy(bytes, &word, 4);
        // Only the last word is searched for the zero byte. For "abcd" in 2 words, room is 8, the
        // second word adds nothing and the final length is 4.
        int32_t used = w == n - 1 ? int32_t(strnlen(bytes, 4)) : 4;
        for (int32_t k = 0; k < used && length < room; ++k)
            text.text[length++] = bytes[k];
    }
    text.resize(length, -1);
}

// ---- list management ----

void drawlist::swap() {
    traced trace("drawlist::swap");
    if (busy) Thrower::internal_error("SWAP of busy drawlist!\n");
    std::swap(display_head, load_head);
    std::swap(display_tail, load_tail);
    display_cursor = display_tail;
    // The count must be taken over before erase_load, which frees the former picture, now in the
    // load chain, and sets load_blocks to 0.
    display_blocks = load_blocks;
    erase_load();
}

// Returns 0 at the end of the chain too, so callers must test merge_cursor, null only then, to
// tell the end from a stored 0.
uint32_t drawlist::next_merge_word() {
    dlblock *b = merge_cursor;
    while (b) {
        if (b->mindex < b->windex) return b->words[b->mindex++];
        b = b->next;
        if (b) b->mindex = 0;
        merge_cursor = b;
    }
    return 0;
}

void drawlist::merge() {
    traced trace("drawlist::merge");
    if (busy) Thrower::internal_error("MERGE of busy drawlist!\n");
    if (!load_head) return;
    merge_cursor = load_head;
    load_head->mindex = 0;
    // Item by item, so that an end item stops the copy; argument words are copied whatever
    // their value. The chain's end stops it too.
    while (merge_cursor) {
        uint32_t word = next_merge_word();
        if (!merge_cursor || (word & 0xffff) == DLend) break;
        // Copying words instead of linking blocks fills up the last display block first, so that
        // only the last block is ever part full. An item word 0x20004 is a DLmove, and the inner
        // loop copies its 2 arguments.
        put_copy(word);
        for (uint32_t n = word >> 16; n > 0 && merge_cursor; --n) {
            uint32_t argument = next_merge_word();
            if (!merge_cursor) break;
            put_copy(argument);
        }
    }
    erase_load();
}

void drawlist::erase_display() {
    if (busy) return;
    free_chain(display_head);
    display_head = nullptr;
    display_cursor = nullptr;
    display_tail = nullptr;
    display_blocks = 0;
}

void drawlist::erase_load() {
    // Unlike erase_display this reports a busy list, so clear on one keeps the picture but still
    // raises the error.
    if (busy) Thrower::internal_error("Erase Busy Drawlist");
    free_chain(load_head);
    load_head = nullptr;
    load_tail = nullptr;
    merge_cursor = nullptr;
    load_blocks = 0;
}

void drawlist::outline(FILE *out, const char *name) const {
    fprintf(out, "OUTLINE %s(%p)\n", name ? name : "", static_cast<const void *>(this));
    // The block counts come from the counters, not from the walk, so the lines below can be
    // checked against them.
    fprintf(out, "LOAD LIST (%d Buffers):\n", load_blocks);
    for (const dlblock *b = load_head; b; b = b->next)
        fprintf(out, "  LBLOCK(%p) Prior=%p Next=%p windex=%d\n", static_cast<const void *>(b),
                static_cast<const void *>(b->prior), static_cast<const void *>(b->next), b->windex);
    fprintf(out, "DISPLAY LIST (%d Buffers):\n", display_blocks);
    for (const dlblock *b = display_head; b; b = b->next)
        fprintf(out, "  DBLOCK(%p) Prior=%p Next=%p rindex=%d\n", static_cast<const void *>(b),
                static_cast<const void *>(b->prior), static_cast<const void *>(b->next), b->rindex);
}
