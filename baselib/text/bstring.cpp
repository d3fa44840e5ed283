/*
 * Keeps byte text in an owned buffer, with a 16-bit length and a limit one below the buffer's
 * size; edits end by putting a zero after the last character. Growth goes through grow_to, while
 * shorter results reuse the buffer. Positions in the editing and search methods count from 1, and
 * a search gives 0 for not found. To print a double, normalise_decimal splits off the decimal
 * exponent, format_number picks the fixed or exponential form and rounds, and write_digits puts
 * out the characters.
 */
#include "baselib/text/bstring.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// The capacity for a length and a wished capacity: the smallest multiple of 16 above both.
// Both are at most max_length here, so the result is at most 65520 and fits the limit field.
int32_t capacity_for(int32_t length, int32_t wished) {
    // The added 16 leaves room for the final zero: a length of 15 gives 16 bytes, a length of 16
    // gives 32.
    int32_t larger = length > wished ? length : wished;
    return (larger + 16) & 0xFFF0;
}

// Lengths travel in 16 bits: a longer text would wrap the capacity and be written past the
// buffer, so it is refused before anything is allocated.
void check_length(int32_t length, const char *operation) {
    if (length >= 0 && length <= bstring::max_length) return;
    if (length < 0) length_error(length, bstring::max_length, operation);
    char message[128];
    snprintf(message, sizeof message, "String Too Long: %d characters in %s (at most %d)", length,
             operation, bstring::max_length);
    trap_error(message);
}

int32_t clamp_capacity(int32_t wished) {
    if (wished < 0) return 0;
    return wished > bstring::max_length ? bstring::max_length : wished;
}

// True when a source text lies in the string's own buffer, which a reallocation would free.
bool inside(const bstring &s, const char *source) {
    return s.text && source >= s.text && source <= s.text + s.limit;
}

const char *or_empty(const char *text) {
    return text ? text : "";
}

} // namespace

bstring::bstring(const char *source) {
    if (!source) {
        init(0, 0);
        return;
    }
    size_t n = strlen(source);
    // Checked as size_t before narrowing, since a huge n could turn into a small or negative
    // int32_t. The check is then given max_length + 1 rather than the true length.
    if (n > size_t(max_length)) check_length(max_length + 1, "bstring::bstring");
    init(int32_t(n), 0);
    memcpy(text, source, n);
}

bstring::bstring(int32_t length, int32_t capacity) {
    init(length, capacity);
}

bstring::bstring(const bstring &other) {
    // Asking for the other's limit gives the same capacity: limit 31 leads to 32 bytes and so to
    // limit 31 again.
    init(0, other.text ? other.limit : 0);
    copy(other);
}

void bstring::init(int32_t new_length, int32_t capacity) {
    traced trace("bstring::init");
    check_length(new_length, "bstring::init");
    release(); // a string that already had a buffer would otherwise lose it
    int32_t size = capacity_for(new_length, clamp_capacity(capacity));
    text = new char[size]();
    limit = uint16_t(size - 1);
    length = uint16_t(new_length);
}

void bstring::resize(int32_t new_length, int32_t capacity) {
    check_length(new_length, "bstring::resize");
    capacity = clamp_capacity(capacity);
    int32_t larger = new_length > capacity ? new_length : capacity;
    // The buffer does not shrink here, and characters gained by a longer length show whatever it
    // held before.
    if (!text || larger > limit) grow_to(larger, "bstring::resize");
    length = uint16_t(new_length);
    text[length] = 0;
}

// Reallocates to hold needed characters, keeping the text and its length.
void bstring::grow_to(int32_t needed, const char *operation) {
    traced trace("bstring::grow_to");
    check_length(needed, operation);
    int32_t size = capacity_for(needed, 0);
    char *grown = new char[size]();
    // The whole old buffer is copied, not only the text. Callers ask only when there is no buffer
    // or needed exceeds limit, so the copy fits.
    if (text) memcpy(grown, text, size_t(limit) + 1);
    delete[] text;
    text = grown;
    limit = uint16_t(size - 1);
    text[length] = 0;
}

