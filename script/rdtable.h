#pragma once
#include <cstdint>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/mutex.h"
#include "baselib/text/btoken.h"
#include "baselib/text/bstring.h"
#include "baselib/text/parser.h"
#include "baselib/text/textlocator.h"
#include "expr/records/paramtable.h"

class pderec;
class displaytable;
class textfile;
class dlintab;
class dNurbCurve;
class dNurbSurf;

// One table function of a script: read from a TABLE data file or tabulated from an
// expression. The axis codes of the base record (`axes`) say what each coordinate stands for:
// 1-3 a spatial coordinate, 4 time, 4 + n the n-th variable, 100 + n the n-th parameter.
struct table : public tablerec {
    uint16_t index = 0; // the record's number in the problem's list
    uint8_t spline = 0; // fitted by a NURBS curve or surface, not interpolated linearly
    int32_t dimension = 0;
    bstring name; // the file name as the script gave it; "Internal" for tabulated tables
    dlintab *linear = nullptr;
    dNurbCurve *curve = nullptr;
    dNurbSurf *surface = nullptr;
    pderec *problem = nullptr;
    Mutex lock; // lookups move the tables' search hints

    table() = default;
    ~table() override;
    bool lookup_view(tableview &view) const override;
};

// Appends a new record to the list and returns it (its index set).
table *new_table(tables &list, const char *name, pderec *problem, uint8_t spline);
// The record numbered i when it is a table of this kind, else null.
table *table_at(const tables &list, int32_t i);

// The tokenizer of TABLE data files: a text file's characters, the script language's quotes
// and comments, numbers that may start with a point.
class ttoken : public btoken {
public:
    textfile *file = nullptr; // owned: closed and deleted with the tokenizer

    ttoken();
    ~ttoken() override;
    int get_char() override;
    void unget_char(int c) override;
};

// The reader of one TABLE data file: one to three coordinate blocks, then DATA blocks that
// fill the tables of the statement in turn. Every error is a script error at the file's
// current position (or, for what concerns the statement, at the TABLE word).
class parse_table : public parser {
public:
    // Most values one table may hold: a file of a few numbers must not make the reader ask
    // for memory beyond reason.
    static constexpr int64_t max_points = int64_t(1) << 26;

    pderec *problem = nullptr;
    tables *list = nullptr;
    displaytable *scopes = nullptr; // where coordinate names are looked up
    nvector numbers;                // the tables this file fills, in order
    int32_t block = 0;              // DATA blocks read
    ttoken tokens;
    bstring file_name; // as the script gave it
    uint8_t spline = 0;
    uint8_t simplex = 0;
    uint16_t dependency[3] = {0, 0, 0};
    int32_t dimension = 0;
    int32_t count = 0; // announced by the current coordinate block
    int32_t read = 0;  // points read in it
    int32_t size[3] = {0, 0, 0};
    int32_t at[3] = {1, 1, 1}; // the next data value's indices
    int64_t given = 0;         // data values read in the current DATA block
    dvector axis[3];
    // Spline tables: the data, first coordinate first.
    dvector data1;
    dvector2 data2;
    dvector3 data3;
    textlocator where; // the TABLE word in the script

    explicit parse_table(tables *table_list);
    ~parse_table() override;

    // A new text file loaded from the path (a window of 10000 lines); null when the file
    // cannot be opened. A file that opens but cannot be read as text is a script error at the
    // given place that names the file.
    static textfile *open_file(const char *path, const textlocator &place);
    // Takes over the text file (loaded) and reads it, filling the tables of `numbers`.
    void read_file(textfile *text);
    // The record that DATA block n fills (from 1).
    table *filled(int32_t n) const;

    // Modifiers applied to every table the file filled.
    void smooth(double length);
    void block_table(double width);
    void generate();

    // Driver operations.
    uint16_t readsymbol(int32_t index) override;
    void rpterror(int32_t state, int32_t symbol, const uint16_t *entries, int32_t n,
                  int32_t last) override;
    int32_t stack_increment() override { return 50; }
    void grow_stack(int32_t new_capacity) override;
    void delete_stack() override;
    void copy_stack(int32_t to, int32_t from) override;
    void reset_value(int32_t index) override;
    void do_action(int32_t action, int32_t first, int32_t length_less_one) override;
    void load_tables() override;

    [[noreturn]] void file_error(const char *message);

private:
    struct value {
        double number = 0;
        int64_t integer = 0;
        bstring text;
    };
    std::vector<value> values_;

    // Whether the name is the problem's time coordinate (a dependency on time).
    bool is_time_coordinate(const bstring &name) const;
    void coord(const bstring &name, int64_t points);
    void coordreal(double x);
    void data();
    void datareal(double x);
    void check_block();
    void check_data();
    void relax1d(table &t, double length);
    void relax2d(table &t, double length);
};
