/*
 * Stores, grows, scans and combines sets of bits packed into 32-bit words. The words pointer, the
 * length and the capacity field change together: storage is obtained through grow_words and given
 * back through free_words, while take_header hands all three from one set to another. The inline
 * set and clear reach this code through grow_for when a bit falls outside the set. The logic
 * operations all run through combine, which asks combinable before touching a word.
 */
#include "baselib/containers/bitvector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "baselib/containers/basicvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"

namespace {

// Covers bit positions k..31 of a word; 0 for k = 32.
uint32_t tail_mask(int32_t k) {
    // k = 32 needs its own case because shifting a 32-bit value by 32 is undefined in C++. For k =
    // 30 the mask is 0x00000003, bits 30 and 31.
    return k >= 32 ? 0u : 0xFFFFFFFFu >> k;
}

} // namespace

// Overwrites the receiver's pointer without giving its words back, so the receiver must hold none:
// move frees them first and the move constructor starts empty. The source is emptied so that its
// destructor does not free the same words.
void bitvector::take_header(bitvector &source) {
    words_ = source.words_;
    length_ = source.length_;
    capword_ = source.capword_;
    source.words_ = nullptr;
    source.length_ = 0;
    source.capword_ = 0;
}

void bitvector::free_words() {
    // The word count is derived from words_ and the capacity, so it has to be read before either
    // is reset.
    if (words_) vector_storage::give_back(words_, word_count(), sizeof(uint32_t));
    words_ = nullptr;
    length_ = 0;
    set_capacity_field(0);
}

void bitvector::grow_words(int32_t n) {
    int32_t old_count = word_count();
    // Bit n itself must fit, hence the extra word: n = 31 gives 1 word and capacity 31, n = 32
    // gives 2 words and capacity 63. The length is left to the caller.
    int32_t new_count = n / 32 + 1;
    if (old_count > 0)
        words_ = static_cast<uint32_t *>(
            vector_storage::regrow(words_, old_count, new_count, sizeof(uint32_t)));
    else
        words_ = static_cast<uint32_t *>(vector_storage::take(new_count, sizeof(uint32_t)));
    set_capacity_field(new_count * 32 - 1);
}

void bitvector::create(int32_t length, int32_t capacity) {
    traced trace("bitvector::create");
    int32_t n = std::max(length, capacity);
    vector_storage::check_size(length, n, "bitvector", "create");
    // A header still holding words gives them back instead of losing them.
    if (words_) free_words();
    // With length and capacity both 0 no storage is taken; the first set or clear of bit 0 then
    // gets its word through grow_for.
    if (n > 0) grow_words(n);
    // Set last, because free_words resets the length to 0.
    length_ = length;
}

void bitvector::release() {
    traced trace("bitvector::release");
    free_words();
}

void bitvector::resize(int32_t length, int32_t capacity) {
    traced trace("bitvector::resize");
    int32_t n = std::max(length, capacity);
    vector_storage::check_size(length, n, "bitvector", "resize");
    if (!words_) {
        create(length, n);
        return;
    }
    // Storage only grows here: a smaller n changes the length and keeps the words and their bits.
    if (this->capacity() < n) grow_words(n);
    length_ = length;
}

// Moving a set onto itself keeps it.
void bitvector::move(bitvector &source) {
    // Without this test free_words would give back the very words that take_header is about to
    // pick up.
    if (&source == this) return;
    free_words();
    take_header(source);
}

void bitvector::assign(const bitvector &other) {
    int32_t copied = other.words_ ? other.length_ / 32 + 1 : 0;
    // Equal lengths are not enough to skip the resize: an empty receiver and a set of length 0
    // that holds one word agree in length, yet the receiver has nowhere to copy to.
    if (other.length_ != length_ || word_count() < copied) resize(other.length_, other.capacity());
    // Assigning a set to itself skips the copy, since memcpy must not be given overlapping
    // regions.
    if (copied > 0 && words_ != other.words_)
        memcpy(words_, other.words_, static_cast<size_t>(copied) * sizeof(uint32_t));
    for (int32_t w = copied; w < word_count(); ++w)
        words_[w] = 0;
}

void bitvector::grow_for(int32_t i, const char *operation) {
    if (i < 0) vector_storage::refuse_index(i, length_, "bitvector", operation);
    // The bit becomes the new length. Setting bit 70 in a set of length 10 and capacity 31 leaves
    // length 70, 3 words and capacity 95.
    if (i > length_) {
        resize(i, i);
        return;
    }
    grow_words(i); // no storage yet, and bit i within the length (bit 0 of an empty set)
}