void bstring::release() {
    if (limit != 0 && !text)
        printf("BAD RELEASE bstring(%p) LIMIT=%d ACCESS=%p", static_cast<void *>(this), limit,
               static_cast<void *>(text));
    delete[] text;
    text = nullptr;
    length = 0;
    limit = 0;
}

void bstring::move(bstring &other) noexcept {
    // Without this test a move onto itself would delete the text and leave the string empty.
    if (this == &other) return;
    delete[] text;
    text = other.text;
    length = other.length;
    limit = other.limit;
    other.text = nullptr;
    other.length = 0;
    other.limit = 0;
}

void bstring::assign(const char *source, int32_t count) {
    if (!source) {
        source = "";
        count = 0;
    }
    // A count of 0 or less means the whole C string, so a caller with an empty counted text has to
    // pass null or "".
    size_t n = count > 0 ? size_t(count) : strlen(source);
    if (n > size_t(max_length)) check_length(max_length + 1, "bstring::assign");
    if (!text || int32_t(n) > limit) {
        // The source may be part of this string. Its offset is noted before grow_to frees the old
        // buffer and then applied to the new one, which holds a copy of all old bytes.
        ptrdiff_t offset = inside(*this, source) ? source - text : -1;
        grow_to(int32_t(n), "bstring::assign");
        if (offset >= 0) source = text + offset;
    }
    memmove(text, source, n);
    length = uint16_t(n);
    text[length] = 0;
}

void bstring::copy(const bstring &other) {
    if (this == &other) return;
    // An empty other may have no buffer, and a count of 0 would make assign measure the text
    // instead.
    if (other.length == 0) {
        assign(nullptr);
        return;
    }
    assign(other.text, other.length);
}

void bstring::assign_concat(const char *t1, const char *t2, const char *t3, const char *t4,
                            const char *t5, const char *t6) {
    // The first piece overwrites the text before the others are read, so those must lie outside
    // this string.
    assign(t1);
    for (const char *t : {t2, t3, t4, t5, t6})
        if (t) append(t);
}

void bstring::append(const char *source, int32_t count) {
    if (!source) return;
    size_t n = count > 0 ? size_t(count) : strlen(source);
    if (n == 0) return;
    size_t total = size_t(length) + n;
    if (total > size_t(max_length)) check_length(max_length + 1, "bstring::append");
    if (!text || int32_t(total) > limit) {
        ptrdiff_t offset = inside(*this, source) ? source - text : -1;
        grow_to(int32_t(total), "bstring::append");
        if (offset >= 0) source = text + offset;
    }
    memmove(text + length, source, n);
    length = uint16_t(total);
    text[length] = 0;
}

void bstring::append_string(const bstring &other) {
    if (other.length == 0) return;
    append(other.text, other.length);
}

void bstring::append_char(char c) {
    // The zero needs a place beyond length: a string of 15 characters with limit 15 grows to limit
    // 31.
    if (!text || length >= limit) grow_to(length + 1, "bstring::append_char");
    text[length++] = c;
    text[length] = 0;
}

uint8_t bstring::pop_char() {
    // An empty string gives 0, as does a stored zero byte; only length tells the two apart.
    if (length == 0) return 0;
    uint8_t c = uint8_t(text[--length]);
    text[length] = 0;
    return c;
}

void bstring::substring(const bstring &other, int32_t position, int32_t count) {
    // A position outside the text gives an empty result, and a count that runs over is cut. For
    // abcdef, position 3 and count 10 give n = 4 and the result cdef.
    int32_t n = 0;
    if (position >= 1 && position <= other.length && count > 0) {
        n = other.length - position + 1;
        if (count < n) n = count;
    }
    if (!text) init(0, 0);
    // Taking a part of itself never needs more room than the string already has.
    if (n > limit) grow_to(n, "bstring::substring");
    if (n > 0) memmove(text, other.text + position - 1, size_t(n));
    length = uint16_t(n);
    text[length] = 0;
}

