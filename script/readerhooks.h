#pragma once
#include <cstdint>

class bstring;
class displaytable;
class pderec;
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
};

void set_reader_hooks(const reader_hooks &hooks);
const reader_hooks &get_reader_hooks();
