#include "run/configrec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "baselib/BigDigits/bigd.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/btoken.h"
#include "baselib/text/parser.h"
#include "config_tables.h"
#include "run/shell.h"
#include "run/trvnmain.h"

configrec preferences;

namespace {

// Terminals of run/config.grammar.
enum : uint16_t {
    t_eof = 1,
    t_integer = 2,
    t_string = 3,
    t_ident = 4,
    t_open = 5,
    t_close = 6,
    t_minus = 7,
    t_first_key = 8, // FINISH; the keys follow in the order of key_names
};

constexpr const char *key_names[] = {
    "FINISH",      "SCALAR",       "STATUSFONT", "EDITFONT",     "EDITCOLORS",
    "WINDOW",      "DIR",          "THREADS",    "USEPROXYADDR", "PROXYADDR",
    "PROXYPORT",   "USEPROXYPASS", "PROXYUSER",  "PROXYPASS",    "UPDATECHECK",
    "UPCHECKDATE", "PRESETS",      "FLAGS",      "COLORS",
};

constexpr int32_t syntax_error = 0xFFFF;

// The keys of the proxy password's scrambling, as base-64 numerals.
constexpr const char *scramble_exponent = "BkHwXdpCeTfuZk86Jyz+gv";
constexpr const char *unscramble_exponent = "OWj";
constexpr const char *scramble_modulus = "D//////+Yf+AAAAJ4Ips8f";
constexpr int32_t password_bytes = 16;

// Two writers (the GUI after a font change, a solver thread after a one-time notice) must
// not interleave: each takes the whole record at one moment.
Mutex write_lock;

struct config_value {
    int32_t number = 0;
    std::string text;
};

// A number of the file as a 32-bit value: integers wrap as they would on a 32-bit store,
// reals are cut toward zero and held inside the range (NaN gives 0).
int32_t real_to_int(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

class parse_config : public parser {
public:
    explicit parse_config(configrec *record) : tokens_('N'), record_(record) {}

    // Set once the file's (scrambled) password has been stored in the record.
    bool password_read = false;

    bool open(const char *path) { return tokens_.open(path); }
    void close() { tokens_.close(); }

    uint16_t readsymbol(int32_t index) override {
        config_value &v = values_[index];
        tokens_.error_code = 0;
        switch (tokens_.next()) {
        case btoken::kind_end:
            return t_eof;
        case btoken::kind_word:
            return key(tokens_.token_text);
        case btoken::kind_integer:
            v.number = static_cast<int32_t>(tokens_.integer_value);
            return t_integer;
        case btoken::kind_real:
            v.number = real_to_int(tokens_.real_value);
            return t_integer;
        case btoken::kind_string:
            // A string cut by a line end or the end of the file.
            if (tokens_.error_code == btoken::error_string) throw int32_t{tokens_.token_char};
            v.text.assign(tokens_.string_text.text ? tokens_.string_text.text : "",
                          tokens_.string_text.length);
            return t_string;
        default:
            break;
        }
        switch (tokens_.token_char) {
        case '[':
            return t_open;
        case ']':
            return t_close;
        case '-':
            return t_minus;
        default:
            throw int32_t{tokens_.token_char};
        }
    }

    void rpterror(int32_t, int32_t, const uint16_t *, int32_t, int32_t) override {
        throw syntax_error;
    }

    void grow_stack(int32_t new_capacity) override { values_.resize(new_capacity + 1); }
    void delete_stack() override { values_.clear(); }
    void copy_stack(int32_t to, int32_t from) override { values_[to] = values_[from]; }
    void load_tables() override { use_tables(config_tables); }

    void do_action(int32_t action, int32_t first, int32_t) override {
        config_value *v = values_.data() + first;
        configrec &r = *record_;
        switch (action) {
        case 1:
            r.finish_notice = 1;
            break;
        case 2:
            r.scalar_notice = 1;
            break;
        case 3:
        case 4: {
            if (v[3].number <= 0) break;
            bool status = action == 3;
            (status ? r.status_font : r.edit_font).assign(v[6].text.c_str());
            (status ? r.status_font_size : r.edit_font_size) = v[3].number;
            (status ? r.status_font_weight : r.edit_font_weight) = v[4].number;
            (status ? r.status_font_italic : r.edit_font_italic) = v[5].number;
            shellfont &font = status ? shell::statusfont() : shell::editorfont();
            snprintf(font.family, sizeof font.family, "%s", v[6].text.c_str());
            font.size = v[3].number;
            font.weight = v[4].number;
            font.italic = v[5].number;
            break;
        }
        case 5:
            r.edit_colors_present = 1;
            for (int i = 0; i < 4; ++i) {
                auto packed = static_cast<uint32_t>(v[3 + i].number);
                r.edit_colors[i][0] = packed & 255;
                r.edit_colors[i][1] = (packed >> 8) & 255;
                r.edit_colors[i][2] = (packed >> 16) & 255;
            }
            break;
        case 6:
            for (int i = 0; i < 4; ++i)
                r.window[i] = v[3 + i].number;
            break;
        case 7:
            r.folder.assign(v[3].text.c_str());
            break;
        case 8:
            r.threads = v[3].number;
            break;
        case 9:
            r.use_proxy_addr = v[3].number != 0;
            break;
        case 10:
            r.proxy_addr.assign(v[3].text.c_str());
            break;
        case 11:
            r.proxy_port.assign(v[3].text.c_str());
            break;
        case 12:
            r.use_proxy_pass = v[3].number != 0;
            break;
        case 13:
            r.proxy_user.assign(v[3].text.c_str());
            break;
        case 14:
            r.proxy_pass.assign(v[3].text.c_str());
            password_read = true;
            break;
        case 15:
            r.update_check = v[3].number != 0;
            break;
        case 16:
            r.upcheck_date =
                v[3].number != 0
                    ? static_cast<int32_t>(static_cast<uint32_t>(v[3].number) ^ config::date_mask)
                    : 0;
            break;
        case 17:
            r.presets.assign(v[3].text.c_str());
            break;
        case 18:
            r.flags = v[3].number;
            break;
        case 19:
            v[0].number = static_cast<int32_t>(static_cast<uint32_t>(v[0].number) |
                                               (static_cast<uint32_t>(v[1].number) << 8) |
                                               (static_cast<uint32_t>(v[2].number) << 16));
            break;
        case 20:
            v[0].number = static_cast<int32_t>(-static_cast<int64_t>(v[1].number));
            break;
        default:
            break;
        }
    }

private:
    uint16_t key(const bstring &word) const {
        for (uint16_t i = 0; i < std::size(key_names); ++i)
            if (word.compare_text_nocase(key_names[i]) == 0) return t_first_key + i;
        return t_ident;
    }

    rftoken tokens_;
    configrec *record_;
    std::vector<config_value> values_;
};

// A string value between quotes. Values the file cannot carry as they are keep the file
// readable: one holding a double quote goes between apostrophes, and control characters
// (which end a string) become blanks; a value holding both quote kinds loses its double
// quotes to apostrophes.
std::string quoted(const bstring &value) {
    std::string text(value.text ? value.text : "", value.length);
    bool has_double = text.find('"') != std::string::npos;
    bool has_single = text.find('\'') != std::string::npos;
    char quote = has_double && !has_single ? '\'' : '"';
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 32) c = ' ';
        if (c == '"' && quote == '"') c = '\'';
    }
    return quote + text + quote;
}

