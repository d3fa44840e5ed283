/*
 * Text enters a textfile from a temporary file, a string or a list of lines, is read back by
 * character or by line, and is compared with literal or generated text. Line numbers and columns
 * count from 1 over the whole input, while a long file is held as a window of lines that slides
 * forward during reading. For the coded form, the helpers encode with the inverse exponent and
 * textfile decodes, so a passing test shows that the two directions agree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "baselib/text/modpow.h"
#include "baselib/text/textfile.h"
#include "baselib/file_fixture.h"
#include "baselib/written.h"

namespace {

// Every character of the text up to its end.
std::string characters(textfile &t) {
    std::string out;
    // The size limit ends the loop if get_char never returns 0, so that a broken reader fails a
    // comparison instead of hanging the test.
    for (int32_t c = t.get_char(); c != 0 && out.size() < 100000; c = t.get_char())
        out += static_cast<char>(c);
    return out;
}

std::string numbered_lines(int32_t n) {
    std::string text;
    for (int32_t i = 1; i <= n; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(Textfile, EveryLineEndsWithOneNewline) {
    temp_folder dir;
    struct {
        std::string bytes;
        int32_t lines;
        std::string characters;
    } cases[] = {
        {"a\n\nb\n\n\n", 3, "a\n\nb\n"},       // empty end lines are dropped
        {"x\r\ny\rz\n", 3, "x\ny\nz\n"},       // CR LF, CR and LF
        {"p\nq\x1Aignored\nr\n", 2, "p\nq\n"}, // byte 26 ends the file
        {"last", 1, "last\n"},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        textfile t;
        // The second argument of load_file is how many lines the window may hold; here it is far
        // above what any case needs, so no slide takes place.
        ASSERT_TRUE(t.load_file(dir.write("text.pde", c.bytes).c_str(), 65536));
        EXPECT_EQ(t.lines().length, c.lines);
        EXPECT_EQ(characters(t), c.characters);
        EXPECT_EQ(t.get_char(), 0); // again and again at the end
        EXPECT_EQ(t.next_line(), 0);
    }
    textfile t;
    EXPECT_FALSE(t.load_file(dir.file("missing.pde").c_str(), 100));
}

TEST(Textfile, ListsEachLineWhenItIsFetched) {
    temp_folder dir;
    std::string path = dir.write("list.pde", "first\nsecond\n\nfourth\n");
    for (bool read_all : {false, true}) {
        textfile t;
        std::string listing = written([&](FILE *stream) {
            t.set_listing(stream);
            ASSERT_TRUE(t.load_file(path.c_str(), 100));
            if (read_all) characters(t);
        });
        EXPECT_EQ(listing, read_all ? "    1| first\n    2| second\n    3| \n    4| fourth\n"
                                    : "    1| first\n");
    }
}

TEST(Textfile, TheWindowSlidesOverLongFiles) {
    temp_folder dir;
    std::string path = dir.write("long.pde", numbered_lines(12000));
    textfile t;
    ASSERT_TRUE(t.load_file(path.c_str(), 10000));
    EXPECT_EQ(t.lines().length, 10000);
    EXPECT_TRUE(t.more_input);
    bstring s;
    for (int32_t n = 1; n <= 12000; ++n) {
        if (n > 1) {
            ASSERT_NE(t.next_line(), 0) << n;
        }
        ASSERT_EQ(t.line, n);
        // get_line takes the line number in the file, not the index in the window, so the same n
        // stays right after the slide.
        t.get_line(s, n);
        ASSERT_EQ(std::string(s.text), "line " + std::to_string(n));
        if (n == 10001) {
            EXPECT_EQ(t.base, 9995);
            // The rest of the file and the empty line after its last newline.
            EXPECT_EQ(t.lines().length, 12000 - 9995 + 1);
            EXPECT_FALSE(t.more_input);
        }
    }
    // next_line returns the index within the window, here 12001 - 9995 = 2006, which is also the
    // window's length; 0 means that no line follows.
    EXPECT_EQ(t.next_line(), 12001 - t.base); // the empty last line is kept after a slide
    EXPECT_EQ(t.next_line(), 0);
    // The five lines before the slide are still there; earlier ones are not.
    t.seek(9996, 1);
    EXPECT_EQ(t.get_char(), 'l');
    rt_exception e = raised([&] { t.seek(9995, 1); });
    EXPECT_STREQ(e.message, "SEEK outside buffer.");
}

TEST(Textfile, ManySmallSlidesKeepEveryLineInOrder) {
    temp_folder dir;
    textfile t;
    ASSERT_TRUE(t.load_file(dir.write("many.pde", numbered_lines(1000)).c_str(), 30));
    std::string expected = numbered_lines(1000);
    EXPECT_EQ(characters(t), expected + "\n");
    EXPECT_EQ(t.line, 1001);
}

TEST(Textfile, SeekBackReadsAgain) {
    temp_folder dir;
    textfile t;
    ASSERT_TRUE(t.load_file(dir.write("seek.pde", "alpha beta\ngamma\ndelta\n").c_str(), 100));
    // Six characters take "alpha ", so the next one to be read is the b in column 7.
    for (int i = 0; i < 6; ++i)
        t.get_char();
    textlocator mark;
    t.locate(mark);
    EXPECT_EQ(mark.file, &t);
    EXPECT_EQ(mark.line, 1);
    EXPECT_EQ(mark.column, 7);
    std::string first = characters(t);
    EXPECT_EQ(first, "beta\ngamma\ndelta\n");
    t.seek(mark.line, mark.column);
    EXPECT_EQ(characters(t), first);
    // Pushed-back characters come first and count in the located column.
    t.seek(2, 3);
    // The character pushed last is read first: x, then y, then the text from column 3 of "gamma".
    // Two pending characters put the located column at 3 - 2 = 1.
    t.unget_char('y');
    t.push_char('x');
    t.locate(mark);
    EXPECT_EQ(mark.line, 2);
    EXPECT_EQ(mark.column, 1);
    EXPECT_EQ(characters(t), "xymma\ndelta\n");
}

TEST(Textfile, NumbersAndSpaces) {
    textfile t;
    t.set_text("  \t 1234x ff0G 4294967297;");
    int32_t c = t.skip_spaces();
    // skip_spaces has already consumed the first digit, so read_number takes it as an argument;
    // the flag selects hexadecimal.
    EXPECT_EQ(t.read_number(c, false), 1234);
    EXPECT_EQ(t.get_char(), 'x'); // the end of the number is pushed back
    EXPECT_EQ(t.read_number(t.skip_spaces(), true), 0xff0);
    EXPECT_EQ(t.get_char(), 'G');
    // 4294967297 is 2^32 + 1, so 1 is left.
    EXPECT_EQ(t.read_number(t.skip_spaces(), false), 1); // wraps at 32 bits
    EXPECT_EQ(t.get_char(), ';');
}

TEST(Textfile, ExtractGetAndReplaceInsideTheWindow) {
    textfile t;
    t.set_text("first\nabcd\r\nxy\n");
    EXPECT_EQ(t.lines().length, 3);
    bstring s("old");
    t.extract(s, 2, 3, 3, 1);
    EXPECT_STREQ(s.text, "cd ");
    t.extract(s, 1, 4, 3, 2);
    EXPECT_STREQ(s.text, "st abcd x");
    t.extract(s, 2, 9, 3, 3); // past the line end: a blank, then the next line
    EXPECT_STREQ(s.text, " xy");
    t.get_line(s, 3);
    EXPECT_STREQ(s.text, "xy");
    t.replace(3, bstring("zz"));
    t.get_line(s, 3);
    EXPECT_STREQ(s.text, "zz");

    struct {
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {[&] { t.extract(s, 0, 1, 2, 1); }, "EXTRACT outside buffer."},
        {[&] { t.extract(s, 1, 1, 4, 1); }, "EXTRACT outside buffer."},
        {[&] { t.get_line(s, 4); }, "EXTRACT outside buffer."},
        {[&] { t.replace(0, s); }, "REPLACE outside buffer."},
        {[&] { t.seek(4, 1); }, "SEEK outside buffer."},
    };
    for (const auto &c : cases) {
        rt_exception e = raised(c.act);
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, c.message);
    }
}

TEST(Textfile, GivenLinesAreReadAfterRewind) {
    bstringvector given;
    given.append("one");
    given.append("");
    given.append("three");
    textfile t;
    t.set_lines("given.pde", given);
    // set_lines does not start the reading: until rewind is called, get_char reports the end.
    EXPECT_EQ(t.get_char(), 0);
    t.rewind();
    EXPECT_EQ(characters(t), "one\n\nthree\n");
    t.rewind();
    EXPECT_EQ(characters(t), "one\n\nthree\n");
    bstring name;
    t.get_name(name);
    EXPECT_STREQ(name.text, "given.pde");
}

TEST(Textfile, SaveWritesTheWindow) {
    temp_folder dir;
    textfile t;
    ASSERT_TRUE(t.load_file(dir.write("orig.pde", "a\r\nb\rc\n\n").c_str(), 100));
    t.replace(2, bstring("B"));
    ASSERT_TRUE(t.save_as(dir.file("saved.pde").c_str()));
    // Each kind of line end is saved as a single LF, and the empty last line dropped on loading
    // does not come back.
    EXPECT_EQ(dir.read("saved.pde"), "a\nB\nc\n");
    EXPECT_FALSE(t.save_as(dir.file("no/folder.pde").c_str()));
    t.close();
    EXPECT_EQ(t.get_char(), 0);
}

// A coding key: decoding raises to the exponent, encoding to its inverse modulo the group
// order, so that encoding then decoding gives the value back.
struct coding_key {
    uint32_t exponent = 65537;
    // The modulus, 30053021, must also exceed 0xFFFFFF, the largest value three characters can
    // form, or two different groups could decode alike.
    uint32_t modulus = 5003u * 6007u; // (modulus - 1)^2 stays below 2^53
    uint32_t inverse = 0;
    coding_key() {
        // Extended Euclid: a stays congruent to x * exponent modulo order, and b to y * exponent.
        // When b reaches 0, a is the common divisor 1, so x is the inverse.
        int64_t order = 5002 * 6006, a = exponent, b = order, x = 1, y = 0;
        while (b != 0) {
            int64_t q = a / b, t = a - q * b;
            a = b;
            b = t;
            t = x - q * y;
            x = y;
            y = t;
        }
        // x can end up negative; adding order before the second remainder brings it into 0 to
        // order - 1.
        inverse = static_cast<uint32_t>((x % order + order) % order);
    }
};

// The coded form of a text: the seed, then one hexadecimal group for each three
// characters, then the group 0 that ends the coded stretch.
std::string encode(const std::string &text, uint32_t seed, const coding_key &key) {
    // The seed is written in clear, and the mask is the seed raised to the decoding exponent, so a
    // reader holding the key can derive the same mask.
    uint32_t mask = modpow(seed, key.exponent, key.modulus);
    char word[16];
    snprintf(word, sizeof word, "%X", seed);
    std::string out = word;
    for (size_t i = 0; i < text.size(); i += 3) {
        // A short last group is filled with blanks, which the decoder returns as ordinary
        // characters.
        std::string three = (text.substr(i, 3) + "   ").substr(0, 3);
        uint32_t value = static_cast<uint8_t>(three[0]) << 16 |
                         static_cast<uint8_t>(three[1]) << 8 | static_cast<uint8_t>(three[2]);
        // The mask is applied after the power, so decoding has to remove it before raising: "ABC"
        // becomes 0x414243, then its power, then the XOR.
        snprintf(word, sizeof word, "%x", modpow(value, key.inverse, key.modulus) ^ mask);
        out += (i % 12 == 0 ? "\n" : " ") + std::string(word);
    }
    return out + " 0";
}

std::string cipher_characters(textfile &t, size_t n) {
    std::string out;
    // Reads a fixed count instead of stopping at 0, so that a caller can stop exactly at the end
    // of the coded stretch and look at the state there.
    while (out.size() < n)
        out += static_cast<char>(t.get_cipher_char());
    return out;
}

TEST(Textfile, CodedTextDecodes) {
    coding_key key;
    // Checks the key by itself first, so that a wrong inverse is not mistaken for a decoding error
    // in textfile.
    ASSERT_EQ(modpow(modpow(0x414243, key.inverse, key.modulus), key.exponent, key.modulus),
              0x414243u);
    std::string plain = "TITLE 'coded'\nVARIABLES u\nEQUATIONS div(grad(u)) = 1\n";
    textfile t;
    t.set_text((encode(plain, 0x5EED, key) + " after").c_str());
    t.begin_enciphered(key.exponent, key.modulus);
    EXPECT_TRUE(t.coded);
    EXPECT_EQ(cipher_characters(t, plain.size()), plain);
    // The padding of the last group, the blank for group 0, then plain text again.
    size_t padding = (3 - plain.size() % 3) % 3;
    EXPECT_EQ(cipher_characters(t, padding + 8), std::string(padding + 1, ' ') + " after\n");
    EXPECT_FALSE(t.coded);
}

TEST(Textfile, CodedGroupsGiveTheirBytesFromTheHighEnd) {
    coding_key key;
    uint32_t mask = 0x1234;
    textfile t;
    char text[64];
    snprintf(text, sizeof text, "1 %x %x 0 tail", modpow(0x414243, key.inverse, key.modulus) ^ mask,
             modpow(0x444546, key.inverse, key.modulus) ^ mask);
    t.set_text(text);
    t.begin_enciphered(key.exponent, key.modulus);
    // The seed 1 gives the mask 1, since any power of 1 is 1. The replacement must come after
    // begin_enciphered, which sets the mask, and before the first group is decoded.
    t.mask = mask; // as if the seed had given it
    EXPECT_EQ(t.get_cipher_char(), 'A');
    t.unget_char('!'); // comes before the rest of its group
    EXPECT_EQ(cipher_characters(t, 6), "!BCDEF");

    bstring s;
    struct {
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {[&] { t.extract(s, 1, 1, 1, 2); }, "Can't EXTRACT from encrypted text"},
        {[&] { t.get_line(s, 1); }, "Can't EXTRACT from encrypted text"},
        {[&] { t.replace(1, s); }, "Can\t REPLACE in encrypted text"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(raised(c.act).message, c.message);
    // clear_pending also leaves the coded mode, after which the same line can be extracted again;
    // columns 1 up to but not including 3 give two characters.
    t.clear_pending();
    EXPECT_FALSE(t.coded);
    t.extract(s, 1, 1, 1, 3);
    EXPECT_EQ(s.length, 2);
}

TEST(Textfile, SeedAndRewindLeaveTheCodedMode) {
    textfile t;
    t.set_text("  ABC123 rest");
    // read_seed skips the blanks and stores the hexadecimal number itself as the mask, without
    // raising it to a power, and leaves the text after it to be read as plain.
    t.read_seed();
    EXPECT_EQ(t.mask, 0xABC123u);
    EXPECT_FALSE(t.coded);
    EXPECT_EQ(characters(t), " rest\n");
    t.rewind();
    t.begin_enciphered(3, 1000);
    EXPECT_TRUE(t.coded);
    t.rewind();
    EXPECT_FALSE(t.coded);
    // Outside the coded mode get_cipher_char returns plain characters, here the first blank of the
    // text again.
    EXPECT_EQ(t.get_cipher_char(), ' ');
}

} // namespace