int32_t bstring::take_until(const bstring &other, int32_t position, const char *stops) {
    if (position < 1 || position > other.length) {
        substring(other, position, 0);
        return 0;
    }
    int32_t end = position - 1;
    // The test for a zero byte is needed because strchr also finds the terminator of stops. With
    // null stops the rest of the text is taken.
    while (end < other.length && !(stops && other.text[end] && strchr(stops, other.text[end])))
        ++end;
    int32_t run = end - (position - 1);
    substring(other, position, run);
    return run;
}

void bstring::insert(const bstring &other, int32_t position) {
    if (position < 1 || position > length + 1 || other.length == 0) return;
    if (&other == this) {
        // Growing or shifting the tail would change the source before it is copied in, so it is
        // copied aside first.
        bstring copy_of_self(other);
        insert(copy_of_self, position);
        return;
    }
    int32_t total = length + other.length;
    check_length(total, "bstring::insert");
    if (!text || total > limit) grow_to(total, "bstring::insert");
    char *at = text + position - 1;
    // Opens the gap: XY at position 3 of abcd moves cd two places on and gives abXYcd.
    memmove(at + other.length, at, size_t(length - position + 1));
    memcpy(at, other.text, other.length);
    length = uint16_t(total);
    text[length] = 0;
}

void bstring::remove(int32_t position, int32_t count) {
    if (position < 1 || position > length || count <= 0) return;
    int32_t available = length - position + 1;
    // A count past the end removes the rest; position 3 and count 2 turn abcdef into abef.
    int32_t n = count < available ? count : available;
    char *at = text + position - 1;
    memmove(at, at + n, size_t(available - n));
    length = uint16_t(length - n);
    text[length] = 0;
}

void bstring::fill(char c) {
    if (length > 0) memset(text, c, length);
}

// index counts from 0 but the result counts from 1. For ab, LF, cd and index 0 the line is ab and
// the result 4, so the following line starts at index 3. When the line ends at the terminating
// zero, the result is the position of that zero; a null source gives 0.
int32_t bstring::get_line(const char *source, int32_t index) {
    traced trace("bstring::get_line");
    if (!source || index < 0) {
        assign(nullptr);
        return 0;
    }
    const char *start = source + index;
    size_t run = strcspn(start, "\r\n");
    if (run > size_t(max_length)) check_length(max_length + 1, "bstring::get_line");
    // A run of 0 must not reach assign as a count, which would then take the whole remaining
    // source.
    if (run == 0)
        assign(nullptr);
    else
        assign(start, int32_t(run));
    int32_t end = index + int32_t(run); // index of the character that ended the line
    if (source[end] == 0) return end + 1;
    if (source[end] == '\r' && source[end + 1] == '\n') return end + 3;
    return end + 2;
}

int bstring::compare(const bstring &other) const {
    // Length decides first, so b comes before aa; compare_text is the one that gives byte-by-byte
    // order.
    if (length != other.length) return length < other.length ? -1 : 1;
    if (length == 0) return 0;
    return memcmp(text, other.text, length);
}

int bstring::compare_nocase(const bstring &other) const {
    if (length != other.length) return length < other.length ? -1 : 1;
    for (int32_t i = 0; i < length; ++i) {
        // tolower needs a value in the range of unsigned char; a negative char would be undefined.
        int a = tolower(static_cast<unsigned char>(text[i]));
        int b = tolower(static_cast<unsigned char>(other.text[i]));
        if (a != b) return a - b;
    }
    return 0;
}

int bstring::compare_text(const char *other) const {
    return strcmp(or_empty(text), or_empty(other));
}

int bstring::compare_text_nocase(const char *other) const {
    return strcasecmp(or_empty(text), or_empty(other));
}

int32_t bstring::find(const char *pattern) const {
    if (!pattern) return 0;
    size_t n = strlen(pattern);
    // An empty pattern is found at position 1 even in an empty text, while a null one is not
    // found.
    if (n == 0) return 1;
    if (length == 0) return 0;
    const void *at = memmem(text, length, pattern, n);
    return at ? int32_t(static_cast<const char *>(at) - text) + 1 : 0;
}

