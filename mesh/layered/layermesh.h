#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/functions/dlintab.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/mutex.h"
#include "baselib/text/bstring.h"
#include "expr/records/paramtable.h"

class compmesh;
class domain;
class domainspec;
class domainbuild;
class evaluator;
struct facerec;
class pderec;

// The tetrahedral mesh of a layered 3D domain, built layer by layer: every surface gets a
// triangle mesh of its own, their nodes go into the 3D mesh (shared where surfaces meet),
// vertical edges get their nodes, every sidewall face a triangle mesh, and the 3D node front
// fills each region of each layer inside the shell of its faces. The operations work on the
// layered domain after its pipeline has built the surface and layer domains and the working
// 3D domain (domainspec::build_layers); the 3D mesh belongs to the working domain.
//
// Surfaces are numbered 1..S from the bottom, layer a lying between surfaces a and a + 1.
// Runs on the run's solver thread.
namespace layermesh {

// The settings the assembly reads: the run's SELECT values, or their defaults for a mesh of
// no run.
struct settings {
    int32_t ngrid = 10;             // cells across the domain
    int32_t ngridx = 0, ngridy = 0; // cells along x and y, when more than ngrid
    double aspect = 2;              // a boundary at distance d limits sizes to d times this
    double gridarc = 30;            // degrees of arc per cell
    double grofac = 0.25;
    double grow3 = 0.25;
    bool relax = true;
    bool regular = false;        // surfaces as tables over one grid, sidewalls by columns
    bool curvegrid = false;      // cells follow curved boundaries; with align-all, surface bends
    double bend_fraction = 0.25; // the bend against layer thickness a surface cell may span
    bool proximity = false;      // refine surfaces where the next surface comes near
    bool review = false;         // the run only shows the domain
    bool print_grid = false;
    bool debug = false; // the 3D grid debug switch
    uint8_t basis = 8;  // the problem's basis selector (8 tet4)

