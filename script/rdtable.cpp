/*
 * Reads table files into interpolation tables and reshapes the results. open_file() loads the text
 * and read_file() resets the reader and runs the parser, which draws tokens from readsymbol() and
 * reports what it recognises through do_action(). coord() and coordreal() build the axes, then
 * data() opens a block for the next table and datareal() fills its grid; shared counters let the
 * following step detect a section that came up short. Linear values go straight into the table's
 * dlintab, while spline values wait in the reader's arrays for generate(). smooth() and
 * block_table() modify linear tables after they are filled.
 */
#include "script/rdtable.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbcurve.h"
#include "baselib/functions/dnurbsurf.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "baselib/text/textfile.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/problemdata.h"
#include "problem/pderec.h"
#include "script/rdpde.h"
#include "script/rdvars.h"
#include "script/tablegrammar.h"

namespace {

const char *const repair_file = "\nPlease EXIT Tervane to repair the file.";

} // namespace

// ---- records ----------------------------------------------------------------------------

bool parse_table::is_time_coordinate(const bstring &name) const {
    // Time is the fourth coordinate name, and data counts from 1, so a problem with fewer than
    // four names has no time to match. The comparison ignores case.
    if (!problem || problem->coord_names.length < 4 || !name.text) return false;
    const char *time = problem->coord_names.data[4].text;
    return time && strcasecmp(time, name.text) == 0;
}

// A table owns its three interpolants. Views made by lookup_view() borrow the same pointers and
// must not outlive it.
table::~table() {
    delete linear;
    delete curve;
    delete surface;
    name.release();
}

// Creates a record and adds it to the list. The position that add() returns is kept in index, 16
// bits wide, and is the kind of number table_at() takes to find the record again.
table *new_table(tables &list, const char *name, pderec *problem, uint8_t spline) {
    traced trace("tables::new_table");
    auto *record = new table;
    record->name.assign(name ? name : "");
    record->problem = problem;
    record->spline = spline;
    record->index = static_cast<uint16_t>(list.add(record));
    return record;
}

// The cast gives null for a list entry that is not a table, so callers have to test the result.
table *table_at(const tables &list, int32_t i) {
    return dynamic_cast<table *>(list.at(i));
}

// Hands out borrowed pointers, not copies: the view goes stale when data() or generate() replaces
// an interpolant. Pointers not built yet are passed on as null. The const is cast away from the
// lock because a reader of a const table must still be able to lock it.
bool table::lookup_view(tableview &view) const {
    view.spline = spline;
    view.dimension = dimension;
    view.linear = linear;
    view.curve = curve;
    view.surface = surface;
    view.lock = const_cast<Mutex *>(&lock);
    return true;
}

// ---- tokens -----------------------------------------------------------------------------

ttoken::ttoken() {
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    allow_leading_point();
}

// The tokenizer owns the file it reads from. read_file() relies on this when it hands over its
// text.
ttoken::~ttoken() {
    delete file;
}

// Without a file the result is 0, the same value that unget_char() refuses to push back.
int ttoken::get_char() {
    return file ? file->get_char() : 0;
}

void ttoken::unget_char(int c) {
    if (file && c != 0) file->unget_char(c);
}

// ---- the reader -------------------------------------------------------------------------

parse_table::parse_table(tables *table_list) : list(table_list) {
    load_tables();
}

parse_table::~parse_table() {
    numbers.release();
    values_.clear();
}

void parse_table::load_tables() {
    use_tables(table_tables);
}

// Maps the nth table of the statement, counted from 1, to its record through numbers. Null means
// that n is out of range or the record is not a table; data() reads it as one DATA block too many.
table *parse_table::filled(int32_t n) const {
    if (!list || n < 1 || n > numbers.length()) return nullptr;
    return table_at(*list, numbers[n]);
}

// Reports an error at the reader's current place in the table file. It does not return: callers
// such as readsymbol() have no break or return after it and depend on the exception.
void parse_table::file_error(const char *message) {
    textlocator place;
    if (tokens.file) tokens.file->locate(place);
    // A file without a line (empty, or blank lines alone) ends where it would have begun.
    if (place.line < 1) {
        place.line = 1;
        place.column = 1;
    }
    Thrower::parse_error(place, message);
}

