#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dplane.h"
#include "baselib/geometry/parline3.h"
#include "baselib/geometry/rangeinfo.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "plots/meshes/plotmesh.h"

class compmesh;
class drawing;
class pderec;
class plotbase;
class dvector2;
class locator;
class treevector;
class treevector2;
struct valuerange;

// The plot floor's side of a plot-mesh record (plotbase): the plot meshes built for it from
// the computational mesh, the windows they cover, the axis labels, and the work lists of the
// mesh builders and data builders. The record's own fields (selection, zoom trees, frame,
// cut plane, paths, the valid flag) say what to build; this says what was built.
//
// The window the plot mesh covers is the record's `bounds` (low x, y, z, high x, y, z), which
// the reader starts empty and sets for ON REGION; the frame window is its `frame`.
//
// Built, read and rebuilt on the run's solver thread only.
class plotbasestate : public problem_part {
public:
    plotbase *spec = nullptr; // the record this belongs to; it owns this state

    uint8_t framezoom = 0; // the frame selects part of the mesh: its diagonal is the shorter
    uint8_t closed = 0;    // the path closes on itself
    uint8_t rightnormal = 0;
    int32_t normaltag = 0;
    // Which coordinate is the horizontal axis of a path plot: 0 or 9 the distance along the
    // path (the plot node's x), 1-3 the x, y or z of its source position.
    int32_t axistag = 0;
    uint8_t cbasis = 0, pbasis = 0;
    double cellsize = 0;
    rangeinfo keepbox; // the window widened by 0.1 %: selects cells and points
    rangeinfo fitbox;  // the extent of the plot mesh's nodes
    rangeinfo plotbox; // the window of the debug view
    dpoint3 cfdelta;
    double vxspace = 0, vyspace = 0; // spacing of the vector sample grid
    bstring filename, axlabel, aylabel;
    pderec *pdedat = nullptr;    // lent: the run, set at validation
    compmesh *refmesh = nullptr; // lent: the mesh the plot mesh was built from
    std::unique_ptr<plotmesh> pmesh;
    std::unique_ptr<plotmesh> pmesh1;     // the path builder's second mesh
    bitvector marked_cells, marked_nodes; // of refmesh
    dvector surfweight;                   // per plot node of a surface plot
    dplane cutplane;
    double pcoef[5] = {0, 0, 0, 0, 0}; // two planes (normal 1-3, offset 4) meeting in a path
    double qcoef[5] = {0, 0, 0, 0, 0};
    double eleng = 0, emin = 0, emax = 0, edist = 0;
    dpoint3 epoint1, epoint2, edir; // path ends and direction
    double path_time = 0;           // the time the path's ends were found at
    dbox meshbox;
    lvector plotfaces, plotregions; // boundaries forming a plotted surface; its regions
    // Projection of a cut plane onto plot coordinates (1-3 the horizontal, 4-6 the vertical
    // axis) and back.
    double pmatrix[7] = {0, 0, 0, 0, 0, 0, 0};
    double bmatrix[7] = {0, 0, 0, 0, 0, 0, 0};
    parline3x path_line;
    lvector path_marks, path_vertices;
    dpoint3vector sample_points; // vector sample grid, or a path builder's hit points
    lvector sample_cells;
    dvector path_abscissae;
    // Source cells at the corners of keepbox (low-left, low-right, high-right, high-left),
    // and the same cells in the plot mesh; entries 1-4.
    int32_t ccorners[5] = {0, 0, 0, 0, 0};
    int32_t pcorners[5] = {0, 0, 0, 0, 0};
    dvector matrix_x, matrix_y;

    explicit plotbasestate(plotbase &owner);
    ~plotbasestate() override;

