/*
 * Drives the grammar parser over a script, linking scanner, value stack, scopes and the handlers
 * run for each grammar action. A reader is built once with its tables and reserved words, then
 * reused: every parse is an initialize followed by parse_script. The driver calls back into the
 * stack operations, which keep values in step with its own stacks, into do_action and, on a syntax
 * error, into rpterror. Errors leave as exceptions with values and loops still in place, so the
 * next initialize clears them. Popped scopes and unclaimed entries for unknown names live until
 * the destructor, because trees may still point at them.
 */
#include "script/rdpde.h"
#include "script/domain/rdomain.h"
#include "script/plots/rdplot.h"
#include "script/rdequations.h"
#include "script/rdtables.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "problem/pderec.h"
#include "baselib/text/textfile.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/evaluation/trvntls.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdvars.h"

namespace {

int64_t table_bytes(const parser &p) {
    // Each count is widened before it is multiplied, so the sum is formed in 64 bits. Symbols are
    // numbered from 0, hence last_symbol + 1.
    return static_cast<int64_t>(p.last_symbol + 1) * 41 +
           static_cast<int64_t>(p.production_count) * 3 * 2 +
           static_cast<int64_t>(p.state_count) * 5 * 2 + static_cast<int64_t>(p.entry_count) * 4 +
           static_cast<int64_t>(p.lookahead_count) * 32;
}

} // namespace

// Null for a null entry, for one without a definition and for a definition that is not a string
// leaf. The result is the pointer held in the leaf's first child slot, not a copy.
const bstring *string_of(const idrec *entry) {
    auto *leaf = static_cast<const tree *>(entry ? entry->definition : nullptr);
    if (!leaf || !leaf->is(treeops::treestring)) return nullptr;
    return reinterpret_cast<const bstring *>(leaf->children[0]);
}

parse_pde::parse_pde(pderec *owner) : problem(owner) {
    traced trace("rdpde::construct");
    // Comes first because the byte count and the reserved-word scan below read the counts and
    // symbol names that the tables supply.
    load_tables();
    // The amount is kept so that the destructor takes off exactly what was added here.
    counted_bytes_ = table_bytes(*this) + static_cast<int64_t>(sizeof(parse_pde));
    current_context()->bytes_in_use += static_cast<uint64_t>(counted_bytes_);

    scopes = problem ? &problem->names : &own_scopes;
    tree_modifier = new modifier(problem, 0, 0);
    zero_ = new tree(treeops::realzero, static_cast<int16_t>(0));

    // The reserved words are the terminals from the first whose text starts with a letter.
    keyword_base = 0;
    // Finds the offset between word numbers and symbol numbers. With the first reserved word at
    // symbol 44, keyword_base becomes 43 and word 1 stands for symbol 43 + 1 = 44.
    for (int32_t s = 1; s <= last_terminal; ++s) {
        char c = symbol_names[s][0];
        if (c >= 'A' && c <= 'Z') {
            keyword_base = s - 1;
            break;
        }
    }
    // Words count from 1, so slot 0 stays unused. The second bound keeps the loop inside the fixed
    // word arrays, whatever the tables hold.
    for (int32_t i = 1; i <= last_terminal - keyword_base && i <= word_count; ++i)
        set_word(i, symbol_names[keyword_base + i]);

    names.clear_all();
    names.define_operators();
    names.define_builtins();
}

parse_pde::~parse_pde() {
    pending_hold hold;
    traced trace("rdpde::destruct");
    release_table_work(*this);
    release_domain_work(*this);
    release_declared_state(*this);
    release_equation_work(*this);
    release_plot_work(*this);
    names.clear_all();
    // Must run before the closed scopes are deleted: in_scopes searches them to tell which entries
    // a table holds, and those are left for the table.
    free_fresh();
    for (int32_t i = 0; i < closed_count_; ++i)
        delete closed_[i];
    std::free(closed_);
    files.destruct();
    values.release();
    // Entries made for unknown names use this tree as their definition, so it goes after the fresh
    // list and the closed scopes.
    trees::destroy_tree(zero_);
    delete tree_modifier;
    delete own_evaluator_;
    current_context()->bytes_in_use -= static_cast<uint64_t>(counted_bytes_);
}

void parse_pde::load_tables() {
    use_tables(pde_tables);
}

// Text and hash change together, since the lookups compare the hash first and the text second. At
// most 41 characters are kept, and the explicit terminator covers a text that fills the buffer,
// where strncpy writes none.
void parse_pde::set_word(int32_t i, const char *text) {
    std::strncpy(word_text[i], text, sizeof(word_text[i]) - 1);
    word_text[i][sizeof(word_text[i]) - 1] = '\0';
    word_hash[i] = bstring::hash_text(word_text[i]);
}

