/*
 * These tests pin what a bstring holds and prints: number formatting, parsing, comparison, search,
 * hashing, path splitting, editing, growth and ownership of the buffer. Many of them walk a table
 * of cases, run one operation on fresh strings and compare the text through str, while
 * expect_sound checks the state of the buffer afterwards. Output that goes to a FILE is captured
 * with written and compared as a string. Positions in a bstring count from 1 and 0 means not
 * found, but get_line works with indexes from 0. The digit count behind from_double outlives a
 * single string, so the test that changes it also puts it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "baselib/text/bstring.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/written.h"

namespace {

// Reads by length rather than up to the first NUL, so zero bytes inside the text stay visible. A
// string without a buffer gives the same "" as an empty one, and a test that cares about the
// difference has to look at text itself or call expect_sound.
std::string str(const bstring &s) {
    return s.text ? std::string(s.text, s.length) : "";
}

std::string formatted(double value, int32_t digits, bool trim, bool full) {
    bstring s;
    format_number(s, value, digits, trim, full);
    return str(s);
}

// The invariants every string with a buffer keeps.
void expect_sound(const bstring &s) {
    // A failed ASSERT leaves only this helper, which keeps the lines below from reading through a
    // null pointer; the calling test goes on.
    ASSERT_NE(s.text, nullptr);
    EXPECT_LE(s.length, s.limit);
    // The buffer holds limit characters and a closing NUL, and its size is a multiple of 16:
    // limits of 15, 31 and 47 mean 16, 32 and 48 bytes.
    EXPECT_EQ((s.limit + 1) % 16, 0);
    EXPECT_EQ(s.text[s.length], 0);
}

// With 8 digits the field is 8 characters after the sign position. In plain form the exponent is
// paid for out of that field: 1.235e+7 is 8 characters, so only four digits of 12345678 remain.
// The full form gives the mantissa all 8 characters, 1.234568, and adds the exponent behind it. It
// also turns to an exponent earlier, at 0.001, where leading zeros would cost digits.
TEST(Bstring, FormatNumberExamples) {
    struct {
        double value;
        const char *plain, *trimmed, *full;
    } cases[] = {
        {2, " 2.000000", " 2.", " 2.000000"},
        {-0.5, "-0.500000", "-0.5", "-0.500000"},
        {1234567, " 1234567.", " 1234567.", " 1234567."},
        {12345678, " 1.235e+7", " 1.235e+7", " 1.234568e+7"},
        {0.0005, " 5.000e-4", " 5.e-4", " 5.000000e-4"},
        {0.001, " 0.001000", " 0.001", " 1.000000e-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatted(c.value, 8, false, false), c.plain);
        EXPECT_EQ(formatted(c.value, 8, true, false), c.trimmed);
        EXPECT_EQ(formatted(c.value, 8, false, true), c.full);
    }
}

// Rounding and field width depend on each other here. 9.9999e9 rounds up to 10, so the exponent
// grows from e+9 to e+10 and the mantissa gives up a character, 1.00 instead of 1.000. With two
// characters 0.5 has room for one digit and the point, and becomes 1. with no decimals. Trimming
// removes zeros only behind a point, which is why 1000. and 10000000 keep theirs.
TEST(Bstring, FormatNumberEdges) {
    struct {
        double value;
        int32_t digits;
        bool trim, full;
        const char *text;
    } cases[] = {
        {1e-300, 8, false, false, " 1.0e-300"},
        {9.9999999, 8, false, false, " 10.00000"}, // rounding carries into a new digit
        {0, 8, false, false, " 0.000000"},
        {0, 8, true, false, " 0."},
        {1e300, 8, false, false, " 1.0e+300"},
        {-1e20, 8, false, false, "-1.00e+20"},
        {123456789, 8, false, false, " 1.235e+8"},
        {9.9999e9, 8, false, false, " 1.00e+10"}, // rounding lengthens the exponent
        {9.9999e9, 8, true, false, " 1.e+10"},
        {99999999, 8, false, false, " 1.000e+8"},
        {1000, 8, true, false, " 1000."},
        {9999999.96, 8, false, false, " 10000000"}, // the point falls off the field
        {9999999.96, 8, true, false, " 10000000"},  // and trimming keeps whole digits
        {0.1, 6, false, false, " 0.1000"},
        {3.14159265358979, 0, false, false, " 3.1415926535897900"},  // 0 means 18
        {3.14159265358979, 19, false, false, " 3.1415926535897900"}, // so does 19
        {2, 1, false, false, " 2."},           // a one-character field widens to two
        {12345678, 1, false, false, " 1.e+7"}, // the mantissa keeps a digit and its point
        {12345678, 3, false, false, " 1.e+7"},
        {0.5, 2, false, false, " 1."},
        {0.04, 3, false, false, " 0.0"},
        {12345678, 1, false, true, " 1.e+7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " D=" << c.digits);
        EXPECT_EQ(formatted(c.value, c.digits, c.trim, c.full), c.text);
    }
}

// The words are padded with blanks on the right to the width of a number, 9 characters for 8
// digits, and trimming drops that padding. An infinity shows its sign, a NaN does not. Three
// digits leave room for exactly the word, so -Inf has no padding even untrimmed.
TEST(Bstring, FormatNumberNonFinite) {
    double inf = HUGE_VAL;
    double nan = std::nan("");
    EXPECT_EQ(formatted(inf, 8, false, false), " Inf     ");
    EXPECT_EQ(formatted(-inf, 8, false, false), "-Inf     ");
    EXPECT_EQ(formatted(nan, 8, false, false), " NaN     ");
    EXPECT_EQ(formatted(-nan, 8, false, false), " NaN     ");
    EXPECT_EQ(formatted(inf, 8, true, false), " Inf");
    EXPECT_EQ(formatted(-inf, 3, false, true), "-Inf");
}

// A printed number has the width of its field and reads back as the value to the digits it
// shows; trimming never changes the value it reads as.
TEST(Bstring, FormatNumberReadsBack) {
    const double samples[] = {1.0, 2.5, 3.14159265358979, 9.87654321, 1.0 / 3.0, 7.0, 5.55555};
    for (int32_t digits = 7; digits <= 15; ++digits) {
        // Steps of three from -40 end at 38, so both fixed and exponent forms occur, and exponents
        // stay at two digits. That bounds how many characters of the field an exponent can take,
        // on which the tolerance below relies.
        for (int e = -40; e <= 40; e += 3) {
            for (double mantissa : samples) {
                for (double sign : {1.0, -1.0}) {
                    double value = sign * mantissa * std::pow(10.0, e);
                    std::string plain = formatted(value, digits, false, false);
                    std::string trimmed = formatted(value, digits, true, false);
                    std::string full = formatted(value, digits, false, true);
                    SCOPED_TRACE(plain);
                    // The extra character is the sign position, which holds a blank for positive
                    // values. The size is checked only for the plain form, since trimming shortens
                    // the text and the full form may run past the field.
                    EXPECT_EQ(plain.size(), size_t(digits + 1));
                    EXPECT_EQ(plain[0], sign < 0 ? '-' : ' ');
                    double back = strtod(plain.c_str(), nullptr);
                    // At least digits - 6 significant digits are shown.
                    double tolerance = 5.0 * std::pow(10.0, -(digits - 6)) * 1.000001;
                    EXPECT_LE(std::fabs(back - value), tolerance * std::fabs(value));
                    // Exact equality is right here: dropping zeros behind the point leaves the
                    // same decimal number, so strtod must return the same double.
                    EXPECT_EQ(strtod(trimmed.c_str(), nullptr), back);
                    double back_full = strtod(full.c_str(), nullptr);
                    EXPECT_LE(std::fabs(back_full - value), tolerance * std::fabs(value));
                }
            }
        }
    }
}

// Subnormal values print their value: 5e-324 used to come out as " 0.00000000000e-308".
TEST(Bstring, FormatNumberOfSubnormals) {
    for (double value : {5e-324, -5e-324, 2.5e-320, 1e-310, -7.25e-315, 2.2e-308}) {
        for (bool full : {false, true}) {
            std::string text = formatted(value, 14, false, full);
            SCOPED_TRACE(text);
            EXPECT_EQ(text[0], value < 0 ? '-' : ' ');
            double back = strtod(text.c_str(), nullptr);
            // For the smallest values the product on the right underflows to zero, so 5e-324 has
            // to read back exactly; the larger ones get a real tolerance of one part in a million.
            EXPECT_LE(std::fabs(back - value), 1e-6 * std::fabs(value));
        }
    }
    // The literal 5e-324 is stored as the smallest subnormal, about 4.94065645841e-324, and the
    // full form shows the stored value: 12 characters of mantissa, then the exponent.
    EXPECT_EQ(formatted(5e-324, 12, false, true), " 4.9406564584e-324");
}

TEST(Bstring, NumberHelpers) {
    bstring s;
    s.from_double(2);
    EXPECT_EQ(str(s), " 2.000000");
    s.from_double_trim(-0.5);
    EXPECT_EQ(str(s), "-0.5");
    // The call returns the previous count, which is what makes restoring possible. The setting
    // belongs to no single string, so leaving 4 in place would change later conversions; with 4
    // the value 2 prints as a sign position and the four characters 2.00.
    int32_t before = set_number_digits(4);
    EXPECT_EQ(before, 8);
    s.from_double(2);
    EXPECT_EQ(str(s), " 2.00");
    EXPECT_EQ(set_number_digits(before), 4);

    s.from_int(-42);
    EXPECT_EQ(str(s), "-42");
    s.from_int_width(42, 5);
    EXPECT_EQ(str(s), "   42");
    s.from_int_width(7, 100); // wider than any stack buffer
    EXPECT_EQ(str(s), std::string(99, ' ') + "7");
    expect_sound(s);
    s.from_hex(255);
    EXPECT_EQ(str(s), "ff");
    // These are the bits of the float, not its value in base 16: 1.0f is stored as 3f800000. Those
    // are eight digits, so a width of 10 puts two zeros in front.
    s.from_float_hex(1.0f, 10);
    EXPECT_EQ(str(s), "003f800000");

    // The last argument is a minimum width. The formatted text has 9 characters, so a width of 12
    // adds three blanks on the left, while the width of 4 on the next line cuts nothing off.
    EXPECT_EQ(written([](FILE *f) { print_number(f, 2, 8, 12); }), "    2.000000");
    EXPECT_EQ(written([](FILE *f) { print_number_line(f, 0.001, 8, 4); }), " 0.001000\n");
}

// Parsing takes an optional minus and then digits until the first character that is no digit of
// the radix. So 1f is 1 in base 10 and 31 in base 16, and 78 in base 8 stops after the 7. Text
// without a usable digit gives 0, which cannot be told from a real zero.
TEST(Bstring, ToInt) {
    struct {
        const char *text;
        int32_t radix;
        int32_t value;
    } cases[] = {
        {"-12x", 10, -12},  {"x", 10, 0},  {"", 10, 0},    {"-", 10, 0},
        {"123 4", 10, 123}, {"1f", 10, 1}, {"1f", 16, 31}, {"-FF", 16, -255},
        {"777", 8, 511},    {"78", 8, 7},  {"101", 2, 5},  {"2147483647", 10, 2147483647},
    };
    for (const auto &c : cases) {
        bstring s(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s.to_int_radix(c.radix), c.value);
        // The two shorthands fix their radix, so each is compared only on rows written for it.
        if (c.radix == 10) {
            EXPECT_EQ(s.to_int(), c.value);
        }
        if (c.radix == 16) {
            EXPECT_EQ(s.to_int_hex(), c.value);
        }
    }
}

// Between two bstrings the shorter one comes first, and characters decide only when the lengths
// are equal: zz sorts before aaa. Characters compare as unsigned, which puts 0xff after a. Abd and
// abc change order with the case rule: A is below a, but once case is ignored the first difference
// is d against c.
TEST(Bstring, CompareOrder) {
    struct {
        const char *a, *b;
        int order;  // sign of compare
        int nocase; // sign of compare_nocase
    } cases[] = {
        {"zz", "aaa", -1, -1}, {"b", "aa", -1, -1},   {"abc", "abd", -1, -1},
        {"abc", "abc", 0, 0},  {"", "a", -1, -1},     {"", "", 0, 0},
        {"ABC", "abc", -1, 0}, {"Abd", "abc", -1, 1}, {"\xff", "a", 1, 1},
    };
    // Only the sign of a comparison is promised, so the result is reduced to -1, 0 or 1 before it
    // is checked.
    auto sign = [](int x) { return (x > 0) - (x < 0); };
    for (const auto &c : cases) {
        bstring a(c.a), b(c.b);
        SCOPED_TRACE(testing::Message() << c.a << " : " << c.b);
        EXPECT_EQ(sign(a.compare(b)), c.order);
        EXPECT_EQ(sign(b.compare(a)), -c.order);
        EXPECT_EQ(sign(a.compare_nocase(b)), c.nocase);
        EXPECT_EQ(sign(b.compare_nocase(a)), -c.nocase);
    }
    // Against a plain text there is no length rule.
    bstring b("b");
    // The same pair gives a negative result in the table above, where the length of aa decides;
    // here b is compared with a directly.
    EXPECT_GT(b.compare_text("aa"), 0);
    EXPECT_EQ(b.compare_text("b"), 0);
    EXPECT_EQ(bstring("ABC").compare_text_nocase("abc"), 0);
    EXPECT_LT(bstring("ABC").compare_text("abc"), 0);
    // A string that never had a buffer, an empty text and a null pointer all count as equal.
    bstring none;
    EXPECT_EQ(none.compare(bstring("")), 0);
    EXPECT_EQ(none.compare_text(nullptr), 0);
}

// Results are positions from 1, with 0 for no match. An empty pattern matches at 1, even in an
// empty text. In aaab the pattern aab fails at its third character when tried from 1, so the
// search must go back and try again from 2.
TEST(Bstring, Search) {
    struct {
        const char *text, *pattern;
        int32_t exact, nocase;
    } cases[] = {
        {"a.txt", "TXT", 0, 3}, {"a.txt", "txt", 3, 3}, {"abcabc", "ca", 3, 3},
        {"abc", "abcd", 0, 0},  {"abc", "", 1, 1},      {"", "", 1, 1},
        {"", "a", 0, 0},        {"xAx", "a", 0, 2},     {"aaab", "aab", 2, 2},
    };
    for (const auto &c : cases) {
        bstring s(c.text), p(c.pattern);
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.pattern);
        EXPECT_EQ(s.find(c.pattern), c.exact);
        EXPECT_EQ(s.find(p), c.exact);
        EXPECT_EQ(s.find_nocase(p), c.nocase);
    }
    // The search stays within the length even when the buffer holds more.
    bstring s("abcdef");
    s.resize(3, 0);
    EXPECT_EQ(s.find("de"), 0);
}

TEST(Bstring, Hashes) {
    // The hash turns left by one bit before each character is XORed in: 97, then 194^98 = 160,
    // then 320^99 = 291. A seed is XORed in again at each character, not just once at the start.
    EXPECT_EQ(bstring("abc").hash(), 291u);
    EXPECT_EQ(bstring::hash_text("abc"), 291u);
    // Characters count as 0..255, never as negative values.
    EXPECT_EQ(bstring("\xff").hash(), 255u);
    EXPECT_EQ(bstring::hash16("\xff"), 255u);
    // "ab" with seed 1: 1^0^97 = 96, then 1^192^98 = 163.
    EXPECT_EQ(bstring("ab").hash_seeded(1), 163u);
    EXPECT_EQ(bstring::hash_seeded("ab", 1), 163u);
    EXPECT_EQ(bstring("ab").hash16_seeded(1), 163u);
    EXPECT_EQ(bstring::hash16_seeded("ab", 1), 163u);

    // A one followed by 32 zero bytes: rotation brings it back, the shift loses it.
    bstring wrap;
    // The array is zero behind its first byte. The bytes go in through assign with a count,
    // because a text that ends at its first NUL could not carry the zeros. Each zero byte only
    // moves the one bit a place to the left.
    char bytes[33] = {1};
    wrap.assign(bytes, 33);
    EXPECT_EQ(wrap.hash(), 1u);
    EXPECT_EQ(wrap.hash16(), 0u);
    // A one followed by 16 zero bytes: 0x10000 folds back to 1.
    wrap.assign(bytes, 17);
    EXPECT_EQ(wrap.hash16(), 1u);
    EXPECT_EQ(wrap.hash(), 0x10000u);

    const char *names[] = {"", "x", "velocity", "A_rather_long_name_of_forty_characters__",
                           "\x80\x90\xa0"};
    // The member functions go by length and the static ones by the closing NUL, so both must agree
    // on the same name; a table filled with one kind can then be searched with the other. Seed 0
    // must equal the unseeded hash.
    for (const char *name : names) {
        bstring s(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(s.hash(), bstring::hash_text(name));
        EXPECT_EQ(s.hash_seeded(0), s.hash());
        EXPECT_EQ(s.hash_seeded(77), bstring::hash_seeded(name, 77));
        EXPECT_EQ(s.hash16(), bstring::hash16(name));
        EXPECT_LE(s.hash16(), 0xFFFFu);
        EXPECT_EQ(s.hash16_seeded(0), s.hash16());
        EXPECT_EQ(s.hash16_seeded(77), bstring::hash16_seeded(name, 77));
    }
    EXPECT_EQ(bstring::hash_text(nullptr), 0u);
}

// The folder ends with the last separator and keeps it, the extension starts at the last dot
// behind that separator and keeps the dot, and the name is what lies between. So the dot in
// a/b.c/d belongs to the folder, .hidden has an empty name, and a.tar.gz gives only .gz. Blanks at
// the end of the path are dropped, and a colon is an ordinary character.
TEST(Bstring, SplitPath) {
    struct {
        const char *path;
        char separator;
        const char *folder, *name, *extension;
    } cases[] = {
        {"/a/b/c.txt", '/', "/a/b/", "c", ".txt"},
        {"a.b:c", '/', "", "a", ".b:c"},
        {"name", '/', "", "name", ""},
        {"dir/.hidden", '/', "dir/", "", ".hidden"},
        {"a/b.c/d", '/', "a/b.c/", "d", ""},
        {"C:\\dir\\f.pde  ", '\\', "C:\\dir\\", "f", ".pde"},
        {"x:y/z", '/', "x:y/", "z", ""},
        {"dir/", '/', "dir/", "", ""},
        {"", '/', "", "", ""},
        {"a.tar.gz", '/', "", "a.tar", ".gz"},
    };
    for (const auto &c : cases) {
        // The outputs start with old contents, so a part that is empty must be written too, not
        // skipped.
        bstring path(c.path), folder("old"), name("old"), extension("old");
        SCOPED_TRACE(c.path);
        bstring::split_path(path, folder, name, extension, c.separator);
        EXPECT_EQ(str(folder), c.folder);
        EXPECT_EQ(str(name), c.name);
        EXPECT_EQ(str(extension), c.extension);
        // The path itself may receive a part.
        bstring same(c.path);
        bstring::split_path(same, folder, same, extension, c.separator);
        EXPECT_EQ(str(same), c.name);
    }
}

// Removal cuts a count that runs past the end, and a start outside the text or a count below 1
// changes nothing. Insertion accepts positions from 1 to length + 1, so 4 appends to abc and 5 is
// ignored. Trimming a text of blanks leaves one blank. Several rows use the string as its own
// source: ten digits doubled to twenty outgrow a 15-character buffer, so the source must still be
// readable while the text moves to a new one.
TEST(Bstring, Editing) {
    struct {
        const char *text;
        std::function<void(bstring &)> edit;
        const char *result;
    } cases[] = {
        {"abcde", [](bstring &s) { s.remove(2, 10); }, "a"},
        {"abcde", [](bstring &s) { s.remove(2, 2); }, "ade"},
        {"abcde", [](bstring &s) { s.remove(6, 1); }, "abcde"},
        {"abcde", [](bstring &s) { s.remove(0, 1); }, "abcde"},
        {"abcde", [](bstring &s) { s.remove(1, 0); }, "abcde"},
        {"abcde", [](bstring &s) { s.remove(1, -3); }, "abcde"},
        {"   ", [](bstring &s) { s.trim(); }, " "},
        {"  ab  ", [](bstring &s) { s.trim(); }, "ab"},
        {"", [](bstring &s) { s.trim(); }, ""},
        {"a b", [](bstring &s) { s.trim(); }, "a b"},
        {"abc", [](bstring &s) { s.insert(bstring("XY"), 1); }, "XYabc"},
        {"abc", [](bstring &s) { s.insert(bstring("XY"), 3); }, "abXYc"},
        {"abc", [](bstring &s) { s.insert(bstring("XY"), 4); }, "abcXY"},
        {"abc", [](bstring &s) { s.insert(bstring("XY"), 5); }, "abc"},
        {"abc", [](bstring &s) { s.insert(s, 2); }, "aabcbc"},
        {"ab", [](bstring &s) { s.append_char('c'); }, "abc"},
        {"ab", [](bstring &s) { s.append("cdef", 2); }, "abcd"},
        {"ab", [](bstring &s) { s.append(nullptr); }, "ab"},
        {"ab", [](bstring &s) { s.append_string(s); }, "abab"},
        {"0123456789", [](bstring &s) { s.append_string(s); }, "01234567890123456789"},
        {"abcdefghijkl", [](bstring &s) { s.append(s.text + 6); }, "abcdefghijklghijkl"},
        {"ab", [](bstring &s) { s.assign(nullptr, 5); }, ""},
        {"ab", [](bstring &s) { s.assign(nullptr); }, ""},
        {"abcdef", [](bstring &s) { s.assign(s.text + 2); }, "cdef"},
        {"ab", [](bstring &s) { s.assign("xyz", 2); }, "xy"},
        {"ab", [](bstring &s) { s.assign_concat("1", "2", nullptr, "4", nullptr, "6"); }, "1246"},
        {"aBc", [](bstring &s) { s.upper(); }, "ABC"},
        {"aBc", [](bstring &s) { s.lower(); }, "abc"},
        {"abc", [](bstring &s) { s.fill('*'); }, "***"},
        {"abc", [](bstring &s) { s.copy(bstring("")); }, ""},
        {"abc", [](bstring &s) { s.substring(s, 2, 5); }, "bc"},
    };
    for (const auto &c : cases) {
        bstring s(c.text);
        SCOPED_TRACE(c.text);
        c.edit(s);
        EXPECT_EQ(str(s), c.result);
        // Even the rows that assign a null pointer must end with a terminated buffer, not with a
        // null text.
        expect_sound(s);
    }
    // The functions change the characters in place, so the text is an array and not a literal,
    // which must not be written to.
    char plain[] = "MiXeD";
    upper_text(plain);
    EXPECT_STREQ(plain, "MIXED");
    lower_text(plain);
    EXPECT_STREQ(plain, "mixed");
    upper_text(nullptr);

    bstring s("abc");
    EXPECT_EQ(s.pop_char(), 'c');
    EXPECT_EQ(str(s), "ab");
    bstring high("\xe9");
    // The character comes back as 0 to 255, so 0xe9 is 233 and not a negative number. An empty
    // string then gives 0, which looks the same as popping a NUL.
    EXPECT_EQ(high.pop_char(), 0xe9);
    EXPECT_EQ(high.pop_char(), 0);
}

// A substring is cut to what the source has: position 2 with count 9 gives bc, and a position or
// count outside the text gives an empty string. take_until copies up to the first stop character,
// excludes it and returns the number copied. A caller goes on at position + count + 1: value
// starts at 7 and has 5 characters, the semicolon is at 12, and the next run starts at 13.
TEST(Bstring, SubstringAndTakeUntil) {
    bstring abc("abc");
    struct {
        int32_t position, count;
        const char *result;
    } parts[] = {{5, 3, ""}, {1, 2, "ab"}, {2, 9, "bc"}, {3, 1, "c"},
                 {4, 1, ""}, {0, 2, ""},   {1, 0, ""},   {2, -1, ""}};
    for (const auto &p : parts) {
        bstring s;
        s.substring(abc, p.position, p.count);
        SCOPED_TRACE(testing::Message() << p.position << "," << p.count);
        EXPECT_EQ(str(s), p.result);
        expect_sound(s); // even an empty part gives a buffer
    }

    bstring line("key = value; rest");
    struct {
        int32_t position;
        const char *stops;
        const char *run;
    } runs[] = {{1, " =", "key"},
                {7, ";", "value"},
                {13, ";", " rest"},
                {1, "", "key = value; rest"},
                {1, nullptr, "key = value; rest"},
                {18, ";", ""},
                {4, " ", ""}};
    for (const auto &r : runs) {
        bstring s("old");
        SCOPED_TRACE(r.position);
        EXPECT_EQ(s.take_until(line, r.position, r.stops), int32_t(strlen(r.run)));
        EXPECT_EQ(str(s), r.run);
    }
}

TEST(Bstring, GetLine) {
    bstring s;
    // The line ends at index 2, its CR LF pair counts as one ending, and the next line starts at
    // 4, so the result is 5.
    EXPECT_EQ(s.get_line("ab\r\ncd", 0), 5);
    EXPECT_EQ(str(s), "ab");

    // Walking a text line by line: each result, less one, is where the next line starts.
    const char *text = "a\nbb\r\rccc\r\n\nend";
    const char *lines[] = {"a", "bb", "", "ccc", "", "end"};
    int32_t index = 0;
    for (const char *expected : lines) {
        int32_t next = s.get_line(text, index);
        EXPECT_EQ(str(s), expected);
        index = next - 1;
    }
    EXPECT_EQ(index, int32_t(strlen(text))); // the last line ended at the NUL
    // At the NUL the result leads back to the same index with an empty line, so a loop over lines
    // must test for the NUL itself or it would not end.
    EXPECT_EQ(s.get_line(text, index), index + 1);
    EXPECT_EQ(str(s), "");
}

// The limit is the larger of length and capacity, raised to the next value one below a multiple of
// 16: 40 becomes 47, and 16 becomes 31. A capacity beyond the maximum is cut to 65519, whereas a
// length beyond it is refused.
TEST(Bstring, Growth) {
    struct {
        int32_t length, capacity;
        int32_t limit;
    } sizes[] = {{0, 0, 15},
                 {15, 0, 15},
                 {16, 0, 31},
                 {3, 40, 47},
                 {40, 3, 47},
                 {0, 16, 31},
                 {bstring::max_length, 0, 65519},
                 {0, 100000, 65519}};
    for (const auto &z : sizes) {
        bstring s(z.length, z.capacity);
        SCOPED_TRACE(testing::Message() << z.length << "," << z.capacity);
        EXPECT_EQ(s.limit, z.limit);
        EXPECT_EQ(s.length, z.length);
        expect_sound(s);
    }

    // One character at a time: a new buffer every 16 characters, the text always intact.
    bstring s("");
    std::string expected;
    int32_t buffers = 0;
    for (int32_t i = 0; i < 200; ++i) {
        char *before = s.text;
        char c = char('a' + i % 26);
        s.append_char(c);
        expected += c;
        if (s.text != before) {
            ++buffers;
            // A buffer with limit 15 is full at 15 characters, so the move comes with the append
            // that makes the length 16, then 32, and so on. For 200 characters the last move is at
            // 192, the twelfth.
            EXPECT_EQ(s.length % 16, 0);
        }
        ASSERT_EQ(str(s), expected);
        expect_sound(s);
    }
    EXPECT_EQ(buffers, 200 / 16);

    // Resizing keeps the text and zero-fills the new room; shrinking keeps the buffer.
    bstring r("abc");
    // Length 5 takes in two of the new zero bytes, so str would return five characters here; the
    // text is compared by its first three.
    r.resize(5, 40);
    EXPECT_EQ(r.limit, 47);
    EXPECT_EQ(r.length, 5);
    EXPECT_EQ(std::string(r.text, 3), "abc");
    for (int32_t i = 3; i <= r.limit; ++i)
        EXPECT_EQ(r.text[i], 0);
    r.resize(2, 0);
    EXPECT_EQ(r.limit, 47);
    EXPECT_EQ(str(r), "ab");
    expect_sound(r);
}

// The message names the operation that found the length too large, which need not be the one
// called: from_int_width reports bstring::resize. A text of exactly 65519 characters must still
// fit, and one more is refused, whether it arrives whole, by appending or by inserting.
TEST(Bstring, RefusesOverlongTexts) {
    const int32_t most = bstring::max_length;
    std::string longest(most, 'x');
    std::string too_long(most + 1, 'x');

    bstring fits(longest.c_str());
    EXPECT_EQ(fits.length, most);
    EXPECT_EQ(fits.limit, 65519);
    expect_sound(fits);

    struct {
        const char *operation;
        std::function<void(bstring &)> attempt;
    } cases[] = {
        {"bstring::assign", [&](bstring &s) { s.assign(too_long.c_str()); }},
        {"bstring::assign", [&](bstring &s) { s.assign(too_long.c_str(), most + 1); }},
        {"bstring::append", [&](bstring &s) { s.append(longest.c_str()); }},
        {"bstring::append", [&](bstring &s) { s.append_string(bstring(longest.c_str())); }},
        {"bstring::append_char",
         [&](bstring &s) {
             // The string is filled to the maximum first, so that a single character is enough to
             // pass it.
             s.assign(longest.c_str());
             s.append_char('y');
         }},
        {"bstring::insert", [&](bstring &s) { s.insert(bstring(longest.c_str()), 1); }},
        {"bstring::resize", [&](bstring &s) { s.resize(most + 1, 0); }},
        {"bstring::init", [&](bstring &s) { s.init(70000, 0); }},
        {"bstring::get_line", [&](bstring &s) { s.get_line((too_long + "\n").c_str(), 0); }},
        {"bstring::bstring", [&](bstring &) { bstring made(too_long.c_str()); }},
        {"bstring::resize", [&](bstring &s) { s.from_int_width(1, 70000); }},
    };
    for (const auto &c : cases) {
        bstring s("keep");
        SCOPED_TRACE(c.operation);
        // Without this flag a case that throws nothing would pass unnoticed, since the checks on
        // the message run only in the handler.
        bool refused = false;
        try {
            c.attempt(s);
        } catch (const rt_exception &e) {
            refused = true;
            EXPECT_EQ(e.kind, rt_error);
            std::string message = e.message;
            EXPECT_EQ(message.rfind("String Too Long: ", 0), 0u) << message;
            EXPECT_NE(message.find(std::string(" in ") + c.operation + " (at most 65519)"),
                      std::string::npos)
                << message;
        }
        EXPECT_TRUE(refused);
        // A refused operation leaves a sound string behind.
        expect_sound(s);
    }

    try {
        bstring s;
        s.assign(too_long.c_str());
        FAIL();
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "String Too Long: 65520 characters in bstring::assign (at most "
                                "65519)");
    }
    try {
        bstring s;
        // A negative length is a different error with its own wording, which gives the offending
        // value and the upper bound.
        s.resize(-1, 0);
        FAIL();
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "Length Error -1:65519 in bstring::resize");
    }
}

TEST(Bstring, StorageLifecycle) {
    bstring a("text");
    bstring b(a);
    EXPECT_EQ(str(b), "text");
    EXPECT_NE(b.text, a.text);
    EXPECT_EQ(b.limit, a.limit);

    // The address is kept to prove that a move hands over the buffer itself. The source must end
    // with a null text and both counts at zero, or two strings would own one buffer.
    char *buffer = a.text;
    bstring c("other");
    c.move(a);
    EXPECT_EQ(c.text, buffer);
    EXPECT_EQ(str(c), "text");
    EXPECT_EQ(a.text, nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.limit, 0);

    bstring d;
    d = c;
    EXPECT_EQ(str(d), "text");
    bstring e(std::move(d));
    EXPECT_EQ(str(e), "text");
    e = bstring("new");
    EXPECT_EQ(str(e), "new");

    // A null pointer given to the constructor still produces an empty, terminated buffer, unlike
    // the default constructor, which leaves text null.
    bstring none(nullptr);
    EXPECT_EQ(str(none), "");
    expect_sound(none);

    e.release();
    EXPECT_EQ(e.text, nullptr);
    EXPECT_EQ(e.length, 0);
    EXPECT_EQ(e.limit, 0);

    // A limit without a buffer is reported and cleared.
    bstring bad;
    bad.limit = 31;
    // The report goes to standard output, so the capture has to start before release. The expected
    // text is built with the same %p conversion, because the printed form of a null pointer
    // differs between platforms.
    testing::internal::CaptureStdout();
    bad.release();
    std::string out = testing::internal::GetCapturedStdout();
    char expected[128];
    snprintf(expected, sizeof expected, "BAD RELEASE bstring(%p) LIMIT=31 ACCESS=%p",
             static_cast<void *>(&bad), static_cast<void *>(nullptr));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(bad.limit, 0);
}

// print ends with a newline, print_between adds nothing of its own, and a null in front is left
// out. dump starts with length, limit and buffer address in parentheses; a null ending there means
// a newline.
TEST(Bstring, Output) {
    bstring s("text"), empty("");
    EXPECT_EQ(written([&](FILE *f) { s.print(f); }), "text\n");
    EXPECT_EQ(written([&](FILE *f) { empty.print(f); }), "\n");
    EXPECT_EQ(written([&](FILE *f) { s.print_between(f, "<", ">"); }), "<text>");
    EXPECT_EQ(written([&](FILE *f) { empty.print_between(f, nullptr, ">"); }), ">");

    char head[64];
    snprintf(head, sizeof head, "(4,15,%p)", static_cast<void *>(s.text));
    EXPECT_EQ(written([&](FILE *f) { s.dump(f, "s=", nullptr); }),
              std::string("s=") + head + "text\n");
    EXPECT_EQ(written([&](FILE *f) { s.dump(f, nullptr, ";"); }), std::string(head) + "text;");
}

} // namespace