int32_t bstring::find(const bstring &pattern) const {
    if (pattern.length == 0) return 1;
    if (length == 0) return 0;
    const void *at = memmem(text, length, pattern.text, pattern.length);
    return at ? int32_t(static_cast<const char *>(at) - text) + 1 : 0;
}

int32_t bstring::find_nocase(const bstring &pattern) const {
    if (pattern.length == 0) return 1;
    for (int32_t start = 0; start + pattern.length <= length; ++start) {
        int32_t i = 0;
        while (i < pattern.length && toupper(static_cast<unsigned char>(text[start + i])) ==
                                         toupper(static_cast<unsigned char>(pattern.text[i])))
            ++i;
        if (i == pattern.length) return start + 1;
    }
    return 0;
}

namespace {

inline uint32_t rotate_left(uint32_t h) {
    // The top bit returns at the bottom, so early characters of a long text still count; the plain
    // shift in the 16-bit hashes drops them.
    return (h << 1) | (h >> 31);
}

template <class Next> uint32_t hash_over(const char *source, int32_t n, Next next) {
    // The seed enters only together with a character, so an empty text hashes to 0 under every
    // seed. For ab, hash goes to 97 and then to 194 ^ 98 = 160.
    uint32_t h = 0;
    for (int32_t i = 0; i < n; ++i)
        h = next(h, static_cast<unsigned char>(source[i]));
    return h;
}

uint32_t fold16(uint32_t h) {
    // The upper half is mixed in rather than cut off: 12345678 hex folds to 444C hex.
    return (h ^ (h >> 16)) & 0xFFFF;
}

int32_t text_length(const char *source) {
    return source ? int32_t(strlen(source)) : 0;
}

} // namespace

uint32_t bstring::hash() const {
    return hash_over(text, length, [](uint32_t h, uint32_t c) { return rotate_left(h) ^ c; });
}

uint32_t bstring::hash_seeded(uint32_t seed) const {
    return hash_over(text, length,
                     [seed](uint32_t h, uint32_t c) { return seed ^ rotate_left(h) ^ c; });
}

uint32_t bstring::hash16() const {
    return fold16(hash_over(text, length, [](uint32_t h, uint32_t c) { return (h << 1) ^ c; }));
}

uint32_t bstring::hash16_seeded(uint32_t seed) const {
    return fold16(
        hash_over(text, length, [seed](uint32_t h, uint32_t c) { return seed ^ (h << 1) ^ c; }));
}

// The step has to stay the same as in hash, so that a C string and a bstring of equal text give
// equal values.
uint32_t bstring::hash_text(const char *source) {
    return hash_over(source, text_length(source),
                     [](uint32_t h, uint32_t c) { return rotate_left(h) ^ c; });
}

uint32_t bstring::hash_seeded(const char *source, uint32_t seed) {
    return hash_over(source, text_length(source),
                     [seed](uint32_t h, uint32_t c) { return seed ^ rotate_left(h) ^ c; });
}

uint32_t bstring::hash16(const char *source) {
    return fold16(hash_over(source, text_length(source),
                            [](uint32_t h, uint32_t c) { return (h << 1) ^ c; }));
}

uint32_t bstring::hash16_seeded(const char *source, uint32_t seed) {
    return fold16(hash_over(source, text_length(source),
                            [seed](uint32_t h, uint32_t c) { return seed ^ (h << 1) ^ c; }));
}

void bstring::upper() {
    for (int32_t i = 0; i < length; ++i)
        text[i] = char(toupper(static_cast<unsigned char>(text[i])));
}

void bstring::lower() {
    for (int32_t i = 0; i < length; ++i)
        text[i] = char(tolower(static_cast<unsigned char>(text[i])));
}

void upper_text(char *source) {
    if (!source) return;
    for (; *source; ++source)
        *source = char(toupper(static_cast<unsigned char>(*source)));
}