void append_format(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string &out, const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out.append(line, std::min<size_t>(n, sizeof line - 1));
}

// The fonts as the shell holds them now (they exist before the GUI does).
void refresh_fonts(configrec &r) {
    const shellfont &status = shell::statusfont();
    r.status_font.assign(status.family);
    r.status_font_size = status.size;
    r.status_font_weight = status.weight;
    r.status_font_italic = status.italic;
    const shellfont &edit = shell::editorfont();
    r.edit_font.assign(edit.family);
    r.edit_font_size = edit.size;
    r.edit_font_weight = edit.weight;
    r.edit_font_italic = edit.italic;
}

std::string config_text(configrec &r) {
    std::string out;
    if (r.finish_notice) out += "[FINISH]\n";
    if (r.scalar_notice) out += "[SCALAR]\n";
    refresh_fonts(r);
    append_format(out, "[STATUSFONT] %d %d %d ", r.status_font_size, r.status_font_weight,
                  r.status_font_italic);
    out += quoted(r.status_font) + "\n";
    append_format(out, "[EDITFONT] %d %d %d ", r.edit_font_size, r.edit_font_weight,
                  r.edit_font_italic);
    out += quoted(r.edit_font) + "\n";
    if (r.edit_colors_present) {
        out += "[EDITCOLORS]\n";
        for (const auto &c : r.edit_colors)
            append_format(out, "  %d %d %d\n", c[0], c[1], c[2]);
    }
    append_format(out, "[THREADS] %d\n", r.threads);
    append_format(out, "[UPDATECHECK] %d\n", r.update_check ? 1 : 0);
    append_format(out, "[UPCHECKDATE] %d\n",
                  static_cast<int32_t>(static_cast<uint32_t>(r.upcheck_date) ^ config::date_mask));
    append_format(out, "[USEPROXYADDR] %d\n", r.use_proxy_addr ? 1 : 0);
    if (r.proxy_addr.length > 0) out += "[PROXYADDR] " + quoted(r.proxy_addr) + "\n";
    if (r.proxy_port.length > 0) out += "[PROXYPORT] " + quoted(r.proxy_port) + "\n";
    append_format(out, "[USEPROXYPASS] %d\n", r.use_proxy_pass ? 1 : 0);
    if (r.proxy_user.length > 0) out += "[PROXYUSER] " + quoted(r.proxy_user) + "\n";
    if (r.proxy_pass.length > 0) {
        bstring stored;
        config::scramble(r.proxy_pass, stored);
        out += "[PROXYPASS] " + quoted(stored) + "\n";
    }
    append_format(out, "[WINDOW] %d %d %d %d\n", r.window[0], r.window[1], r.window[2],
                  r.window[3]);
    out += "[DIR] " + quoted(r.folder) + "\n";
    if (r.flags > 0) append_format(out, "[FLAGS] %d\n", r.flags);
    if (r.presets.length > 0) out += "[PRESETS] " + quoted(r.presets) + "\n";
    return out;
}