void bitvector::set_range(int32_t a, int32_t b) {
    a = std::max(a, 0);
    b = std::min(b, length_);
    // Tested after clamping, so a range wholly below 0 or beyond the length also ends here and
    // sets nothing.
    if (a > b || !words_) return;
    int32_t first = a / 32;
    int32_t last = b / 32;
    uint32_t head = tail_mask(a % 32);
    // Covers bits 0 to b % 32 of the last word. For the range 30..33 head is 0x00000003 in word 0
    // and tail is 0xC0000000 in word 1; when b % 32 is 31 the mask of 32 yields 0 and tail covers
    // the whole word.
    uint32_t tail = ~tail_mask(b % 32 + 1);
    // Within one word both ends must limit the same mask: 3..5 gives 0x1FFFFFFF & 0xFC000000 =
    // 0x1C000000.
    if (first == last) {
        words_[first] |= head & tail;
        return;
    }
    words_[first] |= head;
    for (int32_t w = first + 1; w < last; ++w)
        words_[w] = 0xFFFFFFFFu;
    words_[last] |= tail;
}

int32_t bitvector::next_set(int32_t i, int32_t fallback) const {
    // Ruling out i >= length_ keeps j within the length, so the first word read exists and i + 1
    // cannot overflow. Any negative i starts the search at bit 0.
    if (!words_ || i >= length_) return fallback;
    int32_t j = std::max(i, -1) + 1;
    int32_t w = j / 32;
    // The first word without the bits at or below i, then whole words; zero words are
    // skipped whole.
    uint32_t bits = words_[w] & tail_mask(j % 32);
    int32_t last_word = length_ / 32;
    while (bits == 0) {
        if (++w > last_word) return fallback;
        bits = words_[w];
    }
    // Bit 0 is the most significant, so the count of leading zeros is the bit's position in its
    // word. With bits 5 and 9 set and i = 5, the masked word is 0x00400000 and the result is 9.
    j = w * 32 + std::countl_zero(bits);
    // The last word can still carry bits beyond the length after a set was shortened; they do not
    // count as found.
    return j <= length_ ? j : fallback;
}

int32_t bitvector::count() const {
    if (!words_) return 0;
    int32_t total = 0;
    for (int32_t w = 0, last = length_ / 32; w <= last; ++w)
        if (words_[w]) total += std::popcount(words_[w]);
    return total;
}

void bitvector::clear_all() {
    fill_words(0);
}

void bitvector::fill_words(uint32_t value) {
    // Runs over the whole capacity, not just the words up to the length, and writes nothing when
    // there is no storage.
    std::fill(words_, words_ + word_count(), value);
}

// The receiver's length decides the words combined. A receiver without storage or an empty
// other set leaves the receiver as it is; a longer other set is read over the receiver's
// words only. A shorter one would be read past its words: that is refused.
bool bitvector::combinable(const bitvector &other) const {
    if (!words_ || other.length_ <= 0) return false;
    if (other.length_ < length_ || !other.words_) {
        char text[96];
        snprintf(text, sizeof text, "Incompatible Length %d::%d in bitvector", length_,
                 other.length_);
        trap_error(text);
    }
    return true;
}

template <class Op> uint32_t bitvector::combine(const bitvector &other, Op op) {
    if (!combinable(other)) return 0;
    // Gathers the OR of the result words, which intersect_any passes on. A return of 0 also occurs
    // when combinable declines and the receiver keeps its bits.
    uint32_t any = 0;
    for (int32_t w = 0, last = length_ / 32; w <= last; ++w) {
        words_[w] = op(words_[w], other.words_[w]);
        any |= words_[w];
    }
    return any;
}

void bitvector::merge(const bitvector &other) {
    combine(other, [](uint32_t a, uint32_t b) { return a | b; });
}

void bitvector::intersect(const bitvector &other) {
    combine(other, [](uint32_t a, uint32_t b) { return a & b; });
}

uint32_t bitvector::intersect_any(const bitvector &other) {
    return combine(other, [](uint32_t a, uint32_t b) { return a & b; });
}

void bitvector::toggle(const bitvector &other) {
    combine(other, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void bitvector::subtract(const bitvector &other) {
    combine(other, [](uint32_t a, uint32_t b) { return a & ~b; });
}

void bitvector::complement_and(const bitvector &other) {
    combine(other, [](uint32_t a, uint32_t b) { return ~a & b; });
}

void bitvector::print(FILE *stream, const char *label) const {
    fprintf(stream, "        %s\n", label ? label : ""); // no blank line before it, unlike vectors
    if (!words_) return;
    int32_t n = length_ / 32 + 1;
    for (int32_t row = 0; row < n; row += 10) {
        // Rows are numbered by their first word counted from 1, so they start at 1, 11, 21.
        vector_storage::print_row_start(stream, row + 1);
        for (int32_t w = row; w < std::min(n, row + 10); ++w)
            fprintf(stream, " %08x", words_[w]);
        fputc('\n', stream);
    }
}

void bitvector2::FillWords(uint32_t value) {
    for (int32_t i = 1; i <= count; ++i)
        if (items[i].has_storage()) items[i].fill_words(value);
}

void bitvector2::Print(FILE *stream, const char *label) const {
    for_each_labelled(label, [stream](const bitvector &e, const char *element_label) {
        e.print(stream, element_label);
    });
}