    // Makes sure the plot mesh fits the mesh: rebuilds it unless the record is valid (or a
    // matrix plot, which builds its mesh with its data). True when the plot mesh has nodes.
    // A 1D mesh is the script error "This Plot Form is not supported in 1D" at the plot; a
    // 3D plot with neither cut plane nor surface is "no plot surface selector".
    bool validate_plot_mesh(compmesh &mesh);
    // pmesh from refmesh: every live node and cell, or the marked ones only.
    void copy_pmesh(bool all);
    // axlabel and aylabel: the coordinate names, or on a 3D cut the projection's terms.
    void fix_labels();
    // The zoom window's trees into the record's bounds; in 1D and 2D a window beside the
    // domain is the script error "Empty ZOOM Box(X)" (or "(Y)") at the zoom.
    void eval_zoom(pderec *problem);
    // The horizontal-axis value of a plot node of a path plot (its logarithm with log set).
    double plot_spot(int32_t node, bool log) const;
    // The regular sample grid of a vector plot: sample_points and sample_cells hold the grid
    // points that lie in the plot mesh, found with its finder, and their cells, which are
    // marked with their nodes. Counts below 2 sample twice per axis; the spacing (vxspace,
    // vyspace) is the fit box over the count less one, the larger in both directions unless
    // zoomed; a zero spacing takes the other direction's, and none at all samples nothing.
    void vector_plot_mesh();
    // Per expression (each one tree per region) one value per node of a path plot mesh of
    // line cells, on refmesh: the first two nodes of each cell, once each, at their source
    // positions, the locator given the cell's tangent and the path's normal (the plane's for
    // a straight path, else the tangent turned right or left), marked as the path's. The range
    // covers all values.
    bool build_line_data(dvector2 &values, valuerange &range, const treevector2 &expressions);
    // The grid plot of a one-dimensional problem: every plot node moves, in x, to the
    // expression's value at its source position; values[i] = i, and the range is 0 to the
    // node count.
    void build_meshplot1(dvector &values, valuerange &range, const treevector &trees);
    // One vector (x, y) per plot node of the vector expression (one tree per region) on
    // refmesh, each node evaluated once at its source position in its first plot cell's source
    // cell; the range covers the magnitudes. On a cut through a 3D mesh, a vector of three
    // components is projected onto the cut's plot axes. A component list with a non-scalar
    // component is the script error "Vector components must be scalar" at it.
    bool build_vector_data(dpointvector &vectors, valuerange &range, const treevector &trees);

    // One value per plot node of the expression (one tree per region) on the problem's mesh:
    // each node is evaluated once, in the first plot cell that holds it, located in that
    // cell's source cell a thousandth of the way towards the cell's centroid. Unless
    // keep_range is set the range's data is reset first; the extremes and their plot (x, y)
    // are the first ones in evaluation order. A plot cell without source cell is the internal
    // error "Invalid Plot Cell Map"; a tree that is not scalar the script error "Invalid Plot
    // Data" at it.
    bool build_contour_data(dvector &values, valuerange &range, const treevector &trees,
                            bool weights, bool keep_range);
    // The value of the expression (one tree per region) at a point of the given source cell of
    // the problem's mesh, located there as it stands: a printout reads its points exactly,
    // where the plot nodes' values are taken a little inside their cells. False when the
    // expression cannot be evaluated at the point itself (a singular point).
    bool value_at(const treevector &trees, int32_t source, const dpoint3 &point, double &value);
    // With weights wanted on a surface plot, surfweight gets per node the ratio of the area
    // of its source cell's side on the surface (a side whose boundary is in plotfaces) to the
    // side's projection on the x-y plane; a cell without such a side is the internal error
    // "Bad Evaluation Side".
    double surface_weight(compmesh &mesh, int32_t source, locator &at);

    // Contour drawing on pmesh (plots/drawings/contourplot.cpp). show_contours traces every
    // level in its contour colour, tagged by its letter ("%c" for tag 0, "%d%c" with the tag
    // number above 0, none for -1) and, with a trace file, writes the traced curves there;
    // paint_contours fills every cell by bands between the levels (with fixed set, nothing
    // below the first). Both end with show_boundary: the sides with a positive boundary number,
    // outer and interface sides (1) in black, sides inside one material (2) in the colour of
    // the problem's feature-plot setting.
    void show_contours(drawing &picture, const dvector &values, const dvector &levels,
                       dpointvector &labels, int32_t tag, FILE *trace);
    void paint_contours(drawing &picture, const dvector &values, const dvector &levels, bool fixed);
    void show_boundary(drawing &picture);

    // Debug output: every field by name; the marked cells and nodes; the plot mesh drawn in
    // the run's debug view with the path's end points, then a pause with the message.
    void print(FILE *file, const char *title) const;
    void print_marked(FILE *file) const;
    void show_plot_mesh(int32_t colour_count, const char *message);

    // The domain's box: of refmesh's domain, else of the problem's mesh's domain, else
    // refmesh's own bounds.
    dbox domain_box(const pderec *problem) const;
};

namespace plot {
// The record's plot side, made on first use.
plotbasestate &state_of(plotbase &base);
} // namespace plot
