#pragma once
#include <atomic>
#include <cstdint>

#include "baselib/text/textlocator.h"

// The settings that a script's SELECT section writes and the later stages read. The problem
// record holds one selectrec, which the reader writes (switches.h). Every field
// starts at 0 with a new record; select_preset (switches.h) gives the defaults before each
// parse, from the same table that the SELECT items are looked up in.

// Three-state method selectors.
enum : int32_t { select_unset = 0, select_off = 1, select_on = 2 };

// Colour modes of plots.
enum : int32_t { colour_full = 0, colour_grey = 1, colour_black = 2 };

// The options of the computational mesh, which the mesh takes from the problem when it is
// made for a run.
struct meshselect {
    uint8_t curvegrid = 0;
    uint8_t curveall = 0;
    uint8_t subsplits = 0;
};

// The options of the domain record (and of its layered 3D form).
struct domainselect {
    int32_t feature_induction = 0;
    double fuzzdist = 0.0; // tolerance of the domain's bounds
    double mergedist = 0.0;
    double xmergedist = 0.0;
    double ymergedist = 0.0;
    double zmergedist = 0.0;
    uint8_t align_mesh = 0;
};

// Integer, real and byte settings keep the script's value as written; 0 or a negative value
// asks for the default that run control derives where it has one.
struct selectrec {
    // integers
    int32_t ngrid = 0, ngridx = 0, ngridy = 0, ngridz = 0;
    int32_t initgridlimit = 5; // 0: the initial mesh is not refined
    int32_t gridlimit = 0;
    int32_t node_limit = 0; // a script may lower it, never raise it
    int32_t stages = 0;
    int32_t iterate = 0;
    int32_t newton = 0; // NEWTON and NRUPDATE
    int32_t linupdate = 0;
    int32_t enorm = 0;
    int32_t area_cutoff = 0;
    int32_t history_limit = 0;
    int32_t iccg_value = 0;
    int32_t iluprecon_value = 0;
    int32_t bandwidth = 0; // of BANDLU
    int32_t deadtime = 0;
    int32_t subspace = 0;
    int32_t modes = 0;
    int32_t order = 0; // element order: 1 linear, 2 quadratic, 3 cubic
    int32_t torder = 0;
    int32_t tpower = 0;
    int32_t relax2 = 0, relax3 = 0;
    int32_t resolve_curvature = 0;
    int32_t scaling_value = 0;
    int32_t option = 0;
    int32_t status_window = 0;
    int32_t contourgrid = 0, surfacegrid = 0, vectorgrid = 0, elevationgrid = 0;
    int32_t exportgrid = 0, cdfgrid = 0;
    int32_t contours = 0;
    int32_t colorcycle = 0;
    int32_t loglimit = 0;
    int32_t penwidth = 0;
    int32_t textsize = 0;
    int32_t font = 0; // as the script numbers fonts, from 1; 0 none chosen
    int32_t random_seed = 0;
    int32_t threads = 0;
    int32_t colour_mode = 0;
    int32_t delay = 0;
    // the shortest STAGED list read so far, 0 until one is read
    int32_t staged_shortest = 0;

    // method selectors (select_unset, select_off, select_on)
    int32_t precondition = 0, ataprecon = 0, iluprecon = 0, biprecon = 0, diprecon = 0;
    int32_t iccg = 0, lsqr = 0, fill_lu = 0, lanczos = 0, bicgstab = 0, orthomin = 0;
    int32_t pcg = 0, vandenberg = 0, curvature_error = 0, galerkin_error = 0;
    int32_t center_error = 0, squeeze = 0, bandlu = 0;
    // Where the script selected BANDLU, for the error when the band solver cannot serve the
    // problem; unplaced until the reader records it.
    textlocator bandlu_where;
    // Where the script set NGRID and lowered NODELIMIT, for the refusal of a mesh too fine
    // for the node limit or the memory; unplaced when it did not.
    textlocator ngrid_where, node_limit_where;
    // Where a mesh that passes the node limit is refused: at the NODELIMIT the script set,
    // else at its NGRID.
    const textlocator &mesh_size_where() const {
        return node_limit_where.file ? node_limit_where : ngrid_where;
    }

    // reals
    double deltat = 0.0;
    double starttime = 0.0, endtime = 0.0;
    double tgrowth = 0.0;
    double upfactor = 0.0;
    double errfac = 0.0, err2 = 0.0;
    double hysteresis = 0.0;
    double control2 = 0.0;
    double changelim = 0.0, changeclamp = 0.0;
    double degradecg = 0.0;
    double mergerr = 0.0;
    double nrminstep = 0.0, nrslope = 0.0;
    double overshoot = 0.0, oversplit = 0.0;
    double aspect = 0.0;
    double bend_fraction = 0.0;
    double curvature = 0.0, curvefactor = 0.0;
    double gridarc = 0.0;
    double grow2 = 0.0; // GROFAC and GROW2
    double grow3 = 0.0;
    double sizechange = 0.0;
    double min_feature = 0.0;
    double deadshare = 0.0;
    double history_window = 0.0;
    double smoothinit_value = 0.0;

