#pragma once
#include <cstdint>
#include <cstdio>

// The system's string: a 16-bit length, a 16-bit limit (capacity - 1) and a buffer that
// always ends in NUL. Positions count from 1; a position result of 0 means "not found".
// The capacity is a multiple of 16 and at most 65520, so a string holds at most
// max_length characters; asking for a longer text throws "String Too Long" rather than
// wrapping the 16-bit arithmetic.
class bstring {
public:
    static constexpr int32_t max_length = 65519;

    uint16_t length = 0;
    uint16_t limit = 0;   // capacity - 1; 0 when there is no buffer
    char *text = nullptr; // owned; null until the first operation that stores text

    bstring() = default;
    explicit bstring(const char *source);
    bstring(int32_t length, int32_t capacity);
    bstring(const bstring &other);
    bstring(bstring &&other) noexcept { move(other); }
    bstring &operator=(const bstring &other) {
        copy(other);
        return *this;
    }
    bstring &operator=(bstring &&other) noexcept {
        move(other);
        return *this;
    }
    ~bstring() { release(); }

    // Storage. init is for a string without a buffer; resize keeps the text it has.
    void init(int32_t length, int32_t capacity);
    void resize(int32_t length, int32_t capacity);
    void release();
    void move(bstring &other) noexcept;

    // Assignment and building; a count of 0 means the whole text.
    void assign(const char *source, int32_t count = 0);
    void copy(const bstring &other);
    void assign_concat(const char *t1, const char *t2, const char *t3 = nullptr,
                       const char *t4 = nullptr, const char *t5 = nullptr,
                       const char *t6 = nullptr);
    void append(const char *source, int32_t count = 0);
    void append_string(const bstring &other);
    void append_char(char c);
    uint8_t pop_char();
    void substring(const bstring &other, int32_t position, int32_t count);
    int32_t take_until(const bstring &other, int32_t position, const char *stops);
    void insert(const bstring &other, int32_t position);
    void remove(int32_t position, int32_t count);
    void fill(char c);
    // Reads the line that starts at source[index] (index from 0); returns the 1-based
    // position of the character after its line end.
    int32_t get_line(const char *source, int32_t index);

    // Order: by length first, then by characters. Not a collating order.
    int compare(const bstring &other) const;
    int compare_nocase(const bstring &other) const;
    int compare_text(const char *other) const;
    int compare_text_nocase(const char *other) const;
    int32_t find(const char *pattern) const;
    int32_t find(const bstring &pattern) const;
    int32_t find_nocase(const bstring &pattern) const;

    uint32_t hash() const;
    uint32_t hash_seeded(uint32_t seed) const;
    uint32_t hash16() const;
    uint32_t hash16_seeded(uint32_t seed) const;
    static uint32_t hash_text(const char *source);
    static uint32_t hash_seeded(const char *source, uint32_t seed);
    static uint32_t hash16(const char *source);
    static uint32_t hash16_seeded(const char *source, uint32_t seed);

    void upper();
    void lower();
    void trim();

    void from_double(double value);
    void from_double_trim(double value);
    void from_int(int32_t value);
    void from_int_width(int32_t value, int32_t width);
    void from_hex(uint32_t value);
    void from_float_hex(float value, int32_t width);
    int32_t to_int() const;
    int32_t to_int_hex() const;
    int32_t to_int_radix(int32_t radix) const;

    // Folder keeps its trailing separator (or ":"), extension its ".".
    static void split_path(const bstring &path, bstring &folder, bstring &name, bstring &extension,
                           char separator);

    void print(FILE *stream) const;
    void print_between(FILE *stream, const char *prefix, const char *suffix) const;
    void dump(FILE *stream, const char *prefix, const char *suffix) const;

private:
    void grow_to(int32_t needed, const char *operation);
};

void upper_text(char *source);
void lower_text(char *source);

// The text of every printed number: a sign character (blank or "-") and a field of
// digits characters, fixed or exponential, optionally with trailing zeros trimmed.
// Infinities print as " Inf" or "-Inf" and NaN as " NaN", padded with blanks to the field
// width unless trimmed.
void format_number(bstring &out, double value, int32_t digits, bool trim, bool full_mantissa);
// Brings a positive m to 1 <= m < 10 by steps of ten, as format_number does, and returns the
// decimal exponent taken out; 0, infinities and NaN are left as they are, with exponent 0.
int32_t normalise_decimal(double &m);
// Replaces the default digit count of from_double (8) and returns the previous one.
int32_t set_number_digits(int32_t digits);
void print_number(FILE *stream, double value, int32_t digits, int32_t width);
void print_number_line(FILE *stream, double value, int32_t digits, int32_t width);