// Writes the text beside the file and renames it over the file, so that the file is always
// either the old one or the new one whole. False when the file cannot be written.
bool replace_file(const char *path, const std::string &text) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    fchmod(fd, 0644);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            ok = false;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

// A number from a base-64 numeral, released by the caller with bdFree.
bigd *base64_number(const char *text) {
    bigd *b = bdNew();
    bdLoadBase64(b, text);
    return b;
}

} // namespace

void config::scramble(const bstring &password, bstring &stored) {
    unsigned char bytes[password_bytes] = {};
    int32_t n = password.length < password_bytes ? password.length : password_bytes;
    if (n > 0) memcpy(bytes, password.text, n);
    bigd *x = bdNew(), *y = bdNew();
    bigd *e = base64_number(scramble_exponent), *m = base64_number(scramble_modulus);
    bdLoadOctets(x, bytes, password_bytes);
    bdPowerMod(y, x, e, m);
    char text[32] = {};
    bdStoreBase64(y, text, sizeof text);
    stored.assign(text);
    bdFree(&x);
    bdFree(&y);
    bdFree(&e);
    bdFree(&m);
}

void config::unscramble(const bstring &stored, bstring &password) {
    char text[33] = {};
    if (stored.length > 0) strncpy(text, stored.text, 32);
    bigd *y = bdNew(), *x = bdNew();
    bigd *d = base64_number(unscramble_exponent), *m = base64_number(scramble_modulus);
    bdLoadBase64(y, text);
    bdPowerMod(x, y, d, m);
    unsigned char bytes[password_bytes + 1] = {};
    bdStoreOctets(x, bytes, password_bytes);
    password.assign(reinterpret_cast<const char *>(bytes));
    bdFree(&x);
    bdFree(&y);
    bdFree(&d);
    bdFree(&m);
}

void config::read_config(configrec &r) {
    traced trace("config::read_config");
    parse_config reader(&r);
    r.finish_notice = 0;
    r.scalar_notice = 0;
    r.edit_colors_present = 0;
    for (int32_t &w : r.window)
        w = 0;
    r.flags = 0;
    r.use_proxy_addr = 0;
    r.use_proxy_pass = 0;
    r.update_check = 1;
    r.threads = 1;
    r.path.assign_concat(user_folder.text ? user_folder.text : "", "tervane6.ini");
    if (!reader.open(r.path.text)) {
        fprintf(current_context()->debug, "Can't Open %s\n", r.path.text);
        return;
    }
    // Only a password that came from the file is scrambled; also when the file turns out
    // corrupt later, so that the rewrite does not scramble it a second time.
    auto unscramble_read = [&] {
        if (!reader.password_read || r.proxy_pass.length == 0) return;
        bstring plain;
        unscramble(r.proxy_pass, plain);
        r.proxy_pass = plain;
    };
    try {
        reader.parse();
        reader.close();
        unscramble_read();
    } catch (int32_t code) {
        reader.close();
        unscramble_read();
        char text[1200];
        snprintf(text, sizeof text,
                 "Preference File \"%s\" is Corrupt (err=%x).\nIt will be discarded.", r.path.text,
                 static_cast<unsigned>(code));
        if (process::gui_started())
            Dialog::warningmsg("Error", text);
        else
            Dialog::log_line("Error", text);
        write_config(r);
    }
}

void config::write_config(configrec &r) {
    traced trace("config::write_config");
    bool written;
    {
        MutexLock lock(&write_lock, "config::write_config");
        std::string text = config_text(r);
        written = r.path.length > 0 && replace_file(r.path.text, text);
    }
    if (written) return;
    // Told once for a file: the preferences are written again at every exit and notice, and a
    // folder that could not take the file will not take it the next time either. A plain
    // message, shown without the lock: the last write comes after the main loop has ended,
    // where a question that waits for the loop would keep the program from ending.
    {
        MutexLock lock(&write_lock, "config::write_config");
        static std::string told;
        const std::string path = r.path.text ? r.path.text : "";
        if (told == path) return;
        told = path;
    }
    char message[1200];
    snprintf(message, sizeof message, "Create failed: %s\n", r.path.text ? r.path.text : "");
    // Also a line in the log: in silent mode the message leaves no trace of its own.
    Dialog::log_line(nullptr, message);
    if (process::gui_started()) Dialog::warningmsg(nullptr, message);
}
