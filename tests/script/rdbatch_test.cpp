// Batch lists read by the reader's own actions: the scripts they name, found and completed,
// and the delay before each item's page closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "script/readerfixture.h"

namespace {

struct batch_lists : scripttest::script_reader {
    void SetUp() override {
        script_reader::SetUp();
        std::filesystem::create_directory(folder.file("sub"));
        for (const char *script : {"a.pde", "b.pde", "A.pde", "JOB.pde", "sub/job.pde"})
            folder.write(script, "TITLE 'item'\nEND\n");
    }
    // Reads the batch script as run control does; slave marks the run as an item of another
    // batch list.
    void parse(const std::string &text, bool slave = false) {
        std::string path = folder.write("list.pde", text);
        reader = std::make_unique<parse_pde>(nullptr);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        reader->batch_slave = slave;
        reader->parse_script(nullptr, "");
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int32_t i = 1; i <= reader->batch_names.length; ++i)
            out.push_back(reader->batch_names.data[i].text ? reader->batch_names.data[i].text : "");
        return out;
    }
    std::string beside(const std::string &name) const { return folder.file(name); }
};

TEST_F(batch_lists, NamesBecomeThePathsOfScripts) {
    parse("BATCH 'a', \"b.txt\"; job 'sub\\job' 'sub/job.pde'\n");
    EXPECT_TRUE(reader->batch_list);
    EXPECT_EQ(names(),
              (std::vector<std::string>{beside("a.pde"), beside("b.pde"), beside("JOB.pde"),
                                        beside("sub/job.pde"), beside("sub/job.pde")}));
    EXPECT_EQ(reader->batch_delay, 1);
}

TEST_F(batch_lists, ARepeatNamesOneScriptPerPass) {
    folder.write("run1.pde", "END\n");
    folder.write("run2.pde", "END\n");
    parse("BATCH REPEAT i = 1 TO 2 'run' + $i ENDREPEAT 'a'");
    EXPECT_EQ(names(),
              (std::vector<std::string>{beside("run1.pde"), beside("run2.pde"), beside("a.pde")}));
}

TEST_F(batch_lists, DelayIsWholeSecondsOfAConstant) {
    const struct {
        const char *text;
        int32_t delay;
    } cases[] = {
        {"BATCH a DELAY 2.7", 2},
        {"BATCH a DELAY = 1 + 2 'b' END", 3},
        {"BATCH DELAY 0 a", 0},
        {"BATCH a", 1},
    };
    for (const auto &c : cases) {
        parse(c.text);
        EXPECT_EQ(reader->batch_delay, c.delay) << c.text;
        EXPECT_TRUE(reader->batch_list) << c.text;
    }
}

// A name that names no script stops the parse there: the list is not run.
TEST_F(batch_lists, AMissingScriptIsAScriptErrorAtItsName) {
    rt_exception e = raised([&] { parse("BATCH a\n  'sub/none.txt' 'b'\n"); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "Missing File: sub/none.pde");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, 17);
    EXPECT_FALSE(reader->batch_list);
}

// A script found by its own path, not beside the batch script, is named by that path.
TEST_F(batch_lists, AScriptElsewhereIsFoundByItsOwnPath) {
    temp_folder other;
    other.write("far.pde", "END\n");
    parse("BATCH '" + other.path() + "/far'");
    EXPECT_EQ(names(), (std::vector<std::string>{other.file("far.pde")}));
}

TEST_F(batch_lists, AnItemOfABatchListMayNotBeOne) {
    rt_exception e = raised([&] { parse("\n  BATCH a", true); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "A BATCH list may not reference another Batch file");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
}

// A script that is no batch list leaves none behind, also after one that was.
TEST_F(batch_lists, AnOrdinaryScriptIsNoList) {
    parse("BATCH a");
    ASSERT_TRUE(reader->batch_list);
    std::string path = folder.write("plain.pde", "TITLE 'plain'\nEND\n");
    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    reader->parse_script(nullptr, "");
    EXPECT_FALSE(reader->batch_list);
}

} // namespace
