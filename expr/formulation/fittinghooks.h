#pragma once
#include <cstdint>

class pderec;
class nvector;
class fitrec;
class constraintrec;

// The services of the solution layer's FIT code that the formulation calls while it builds,
// registered by that layer. An entry left unset does nothing: the records keep what the
// reader gave them.
struct fitting_hooks {
    // Adds to the list every global record that the listed records use, until closed.
    void (*fit_closure)(pderec *problem, nvector &list) = nullptr;
    // Refuses implicit variable dependences in time integrals (a script error).
    void (*notints)(pderec *problem, const nvector &list) = nullptr;
    // Sizes and fills a constraint's bit sets with the global records its expression uses.
    void (*map_constraint_fits)(constraintrec &record) = nullptr;
    // Sets a record's compartment set from its region, surface or boundary selectors.
    void (*map_fit_regions)(fitrec &record, int32_t op) = nullptr;
    void (*map_fit_faces)(fitrec &record, int32_t op) = nullptr;
    void (*map_fit_boundaries)(fitrec &record, int32_t op) = nullptr;
    // Prepares the problem's FIT trees before the records are built.
    void (*make_fitrees)(pderec *problem) = nullptr;
};
void set_fitting_hooks(const fitting_hooks &hooks);
const fitting_hooks &current_fitting_hooks();
