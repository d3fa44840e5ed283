/*
 * Turns the table statements of a script into numbered records of a table list and binds script
 * names to them. A statement with a data file runs in two phases: start_table makes the record and
 * its reader and opens the file, later actions add dependencies, names and modifiers, and tablex
 * reads the data and frees the reader. A TABULATE goes from tabulate0 through a range action and
 * tabulate1 per coordinate to the evaluation of its expression on the grid. The phases share one
 * table_work that hangs on the script reader, so the actions depend on running in the order of the
 * grammar.
 */
#include "script/rdtables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "baselib/functions/dlintab.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "baselib/text/textfile.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/evaluation/problemdata.h"
#include "problem/pderec.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdtable.h"

// Carries a statement from one grammar action to the next. The spline, smoothing and block
// settings are cleared when tablex or tabulatex reaches its end.
struct table_work {
    parse_table *reader = nullptr; // of the statement being read
    table *tabulated = nullptr;    // of the TABULATE being read
    uint8_t spline = 0;
    uint8_t simplex = 0; // once set, it stays for every later table of the script
    // 1 while the ranges belong to a TABULATE, whose names must be something a table can depend
    // on; 0 for the ranges of ARRAY and MATRIX.
    uint8_t surrogate = 0;
    double smoothing = 0;
    // The width for block_table; 0 means that no BLOCK modifier was given.
    double block = 0;
    int32_t tabledef_names = 0;
    // Where the names of the TABLEDEF being read stand, in order: the n-th takes the n-th
    // DATA block of the file.
    std::vector<textlocator> tabledef_where;
    int32_t arg_count = 0;
    // Both arrays are indexed from 1 by the argument's number; slot 0 stays null.
    idrec *args[4] = {};     // the argument entries of the ranges (1-3)
    idrec *shadowed[4] = {}; // the names they stand for
    tables own_list;         // without a problem record
    // Readers of statements that ended in an error: the error's place may point into their
    // file, so they live until the reader's next script.
    std::vector<parse_table *> failed;
};