    // The run's settings; without a run, the build's grid count, aspect and arc, and the
    // defaults.
    static settings of(const pderec *problem, const domainbuild &build);
};

// The whole assembly into the mesh (which must belong to the working domain, basis tet4):
// surface meshes, node copy, layers, cleaning, materials, basis and boundary ids. Returns 1;
// failures are exceptions.
int32_t newmesh3(domainspec &spec, compmesh &mesh, domainbuild &build);
// The same with the settings given.
int32_t newmesh3(domainspec &spec, compmesh &mesh, domainbuild &build, const settings &set);
// A point on a surface that no cell of the layer it was put into held: its node and the
// layer's label.
struct rim_point {
    int32_t node;
    std::string layer;
};
// Meshes layer a into the 3D mesh; the points on its surfaces that no cell holds are added to
// beyond_rim, for the assembly to place once every layer is meshed.
void grid_layer(domainspec &spec, compmesh &mesh, int32_t a, const settings &set,
                std::vector<rim_point> &beyond_rim);

// ---- surfaces ----------------------------------------------------------------------------
// The number of regions of surface s that bound a meshed layer region (under layers merged
// in a region, the region over them); a region without a face, or with none of its 3D
// regions meshed, becomes a void region. The size controls of the surface's regions and
// edges are gathered.
int32_t surface_density(domainspec &spec, int32_t s);
// Lowers the spacing table of each edge of surface s by every edge of surface s + 1 and back,
// with the growth factor over the distance between their samples: at the surfaces' heights
// between two straight edges, across the plan where either is curved (a curved wall keeps one
// spacing on every surface); an edge and its match below share their spacing exactly.
void mix_edge_scale(domainspec &spec, int32_t s, double factor, evaluator &ev);
// Lowers the spacing table of each edge of surface s by every edge of the same surface, the
// edge itself included, with the growth factor over their distance in the plan.
void grade_edge_scale(domainspec &spec, int32_t s, double factor);
// Binds the surface mesh to surface domain s (its domain, its surface functions).
void surface_domain(domainspec &spec, compmesh &surface, int32_t s);
// Copies the nodes of surface mesh s into the 3D mesh, sharing a node already there (from a
// surface below) within a thousandth of the node's shortest edge.
void copy_surface_nodes(domainspec &spec, compmesh &mesh, compmesh &surface, int32_t s,
                        double grow3);
// Gives the two surface meshes of layer a the same nodes along every edge they share (the
// lower ones with upward set, the upper ones otherwise, and the longer list's count).
void align_edges(domainspec &spec, int32_t a, bool upward);

// Proximity refinement: at most five passes over the surface pairs while a pass splits a
// cell; the boundary nodes the splits made join their edges' node lists.
void proximity(domainspec &spec, int32_t S, double factor);
// One pass over surfaces s and s + 1: every interior node's size lowered by its nearest node
// of the other surface, then the triangles too large for their sizes split; the splits made.
int32_t proximity_pass(domainspec &spec, double factor, int32_t s);
// Snap alignment after proximity refinement: along every edge the two surface meshes of
// layer a share, the longer segment is split until their nodes pair up. The walk along one
// edge is capped at four times the two lists' length.
void align_edges(domainspec &spec, int32_t a);

// The nearest live node of a mesh to a point, by a uniform grid of cells: the answer of a
// scan of every node from the first that keeps the first of equally near nodes.
class node_grid {
public:
    explicit node_grid(const compmesh &mesh);
    // The nearest node (0 for a mesh of no live node) and its distance (1e300 for none).
    int32_t nearest(const dpoint3 &point, double &distance) const;

private:
    int32_t index(const dpoint3 &p, int32_t axis) const;
    size_t cell_of(int32_t i, int32_t j, int32_t k) const;
    const compmesh &m_;
    dpoint3 lo_, hi_;
    double step_ = 1;
    int32_t cells_[3] = {1, 1, 1};
    int32_t count_ = 0;
    std::vector<int32_t> heads_, next_; // per cell its first node; per node the next one
};

// ---- table surfaces and bend adaptation ------------------------------------------------
// Every surface becomes a linear table over one grid of lines: the domain's extents and the
// breakpoints of the linear height tables inside them, gaps wider than 1.2 cells (by the
// grid counts) divided and lines closer than a tenth of a cell thinned. Each surface domain
// takes the heights at the grid points as its table (a surface never below the one beneath
// it); with a table list, each table joins it as "<name>_sheet<s>.tbl" and the surface's
// functions become z minus that table, so that heights at the grid points stay as they were.
// The table of one surface's heights in the problem's table list: linear in x and y, read
// from no file.
struct sheet_table : tablerec {
    bstring name;
    dlintab data;
    Mutex lock; // lookups move the table's search hints

