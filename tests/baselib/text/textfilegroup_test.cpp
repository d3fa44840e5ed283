#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "baselib/text/textfilegroup.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/file_fixture.h"

namespace {

// A reader in miniature: copies the characters of the script and, at a line that starts
// with "@", nests the named file (found beside the file that names it); at the end of an
// included file it returns to the including one, after the directive.
std::string read_through(textfilegroup &group) {
    std::string out;
    bool line_start = true;
    while (out.size() < 100000) {
        textfile *file = group.current_file;
        int32_t c = file->get_char();
        if (c == 0) {
            if (!group.pop_file()) break;
            continue;
        }
        if (line_start && c == '@') {
            std::string name;
            for (c = file->get_char(); c != '\n' && c != 0; c = file->get_char())
                name += static_cast<char>(c);
            std::string folder(file->name.text);
            folder = folder.substr(0, folder.rfind('/') + 1);
            if (!group.nest_file((folder + name).c_str(), nullptr)) out += "<missing " + name + ">";
            continue;
        }
        out += static_cast<char>(c);
        line_start = c == '\n';
    }
    return out;
}

TEST(Textfilegroup, NestedIncludesReturnAfterTheirDirective) {
    temp_folder dir;
    std::string main = dir.write("main.pde", "m1\n@a.inc\nm2\n@b.inc\n@gone.inc\nm3\n");
    dir.write("a.inc", "a1\n@b.inc\na2\n");
    dir.write("b.inc", "b1\n");
    textfilegroup group;
    ASSERT_TRUE(group.nest_file(main.c_str(), nullptr));
    EXPECT_EQ(group.depth, 1);
    std::string expected = "m1\na1\nb1\na2\nm2\nb1\n<missing gone.inc>m3\n";
    EXPECT_EQ(read_through(group), expected);
    EXPECT_EQ(group.count, 3); // b.inc was rewound, not loaded again
    EXPECT_EQ(group.depth, 0);
    EXPECT_FALSE(group.pop_file());

    // Every parse starts over from the first line of the script.
    FILE *listing = tmpfile();
    group.reset(listing);
    EXPECT_EQ(group.current, 1);
    EXPECT_EQ(group.depth, 1);
    EXPECT_EQ(group.files[1]->listing, listing);
    EXPECT_EQ(read_through(group), expected);
    fclose(listing);
}

TEST(Textfilegroup, AFailedNestLeavesTheStackAsItWas) {
    temp_folder dir;
    textfilegroup group;
    ASSERT_TRUE(group.nest_file(dir.write("main.pde", "x\n").c_str(), nullptr));
    for (int i = 0; i < 150; ++i)
        EXPECT_FALSE(group.nest_file(dir.file("absent.inc").c_str(), nullptr));
    EXPECT_EQ(group.depth, 1);
    EXPECT_EQ(group.current, 1);
    EXPECT_EQ(group.count, 1);
}

// An include that names a folder opens but cannot be read: refused like a missing file, with
// neither the file record nor an include level left behind.
TEST(Textfilegroup, AnIncludeThatNamesAFolderLeavesNothingBehind) {
    temp_folder dir;
    textfilegroup group;
    ASSERT_TRUE(group.nest_file(dir.write("main.pde", "x\n").c_str(), nullptr));
    uint64_t before = current_context()->bytes_in_use;
    for (int i = 0; i < 3; ++i) {
        try {
            EXPECT_FALSE(group.nest_file(dir.path().c_str(), nullptr));
        } catch (...) {
            // A read error may be reported as one; the group must still be as it was.
        }
    }
    EXPECT_EQ(group.depth, 1);
    EXPECT_EQ(group.current, 1);
    EXPECT_EQ(group.count, 1);
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

TEST(Textfilegroup, AFileThatIncludesItselfIsAScriptError) {
    temp_folder dir;
    struct {
        const char *main_text;
        const char *error_name; // the file named where the cycle closes
        int32_t line;           // of that directive in the file that holds it
    } cases[] = {
        {"one\n@main.pde\n", "main.pde", 2}, // directly
        {"@a.inc\n", "main.pde", 2},         // through a.inc and b.inc
        {"@c.inc\n", "c.inc", 3},            // an include file naming itself
    };
    dir.write("a.inc", "a\n@b.inc\n");
    dir.write("b.inc", "b\n@main.pde\n");
    dir.write("c.inc", "c\n\n@c.inc\n");
    for (const auto &c : cases) {
        std::string main = dir.write("main.pde", c.main_text);
        textfilegroup group;
        ASSERT_TRUE(group.nest_file(main.c_str(), nullptr));
        rt_exception e = raised([&] { read_through(group); });
        EXPECT_EQ(e.kind, rt_script);
        EXPECT_EQ(std::string(e.message), "Recursive Include File\n" + dir.file(c.error_name));
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, c.line);
    }
}

TEST(Textfilegroup, EndlessAliasesOfOneFileEndAtTheFileLimit) {
    temp_folder dir;
    // Each inclusion names the same file by a longer path, so no name repeats.
    std::string main = dir.write("loop.inc", "@./loop.inc\n");
    textfilegroup group;
    ASSERT_TRUE(group.nest_file(main.c_str(), nullptr));
    rt_exception e = raised([&] { read_through(group); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(std::string(e.message).substr(0, 23), "Too Many Include Files\n");
    EXPECT_EQ(group.count, textfilegroup::max_files);
}

TEST(Textfilegroup, GivenLinesAndTheByteCount) {
    ThreadContext *context = current_context();
    uint64_t before = context->bytes_in_use;
    {
        bstringvector lines;
        lines.append("given");
        textfilegroup group;
        group.reset(nullptr); // nothing loaded: nothing to read
        EXPECT_EQ(group.current_file, nullptr);
        ASSERT_TRUE(group.nest_file("inline.pde", &lines));
        EXPECT_GT(context->bytes_in_use, before);
        group.reset(nullptr);
        EXPECT_EQ(read_through(group), "given\n");
        group.destruct();
        EXPECT_EQ(group.count, 0);
    }
    EXPECT_EQ(context->bytes_in_use, before);
}

} // namespace
