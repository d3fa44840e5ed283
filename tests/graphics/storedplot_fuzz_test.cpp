#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "storedfile.h"

namespace {

// Valid files to start from: both byte orders, texts, long polylines across blocks, empty
// lists, several groups.
std::vector<std::string> seed_files(const temp_folder &folder) {
    std::mt19937 random(2024);
    std::vector<std::string> seeds;
    for (int32_t k = 0; k < 4; ++k) {
        storedfile::file f;
        f.positions = 3;
        f.time_flag = k % 2;
        for (int32_t g = 0; g < 1 + k % 3; ++g) {
            storedfile::group group;
            group.nodes = 100 + g;
            group.time = g * 0.25;
            for (int32_t position = 1; position <= 3; ++position) {
                storedfile::plot p;
                p.record.position = position;
                p.record.plot_number = position;
                p.record.frame = g + 1;
                p.record.caption.assign("Contour: temperature");
                p.lists[0] = storedfile::random_items(random, k == 3 ? 300 : 12);
                p.lists[2] = storedfile::random_items(random, 3);
                group.plots.push_back(std::move(p));
            }
            f.groups.push_back(std::move(group));
        }
        storedfile::write(folder.file("seed"), f, k % 2);
        seeds.push_back(folder.read("seed"));
    }
    return seeds;
}

// Item words with counts and opcodes that do or do not fit, and other telling values.
const uint32_t telling_words[] = {
    0,          0x00010025, 0x00000025, 0xffffffff, 0x7ffe0016, 0x7fff0016,
    0x80000016, 0x0000001e, 0x0040001e, 0x0041001e, 0xffff001e, 0x00030004,
    0x00010001, 0xffff0063, 0x00000100, 0x00010000, 0x7fffffff,
};

std::string mutate(std::string bytes, std::mt19937 &random) {
    int32_t edits = 1 + int32_t(random() % 4);
    for (int32_t e = 0; e < edits && !bytes.empty(); ++e) {
        size_t at = random() % bytes.size();
        switch (random() % 7) {
        case 0: // a file still being written, or cut anywhere
            bytes.resize(at);
            break;
        case 1:
            bytes[at] = char(random() % 256);
            break;
        case 2: { // an item word, count or id in place of an aligned word
            at &= ~size_t(3);
            uint32_t w = random() % 2 ? telling_words[random() % std::size(telling_words)]
                                      : uint32_t(random() % 40) | uint32_t(random() % 70) << 16;
            if (at + 4 <= bytes.size()) memcpy(&bytes[at], &w, 4);
            break;
        }
        case 3: { // a count or length field
            uint16_t v = uint16_t(random() % 2 ? random() % 8 : random());
            if (at + 2 <= bytes.size()) memcpy(&bytes[at], &v, 2);
            break;
        }
        case 4:
            bytes.erase(at, 1 + random() % 8);
            break;
        case 5:
            bytes.insert(at, std::string(1 + random() % 8, char(random() % 256)));
            break;
        default: // the byte-order mark: the identity's length
            bytes[random() % 2] = char(random() % 256);
            break;
        }
    }
    return bytes;
}

bool named_error(const rt_exception &e) {
    std::string message = e.message ? e.message : "";
    return e.kind == rt_error &&
           (message == "Bad View Header" || message == storedfile::refused("GARBLED PLOTFILE") ||
            message == storedfile::refused("Unsupported File Type"));
}

// Every mutated file either loads or ends in an error of the reader's own; none crashes,
// hangs or reads outside what it holds (the sanitizer build checks the last).
TEST(StoredPlotFuzz, MutatedFilesLoadOrAreRefused) {
    temp_folder folder;
    std::vector<std::string> seeds = seed_files(folder);
    for (const std::string &seed : seeds) {
        std::string path = folder.write("seed.pg6", seed);
        EXPECT_FALSE(storedfile::read(path).groups.empty());
    }

    std::mt19937 random(20260101);
    int32_t loaded = 0, refused = 0;
    testing::internal::CaptureStdout();
    for (int32_t round = 0; round < 3000; ++round) {
        std::string bytes = mutate(seeds[random() % seeds.size()], random);
        std::string path = folder.write("fuzz.pg6", bytes);
        try {
            storedfile::read(path);
            ++loaded;
        } catch (const rt_exception &e) {
            ++refused;
            if (!named_error(e)) {
                testing::internal::GetCapturedStdout();
                FAIL() << "round " << round << ": " << (e.message ? e.message : "(null)");
            }
        }
    }
    testing::internal::GetCapturedStdout();
    std::printf("%d files loaded, %d refused\n", loaded, refused);
    EXPECT_GT(loaded, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