    sheet_table();
    bool lookup_view(tableview &view) const override;
};
void table_sheets(domainspec &spec, const settings &set, paramtable *tables, const char *name);
// Refines surface mesh 1 where a cell spans more bend of a surface than the bend fraction
// of a layer's thickness, then by sizes smoothed from the refined cells, up to twice the
// mesh's nodes; the edges of every other surface (not meshed yet) take its edge nodes.
void broken_sheets(domainspec &spec, const settings &set);

// ---- vertical edges, pinchouts and volume ------------------------------------------------
// The spacing table of vertical edge q: at least 32 samples, each the least of the cap, the
// size controls and the growth from the end nodes' sizes.
void vedge_scale(domainspec &spec, compmesh &mesh, int32_t q, double cap, double grofac);
// Lowers q's table by the tables of the other edges of its layer and of its two surfaces.
void mix_vedge_scale(domainspec &spec, compmesh &mesh, int32_t q, double grofac);
// The interior nodes of vertical edge q, spaced by its table.
void spreadout(domainspec &spec, compmesh &mesh, int32_t q);
// Whether region r of layer a has zero thickness everywhere; a pinched region's top surface
// mesh is made the bottom's and its top face merged into the bottom face.
bool pinchout(domainspec &spec, int32_t a, int32_t r);
// Every meshed region of layer a that pinches out becomes a pinched region.
void check_pinchouts(domainspec &spec, int32_t a);
// After both sweeps: a region of layer a that is merged (MERGE) but did not pinch out would
// leave its surfaces' faces apart and lose a condition; the generation stops at the region's
// outline, unless the region is a hole (no mesh on either surface).
void check_merged_pinchouts(domainspec &spec, int32_t a);
// After both sweeps: a region of layer a that is meshed but whose top lies on its bottom at
// an interior node of the top surface (a layer that thins to nothing inside it) cannot be
// filled with cells; the generation stops at the region's outline.
void check_thin_regions(domainspec &spec, int32_t a);
// Stops a regular-mesh run where the layer below surface s is merged (MERGE) in a region
// but a neighbour region keeps a thickness at their common outline: a regular mesh's surface
// is a table of one height over each point of its grid, which cannot step there. Reads the
// surfaces as the script gave them, before they become tables. The error stands at the
// merged region's outline.
void check_merge_walls(domainspec &spec, int32_t s, evaluator &ev);
// The same on the tables, where the layer thins to nothing along the outline but the
// outline leaves the grid lines, between which a table cannot follow it. Surface s's edges
// must have their nodes.
void check_merge_steps(domainspec &spec, compmesh &surface, int32_t s);
// Where surface s steps along the outline of a region over which the layer below is merged
// (the layered domain's twins), the surface's mesh is made in two steps. Before the front:
// the outline's nodes stand on the upper side and the merged regions are left out (their
// mesh will be the surface below's); returns the regions left out. After it: those regions
// are back, the cells on the upper side move onto twin nodes there (the twins' node lists)
// and the outline's own nodes go down onto the merged region's surface.
struct merge_steps {
    std::vector<int32_t> regions; // the merged regions left out
    std::vector<int32_t> nodes;   // their nodes, not live meanwhile
    bool steps = false;           // an outline steps (its merged region may be void already)
};
merge_steps open_merge_steps(domainspec &spec, compmesh &surface, int32_t s);
void split_merge_steps(domainspec &spec, compmesh &surface, int32_t s, const merge_steps &opened);
// The volume of layer a: the thickness over each top-surface triangle times its area.
double layer_volume(domainspec &spec, int32_t a);

// ---- sidewall faces ----------------------------------------------------------------------
// The face mesh of a sidewall by a 2D front over the nodes of its loop's edges; returns
// whether the front closed.
int32_t mesh_face(domainspec &spec, facerec &face, compmesh &mesh, const settings &set);
// The face mesh of a sidewall by columns over its bottom edge's nodes.
int32_t table_face(domainspec &spec, facerec &face, compmesh &mesh, int32_t a);
// The face mesh of the image wall of a periodic pair: its source wall's mesh moved by the
// pair's map, each node on the outline taking the 3D mesh's node there, and its cells turned
// as the source's turn against their outlines.
void mirror_mesh_face(domainspec &spec, facerec &face, compmesh &mesh);

// ---- periodic extrusion ------------------------------------------------------------------
// Of a periodic extrusion (the domain holds the extrusion's periodic record): the top
// surface mesh becomes the bottom one's copy, each node at the bottom node's (x, y) on the
// top surface, so that the two surfaces are images node for node. Nothing otherwise.
void zperiodic(domainspec &spec, compmesh &mesh);

// The height of surface s (its region holding (x, y)) at (x, y); 0 outside every region.
double surface_height(domainspec &spec, int32_t s, double x, double y, evaluator &ev);

// The 3D mesh's nodes along a face's outline: the node lists of its loops' edges in loop
// order, each walked the way its sign says; a node where two edges meet comes twice.
std::vector<int32_t> outline_walk(const domain &w, const facerec &face, const compmesh &mesh);
// Newell's normal of a closed polygon: its length is twice the area the polygon encloses.
dpoint3 newell_normal(const std::vector<dpoint3> &polygon);

} // namespace layermesh
