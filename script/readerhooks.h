#pragma once
#include <cstdint>

class bstring;
class bstringvector;
class displaytable;
class pderec;
struct ranfstate;
struct selectrec;
struct problem_fields;
struct textlocator;

// What the script reader needs of its problem record, which run control owns above this
// folder. Run control registers these once; a reader without them (or without a problem
// record) keeps a scope stack of its own, takes the script's folder from its name, and reads
// stage 1 with no parameter values.
struct reader_hooks {
    // The problem's scope stack.
    displaytable *(*scopes)(pderec *problem) = nullptr;
    // The script's folder, with its trailing separator ("" for none).
    const char *(*folder)(pderec *problem) = nullptr;
    // The current stage, from 1.
    int32_t (*stage)(pderec *problem) = nullptr;
    // The problem's coded-text flag.
    void (*set_coded)(pderec *problem, bool coded) = nullptr;
    // Marks the domain as depending on the stage (the next stage parses the script again).
    void (*stage_dependent)(pderec *problem) = nullptr;
    // The value of a parameter's definition (the parameter table's entry `index`, its first
    // variant) at the evaluator's current point; false when it cannot be evaluated.
    bool (*param_value)(pderec *problem, int32_t index, double *value) = nullptr;
    // Asks the application to save an editor page that holds the file modified.
    void (*save_modified)(const char *path) = nullptr;
    // The eigenvalue mode count (SELECT MODES); variables become eigenvector leaves when
    // it is above 0.
    int32_t (*modes)(pderec *problem) = nullptr;
    // Whether the problem is time dependent.
    bool (*time_dependent)(pderec *problem) = nullptr;
    // The name of a variable by its number (1..), owned by the problem; null when unknown.
    bstring *(*variable_name)(pderec *problem, int32_t number) = nullptr;
    // Makes the problem time dependent at the first use of the time coordinate (script
    // errors at the given place when it cannot be).
    void (*set_timedep)(pderec *problem, const textlocator &where) = nullptr;
    // The SELECT settings of the problem.
    selectrec *(*select)(pderec *problem) = nullptr;
    // The alias of an axis (0 X, 1 Y, 2 Z, 3 T).
    bstring *(*alias)(pderec *problem, int32_t axis) = nullptr;
    // The names of the script's companion files that the run thread removes when it ends.
    bstringvector *(*delete_list)(pderec *problem) = nullptr;
    // The stage count (STAGES).
    void (*set_stage_count)(pderec *problem, int32_t count) = nullptr;
    // Marks the run as an eigenvalue run or not (MODES).
    void (*set_eigen)(pderec *problem, bool eigen) = nullptr;
    // The worker-thread count of the run thread (THREADS).
    void (*set_threads)(pderec *problem, int32_t count) = nullptr;
    // The run thread's random generator (RANDOM_SEED reseeds it).
    ranfstate *(*random)(pderec *problem) = nullptr;
    // The plot text sizes, and the plot font by number (from 0) or by name (TEXTSIZE, FONT).
    void (*set_textsize)(pderec *problem, int32_t size, int32_t size2) = nullptr;
    void (*set_font)(pderec *problem, int32_t font) = nullptr;
    void (*set_font_named)(pderec *problem, const char *name) = nullptr;
    // Points the fields that the declaring sections write (script/rdvars.h) at the record;
    // those left null stay with the reader.
    void (*fields)(pderec *problem, problem_fields &fields) = nullptr;
    // True once per user (the answer is kept in the preferences): the script that says SCALAR
    // VARIABLES is to be told that they are now called GLOBAL VARIABLES. The record may be null.
    bool (*scalar_notice)(pderec *problem) = nullptr;
    // The problem's start and end time (STARTTIME and ENDTIME read them at their first use).
    void (*time_range)(pderec *problem, double *start, double *end) = nullptr;
};

void set_reader_hooks(const reader_hooks &hooks);
const reader_hooks &get_reader_hooks();
