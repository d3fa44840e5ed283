#include "baselib/text/textfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "baselib/text/modpow.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"

namespace {

// Lines kept from the old window when it slides.
constexpr int32_t overlap_lines = 5;

bool is_space(int32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int32_t hex_value(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The files marked to be named in errors, while they are open. Never freed: a file may
// close while the program ends.
std::mutex &named_lock() {
    static auto *lock = new std::mutex;
    return *lock;
}

std::unordered_set<const textfile *> &named_files() {
    static auto *files = new std::unordered_set<const textfile *>;
    return *files;
}

} // namespace

void textfile::name_in_errors() {
    std::lock_guard hold(named_lock());
    named_files().insert(this);
    named_in_errors_ = true;
}

std::string textfile::error_name(const textfile *file) {
    if (!file) return {};
    std::lock_guard hold(named_lock());
    if (named_files().count(file) == 0) return {};
    return file->name.text ? file->name.text : "";
}

void textfile::destruct() {
    traced trace("textfile::destruct");
    input.closeget();
    more_input = false;
    pending.release();
    pushed_back.release();
    window.release(true);
    name.release();
}

bool textfile::in_window(int32_t of_line) const {
    return of_line > base && of_line <= base + window.length;
}

bool textfile::load_file(const char *file_name, int32_t max_lines) {
    traced trace("textfile::load_file");
    input.closeget();
    more_input = false;
    if (!input.openget(buffer_size, file_name)) return false;
    name.assign(file_name);
    // A window must hold the lines a slide keeps and at least one more.
    int32_t most = std::max(max_lines, overlap_lines + 1);
    // About one line in 30 bytes, so that ordinary files fill the window in one pass.
    int64_t guess = std::max<int64_t>(input.file_bytes / 30, 100);
    auto initial = static_cast<int32_t>(std::min<int64_t>(guess, most));
    int32_t step = std::max(initial / 5, 100);
    window.release(true);
    window.create(0, initial);
    base = 0;
    for (int32_t i = 1;; ++i) {
        if (i > window.capacity) window.resize(i - 1, std::min(window.capacity + step, most));
        window.resize(i, window.capacity);
        end = i;
        read_window_line(i);
        // A byte-order mark that an editor put before the text is no part of it: the first
        // column is the character after it.
        if (i == 1 &&
            std::strncmp(window.data[1].text ? window.data[1].text : "", "\xEF\xBB\xBF", 3) == 0)
            window.data[1].remove(1, 3);
        if (input.at_end()) {
            input.closeget();
            more_input = false;
            break;
        }
        if (i >= most) {
            more_input = true;
            break;
        }
    }
    line = 0;
    column = 1;
    coded = false;
    // Empty lines at the end of the file are dropped. While more input follows they are
    // lines of the text like any other: dropping them would shift every later line number.
    if (!more_input) {
        int32_t n = window.length;
        while (n > 0 && window.data[n].length == 0)
            --n;
        window.resize(n, window.capacity);
    }
    next_line();
    return true;
}

void textfile::set_lines(const char *file_name, const bstringvector &text_lines) {
    traced trace("textfile::set_lines");
    input.closeget();
    more_input = false;
    name.assign(file_name);
    window.copy(text_lines);
    base = 0;
    end = 0;
    line = 0;
    column = 1;
}

void textfile::set_text(const char *text) {
    traced trace("textfile::set_text");
    input.closeget();
    more_input = false;
    coded = false;
    int32_t n = 0;
    window.resize(0, window.capacity);
    for (int32_t at = 0; text && text[at] != '\0';) {
        if (n + 1 > window.capacity) window.resize(n, window.capacity + 100);
        window.resize(++n, window.capacity);
        at = window.data[n].get_line(text, at) - 1;
    }
    base = 0;
    end = n;
    line = 0;
    column = 1;
    next_line();
}

void textfile::set_name(const char *file_name) {
    traced trace("textfile::set_name");
    name.assign(file_name);
    base = 0;
    end = 0;
    line = 0;
    column = 1;
}

void textfile::close() {
    traced trace("textfile::close");
    window.release(true);
    input.closeget();
    more_input = false;
}

bool textfile::save() {
    traced trace("textfile::save");
    input.closeget();
    more_input = false;
    // Every failure of the output, also a full disk, is reported as an unsaved file.
    try {
        if (!output.openput(buffer_size, name.text)) return false;
        for (int32_t i = 1; i <= window.length && output.state == bfilio::writing; ++i)
            output.write_line(window.data[i]);
        bool complete = output.state == bfilio::writing;
        output.closeput();
        base = 0;
        return complete;
    } catch (const rt_exception &e) {
        if (e.kind != rt_system) throw;
        // closeput lets go of the descriptor and the buffer even when it fails again.
        try {
            output.closeput();
        } catch (const rt_exception &) {
        }
        return false;
    }
}

bool textfile::save_as(const char *file_name) {
    traced trace("textfile::save_as");
    name.assign(file_name);
    return save();
}

int32_t textfile::next_line() {
    traced trace("textfile::next_line");
    while (line - base >= window.length) {
        if (!more_input) return 0;
        slide_window();
    }
    ++line;
    column = 1;
    if (listing) {
        const bstring &text = window.data[line - base];
        fprintf(listing, "%5d| %s\n", line, text.text ? text.text : "");
    }
    return line - base;
}

// Moves the last lines of the window to its start and reads on into the rest of it.
void textfile::slide_window() {
    traced trace("textfile::slide_window");
    int32_t first_kept = window.length - overlap_lines;
    base = end - overlap_lines;
    for (int32_t k = 1; k <= overlap_lines; ++k)
        window.data[k].move(window.data[first_kept + k]);
    for (int32_t i = overlap_lines + 1;; ++i) {
        window.resize(i, window.capacity);
        end = base + i;
        read_window_line(i);
        if (input.at_end()) {
            input.closeget();
            more_input = false;
            return;
        }
        if (i >= window.capacity) return;
    }
}

void textfile::read_window_line(int32_t i) {
    if (input.read_line_capped(window.data[i], bstring::max_length)) return;
    // The place names no file: the file record may not outlive the error (a file that
    // fails while it is being opened is dropped), so its name goes into the message.
    textlocator where{};
    where.line = base + i;
    where.column = bstring::max_length + 1;
    char limit[64];
    snprintf(limit, sizeof limit, "Line Too Long (more than %d characters)\n", bstring::max_length);
    Thrower::parse_error(where, limit, name.text ? name.text : "");
}

void textfile::rewind() {
    traced trace("textfile::rewind");
    line = base;
    column = 1;
    end = base + window.length;
    coded = false;
    pending.resize(0, 0);
    pushed_back.resize(0, 0);
    next_line();
}

int32_t textfile::get_char() {
    if (pushed_back.length > 0) return pushed_back.pop_char();
    if (line <= base || line - base > window.length) return 0;
    for (;;) {
        const bstring &text = window.data[line - base];
        if (column <= text.length) return static_cast<uint8_t>(text.text[column++ - 1]);
        if (column == text.length + 1) {
            ++column;
            return '\n';
        }
        if (next_line() == 0) return 0;
    }
}

int32_t textfile::get_cipher_char() {
    if (!coded) return get_char();
    if (pending.length > 0) return pending.pop_char();
    int32_t c = skip_spaces();
    if (c == 0) return 0;
    auto group = static_cast<uint32_t>(read_number(c, true));
    if (group == 0) {
        coded = false;
        return ' ';
    }
    uint32_t v = modpow(group ^ mask, exponent_key, modulus_key);
    // Delivered from the high byte down; pending gives its last character first.
    pending.append_char(static_cast<char>(v & 0xFF));
    pending.append_char(static_cast<char>((v >> 8) & 0xFF));
    return static_cast<int32_t>((v >> 16) & 0xFF);
}

void textfile::unget_char(int32_t c) {
    if (coded)
        pending.append_char(static_cast<char>(c));
    else
        pushed_back.append_char(static_cast<char>(c));
}

void textfile::push_char(int32_t c) {
    pushed_back.append_char(static_cast<char>(c));
}

int32_t textfile::skip_spaces() {
    int32_t c = get_char();
    while (is_space(c))
        c = get_char();
    return c;
}

int32_t textfile::read_number(int32_t c, bool hexadecimal) {
    traced trace("textfile::read_number");
    uint32_t value = 0;
    if (hexadecimal) {
        for (int32_t digit = hex_value(c); digit >= 0; digit = hex_value(c)) {
            value = value * 16 + static_cast<uint32_t>(digit);
            c = get_char();
        }
    } else {
        while (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            c = get_char();
        }
    }
    // The end of the text needs no push-back: get_char gives 0 again.
    if (c != 0) push_char(c);
    return static_cast<int32_t>(value);
}

void textfile::locate(textlocator &where) {
    where.file = this;
    where.column = column - pushed_back.length - pending.length;
    where.line = line;
}

void textfile::seek(int32_t to_line, int32_t to_column) {
    traced trace("textfile::seek");
    if (!in_window(to_line)) uncle_error("SEEK outside buffer.");
    line = to_line;
    column = to_column;
}

void textfile::extract(bstring &s, int32_t line1, int32_t column1, int32_t line2, int32_t column2) {
    traced trace("textfile::extract");
    s.resize(0, 0);
    if (coded) uncle_error("Can't EXTRACT from encrypted text");
    if (!in_window(line1) || !in_window(line2)) uncle_error("EXTRACT outside buffer.");
    int32_t at_line = line1, at_column = std::max(column1, 1);
    while (at_line < line2 || (at_line == line2 && at_column < column2)) {
        const bstring &text = window.data[at_line - base];
        if (at_column <= text.length) {
            s.append_char(text.text[at_column++ - 1]);
            continue;
        }
        s.append_char(' '); // the line end
        ++at_line;
        at_column = 1;
    }
}

void textfile::get_line(bstring &s, int32_t of_line) {
    traced trace("textfile::get_line");
    s.resize(0, 0);
    if (coded) uncle_error("Can't EXTRACT from encrypted text");
    if (!in_window(of_line)) uncle_error("EXTRACT outside buffer.");
    s.copy(window.data[of_line - base]);
}

void textfile::replace(int32_t of_line, const bstring &s) {
    traced trace("textfile::replace");
    if (coded) uncle_error("Can\t REPLACE in encrypted text");
    if (!in_window(of_line)) uncle_error("REPLACE outside buffer.");
    window.data[of_line - base].copy(s);
}

void textfile::begin_enciphered(uint32_t exponent, uint32_t modulus) {
    traced trace("textfile::begin_enciphered");
    int32_t c = skip_spaces();
    auto seed = static_cast<uint32_t>(read_number(c, true));
    coded = true;
    pending.resize(0, 0);
    exponent_key = exponent;
    modulus_key = modulus;
    mask = modpow(seed, exponent, modulus);
}

void textfile::read_seed() {
    traced trace("textfile::read_seed");
    int32_t c = skip_spaces();
    mask = static_cast<uint32_t>(read_number(c, true));
}

void textfile::clear_pending() {
    coded = false;
    pending.resize(0, 0);
}

textfile::~textfile() {
    pending_hold hold;
    destruct();
    if (!named_in_errors_) return;
    std::lock_guard named(named_lock());
    named_files().erase(this);
}
