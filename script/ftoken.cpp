/*
 * Feeds a tokenizer with characters from an attached text file, passed through as they are or
 * decoded from hexadecimal groups. get_char chooses the path by the file's coded flag; coded_char
 * decodes one group at a time, returns its first character and queues the other two in the file's
 * pending string, which it drains before reading further. Mask, keys and pending characters live
 * in the textfile, so the tokenizer keeps no decoding state of its own.
 */
#include "script/ftoken.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/modpow.h"
#include "baselib/text/textfile.h"

const uint32_t coded_exponent_key = 4099;
const uint32_t coded_modulus_key = 78976187;

namespace {

int32_t hex_digit(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decoded script text holds printable characters, blanks and line ends; anything else
// means the coded text was damaged or coded with other keys.
bool is_text(uint32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c != 127);
}

[[noreturn]] void undecodable(textfile *file) {
    textlocator where;
    file->locate(where);
    Thrower::parse_error(where, "Coded Text Cannot Be Decoded");
}

} // namespace

ftoken::ftoken() {
    traced trace("ftoken::ftoken");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    allow_leading_point();
}

ftoken::~ftoken() = default;

void ftoken::attach(textfile *text, FILE *listing) {
    file = text;
    if (file) file->set_listing(listing);
}

int ftoken::get_char() {
    if (!file) return 0;
    if (!file->coded) return file->get_char();
    return coded_char();
}

void ftoken::unget_char(int c) {
    // 0 marks the end of the text and is not a character, so it is not put back.
    if (file && c != 0) file->unget_char(c);
}

void ftoken::begin_token() {
    token_start = textlocator{};
    if (file) file->locate(token_start);
}

// One character of a coded stretch: each hexadecimal group yields three characters, high
// byte first. A zero group ends the stretch with a blank.
int ftoken::coded_char() {
    if (file->pending.length > 0) return file->pending.pop_char();
    int32_t c = file->skip_spaces();
    if (c == 0) return 0;
    uint64_t group = 0;
    int32_t digits = 0;
    for (int32_t d = hex_digit(c); d >= 0; d = hex_digit(c)) {
        group = group * 16 + static_cast<uint64_t>(d);
        // Leading zeros may lengthen a group, but its value must fit 32 bits; testing at each
        // digit past the eighth also keeps the 64-bit sum from overflowing.
        if (++digits > 8 && group > 0xFFFFFFFFu) undecodable(file);
        c = file->get_char();
    }
    if (c != 0) file->push_char(c);
    if (digits == 0) undecodable(file);
    if (group == 0) {
        file->coded = false;
        return ' ';
    }
    uint32_t masked = static_cast<uint32_t>(group) ^ file->mask;
    if (masked >= file->modulus_key) undecodable(file);
    uint32_t v = modpow(masked, file->exponent_key, file->modulus_key);
    uint32_t high = (v >> 16) & 0xFF, middle = (v >> 8) & 0xFF, low = v & 0xFF;
    // A decoded value of 0x414243 gives A, B and C; low is queued before middle because pending is
    // read from its end.
    if (v > 0xFFFFFF || !is_text(high) || !is_text(middle) || !is_text(low)) undecodable(file);
    file->pending.append_char(static_cast<char>(low));
    file->pending.append_char(static_cast<char>(middle));
    return static_cast<int>(high);
}
