#include "baselib/text/btoken.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/tbtable.h"

namespace {

// Value of a digit in any radix up to 16: '0'..'9', then 'a'..'f' in either case; -1 else.
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_decimal(int c) {
    return c >= '0' && c <= '9';
}

// Fraction digits kept for the conversion: the correctly rounded double of a decimal needs
// at most about 770 significant digits; those beyond only tell whether anything non-zero
// follows, which one more digit '1' stands for.
constexpr int32_t max_fraction_digits = 800;

// Characters beyond what a string can hold are read and dropped rather than thrown over:
// the tokenizer never throws.
void append_capped(bstring &text, int c) {
    if (text.length < bstring::max_length) text.append_char(static_cast<char>(c));
}

void make_empty(bstring &text) {
    text.assign("");
}

} // namespace

btoken::btoken() {
    traced trace("btoken::constructor");
    classes[0] = class_end;
    for (int c = 1; c < 256; ++c)
        classes[c] = class_single;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = class_digit;
    make_empty(token_text);
    make_empty(string_text);
}

btoken::~btoken() {
    pending_hold hold;
    traced trace("btoken::destructor");
    string_text.release();
    token_text.release();
}

// ---- set-up -------------------------------------------------------------------------------

void btoken::set_quote(int c) {
    c &= 255;
    // Character 0 is the end of input and can be nothing else.
    if (c == 0) {
        error_code = error_setup;
        return;
    }
    if (first_quote == 0) {
        classes[c] = class_quote1;
        first_quote = static_cast<uint8_t>(c);
    } else if (second_quote == 0) {
        classes[c] = class_quote2;
        second_quote = static_cast<uint8_t>(c);
    } else {
        error_code = error_setup;
    }
}

void btoken::set_block_comment(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    auto at = [text](int i) { return static_cast<uint8_t>(text[i]); };
    if (n == 2 && !two_char_block) {
        classes[at(0)] = class_open2;
        classes[at(1)] = class_close2;
        two_char_block = true;
        return;
    }
    if (n == 4 && !four_char_block) {
        if (at(0) == at(3)) {
            classes[at(0)] = class_open_first_close_second;
        } else {
            classes[at(0)] = class_open4_first;
            classes[at(3)] = class_close4_second;
        }
        if (at(1) == at(2)) {
            classes[at(1)] = class_open_second_close_first;
        } else {
            classes[at(1)] = class_open4_second;
            classes[at(2)] = class_close4_first;
        }
        four_char_block = true;
        return;
    }
    error_code = error_setup;
}

void btoken::set_line_comment(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    auto at = [text](int i) { return static_cast<uint8_t>(text[i]); };
    if (n == 1 && !one_char_line) {
        classes[at(0)] = class_line1;
        one_char_line = true;
        return;
    }
    if (n == 2 && !two_char_line) {
        if (at(0) == at(1)) {
            classes[at(0)] = class_line2_twice;
        } else {
            classes[at(0)] = class_line2_first;
            classes[at(1)] = class_line2_second;
        }
        two_char_line = true;
        return;
    }
    error_code = error_setup;
}

void btoken::set_default_classes() {
    set_word_chars();
    set_spaces();
}

// Letters and white space of the "C" locale, whatever locale the user runs: a script must
// read the same everywhere, and characters above 127 stay ordinary characters.
void btoken::set_word_chars() {
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = class_letter;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = class_letter;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = class_word_digit;
    set_word_range('_', 0);
}

void btoken::set_spaces() {
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'})
        set_space_char(c);
}

void btoken::set_space_char(int c) {
    c &= 255;
    if (classes[c] != class_single) {
        error_code = error_setup;
        return;
    }
    classes[c] = class_space;
}

void btoken::set_word_char(int c) {
    c &= 255;
    if (classes[c] == class_single)
        classes[c] = class_word;
    else if (classes[c] == class_digit)
        classes[c] = class_word_digit;
    else
        error_code = error_setup;
}

void btoken::set_letter(int c) {
    c &= 255;
    // Character 0 ends the input: as a letter it would make the last word endless.
    if (c != 0) classes[c] = class_letter;
}

namespace {
// Inclusive ranges always take their first character and stop at 255.
template <typename F> void for_range(int first, int last, F declare) {
    first &= 255;
    if (last > 255) last = 255;
    if (last < first) last = first;
    for (int c = first; c <= last; ++c)
        declare(c);
}
template <typename F> void for_list(const char *text, F declare) {
    if (!text) return;
    for (const char *p = text; *p; ++p)
        declare(static_cast<uint8_t>(*p));
}
} // namespace

void btoken::set_space_range(int first, int last) {
    for_range(first, last, [this](int c) { set_space_char(c); });
}
void btoken::set_space_list(const char *text) {
    for_list(text, [this](int c) { set_space_char(c); });
}
void btoken::set_word_range(int first, int last) {
    for_range(first, last, [this](int c) { set_word_char(c); });
}
void btoken::set_word_list(const char *text) {
    for_list(text, [this](int c) { set_word_char(c); });
}
void btoken::set_letter_range(int first, int last) {
    for_range(first, last, [this](int c) { set_letter(c); });
}
void btoken::set_letter_list(const char *text) {
    for_list(text, [this](int c) { set_letter(c); });
}