void lower_text(char *source) {
    if (!source) return;
    for (; *source; ++source)
        *source = char(tolower(static_cast<unsigned char>(*source)));
}

void bstring::trim() {
    // One character is kept, so a text of blanks becomes a single blank; tabs are left alone.
    while (length > 1 && text[length - 1] == ' ')
        text[--length] = 0;
    int32_t lead = 0;
    while (length - lead > 1 && text[lead] == ' ')
        ++lead;
    if (lead > 0) remove(1, lead);
}

// ---- numbers ----

namespace {

std::atomic<int32_t> default_digits{8};

// Writes count characters of the digits of m (0 <= m < 10 in exponential form) with the
// point after the first point_after digits; the point is one of the count characters.
int32_t write_digits(char *out, double m, int32_t count, int32_t point_after) {
    // The whole part of m is the next digit. With count 4 and point_after 1, 3.14159 gives 3.14;
    // the rest is dropped, so the caller rounds beforehand.
    int32_t written = 0, digits = 0;
    bool point = false;
    while (written < count) {
        if (!point && digits == point_after) {
            out[written++] = '.';
            point = true;
            continue;
        }
        int32_t d = int32_t(m);
        if (d < 0) d = 0;
        if (d > 9) d = 9; // only the accumulated error of an unnormalisable value gets here
        out[written++] = char('0' + d);
        m = (m - d) * 10.0;
        ++digits;
    }
    return written;
}

// Drops the trailing zeros of a mantissa that has a decimal point; the point stays.
int32_t trim_zeros(const char *mantissa, int32_t n) {
    // Without a point the zeros are part of the value: 10000000 has to stay, while 2.500 becomes
    // 2.5.
    if (!memchr(mantissa, '.', size_t(n))) return n;
    while (n > 0 && mantissa[n - 1] == '0')
        --n;
    return n;
}

int32_t exponent_width(int32_t e) {
    int32_t a = e < 0 ? -e : e;
    // Letter, sign and digits: e+5 takes 3 characters, e+12 takes 4 and e-300 takes 5.
    if (a <= 9) return 3;
    return a <= 99 ? 4 : 5;
}

void format_special(bstring &out, double value, int32_t digits, bool trim) {
    char field[32];
    int32_t n = snprintf(field, sizeof field, "%c%s", value < 0 ? '-' : ' ',
                         std::isnan(value) ? "NaN" : "Inf");
    // Padded to the width of a number so that columns of a table stay aligned.
    while (!trim && n < digits + 1)
        field[n++] = ' ';
    out.assign(field, n);
}

} // namespace

// Needs a non-negative m, so format_number takes the sign off first. Zero, infinity and NaN stay
// as they are with exponent 0.
int32_t normalise_decimal(double &m) {
    int32_t e = 0;
    if (m == 0 || !std::isfinite(m)) return e;
    // A subnormal lies beyond the 308 steps below: brought into the normal range first (one
    // rounding), it prints its value instead of 0.
    if (m < 1e-300) {
        // About 1e-320 becomes 1e-304 with e at -16, and 304 steps below bring e to -320.
        m *= 1e16;
        e -= 16;
    }
    for (int32_t i = 0; m >= 10 && i < 308; ++i) {
        m /= 10;
        ++e;
    }
    for (int32_t i = 0; m < 1 && i < 308; ++i) {
        m *= 10;
        --e;
    }
    return e;
}

