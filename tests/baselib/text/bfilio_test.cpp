/*
 * Drives the buffered stream bfilio through real files in a temporary folder, reading and writing
 * with buffers from one byte up so that lines and values fall across refills. Reading cases put
 * known bytes on disk first and check what comes back; writing cases close the stream first, since
 * output may still sit in the buffer, and then compare the file's bytes. The thread context's
 * bytes_in_use is measured against a starting value to show that buffers are given back. Failures
 * are provoked with calls in the wrong state, bad paths and /dev/full, and caught by raised.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "baselib/text/bfilio.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/file_fixture.h"

namespace {

// Every line of the file, read with the given buffer size, up to the end of the input.
std::vector<std::string> lines_of(const std::string &path, int32_t buffer_size) {
    std::vector<std::string> lines;
    bfilio f;
    EXPECT_TRUE(f.openget(buffer_size, path.c_str()));
    bstring s;
    // The guard ends the loop after 100 lines, so a stream that never reports its end fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100 && !f.at_end(); ++guard) {
        f.read_line(s);
        // Built from pointer and length, so a NUL left inside a line would show up in the
        // comparison instead of cutting the text short. The line that meets the end is kept too,
        // which is why an empty file yields one empty line.
        lines.emplace_back(s.text, s.length);
    }
    f.read_line(s); // at the end every further line is empty
    EXPECT_EQ(s.length, 0);
    f.closeget();
    return lines;
}

// CR, LF and CR LF each end one line. A small buffer can part the pair: with 3 bytes, "ab\r\ncd"
// is split as "ab\r" and "\ncd", and the LF must not count as a second line end. A final LF leaves
// one more empty line to read, but a final lone CR does not, as the fourth case shows: the end is
// already reported once "b" is read.
TEST(Bfilio, LineEndsAreTheSameForEveryBufferSize) {
    temp_folder dir;
    // Each list ends with the line that met the end of the input.
    struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\r\ncd\re", {"ab", "cd", "e"}},
        {"one\ntwo\n", {"one", "two", ""}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb\r", {"a", "", "b"}},
        {"x\x1Ay\nz", {"x"}}, // byte 26 ends the file
        {"p?q", {"p", "q"}},  // NUL ends a line
        {"", {""}},
        {"\r\n", {"", ""}},
    };
    // The NUL is patched in here because a string made from a literal stops at its first NUL. The
    // index is the position of "p?q" in the table, so it must follow if cases are inserted before
    // it.
    cases[5].bytes[1] = '\0';
    for (const auto &c : cases) {
        std::string path = dir.write("lines.txt", c.bytes);
        for (int32_t size : {1, 2, 3, 5, 4096})
            EXPECT_EQ(lines_of(path, size), c.lines)
                << "bytes of length " << c.bytes.size() << ", buffer " << size;
    }
}

// When a line is longer than the room given, its surplus characters land one after another in the
// last place: "abcdefg" into 3 places gives 'a', 'b' and finally 'g'. The whole line is consumed,
// so the next call starts at "xy". No terminator is counted on, hence the explicit lengths.
TEST(Bfilio, LineIntoCharactersKeepsTheLastInTheFinalPlace) {
    temp_folder dir;
    bfilio f;
    ASSERT_TRUE(f.openget(4, dir.write("chars.txt", "abcdefg\r\nxy").c_str()));
    char out[8] = {};
    EXPECT_EQ(f.read_line_chars(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "abg");
    EXPECT_EQ(f.read_line_chars(out, 3), 2);
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_TRUE(f.at_end());
    EXPECT_EQ(f.read_line_chars(out, 3), 0);
    f.closeget();
}

// The first character read past the end is 0 and turns at_end on; from then on get_char gives 26.
// Block reads return the bytes really obtained and fill the rest of the request with zeros.
TEST(Bfilio, CharactersAndBlocksAtTheEndOfInput) {
    temp_folder dir;
    bfilio f;
    ASSERT_TRUE(f.openget(16, dir.write("one.bin", "A").c_str()));
    EXPECT_EQ(f.get_char(), 'A');
    EXPECT_EQ(f.get_char(), 0);
    EXPECT_TRUE(f.at_end());
    EXPECT_EQ(f.get_char(), 26);
    EXPECT_EQ(f.get_char(), 26);
    f.closeget();

    ASSERT_TRUE(f.openget(3, dir.write("six.bin", "123456").c_str()));
    char block[10];
    EXPECT_EQ(f.read(block, 2), 2);
    // Filling with 'x' first makes the zero padding visible. Four bytes of "123456" remain after
    // the first read, so a request for 10 returns 4 and clears the other 6.
    memset(block, 'x', sizeof block);
    EXPECT_EQ(f.read(block, 10), 4);
    EXPECT_EQ(std::string(block, 10), std::string("3456") + std::string(6, '\0'));
    EXPECT_TRUE(f.at_end());
    memset(block, 'x', sizeof block);
    EXPECT_EQ(f.read(block, 5), 0);
    EXPECT_EQ(std::string(block, 5), std::string(5, '\0'));
    EXPECT_EQ(f.read_int(), 0); // bytes the input no longer had
    f.closeget();
}

// A buffer of 3 bytes is smaller than an int, a float or a double, so these have to be put
// together across refills. Values are compared exactly, because their bits are stored and not a
// rounded text.
TEST(Bfilio, TypedValuesReadBackEqualInBothByteOrders) {
    temp_folder dir;
    std::string path = dir.file("typed.bin");
    for (int32_t order : {0, 1}) {
        for (int32_t size : {3, 8, 4096}) {
            bfilio out;
            out.openput(size, path.c_str());
            out.set_byte_order(order);
            for (int i = 0; i < 20; ++i) {
                out.write_double(-1.5e300 / (i + 1));
                out.write_float(3.25f * static_cast<float>(i));
                out.write_int(-123456789 + i);
                // The ranges stay inside 16 bits for all 20 rounds: the shorts end at -29981 and
                // the unsigned ones at 65019.
                out.write_short(static_cast<int16_t>(-30000 + i));
                out.write_ushort(static_cast<uint16_t>(65000 + i));
            }
            out.closeput();
            bfilio in;
            ASSERT_TRUE(in.openget(size, path.c_str()));
            in.set_byte_order(order);
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(in.read_double(), -1.5e300 / (i + 1));
                EXPECT_EQ(in.read_float(), 3.25f * static_cast<float>(i));
                EXPECT_EQ(in.read_int(), -123456789 + i);
                EXPECT_EQ(in.read_short(), -30000 + i);
                EXPECT_EQ(in.read_ushort(), 65000 + i);
            }
            // A 0 together with at_end shows that the reads used up exactly what was written; a
            // leftover byte would leave at_end off.
            EXPECT_EQ(in.get_char(), 0);
            EXPECT_TRUE(in.at_end());
            in.closeget();
        }
    }
}

// Pins the layout on disk, which a round trip alone cannot do: order 1 puts the high byte first,
// order 0 the low byte. Each file has 2 + 4 + 8 = 14 bytes, and the zeros of 1.0 are appended
// separately because a literal would end at the first of them.
TEST(Bfilio, SwappedValuesAreByteReversed) {
    temp_folder dir;
    std::string path = dir.file("order.bin");
    for (int32_t order : {0, 1}) {
        bfilio out;
        out.openput(64, path.c_str());
        out.set_byte_order(order);
        out.write_short(0x0102);
        out.write_int(0x01020304);
        out.write_double(1.0); // 3FF0000000000000
        out.closeput();
        std::string expected =
            order ? std::string("\x01\x02\x01\x02\x03\x04\x3F\xF0", 8) + std::string(6, '\0')
                  : std::string("\x02\x01\x04\x03\x02\x01", 6) + std::string(6, '\0') + "\xF0\x3F";
        EXPECT_EQ(dir.read("order.bin"), expected) << "byte order " << order;
    }
}

// A record is a 16-bit count followed by that many bytes. Reading into a smaller array returns the
// stored count and skips what does not fit, so the next record is still found.
TEST(Bfilio, CountedStrings) {
    temp_folder dir;
    std::string path = dir.file("counted.bin");
    std::string long_text(70000, 'q');
    bfilio out;
    out.openput(7, path.c_str());
    out.set_byte_order(1);
    out.write_counted_string(bstring("hello"));
    out.write_counted("abcde");
    out.write_counted("");
    out.write_counted(long_text.c_str()); // more than a 16-bit count can say
    out.put_char('!');
    out.closeput();

    bfilio in;
    ASSERT_TRUE(in.openget(5, path.c_str()));
    in.set_byte_order(1);
    bstring s;
    in.read_counted_string(s);
    EXPECT_STREQ(s.text, "hello");
    char three[3];
    // Three of the five characters are stored, yet 5 is returned. The empty string read next
    // proves that "de" was skipped.
    EXPECT_EQ(in.read_counted(three, 3), 5);
    EXPECT_EQ(std::string(three, 3), "abc");
    in.read_counted_string(s);
    EXPECT_EQ(s.length, 0);
    // The long record was cut to its count, so the stream stays in step.
    EXPECT_EQ(in.read_counted(three, 0), 65535);
    EXPECT_EQ(in.get_char(), '!');
    in.closeget();
    // The explicit length is needed because the text begins with NUL, the high byte of the count 5
    // in byte order 1.
    EXPECT_EQ(dir.read("counted.bin").substr(0, 7), std::string("\0\x05hello", 7));
}

// The position includes bytes still waiting in the buffer. Pieces of 1 to 11 bytes keep the writes
// out of step with the 32-byte buffer: the eighth takes the total from 28 to 36, and the last from
// 94 to 102.
TEST(Bfilio, TellFollowsEveryWriteAcrossBufferBoundaries) {
    temp_folder dir;
    bfilio out;
    out.openput(32, dir.file("tell.bin").c_str());
    std::string written;
    int64_t total = 0;
    for (int i = 0; total < 100; ++i) {
        std::string piece(1 + i % 11, static_cast<char>('a' + i % 26));
        total += out.write(piece.data(), static_cast<int32_t>(piece.size()));
        written += piece;
        EXPECT_EQ(out.tell(), total);
    }
    out.put_char('z');
    EXPECT_EQ(out.tell(), total + 1);
    out.closeput();
    EXPECT_EQ(dir.read("tell.bin"), written + "z");
}

// The bytes repeat after 90 places, so a seek that lands a few bytes off reads a different
// character. They are all printable, which keeps 0 and 26 free to mean the end.
TEST(Bfilio, SeekAndTellWhileReading) {
    temp_folder dir;
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>('!' + i % 90);
    std::string path = dir.write("seek.bin", bytes);
    for (int32_t size : {1, 7, 64, 4096}) {
        bfilio f;
        ASSERT_TRUE(f.openget(size, path.c_str()));
        EXPECT_EQ(f.file_size(), 1000);
        // Forward, back into the buffer, back past it, across boundaries.
        for (int64_t at : {500, 3, 503, 6, 7, 8, 999, 0, 64, 63, 650}) {
            EXPECT_EQ(f.seek(at), at);
            EXPECT_EQ(f.tell(), at);
            for (int k = 0; k < 9 && at + k < 1000; ++k)
                EXPECT_EQ(f.get_char(), static_cast<uint8_t>(bytes[at + k]))
                    << "offset " << at + k << ", buffer " << size;
            // Nine bytes are read after each seek unless the file ends first: from 999 there is
            // one, and the position stops at 1000.
            EXPECT_EQ(f.tell(), std::min<int64_t>(at + 9, 1000));
        }
        // Past the end the input has ended; a seek back reads again.
        f.seek(1000);
        EXPECT_EQ(f.get_char(), 0);
        EXPECT_TRUE(f.at_end());
        // The failed read does not move the position beyond the file's size.
        EXPECT_EQ(f.tell(), 1000);
        f.seek(10);
        EXPECT_FALSE(f.at_end());
        EXPECT_EQ(f.get_char(), static_cast<uint8_t>(bytes[10]));
        f.closeget();
    }
}

// Going back to 2 replaces two bytes and keeps the rest, so the stream must return to 10 before it
// can append.
TEST(Bfilio, SeekWhileWritingOverwritesInPlace) {
    temp_folder dir;
    bfilio out;
    out.openput(4, dir.file("patch.bin").c_str());
    std::string text = "0123456789";
    out.write(text.data(), 10);
    EXPECT_EQ(out.seek(2), 2);
    out.write("ab", 2);
    EXPECT_EQ(out.tell(), 4);
    out.seek(10);
    out.write("XY", 2);
    out.flush();
    // 14 bytes were written in all, but two of them replaced old ones, so the file counts 12.
    EXPECT_EQ(out.file_bytes, 12);
    out.closeput();
    EXPECT_EQ(dir.read("patch.bin"), "01ab456789XY");
}

// write_at leaves the stream's own position alone: "tail" follows at 4 and "more" at 8, although a
// block went to offset 100 in between. The buffered "head" must not reach the file after "HEAD"
// and undo it.
TEST(Bfilio, WriteAtWritesTheWholeBlockAndTheStreamGoesOn) {
    temp_folder dir;
    bfilio out;
    out.openput(64, dir.file("at.bin").c_str());
    out.write("head", 4);
    out.write_at(0, "HEAD", 4); // over bytes that were still in the buffer
    out.write("tail", 4);
    std::string block(70000, 'b'); // longer than 16 bits can count
    // A different last byte shows that the block arrived to its very end. A count cut to 16 bits
    // would keep 70000 - 65536 = 4464 bytes.
    block[69999] = 'e';
    out.write_at(100, block.data(), static_cast<int32_t>(block.size()));
    out.write("more", 4);
    out.closeput();
    std::string file = dir.read("at.bin");
    // Checked with ASSERT because substr(100) throws on a file shorter than that.
    ASSERT_EQ(file.size(), 70100u);
    EXPECT_EQ(file.substr(0, 12), "HEADtailmore");
    EXPECT_EQ(file.substr(100), block);
}

// Reading ahead puts the descriptor beyond the stream's position: 8 bytes were fetched and 2 used,
// so the move back is 2 - 8 = -6. drop_input reports this distance and the caller makes the move;
// after it the next read fetches 'c' from offset 2.
TEST(Bfilio, DropInputReturnsTheMoveBack) {
    temp_folder dir;
    bfilio f;
    ASSERT_TRUE(f.openget(8, dir.write("drop.bin", "abcdefghijklmnop").c_str()));
    EXPECT_EQ(f.get_char(), 'a');
    EXPECT_EQ(f.get_char(), 'b');
    int32_t back = f.drop_input();
    EXPECT_EQ(back, -6);
    EXPECT_EQ(f.tell(), 2);
    ASSERT_GE(lseek(f.descriptor, back, SEEK_CUR), 0);
    EXPECT_EQ(f.get_char(), 'c');
    EXPECT_EQ(f.tell(), 3);
    f.closeget();
}

// An open stream adds its buffer size to the thread's count and closing takes it off again. A
// missing input file is reported by a false return, not an exception, and leaves nothing
// allocated.
TEST(Bfilio, OpeningClosingAndTheBufferCount) {
    temp_folder dir;
    ThreadContext *context = current_context();
    // Taken as a baseline, since other objects of this thread may already hold memory.
    uint64_t before = context->bytes_in_use;
    bfilio f;
    EXPECT_FALSE(f.openget(100, dir.file("missing").c_str()));
    EXPECT_EQ(f.state, bfilio::closed);
    EXPECT_EQ(context->bytes_in_use, before);
    EXPECT_TRUE(f.openput(100, dir.file("new.txt").c_str()));
    EXPECT_EQ(context->bytes_in_use, before + 100);
    f.write_text_line("text");
    f.write_line(bstring("line"));
    f.write_string(bstring("end"));
    f.closeput();
    EXPECT_EQ(context->bytes_in_use, before);
    EXPECT_STREQ(f.name.text, dir.file("new.txt").c_str());
    EXPECT_EQ(dir.read("new.txt"), "text\nline\nend");
    f.closeget(); // closed: nothing to do
    f.closeput();

    ASSERT_TRUE(f.openget(100, dir.file("new.txt").c_str()));
    bfilio taken;
    // The move hands over the open file and its buffer, so closing the new owner alone brings the
    // count back.
    taken.move(f);
    EXPECT_EQ(f.state, bfilio::closed);
    EXPECT_EQ(f.buffer, nullptr);
    bstring s;
    taken.read_line(s);
    EXPECT_STREQ(s.text, "text");
    taken.closeget();
    EXPECT_EQ(context->bytes_in_use, before);
}

// The inner scopes end the streams without a close call.
TEST(Bfilio, DestructionClosesInputAndWritesOutput) {
    temp_folder dir;
    int descriptor = -1;
    {
        bfilio f;
        ASSERT_TRUE(f.openget(16, dir.write("in.txt", "abc").c_str()));
        // The number is kept outside the scope so that the system can be asked about it once the
        // stream is gone.
        descriptor = f.descriptor;
    }
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1); // an unclosed input would leak it
    {
        bfilio f;
        f.openput(16, dir.file("out.txt").c_str());
        // Seven bytes fit in the 16-byte buffer, so it falls to the destructor to write them out.
        f.write("written", 7);
    }
    EXPECT_EQ(dir.read("out.txt"), "written");
}

// Misuse of the stream gives rt_error, with the state in brackets: 0 closed, 1 reading, 2 writing.
// A failed system call gives rt_system, with the operation and file name on one line and the
// system's reason on the next.
TEST(Bfilio, ErrorTexts) {
    temp_folder dir;
    std::string file = dir.write("plain.txt", "text");
    // Cases that create a file use this one, so plain.txt keeps its content for those that read
    // it.
    std::string scratch = dir.file("scratch.txt");
    std::string nowhere = dir.file("no/such.txt");
    struct {
        std::function<void(bfilio &)> act;
        std::string message;
        int32_t kind;
    } cases[] = {
        {[](bfilio &f) { f.get_char(); }, "Illegal file state (0)", rt_error},
        {[](bfilio &f) { f.tell(); }, "Illegal file state (0)", rt_error},
        {[&](bfilio &f) { f.openput(8, scratch.c_str()), f.closeget(); }, "Illegal file state (2)",
         rt_error},
        {[&](bfilio &f) { f.openput(8, scratch.c_str()), f.read_int(); }, "Illegal file state (2)",
         rt_error},
        {[&](bfilio &f) { f.openget(8, file.c_str()), f.write_int(1); }, "Illegal file state (1)",
         rt_error},
        {[&](bfilio &f) { f.openget(8, file.c_str()), f.flush(); }, "Illegal file state (1)",
         rt_error},
        {[&](bfilio &f) { f.openget(8, file.c_str()), f.openget(8, file.c_str()); },
         "Duplicate buffer allocation", rt_error},
        {[&](bfilio &f) { f.openget(8, file.c_str()), f.openput(8, scratch.c_str()); },
         "Duplicate buffer allocation", rt_error},
        {[&](bfilio &f) { f.openput(8, nowhere.c_str()); },
         "Create: " + nowhere + "\nNo such file or directory", rt_system},
        {[&](bfilio &f) { f.openget(8, dir.path().c_str()); },
         "Open: " + dir.path() + "\nIs a directory", rt_system},
        {[&](bfilio &f) {
             // The folder is put under the stream's own descriptor number, so the next system read
             // fails there. With a one-byte buffer at most one character can already be in memory,
             // so the second get_char has to go to the descriptor.
             f.openget(1, file.c_str());
             int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
             dup2(folder, f.descriptor);
             ::close(folder);
             f.get_char();
             f.get_char();
         },
         "Read: " + file + "\nIs a directory", rt_system},
        {[&](bfilio &f) { f.openget(8, file.c_str()), f.seek(-1); },
         "Seek: " + file + "\nInvalid argument", rt_system},
        {[](bfilio &f) {
             // Five bytes do not fit in a buffer of 4, so the error comes out of write itself. In
             // the cases below a single 'x' waits in the buffer, and the message names the call
             // that had to write it out: flush, seek or close.
             f.openput(4, "/dev/full");
             f.write("12345", 5);
         },
         "Write: /dev/full\nNo space left on device", rt_system},
        {[](bfilio &f) { f.openput(8, "/dev/full"), f.put_char('x'), f.flush(); },
         "Write: /dev/full\nNo space left on device", rt_system},
        {[](bfilio &f) { f.openput(8, "/dev/full"), f.put_char('x'), f.seek(0); },
         "Seek: /dev/full\nNo space left on device", rt_system},
        {[](bfilio &f) { f.openput(8, "/dev/full"), f.write_at(0, "x", 1); },
         "Write: /dev/full\nNo space left on device", rt_system},
        {[](bfilio &f) { f.openput(8, "/dev/full"), f.put_char('x'), f.closeput(); },
         "Close: /dev/full\nNo space left on device", rt_system},
    };
    for (const auto &c : cases) {
        // A new stream for each case, because the last one may have been left open by its error.
        bfilio f;
        rt_exception e = raised([&] { c.act(f); });
        EXPECT_EQ(e.kind, c.kind) << c.message;
        EXPECT_STREQ(e.message, c.message.c_str());
    }
}

// The four bytes first meet the full device when the stream is closed. Even then the state, the
// buffer and the count must be reset, or the same object could not be opened again without
// "Duplicate buffer allocation".
TEST(Bfilio, FailedCloseStillLetsGoOfTheBuffer) {
    ThreadContext *context = current_context();
    uint64_t before = context->bytes_in_use;
    bfilio f;
    f.openput(16, "/dev/full");
    f.write("lost", 4);
    raised([&] { f.closeput(); });
    EXPECT_EQ(f.state, bfilio::closed);
    EXPECT_EQ(f.buffer, nullptr);
    EXPECT_EQ(context->bytes_in_use, before);
    temp_folder dir;
    EXPECT_TRUE(f.openput(16, dir.file("again.txt").c_str())); // no duplicate buffer
    f.closeput();
}

} // namespace
