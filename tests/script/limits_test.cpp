// Scripts at the limits of what a line and an expression can hold.
#include <gtest/gtest.h>

#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/text/bstring.h"
#include "script/readerfixture.h"

namespace {

struct limits : scripttest::script_reader {
    // Each script with a reader of its own.
    void parse(const std::string &text) { read_anew("script.pde", text); }
};

// A sum of twenty thousand terms is a chain of as many additions, deeper than the trace
// table lets any walk over it go: a script error where the expression ends, not an internal
// error.
TEST_F(limits, AnExpressionTooDeepIsAScriptErrorAtItsEnd) {
    std::string sum = "1";
    for (int i = 1; i < 20000; ++i)
        sum += i % 10 ? "+k" : "+k\n";
    rt_exception e = raised([&] { parse("DEFINITIONS k = 2\n s = " + sum + "\nEND\n"); });
    EXPECT_EQ(e.kind, rt_script);
    ASSERT_NE(e.message, nullptr);
    EXPECT_EQ(std::string(e.message).rfind("Expression Too Deep", 0), 0u) << e.message;
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2 + 1999);
    EXPECT_EQ(e.location->column, 19);
    // A long sum that the walks can take is read as ever.
    std::string shorter = "1";
    for (int i = 1; i < 2000; ++i)
        shorter += "+k";
    EXPECT_NO_THROW(parse("DEFINITIONS k = 2\n s = " + shorter + "\nEND\n"));
}

// Definitions chained each on the one before: a chain of five thousand is read; the definition
// that would rest on more is a script error where it names the one before, and a chain of
// fifty thousand ends there at once instead of taking time that grows with its square.
TEST_F(limits, ADefinitionChainTooLongIsAScriptErrorAtItsDefinition) {
    auto chain = [](int n) {
        std::string text = "DEFINITIONS\n a1 = 1\n";
        for (int i = 2; i <= n; ++i)
            text += " a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
        return text + "END\n";
    };
    EXPECT_NO_THROW(parse(chain(5001)));
    for (int n : {5002, 50000}) {
        rt_exception e = raised([&] { parse(chain(n)); });
        EXPECT_EQ(e.kind, rt_script);
        ASSERT_NE(e.message, nullptr);
        EXPECT_EQ(std::string(e.message), "Definitions Chained Too Deeply: a definition may rest "
                                          "on a chain of at most 5000 others");
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 1 + 5002);
        EXPECT_EQ(e.location->column, 15);
    }
}

// A line longer than a string holds is a script error on that line, in the script and in
// an included file alike; a line just within the limit is read.
TEST_F(limits, ALineTooLongIsAScriptErrorOnItsLine) {
    const int32_t most = bstring::max_length;
    std::string fits = " s = 1" + std::string(most - 10, ' ') + "+ k";
    ASSERT_LE(fits.size(), size_t(most));
    EXPECT_NO_THROW(parse("DEFINITIONS k = 2\n" + fits + "\nEND\n"));

    std::string longer = " s = 1" + std::string(70000, ' ') + "+ k";
    rt_exception e = raised([&] { parse("DEFINITIONS k = 2\n" + longer + "\nEND\n"); });
    EXPECT_EQ(e.kind, rt_script);
    ASSERT_NE(e.message, nullptr);
    EXPECT_EQ(std::string(e.message),
              "Line Too Long (more than 65519 characters)\n" + folder.path() + "/script.pde");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, most + 1);

    folder.write("part.pde", "\n\n" + longer + "\n");
    e = raised([&] { parse("DEFINITIONS k = 2\n#INCLUDE 'part.pde'\nEND\n"); });
    EXPECT_EQ(e.kind, rt_script);
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);
    EXPECT_NE(std::string(e.message).find("part.pde"), std::string::npos) << e.message;
}

} // namespace