void format_number(bstring &out, double value, int32_t digits, bool trim, bool full_mantissa) {
    traced trace("bstring::format_number");
    // An unset or impossible digit count means all 18.
    int32_t count = digits < 1 || digits > 18 ? 18 : digits;
    if (std::isnan(value) || std::isinf(value)) {
        format_special(out, value, count, trim);
        return;
    }
    // A field of one character cannot hold a rounded digit; two always can.
    if (count < 2) count = 2;

    // The sign takes the first character, a blank for a positive number.
    char field[48];
    int32_t n = 0;
    double m = value;
    field[n++] = m < 0 ? '-' : ' ';
    if (m < 0) m = -m;

    // m * 10^e with 1 <= m < 10.
    int32_t e = normalise_decimal(m);

    int32_t w = m == 0 ? 3 : exponent_width(e);

    // Exponential when the fixed form would not fit the digits or would lead with too many zeros.
    bool exponential = e + 2 > count || e > 8 || e < (full_mantissa ? -2 : -w);

    // Round at the last digit shown. An exponential mantissa keeps at least a digit and its point,
    // the digit count asked for.
    int32_t width = count;
    // The number of significant digits to round to. Fixed 3.14159 in 8 characters shows 7, since
    // the point takes one; 0.05 shows 8 - 2 - 1 = 5, since leading zeros take places too.
    // Exponential 1.5e10 in 8 characters keeps 8 - 4 - 1 = 3, or 7 with the full mantissa, where
    // the exponent is added to the width.
    int32_t shown;
    if (exponential && !full_mantissa) {
        if (width < w + 2) width = w + 2;
        shown = width - w - 1;
    } else if (exponential) {
        shown = count - 1;
        width = count + w;
    } else {
        shown = e >= 0 ? count - 1 : count + e - 1;
    }
    // Adds half a unit of the last shown digit, 5e-7 for 7 digits, so that write_digits only has
    // to cut.
    m += 5.0 * power10(int16_t(-shown));
    // Rounding can carry: 9.9999999 with 7 digits becomes 10.0000004, so m goes back to 1 and e
    // rises by one.
    if (m >= 10) {
        m /= 10;
        ++e;
    }

    if (!exponential) {
        // A negative exponent goes back into m: 5 with e = -2 becomes 0.05, written with one digit
        // before the point.
        if (e < 0) m /= power10(int16_t(-e));
        n += write_digits(field + n, m, width, e > 0 ? e + 1 : 1);
        if (trim) n = 1 + trim_zeros(field + 1, n - 1);
        out.assign(field, n);
        return;
    }

    // Exponential form: the exponent takes the last characters of the field, one more
    // when rounding gave it another digit.
    char exponent[8];
    int32_t exponent_chars =
        snprintf(exponent, sizeof exponent, "e%c%d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    // What the exponent leaves for the mantissa: 1.5e10 in 8 characters has 8 - 4 = 4, giving
    // 1.50e+10 after the blank.
    int32_t mantissa = width - exponent_chars;
    n += write_digits(field + n, m, mantissa, 1);
    // Trimming happens before the exponent is written.
    if (trim) n = 1 + trim_zeros(field + 1, n - 1);
    memcpy(field + n, exponent, size_t(exponent_chars));
    out.assign(field, n + exponent_chars);
}

// Returns the previous count so that a caller can restore it. The setting is shared by all
// threads, and a value outside 1 to 18 is taken as 18 when a number is formatted.
int32_t set_number_digits(int32_t digits) {
    return default_digits.exchange(digits);
}

void print_number(FILE *stream, double value, int32_t digits, int32_t width) {
    bstring text;
    format_number(text, value, digits, false, false);
    // width is a minimum: a longer number is printed whole, and a negative width aligns it to the
    // left.
    fprintf(stream, "%*s", width, text.text);
}

void print_number_line(FILE *stream, double value, int32_t digits, int32_t width) {
    bstring text;
    format_number(text, value, digits, false, false);
    fprintf(stream, "%*s\n", width, text.text);
}

void bstring::from_double(double value) {
    format_number(*this, value, default_digits.load(), false, false);
}

void bstring::from_double_trim(double value) {
    format_number(*this, value, default_digits.load(), true, false);
}

namespace {

// Prints into the string through a stack buffer, falling back to an exact allocation for
// the rare wide field.
template <class... Args> void assign_printf(bstring &out, const char *format, Args... args) {
    char small[64];
    // snprintf returns the full length even when the output was cut, so 64 or more means the stack
    // buffer was too small.
    int32_t n = snprintf(small, sizeof small, format, args...);
    if (n < 0) n = 0;
    if (n < int32_t(sizeof small)) {
        out.assign(small);
        return;
    }
    out.resize(n, 0);
    snprintf(out.text, size_t(n) + 1, format, args...);
}

} // namespace

void bstring::from_int(int32_t value) {
    assign_printf(*this, "%d", value);
}

void bstring::from_int_width(int32_t value, int32_t width) {
    assign_printf(*this, "%*d", width, value);
}

void bstring::from_hex(uint32_t value) {
    assign_printf(*this, "%x", value);
}

void bstring::from_float_hex(float value, int32_t width) {
    uint32_t bits;
    // Takes the bit pattern, not the value: 1.0 with width 8 gives 3f800000. The precision adds
    // leading zeros, so 0.0 gives eight of them.
    memcpy(&bits, &value, sizeof bits);
    assign_printf(*this, "%*.*x", width, width, bits);
}

int32_t bstring::to_int_radix(int32_t radix) const {
    int32_t i = 0;
    bool negative = length > 0 && text[0] == '-';
    if (negative) i = 1;
    // Unsigned arithmetic: an overlong number wraps instead of overflowing.
    uint32_t value = 0;
    for (; i < length; ++i) {
        int32_t c = static_cast<unsigned char>(text[i]);
        // The number ends at the first character below '0' or with a digit value not under radix:
        // 12ab gives 12 in radix 10, and a leading blank or plus sign gives 0.
        if (c < '0') break;
        int32_t digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit >= radix) break;
        value = value * uint32_t(radix) + uint32_t(digit);
    }
    if (negative) value = 0u - value;
    // FFFFFFFF in radix 16 comes out as -1.
    return int32_t(value);
}

