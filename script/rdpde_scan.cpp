#include <cmath>
#include <cstring>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textfile.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/paramtable.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"

namespace {

// The symbol of a one-character token.
int32_t char_symbol(int c) {
    switch (c) {
    case '!':
        return sym_bang;
    case '#':
        return sym_sharp;
    case '$':
        return sym_dollar;
    case '%':
        return sym_percent;
    case '&':
        return sym_and;
    case '(':
        return sym_lparen;
    case ')':
        return sym_rparen;
    case '*':
        return sym_times;
    case '+':
        return sym_plus;
    case ',':
        return sym_comma;
    case '-':
        return sym_minus;
    case '.':
        return sym_dot;
    case '/':
        return sym_divide;
    case ':':
        return sym_colon;
    case ';':
        return sym_semicolon;
    case '<':
        return sym_ltn;
    case '=':
        return sym_equal;
    case '>':
        return sym_gtr;
    case '?':
        return sym_question;
    case '@':
        return sym_at;
    case '[':
        return sym_lbracket;
    case ']':
        return sym_rbracket;
    case '^':
        return sym_caret;
    case '|':
        return sym_or;
    case '~':
        return sym_tilde;
    default:
        return sym_character;
    }
}

// The symbol of a two-character token that starts with c and goes on with next, or 0.
int32_t pair_symbol(int c, int next) {
    if ((c == '/' && next == '=') || (c == '<' && next == '>')) return sym_neq;
    if (c == '<' && next == '=') return sym_leq;
    if (c == '>' && next == '=') return sym_geq;
    if (c == '*' && next == '+') return sym_timesplus;
    if (c == '*' && next == '*') return sym_timestimes;
    if (c == '/' && next == '/') return sym_divdiv;
    return 0;
}

// The symbol of a name by the kind of its entry; only the problem's scopes give the
// parameter kinds symbols of their own.
int32_t kind_symbol(int32_t kind, bool in_scope) {
    switch (kind) {
    case idkind::Function:
    case idkind::DifferentialOp:
    case idkind::DifferentialFunc:
        return sym_func_ident;
    case idkind::FunctionParameter:
        return in_scope ? sym_ufunc_ident : sym_identifier;
    case idkind::PointParameter:
        return in_scope ? sym_point_ident : sym_identifier;
    case idkind::StringParameter:
        return in_scope ? sym_string_ident : sym_identifier;
    default:
        return sym_identifier;
    }
}

} // namespace

void parse_pde::check_token_error() {
    int32_t code = tokens.error_code;
    if (code == 0) return;
    tokens.error_code = 0;
    const char *text = nullptr;
    switch (code) {
    case btoken::error_string:
        text = "Un-terminated String";
        break;
    case btoken::error_comment:
        text = "Un-terminated Comment";
        break;
    case btoken::error_digits:
        text = "Integer Overflow (>9 digits)";
        break;
    case btoken::error_illegal:
        text = "Illegal Character";
        break;
    default:
        return;
    }
    textlocator where;
    locate(where);
    if (code == btoken::error_comment && comment_start.file) where = comment_start;
    Thrower::parse_error(where, text);
}

uint16_t parse_pde::readsymbol(int32_t index) {
    traced trace("rdpde::readsymbol");
    parsevalue &value = values[index];
    value.reset();
    int32_t symbol = scan_token(index);
    locate(value.where);
    value.symbol = symbol;
    return static_cast<uint16_t>(symbol);
}

idrec *parse_pde::resolve(const bstring &name, uint32_t hash, int32_t *symbol) {
    if (auto *entry = static_cast<idrec *>(names.find(name, hash))) {
        *symbol = kind_symbol(entry->kind, false);
        return entry;
    }
    for (int32_t d = scopes ? scopes->depth : 0; d >= 1 && d >= scopes->mark; --d) {
        SYMtable *scope = scopes->scopes[d];
        if (!scope) continue;
        if (auto *entry = static_cast<idrec *>(scope->find(name, hash))) {
            *symbol = kind_symbol(entry->kind, true);
            return entry;
        }
    }
    *symbol = sym_identifier;
    return fresh_entry(name, hash);
}

