#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/rangeinfo.h"
#include "expr/evaluation/coremesh.h"

class domain;
class drawing;
class dvector;

// The mesh on which one plot is evaluated and drawn: a copy of part of the computational mesh
// (2D plots), a chain of line cells along a path, or a flat triangle mesh cut from or lying on
// a 3D domain. Its node positions (POS) are plot coordinates; beside them every node keeps its
// source position, the point in the problem's own coordinates where the solution is evaluated,
// and every cell its source cell, the computational cell that holds it.
//
// Invariants: SRCPOS is NODES long and SRCCELL NCELLS long through every base operation (the
// hooks below keep them in step); a node that a base operation creates (a split, a
// linearization) gets SRCPOS equal to its POS, since such operations run on plot meshes whose
// POS are still source positions. A negative neighbour entry -c links a cell to cell c across
// a material interface, where the two sides of the interface have nodes of their own.
//
// Built and read on the run's solver thread.
class plotmesh : public coremesh {
public:
    dpoint3vector SRCPOS; // per node: the source position
    lvector SRCCELL;      // per cell: the computational cell that holds it
    // Per node of a path plot: 0 skip, 1 interior point, 2 start of a piece, 3 end of a piece.
    // Sized and filled by the path builders; the hooks leave it alone.
    bvector PATHMARK;
    // The geometry domain, which classifies nodes made by 3D refinement; lent, may be null.
    const domain *source_domain = nullptr;
    // Of the domain the mesh was copied from, for region and material colours.
    int32_t region_count = 0;
    int32_t material_count = 0;

    // The base mesh with the selector; the mesh counts its own size in the thread's total.
    plotmesh(uint8_t selector, const domain *source);
    ~plotmesh() override;

    // ---- the base mesh's operations, kept in step --------------------------------------
    // " | %3d" with the cell's source cell.
    void print_cell_extra(FILE *file, int32_t cell) override;
    // "| %10s " with the source x, then "%10s " with y and z as the report prints the
    // coordinates (space_dim); returns the characters written.
    int32_t print_node_extra(FILE *file, int32_t node) override;
    void cells_resized(int32_t count, int32_t capacity) override;
    // The new cell has no source cell until its builder gives it one.
    void cell_added() override;
    void cell_copied(int32_t to, int32_t from) override;
    void nodes_resized(int32_t count, int32_t capacity) override;
    // The new node's source position is its position.
    void node_added() override;
    void node_moved(int32_t to, int32_t from) override;
    // Sub-cells take their old cell's source cell; the centre node a tri9 cell gains takes its
    // position as source.
    void cells_linearized(const lvector2 &map) override;
    // The new cell takes the old one's source cell; the split's new nodes their positions.
    // A basis other than lin2, lin3 or lin4 is the internal error "Illegal basis".
    void line_split(int32_t old_cell, int32_t new_cell, locator &at) override;
    // The new cells of a triangle or tetrahedron split take their old cells' source cells, and
    // their curved geometry (XBASIS) where the split left their side nodes off the straight
    // cell; the split's new nodes take their positions as sources.
    void tri_split(int32_t a, const int32_t *row_a, int32_t d, const int32_t *row_d, int32_t a2,
                   int32_t d2, locator &at_a, locator &at_d) override;
    // The node's source position is its position. With a domain, a node between two ends on
    // one domain edge becomes an edge node of it, else between two ends on one domain face a
    // face node of it; otherwise it keeps the kind the split gave it.
    void edge_node_made(int32_t end1, int32_t end2, int32_t node, locator &at) override;
    void tet_split(int32_t old_cell, const int32_t *row, int32_t new_cell, int32_t nabor_r,
                   int32_t nabor_s) override;
    void cell_compress(const lvector &map) override;
    void nodes_renumbered(const lvector &map) override;
    // The base copy; from another plot mesh its source positions and cells come along, from
    // any other mesh every node is its own source and every cell its own source cell.
    void copy_mesh(const coremesh &other) override;
    // The base check.
    void check_mesh(uint8_t selector, int32_t flags) override;
    // The Continue/Edit question with the message and no caption; Edit interrupts the run.
    void pause_quit(const char *message) override;

    // ---- operations of its own -----------------------------------------------------------
    // Traces every contour line of the level over a linear triangle mesh and hands each
    // polyline, with the label record and label text, to the drawing's curve operation.
    // Open lines are traced from their ends: first from outer boundary sides, then from sides
    // on a material interface, then from any side. Each cell is crossed at most once per level.
    // With a debug file, writes "CONTOUR %c %g\n" (label letter, level) and each polyline.
    // values holds one value per node.
    void start_contour(drawing &picture, const dvector &values, double level, dpointvector &labels,
                       const char *label, FILE *debug);
    // The integral of the piecewise linear field over the mesh in problem coordinates: the
    // length integral of a line mesh, whose cells are as long as the distance along the path
    // between their nodes (a path along a curved side measures the curve, not the chord), the
    // area integral of a triangle mesh over its source positions; 0 for any other dimension.
    double plot_integrate(const dvector &values) const;
    // Splits nodes where cells of different materials meet, so that each material has nodes
    // of its own there, and links the cells across the interface by negative neighbour
    // entries.
    void replicate2();
    // Cuts a linear triangle mesh to the range (bounds included): cells wholly inside stay as
    // they are, cells wholly outside are deleted, and a cell that crosses the border is
    // replaced by triangles that cover its part inside the range. Nodes made on a side are
    // shared with the cell across it, so the mesh stays conforming; their source positions
    // are interpolated in the cell's source positions. Dead cells and nodes are left for the
    // caller to compress. Nothing for other meshes.
    void trimbox(const rangeinfo &range);
    // Every side with a positive boundary id as a 3D line at height z, in the colour; nothing
    // for colour 255.
    void draw_3d_boundary(drawing &picture, uint8_t colour, double z) const;

private:
    struct trim_state;
    // Traces one contour line from side s of cell c into the point list.
    void trace_contour(int32_t c, int32_t s, const dvector &values, double level);
    // Whether corner k (0-3: low-low, high-low, low-high, high-high) of the range lies in the
    // triangle cell (its boundary included); gives the corner's source position.
    bool snap_to_corner(int32_t cell, const rangeinfo &range, int32_t k, dpoint3 &source) const;
    // Replaces a cell that reaches outside the range by its part inside, or deletes it.
    void cut_cell(int32_t cell, const rangeinfo &range, trim_state &state);

    bvector crossed_;             // contour tracing: the cells crossed at this level
    dpointvector contour_points_; // the polyline being traced
    uint64_t extra_counted_ = 0;  // what the plot mesh adds to the base mesh's size
};
