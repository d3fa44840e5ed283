#pragma once
#include <cstdint>

class plotbasestate;

// The plot meshes of two-dimensional problems: the cells a plot needs, copied from the
// computational mesh (refmesh) into the record's plot mesh.
namespace plotbase2 {

// Builds pmesh for a 2D plot: the cells map_2dplot_cells marks, copied with their nodes.
// A sampled record with a positive first sample count n refines the copy, in at most 10
// passes, until no cell's corner triangle is larger than cellsize^2 / 2 (cellsize = the
// basis order times the mean side of keepbox over n); then, unless it is a vector plot, makes
// it linear, trims it to a zoom or frame window and compresses it; classifies its boundary
// sides (1 outer or between materials, 2 inside one material, 0 there when feature plots are
// off) and splits nodes at material interfaces. Otherwise the copy keeps the source basis.
void copy_2d_cells(plotbasestate &record);
// Marks the source cells and nodes the plot needs: the cells of the listed regions; else,
// for a zoom or a frame inside the domain, the cells around every node in keepbox and the
// cells holding keepbox's corners (which catch a window smaller than one cell); else all.
void map_2dplot_cells(plotbasestate &record);
// Marks the cell and every node of it.
void include_cell(plotbasestate &record, int32_t cell);
// The cell of refmesh that holds the point (tolerance 0.001), marked with its nodes; 0 or
// less when none does.
int32_t include_point(plotbasestate &record, double x, double y);
// The plot mesh of a matrix plot of the given rows and columns, on the problem's mesh: the
// axis values from the record's two axis expressions (each an array of one value per row,
// resp. column; another length is the script error "ARRAYS are different length (%d : %d)"
// at the expression), else 1..rows and 1..columns labelled "Index 1" and "Index 2"; node
// (i, j) is number (i - 1) * columns + j, two linear triangles per square. The record's
// bounds become the axes' extent. True.
bool build_matrixgrid(plotbasestate &record, int32_t rows, int32_t columns);
// Moves the plot nodes to the values of the record's two grid expressions, each node
// evaluated once at its source position in its first plot cell's source cell; the record's
// bounds (x and y) and keepbox become the moved nodes' extent. A plot cell without source
// cell is the internal error "Invalid Plot Cell Map".
void move_plot_grid(plotbasestate &record);
// Keeps the source positions of the plot nodes a point tolerance off the symmetry axis of an
// axisymmetric system: coordinate kind 5 has its radius in y, kind 6 in x; other kinds are
// left alone.
void off_axis2(plotbasestate &record, int32_t coordinate_kind);

} // namespace plotbase2
