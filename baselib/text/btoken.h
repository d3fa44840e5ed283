#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"

// The tokenizer of every reader of the system. It cuts 8-bit characters into words,
// integers, reals, strings, single characters and comments by a table of 256 character
// classes. A derived class supplies the characters; the tokenizer neither prints nor throws:
// a problem leaves an error code in the object for the owning reader to turn into its own
// message.
class btoken {
public:
    // Token kinds, the result of next().
    enum : int32_t {
        kind_end = 0,
        kind_word = 1,
        kind_integer = 2,
        kind_char = 3,
        kind_string = 4,
        kind_real = 5,
        kind_comment = 6,
    };
    // Error codes; the tokenizer sets them and never clears them.
    enum : int32_t {
        error_string = 1,  // a control character or the end of input inside a string
        error_comment = 2, // the end of input inside a block comment
        error_digits = 3,  // a twentieth significant digit in an integer
        error_setup = 4,   // a declaration the class table cannot take
        error_illegal = 5, // a comment closer outside a comment, or an exponent mark alone
        error_nesting = 6, // a block comment opened inside seven open ones
    };
    // Character classes.
    enum : int32_t {
        class_end = 0,
        class_single = 1,
        class_space = 2,
        class_letter = 3,
        class_word = 4,
        class_digit = 5,
        class_word_digit = 6,
        class_quote1 = 7,
        class_quote2 = 8,
        class_point = 9,
        class_open2 = 10,       // opener of a two-character block comment
        class_close2 = 11,      // its closer
        class_open4_first = 12, // first character of a four-character opener
        class_open4_second = 13,
        class_close4_first = 14,
        class_close4_second = 15,
        class_open_first_close_second = 16, // as '/' in "/**/"
        class_open_second_close_first = 17, // as '*' in "/**/"
        class_line1 = 18,                   // one-character line comment
        class_line2_first = 19,
        class_line2_second = 20,
        class_line2_twice = 21, // as '/' in "//"
    };
    static constexpr int32_t max_comment_depth = 7;

    bstring token_text;     // the last word
    bstring string_text;    // the last string, without its quotes
    uint8_t token_char = 0; // first character of the last token; ' ' or 'x' for numbers
    int64_t integer_value = 0;
    double real_value = 0;
    int32_t error_code = 0;
    int32_t token_kind = 0;
    int32_t comment_depth = 0;
    int32_t comment_stack[8] = {}; // entries 1..depth: 1 two-character, 2 four-character style
    int32_t radix = 10;
    uint8_t first_quote = 0;
    uint8_t second_quote = 0;
    bool two_char_block = false;
    bool four_char_block = false;
    bool one_char_line = false;
    bool two_char_line = false;
    bool pushed_back = false;
    int32_t classes[256];

    btoken();
    virtual ~btoken();
    btoken(const btoken &) = delete;
    btoken &operator=(const btoken &) = delete;

    // The next character as 0..255; 0 at the end of input, and again after it.
    virtual int get_char() = 0;
    // Pushes a character back; up to two in a row, returned last in, first out.
    virtual void unget_char(int c) = 0;
    // Called once per token: after its first character has been read (or, inside a block
    // comment left open by an earlier line, before any is read), and when it is complete.
    virtual void begin_token() {}
    virtual void end_token() {}

    int32_t next();
    void unget() { pushed_back = true; }
    // The comment state as one word: the depth in bits 0-3, stack entry i in bits 4i..4i+3.
    int32_t save_state() const;
    void restore_state(int32_t state);

    void set_quote(int c);
    void set_block_comment(const char *text);
    void set_line_comment(const char *text);
    void allow_leading_point() { classes[static_cast<unsigned char>('.')] = class_point; }
    void set_radix(int32_t r) { radix = r; }
    void set_default_classes();
    void set_word_chars();
    void set_spaces();
    void set_space_char(int c);
    void set_space_range(int first, int last);
    void set_space_list(const char *text);
    void set_word_char(int c);
    void set_word_range(int first, int last);
    void set_word_list(const char *text);
    void set_letter_range(int first, int last);
    void set_letter_list(const char *text);

    static double power_of_ten(int32_t n);

private:
    void push_comment(int32_t style);
    void skip_comment(int32_t style);
    void skip_line();
    void scan_word(int c);
    void scan_string(int quote);
    void scan_number(int c);
    void scan_fraction();
    void set_letter(int c);
};

// A tokenizer over a stdio file, with the comment style of a language letter: 'C' block
// "/**/" then line "//", 'F' blocks "{}" and "/**/" and line "!", 'P' block "(**)", any other
// letter none. The apostrophe and the double quote delimit strings.
class rftoken : public btoken {
public:
    FILE *file = nullptr;

    explicit rftoken(char language);
    // Does not close the file: close() does.
    ~rftoken() override;

    bool open(const char *path);
    bool close();
    int get_char() override;
    void unget_char(int c) override;
};