// Switches a word off by storing it with "@" in front, so LAMBDA becomes @LAMBDA and no longer
// matches its plain spelling. A second call finds no plain LAMBDA and changes nothing, which lets
// parse_script repeat it for every parse.
void parse_pde::disable_name(const char *word) {
    traced trace("rdpde::disable_name");
    bstring name(word);
    name.upper();
    uint32_t hash = name.hash();
    std::string off = std::string("@") + name.text;
    for (int32_t i = 1; i <= word_count; ++i)
        if (word_hash[i] == hash && std::strcmp(word_text[i], name.text) == 0)
            set_word(i, off.c_str());
}

// Reverses disable_name by searching for the "@" form, hash included. A word that is already on
// has no such form and is left alone.
void parse_pde::enable_name(const char *word) {
    traced trace("rdpde::enable_name");
    bstring name(word);
    name.upper();
    std::string off = std::string("@") + name.text;
    uint32_t hash = bstring::hash_text(off.c_str());
    for (int32_t i = 1; i <= word_count; ++i)
        if (word_hash[i] == hash && std::strcmp(word_text[i], off.c_str()) == 0)
            set_word(i, name.text);
}

bool parse_pde::initialize(const char *name, const bstringvector *text) {
    traced trace("rdpde::initialize");
    pending_count = 0;
    pending_kind = 0;
    coded_text = false;
    // A parse that ended in a script error left its values on the stack.
    values.clear_values();
    release_table_work(*this);
    release_equation_work(*this);
    release_domain_work(*this);
    release_plot_work(*this);
    time_derivative = 0;
    // Loops left open by an earlier parse (a script error inside a body) are forgotten with
    // their variables' scopes, so that the names are free again.
    loop_passes = 0;
    if (loops.depth > 0) {
        // The values were cleared above, so there is no look-ahead name to look up again; with
        // held at 0, pop_scope returns before it touches the value stack.
        held = 0;
        while (scopes && scopes->depth > loop_scope_base)
            pop_scope();
        // Popping scopes does not shorten the loop stack, so the loop records are removed
        // separately.
        while (loops.depth > 0)
            forloops::pop(loops);
    }
    tokens.file = nullptr;
    tokens.comment_depth = 0;
    tokens.token_start = textlocator{};
    comment_start = textlocator{};
    tokens.pushed_back = false;
    tokens.error_code = 0;
    files.destruct();
    if (!files.nest_file(name, text)) return false;
    // Lines given in memory are read from their start, as a file is once loaded.
    if (text) files.current_file->rewind();
    // Reached only once a file is open; after a failed open the scanner keeps the null file set
    // above.
    tokens.attach(files.current_file, current_context()->debug);
    return true;
}

void parse_pde::parse_script(FILE *listing, const char *presets) {
    traced trace("rdpde::parse_script");
    disable_name("LAMBDA");
    disable_name("MODE");
    disable_name("CELL_SIZE");
    scopes->nest();
    files.reset(listing);
    tokens.file = files.current_file;
    // The presets are pushed onto the current file, so the group has to be reset and the scanner
    // pointed at that file first. Driving starts only after this, so the presets are read ahead of
    // the script.
    text_prelude(presets);
    end_of_file_flag = true;
    batch_list = false;
    parse();
}

void parse_pde::text_prelude(const char *text) {
    traced trace("rdpde::text_prelude");
    textfile *file = files.current_file;
    if (!file || !text || !*text) return;
    // A line break after the text keeps it apart from the script: a text that ends in a
    // word would otherwise run into the script's first word, or its closing line comment
    // into the script's first line.
    file->push_char('\n');
    // Pushed characters come back last in, first out, so the text goes in from its end. For "A=1"
    // the pushes are line break, 1, =, A, and the scanner reads A=1 and then the break. Counting i
    // down to 1 and indexing i - 1 keeps the unsigned counter from wrapping.
    for (size_t i = std::strlen(text); i > 0; --i)
        file->push_char(static_cast<uint8_t>(text[i - 1]));
}

void parse_pde::locate(textlocator &where) {
    where = textlocator{};
    if (!files.current_file) return;
    files.current_file->locate(where);
    // A text without a line (an empty script) ends where it would have begun.
    if (where.line < 1) {
        where.line = 1;
        where.column = 1;
    }
}

// The file is checked before anything moves, so a refused rewind leaves the scanner where it was.
void parse_pde::rewind_to(const textlocator &where) {
    traced trace("rdpde::rewind_to");
    textfile *file = files.current_file;
    if (!file || where.file != file)
        Thrower::parse_error(where, "REPEAT and ENDREPEAT must be in the same file");
    file->seek(where.line, where.column);
    // Pushed-back characters and the token read ahead belong to the old position; if kept, they
    // would be read before the text at the new one.
    file->pushed_back.release();
    pending_count = 0;
    tokens.pushed_back = false;
}

