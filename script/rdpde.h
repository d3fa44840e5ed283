#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/parser.h"
#include "baselib/text/symtab.h"
#include "baselib/text/textfilegroup.h"
#include "expr/records/constrn.h"
#include "expr/trees/idtable.h"
#include "script/ftoken.h"
#include "script/parsevector.h"

class pderec;
class evaluator;
class modifier;
class tree;
struct table_work;
struct domain_work;
struct declared_state;
struct equation_work;
struct plot_work;

// The text of a string parameter: its definition is a string-reference leaf.
const bstring *string_of(const idrec *entry);

// The reader of problem-descriptor scripts: the LR driver run on the script grammar, with
// the scanner, the value stack, the dispatch of grammar actions and the syntax-error report.
// One reader belongs to one problem record and is reused for its later parses.
//
// A parse, as run control drives it:
//     if (!problem->reader) problem->reader = new parse_pde(problem);
//     if (!problem->reader->initialize(path, nullptr)) ...   // "Can't Open File: "
//     problem->reader->parse_script(debug_file, presets);     // script errors throw kind 100
class parse_pde : public parser, public problem_part {
public:
    static constexpr int32_t word_count = 167; // reserved words, symbols 44..210

    parsevector values;
    ftoken tokens;
    pderec *problem = nullptr; // lent
    textfilegroup files;
    displaytable *scopes = nullptr; // the problem's, else own_scopes
    displaytable own_scopes;
    int32_t pending_count = 0; // a token read ahead, handed out by the next read
    textlocator comment_start; // where the block comment still open was opened
    int32_t pending_kind = 0;
    int32_t error_count = 0;
    int32_t keyword_base = 0; // the symbol before the first reserved word
    // Per reserved word (entry i stands for symbol keyword_base + i): its current text,
    // "@" before the word while it is switched off, and the hash of that text.
    char word_text[word_count + 1][42] = {};
    uint32_t word_hash[word_count + 1] = {};
    idtable names; // built-in functions, operators and constants
    bool coded_text = false;
    bool end_of_file_flag = false;           // set by run control: the script must end with END
    int32_t sum_count = 0;                   // SUM constructs so far; each has its own index
    modifier *tree_modifier = nullptr;       // the rewriting context of the problem; owned
    int32_t section = 0;                     // the declaring section being read (script/rdvars.h)
    int32_t region = 0, layer = 0;           // of the boundary section's REGION and LAYER, else 0
    declared_state *declared = nullptr;      // variables, definitions (script/rdvars.h); owned
    table_work *table_state = nullptr;       // table statements (script/rdtables.h); owned
    domain_work *domain_state = nullptr;     // geometry statements (script/domain/rdomain.h)
    int32_t time_derivative = 0;             // the current equation holds a time derivative
    equation_work *equation_state = nullptr; // equation sections (script/rdequations.h); owned
    plot_work *plot_state = nullptr;         // output statements (script/plots/rdplot.h); owned
    forloops loops;                          // the open REPEAT loops, innermost last
    int32_t loop_scope_base = 0;             // the scope depth below the outermost open loop
    int64_t loop_passes = 0;                 // bodies read again in this parse, over all loops
    // A batch list (script/rdbatch.h): the scripts it names, in order, the seconds each item
    // waits before its page closes, and whether this parse read one. Run control sets
    // batch_slave before a parse whose script is itself an item of a batch list.
    bstringvector batch_names;
    int32_t batch_delay = 1;
    bool batch_list = false;
    bool batch_slave = false;

    explicit parse_pde(pderec *owner);
    ~parse_pde() override;

    // Opens the script as the first file (from the given lines when not null); false when it
    // cannot be opened. Forgets whatever an earlier parse left.
    bool initialize(const char *name, const bstringvector *text);
    // One parse of the opened script: the words LAMBDA, MODE and CELL_SIZE switched off, a new
    // innermost scope, the files rewound and listed to the stream, the presets text read
    // first, the script required to end with END, then the driver. Script errors leave as
    // rt_exception of kind 100.
    void parse_script(FILE *listing, const char *presets);
    // Makes the scanner read the text before the rest of the current file.
    void text_prelude(const char *text);
    // The file name of an include directive; false when it is empty.
    bool get_include_name(bstring &name);
    void enable_name(const char *word);
    void disable_name(const char *word);

    // Closes the innermost scope of the problem. Its entries stay alive as long as the
    // reader (trees and parse values may still point at them), and a look-ahead name that
    // was found in it is looked up again in what remains.
    void pop_scope();
    // Takes a name entry that the scanner made for an unknown name off the reader's list,
    // for an action that enters it into a table of its own (entries entered into the
    // problem's scopes need not be claimed).
    void claim(idrec *entry);
    // The evaluator that reduces parse-time expressions to constants: the thread's first one
    // when run control has bound the thread to a run, else one of the reader's own.
    evaluator &constant_evaluator();
    // The shared zero tree that is the definition of unknown names. Copy it; never link it.
    tree *zero_definition() const { return zero_; }

    // Driver operations.
    uint16_t readsymbol(int32_t index) override;
    void rpterror(int32_t state, int32_t symbol, const uint16_t *entries, int32_t n,
                  int32_t last) override;
    int32_t stack_increment() override { return 200; }
    void grow_stack(int32_t new_capacity) override;
    void delete_stack() override;
    void copy_stack(int32_t to, int32_t from) override;
    void reset_value(int32_t index) override;
    void do_action(int32_t action, int32_t first, int32_t length_less_one) override;
    void load_tables() override;

    // The location of the current position of the current file (unplaced without one).
    void locate(textlocator &where);
    // Moves the scanner back to a place located earlier in the current file, so that the
    // text after it is read again ("SEEK outside buffer." once the file's window has moved
    // past it). Characters pushed back and a token read ahead are dropped.
    void rewind_to(const textlocator &where);
    // The entry for an upper-case name, looked up as the scanner does, with its symbol.
    idrec *resolve(const bstring &name, uint32_t hash, int32_t *symbol);
    // The problem's folder with its trailing separator ("" for none); null without a problem.
    const char *folder_text();
    // Asks the application to save an editor page that holds the file modified.
    void save_modified(const char *path);

private:
    int64_t counted_bytes_ = 0;
    tree *zero_ = nullptr;
    idrec **fresh_ = nullptr; // entries made for unknown names
    int32_t fresh_count_ = 0;
    int32_t fresh_capacity_ = 0;
    SYMtable **closed_ = nullptr; // popped scopes, kept alive
    evaluator *own_evaluator_ = nullptr;
    int32_t closed_count_ = 0;

    void set_word(int32_t i, const char *text);
    int32_t scan_token(int32_t index);
    int32_t directive();
    int32_t word_symbol(int32_t index);
    void include(const bstring &name, bool decode);
    void substitute(bstring &name);
    void check_token_error();
    idrec *fresh_entry(const bstring &name, uint32_t hash);
    void free_fresh();
    bool in_scopes(const idrec *entry) const;
    int32_t stage() const;
    // A parameter's value for file names: evaluated by the calling thread's evaluator when it
    // is bound to this reader's problem; false without one or for a definition that cannot be
    // evaluated here.
    bool param_value(int32_t index, double &value);
};
