// The viewer on damaged stored-plot files: whatever the bytes after the header, opening the
// file and stepping through it ends every command with pictures or a reported error, and the
// job closes.
#include <gtest/gtest.h>

#include <random>

#include "viewfixture.h"

using namespace viewtest;

namespace {

// The bytes of the header of a file written by storedfile::write.
size_t header_size(const storedfile::file &f) {
    return 2 + f.identity.size() + 2 + f.heading.size() + 5 * 2;
}

std::string mutated(const std::string &seed, size_t keep, std::mt19937 &random) {
    std::string bytes = seed;
    switch (random() % 4) {
    case 0: // a few bytes changed
        for (uint32_t n = 1 + random() % 8; n > 0; --n)
            bytes[keep + random() % (bytes.size() - keep)] = char(random());
        break;
    case 1: // cut short
        bytes.resize(keep + random() % (bytes.size() - keep));
        break;
    case 2: { // a run of bytes repeated elsewhere
        size_t from = keep + random() % (bytes.size() - keep);
        size_t length = std::min<size_t>(1 + random() % 64, bytes.size() - from);
        bytes.insert(keep + random() % (bytes.size() - keep), bytes.substr(from, length));
        break;
    }
    default: // a word set to an extreme
        for (uint32_t n = 1 + random() % 3; n > 0; --n) {
            size_t at = keep + random() % (bytes.size() - keep - 1);
            bytes[at] = char(random() % 2 ? 0xff : 0x00);
            bytes[at + 1] = char(random() % 2 ? 0x7f : 0x80);
        }
        break;
    }
    return bytes;
}

} // namespace

TEST_F(ViewJob, DamagedFilesEndEveryCommandAndClose) {
    storedfile::file f = stored_file(3, 2, {{1, 2}, {2}, {1, 2}});
    std::string seeds[2];
    for (int order = 0; order < 2; ++order) {
        storedfile::write(path("seed.pg6"), f, order);
        seeds[order] = read_bytes(path("seed.pg6"));
    }
    const size_t keep = header_size(f);
    std::mt19937 random(20240611);
    const std::function<void(PageStack *)> commands[] = {
        [](PageStack *s) { s->nextbutton(); },  [](PageStack *s) { s->backbutton(); },
        [](PageStack *s) { s->endbutton(); },   [](PageStack *s) { s->restartbutton(); },
        [](PageStack *s) { s->moviebutton(); },
    };
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        write_bytes(path("damaged.pg6"), mutated(seeds[round % 2], keep, random));
        jobnode *job = stack->GUIcreatejob(path("damaged.pg6").c_str(), VIEWJOB, nullptr, false);
        ViewThread *thread = viewer(job);
        ASSERT_TRUE(settle(thread, 1));
        if (round % 3 == 0) panel(job)->explode(2);
        for (int k = 0; k < 4; ++k) {
            int32_t before = thread->commands_done.load();
            commands[random() % std::size(commands)](stack);
            ASSERT_TRUE(settle(thread, before + 1));
        }
        stack->GUIclosejob(job);
        ASSERT_EQ(stack->job_count(), 0);
    }
}
