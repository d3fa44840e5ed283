#pragma once

struct plot_job;

// The work of the 2D plot kinds for the switch over plot kinds: each makes sure the record's
// plot mesh fits the problem's mesh, builds the plotted values on it and draws them. Nothing
// is drawn when the record has no plot mesh, the mesh is empty, or the values cannot be
// built; PRINTONLY builds the values without drawing. PRINT writes the printout of a contour
// (unless its TRACES file holds the traced curves) and of a vector plot after the drawing.
namespace plot {

// Kind 3: the moved x and y of every plot node from the two expressions, then grid_plot.
void grid_work(plot_job &job);
// Kind 5: the values of the first expression (and of the second, drawn as a second family),
// their integrals when asked for, then contour_plot with the listed levels or about
// `contours` levels.
void contour_work(plot_job &job);
// Kind 7: the vectors at the plot nodes, then vector_plot.
void vector_work(plot_job &job);

} // namespace plot