// Returns a file the caller owns, or null if load_file() reports failure. An error of the text
// layer is turned into a parse error at place, the position given by the caller, since no position
// in the table file is available yet. The file is deleted on each path that does not return it.
textfile *parse_table::open_file(const char *path, const textlocator &place) {
    traced trace("parse_table::open_file");
    auto *file = new textfile;
    file->name_in_errors();
    try {
        if (file->load_file(path, 10000)) return file;
    } catch (const rt_exception &e) {
        delete file;
        if (e.kind != rt_error && e.kind != rt_system) throw;
        char message[600];
        snprintf(message, sizeof message, "Unreadable TABLE File %s\n%s", path,
                 e.message ? e.message : "");
        Thrower::parse_error(place, message);
    }
    delete file;
    return nullptr;
}

// Takes ownership of text and frees the file read before. The counters are reset here because
// coord() and data() continue from whatever values they find. dependency is left alone: a nonzero
// entry there is a coordinate already named, which coord() must respect.
void parse_table::read_file(textfile *text) {
    traced trace("parse_table::read_file");
    delete tokens.file;
    tokens.file = text;
    tokens.error_code = 0;
    tokens.comment_depth = 0;
    tokens.pushed_back = false;
    block = 0;
    dimension = 0;
    count = read = 0;
    try {
        parse();
        // Each later DATA block checks the one before it, but nothing follows the last block, so
        // it is checked here.
        check_data();
    } catch (const rt_exception &e) {
        // Damaged files (lines beyond any string's length, unreadable blocks) end in errors
        // of the text layer; they are reported as the script's error at the file's place.
        if (e.kind != rt_error && e.kind != rt_system) throw;
        // An interrupt arrives as an ordinary error and is told apart by its message alone. It is
        // passed on so that stopping a run is not reported as a damaged file.
        if (e.message && std::strcmp(e.message, "INTERRUPT") == 0) throw;
        char message[600];
        snprintf(message, sizeof message, "Unreadable TABLE File %s\n%s", file_name.text,
                 e.message ? e.message : "");
        file_error(message);
    }
}

// Delivers the next token to the parser and leaves its value in slot index. Comments are skipped.
// Words are put in upper case, so DATA is recognised in any case, while quoted strings keep their
// spelling.
uint16_t parse_table::readsymbol(int32_t index) {
    value &v = values_[index];
    v.number = 0;
    v.integer = 0;
    for (;;) {
        int32_t kind = tokens.next();
        // The error is tested before the kind, and the code is cleared before throwing so that it
        // cannot be reported again for a later token.
        if (tokens.error_code != 0) {
            int32_t code = tokens.error_code;
            tokens.error_code = 0;
            switch (code) {
            case btoken::error_digits:
                file_error("Integer Overflow (>9 digits)");
            case btoken::error_string:
                file_error("Un-terminated String");
            case btoken::error_comment:
                file_error("Un-terminated Comment");
            default:
                file_error("Illegal Character");
            }
        }
        switch (kind) {
        case btoken::kind_end:
            return tsym_eof;
        case btoken::kind_comment:
            continue;
        case btoken::kind_word:
            tokens.token_text.upper();
            if (std::strcmp(tokens.token_text.text, "DATA") == 0) return tsym_data;
            v.text.copy(tokens.token_text);
            return tsym_identifier;
        case btoken::kind_integer:
            // As in a script: a whole number that a count can hold is an integer, a longer one
            // (nineteen digits may pass the largest signed 64-bit value) the float its digits
            // give.
            if (tokens.integer_value >= 0 && tokens.integer_value < 2147483648LL) {
                // Both fields are set, so the token serves as a point count through integer and as
                // a plain value through number. The largest integer is 2147483647; 2147483648
                // already becomes a float.
                v.integer = tokens.integer_value;
                v.number = static_cast<double>(tokens.integer_value);
                return tsym_integer;
            }
            // The cast to unsigned must come first. 9999999999999999999 held in a signed 64-bit
            // field reads as -8446744073709551617, and converting that directly would give a
            // negative value.
            v.number = static_cast<double>(static_cast<uint64_t>(tokens.integer_value));
            return tsym_float;
        case btoken::kind_real:
            v.number = tokens.real_value;
            return tsym_float;
        case btoken::kind_string:
            v.text.copy(tokens.string_text);
            return tsym_string;
        case btoken::kind_char:
            if (tokens.token_char == '+') return tsym_plus;
            if (tokens.token_char == '-') return tsym_minus;
            file_error("Illegal Character");
        default:
            file_error("Illegal Character");
        }
    }
}

