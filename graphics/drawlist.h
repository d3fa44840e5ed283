#pragma once
#include <bit>
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lpointvector.h"
#include "baselib/containers/spointvector.h"
#include "baselib/geometry/irect.h"
#include "baselib/geometry/spoint.h"

class bfilio;
class bstring;

// The opcodes of display-list items. Stored-plot files carry the codes, so they never change.
// Float variants take fractions of the drawing frame (y up); the "p" variants take pixels.
enum dlopcode : uint32_t {
    DLend = 0,     // end of list
    DLcolorop = 1, // colour word: index, caller's byte << 16, line width << 24
    DLdot = 2,     // point (not written)
    DLdotp = 3,
    DLmove = 4, // x, y
    DLmovep = 5,
    DLdraw = 6, // line to x, y
    DLdrawp = 7,
    DLline = 8, // x1, y1, x2, y2
    DLlinep = 9,
    DLrect = 10, // x0, y0, x1, y1
    DLrectp = 11,
    DLrectfill = 12,
    DLrectfillp = 13,
    DLellipse = 14, // inscribed in x0, y0, x1, y1
    DLellipsep = 15,
    DLellipsefill = 16,
    DLellipsefillp = 17,
    DLarc = 18, // box, start and end angle (radians, floats)
    DLarcp = 19,
    DLarcfill = 20,
    DLarcfillp = 21,
    DLpoly = 22, // 2n words: n points, at most 16383 in one item
    DLpolyp = 23,
    DLpolyfill = 24,
    DLpolyfillp = 25,
    DLflood = 26, // colour word, x, y
    DLfloodp = 27,
    DLgetimage = 28, // reserved, never written
    DLputimage = 29, // reserved, never written
    DLprint = 30,    // text, four characters to a word, a zero byte in the last
    DLclipwin = 31,  // x0, y0, x1, y1
    DLclipwinp = 32,
    DLunclip = 33,
    DLtxfont = 34,    // angle, style << 12, size << 16, family << 24
    DLtxcenter = 35,  // justification fractions cx, cy
    DLtxcolor = 36,   // text colour index
    DLstartplot = 37, // list header of a stored-plot file: the list id
    DLlast = 38,      // end of the opcode range, never written
};

// One block of a chain. Every block but the last of a chain is full; an item may straddle
// two blocks.
struct dlblock {
    static constexpr int32_t word_count = 2048;

    dlblock *next = nullptr;
    dlblock *prior = nullptr;
    uint16_t windex = 0; // words used
    uint16_t rindex = 0; // next word of the display cursor
    uint16_t mindex = 0; // next word of the merge cursor
    uint32_t words[word_count];
};

// A display list: items of 32-bit words (opcode | argument count << 16, then the arguments)
// in two chains of blocks. The drawing thread fills the load chain; the GUI thread replays
// the display chain. swap publishes a finished picture by exchanging the chains, merge
// appends the load chain to the picture shown. Appending a word costs a store, and a block
// allocation once in 2048 words.
class drawlist {
public:
    dlblock *display_head = nullptr;
    dlblock *display_cursor = nullptr; // the block a replay is reading
    dlblock *display_tail = nullptr;   // where put_copy appends
    dlblock *load_head = nullptr;
    dlblock *load_tail = nullptr; // where put appends
    dlblock *merge_cursor = nullptr;
    int32_t display_blocks = 0;
    int32_t load_blocks = 0;
    // Non-null while a replay onto a painter runs; then the display chain must not change.
    const void *busy = nullptr;

    drawlist() = default;
    drawlist(const drawlist &) = delete;
    drawlist &operator=(const drawlist &) = delete;
    // Frees both chains, busy or not.
    ~drawlist();

    // ---- writing the load chain (drawing thread) ----
    void put(uint32_t word) {
        dlblock *b = load_tail;
        if (!b || b->windex == dlblock::word_count) b = add_load_block();
        b->words[b->windex++] = word;
    }
    void put_float(float value) { put(std::bit_cast<uint32_t>(value)); }
    void put_int(int32_t value) { put(uint32_t(value)); }
    void put_item(uint32_t opcode, uint32_t argument_count) { put(opcode | argument_count << 16); }
    // The same at the end of the display chain.
    void put_copy(uint32_t word) {
        dlblock *b = display_tail;
        if (!b || b->windex == dlblock::word_count) b = add_display_block();
        b->words[b->windex++] = word;
    }