// ---- comment state ------------------------------------------------------------------------

int32_t btoken::save_state() const {
    uint32_t state = static_cast<uint32_t>(comment_depth) & 15u;
    for (int32_t i = 1; i <= comment_depth; ++i)
        state |= (static_cast<uint32_t>(comment_stack[i]) & 15u) << (4 * i);
    return static_cast<int32_t>(state);
}

void btoken::restore_state(int32_t state) {
    auto bits = static_cast<uint32_t>(state);
    // A word holds seven levels; a larger depth field cannot come from save_state.
    comment_depth = static_cast<int32_t>(bits & 15u);
    if (comment_depth > max_comment_depth) comment_depth = max_comment_depth;
    for (int32_t i = 1; i <= comment_depth; ++i)
        comment_stack[i] = static_cast<int32_t>((bits >> (4 * i)) & 15u);
}

// ---- scanning -----------------------------------------------------------------------------

int32_t btoken::next() {
    if (pushed_back) {
        pushed_back = false;
        return token_kind;
    }
    if (comment_depth > 0) {
        begin_token();
        skip_comment(0);
        end_token();
        return token_kind;
    }
    int c = get_char();
    while (classes[c] == class_space)
        c = get_char();
    begin_token();
    if (c == 0) {
        token_kind = kind_end;
        end_token();
        return kind_end;
    }
    token_char = static_cast<uint8_t>(c);
    token_kind = kind_char;
    switch (classes[c]) {
    case class_letter:
        scan_word(c);
        break;
    case class_digit:
    case class_word_digit:
        scan_number(c);
        break;
    case class_quote1:
    case class_quote2:
        scan_string(c);
        break;
    case class_point: {
        int n = get_char();
        int n_class = classes[n];
        unget_char(n);
        if (n_class == class_digit || n_class == class_word_digit) {
            integer_value = 0;
            scan_fraction();
        }
        break;
    }
    case class_open2:
        skip_comment(1);
        break;
    case class_close2:
        error_code = error_illegal;
        break;
    case class_open4_first:
    case class_open_first_close_second: {
        int n = get_char();
        if (classes[n] == class_open4_second || classes[n] == class_open_second_close_first)
            skip_comment(2);
        else
            unget_char(n);
        break;
    }
    case class_line1:
        skip_line();
        break;
    case class_line2_first:
    case class_line2_twice: {
        int second = classes[c] == class_line2_first ? class_line2_second : class_line2_twice;
        int n = get_char();
        if (classes[n] == second)
            skip_line();
        else
            unget_char(n);
        break;
    }
    default:
        break;
    }
    end_token();
    return token_kind;
}

void btoken::skip_line() {
    token_kind = kind_comment;
    int c = get_char();
    while (c != 0 && c != '\n')
        c = get_char();
}

void btoken::push_comment(int32_t style) {
    // The stack and the state word hold seven levels: an opener beyond them is comment text.
    if (comment_depth >= max_comment_depth) {
        error_code = error_nesting;
        return;
    }
    comment_stack[++comment_depth] = style;
}

void btoken::skip_comment(int32_t style) {
    token_kind = kind_comment;
    if (style) push_comment(style);
    while (comment_depth > 0) {
        int c = get_char();
        if (c == 0) {
            error_code = error_comment;
            token_kind = kind_end;
            return;
        }
        if (c == '\n') return; // one comment token per line; the comment stays open
        int innermost = comment_stack[comment_depth];
        switch (classes[c]) {
        case class_open2:
            push_comment(1);
            break;
        case class_close2:
            if (innermost == 1) --comment_depth;
            break;
        case class_open4_first:
        case class_open_first_close_second: {
            int n = get_char();
            if (classes[n] == class_open4_second || classes[n] == class_open_second_close_first)
                push_comment(2);
            else
                unget_char(n);
            break;
        }
        case class_close4_first:
        case class_open_second_close_first: {
            if (innermost != 2) break;
            int n = get_char();
            if (classes[n] == class_close4_second || classes[n] == class_open_first_close_second)
                --comment_depth;
            else
                unget_char(n);
            break;
        }
        default:
            break;
        }
    }
}

void btoken::scan_word(int c) {
    token_kind = kind_word;
    make_empty(token_text);
    token_text.append_char(static_cast<char>(c));
    int n = get_char();
    while (classes[n] == class_letter || classes[n] == class_word ||
           classes[n] == class_word_digit) {
        append_capped(token_text, n);
        n = get_char();
    }
    unget_char(n);
}

void btoken::scan_string(int quote) {
    token_kind = kind_string;
    make_empty(string_text);
    for (;;) {
        int c = get_char();
        if (c < 32) {
            error_code = error_string;
            return;
        }
        if (c == quote) return;
        append_capped(string_text, c);
    }
}

