#pragma once
#include <cstdint>
#include <vector>

#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "expr/rewriting/metric.h"
#include "expr/records/paramtable.h"
#include "script/pdeactions.h"

class idrec;
class parse_pde;
class SYMtable;
class tree;
struct parsevalue;

// The grammar actions of the declaring sections: VARIABLES (rdvars.cpp), TITLE, DEFINITIONS
// and STAGED lists (rddefs.cpp), ARRAY and MATRIX definitions (rdarrays.cpp).
extern const pde_handlerrec rdvars_handlers[];
extern const int32_t rdvars_handler_count;
extern const pde_handlerrec rddefs_handlers[];
extern const int32_t rddefs_handler_count;
extern const pde_handlerrec rdarrays_handlers[];
extern const int32_t rdarrays_handler_count;

// Values of parse_pde::section: which declaring section is being read.
namespace sections {
enum : int32_t {
    none = 0,
    select = 1,
    definitions = 2,
    variables = 3,
    global_variables = 4,
    equations = 5,
    later_equations = 6,
    final_equations = 7,
    constraints = 9,
    initial_values = 10,
    initial_equations = 11,
    boundaries = 12,
};
} // namespace sections

// One declared variable.
struct variablerec {
    bstring name;
    idrec *entry = nullptr; // lent
    textlocator where;
    uint8_t time_derivative = 0;
    uint8_t global = 0;
    uint8_t simplex = 0;
    uint8_t has_equation = 0;
    int32_t moving_coordinate = 0; // axis 1-3 that the variable moves
    textlocator move_where;        // the MOVE that declares it
    uint8_t velocity_bc = 0;       // a boundary gives the moving variable a VELOCITY
    int32_t div_grad = 0;
    int32_t component = 0; // 1-3 within a vector variable
    double threshold = 0;
    double error_weight = 1.0;
};

// The problem's variables, numbered from 1; the list owns its records.
class variablevector {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    variablerec **items = nullptr; // capacity + 1 slots, slot 0 unused

    variablevector() = default;
    ~variablevector() { release(); }
    variablevector(const variablevector &) = delete;
    variablevector &operator=(const variablevector &) = delete;

    int32_t new_variable(idrec *entry, const textlocator &where, bool global);
    variablerec *at(int32_t i) const { return i >= 1 && i <= count ? items[i] : nullptr; }
    void release();
};

// The fields of the problem record that the declaring sections write: the record's own when
// the reader has one; without one they point at the reader's own copy, so that a reader
// without a problem record works alike.
struct problem_fields {
    int32_t *dimension = nullptr;
    int32_t *field_vars = nullptr;
    int32_t *global_vars = nullptr;
    int32_t *stage_count = nullptr;
    uint8_t *timedep = nullptr;
    bstring *title = nullptr;
    bstringvector *var_names = nullptr;
    bstringvector *coord_names = nullptr;
    metricrec *metric = nullptr;
};

// What the declaring sections keep beside the problem record's fields: the variable list and
// the facts no other record holds yet, the reader's own parameter table and coordinate
// system for a problem that has none, and the state of the statement being read.
struct declared_state {
    static constexpr int32_t max_args = 8; // formal arguments of a user function

    variablevector variables;
    int32_t shortest_staged = 0;
    std::vector<int32_t> undefined; // declared parameters without a definition
    textlocator last_variable;
    int16_t coordinate_vars[4] = {}; // by axis: the variable that moves it
    uint8_t moving = 0;
    uint8_t simplex = 0;
    // The time range is complete (the TIME statement sets it); ERROR appears in the script.
    uint8_t range_complete = 0;
    uint8_t error_used = 0;

    int32_t staged_count = 0;
    tree *staged_last = nullptr; // lent: the parameter table holds it
    int32_t arg_count = 0;
    idrec *args[max_args + 1] = {};
    int32_t declared_rows = 0; // array length or matrix rows
    int32_t declared_columns = 0;
    uint8_t declared_const = 0;
    // A tabulated array (1) or matrix (1 rows, 2 columns): the names the ranges stand for and
    // their points as constant trees.
    idrec *tabulated[3] = {};
    treevector tab_points[3];

    problem_fields own;
    int32_t own_dimension = 0, own_field = 0, own_global = 0, own_stages = 0;
    uint8_t own_timedep = 0;
    bstring own_title;
    bstringvector own_var_names, own_coord_names;
    metricrec own_metric;
    paramtable own_params;
};

// The reader's declared state (made on first use) and its release with the reader.
declared_state &declared_of(parse_pde &r);
void release_declared_state(parse_pde &r);

namespace rdexpr {
// The problem's fields as the declaring sections write them.
problem_fields fields_of(parse_pde &r);
// A point with a coordinate the problem has no axis for, which would be dropped without a
// word, is refused at the point: "Geometry is not 2D" or "Geometry is not 3D".
void check_point_axes(parse_pde &r, const parsevalue &point);
// The problem's parameter table (the reader's own when the problem has none).
paramtable &params_of(parse_pde &r);
// The next variable for the value's entry; returns its number.
int32_t newvar(parse_pde &r, parsevalue &value, const textlocator &where);
// Makes sure the coordinate system exists, and fixes the stage count when it is still open.
void build_coords(parse_pde &r);
// Stores a coordinate name (axis 1-7) from a string or a name value.
void set_coordname(parse_pde &r, uint8_t axis, parsevalue &value);
// name[index] of a variable array: the element's entry (also left in the value), null when
// the name is no variable array.
idrec *indexed_var(parse_pde &r, parsevalue &name, parsevalue &index);
// Makes the problem time dependent at the first use of the time coordinate.
void set_timedep(parse_pde &r, const textlocator &where);
// The entry a declaration works on: the one of that name in the scopes (from the innermost
// down to `lowest`), else the scanner's; left in the value. A name read ahead may have been
// looked up before an earlier declaration of it entered the scopes.
idrec *declared_entry(parse_pde &r, parsevalue &name, int32_t lowest = 1);
// Enters the entry into the scope, once; another entry of that name there is "Name has
// already been defined" at the place given.
void enter(SYMtable *scope, idrec *entry, const textlocator &where);
// "Undefined Name: %s\n" at the place given.
[[noreturn]] void undefined_name(const idrec *entry, const textlocator &where);
} // namespace rdexpr