namespace {

// The argument entries of a tabulation are numbered in the frame of the tree placeholders.
constexpr int32_t tabulation_code = placeholder_frame * 16;

// Makes the state on first use, so callers need no null test. After release_table_work the next
// call starts with a fresh one.
table_work &work_of(parse_pde &r) {
    if (!r.table_state) r.table_state = new table_work;
    return *r.table_state;
}

// Names the name by the table through the reader's definitions.
void define(parse_pde &r, parsevalue &name, tree *node) {
    // The node belongs to this function from the call on, so it is destroyed here when there is no
    // handler to take it.
    pde_handler handler = pde_handler_of(act_rdexpr_define);
    if (!handler) {
        trees::destroy_tree(node);
        Thrower::parse_error(
            name.where, "rdexpr::define: this part of the script language is not available yet");
    }
    // The handler gets copies in values of its own: releasing them below leaves the caller's name
    // as it was.
    parsevalue v[3];
    v[0].symbol = name.symbol;
    v[0].entry = name.entry;
    v[0].where = name.where;
    v[0].string.copy(name.string);
    v[2].node = node;
    v[2].where = name.where;
    // The values are released on both ways out, and an error goes on to the caller unchanged.
    try {
        handler(r, v);
    } catch (...) {
        for (parsevalue &value : v)
            value.release();
        throw;
    }
    for (parsevalue &value : v)
        value.release();
}

// The tree refers to the table by its list number, not by a pointer.
tree *tableval_node(const table &t, const textlocator &where) {
    auto *node = new tree(treeops::tableval, static_cast<int16_t>(t.index));
    node->where = where;
    return node;
}

// The code of a name that a table may depend on; 0 for any other kind.
int32_t dependency_code(const idrec *entry) {
    // Variable 2 gives 6 and parameter 7 gives 107. Both callers turn the 0 of a null or
    // unsuitable entry into the error "Bad dependency selector".
    if (!entry) return 0;
    switch (entry->kind) {
    case idkind::Coordinate:
        return entry->code;
    case idkind::Variable:
        return 4 + entry->code;
    case idkind::Parameter:
        return 100 + entry->code;
    default:
        return 0;
    }
}

// Starts the reader of a TABLE statement with a first record named by the file.
void start_table(parse_pde &r, parsevalue *v) {
    // Expects the TABLE word in v[0] and the file name in v[2]. The spline and simplex settings
    // are copied into the reader and the record here, so they must be known before this action
    // runs.
    table_work &w = work_of(r);
    bstring name;
    name.move(v[2].string);
    tables &list = table_list_of(r);
    // One statement is open at a time; a reader still held from an earlier one goes before the new
    // one takes its place.
    delete w.reader;
    w.reader = new parse_table(&list);
    parse_table &reader = *w.reader;
    reader.where = v[0].where;
    reader.problem = r.problem;
    reader.spline = w.spline;
    reader.simplex = w.simplex;
    reader.scopes = r.scopes;
    reader.file_name.copy(name);
    table *t = new_table(list, name.text, r.problem, w.spline);
    // The linear interpolator is made at this point only for a table that is not a spline.
    if (!w.spline) t->linear = new dlintab(w.simplex != 0);
    reader.numbers.append(t->index);

    // The name as written, else in the script's folder; an editor holding the file with
    // unsaved changes saves it first.
    const char *path = name.text ? name.text : "";
    r.save_modified(path);
    textfile *file = parse_table::open_file(path, v[2].where);
    bstring folded;
    const char *folder = r.folder_text();
    if (!folder) {
        // Without a problem record: the folder of the script being read.
        textfile *script = r.files.current_file;
        const char *text = script && script->name.text ? script->name.text : "";
        const char *slash = std::strrchr(text, '/');
        // The length includes the slash: for "dir/a.pde" the slash is at offset 3, so 4 characters
        // are kept and the folder is "dir/".
        folded.assign(text, slash ? static_cast<int32_t>(slash - text + 1) : 0);
        if (!slash) folded.resize(0, 0);
    } else {
        folded.assign(folder);
    }
    // Folder and name are joined with nothing between them, so the folder text must bring its own
    // separator.
    folded.append(path);
    if (!file) {
        r.save_modified(folded.text);
        file = parse_table::open_file(folded.text, v[2].where);
    }
    // Both places have been tried by now; the message shows the second path.
    if (!file) {
        char message[1200];
        snprintf(message, sizeof message, "Missing TABLE File %s", folded.text ? folded.text : "");
        Thrower::parse_error(v[2].where, message);
    }
    // The tokenizer owns the open file until tablex takes it; its numbers are read only then, when
    // the dependencies and names of the statement are known.
    reader.tokens.file = file;
    v[0].node = tableval_node(*t, v[0].where);
}

// Reads the file of the statement and applies its modifiers.
void tablex(parse_pde &r) {
    traced trace("tables::tablex");
    table_work &w = work_of(r);
    parse_table *reader = w.reader;
    if (!reader) Thrower::internal_error("TABLE statement without its reader");
    // Kept for the error message until the statement has been read.
    w.failed.push_back(reader);
    // From here the reader is held by `failed` alone. Left in both places, it would be deleted
    // twice by release_table_work.
    w.reader = nullptr;
    std::vector<textlocator> names;
    // The swap also empties the shared list, so the names of this TABLEDEF are not counted against
    // the file of a later TABLE.
    names.swap(w.tabledef_where);
    textfile *file = reader->tokens.file;
    // read_file takes the file over, so the tokenizer has to let go of it first; otherwise it
    // would have two owners.
    reader->tokens.file = nullptr;
    // Reading leaves the number of DATA blocks in `block`. With 2 blocks and 3 names, names[2] is
    // the first name without data and gives the place of the error.
    reader->read_file(file);
    // A name past the file's DATA blocks would be a table of zeros.
    if (reader->block < static_cast<int32_t>(names.size()))
        Thrower::parse_error(names[static_cast<size_t>(reader->block)], "No Data For This Name");
    if (w.smoothing > 0) reader->smooth(w.smoothing);
    if (w.block > 0) reader->block_table(w.block);
    if (w.spline > 0) reader->generate();
    // Reached only when nothing was thrown: the last entry is the reader pushed above, and no
    // error place needs its file any more.
    w.failed.pop_back();
    delete reader;
    // These modifiers hold for one statement, so the next one starts without them.
    w.spline = 0;
    w.smoothing = 0;
    w.block = 0;
}

void table1(parse_pde &r, parsevalue *v) {
    traced trace("tables::table1");
    start_table(r, v);
}

void splinetable1(parse_pde &r, parsevalue *v) {
    traced trace("tables::splinetable1");
    // Must come before start_table, which copies the flag into the record and the reader.
    work_of(r).spline = 1;
    start_table(r, v);
}

void table2(parse_pde &r, parsevalue *v) {
    traced trace("tables::table2");
    table_work &w = work_of(r);
    int32_t code = dependency_code(v[2].entry);
    if (code == 0) Thrower::parse_error(v[2].where, "Bad dependency selector");
    if (!w.reader) return;
    // Zero marks a free slot, and slots fill from the front, so the used ones are compared before
    // a free one is reached. With {1, 4, 0} the code 4 is reported as a duplicate, while 2 goes
    // into the third slot.
    for (uint16_t &slot : w.reader->dependency) {
        if (slot == static_cast<uint16_t>(code))
            Thrower::parse_error(v[2].where, "Duplicate Table Coordinate Name");
        if (slot == 0) {
            slot = static_cast<uint16_t>(code);
            break;
        }
    }
    v[0].where = v[2].where;
}

// The file is read before the name is defined, so an error in the data leaves the name undefined.
void tableq(parse_pde &r, parsevalue *v) {
    traced trace("tables::tableq");
    tablex(r);
    tree *node = v[2].node;
    // define takes the tree over; the value must forget it, or it would be freed twice.
    v[2].node = nullptr;
    define(r, v[0], node);
}

// Works as tableq does, but the modifier puts the table's tree one place further on, in v[3].
void modtableq(parse_pde &r, parsevalue *v) {
    tablex(r);
    tree *node = v[3].node;
    v[3].node = nullptr;
    define(r, v[0], node);
}

void tabledef1(parse_pde &r, parsevalue *v) {
    traced trace("tables::tabledef1");
    table_work &w = work_of(r);
    // The two words share this action; the flag has to be set before start_table makes the record.
    if (v[0].symbol == kw_splinetabledef) w.spline = 1;
    start_table(r, v);
    // The names define themselves; the TABLEDEF word carries no tree.
    trees::destroy_tree(v[0].node);
    // start_table has already made the record for the first name, but no name has been read yet.
    w.tabledef_names = 0;
    w.tabledef_where.clear();
}

// The first name takes the record that start_table made; each later one gets a new record appended
// to the reader's numbers. So the n-th name, the n-th number and the n-th DATA block belong
// together.
void tabledef2(parse_pde &r, parsevalue *v) {
    traced trace("tables::tabledef2");
    table_work &w = work_of(r);
    if (!w.reader) Thrower::internal_error("TABLEDEF without its reader");
    parse_table &reader = *w.reader;
    table *t = nullptr;
    if (++w.tabledef_names == 1) {
        t = reader.filled(1);
    } else {
        if (w.spline) Thrower::internal_error("Unimplemented Spline Tabledef");
        t = new_table(table_list_of(r), reader.file_name.text, r.problem, 0);
        t->linear = new dlintab(w.simplex != 0);
        reader.numbers.append(t->index);
    }
    w.tabledef_where.push_back(v[2].where);
    define(r, v[2], tableval_node(*t, v[2].where));
    v[0].where = v[2].where;
}

void tabledefx(parse_pde &r, parsevalue *) {
    traced trace("tables::tabledefx");
    tablex(r);
}

void smoothmod(parse_pde &r, parsevalue *v) {
    traced trace("tables::smoothmod");
    // The length must be a constant. It is only noted here and applied once the table has its
    // values.
    work_of(r).smoothing = rdexpr::constize(r, v[2]);
}

void blockmod(parse_pde &r, parsevalue *) {
    traced trace("tables::blockmod");
    // The width when BLOCK is given without a value.
    work_of(r).block = 0.1;
}

void blockmod2(parse_pde &r, parsevalue *v) {
    traced trace("tables::blockmod2");
    double width = rdexpr::constize(r, v[2]);
    // Keeps the width between 0.01 and 0.5: 0.001 becomes 0.01 and 0.8 becomes 0.5. A width of 0
    // therefore does not switch the modifier off, and a NaN becomes 0.01, since fmax then returns
    // its other argument.
    work_of(r).block = std::fmin(std::fmax(width, 0.01), 0.5);
}

void splinemod(parse_pde &r, parsevalue *) {
    traced trace("tables::splinemod");
    work_of(r).spline = 1;
}

void simplextable(parse_pde &r, parsevalue *) {
    traced trace("tables::simplextable");
    work_of(r).simplex = 1;
}

// Opens a TABULATE: makes the record, the reader that holds its settings, and the scope in which
// the range names become arguments.
void tabulate0(parse_pde &r, parsevalue *v) {
    traced trace("tables::tabulate0");
    table_work &w = work_of(r);
    tables &list = table_list_of(r);
    delete w.reader;
    w.reader = new parse_table(&list);
    w.reader->where = v[0].where;
    w.reader->problem = r.problem;
    w.reader->spline = w.spline;
    w.reader->simplex = w.simplex;
    table *t = new_table(list, "Internal", r.problem, w.spline);
    // Made for a spline too: tabulatex writes the values here first and replaces the interpolator
    // by the fit afterwards.
    t->linear = new dlintab(w.simplex != 0);
    t->dimension = 0;
    w.reader->numbers.append(t->index);
    w.tabulated = t;
    v[0].node = tableval_node(*t, v[0].where);
    // The ranges enter their arguments in this scope; tabulatex pops it after the evaluation.
    r.scopes->nest();
    w.arg_count = 0;
    for (int32_t k = 0; k < 4; ++k)
        w.args[k] = w.shadowed[k] = nullptr;
    w.surrogate = 1;
}

// Registers the name of a range as an argument of the innermost scope.
void tabulation_arg(parse_pde &r, parsevalue &name) {
    // Makes an argument entry with the name of the range and puts it in the innermost scope, where
    // it hides the coordinate, variable or parameter of that name. The hidden entry is kept in
    // `shadowed`, because tabulatex needs it to rewrite the expression.
    table_work &w = work_of(r);
    idrec *entry = name.entry;
    if (w.surrogate) {
        if (!entry || entry->kind == idkind::Null)
            Thrower::parse_error(name.where, "Surrogate TABLE coordinates must be known names\n(In "
                                             "order that value may later be computed.)");
        int32_t code = dependency_code(entry);
        if (code == 0) Thrower::parse_error(name.where, "Bad dependency selector");
        if (w.tabulated)
            for (uint16_t &slot : w.tabulated->axes)
                if (slot == 0) {
                    slot = static_cast<uint16_t>(code);
                    break;
                }
    }
    if (!entry) Thrower::parse_error(name.where, "Bad dependency selector");
    displaytable &scopes = *r.scopes;
    SYMtable *inner = scopes.depth > 0 ? scopes.scopes[scopes.depth] : nullptr;
    if (!inner) Thrower::internal_error("Table coordinates without a scope");
    // Only the innermost scope is searched: the same name further out is expected, as it is the
    // one being hidden.
    if (inner->find(entry->name, entry->name.hash()))
        Thrower::parse_error(name.where, "Duplicate Table Coordinate Name");
    if (w.arg_count >= 3)
        Thrower::parse_error(name.where, "Too Many Table Coordinates (at most 3)");
    // Numbers start at 1 and match the places in the evaluator's frame: the second range gets
    // tabulation_code + 2 and reads frame[2].
    int32_t n = ++w.arg_count;
    auto *arg = new idrec(entry->name);
    arg->kind = idkind::FunctionArgument;
    arg->code = static_cast<uint16_t>(tabulation_code + n);
    inner->insert(arg);
    w.shadowed[n] = entry;
    w.args[n] = arg;
    // Callers see the new argument from here on; one that still needs the old entry must save it
    // before the call.
    name.entry = arg;
}

// The constant points of a range into v[0].
void set_points(parse_pde &r, parsevalue &range, const std::vector<double> &points) {
    range.list.release(true);
    for (double p : points)
        range.list.push(new tree(p, range.where));
    range.integer = static_cast<int32_t>(points.size());
    (void)r;
}

// The elements of an array parameter (the parameter numbered by the array name), each a
// constant.
std::vector<double> array_points(parse_pde &r, idrec *entry, const textlocator &where) {
    // Parameter numbers start at 1. An entry that is no array name, or a number outside the table,
    // is reported as an error before the record is fetched.
    std::vector<double> points;
    paramtable *params = r.tree_modifier ? r.tree_modifier->params : nullptr;
    if (!entry || entry->kind != idkind::ArrayName || !params || entry->code < 1 ||
        entry->code > params->count)
        Thrower::parse_error(where, "Array name expected");
    paramrec *record = params->record(entry->code);
    for (int32_t i = 1; i <= record->array_elements.count; ++i) {
        double value = 0;
        if (!rdexpr::if_constant(r, record->array_elements[i], &value))
            Thrower::parse_error(where, "A Constant value is required");
        points.push_back(value);
    }
    return points;
}

void coordrange1(parse_pde &r, parsevalue *v) {
    traced trace("tables::coordrange1");
    tabulation_arg(r, v[0]);
    std::vector<double> points;
    // Several points arrive as a list; a single value arrives as the tree of v[2] itself, with an
    // empty list.
    if (v[2].list.count > 0) {
        for (int32_t i = 1; i <= v[2].list.count; ++i) {
            // The tree leaves the list before constize takes it, so an error there cannot leave a
            // second pointer to it in v[2].
            tree_ptr node(std::exchange(v[2].list[i], nullptr));
            points.push_back(rdexpr::constize(r, std::move(node), v[2].where));
        }
    } else {
        points.push_back(rdexpr::constize(r, v[2]));
    }
    v[2].release();
    v[0].where = v[3].where;
    set_points(r, v[0], points);
}

void coordrange2(parse_pde &r, parsevalue *v) {
    traced trace("tables::coordrange2");
    tabulation_arg(r, v[0]);
    std::vector<double> points = array_points(r, v[2].entry, v[2].where);
    v[0].where = v[3].where;
    set_points(r, v[0], points);
}

void coordrange3(parse_pde &r, parsevalue *v) {
    traced trace("tables::coordrange3");
    table_work &w = work_of(r);
    // A lone name has no points of its own: only an array elsewhere gives them, and a
    // tabulation refuses arrays.
    if (w.surrogate) {
        // Runs first so that an unknown or repeated name gets its own message before the general
        // one below.
        tabulation_arg(r, v[0]);
        Thrower::parse_error(v[0].where, "Table coordinates need a list of values");
    }
    // tabulation_arg replaces the entry in v[0] by the new argument, so the array's entry is saved
    // first.
    idrec *array = v[0].entry;
    tabulation_arg(r, v[0]);
    set_points(r, v[0], array_points(r, array, v[0].where));
}

// Runs once for each VERSUS range, and the n-th call fills the n-th axis.
void tabulate1(parse_pde &r, parsevalue *v) {
    traced trace("tables::tabulate1");
    table_work &w = work_of(r);
    table *t = w.tabulated;
    if (!t || !w.reader) Thrower::internal_error("VERSUS without TABULATE");
    parsevalue &range = v[2];
    if (t->dimension >= 3)
        Thrower::parse_error(range.where, "Too Many Table Coordinates (at most 3)");
    // Each point must exceed the one before. The negated test also refuses equal points and NaN:
    // 1, 2, 2 fails at the third point, while a single point passes.
    for (int32_t i = 2; i <= range.list.count; ++i)
        if (!(range.list[i]->value > range.list[i - 1]->value))
            Thrower::parse_error(range.where, "Table Coordinates must be ascending");
    int32_t d = ++t->dimension;
    t->linear->dimension = d;
    w.reader->dimension = d;
    dvector &axis = d == 1 ? t->linear->X : d == 2 ? t->linear->Y : t->linear->Z;
    axis.resize(0, -1);
    for (int32_t i = 1; i <= range.list.count; ++i)
        axis.append(range.list[i]->value);
    w.reader->size[d - 1] = range.list.count;
    // tabulation_arg stored the codes in the same order, so slot d - 1 belongs to this range.
    w.reader->dependency[d - 1] = t->axes[d - 1];
    range.list.release(true);
}

// Fills the tabulated table by evaluating the expression at every grid point.
void tabulatex(parse_pde &r, parsevalue &expression) {
    traced trace("tables::tabulatex");
    table_work &w = work_of(r);
    table *t = w.tabulated;
    parse_table *holder = w.reader;
    if (!t || !holder) Thrower::internal_error("TABULATE without its table");
    // The reader moves to `failed` as in tablex, so an error during the evaluation leaves it to
    // release_table_work.
    w.failed.push_back(holder);
    w.reader = nullptr;
    int32_t dimension = t->dimension;
    if (dimension < 1)
        Thrower::parse_error(expression.where, "Table coordinates need a list of values");
    dlintab &lin = *t->linear;
    // A missing axis counts as one point, so the same three loops serve each dimension: 5 points
    // on one axis give 1 x 1 x 5 steps.
    int32_t n[3] = {lin.X.length(), dimension > 1 ? lin.Y.length() : 1,
                    dimension > 2 ? lin.Z.length() : 1};
    // Multiplied in 64 bits, since a grid of 2000 x 2000 x 2000 is 8,000,000,000 points and would
    // overflow 32. The limit of 2^26 is 67,108,864.
    int64_t total = int64_t(n[0]) * n[1] * n[2];
    if (total > parse_table::max_points)
        Thrower::parse_error(expression.where, "Table Is Too Large");
    lin.resize(n[0], n[1], n[2]);

    modifier &context = *r.tree_modifier;
    // The expression is rewritten and then freed: the table holds its values.
    tree_ptr prepared = treemods::intercept_params(
        context, tree_ptr(std::exchange(expression.node, nullptr)), w.shadowed, dimension);
    // The table's coordinates are the arguments of the placeholder frame, pushed on the
    // problem's evaluator for the time of the tabulation.
    evaluator &e = r.constant_evaluator();
    // The frame number and the frame of values sit at the same level of two parallel arrays, so
    // both have to grow together.
    int32_t level = e.function_ids.append(static_cast<uint16_t>(placeholder_frame));
    if (e.frames.count() < level) e.frames.Resize(level, -1);
    dvector &frame = e.frames[level];
    frame.resize(3, -1);
    // Takes the frame off again when the function is left, also by an error in an evaluation;
    // otherwise later constants would be computed with this frame still on the evaluator.
    struct pop_frame {
        evaluator &e;
        int32_t level;
        ~pop_frame() {
            e.function_ids.resize(level - 1, e.function_ids.capacity());
            e.frames.Resize(level - 1, e.frames.capacity());
        }
    } restore{e, level};
    // The first coordinate runs fastest and is the last index of the stored values, as in
    // F3[k][j][i].
    for (int32_t k = 1; k <= n[2]; ++k)
        for (int32_t j = 1; j <= n[1]; ++j)
            for (int32_t i = 1; i <= n[0]; ++i) {
                frame[1] = lin.X[i];
                frame[2] = dimension > 1 ? lin.Y[j] : 0;
                frame[3] = dimension > 2 ? lin.Z[k] : 0;
                double value = e.eval_scalar(prepared.get());
                if (dimension == 1)
                    lin.F1[i] = value;
                else if (dimension == 2)
                    lin.F2[j][i] = value;
                else
                    lin.F3[k][j][i] = value;
            }
    prepared.reset();
    // Closes the scope that tabulate0 opened, so the range names mean their outer entries again.
    r.pop_scope();
    w.surrogate = 0;

    // Both come before the copy below, so the fit takes the values as they leave them.
    if (w.smoothing > 0) holder->smooth(w.smoothing);
    if (w.block > 0) holder->block_table(w.block);
    if (w.spline > 0) {
        // The fit takes the values first coordinate first; the linear table then goes.
        holder->axis[0].assign(lin.X);
        if (dimension > 1) holder->axis[1].assign(lin.Y);
        if (dimension == 1) {
            holder->data1.assign(lin.F1);
        } else if (dimension == 2) {
            holder->data2.ResizeAll(n[0], n[1]);
            // The indices change places: the value at the third X and first Y is F2[1][3] and goes
            // to data2[3][1].
            for (int32_t i = 1; i <= n[0]; ++i)
                for (int32_t j = 1; j <= n[1]; ++j)
                    holder->data2[i][j] = lin.F2[j][i];
        }
        holder->generate();
        delete t->linear;
        t->linear = nullptr;
    }
    w.failed.pop_back();
    delete holder;
    w.tabulated = nullptr;
    w.spline = 0;
    w.smoothing = 0;
    w.block = 0;
}

void modtabulatex(parse_pde &r, parsevalue *v) {
    traced trace("tables::modtabulatex");
    // With or without a modifier: the expression is last, the TABULATE value before ":".
    bool modified = v[2].node == nullptr;
    // A modifier stands in v[2] without a tree and moves the rest on by one: the table is then in
    // v[3] and the expression in v[5], otherwise in v[2] and v[4].
    parsevalue &tabulate = modified ? v[3] : v[2];
    parsevalue &expression = modified ? v[5] : v[4];
    // Fills the table before the name is defined, so a failed evaluation defines nothing.
    tabulatex(r, expression);
    tree *node = tabulate.node;
    tabulate.node = nullptr;
    define(r, v[0], node);
}

} // namespace