// A word: a reserved word that is switched on, else a name.
int32_t parse_pde::word_symbol(int32_t index) {
    parsevalue &value = values[index];
    bstring &word = tokens.token_text;
    word.upper();
    uint32_t hash = word.hash();
    const char *text = word.text ? word.text : "";
    for (int32_t i = 1; i <= word_count; ++i) {
        if (word_hash[i] == hash && std::strcmp(word_text[i], text) == 0) {
            value.string.assign(text);
            return keyword_base + i;
        }
    }
    int32_t symbol = sym_identifier;
    value.entry = resolve(word, hash, &symbol);
    return symbol;
}

int32_t parse_pde::scan_token(int32_t index) {
    parsevalue &value = values[index];
    for (;;) {
        int32_t kind;
        if (pending_count > 0) {
            kind = pending_kind;
            pending_count = 0;
        } else {
            tokens.file = files.current_file;
            const bool in_comment = tokens.comment_depth > 0;
            kind = tokens.next();
            if (!in_comment && tokens.comment_depth > 0) comment_start = tokens.token_start;
            check_token_error();
        }
        switch (kind) {
        case btoken::kind_end:
            if (files.pop_file()) {
                tokens.file = files.current_file;
                continue;
            }
            return sym_eof;
        case btoken::kind_word:
            return word_symbol(index);
        case btoken::kind_integer:
            if (tokens.integer_value >= 0 && tokens.integer_value < 2147483648LL) {
                value.integer = static_cast<int32_t>(tokens.integer_value);
                return sym_integer;
            }
            // Nineteen digits may pass the largest signed 64-bit value: the digits' own value.
            value.number = static_cast<double>(static_cast<uint64_t>(tokens.integer_value));
            return sym_float;
        case btoken::kind_char: {
            int c = tokens.token_char;
            value.character = static_cast<uint8_t>(c);
            if (c == '#') {
                int32_t symbol = directive();
                if (symbol < 0) continue;
                return symbol;
            }
            if (c == '/' || c == '<' || c == '>' || c == '*') {
                int next = tokens.get_char();
                if (int32_t pair = pair_symbol(c, next)) return pair;
                tokens.unget_char(next);
            }
            return char_symbol(c);
        }
        case btoken::kind_string:
            value.string.copy(tokens.string_text);
            return sym_string;
        case btoken::kind_real:
            value.number = tokens.real_value;
            return sym_float;
        case btoken::kind_comment:
        default:
            continue;
        }
    }
}

// After "#": a directive, or the symbol to return; -1 to read on.
int32_t parse_pde::directive() {
    traced trace("rdpde::directive");
    int32_t kind = tokens.next();
    check_token_error();
    if (kind != btoken::kind_word) {
        pending_count = 1;
        pending_kind = kind;
        return sym_sharp;
    }
    bstring &word = tokens.token_text;
    word.upper();
    if (word.compare_text("CODED") == 0) {
        coded_text = true;
        if (problem) problem->coded = 1;
        files.current_file->begin_enciphered(coded_exponent_key, coded_modulus_key);
        return -1;
    }
    if (word.compare_text("UNCODED") == 0) {
        coded_text = false;
        if (problem) problem->coded = 0;
        files.current_file->clear_pending();
        return -1;
    }
    bool decode = word.compare_text("DECODE") == 0;
    if (decode || word.compare_text("INCLUDE") == 0) {
        bstring name;
        if (!get_include_name(name)) return sym_empty;
        include(name, decode);
        return -1;
    }
    pending_count = 1;
    pending_kind = kind;
    return sym_character;
}