int32_t bstring::to_int() const {
    return to_int_radix(10);
}

int32_t bstring::to_int_hex() const {
    return to_int_radix(16);
}

// ---- paths ----

void bstring::split_path(const bstring &path, bstring &folder, bstring &name, bstring &extension,
                         char separator) {
    // For /usr/lib/a.tar.gz with separator / the extension is .gz, the name a.tar and the folder
    // /usr/lib/, so the three joined give the path again without trailing blanks.
    traced trace("bstring::split_path");
    // A copy without trailing blanks: the outputs may be the path itself.
    bstring work(path);
    while (work.length > 0 && work.text[work.length - 1] == ' ')
        work.text[--work.length] = 0;

    // Extension: the last "." that follows every separator.
    extension.assign(nullptr);
    for (int32_t i = work.length - 1; i >= 0; --i) {
        // A point inside a folder name starts no extension, so the search ends at the separator.
        if (work.text[i] == separator) break;
        if (work.text[i] == '.') {
            extension.assign(work.text + i, work.length - i);
            work.length = uint16_t(i);
            work.text[i] = 0;
            break;
        }
    }

    // Name after the last separator or ":", folder up to and including it.
    int32_t cut = work.length;
    while (cut > 0 && work.text[cut - 1] != separator && work.text[cut - 1] != ':')
        --cut;
    // For a path that ends in a separator, cut equals the length and the position lies past the
    // end, so name becomes empty.
    name.substring(work, cut + 1, work.length - cut);
    folder.substring(work, 1, cut);
}

// ---- output ----

void bstring::print(FILE *stream) const {
    if (length == 0) {
        fputc('\n', stream);
        return;
    }
    fprintf(stream, "%s\n", text);
}

void bstring::print_between(FILE *stream, const char *prefix, const char *suffix) const {
    if (prefix) fputs(prefix, stream);
    // An empty string may have no buffer, so text is passed on only when there are characters.
    if (length != 0) fputs(text, stream);
    if (suffix) fputs(suffix, stream);
}

void bstring::dump(FILE *stream, const char *prefix, const char *suffix) const {
    if (prefix) fputs(prefix, stream);
    fprintf(stream, "(%d,%d,%p)", length, limit, static_cast<void *>(text));
    if (length != 0) fputs(text, stream);
    fputs(suffix ? suffix : "\n", stream);
}
