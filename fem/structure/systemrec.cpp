/*
 * Makes a problem's system record the first time it is asked for and returns the same one
 * afterwards. Each record adds its own size, without its arrays, to the current thread's byte
 * total.
 */
#include "fem/structure/systemrec.h"

#include "baselib/runtime/threadcontext.h"
#include "problem/pderec.h"

systemrec::systemrec() {
    counted_ = sizeof(systemrec);
    current_context()->bytes_in_use += counted_;
}

systemrec::~systemrec() {
    current_context()->bytes_in_use -= counted_;
}

systemrec &system_of(pderec &problem) {
    if (!problem.linear) {
        systemrec *made = new systemrec();
        for (cmatrix *m : {&made->node_graph, &made->precon, &made->step_matrix, &made->jacobian,
                           &made->time_jacobian, &made->fit_mass})
            m->owner = &problem;
        problem.linear.reset(made);
    }
    return *problem.linear;
}