// Opens an include file beside the script, else by the name as written, and reads on from it.
void parse_pde::include(const bstring &name, bool decode) {
    traced trace("rdpde::include");
    textfile *including = files.current_file;
    FILE *listing = including ? including->listing : nullptr;
    std::string folder;
    if (const char *f = folder_text())
        folder = f;
    else if (files.count > 0) {
        bstring dir, base, extension;
        bstring::split_path(files.files[1]->name, dir, base, extension, '/');
        if (dir.text) folder = dir.text;
    }
    // A folder opens but cannot be read: it is no file to include, as a missing one is not.
    auto nest = [this](const char *path) {
        try {
            return files.nest_file(path, nullptr);
        } catch (const rt_exception &e) {
            if (e.kind != rt_system) throw;
            return false;
        }
    };
    bool opened = false;
    if (!folder.empty()) {
        std::string candidate = folder + name.text;
        save_modified(candidate.c_str());
        opened = nest(candidate.c_str());
    }
    if (!opened) opened = nest(name.text);
    if (!opened) {
        textlocator where;
        locate(where);
        std::string text = std::string("Missing Include File\n") + name.text;
        Thrower::parse_error(where, text.c_str());
    }
    textfile *file = files.current_file;
    tokens.file = file;
    if (!decode) {
        // A file met for the first time has fetched its first line before it had a listing:
        // list that line now. One read again was rewound with its listing and listed it.
        bool listed = file->listing != nullptr;
        file->set_listing(listing);
        if (!listed && listing && file->line >= 1 &&
            file->line - file->base <= file->window.length) {
            const bstring &text = file->window.data[file->line - file->base];
            fprintf(listing, "%5d| %s\n", file->line, text.text ? text.text : "");
        }
        return;
    }
    coded_text = true;
    if (problem) problem->coded = 1;
    file->begin_enciphered(coded_exponent_key, coded_modulus_key);
}

bool parse_pde::get_include_name(bstring &name) {
    traced trace("rdpde::get_include_name");
    name.assign("");
    tokens.file = files.current_file;
    for (;;) {
        int32_t kind = tokens.next();
        check_token_error();
        if (kind == btoken::kind_string) {
            name.append_string(tokens.string_text);
        } else if (kind == btoken::kind_char && tokens.token_char == '$') {
            kind = tokens.next();
            check_token_error();
            if (kind == btoken::kind_word) substitute(name);
        }
        int c = tokens.get_char();
        if (c != '+') {
            tokens.unget_char(c);
            break;
        }
    }
    return name.length > 0;
}

bool parse_pde::param_value(int32_t index, double &value) {
    trvnTLS *tls = trvnTLS::current();
    if (!problem || !tls || tls->problem != problem) return false;
    paramtable *params = problem->parameter_table();
    if (!params || index < 1 || index > params->count) return false;
    try {
        // The definition of exactly this index: a staged parameter's index already holds its
        // stage, which the evaluator's own parameter value would add a second time.
        evaluator &e = tls->evaluators[0];
        tree *definition = e.definition_tree(index, 0);
        if (!definition) return false;
        value = e.value(definition);
    } catch (const rt_exception &) {
        return false;
    }
    return true;
}

// A "$" part of an include name: the stage, or the value of a parameter or string. A name
// that depends on the stage switches STAGEGRID on, so that each stage reads its own file.
void parse_pde::substitute(bstring &name) {
    bstring &word = tokens.token_text;
    word.upper();
    if (word.compare_text("STAGE") == 0) {
        bstring number;
        number.from_int(stage());
        name.append_string(number);
        *rdomain::time_of(*this).stagegrid = 1;
        return;
    }
    auto *entry = static_cast<idrec *>(scopes ? scopes->find(word, word.hash()) : nullptr);
    if (!entry) return;
    int32_t index = entry->code;
    switch (entry->kind) {
    case idkind::StagedParameter:
        index = entry->code + stage() - 1;
        *rdomain::time_of(*this).stagegrid = 1;
        break;
    case idkind::Parameter:
        // A definition that rests on STAGE or on a staged value names another file in each
        // stage as well.
        if (paramtable *params = problem ? problem->parameter_table() : nullptr;
            params && index >= 1 && index <= params->count)
            rdomain::mark_staged(*this, params->param_tree(index, 0));
        break;
    case idkind::StringParameter:
        if (const bstring *text = string_of(entry)) name.append_string(*text);
        return;
    default:
        return;
    }
    double v = 0;
    if (!param_value(index, v)) return;
    // Truncated toward zero; a value beyond the integers cannot name a file and adds nothing
    // rather than an undefined number.
    if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0) return;
    bstring number;
    number.from_int(static_cast<int32_t>(v));
    name.append_string(number);
}