void parse_table::rpterror(int32_t, int32_t, const uint16_t *, int32_t, int32_t) {
    file_error("Illegal Symbol");
}

void parse_table::grow_stack(int32_t new_capacity) {
    // One slot more than the capacity is kept so that new_capacity itself is a valid index. The
    // vector is never shrunk here.
    if (new_capacity + 1 > static_cast<int32_t>(values_.size())) values_.resize(new_capacity + 1);
}

void parse_table::delete_stack() {
    values_.clear();
}

void parse_table::copy_stack(int32_t to, int32_t from) {
    values_[to].number = values_[from].number;
    values_[to].integer = values_[from].integer;
    values_[to].text.copy(values_[from].text);
}

// Clears the numbers only; the text keeps its old content until another token or copy_stack()
// overwrites it.
void parse_table::reset_value(int32_t index) {
    values_[index].number = 0;
    values_[index].integer = 0;
}

// Runs the action of a grammar rule whose values start at slot first: v[0] belongs to the first
// symbol, v[1] to the second. A result is left in v[0], where the enclosing rule finds it. For "-"
// followed by 2.5, v[1].number is 2.5 and v[0].number becomes -2.5.
void parse_table::do_action(int32_t action, int32_t first, int32_t length_less_one) {
    value *v = &values_[first];
    switch (action) {
    case tact_coord:
        coord(v[0].text, v[1].integer);
        break;
    case tact_coordreal:
        coordreal(v[1].number);
        break;
    case tact_data:
        data();
        break;
    case tact_datareal:
        datareal(v[1].number);
        break;
    case tact_integer:
        v[0].number = static_cast<double>(v[0].integer);
        break;
    case tact_negate:
        v[0].number = -v[1].number;
        break;
    default:
        // A "+" before a number passes the number up.
        if (length_less_one == 1 && symbol_stack[first] == tsym_plus) v[0].number = v[1].number;
        break;
    }
}

// Checks the axis just finished, so it has to run before coord() or data() moves on. Surplus
// points are already refused in coordreal(), which leaves too few to be caught here: a count of 5
// followed by 4 values stops with read 4. With dimension 0 there is no axis to check yet.
void parse_table::check_block() {
    if (dimension > 0 && read != count) {
        char message[200];
        snprintf(message, sizeof message, "Wrong Number of Coordinate Points%s", repair_file);
        file_error(message);
    }
}

// A DATA block that ends before its grid is full leaves the rest of the table at 0: a file
// cut short would pass for a table whose values drop to nothing.
void parse_table::check_data() {
    // Before the first DATA block, given belongs to no grid. Afterwards it must reach the product
    // of the axis sizes: a 3 by 4 table needs 12 values. Surplus values are refused by datareal().
    if (block == 0) return;
    int64_t total = 1;
    for (int32_t k = 0; k < dimension; ++k)
        total *= size[k];
    if (given >= total) return;
    char message[300];
    snprintf(message, sizeof message, "Too few data points [%lld] of [%lld]%s",
             static_cast<long long>(given), static_cast<long long>(total), repair_file);
    file_error(message);
}

