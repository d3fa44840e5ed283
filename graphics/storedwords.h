#pragma once
#include <cstdint>
#include <cstring>

#include "baselib/text/bfilio.h"

// Word-at-a-time transfer between display lists and a stored-plot stream, without a traced
// call per word: words come straight out of the stream's buffer while it holds them, and go
// out through a local buffer.
namespace storedwords {

inline uint32_t swapped(uint32_t word) {
    return __builtin_bswap32(word);
}

// The next 32-bit word in the stream's byte order; false when the input ends first.
inline bool read_word(bfilio &in, uint32_t &word) {
    if (in.state == bfilio::reading && in.fill - in.used >= 4) {
        memcpy(&word, in.buffer + in.used, 4);
        in.used += 4;
    } else if (in.read(&word, 4) != 4) {
        return false;
    }
    if (in.swap) word = swapped(word);
    return true;
}

class writer {
public:
    explicit writer(bfilio &out) : out_(out) {}
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;

    // A number, in the stream's byte order.
    void put(uint32_t word) { put_bytes(out_.swap ? swapped(word) : word); }
    // Bytes that keep their order in every file (the characters of a text).
    void put_bytes(uint32_t word) {
        if (used_ == size) flush();
        words_[used_++] = word;
    }
    void flush() {
        if (used_ > 0) out_.write(words_, used_ * 4);
        used_ = 0;
    }

private:
    static constexpr int32_t size = 1024;
    bfilio &out_;
    uint32_t words_[size];
    int32_t used_ = 0;
};

} // namespace storedwords
