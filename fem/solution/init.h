#pragma once

class pderec;
class dvector2;

// The solution before the solver starts: the initial values at the mesh nodes (refining the
// mesh of a time-dependent problem until they are resolved, and smoothing them), or the
// starting vectors of an eigenvalue run. Later stages keep the previous stage's solution
// unless STAGEGRID or REINITIALIZE asks otherwise.
namespace init {

// The initial values of the stage at time t, into the solution record (bind_solution).
void initial_val(pderec *problem, double time);
// The script's initial values at the nodes into values: each node the mean over the cells
// around it where the variable is active; moving-mesh coordinates the node positions.
void init_ss(pderec *problem, dvector2 &values, double time);
// Smooths the time-dependent variables' values over the smoothing length.
void smoothinit(pderec *problem, dvector2 &values, double time);
// The subspace vectors and eigenvalue estimates of an eigenvalue run.
void init_eigen(pderec *problem);

} // namespace init