void btoken::scan_number(int c) {
    token_kind = kind_integer;
    token_char = ' ';
    int32_t r = radix & 0xFFFF;
    // Unsigned, so that the documented wrap of an overlong integer is defined behaviour.
    auto value = static_cast<uint64_t>(c - '0');
    int32_t significant = value != 0 ? 1 : 0;
    for (;;) {
        int n = get_char();
        int d = digit_value(n);
        if (d >= 0 && d < r) {
            if (significant > 0 || d > 0) {
                ++significant;
                if (significant >= 20) error_code = error_digits;
            }
            value = value * static_cast<uint64_t>(r) + static_cast<uint64_t>(d);
            continue;
        }
        if ((n == 'x' || n == 'X') && value == 0) {
            token_char = 'x';
            r = 16;
            significant = 0;
            continue;
        }
        integer_value = static_cast<int64_t>(value);
        if (n == '.') {
            int after = get_char();
            unget_char(after);
            if (after == '.') {
                unget_char('.'); // an integer before two points, as in 1..5
                return;
            }
            scan_fraction();
            return;
        }
        unget_char(n);
        if (n == 'e' || n == 'E') scan_fraction();
        return;
    }
}

void btoken::scan_fraction() {
    token_kind = kind_real;
    // The digits are kept as text and converted once, correctly rounded: summing i x 10^E and
    // f x 10^(E - m) in doubles rounds twice and reads "0.3" as 0.30000000000000004.
    char text[max_fraction_digits + 64];
    int32_t length = 0;
    // Nineteen digits may pass the largest signed value: the integer part is the digits' own.
    const auto whole = static_cast<uint64_t>(integer_value);
    {
        auto [end, ec] = std::to_chars(text, text + 24, whole);
        length = ec == std::errc() ? static_cast<int32_t>(end - text) : 0;
    }
    const bool exact = length > 0;
    text[length++] = '.';
    double fraction = 0;
    int32_t digits = 0, summed = 0;
    bool dropped = false;
    int c = get_char();
    while (is_decimal(c)) {
        if (digits < max_fraction_digits) {
            text[length++] = static_cast<char>(c);
            ++digits;
            // The sum below, for what the text cannot give, keeps 300 digits: more would
            // overflow the fraction into infinity and the value into a NaN.
            if (digits <= 300) {
                fraction = fraction * 10 + (c - '0');
                summed = digits;
            }
        } else if (c != '0') {
            dropped = true;
        }
        c = get_char();
    }
    if (dropped) text[length++] = '1';
    int32_t exponent = 0;
    int32_t sign = 1;
    if (c == 'e' || c == 'E') {
        c = get_char();
        if (c == '-' || c == '+') {
            sign = c == '-' ? -1 : 1;
            c = get_char();
        }
        int32_t count = 0;
        while (is_decimal(c)) {
            // Saturates: any exponent above 299 gives the same result, and a long one must
            // not wrap around into a small or negative exponent.
            if (exponent <= 299) exponent = exponent * 10 + (c - '0');
            ++count;
            c = get_char();
        }
        if (count == 0) error_code = error_illegal;
    }
    unget_char(c);
    // The system's "huge" value is 1e300: no number read may reach it.
    if (exponent > 299) {
        real_value = sign > 0 ? 1e299 : 0.0;
        return;
    }
    int32_t e = sign * exponent;
    if (exact) {
        length += snprintf(text + length, 16, "e%d", e);
        double value = 0;
        auto [end, ec] = std::from_chars(text, text + length, value);
        // Out of range: from_chars leaves the value alone; the sum below gives the overflow
        // or the underflow.
        if (ec == std::errc() && end == text + length) {
            real_value = value;
            return;
        }
    }
    real_value = static_cast<double>(whole) * power_of_ten(e) + fraction * power_of_ten(e - summed);
}

double btoken::power_of_ten(int32_t n) {
    return power10(static_cast<int16_t>(n));
}

// ---- rftoken ------------------------------------------------------------------------------

rftoken::rftoken(char language) {
    traced trace("rftoken::rftoken");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    switch (std::toupper(static_cast<unsigned char>(language))) {
    case 'C':
        set_block_comment("/**/");
        set_line_comment("//");
        break;
    case 'F':
        set_block_comment("{}");
        set_block_comment("/**/");
        set_line_comment("!");
        break;
    case 'P':
        set_block_comment("(**)");
        break;
    default:
        break;
    }
}

rftoken::~rftoken() = default;

bool rftoken::open(const char *path) {
    traced trace("rftoken::open");
    file = std::fopen(path, "r");
    return file != nullptr;
}

bool rftoken::close() {
    traced trace("rftoken::close");
    if (!file) return false;
    int status = std::fclose(file);
    file = nullptr;
    return status == 0;
}

int rftoken::get_char() {
    if (!file) return 0;
    int c = std::fgetc(file);
    return c == EOF ? 0 : c;
}

void rftoken::unget_char(int c) {
    if (file) std::ungetc(c, file);
}