// Does nothing without a state. The open reader and the failed ones are deleted separately, which
// works because tablex and tabulatex move a reader from one place to the other.
void release_table_work(parse_pde &r) {
    table_work *w = r.table_state;
    if (!w) return;
    r.table_state = nullptr;
    delete w->reader;
    for (parse_table *reader : w->failed)
        delete reader;
    delete w;
}

void start_ranges(parse_pde &r) {
    table_work &w = work_of(r);
    w.arg_count = 0;
    for (int32_t k = 0; k < 4; ++k)
        w.args[k] = w.shadowed[k] = nullptr;
    // With the flag off, tabulation_arg asks for no dependency code and leaves the axes of tables
    // alone.
    w.surrogate = 0;
}

// The expression code's parameter table comes first, then the problem's, then the list inside
// table_work. That last one goes with release_table_work, and so must anything that points into
// it.
tables &table_list_of(parse_pde &r) {
    if (r.tree_modifier && r.tree_modifier->params) return r.tree_modifier->params->table_list;
    if (r.problem)
        if (paramtable *params = r.problem->parameter_table()) return params->table_list;
    return work_of(r).own_list;
}

// Pairs the grammar's actions with their functions. TABLEDEF with and without a modifier share
// one, since the modifier is already noted in table_work and no tree has to be found among the
// values.
const pde_handlerrec table_handlers[] = {
    {act_tables_table1, table1},
    {act_tables_splinetable1, splinetable1},
    {act_tables_table2, table2},
    {act_tables_tableq, tableq},
    {act_modtableq, modtableq},
    {act_tables_tabledef1, tabledef1},
    {act_tables_tabledef2, tabledef2},
    {act_tables_tabledefx, tabledefx},
    {act_tables_modtabledefx, tabledefx},
    {act_tables_smoothmod, smoothmod},
    {act_tables_blockmod, blockmod},
    {act_tables_blockmod2, blockmod2},
    {act_tables_splinemod, splinemod},
    {act_tables_simplextable, simplextable},
    {act_tables_tabulate0, tabulate0},
    {act_tables_tabulate1, tabulate1},
    {act_tables_coordrange1, coordrange1},
    {act_tables_coordrange2, coordrange2},
    {act_tables_coordrange3, coordrange3},
    {act_tables_modtabulatex, modtabulatex},
};
const int32_t table_handler_count =
    static_cast<int32_t>(sizeof(table_handlers) / sizeof(table_handlers[0]));
