#pragma once
#include "baselib/containers/lvector.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/evaluator.h"

class problem_view;
class bstringvector;

// The solver record of a thread: run control makes one at the start of each solver thread and
// each pool worker and hangs it on the thread's context. Evaluator k works with element k and
// locator k; the fourth set serves EVAL at another point.
struct trvnTLS {
    problem_view *problem = nullptr;
    problem_view *other_problem = nullptr;
    void *problem_part = nullptr;       // one record inside the bound problem
    bstringvector *var_names = nullptr; // the bound problem's variable names
    evaluator evaluators[4];
    element elements[4];
    locator locators[4];
    lvector work[3];

    trvnTLS() = default;
    ~trvnTLS() = default;
    trvnTLS(const trvnTLS &) = delete;
    trvnTLS &operator=(const trvnTLS &) = delete;

    // Binds the four evaluators to a run and each locator to its element.
    void setup(problem_view *problem_record);
    // The same with the problem's view given directly.
    void setup_data(problemdata &view);
    // The calling thread's record, or null.
    static trvnTLS *current();

    // A new record, its binding to a run, and its deletion (on the thread that made it: it
    // counts its storage there), as the solver threads and their workers call them.
    static trvnTLS *create();
    static void bind(trvnTLS *record, problem_view *problem_record);
    static void destroy(trvnTLS *record);
};
