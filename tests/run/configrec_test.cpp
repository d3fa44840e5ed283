/*
 * Checks the preferences file tervane6.ini from both sides: config::read_config fills a configrec
 * from it, config::write_config writes one out, and many tests do both in turn to see what
 * survives. The fixture points user_folder at a temporary folder, since that is where the reader
 * looks, and captures the run log and the debug output apart. The fonts also pass through the
 * shell, which is shared, so the fixture saves and resets them around each test. Towards the end
 * come writers on several threads and random or damaged input.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/threadcontext.h"
#include "run/configrec.h"
#include "run/shell.h"
#include "run/trvnmain.h"
#include "run_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

// The file a record of defaults is written as.
std::string defaults_text() {
    // The date is the mask itself because a date of 0 is stored that way, as
    // DatesAreMaskedInTheFile shows. Chapters such as [FLAGS], [PRESETS] and [EDITCOLORS] are
    // absent since a record of defaults does not write them.
    return "[STATUSFONT] 0 50 0 \"\"\n"
           "[EDITFONT] 0 50 0 \"\"\n"
           "[THREADS] 1\n"
           "[UPDATECHECK] 1\n"
           "[UPCHECKDATE] " +
           std::to_string(static_cast<int32_t>(config::date_mask)) +
           "\n"
           "[USEPROXYADDR] 0\n"
           "[USEPROXYPASS] 0\n"
           "[WINDOW] 0 0 0 0\n"
           "[DIR] \"\"\n";
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_folder.assign((folder.path + "/").c_str());
        ini = folder.path + "/tervane6.ini";
        log.start();
        debug.start_debug();
        // Saved before the reset, as TearDown gives these back to the shell. With the fonts reset,
        // a write gives the [STATUSFONT] and [EDITFONT] lines of defaults_text.
        saved_status = shell::statusfont();
        saved_editor = shell::editorfont();
        shell::statusfont() = shellfont{};
        shell::editorfont() = shellfont{};
    }
    void TearDown() override {
        debug.stop();
        log.stop();
        shell::statusfont() = saved_status;
        shell::editorfont() = saved_editor;
    }
    // Reads a file of the given text into a fresh record.
    configrec read(const std::string &text) {
        write_file(ini, text);
        configrec r;
        config::read_config(r);
        return r;
    }
    // The code is printed in hexadecimal: 0x40 becomes err=40 and 0xffff becomes err=ffff. The
    // path is part of the message, so ini must be set first.
    std::string corrupt(int code) {
        char text[512];
        snprintf(text, sizeof text,
                 "Error: Preference File \"%s\" is Corrupt (err=%x).\nIt will be discarded.\n",
                 ini.c_str(), code);
        return text;
    }

    run_test::temp_folder folder;
    std::string ini;
    run_test::log_capture log, debug;
    shellfont saved_status, saved_editor;
};

TEST_F(ConfigTest, AMissingFileKeepsTheDefaultsAndSaysSoInTheDebugFile) {
    configrec r;
    // Values other than the defaults, so that the checks below show the reader putting the
    // defaults back even when there is no file to read.
    r.threads = 5;
    r.window[2] = 300;
    r.update_check = 0;
    config::read_config(r);
    EXPECT_EQ(r.threads, 1);
    EXPECT_EQ(r.window[2], 0);
    EXPECT_EQ(r.update_check, 1);
    EXPECT_STREQ(r.path.text, ini.c_str());
    EXPECT_EQ(debug.text(), "Can't Open " + ini + "\n");
    EXPECT_EQ(log.text(), "");
}

TEST_F(ConfigTest, AnEmptyFileIsCorruptAndRewrittenWithTheDefaults) {
    // A file without a single chapter counts as an error, and after the report the reader writes
    // the file anew, so it must then equal defaults_text byte for byte.
    configrec r = read("");
    EXPECT_EQ(log.text(), corrupt(0xffff));
    EXPECT_EQ(read_file(ini), defaults_text());
}

TEST_F(ConfigTest, UnknownChaptersAreSkippedAndTheLastOfTwoCounts) {
    // Chapter names match in either case, and 2.9 is cut to 2. [FOO] is passed over with its
    // values and has no place in the record, so the next write drops it from the file.
    configrec r = read("[threads] 2.9 [WINDOW] 1 2 3 4 [WINDOW] 5 6 7 8 [FOO] 1 \"x\"");
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(r.threads, 2);
    EXPECT_EQ(r.window[0], 5);
    EXPECT_EQ(r.window[3], 8);
    config::write_config(r);
    std::string text = read_file(ini);
    EXPECT_NE(text.find("[THREADS] 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[WINDOW] 5 6 7 8\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("FOO"), std::string::npos) << text;
}

TEST_F(ConfigTest, ValuesAsTheFileGivesThem) {
    // 1e30 stops at 2147483647, yet 4294967297 = 2^32 + 1 keeps just its low 32 bits, 1. Fractions
    // are cut towards zero, so -2.9 gives -2. Surplus values are skipped: [FLAGS] 3 4 5 -6 stores
    // 3. The cases without [THREADS] show the default of 1.
    const struct {
        const char *text;
        int32_t threads, flags, width;
    } cases[] = {
        {"[THREADS] -3", -3, 0, 0},
        {"[ Threads ]\n 7", 7, 0, 0},
        {"[THREADS] -2.9", -2, 0, 0},
        {"[THREADS] 1e30", 2147483647, 0, 0},
        {"[THREADS] 4294967297", 1, 0, 0}, // wraps as a 32-bit store
        {"[THREADS] 0x10", 16, 0, 0},
        {"[FLAGS] 3 4 5 -6 [THREADS] 2", 2, 3, 0},
        {"[COLORS] 9 1 2 3 4 5 6 [WINDOW] 0 0 640 0", 1, 0, 640},
        {"[COLORS] 9", 1, 0, 0},
        {"[OTHER] [X] 1 'a' \"b\" -2 [Y] [WINDOW] 1 2 3 4", 1, 0, 3},
    };
    for (const auto &c : cases) {
        configrec r = read(c.text);
        EXPECT_EQ(r.threads, c.threads) << c.text;
        EXPECT_EQ(r.flags, c.flags) << c.text;
        EXPECT_EQ(r.window[2], c.width) << c.text;
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(ConfigTest, CorruptFilesGiveTheirCodeAndKeepWhatCameBefore) {
    // A character that cannot start a value gives its own code, 0x40 for @, and a text with no
    // closing quote on its line gives that quote. A value that is missing or of the wrong kind
    // gives 0xffff. The last column is what the record held at the error: 3 once [THREADS] 3 has
    // been read, else the default 1.
    const struct {
        const char *text;
        int code;
        int32_t threads;
    } cases[] = {
        {"[THREADS] 3 @", 0x40, 3},
        {"[THREADS] 3 [WINDOW] 1 2", 0xffff, 3},
        {"[THREADS] 3 [DIR] \"no end", '"', 3},
        {"[THREADS] 3 [DIR] 'two\nlines'", '\'', 3},
        {"[THREADS] 3 [THREADS] \"x\"", 0xffff, 3},
        {"[FINISH", 0xffff, 1},
        {"[COLORS] 9 1 2", 0xffff, 1},
        {"THREADS 3", 0xffff, 1},
        {"[THREADS] 3 .", '.', 3},
        {"[THREADS] 3 \xe9", 0xe9, 3},
        {"[THREADS] - - 3", 0xffff, 1},
    };
    for (const auto &c : cases) {
        configrec r = read(c.text);
        EXPECT_EQ(log.text(), corrupt(c.code)) << c.text;
        EXPECT_EQ(r.threads, c.threads) << c.text;
        // Rewritten from the record at once.
        EXPECT_NE(read_file(ini).find("[THREADS] " + std::to_string(c.threads) + "\n"),
                  std::string::npos)
            << c.text;
        // Each case needs a new capture, since the whole log is compared with a single report.
        log.stop();
        log.start();
    }
}

TEST_F(ConfigTest, EditorColoursAreWrittenOnFourIndentedLines) {
    configrec r = read("[EDITCOLORS] 255 0 0  0 255 0  0 0 255  255 255 255");
    ASSERT_EQ(r.edit_colors_present, 1);
    const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(r.edit_colors[i][j], expected[i][j]);
    config::write_config(r);
    // The chapter has a fixed place between [EDITFONT] and [THREADS], so its neighbours are part
    // of the text looked for.
    EXPECT_NE(read_file(ini).find("[EDITFONT] 0 50 0 \"\"\n[EDITCOLORS]\n  255 0 0\n  0 255 0\n"
                                  "  0 0 255\n  255 255 255\n[THREADS] 1\n"),
              std::string::npos)
        << read_file(ini);
    // A red above 255 spills into green.
    r = read("[EDITCOLORS] 256 0 0 1 2 3 1 2 3 1 2 3");
    // 256 is 0x100: its low byte, 0, stays in red and the carried 1 lands in green, which was
    // given as 0.
    EXPECT_EQ(r.edit_colors[0][0], 0);
    EXPECT_EQ(r.edit_colors[0][1], 1);
}

TEST_F(ConfigTest, AFontOfSizeZeroChangesNothing) {
    configrec r;
    // Filled in first, and read without the helper, because only a record that already has a font
    // can show that size 0 leaves the name and size alone. The other font in the same file has
    // size 12 and is taken whole.
    r.status_font.assign("Mono");
    r.status_font_size = 11;
    write_file(ini, "[STATUSFONT] 0 50 1 \"Sans\" [EDITFONT] 12 75 1 \"Serif\"");
    config::read_config(r);
    EXPECT_STREQ(r.status_font.text, "Mono");
    EXPECT_EQ(r.status_font_size, 11);
    EXPECT_STREQ(r.edit_font.text, "Serif");
    EXPECT_EQ(r.edit_font_size, 12);
    EXPECT_EQ(r.edit_font_weight, 75);
    EXPECT_EQ(r.edit_font_italic, 1);
}

TEST_F(ConfigTest, FontsComeFromAndGoToTheShell) {
    // The second chapter would win if its size were not 0, so it is the first one, Sans of size 9,
    // that must reach the shell.
    configrec r = read("[STATUSFONT] 9 50 0 \"Sans\" [STATUSFONT] 0 1 1 \"x\"");
    EXPECT_STREQ(shell::statusfont().family, "Sans");
    EXPECT_EQ(shell::statusfont().size, 9);
    // What the shell holds when the file is written is what is kept.
    snprintf(shell::statusfont().family, sizeof shell::statusfont().family, "Courier");
    shell::statusfont().size = 14;
    snprintf(shell::editorfont().family, sizeof shell::editorfont().family, "Mono");
    shell::editorfont().size = 10;
    shell::editorfont().weight = 75;
    // Here the fonts flow back: the write takes them from the shell and stores them in the record
    // too, so a font set only in r would not reach the file.
    config::write_config(r);
    std::string text = read_file(ini);
    EXPECT_EQ(text.find("[STATUSFONT] 14 50 0 \"Courier\"\n[EDITFONT] 10 75 0 \"Mono\"\n"), 0u)
        << text;
    EXPECT_STREQ(r.status_font.text, "Courier");
}

TEST_F(ConfigTest, EveryFieldSurvivesAWriteAndARead) {
    configrec r;
    r.finish_notice = 1;
    r.scalar_notice = 1;
    r.update_check = 0;
    r.use_proxy_addr = 1;
    r.use_proxy_pass = 1;
    r.threads = 6;
    // A read sets the path, but this record was never read, so the test must say where to write.
    r.path.assign(ini.c_str());
    r.folder.assign("/home/a b/work/");
    r.proxy_addr.assign("proxy.example");
    r.proxy_port.assign("8080");
    r.proxy_user.assign("anna");
    r.proxy_pass.assign("s3cr3t pass");
    r.presets.assign("SELECT errlim=1e-4");
    snprintf(shell::statusfont().family, sizeof shell::statusfont().family, "Sans");
    shell::statusfont().size = 9;
    shell::statusfont().weight = 0;
    snprintf(shell::editorfont().family, sizeof shell::editorfont().family, "Mono");
    shell::editorfont().size = 10;
    shell::editorfont().weight = 75;
    shell::editorfont().italic = 1;
    r.edit_colors_present = 1;
    // One cell off the diagonal, so that swapped rows and columns would show.
    r.edit_colors[2][1] = 128;
    // Gives -5, 95, 195 and 295: four different numbers, one below zero, to catch a wrong order or
    // a lost sign.
    for (int i = 0; i < 4; ++i)
        r.window[i] = -5 + 100 * i;
    r.flags = 12;
    r.upcheck_date = 20261212;
    config::write_config(r);
    std::string text = read_file(ini);
    // [FINISH] and [SCALAR] are headings without a value: their presence alone means 1.
    EXPECT_EQ(text.find("[FINISH]\n[SCALAR]\n[STATUSFONT] 9 0 0 \"Sans\"\n"), 0u) << text;
    // The password must not stand in the file as it was typed; that it comes back whole is checked
    // further down.
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("[WINDOW] -5 95 195 295\n[DIR] \"/home/a b/work/\"\n[FLAGS] 12\n"
                        "[PRESETS] \"SELECT errlim=1e-4\"\n"),
              std::string::npos)
        << text;

    configrec back;
    config::read_config(back);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(back.finish_notice, 1);
    EXPECT_EQ(back.scalar_notice, 1);
    EXPECT_EQ(back.update_check, 0);
    EXPECT_EQ(back.use_proxy_addr, 1);
    EXPECT_EQ(back.use_proxy_pass, 1);
    EXPECT_EQ(back.threads, 6);
    // The fonts of r can be compared although the test never set them there, as the write filled
    // them in from the shell. A new text field of the record belongs in this list.
    for (const bstring configrec::*field :
         {&configrec::folder, &configrec::proxy_addr, &configrec::proxy_port,
          &configrec::proxy_user, &configrec::proxy_pass, &configrec::presets,
          &configrec::status_font, &configrec::edit_font})
        EXPECT_STREQ((back.*field).text, (r.*field).text);
    EXPECT_EQ(back.edit_font_weight, 75);
    EXPECT_EQ(back.edit_font_italic, 1);
    EXPECT_EQ(back.edit_colors[2][1], 128);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.window[i], r.window[i]);
    EXPECT_EQ(back.flags, 12);
    EXPECT_EQ(back.upcheck_date, 20261212);
}

TEST_F(ConfigTest, PasswordsKeepTheirFirstSixteenBytes) {
    // The limit counts bytes, not characters: the accented case has 5 characters in 9 bytes and
    // fits. The last case shows that bytes which form no valid UTF-8 come back unchanged too.
    const struct {
        const char *given, *kept;
    } cases[] = {
        {"a", "a"},
        {"0123456789abcdef", "0123456789abcdef"},
        {"0123456789abcdefXYZ", "0123456789abcdef"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"\xff\xff\xff", "\xff\xff\xff"},
    };
    for (const auto &c : cases) {
        bstring stored, back;
        config::scramble(bstring(c.given), stored);
        EXPECT_GT(stored.length, 0) << c.given;
        // Sixteen bytes are 128 bits, which at six bits a character take 22 characters, so a
        // longer password must not give a longer text.
        EXPECT_LE(stored.length, 22) << c.given;
        config::unscramble(stored, back);
        EXPECT_STREQ(back.text, c.kept) << c.given;
    }
}

TEST_F(ConfigTest, ACorruptFileDoesNotScrambleThePasswordTwice) {
    bstring stored;
    config::scramble(bstring("hunter2"), stored);
    // The error after the password makes the reader rewrite the file at once. The record must hold
    // the plain password by then, or the rewrite would scramble the stored form again and the
    // second read would not give hunter2.
    configrec r = read(std::string("[PROXYPASS] \"") + stored.text + "\" [THREADS] @");
    EXPECT_EQ(log.text(), corrupt(0x40));
    EXPECT_STREQ(r.proxy_pass.text, "hunter2");
    configrec back;
    config::read_config(back);
    EXPECT_STREQ(back.proxy_pass.text, "hunter2");
}

TEST_F(ConfigTest, DatesAreMaskedInTheFile) {
    // A 0 in the file is taken as it stands and is not unmasked into the value of the mask. The
    // write then stores the mask for it.
    configrec r = read("[UPCHECKDATE] 0");
    EXPECT_EQ(r.upcheck_date, 0);
    config::write_config(r);
    EXPECT_NE(read_file(ini).find("[UPCHECKDATE] 1513920225\n"), std::string::npos);
    // A date equal to the mask is written as 0 and comes back as 0.
    r.upcheck_date = static_cast<int32_t>(config::date_mask);
    config::write_config(r);
    EXPECT_NE(read_file(ini).find("[UPCHECKDATE] 0\n"), std::string::npos);
    config::read_config(r);
    EXPECT_EQ(r.upcheck_date, 0);
}

TEST_F(ConfigTest, TextsWithQuotesOrLineBreaksStayReadable) {
    // Texts with one kind of quote come back unchanged; where both occur, the double ones turn
    // into single ones. A line break has to become a space, because a quoted text that runs over a
    // line end is reported as corrupt on reading.
    const struct {
        const char *given, *read_back;
    } cases[] = {
        {"say \"hi\"", "say \"hi\""},
        {"it's", "it's"},
        {"both ' and \"", "both ' and '"},
        {"two\nlines\tand a tab", "two lines and a tab"},
    };
    for (const auto &c : cases) {
        configrec r;
        r.path.assign(ini.c_str());
        r.presets.assign(c.given);
        r.folder.assign(c.given);
        config::write_config(r);
        configrec back;
        config::read_config(back);
        EXPECT_EQ(log.text(), "") << c.given;
        EXPECT_STREQ(back.presets.text, c.read_back) << c.given;
        EXPECT_STREQ(back.folder.text, c.read_back) << c.given;
    }
    configrec plain;
    plain.path.assign(ini.c_str());
    plain.folder.assign("/tmp/x/");
    config::write_config(plain);
    EXPECT_NE(read_file(ini).find("[DIR] \"/tmp/x/\"\n"), std::string::npos);
}

TEST_F(ConfigTest, AFileThatCannotBeCreatedIsReportedAndTheRecordKept) {
    configrec r;
    r.threads = 3;
    // The folder in between does not exist, so the file cannot be created there.
    r.path.assign((folder.path + "/missing/tervane6.ini").c_str());
    config::write_config(r);
    EXPECT_EQ(log.text(), ": Create failed: " + folder.path + "/missing/tervane6.ini\n\n");
    EXPECT_EQ(r.threads, 3);
}

TEST_F(ConfigTest, AWriteLeavesOnlyTheFileBehind) {
    write_file(ini, "[THREADS] 2");
    configrec r;
    config::read_config(r);
    r.threads = 5;
    config::write_config(r);
    std::vector<std::string> names;
    // Lists the folder to show that the write leaves no second file beside the preferences; the
    // loop passes over . and .. by their first character.
    DIR *d = opendir(folder.path.c_str());
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"tervane6.ini"});
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permission bits: read and write for
    // the owner, read for the others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A thread of the system that writes the preferences a number of times.
class writer_thread : public BThread {
public:
    writer_thread(configrec *record, int count)
        : BThread(stdout, stdout), record_(record), count_(count) {}

protected:
    void xrun() override {
        for (int i = 0; i < count_; ++i)
            config::write_config(*record_);
    }

private:
    // Neither owned nor copied: the record belongs to the test and is used by all the writers at
    // once, so it must live until wait has returned.
    configrec *record_;
    int count_;
};

TEST_F(ConfigTest, WritersAtTheSameTimeLeaveOneWholeFile) {
    configrec r;
    r.path.assign(ini.c_str());
    // The long text makes the file larger, so that a write caught halfway is easier to notice.
    r.presets.assign(std::string(3000, 'p').c_str());
    writer_thread a(&r, 8), b(&r, 8);
    a.start();
    b.start();
    for (int i = 0; i < 8; ++i) {
        // This thread writes before it first looks, so the file exists at the first read even if
        // the other two have not begun.
        config::write_config(r);
        // A reader at any moment sees a whole file.
        std::string text = read_file(ini);
        ASSERT_NE(text.find("[PRESETS]"), std::string::npos) << text.size();
    }
    // Both writers must be done before the last read and the count of files, or a write still
    // under way could disturb them.
    ASSERT_TRUE(a.wait(10000));
    ASSERT_TRUE(b.wait(10000));
    configrec back;
    config::read_config(back);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(back.presets.length, 3000);
    DIR *d = opendir(folder.path.c_str());
    int files = 0;
    while (dirent *e = readdir(d))
        files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 1);
}

// Random bytes and mutations of valid files: every read ends, either cleanly or with the
// corrupt-file report, and leaves a file that reads back cleanly.
TEST_F(ConfigTest, AnyBytesReadWithoutHarm) {
    const std::string seeds[] = {
        defaults_text(),
        "[FINISH] [SCALAR] [EDITCOLORS] 1 2 3 4 5 6 7 8 9 10 11 12 [FLAGS] 1 2 [COLORS] 1 2 3 4 "
        "[PROXYPASS] 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' [PRESETS] \"x\" [ZZ] -1 'q'",
    };
    const char alphabet[] = "[]-\"' \n0123456789.eExABCDEFGHIJKLMNOPQRSTUVWXYZ@\t";
    // The fixed seed gives the same sequence in each run, so a failure can be repeated. The limit
    // of two seconds can only cut the sequence short, not change it.
    std::mt19937 rng(12345);
    auto start = std::chrono::steady_clock::now();
    int corrupt_count = 0;
    for (int round = 0; round < 300; ++round) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) break;
        std::string text;
        // Every third round is pure noise: odd ones such as 3 take any byte, even ones such as 6
        // pick from the alphabet, which forms headings and numbers more easily. The other rounds
        // damage a valid text. The closing zero of the alphabet is left out by the - 1.
        if (round % 3 == 0) {
            size_t n = rng() % 200;
            for (size_t i = 0; i < n; ++i)
                text += round % 2 ? static_cast<char>(rng() % 256)
                                  : alphabet[rng() % (sizeof alphabet - 1)];
        } else {
            text = seeds[round % 2];
            // Makes one to six changes. An erase can empty the text, and the loop must then stop,
            // since rng() % 0 is undefined.
            for (int k = 0, m = 1 + rng() % 6; k < m && !text.empty(); ++k) {
                size_t at = rng() % text.size();
                switch (rng() % 3) {
                case 0:
                    text[at] = static_cast<char>(rng() % 256);
                    break;
                case 1:
                    text.erase(at, 1 + rng() % 8);
                    break;
                default:
                    // Copies up to 12 bytes from another place in the text, which gives repeated
                    // or torn chapters.
                    text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 12));
                }
            }
        }
        configrec r = read(text);
        if (!log.text().empty()) ++corrupt_count;
        // Restarted so that the empty log asked for below speaks only of the write and the read
        // that follow.
        log.stop();
        log.start();
        // Whatever was read is written back readable.
        config::write_config(r);
        configrec back;
        config::read_config(back);
        ASSERT_EQ(log.text(), "") << "after reading: " << text;
        EXPECT_EQ(back.threads, r.threads);
    }
    // Without a single corrupt text the path that reports and rewrites would not have been tried.
    EXPECT_GT(corrupt_count, 0);
}

} // namespace