// Opens the next axis: closes the previous one, finds which quantity the name stands for and
// prepares for points values. A dependency already set for this axis takes precedence over the
// name in the file, which then may even be unknown.
void parse_table::coord(const bstring &name, int64_t points) {
    traced trace("tables::coord");
    check_block();
    if (dimension >= 3) file_error("Too Many Table Coordinates (at most 3)");
    // b is the zero-based slot of this axis, while dimension already counts it.
    int32_t b = dimension++;
    bstring upper(name);
    upper.upper();
    if (!scopes) file_error("NO NAME TABLE SELECTED.");
    int32_t code = 0;
    auto *entry = static_cast<idrec *>(scopes->find(upper, upper.hash()));
    // An entry of kind Null is treated like a name that was not found.
    if (entry && entry->kind != idkind::Null) {
        switch (entry->kind) {
        // One number holds three kinds of dependency: coordinates keep their code, variables are
        // shifted by 4 and parameters by 100. Variable 2 becomes 6 and parameter 3 becomes 103.
        // Zero is left to mean unnamed.
        case idkind::Coordinate:
            code = entry->code;
            break;
        case idkind::Variable:
            code = 4 + entry->code;
            break;
        case idkind::Parameter:
            code = 100 + entry->code;
            break;
        default:
            file_error("Unknown Dependency");
        }
    } else if (dependency[b] == 0 && problem && is_time_coordinate(upper)) {
        // A table of the time coordinate makes the problem time dependent.
        textlocator place;
        if (tokens.file) tokens.file->locate(place);
        if (problem->reader) rdexpr::set_timedep(*problem->reader, place);
        // 4 is the code of the time coordinate, given only if the problem is now marked time
        // dependent. Otherwise the code stays 0 and the name is reported as undefined below.
        if (problem->timedep) code = 4;
    }
    read = 0;
    count = static_cast<int32_t>(points);
    // Interpolation needs at least one interval, so a single point is refused as well as none.
    if (points <= 1) {
        char message[700];
        snprintf(message, sizeof message,
                 "Table <%s> Has NO DATA\nPlease EXIT Tervane and repair it.",
                 file_name.text ? file_name.text : "");
        file_error(message);
    }
    const bool named_here = dependency[b] == 0;
    if (named_here) dependency[b] = static_cast<uint16_t>(code);
    if (dependency[b] == 0) file_error("UNDEFINED NAME");
    // A table of one coordinate twice is read only along its diagonal: the rest of its
    // values could never be reached. (Coordinates the statement names are checked there.)
    for (int32_t k = 0; named_here && k < b; ++k)
        if (dependency[k] == dependency[b]) file_error("Duplicate Table Coordinate Name");
    size[b] = count;
    // The points are appended as they come: the count is only the file's claim.
    axis[b].resize(0, -1);
}

// Adds one point to the axis that coord() opened last. Each point must lie strictly above the one
// before it, because later steps divide by the interval widths.
void parse_table::coordreal(double x) {
    int32_t b = dimension - 1;
    if (++read > count) file_error("Too Many Coordinate Points");
    dvector &a = axis[b];
    a.append(x);
    if (read > 1) {
        double previous = a[read - 1];
        if (x == previous)
            file_error("Duplicate Coordinate Entry\nTervane cannot interpolate in a zero-width "
                       "interval.");
        if (x < previous) file_error("Table coordinates must be monotonic increasing.");
    }
}

void parse_table::data() {
    traced trace("tables::data");
    check_block();
    // Both checks must come before block, given and the grid are changed: check_block() closes the
    // last axis, and check_data() still needs the counts of the previous block.
    check_data();
    ++block;
    table *t = filled(block);
    if (!t)
        file_error("Too Many DATA Blocks\nThe statement names fewer tables than the file holds.");
    t->problem = problem;
    for (int32_t k = 0; k < 3; ++k)
        t->axes[k] = dependency[k];
    t->spline = spline;
    t->dimension = dimension;
    // at holds the 1-based grid position of the next value, and given restarts with it for
    // check_data().
    at[0] = at[1] = at[2] = 1;
    given = 0;
    int64_t total = 1;
    for (int32_t k = 0; k < dimension; ++k)
        total *= size[k];
    if (total > max_points) {
        char message[700];
        snprintf(message, sizeof message, "Table <%s> Is Too Large (%lld points)",
                 file_name.text ? file_name.text : "", static_cast<long long>(total));
        file_error(message);
    }
    // Spline values are collected in arrays of the reader, indexed by the first coordinate first,
    // as generate() passes them to the fit. A linear table stores them with the first coordinate
    // last.
    if (spline) {
        if (dimension == 1) {
            data1.resize(size[0], -1);
            data1.fill(0);
        } else if (dimension == 2) {
            data2.ResizeAll(size[0], size[1]);
            for (int32_t i = 1; i <= size[0]; ++i)
                data2[i].fill(0);
        } else {
            data3.Resize(size[0], -1);
            for (int32_t i = 1; i <= size[0]; ++i) {
                data3[i].ResizeAll(size[1], size[2]);
                for (int32_t j = 1; j <= size[1]; ++j)
                    data3[i][j].fill(0);
            }
        }
        return;
    }
    // A record that was filled before gives up its old interpolant. The pointer is cleared before
    // the allocation so that an exception there cannot leave it dangling.
    delete t->linear;
    t->linear = nullptr;
    auto *lin = new dlintab(simplex != 0);
    t->linear = lin;
    lin->dimension = dimension;
    // The axes are assigned rather than moved, because the next DATA block uses the same ones.
    lin->X.assign(axis[0]);
    if (dimension > 1) lin->Y.assign(axis[1]);
    if (dimension > 2) lin->Z.assign(axis[2]);
    lin->resize(size[0], size[1], size[2]);
}

