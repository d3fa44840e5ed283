/*
 * Pairs each locator with the element of the same number and points the four evaluators at a
 * problem, either through its record or through its data view.
 */
#include "expr/evaluation/trvntls.h"

#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/problemdata.h"

void trvnTLS::setup(problem_view *problem_record) {
    problem = problem_record;
    for (int32_t k = 0; k < 4; ++k) {
        evaluators[k].bind_problem(problem_record);
        locators[k].set_element(elements[k]);
    }
}

void trvnTLS::setup_data(problemdata &view) {
    problem = view.problem;
    for (int32_t k = 0; k < 4; ++k) {
        evaluators[k].bind_data(view);
        locators[k].set_element(elements[k]);
    }
}

trvnTLS *trvnTLS::current() {
    return current_context()->tls;
}

trvnTLS *trvnTLS::create() {
    return new trvnTLS;
}

void trvnTLS::bind(trvnTLS *record, problem_view *problem_record) {
    // A null record is passed over, so binding needs no test by the caller.
    if (record) record->setup(problem_record);
}

void trvnTLS::destroy(trvnTLS *record) {
    delete record;
}
