#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "baselib/text/btoken.h"

namespace {

// A tokenizer over a text in memory that checks the push-back contract (at most two
// characters in a row) and records where the boundary hooks are called.
class texttoken : public btoken {
public:
    explicit texttoken(std::string text) : text_(std::move(text)) {}

    int get_char() override {
        ++consumed;
        if (!pushed_.empty()) {
            int c = pushed_.back();
            pushed_.pop_back();
            return c;
        }
        if (at_ >= text_.size()) return 0;
        return static_cast<unsigned char>(text_[at_++]);
    }
    void unget_char(int c) override {
        --consumed;
        pushed_.push_back(c);
        most_pushed = std::max(most_pushed, pushed_.size());
    }
    void begin_token() override { begins.push_back(consumed); }
    void end_token() override { ends.push_back(consumed); }
    // The class of a character: the table is indexed by its unsigned value, as the
    // tokenizer reads it.
    int32_t class_of(unsigned char c) const { return classes[c]; }

    int consumed = 0; // characters taken and not given back
    size_t most_pushed = 0;
    std::vector<int> begins, ends;

private:
    std::string text_;
    size_t at_ = 0;
    std::vector<int> pushed_;
};

// A token as the readers see it, for comparison in tables.
struct tok {
    int kind;
    std::string text; // word or string text, or the character
    double value;     // integer or real value
    int error;
};

bool operator==(const tok &a, const tok &b) {
    return a.kind == b.kind && a.text == b.text && a.value == b.value && a.error == b.error;
}

std::ostream &operator<<(std::ostream &out, const tok &t) {
    return out << "{kind " << t.kind << ", '" << t.text << "', " << t.value << ", error " << t.error
               << "}";
}

tok word(const char *text, int error = 0) {
    return {btoken::kind_word, text, 0, error};
}
tok str(const char *text, int error = 0) {
    return {btoken::kind_string, text, 0, error};
}
tok chr(char c, int error = 0) {
    return {btoken::kind_char, std::string(1, c), 0, error};
}
tok num(double v, int error = 0) {
    return {btoken::kind_integer, "", v, error};
}
tok real(double v, int error = 0) {
    return {btoken::kind_real, "", v, error};
}
tok comment(int error = 0) {
    return {btoken::kind_comment, "", 0, error};
}

// Reads every token up to the end of input, clearing the error code after each as the
// readers do.
std::vector<tok> tokens_of(btoken &t) {
    std::vector<tok> out;
    for (int guard = 0; guard < 1000; ++guard) {
        int kind = t.next();
        tok x{kind, "", 0, t.error_code};
        t.error_code = 0;
        switch (kind) {
        case btoken::kind_end:
            if (x.error) out.push_back(x);
            return out;
        case btoken::kind_word:
            x.text = t.token_text.text;
            break;
        case btoken::kind_string:
            x.text = t.string_text.text;
            break;
        case btoken::kind_char:
            x.text = std::string(1, static_cast<char>(t.token_char));
            break;
        case btoken::kind_integer:
            x.value = static_cast<double>(t.integer_value);
            break;
        case btoken::kind_real:
            x.value = t.real_value;
            break;
        default:
            break;
        }
        out.push_back(x);
    }
    ADD_FAILURE() << "no end of input";
    return out;
}

std::vector<tok> scan(const std::string &text, bool leading_point = false, int radix = 10) {
    texttoken t(text);
    t.set_default_classes();
    t.set_quote('\'');
    t.set_quote('"');
    if (leading_point) t.allow_leading_point();
    t.set_radix(radix);
    std::vector<tok> out = tokens_of(t);
    EXPECT_LE(t.most_pushed, 2u) << text;
    return out;
}

// The same through the file reader with its comment style.
std::vector<tok> scan_file(char language, const std::string &text) {
    rftoken t(language);
    t.file = std::tmpfile();
    std::fputs(text.c_str(), t.file);
    std::rewind(t.file);
    std::vector<tok> out = tokens_of(t);
    EXPECT_TRUE(t.close());
    return out;
}

TEST(Btoken, ConstructedWithOnlyDigitsAndTheEnd) {
    texttoken t("");
    EXPECT_EQ(t.classes[0], btoken::class_end);
    for (int c = 1; c < 256; ++c)
        EXPECT_EQ(t.classes[c], c >= '0' && c <= '9' ? btoken::class_digit : btoken::class_single)
            << c;
    EXPECT_EQ(t.radix, 10);
    EXPECT_EQ(t.error_code, 0);
    EXPECT_EQ(t.comment_depth, 0);
    EXPECT_EQ(t.token_text.length, 0);
    EXPECT_FALSE(t.pushed_back);
}

TEST(Btoken, NumbersOfEveryForm) {
    struct {
        const char *text;
        std::vector<tok> tokens;
        bool leading_point;
        int radix;
    } cases[] = {
        {"42 007", {num(42), num(7)}, false, 10},
        {"0x1F 0X1f 0x", {num(31), num(31), num(0)}, false, 10},
        {"1e5 1.5 1.e2 2.5E-1 3e+2",
         {real(1e5), real(1.5), real(100), real(0.25), real(300)},
         false,
         10},
        {"1..5", {num(1), chr('.'), chr('.'), num(5)}, false, 10},
        {".5", {chr('.'), num(5)}, false, 10},
        {".5 .x", {real(0.5), chr('.'), word("x")}, true, 10},
        {"1e 1e+x", {real(1, 5), real(1, 5), word("x")}, false, 10},
        // An exponent above 299 gives 1e299, or 0 when negative, however long it is: a long
        // exponent saturates instead of wrapping into a small one.
        {"2e400 2e-400 1e65536 1e99999 1e-99999",
         {real(1e299), real(0), real(1e299), real(1e299), real(0)},
         false,
         10},
        {"3.14abc 1.x", {real(3.14), word("abc"), real(1), word("x")}, false, 10},
        {"1x2 x1y2", {num(1), word("x2"), word("x1y2")}, false, 10},
        // Leading zeros are not significant; a twentieth significant digit is flagged.
        {"1234567890123456789 00000000000000000000042",
         {num(1234567890123456789.0), num(42)},
         false,
         10},
        {"17 19", {num(15), num(1), num(9)}, false, 8},
        {"0ff 1e5 12.5", {num(255), num(0x1e5), real(18.5)}, false, 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan(c.text, c.leading_point, c.radix), c.tokens) << c.text;
}

TEST(Btoken, NumberFieldsBesideTheValue) {
    texttoken t("0x1F 123.25 .75 77");
    t.set_default_classes();
    t.allow_leading_point();
    ASSERT_EQ(t.next(), btoken::kind_integer);
    EXPECT_EQ(t.token_char, 'x');
    ASSERT_EQ(t.next(), btoken::kind_real);
    EXPECT_EQ(t.integer_value, 123);
    EXPECT_EQ(t.token_char, ' ');
    ASSERT_EQ(t.next(), btoken::kind_real);
    EXPECT_EQ(t.integer_value, 0);
    EXPECT_EQ(t.token_char, '.');
    EXPECT_EQ(t.real_value, 0.75);
    ASSERT_EQ(t.next(), btoken::kind_integer);
    EXPECT_EQ(t.token_char, ' ');
}

TEST(Btoken, ATwentiethDigitIsFlaggedAndTheValueWraps) {
    texttoken t("12345678901234567890");
    ASSERT_EQ(t.next(), btoken::kind_integer);
    EXPECT_EQ(t.error_code, btoken::error_digits);
    EXPECT_EQ(t.integer_value, static_cast<int64_t>(12345678901234567890ull));
}

TEST(Btoken, LongFractionsStayFinite) {
    // Four hundred fraction digits would overflow the accumulated fraction.
    std::string thirds = "0." + std::string(400, '3');
    std::string nines = "1." + std::string(400, '9');
    texttoken t(thirds + " " + nines);
    t.set_default_classes();
    ASSERT_EQ(t.next(), btoken::kind_real);
    EXPECT_NEAR(t.real_value, 1.0 / 3.0, 1e-15);
    ASSERT_EQ(t.next(), btoken::kind_real);
    EXPECT_NEAR(t.real_value, 2.0, 1e-15);
}

// Reals are the correctly rounded doubles of their decimal text, as strtod gives them; found
// by a random comparison: "0.3" read as 0.30000000000000004, and about one in six values
// D.DDDDDDeX was an ulp off.
TEST(Btoken, RealsAreCorrectlyRounded) {
    const char *fixtures[] = {"0.3",           "0.1",
                              "2.675",         "1.1e-5",
                              "9.999999e-8",   "4.35e+3",
                              "1.234567e-250", "5.0e-20",
                              "123.456e7",     "0.000000000000000000000000000000000000001234"};
    for (const char *text : fixtures) {
        texttoken t(text);
        t.set_default_classes();
        ASSERT_EQ(t.next(), btoken::kind_real) << text;
        EXPECT_EQ(t.real_value, std::strtod(text, nullptr)) << text;
    }
    std::srand(23);
    for (int i = 0; i < 3000; ++i) {
        char text[40];
        snprintf(text, sizeof text, "%d.%06de%d", std::rand() % 10, std::rand() % 1000000,
                 std::rand() % 599 - 299);
        texttoken t(text);
        t.set_default_classes();
        ASSERT_EQ(t.next(), btoken::kind_real) << text;
        ASSERT_EQ(t.real_value, std::strtod(text, nullptr)) << text;
    }
    // Digits beyond those kept still decide the rounding of a value half-way between two
    // doubles: 1 + 2^-53 exactly is a tie (to even, 1.0); anything after it rounds up.
    const std::string tie = "1.00000000000000011102230246251565404236316680908203125";
    for (const std::string &text :
         {tie, tie + std::string(900, '0'), tie + std::string(900, '0') + "1"}) {
        texttoken t(text);
        t.set_default_classes();
        ASSERT_EQ(t.next(), btoken::kind_real);
        EXPECT_EQ(t.real_value, std::strtod(text.c_str(), nullptr)) << text.size();
    }
}

TEST(Btoken, PowersOfTen) {
    EXPECT_EQ(btoken::power_of_ten(0), 1.0);
    EXPECT_EQ(btoken::power_of_ten(9), 1e9);
    EXPECT_EQ(btoken::power_of_ten(22), 1e22);
    EXPECT_EQ(btoken::power_of_ten(-3), 1.0 / 1000.0);
    EXPECT_TRUE(std::isinf(btoken::power_of_ten(400)));
}

TEST(Btoken, WordsStringsAndCharacters) {
    struct {
        const char *text;
        std::vector<tok> tokens;
    } cases[] = {
        {"a_b _x", {word("a_b"), chr('_'), word("x")}},
        {"'it''s' \"say 'hi'\"", {str("it"), str("s"), str("say 'hi'")}},
        {"'' \"\"", {str(""), str("")}},
        {"'abc\nxyz", {str("abc", btoken::error_string), word("xyz")}},
        {"'abc\tx'", {str("abc", btoken::error_string), word("x"), str("", 1)}},
        {"\"open", {str("open", btoken::error_string)}},
        {"a+b;(c)", {word("a"), chr('+'), word("b"), chr(';'), chr('('), word("c"), chr(')')}},
        {" \t\r\n\v\f x \n", {word("x")}},
        // Characters above 127 are ordinary characters whatever the user's locale.
        {"\xe9t\xe9", {chr('\xe9'), word("t"), chr('\xe9')}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

TEST(Btoken, CommentsOfEachReaderStyle) {
    struct {
        char language;
        const char *text;
        std::vector<tok> tokens;
    } cases[] = {
        {'F', "{ /* } */ } x", {comment(), word("x")}},
        {'F', "/* { */ } */ x", {comment(), word("x")}},
        {'F', "} x", {chr('}', btoken::error_illegal), word("x")}},
        // A block comment gives one comment token per line it spans.
        {'F', "{ a\n b\n c } d", {comment(), comment(), comment(), word("d")}},
        {'F', "a ! rest { of line\nb", {word("a"), comment(), word("b")}},
        {'F', "{ never closed", {{btoken::kind_end, "", 0, btoken::error_comment}}},
        {'f', "{x}y", {comment(), word("y")}},
        // In a 'C' reader the later "//" declaration gives '/' its own class: "/*" opens
        // nothing, and only "//" comments.
        {'C', "// x\ny", {comment(), word("y")}},
        {'C', "/* x */", {chr('/'), chr('*'), word("x"), chr('*'), chr('/')}},
        {'P', "(* a (* b *) c *) d (x)", {comment(), word("d"), chr('('), word("x"), chr(')')}},
        {'P', "(* a *x) *) e", {comment(), word("e")}},
        {'0', "{ x } // y", {chr('{'), word("x"), chr('}'), chr('/'), chr('/'), word("y")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_file(c.language, c.text), c.tokens) << c.language << " " << c.text;
}

TEST(Btoken, CommentStateCarriesAcrossParagraphs) {
    rftoken first('F');
    first.file = std::tmpfile();
    std::fputs("x { /*\n", first.file);
    std::rewind(first.file);
    ASSERT_EQ(first.next(), btoken::kind_word);
    ASSERT_EQ(first.next(), btoken::kind_comment);
    EXPECT_EQ(first.save_state(), 530); // depth 2, style 1, then style 2
    first.close();

    rftoken second('F');
    second.file = std::tmpfile();
    std::fputs("still */ } y", second.file);
    std::rewind(second.file);
    second.restore_state(530);
    EXPECT_EQ(tokens_of(second), (std::vector<tok>{comment(), word("y")}));
    second.close();
}

TEST(Btoken, AnEighthNestedCommentIsRefusedNotOverflowed) {
    // Seven levels nest and close normally.
    EXPECT_EQ(scan_file('F', "{{{{{{{ }}}}}}} z"), (std::vector<tok>{comment(), word("z")}));

    rftoken t('F');
    t.file = std::tmpfile();
    std::fputs("{{{{{{{{ }}}}}}}} z", t.file);
    std::rewind(t.file);
    ASSERT_EQ(t.next(), btoken::kind_comment);
    EXPECT_EQ(t.error_code, btoken::error_nesting);
    EXPECT_EQ(t.comment_depth, 0);
    EXPECT_EQ(t.comment_stack[0], 0); // the unused entry below the stack is untouched
    // The eighth opener was comment text, so its closer is left over.
    EXPECT_EQ(tokens_of(t), (std::vector<tok>{chr('}', btoken::error_illegal), word("z")}));
    t.close();

    texttoken s("");
    s.restore_state(0x2222222F); // a depth field of 15 cannot come from save_state
    EXPECT_EQ(s.comment_depth, btoken::max_comment_depth);
}

TEST(Btoken, OneTokenCanBePushedBack) {
    texttoken t("ab 12");
    t.set_default_classes();
    ASSERT_EQ(t.next(), btoken::kind_word);
    size_t hooks = t.begins.size();
    t.unget();
    ASSERT_EQ(t.next(), btoken::kind_word);
    EXPECT_STREQ(t.token_text.text, "ab");
    EXPECT_EQ(t.begins.size(), hooks); // returned again without reading
    ASSERT_EQ(t.next(), btoken::kind_integer);
    EXPECT_EQ(t.integer_value, 12);
    EXPECT_STREQ(t.token_text.text, "ab"); // other kinds leave the word alone
    EXPECT_EQ(t.next(), btoken::kind_end);
    t.unget();
    EXPECT_EQ(t.next(), btoken::kind_end);
    EXPECT_EQ(t.next(), btoken::kind_end);
}

TEST(Btoken, BoundaryHooksMarkEachToken) {
    texttoken t("ab  12;");
    t.set_default_classes();
    tokens_of(t);
    // Each token begins after its first character is read and ends with its look-ahead
    // given back; the end of input has both once.
    EXPECT_EQ(t.begins, (std::vector<int>{1, 5, 7, 8}));
    EXPECT_EQ(t.ends, (std::vector<int>{2, 6, 7, 8}));

    // Inside a comment left open by the previous line, the token begins before any
    // character is read.
    texttoken c("{ a\nb }");
    c.set_block_comment("{}");
    tokens_of(c);
    EXPECT_EQ(c.begins, (std::vector<int>{1, 4, 8}));
    EXPECT_EQ(c.ends, (std::vector<int>{4, 7, 8}));
}

TEST(Btoken, DeclarationsTheTableCannotTakeAreConflicts) {
    struct {
        const char *what;
        void (*declare)(btoken &);
    } conflicts[] = {
        {"third quote",
         [](btoken &t) {
             t.set_quote('\'');
             t.set_quote('"');
             t.set_quote('`');
         }},
        {"end of input as a quote", [](btoken &t) { t.set_quote(0); }},
        {"second two-character block",
         [](btoken &t) {
             t.set_block_comment("{}");
             t.set_block_comment("<>");
         }},
        {"second four-character block",
         [](btoken &t) {
             t.set_block_comment("/**/");
             t.set_block_comment("(**)");
         }},
        {"three-character block", [](btoken &t) { t.set_block_comment("<<>"); }},
        {"no block text", [](btoken &t) { t.set_block_comment(nullptr); }},
        {"second one-character line",
         [](btoken &t) {
             t.set_line_comment("!");
             t.set_line_comment("%");
         }},
        {"three-character line", [](btoken &t) { t.set_line_comment("---"); }},
        {"space on a digit", [](btoken &t) { t.set_space_char('5'); }},
        {"word character on a quote",
         [](btoken &t) {
             t.set_quote('\'');
             t.set_word_char('\'');
         }},
        {"spaces twice",
         [](btoken &t) {
             t.set_spaces();
             t.set_spaces();
         }},
    };
    for (const auto &c : conflicts) {
        texttoken t("");
        c.declare(t);
        EXPECT_EQ(t.error_code, btoken::error_setup) << c.what;
    }

    texttoken t("");
    t.set_quote('\'');
    t.set_quote('"');
    t.set_block_comment("{}");
    t.set_block_comment("(**)");
    t.set_line_comment("//");
    t.set_line_comment("!");
    t.set_default_classes();
    EXPECT_EQ(t.error_code, 0);
    EXPECT_EQ(t.class_of('\''), btoken::class_quote1);
    EXPECT_EQ(t.class_of('"'), btoken::class_quote2);
    EXPECT_EQ(t.class_of('('), btoken::class_open4_first);
    EXPECT_EQ(t.class_of('*'), btoken::class_open_second_close_first);
    EXPECT_EQ(t.class_of(')'), btoken::class_close4_second);
    EXPECT_EQ(t.class_of('/'), btoken::class_line2_twice);
    EXPECT_EQ(t.class_of('_'), btoken::class_word);
    EXPECT_EQ(t.class_of('7'), btoken::class_word_digit);
    for (int c = 128; c < 256; ++c)
        EXPECT_EQ(t.classes[c], btoken::class_single) << c;

    // A conflict changes nothing else.
    t.set_space_char('a');
    EXPECT_EQ(t.error_code, btoken::error_setup);
    EXPECT_EQ(t.class_of('a'), btoken::class_letter);
}

TEST(Btoken, RangesAndLists) {
    texttoken t("");
    t.set_word_range('c', 'a'); // a range always takes its first character
    t.set_space_range(250, 1000);
    t.set_letter_list("#$");
    t.set_letter_range(0, 2); // never the end of input
    t.set_word_list(nullptr);
    t.set_space_list("\x01");
    EXPECT_EQ(t.class_of('c'), btoken::class_word);
    EXPECT_EQ(t.class_of('a'), btoken::class_single);
    EXPECT_EQ(t.classes[250], btoken::class_space);
    EXPECT_EQ(t.classes[255], btoken::class_space);
    EXPECT_EQ(t.class_of('#'), btoken::class_letter);
    EXPECT_EQ(t.classes[0], btoken::class_end);
    EXPECT_EQ(t.classes[2], btoken::class_letter);
    EXPECT_EQ(t.error_code, btoken::error_setup); // character 1 was a letter by then
}

TEST(Btoken, FileReaderOpensAndCloses) {
    char path[] = "/tmp/btoken_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    std::fputs("[THREADS] 4 'x y'\n", f);
    std::fclose(f);

    rftoken t('0');
    EXPECT_EQ(t.get_char(), 0); // nothing open: the end of input
    ASSERT_TRUE(t.open(path));
    EXPECT_EQ(tokens_of(t),
              (std::vector<tok>{chr('['), word("THREADS"), chr(']'), num(4), str("x y")}));
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.close());
    std::remove(path);
    EXPECT_FALSE(t.open(path));
}

} // namespace