// The value stack follows the driver's stacks: positions 0..capacity.
void parse_pde::grow_stack(int32_t new_capacity) {
    // Only the capacity changes; the current length is passed back as it is.
    values.resize(values.length, new_capacity);
}

void parse_pde::delete_stack() {
    values.release();
}

// Moves the value rather than duplicating it. The early return matters because resetting the
// target would otherwise destroy the very value to be moved.
void parse_pde::copy_stack(int32_t to, int32_t from) {
    if (to == from) return;
    values[to].reset();
    values[to].move_from(values[from]);
}

void parse_pde::reset_value(int32_t index) {
    values[index].reset();
}

// Runs the handler for one grammar action on the slice of values that starts at first. The handler
// leaves its result in values[first]. Action numbers outside the table run no handler, but the
// slice is still trimmed. If the handler throws, the trimming is skipped and the values wait for
// the next initialize.
void parse_pde::do_action(int32_t action, int32_t first, int32_t length_less_one) {
    if (action >= 1 && action <= pde_action_count) {
        pde_handler handler = pde_handler_of(action);
        if (!handler) {
            std::string text = std::string(pde_action_names[action]) +
                               ": this part of the script language is not available yet";
            Thrower::parse_error(values[first + length_less_one].where, text.c_str());
        }
        // Only the trace-table overflow, recognised by its kind and message, is reworded as a
        // script error; other exceptions pass through unchanged.
        try {
            handler(*this, &values[first]);
        } catch (const rt_exception &e) {
            // A tree nested deeper than the trace table allows (a sum of many thousand
            // terms is a chain of as many additions) ends the walk over it; the script is
            // told where, instead of seeing an internal error.
            if (e.kind != rt_error || !e.message || strcmp(e.message, TBtable::overflow_message))
                throw;
            Thrower::parse_error(values[first + length_less_one].where,
                                 "Expression Too Deep: it nests more operations than can be "
                                 "processed; split it into several definitions");
        }
    }
    // Drops the right-hand values from the top down and keeps the result. With first 5 and
    // length_less_one 2, positions 7 and 6 are reset and 5 stays.
    for (int32_t i = first + length_less_one; i > first; --i)
        values[i].reset();
}

// Picks the most specific message: brackets, then a function name out of place, then the general
// list of allowed symbols. Each case ends in Thrower::parse_error, which leaves by exception, so
// the cases need no return between them.
void parse_pde::rpterror(int32_t state, int32_t symbol, const uint16_t *entries, int32_t n,
                         int32_t last) {
    traced trace("rdpde::rpterror");
    // Reserved words are shown by their current text, so one that is switched off yields its "@"
    // form; other symbols use the table's name, and numbers out of range give an empty text.
    auto text_of = [this](int32_t s) -> const char * {
        if (s > keyword_base && s - keyword_base <= word_count && s <= last_terminal)
            return word_text[s - keyword_base];
        if (s >= 0 && s <= last_symbol) return symbol_names[s];
        return "";
    };
    if (FILE *debug = current_context()->debug) {
        int32_t wanted = n > 0 ? entries[0] : 0;
        fprintf(debug, "ERROR in state %d: GOT: %d(%s) WANTED: %d(%s)\n", state, symbol,
                text_of(symbol), wanted, text_of(wanted));
    }
    ++error_count;
    textlocator where;
    locate(where);
    std::string message;
    if (symbol == sym_lbracket || symbol == sym_rbracket) {
        message = std::string("Illegal symbol encountered in input:  ") + text_of(symbol) +
                  "\nVersion 6 no longer allows brackets in place of parens.";
        Thrower::parse_error(where, message.c_str());
    }
    if (symbol == sym_func_ident || symbol == sym_ufunc_ident) {
        const char *word = tokens.token_text.text ? tokens.token_text.text : "";
        message = std::string(symbol == sym_func_ident ? "The built-in function "
                                                       : "The user-defined function ") +
                  word + " cannot be used here.";
        Thrower::parse_error(where, message.c_str());
    }
    message =
        std::string("Tervane grammar does not allow '") + text_of(symbol) + "' in this location.\n";
    std::string list = "Allowable symbols include:\n";
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = entries[i];
        const char *text = text_of(s);
        // Leaves out symbols numbered above last and words that are switched off, so the user is
        // not offered something the scanner would not accept.
        if (s > last || text[0] == '@') continue;
        list += text;
        list += "\n";
    }
    Thrower::parse_error(where, message.c_str(), list.c_str());
}