    // booleans (1 on, 0 off)
    uint8_t autohist = 0, autostage = 0, cse = 0, eispack = 0, forward_matrix = 0;
    uint8_t forward_sequence = 0, galerkin1 = 0, movejac = 0, nbcmeasure = 0, paintgrid = 0;
    uint8_t plotintegrate = 0, proximity = 0, regrid = 0, relax = 0, reorder = 0;
    uint8_t rolltable = 0, scaling = 0, sheetlinks = 0, smoothinit = 0, stagger = 0;
    uint8_t surfplots = 0, surftags = 0, upwind = 0, thermal_colors = 0;
    uint8_t bandmin = 0, blindintegrals = 0, breaks = 0, busymon = 0, cdfdouble = 0;
    uint8_t cdfextend = 0, check_ss = 0, couplevbc = 0, dense = 0, direct = 0, dodd = 0;
    uint8_t firstparts = 0, fixdt = 0, forceregrid = 0, fullerr = 0, ghost_boundaries = 0;
    uint8_t hardmonitor = 0, midpush = 0, moving = 0, nonlinear = 0, notags = 0;
    uint8_t notify_done = 0, notips = 0, nrupfit = 0, painted = 0, paintregions = 0;
    uint8_t pauseplots = 0, pointeqs = 0, pointerrs = 0, printmerge = 0, regular_mesh = 0;
    uint8_t reinitialize = 0, rematrix = 0, rmserror = 0, ss_timecheck = 0, stagegrid = 0;
    uint8_t tmovej = 0, triginit = 0;
    uint8_t minmax = 0;       // written inverted by NOMINMAX
    uint8_t symmetric = 0;    // written inverted by NONSYMMETRIC
    uint8_t prefer_speed = 0; // PREFER_SPEED and PREFER_STABILITY
    uint8_t featureplot = 0;  // colour index of feature plots; 255 none
    uint8_t merge = 0, splinetable = 0;
    uint8_t resolve = 0; // the script has a RESOLVE list

    // debug bytes and print requests
    uint8_t debug_buildeq = 0, debug_coupling = 0, debug_eigen = 0, debug_feat = 0;
    uint8_t debug_history = 0, debug_init = 0, debug_measure = 0, debug_mesh = 0;
    uint8_t debug_modes = 0, debug_moving = 0, debug_mxmodes = 0, debug_read = 0;
    uint8_t debug_sidewalls = 0, debug_solve = 0, debug_timedep = 0, debug_upwind = 0;
    uint8_t divtrap = 0;
    uint8_t print_grid = 0, print_matrix = 0;

    meshselect mesh;
    domainselect domain;
};

// The settings shared by every run of the process. Several runs may read and write them at
// once, so each is atomic; a value is a single setting, never a pair that must agree.
struct processselect {
    // kept for the life of the process: the last value any script gave
    std::atomic<int32_t> restart{100000};
    std::atomic<uint8_t> reconnect{1};
    std::atomic<double> coswindow{0.02};
    std::atomic<uint8_t> renumber_finder{1};
    // back to their defaults before every parse
    std::atomic<double> excluderange{0.5};
    std::atomic<uint8_t> dontcompress{0};
};
extern processselect process_select;

// The debug switches of the modules that DEBUG names, process-wide like the modules. Groups
// of one name are consecutive; the one switch of a group that keeps its value for the life of
// the process (the others are cleared before each parse) is marked in switches.cpp.
enum dbswitch : int32_t {
    dbs_domain,
    dbs_drawing,
    dbs_drawlist,
    dbs_finder,
    dbs_joints,
    dbs_loading,
    dbs_locator,
    dbs_playlist,
    dbs_plotframe,
    dbs_refine,
    dbs_relax,
    dbs_sparsecg,
    dbs_sparsemx,
    dbs_symtab,
    dbs_table,
    dbs_treemods,
    dbs_treeval,
    dbs_export,
    dbs_transfer,
    dbs_edges,                      // three, of the edge and boundary modules
    dbs_fitting = dbs_edges + 3,    // two
    dbs_formulas = dbs_fitting + 2, // nine
    dbs_grid = dbs_formulas + 9,    // four, of the 2D mesh generator, mesh and refinement
    dbs_grid3 = dbs_grid + 4,       // two, of the 3D mesh generator
    dbs_plot = dbs_grid3 + 2,       // four
    dbs_textin = dbs_plot + 4,      // two
    dbs_trees = dbs_textin + 2,     // four
    dbs_parser = dbs_trees + 4,
    dbs_linkcheck,
    dbs_linkmovie,
    dbs_linkhalt,
    dbs_count
};

// The view levels of the mesh generators.
enum viewlevel : int32_t {
    view_reconnect,
    view_region,
    view_relax,
    view_reject,
    view_merge,
    view_vertex,
    view_vertex2,
    view_advance,
    view_encroach,
    view_splits,
    view_face,
    view_count
};

uint8_t debug_switch(dbswitch which);
void set_debug_switch(dbswitch which, uint8_t value);
int32_t view_level(viewlevel which);
void set_view_level(viewlevel which, int32_t value);
// The module debug switches and view levels that do not outlive a run back to 0 (the preset
// step, before each parse).
void clear_run_switches();