// Stores one value; the first coordinate runs fastest. The position is carried over only when the
// next value arrives, so an exactly full grid raises no error. With sizes 2 and 3, the third value
// finds i = 3, wraps to i = 1 and goes to j = 2. A seventh value wraps to i = 1, j = 4, beyond the
// 3 rows, and is refused.
void parse_table::datareal(double x) {
    int32_t &i = at[0], &j = at[1], &k = at[2];
    bool over = false;
    if (i > size[0]) {
        if (dimension == 1) {
            over = true;
        } else {
            i = 1;
            ++j;
            if (j > size[1]) {
                if (dimension == 2) {
                    over = true;
                } else {
                    j = 1;
                    ++k;
                    if (k > size[2]) over = true;
                }
            }
        }
    }
    if (over) {
        char message[300];
        if (dimension == 1)
            snprintf(message, sizeof message, "Too many data points [%d] of [%d]%s", i, size[0],
                     repair_file);
        else if (dimension == 2)
            snprintf(message, sizeof message, "Too many data points [%d][%d] of [%d][%d]%s", j, i,
                     size[1], size[0], repair_file);
        else
            snprintf(message, sizeof message, "Too many data points [%d][%d][%d] of [%d][%d][%d]%s",
                     k, j, i, size[2], size[1], size[0], repair_file);
        file_error(message);
    }
    table *t = filled(block);
    if (spline) {
        if (dimension == 1)
            data1[i] = x;
        else if (dimension == 2)
            data2[i][j] = x;
        else
            data3[i][j][k] = x;
    } else {
        dlintab &lin = *t->linear;
        if (dimension == 1)
            lin.F1[i] = x;
        else if (dimension == 2)
            lin.F2[j][i] = x;
        else
            lin.F3[k][j][i] = x;
    }
    ++i;
    ++given;
}

// ---- modifiers --------------------------------------------------------------------------

namespace {

// A factor between 1 and 2 steps past the target to speed up convergence. With u = 1 and target =
// 2 the update gives -0.8 * 1 + 1.8 * 2 = 2.8, a squared change of 3.24.
constexpr double relax_factor = 1.8;
// Reaching this limit is not an error: the values of the last sweep are kept.
constexpr int32_t max_sweeps = 1000;

// Integral of f over x by trapezoids, exact for the piecewise linear table; fewer than two points
// give 0.
double trapezoid(const dvector &x, const dvector &f) {
    double sum = 0;
    for (int32_t i = 2; i <= x.length(); ++i)
        sum += 0.5 * (f[i] + f[i - 1]) * (x[i] - x[i - 1]);
    return sum;
}

// One over-relaxed update; returns the squared change.
double relax(double &u, double target) {
    double updated = (1 - relax_factor) * u + relax_factor * target;
    double change = updated - u;
    u = updated;
    return change * change;
}

} // namespace