    // Item writers: each appends one whole item.
    // A text of up to 255 characters (longer ones are cut); an empty text writes nothing.
    void put_text(const char *text);
    void put_color(int32_t index, int32_t width, int32_t style);
    void put_txcolor(int32_t index);
    void put_txcenter(float cx, float cy);
    void put_txfont(int32_t family, int32_t size, int32_t style, int32_t angle);
    void put_unclip();
    void put_move(float x, float y);
    void put_movep(int32_t x, int32_t y);
    void put_draw(float x, float y);
    void put_drawp(int32_t x, int32_t y);
    void put_line(const spoint &p1, const spoint &p2);
    void put_linep(const lpoint &p1, const lpoint &p2);
    // DLrect, DLrectfill, DLellipse or DLellipsefill (the pixel forms with put_rectp).
    void put_rect(const srect &box, uint32_t opcode);
    void put_rectp(const irect &box, uint32_t opcode);
    void put_clipwin(const srect &box) { put_rect(box, DLclipwin); }
    void put_clipwinp(const irect &box) { put_rectp(box, DLclipwinp); }
    // DLarc or DLarcfill; angles in radians.
    void put_arc(const srect &box, float a0, float a1, uint32_t opcode);
    void put_arcp(const irect &box, float a0, float a1, uint32_t opcode);
    // DLpoly or DLpolyfill (DLpolyp, DLpolyfillp): the points in items of at most 16383.
    void put_poly(const spointvector &points, uint32_t opcode);
    void put_polyp(const lpointvector &points, uint32_t opcode);
    void put_flood(int32_t index, float x, float y);
    void put_floodp(int32_t index, int32_t x, int32_t y);

    // ---- reading the display chain (GUI thread) ----
    // Rewinds the display cursor; false when there is no picture to read.
    bool start_display();
    // The next word; 0 past the end of the chain.
    uint32_t next_word() {
        dlblock *b = display_cursor;
        if (b && b->rindex < b->windex) return b->words[b->rindex++];
        return next_word_in_next_block();
    }
    float next_float() { return std::bit_cast<float>(next_word()); }
    // Reads an item word: returns the opcode, the argument count through count.
    uint32_t next_item(int32_t &count) {
        uint32_t word = next_word();
        count = int32_t(word >> 16);
        return word & 0xffff;
    }
    void read_box(irect &box);
    void read_rect(srect &box);
    // Empties the list and reads n / 2 points of an item of n arguments.
    void read_points(spointvector &points, int32_t n);
    void read_pixel_points(lpointvector &points, int32_t n);
    // Reads the n words of a text item into the string.
    void read_text(bstring &text, int32_t n);

    // ---- list management (GUI thread) ----
    // Publishes the load chain as the picture; the previous picture is freed.
    void swap();
    // Appends the load chain's items to the picture and empties the load chain.
    void merge();
    // Frees the picture; a busy list keeps it, without error.
    void erase_display();
    void erase_load();
    void clear() {
        erase_display();
        erase_load();
    }
    void set_busy() { busy = display_head; }
    void clear_busy() { busy = nullptr; }
    bool empty_display() const { return display_head == nullptr; }
    bool empty_load() const { return load_head == nullptr; }

    // Debugging dump of both chains.
    void outline(FILE *out, const char *name) const;

    // ---- stored-plot files ----
    // Writes one list record of the list's picture (a null or empty list writes an empty
    // record). Busy lists are refused, after the record's header is written.
    static void write_stored(drawlist *list, bfilio &out, uint32_t id);
    // Reads one list record into the load chain: "Bad View Header" or "Bad Drawlist" for a
    // record that is not the one expected, "GARBLED PLOTFILE" for items that do not fit
    // their opcodes or are cut off by the end of the file (the load chain is then as it was).
    static void read_stored(drawlist *list, bfilio &in, uint32_t id);
    // Reads past one list record, checking it as read_stored does; false when the input ends
    // before the record does.
    static bool skip_stored(bfilio &in, uint32_t id);

private:
    dlblock *add_load_block();
    dlblock *add_display_block();
    uint32_t next_word_in_next_block();
    uint32_t next_merge_word();
    // Cuts the load chain back to an earlier end (block and words used in it).
    void truncate_load(dlblock *tail, uint16_t used, int32_t blocks);
    static void free_chain(dlblock *head);
};
