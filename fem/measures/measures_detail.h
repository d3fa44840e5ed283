#pragma once
// What the error measures share: their work packets and the settings they read. Internal to
// fem/measures.
#include <cstdint>

class compmesh;
class dvector;
class dvector2;
class pderec;
class measurerec;

// The packet of one coupling-measure dispatch.
struct MeasurePacket {
    pderec *problem;    // lent
    dvector2 *solution; // per variable block, lent
    double time;
};

// The packet of one spatial-measure dispatch. Each worker writes the entries of its own
// cells only; the mean cell size is summed afterwards in cell order, so that every worker
// count gives the same bits.
struct ZgalerkinPacket {
    pderec *problem;    // lent
    dvector2 *solution; // lent
    dvector *errors;    // per cell and field variable: (change / range)^2
    dvector *sizes;     // per cell: |cell measure|
    double factor;      // multiplies the source of steady variables
};

namespace measures_detail {

// The p of the error norms: 2 to the power ENORM (4 unless the script sets it).
int32_t norm_power(const pderec &p);
// The spatial error limit XERRLIM as the evaluator left it (ERRLIM when unset).
double spatial_limit(const pderec &p);
// The error basis that tests the residual of a cell of the mesh: by dimension and order.
uint8_t error_selector(const compmesh &m);
// The coupling tensor shaped for the cells and field variables: a new shape starts every
// slice as the identity, growth adds identity slices and keeps the others. Its parts follow
// its shape, new slices made of a space part that is the slice's square and no time part.
void fit_coupling(measurerec &rec, int32_t cells, int32_t fields);
// The coupling tensor with its time parts weighed by the w0 of the current step.
void weigh_coupling(pderec &p);
// The coupling tensor with the time part of each column k weighed by weights[k]; false (and
// nothing changed) when the tensor's parts are not kept.
bool weigh_coupling(measurerec &rec, const dvector &weights);
// Whether the variable carries the motion of a moving mesh (no error is measured for it).
bool mesh_coordinate(const pderec &p, int32_t v);
// Whether the variable has a time derivative.
bool time_dependent(pderec &p, int32_t v);

} // namespace measures_detail