// Smooths by solving u - length² u'' = d, where d is the original data, with differences for
// unequal intervals. Sweeps update u in place and use new neighbours at once. With unit spacing
// and length 1 the target is (d + left + right) / 3. A larger length smooths more, and length 0
// leaves the data as they are.
void parse_table::relax1d(table &t, double length) {
    traced trace("tables::relax1d");
    dlintab &lin = *t.linear;
    const dvector &x = lin.X;
    dvector d;
    // The equation refers to the original values throughout, so they are copied before u
    // overwrites them.
    d.assign(lin.F1);
    dvector &u = lin.F1;
    int32_t n = x.length();
    double norm = 0;
    for (int32_t i = 1; i <= n; ++i)
        norm += d[i] * d[i];
    double s = 2 * length * length;
    // Data that are all zero are their own solution; skipping them also avoids dividing by a zero
    // norm below.
    for (int32_t sweep = 0; norm > 0 && sweep < max_sweeps; ++sweep) {
        double changes = 0;
        // The two end points are never updated and keep their data values.
        for (int32_t i = 2; i <= n - 1; ++i) {
            double h1 = x[i] - x[i - 1], h2 = x[i + 1] - x[i];
            double e = h1 * h2 * (h1 + h2);
            double target = (e * d[i] + s * (h1 * u[i + 1] + h2 * u[i - 1])) / (e + s * (h1 + h2));
            changes += relax(u[i], target);
        }
        if (std::sqrt(changes / norm) < 1e-6) break;
    }
}

// The two-dimensional form of relax1d(): u - length² (u_xx + u_yy) = d, with rows j along y and
// columns k along x. Edges are smoothed only along their own direction, and the four corners keep
// their data.
void parse_table::relax2d(table &t, double length) {
    traced trace("tables::relax2d");
    dlintab &lin = *t.linear;
    const dvector &x = lin.X;
    const dvector &y = lin.Y;
    int32_t nx = x.length(), ny = y.length();
    dvector2 d;
    d.ResizeAll(ny, nx);
    for (int32_t j = 1; j <= ny; ++j)
        d[j].assign(lin.F2[j]);
    dvector2 &u = lin.F2;
    double norm = 0;
    for (int32_t j = 1; j <= ny; ++j)
        for (int32_t k = 1; k <= nx; ++k)
            norm += d[j][k] * d[j][k];
    double s = 2 * length * length;
    // Relaxes the inner points of one row along x alone and returns the sum of squared changes. It
    // serves the first and last rows, which lack a neighbour on one side in y.
    auto along_x = [&](int32_t j) {
        double changes = 0;
        for (int32_t k = 2; k <= nx - 1; ++k) {
            double h1 = x[k] - x[k - 1], h2 = x[k + 1] - x[k];
            double e = h1 * h2 * (h1 + h2);
            double target =
                (e * d[j][k] + s * (h1 * u[j][k + 1] + h2 * u[j][k - 1])) / (e + s * (h1 + h2));
            changes += relax(u[j][k], target);
        }
        return changes;
    };
    for (int32_t sweep = 0; norm > 0 && sweep < max_sweeps; ++sweep) {
        double changes = along_x(1);
        for (int32_t j = 2; j <= ny - 1; ++j) {
            double g1 = y[j] - y[j - 1], g2 = y[j + 1] - y[j];
            double e = g1 * g2 * (g1 + g2);
            for (int32_t k = 1; k <= nx; ++k) {
                // The left and right edges lack a neighbour in x, so they are relaxed along y
                // alone.
                if (k == 1 || k == nx) {
                    double target = (e * d[j][k] + s * (g1 * u[j + 1][k] + g2 * u[j - 1][k])) /
                                    (e + s * (g1 + g2));
                    changes += relax(u[j][k], target);
                    continue;
                }
                double h1 = x[k] - x[k - 1], h2 = x[k + 1] - x[k];
                double l = h1 * h2 * (h1 + h2);
                // Both directions are brought to the common denominator e * l. With unit spacing
                // and length 1 this reduces to the data value plus the four neighbours, divided by
                // 5.
                double target =
                    (e * l * d[j][k] + s * (e * (h1 * u[j][k + 1] + h2 * u[j][k - 1]) +
                                            l * (g1 * u[j + 1][k] + g2 * u[j - 1][k]))) /
                    (e * l + s * (e * (h1 + h2) + l * (g1 + g2)));
                changes += relax(u[j][k], target);
            }
        }
        // With a single row, the first and last rows are the same and must not be relaxed twice in
        // a sweep.
        if (ny > 1) changes += along_x(ny);
        if (std::sqrt(changes / norm) < 1e-6) break;
    }
    d.Release(true);
}

