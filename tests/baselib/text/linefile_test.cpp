#include <gtest/gtest.h>

#include <string>

#include "baselib/text/linefile.h"
#include "baselib/file_fixture.h"

namespace {

TEST(Linefile, LoadThenWalkTheLines) {
    temp_folder dir;
    linefile f;
    ASSERT_TRUE(f.load(dir.write("three.txt", "one\ntwo\nthree").c_str()));
    EXPECT_EQ(f.lines.length, 3);
    EXPECT_EQ(f.current, 0);
    EXPECT_TRUE(f.at_end);
    EXPECT_STREQ(f.lines.data[1].text, "one\n");
    EXPECT_STREQ(f.lines.data[3].text, "three");
    for (int32_t expected : {1, 2, 3, 0, 0})
        EXPECT_EQ(f.next_line(), expected);
    EXPECT_TRUE(f.rewind());
    EXPECT_EQ(f.next_line(), 1);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.rewind());
    EXPECT_EQ(f.lines.length, 0);
}

TEST(Linefile, LongLinesArriveInPiecesOf255) {
    temp_folder dir;
    // With its newline the line has 301 characters: a piece of 255, then one of 46 that ends in
    // the newline.
    std::string line(300, 'w');
    linefile f;
    ASSERT_TRUE(f.open(dir.write("long.txt", line + "\nend\n").c_str()));
    EXPECT_EQ(f.next_line(), 1);
    EXPECT_EQ(f.next_line(), 2);
    EXPECT_EQ(f.next_line(), 3);
    EXPECT_EQ(f.next_line(), 0);
    EXPECT_EQ(std::string(f.lines.data[1].text), line.substr(0, 255));
    EXPECT_EQ(std::string(f.lines.data[2].text), line.substr(255) + "\n");
    EXPECT_STREQ(f.lines.data[3].text, "end\n");
}

TEST(Linefile, WriteBackAndSaveAs) {
    temp_folder dir;
    linefile f;
    EXPECT_FALSE(f.write_all());
    EXPECT_FALSE(f.save_as(dir.file("none.txt").c_str()));
    EXPECT_FALSE(f.open(dir.file("missing.txt").c_str()));
    ASSERT_TRUE(f.load(dir.write("edit.txt", "aaaa\nbbbb\ncccc\n").c_str()));
    // reset drops the lines but keeps the file open, so write_all can still write to it.
    f.reset();
    EXPECT_EQ(f.lines.length, 0);
    EXPECT_EQ(f.add_line("XY\n"), 1);
    EXPECT_TRUE(f.write_all());
    // Written over the start; the file is not shortened.
    EXPECT_EQ(dir.read("edit.txt"), "XY\na\nbbbb\ncccc\n");
    EXPECT_EQ(f.add_line("second\n"), 2);
    ASSERT_TRUE(f.save_as(dir.file("copy.txt").c_str()));
    EXPECT_EQ(dir.read("copy.txt"), "XY\nsecond\n");
    // After save_as the object carries the name of the copy.
    EXPECT_STREQ(f.name.text, dir.file("copy.txt").c_str());
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.close());
}

} // namespace
