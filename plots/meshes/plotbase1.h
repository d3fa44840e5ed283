#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class compmesh;
class coremesh;
class plotbasestate;
struct textlocator;
class tree;

// The path plot meshes of elevation plots: a chain of line cells (lin2) along a straight
// path between two points, along a boundary loop of the domain, or along the whole x range
// of a one-dimensional problem. A plot node's x is its distance along the path (its mesh x
// in a walk along a 1D mesh), its source position the point of the computational mesh it
// stands for, and each line cell's source cell the computational cell it crosses.
//
// A straight path through a 2D or 3D mesh is found by walking a copy of the selected cells:
// the copy's vertex nearest to the path's current point is moved onto it, so that the path
// leaves the fan of cells around that vertex through the side opposite it; the exit point is
// the next plot node. Line cells are linked, side 2 to the previous cell and side 1 to the
// next (0 at the ends of a piece); PATHMARK marks the pieces (2 start, 3 end).
//
// Built on the run's solver thread; the work lists of the record hold the walk's hits.
namespace plotbase1 {

// Rebuilds the path plot mesh of the record on the mesh unless the record is valid; the
// record is valid when the new plot mesh has more than one node.
bool validate_1dplot_mesh(plotbasestate &record, compmesh &mesh);
// The path from the value of `from` to the value of `to`: ends, unit direction, length, the
// axis tag of a path along an axis, and the planes that meet in the path. Coincident ends
// are the script error "ZERO Length Plot Axis" at the location.
void fromtopoints(plotbasestate &record, tree *from, tree *to, const textlocator &where);
// (point - epoint1) . edir.
double elevation_project(const plotbasestate &record, const dpoint3 &point);
// Whether the path passes through the cell (its vertices on both sides of the path's planes
// and its span along the path reaching the path's extent, all within the tolerance).
bool cut_cell(const plotbasestate &record, const coremesh &mesh, int32_t cell, double tolerance);
// Deletes the cells of pmesh the path does not pass through, then compacts it.
void trim1(plotbasestate &record, double tolerance);
// Marks the cells of refmesh (and their nodes) the path passes through, in the listed
// regions and layers.
void map_lineplot_cells(plotbasestate &record);
// Widens fitbox's x range by the horizontal-axis value of a path point; an axis tag other
// than 0-3 or 9 is the internal error "Illegal Axis Tag".
void boxer1(plotbasestate &record, double distance, const dpoint3 &source);
// The straight path: the selected cells copied, refined to the sample count, made linear and
// walked.
void skewer_cells(plotbasestate &record);

// ---- the walk through a 2D or 3D copy ---------------------------------------------------
// Mode of hit_face: 0 entries, 1 exits, 2 every crossing.
enum hit_mode : int32_t { entries = 0, exits = 1, crossings = 2 };
// The path's entries into the copy (its boundary sides), sorted by distance, entries within
// a thousandth of the cell size counted once; left in the record's hit lists.
void line_intersections(plotbasestate &record, double cellsize);
// Tests side s of copy cell c against the path; a hit kept by the mode is appended to the
// hit lists (point, distance from epoint1, tag c * 16 + s * 2 [+ 1 for an exit in mode 2]).
// The reach limits the distance of hits on 3D faces.
bool hit_face(plotbasestate &record, int32_t cell, int32_t side, int32_t mode, double reach);
// Starts a piece at entry i (point, distance, tag): moves the cell's nearest vertex onto the
// start and makes the piece's first plot node; returns the vertex, or 0 when the entry is
// passed over. `cell` gets the copy cell the piece starts in.
int32_t line_start(plotbasestate &record, const dpoint3 &point, double distance, int32_t tag,
                   bool first, int32_t &cell);
// Walks from vertex v of the copy (in `cell`) to the end of the piece, one line cell per
// copy cell crossed.
void walk_line(plotbasestate &record, int32_t vertex, int32_t cell);
// The walk of a straight path through the 2D or 3D copy; pmesh becomes the line mesh.
void line_mesh(plotbasestate &record, double cellsize);
// The walk along a 1D copy; pmesh becomes the line mesh.
void line_mesh1(plotbasestate &record, double cellsize);
// In an axisymmetric 2D problem, keeps the plot nodes' source positions a point tolerance
// off the symmetry axis.
void off_axis1(plotbasestate &record);

// ---- boundary loops -----------------------------------------------------------------------
// The loop's path plot mesh; returns its node count.
int32_t trace_loop(plotbasestate &record);
// Marks the cells of refmesh beside the loop with their nodes, sets eleng (the loop's length
// over those sides) and rightnormal; returns the loop's first edge, negative when it is
// walked from its end joint. With regions listed, a chain that ends before an edge bordering
// one of them is the script error "No Edges on Requested Elevation".
int32_t map_loop_cells(plotbasestate &record);
// Splits the cells of pmesh whose side on the loop is longer than the limit (at most 10
// passes; a limit of 0 or less splits nothing) and deletes the cells with no side on it.
void refine_loop(plotbasestate &record, double limit);
// Walks the loop's boundary nodes of pmesh from the first edge's start; pmesh becomes the
// line mesh, with a duplicate node (PATHMARK 0) at each corner.
void loop_mesh(plotbasestate &record, int32_t first_edge, double cellsize);

} // namespace plotbase1