// Smooths the linear tables of the statement in place, so a second call smooths the already
// smoothed values.
void parse_table::smooth(double length) {
    traced trace("tables::smooth");
    for (int32_t n = 1; n <= numbers.length(); ++n) {
        table *t = filled(n);
        if (!t) continue;
        if (t->spline) file_error("Spline Table smoothing is not implemented.");
        if (t->dimension == 3) file_error("3D Table smoothing is not implemented.");
        if (!t->linear) continue;
        if (t->dimension == 1) {
            // The copy serves only the debug line, which compares the integral before and after
            // smoothing.
            dvector original;
            original.assign(t->linear->F1);
            relax1d(*t, length);
            FILE *debug = current_context()->debug;
            if (debug)
                fprintf(debug, "SMOOTHED TABLE %d INTEGRAL=%g DATA INTEGRAL=%g\n", n,
                        trapezoid(t->linear->X, t->linear->F1), trapezoid(t->linear->X, original));
        } else if (t->dimension == 2) {
            relax2d(*t, length);
        }
    }
}

// Turns a linear table into steps joined by short ramps. width is the fraction of an interval a
// ramp may take, and must lie strictly between 0 and 1 for the points to stay strictly increasing.
// With x = 1, 2, 3, f = 10, 20, 30 and width 0.2, the points become (1, 10), (1.9, 10), (2.1, 20),
// (2.9, 20), (3.1, 30): n points give 2n - 1.
void parse_table::block_table(double width) {
    traced trace("tables::block_table");
    for (int32_t n = 1; n <= numbers.length(); ++n) {
        table *t = filled(n);
        if (!t) continue;
        if (t->spline) Thrower::parse_error(where, "Cannot BLOCK Spline Tables");
        if (t->dimension > 1) Thrower::parse_error(where, "Only 1D Tables can be BLOCKed");
        if (!t->linear) continue;
        dlintab &lin = *t->linear;
        const dvector &x = lin.X;
        const dvector &f = lin.F1;
        int32_t count_in = x.length();
        if (count_in < 2) continue;
        double h = width / 2;
        dvector nx, nf;
        nx.create(0, 2 * count_in);
        nf.create(0, 2 * count_in);
        nx.append(x[1]);
        nf.append(f[1]);
        for (int32_t i = 2; i <= count_in - 1; ++i) {
            // The narrower neighbouring interval sets the half width, so the ramp is centred on
            // x[i] and cannot run into the next one.
            double c = h * std::min(x[i + 1] - x[i], x[i] - x[i - 1]);
            nx.append(x[i] - c);
            nf.append(f[i - 1]);
            nx.append(x[i] + c);
            nf.append(f[i]);
        }
        // The last point has one neighbour only. Its ramp ends beyond the original axis, where the
        // last value is reached.
        double c = h * (x[count_in] - x[count_in - 1]);
        nx.append(x[count_in] - c);
        nf.append(f[count_in - 1]);
        nx.append(x[count_in] + c);
        nf.append(f[count_in]);
        // x and f refer to these same arrays, so they may be replaced only after the loop has read
        // them.
        lin.X.move(nx);
        lin.F1.move(nf);
        // The remembered positions belong to the old axis and would point to the wrong intervals
        // of the new one.
        lin.last_ix = lin.hint_x = 0;
    }
}

// Fits the splines from the axes and values held by the reader, so it has to run after read_file()
// and before those arrays are filled again. An earlier fit is freed first.
void parse_table::generate() {
    traced trace("tables::generate");
    for (int32_t n = 1; n <= numbers.length(); ++n) {
        table *t = filled(n);
        if (!t) continue;
        if (t->dimension == 1) {
            delete t->curve;
            t->curve = new dNurbCurve;
            t->curve->fit_values(axis[0], data1, 3, 0);
        } else if (t->dimension == 2) {
            delete t->surface;
            t->surface = new dNurbSurf;
            dnurbsurf::surfit(*t->surface, axis[0], axis[1], data2, 3, 0);
        } else {
            // data() accepts a three-dimensional spline grid; it is refused only here.
            Thrower::parse_error_unplaced("3D Spline Tables are not supported");
        }
    }
}
