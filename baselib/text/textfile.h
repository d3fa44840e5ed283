#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "baselib/text/bfilio.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"

// A source text held as a window of lines and served character by character to a
// tokenizer, with push-back, positions for error messages, a listing of every line as it is
// fetched, random access inside the window and a coded mode in which characters arrive as
// hexadecimal groups transformed by a modular power.
//
// Window entry i holds file line base + i. A file longer than the window is read on in
// slides that keep the last five lines, so that a reader can still look back a little.
class textfile {
public:
    uint32_t mask = 0;
    int32_t buffer_size = 32768;
    uint32_t exponent_key = 0;
    uint32_t modulus_key = 0;
    bstring name;
    int32_t column = 1; // of the next character of the current line
    int32_t line = 0;   // the current line; 0 before the first
    int32_t base = 0;   // file lines before the window
    int32_t end = 0;    // the last line read into the window
    bstringvector window;
    bfilio input;
    bfilio output;
    bool more_input = false; // the input is open and holds lines beyond the window
    bool coded = false;
    bstring pushed_back; // delivered last first
    bstring pending;     // decoded characters not yet delivered, last first
    FILE *listing = nullptr;

    textfile() = default;
    textfile(const textfile &) = delete;
    textfile &operator=(const textfile &) = delete;
    ~textfile();
    void destruct();

    // False when the file cannot be opened.
    bool load_file(const char *file_name, int32_t max_lines);
    void set_lines(const char *file_name, const bstringvector &text_lines);
    void set_text(const char *text);
    void set_name(const char *file_name);
    void get_name(bstring &s) const { s.copy(name); }
    void set_buffer_size(int32_t size) { buffer_size = size; }
    bstringvector &lines() { return window; }
    void close();
    bool save();
    bool save_as(const char *file_name);

    // The window index of the new current line; 0 at the end of the text.
    int32_t next_line();
    void rewind();
    // 0 at the end of the text; every line ends with one newline.
    int32_t get_char();
    int32_t get_cipher_char();
    void unget_char(int32_t c);
    void push_char(int32_t c);
    int32_t skip_spaces();
    int32_t read_number(int32_t c, bool hexadecimal);
    void locate(textlocator &where);
    void set_listing(FILE *stream) { listing = stream; }

    // Marks a file read for a script, not the script itself (an include, a table, a transfer
    // file): a script error at one of its lines says which file the line is in.
    void name_in_errors();
    // The name of a file so marked that is still open; empty for any other pointer, which is
    // never followed: a place in a message may hold a file that is gone, or a mark that is no
    // file at all.
    static std::string error_name(const textfile *file);

    void seek(int32_t to_line, int32_t to_column);
    void extract(bstring &s, int32_t line1, int32_t column1, int32_t line2, int32_t column2);
    void get_line(bstring &s, int32_t of_line);
    void replace(int32_t of_line, const bstring &s);

    void begin_enciphered(uint32_t exponent, uint32_t modulus);
    void read_seed();
    void clear_pending();

private:
    bool named_in_errors_ = false;

    void slide_window();
    // Reads the next line of the input into window entry i (file line base + i). A line
    // longer than a string holds is a script error at its first character that does not fit.
    void read_window_line(int32_t i);
    bool in_window(int32_t of_line) const;
};
