#pragma once
#include <cstdint>

#include "baselib/containers/nvector.h"

class dvector2;
class pderec;

// What the time stepper's files share.
namespace timsolve_detail {

// The equation sets: one per group of the script's equations (THEN opens the next), or one
// with every variable when the script names none.
int32_t equation_sets(const pderec &p);
void equation_set(const pderec &p, int32_t e, nvector &out);
// TERRLIM as the evaluator left it (ERRLIM when unset).
double terrlim(const pderec &p);
// The smallest step that moves time t forward: the spacing of doubles just above t. Far from 0
// a smaller step rounds to a whole spacing or back to t itself (at 1e10, below 1.9e-6), and a
// step of 0 has no time derivative to solve for.
double least_step(double t);
// Brings every FIT and integral record up to date with the values at the time, so that the
// workers of the assembly read cached results; the running time extremes are left out.
void validate_all_fits(pderec &p, dvector2 &values, double time);
// The records of a step attempt: those that read the variables or the time are computed again
// with the attempt's values at its time, whatever a plot or an earlier attempt left in them;
// the running time extremes are left as the last accepted step left them.
void step_fits(pderec &p, dvector2 &values, double time);
// Feeds the running time extremes (TIMEMIN, TIMEMAX) the values of an accepted step.
void keep_time_extremes(pderec &p, dvector2 &values, double time);
// Marks records stale (a variable 0: all of the level).
void invalidate_fits(pderec &p, int32_t level, int32_t variable);

// to = from, value by value; to keeps its items' capacities (the mesh's linked vectors).
void copy_set(dvector2 &to, const dvector2 &from);
bool all_finite(const dvector2 &set);
// Writes the value into a status line (0: none).
void show_real(pderec &p, int32_t line, double value);
// The coupling measure back to one identity per cell of the mesh.
void reset_coupling(pderec &p);
// The time-integral records as a list for the fitting.
nvector time_integral_list(const pderec &p);

} // namespace timsolve_detail
