#pragma once
#include <cstdint>

class displaytable;
class pderec;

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
};

void set_reader_hooks(const reader_hooks &hooks);
const reader_hooks &get_reader_hooks();
