#include "fem/solution/init.h"

#include "baselib/containers/dvector2.h"
#include "problem/pderec.h"

// First cut of the interface: the bodies follow.
void init::initial_val(pderec *, double) {}
void init::init_ss(pderec *, dvector2 &, double) {}
void init::smoothinit(pderec *, dvector2 &, double) {}
void init::init_eigen(pderec *) {}
