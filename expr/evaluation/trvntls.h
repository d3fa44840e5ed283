#pragma once
#include "baselib/containers/lvector.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/evaluator.h"

class pderec;
class bstringvector;

// The solver record of a thread: run control makes one at the start of each solver thread and
// each pool worker and hangs it on the thread's context. Evaluator k works with element k and
// locator k; the fourth set serves EVAL at another point.
struct trvnTLS {
    pderec *problem = nullptr;
    pderec *other_problem = nullptr;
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
    void setup(pderec *problem_record);
    // The same with the problem's view given directly.
    void setup_data(problemdata &view);
    // The calling thread's record, or null.
    static trvnTLS *current();

    // The three entries run control's solver-record hooks take: a new record, binding it to
    // a run, and deleting it (on the thread that made it: it counts its storage there).
    static trvnTLS *create();
    static void bind(trvnTLS *record, pderec *problem_record);
    static void destroy(trvnTLS *record);
};