void parse_pde::pop_scope() {
    traced trace("rdpde::pop_scope");
    if (!scopes || scopes->depth == 0) return;
    SYMtable *closing = scopes->scopes[scopes->depth];
    // The scope leaves the stack but not memory: trees and parse values may still name its
    // entries.
    scopes->scopes[scopes->depth] = nullptr;
    --scopes->depth;
    // The mark may not point above the innermost scope that remains.
    if (scopes->mark > scopes->depth) scopes->mark = scopes->depth;
    auto *grown = static_cast<SYMtable **>(
        std::realloc(closed_, sizeof(SYMtable *) * static_cast<size_t>(closed_count_ + 1)));
    if (!grown) {
        delete closing;
        throw std::bad_alloc();
    }
    closed_ = grown;
    closed_[closed_count_++] = closing;

    // held is the stack position of the look-ahead value; zero or less means there is none to
    // repair.
    if (held <= 0 || held > values.capacity) return;
    parsevalue &ahead = values[held];
    idrec *entry = ahead.entry;
    // Comparing the found entry itself, not just its name, limits the new lookup to names that
    // lived in the closing scope. An entry of the same name from another scope is left as it is.
    if (!entry || !closing || closing->find(entry->name, entry->hash) != entry) return;
    int32_t symbol = 0;
    ahead.entry = resolve(entry->name, entry->hash, &symbol);
    ahead.symbol = symbol;
    // The driver's symbol stack has to agree with the value: the name may now resolve to another
    // kind of symbol, and parsing goes on from the symbol stored here.
    symbol_stack[held] = static_cast<uint16_t>(symbol);
}

// The slot is emptied, not closed up, because the other entries remember their own slot numbers.
// An entry that is not on this list, or was already claimed, is ignored.
void parse_pde::claim(idrec *entry) {
    if (!entry || entry->watch_list != &fresh_) return;
    fresh_[entry->watch_slot] = nullptr;
    entry->watch_list = nullptr;
}

idrec *parse_pde::fresh_entry(const bstring &name, uint32_t hash) {
    if (fresh_count_ >= fresh_capacity_) {
        // The list grows from 0 to 64, then to 192 and 448 slots.
        int32_t grown_capacity = fresh_capacity_ * 2 + 64;
        auto *grown = static_cast<idrec **>(
            std::realloc(fresh_, sizeof(idrec *) * static_cast<size_t>(grown_capacity)));
        if (!grown) throw std::bad_alloc();
        fresh_ = grown;
        fresh_capacity_ = grown_capacity;
    }
    auto *entry = new idrec(name, static_cast<int>(hash));
    entry->definition = zero_;
    // Stores the address of the member rather than of the array, so the link stays valid when
    // realloc moves the array.
    entry->watch_list = &fresh_;
    entry->watch_slot = fresh_count_;
    fresh_[fresh_count_++] = entry;
    return entry;
}

// Searches the open scopes, numbered from 1, and then the popped ones. Only the identical entry
// counts; another entry with the same name and hash does not.
bool parse_pde::in_scopes(const idrec *entry) const {
    for (int32_t d = 1; scopes && d <= scopes->depth; ++d)
        if (scopes->scopes[d] && scopes->scopes[d]->find(entry->name, entry->hash) == entry)
            return true;
    for (int32_t i = 0; i < closed_count_; ++i)
        if (closed_[i] && closed_[i]->find(entry->name, entry->hash) == entry) return true;
    return false;
}

// Entries made for unknown names belong to no table until a declaring action enters them
// into a scope; the others would be lost.
void parse_pde::free_fresh() {
    for (int32_t i = 0; i < fresh_count_; ++i) {
        idrec *entry = fresh_[i];
        if (!entry) continue;
        // The link is cut before the list is freed, because an entry that a scope holds lives on
        // and must not refer to a list that is gone.
        entry->watch_list = nullptr;
        fresh_[i] = nullptr;
        if (!in_scopes(entry)) delete entry;
    }
    std::free(fresh_);
    fresh_ = nullptr;
    fresh_count_ = 0;
    fresh_capacity_ = 0;
}

evaluator &parse_pde::constant_evaluator() {
    trvnTLS *tls = trvnTLS::current();
    // The thread's evaluator is used only when it is bound to this very problem. The extra test
    // for a problem stops a reader without one from matching a thread that has none either.
    if (tls && tls->problem == problem && problem) return tls->evaluators[0];
    if (!own_evaluator_) {
        // Made on first need and kept for later calls; the destructor deletes it.
        own_evaluator_ = new evaluator();
        if (problem) own_evaluator_->bind_problem(problem);
    }
    return *own_evaluator_;
}

const char *parse_pde::folder_text() {
    if (!problem) return nullptr;
    return problem->folder.text ? problem->folder.text : "";
}

void parse_pde::save_modified(const char *path) {
    if (problem && problem->thread) problem->thread->save_modified(path);
}

// The result is at least 1: a stage of 3 gives 3, while 0, a negative stage or no problem gives 1.
int32_t parse_pde::stage() const {
    if (problem) return problem->stage > 0 ? problem->stage : 1;
    return 1;
}
