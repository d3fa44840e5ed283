#include "script/switches.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstringvector.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "problem/pderec.h"

namespace {

// The process-wide rows name their setting by these numbers (the row's offset).
enum : int32_t {
    proc_restart,
    proc_reconnect,
    proc_coswindow,
    proc_renumber_finder,
    proc_excluderange,
    proc_dontcompress
};

std::atomic<int32_t> &process_int(int32_t) {
    return process_select.restart;
}
std::atomic<double> &process_real(int32_t which) {
    return which == proc_coswindow ? process_select.coswindow : process_select.excluderange;
}
std::atomic<uint8_t> &process_byte(int32_t which) {
    if (which == proc_reconnect) return process_select.reconnect;
    if (which == proc_renumber_finder) return process_select.renumber_finder;
    return process_select.dontcompress;
}

// ---- the option table ----

// Side effects of rows.
enum : uint8_t {
    fx_none,
    fx_lower,          // keeps the smaller of the current and the given value
    fx_stages,         // the stage count, checked against the staged lists read so far
    fx_method,         // a value above 0 also switches the selector at offset2 on
    fx_bandlu,         // a band solver of the given width, dense
    fx_modes,          // an eigenvalue run; LAMBDA and MODE become reserved words
    fx_flag_positive,  // the flag at offset2 becomes (value above 0)
    fx_flag_on,        // the flag at offset2 is switched on
    fx_featureplot,    // on: the default palette's gray50; off: none
    fx_no_featureplot, // feature plots off whatever the value
    fx_textsize,       // the plot text sizes, value and value + 7
    fx_font,           // the plot font, numbered from 1
    fx_seed,           // reseeds the generator that RANDOM draws from
    fx_threads,        // the run thread's worker count; the default is the preferences'
    fx_volj,           // VOLJ becomes a reserved word
    fx_fixdt,          // a fixed time step: the value into DELTAT, the flag at offset2 on
    fx_mergedist,      // all four merge distances of the domain
    fx_tcenter,        // no longer accepted
    fx_constant,       // a word: the row's value into the int32 setting, whatever the value
    fx_black,          // colour mode black when on, full colour when off
    fx_prefer_speed,
    fx_prefer_stability,
    fx_grid_count, // a cell count across the domain: none below 0
    fx_tolerance,  // a tolerance: none at or below 0
    fx_order,      // the element order: 1, 2 or 3
};

// The index of gray50 in the default plot palette: the colour of feature plots when they are
// switched on without a colour.
constexpr uint8_t gray50_index = 9;

#define AT(field) static_cast<int32_t>(offsetof(selectrec, field))

constexpr uint8_t N = selform_number, S = selform_switch, P = selform_preset;
constexpr uint8_t I = seltype_int, R = seltype_real, B = seltype_byte, F = seltype_flag,
                  M = seltype_selector, X = seltype_inverse, Z = seltype_none,
                  PI = seltype_proc_int, PR = seltype_proc_real, PB = seltype_proc_byte;

// name, form, type, effect, preset, offset, offset2, default (or a word's constant)
const selectopt options[] = {
    // integer numbers
    {"NGRID", N, I, fx_grid_count, 1, AT(ngrid), -1, 0},
    {"NGRIDX", N, I, fx_grid_count, 1, AT(ngridx), -1, 0},
    {"NGRIDY", N, I, fx_grid_count, 1, AT(ngridy), -1, 0},
    {"NGRIDZ", N, I, fx_grid_count, 1, AT(ngridz), -1, 0},
    {"INITGRIDLIMIT", N, I, fx_none, 1, AT(initgridlimit), -1, 5},
    {"GRIDLIMIT", N, I, fx_none, 1, AT(gridlimit), -1, 10},
    {"NODELIMIT", N, I, fx_lower, 1, AT(node_limit), -1, 40000000},
    {"STAGES", N, I, fx_stages, 1, AT(stages), -1, 0},
    {"ITERATE", N, I, fx_none, 1, AT(iterate), -1, 0},
    {"NEWTON", N, I, fx_none, 1, AT(newton), -1, 0},
    {"NRUPDATE", N, I, fx_none, 0, AT(newton), -1, 0},
    {"LINUPDATE", N, I, fx_none, 1, AT(linupdate), -1, 5},
    {"ENORM", N, I, fx_none, 1, AT(enorm), -1, 4},
    {"AREA_CUTOFF", N, I, fx_none, 1, AT(area_cutoff), -1, 2},
    {"HISTORY_LIMIT", N, I, fx_none, 1, AT(history_limit), -1, 100000},
    {"ICCG", N, I, fx_method, 1, AT(iccg_value), AT(iccg), 0},
    {"ILUPRECON", N, I, fx_method, 1, AT(iluprecon_value), AT(iluprecon), 0},
    {"BANDLU", N, Z, fx_bandlu, 0, AT(bandwidth), AT(bandlu), 0},
    {"DEADTIME", N, I, fx_none, 1, AT(deadtime), -1, 30000},
    {"SUBSPACE", N, I, fx_none, 1, AT(subspace), -1, 0},
    {"MODES", N, I, fx_modes, 1, AT(modes), -1, 0},
    {"ORDER", N, I, fx_order, 1, AT(order), -1, 2},
    {"TORDER", N, I, fx_none, 1, AT(torder), -1, 2},
    {"TPOWER", N, I, fx_none, 1, AT(tpower), -1, 3},
    {"RELAX2", N, I, fx_none, 1, AT(relax2), -1, 3},
    {"RELAX3", N, I, fx_none, 1, AT(relax3), -1, 3},
    {"RESOLVE_CURVATURE", N, I, fx_none, 1, AT(resolve_curvature), -1, 1},
    {"SCALING", N, I, fx_flag_positive, 1, AT(scaling_value), AT(scaling), 0},
    {"OPTION", N, I, fx_none, 1, AT(option), -1, 0},
    {"STATUS_WINDOW", N, I, fx_none, 1, AT(status_window), -1, -1},
    {"CONTOURGRID", N, I, fx_none, 1, AT(contourgrid), -1, 51},
    {"SURFACEGRID", N, I, fx_none, 1, AT(surfacegrid), -1, 51},
    {"VECTORGRID", N, I, fx_none, 1, AT(vectorgrid), -1, 51},
    {"ELEVATIONGRID", N, I, fx_none, 1, AT(elevationgrid), -1, 401},
    {"EXPORTGRID", N, I, fx_none, 1, AT(exportgrid), -1, 0},
    {"CDFGRID", N, I, fx_none, 1, AT(cdfgrid), -1, 51},
    {"CONTOURS", N, I, fx_none, 1, AT(contours), -1, 15},
    {"COLORCYCLE", N, I, fx_none, 1, AT(colorcycle), -1, 64},
    {"LOGLIMIT", N, I, fx_none, 1, AT(loglimit), -1, 15},
    {"PENWIDTH", N, I, fx_none, 1, AT(penwidth), -1, 0},
    {"FEATUREPLOT", N, B, fx_none, 1, AT(featureplot), -1, 255},
    {"NOFEATUREPLOT", N, Z, fx_no_featureplot, 0, AT(featureplot), -1, 0},
    {"TEXTSIZE", N, I, fx_textsize, 1, AT(textsize), -1, 35},
    {"FONT", N, I, fx_font, 1, AT(font), -1, 0},
    {"RANDOM_SEED", N, I, fx_seed, 1, AT(random_seed), -1, 0},
    {"THREADS", N, I, fx_threads, 1, AT(threads), -1, 0},
    {"FEATURE_INDUCTION", N, I, fx_none, 1, AT(domain.feature_induction), -1, 2},
    {"RECONNECT", N, PB, fx_none, 0, proc_reconnect, -1, 1},
    {"RESTART", N, PI, fx_none, 0, proc_restart, -1, 100000},
    {"USEVOLJ", N, Z, fx_volj, 0, -1, -1, 0},
    {"TCENTER", N, Z, fx_tcenter, 0, -1, -1, 0},
    // real numbers
    {"DELTAT", N, R, fx_none, 1, AT(deltat), -1, 0},
    {"FIXDT", N, R, fx_fixdt, 0, AT(deltat), AT(fixdt), 0},
    {"STARTTIME", N, R, fx_none, 1, AT(starttime), -1, 0},
    {"ENDTIME", N, R, fx_none, 1, AT(endtime), -1, 0},
    {"TGROWTH", N, R, fx_none, 1, AT(tgrowth), -1, 1.1220184543019633},
    {"UPFACTOR", N, R, fx_none, 1, AT(upfactor), -1, 1},
    {"ERRFAC", N, R, fx_none, 1, AT(errfac), -1, 0.5},
    {"ERR2", N, R, fx_none, 1, AT(err2), -1, 0},
    {"HYSTERESIS", N, R, fx_none, 1, AT(hysteresis), -1, 0.5},
    {"CONTROL2", N, R, fx_none, 1, AT(control2), -1, 1.4142135623730951},
    {"CHANGELIM", N, R, fx_none, 1, AT(changelim), -1, -1},
    {"CHANGECLAMP", N, R, fx_none, 1, AT(changeclamp), -1, 10},
    {"DEGRADECG", N, R, fx_none, 1, AT(degradecg), -1, -1},
    {"MERGERR", N, R, fx_none, 1, AT(mergerr), -1, -1},
    {"NRMINSTEP", N, R, fx_none, 1, AT(nrminstep), -1, 0.009},
    {"NRSLOPE", N, R, fx_none, 1, AT(nrslope), -1, 0.1},
    {"OVERSHOOT", N, R, fx_tolerance, 1, AT(overshoot), -1, -1},
    {"OVERSPLIT", N, R, fx_none, 1, AT(oversplit), -1, 0.5},
    {"ASPECT", N, R, fx_none, 1, AT(aspect), -1, 0},
    {"BEND_FRACTION", N, R, fx_none, 1, AT(bend_fraction), -1, 0.25},
    {"CURVATURE", N, R, fx_none, 1, AT(curvature), -1, -1},
    {"CURVEFACTOR", N, R, fx_none, 1, AT(curvefactor), -1, 0},
    {"GRIDARC", N, R, fx_none, 1, AT(gridarc), -1, 0},
    {"GROFAC", N, R, fx_none, 1, AT(grow2), -1, 0},
    {"GROW2", N, R, fx_none, 0, AT(grow2), -1, 0},
    {"GROW3", N, R, fx_none, 1, AT(grow3), -1, 0},
    {"SIZECHANGE", N, R, fx_none, 1, AT(sizechange), -1, 0.3},
    {"MIN_FEATURE", N, R, fx_none, 1, AT(min_feature), -1, 0},
    {"DEADSHARE", N, R, fx_none, 1, AT(deadshare), -1, 0},
    {"HISTORY_WINDOW", N, R, fx_none, 1, AT(history_window), -1, 0},
    {"SMOOTHINIT", N, R, fx_flag_on, 1, AT(smoothinit_value), AT(smoothinit), -1},
    {"FUZZDIST", N, R, fx_none, 1, AT(domain.fuzzdist), -1, 0},
    {"MERGEDIST", N, R, fx_mergedist, 1, AT(domain.mergedist), -1, 0},
    {"XMERGEDIST", N, R, fx_none, 1, AT(domain.xmergedist), -1, 0},
    {"YMERGEDIST", N, R, fx_none, 1, AT(domain.ymergedist), -1, 0},
    {"ZMERGEDIST", N, R, fx_none, 1, AT(domain.zmergedist), -1, 0},
    {"COSWINDOW", N, PR, fx_none, 0, proc_coswindow, -1, 0.02},
    {"EXCLUDERANGE", N, PR, fx_none, 1, proc_excluderange, -1, 0.5},

    // booleans, default on
    {"AUTOHIST", S, F, fx_none, 1, AT(autohist), -1, 1},
    {"AUTOSTAGE", S, F, fx_none, 1, AT(autostage), -1, 1},
    {"CSE", S, F, fx_none, 1, AT(cse), -1, 1},
    {"EISPACK", S, F, fx_none, 1, AT(eispack), -1, 1},
    {"FORWARD_MATRIX", S, F, fx_none, 1, AT(forward_matrix), -1, 1},
    {"FORWARD_SEQUENCE", S, F, fx_none, 1, AT(forward_sequence), -1, 1},
    {"GALERKIN1", S, F, fx_none, 1, AT(galerkin1), -1, 1},
    {"MOVEJAC", S, F, fx_none, 1, AT(movejac), -1, 1},
    {"NBCMEASURE", S, F, fx_none, 1, AT(nbcmeasure), -1, 1},
    {"PAINTGRID", S, F, fx_none, 1, AT(paintgrid), -1, 1},
    {"PLOTINTEGRATE", S, F, fx_none, 1, AT(plotintegrate), -1, 1},
    {"PROXIMITY", S, F, fx_none, 1, AT(proximity), -1, 1},
    {"REGRID", S, F, fx_none, 1, AT(regrid), -1, 1},
    {"RELAX", S, F, fx_none, 1, AT(relax), -1, 1},
    {"REORDER", S, F, fx_none, 1, AT(reorder), -1, 1},
    {"ROLLTABLE", S, F, fx_none, 1, AT(rolltable), -1, 1},
    {"SCALING", S, F, fx_none, 1, AT(scaling), -1, 1},
    {"SHEETLINKS", S, F, fx_none, 1, AT(sheetlinks), -1, 1},
    {"SMOOTHINIT", S, F, fx_none, 1, AT(smoothinit), -1, 1},
    {"STAGGER", S, F, fx_none, 1, AT(stagger), -1, 1},
    {"SURFPLOTS", S, F, fx_none, 1, AT(surfplots), -1, 1},
    {"SURFTAGS", S, F, fx_none, 1, AT(surftags), -1, 1},
    {"UPWIND", S, F, fx_none, 1, AT(upwind), -1, 1},
    {"THERMAL_COLORS", S, F, fx_none, 1, AT(thermal_colors), -1, 1},
    {"CURVEGRID", S, F, fx_none, 1, AT(mesh.curvegrid), -1, 1},
    {"SUBSPLITS", S, F, fx_none, 1, AT(mesh.subsplits), -1, 1},
    {"RENUMBER_FINDER", S, PB, fx_none, 0, proc_renumber_finder, -1, 1},
    // booleans, default off
    {"BANDMIN", S, F, fx_none, 1, AT(bandmin), -1, 0},
    {"BLINDINTEGRALS", S, F, fx_none, 1, AT(blindintegrals), -1, 0},
    {"BREAKS", S, F, fx_none, 1, AT(breaks), -1, 0},
    {"BUSYMON", S, F, fx_none, 1, AT(busymon), -1, 0},
    {"CDFDOUBLE", S, F, fx_none, 1, AT(cdfdouble), -1, 0},
    {"CDFEXTEND", S, F, fx_none, 1, AT(cdfextend), -1, 0},
    {"CHECK_SS", S, F, fx_none, 1, AT(check_ss), -1, 0},
    {"COUPLEVBC", S, F, fx_none, 1, AT(couplevbc), -1, 0},
    {"DENSE", S, F, fx_none, 1, AT(dense), -1, 0},
    {"DIRECT", S, F, fx_none, 1, AT(direct), -1, 0},
    {"DODD", S, F, fx_none, 1, AT(dodd), -1, 0},
    {"FIRSTPARTS", S, F, fx_none, 1, AT(firstparts), -1, 0},
    {"FIXDT", S, F, fx_none, 1, AT(fixdt), -1, 0},
    {"FORCEREGRID", S, F, fx_none, 1, AT(forceregrid), -1, 0},
    {"FULLERR", S, F, fx_none, 1, AT(fullerr), -1, 0},
    {"GHOST_BOUNDARIES", S, F, fx_none, 1, AT(ghost_boundaries), -1, 0},
    {"HARDMONITOR", S, F, fx_none, 1, AT(hardmonitor), -1, 0},
    {"MIDPUSH", S, F, fx_none, 1, AT(midpush), -1, 0},
    {"MOVING", S, F, fx_none, 1, AT(moving), -1, 0},
    {"NONLINEAR", S, F, fx_none, 1, AT(nonlinear), -1, 0},
    {"NOTAGS", S, F, fx_none, 1, AT(notags), -1, 0},
    {"NOTIFY_DONE", S, F, fx_none, 1, AT(notify_done), -1, 0},
    {"NOTIPS", S, F, fx_none, 1, AT(notips), -1, 0},
    {"NRUPFIT", S, F, fx_none, 1, AT(nrupfit), -1, 0},
    {"PAINTED", S, F, fx_none, 1, AT(painted), -1, 0},
    {"PAINTREGIONS", S, F, fx_none, 1, AT(paintregions), -1, 0},
    {"PAUSEPLOTS", S, F, fx_none, 1, AT(pauseplots), -1, 0},
    {"POINTEQS", S, F, fx_none, 1, AT(pointeqs), -1, 0},
    {"POINTERRS", S, F, fx_none, 1, AT(pointerrs), -1, 0},
    {"PRINTMERGE", S, F, fx_none, 1, AT(printmerge), -1, 0},
    {"REGULAR_MESH", S, F, fx_none, 1, AT(regular_mesh), -1, 0},
    {"REINITIALIZE", S, F, fx_none, 1, AT(reinitialize), -1, 0},
    {"REMATRIX", S, F, fx_none, 1, AT(rematrix), -1, 0},
    {"RMSERROR", S, F, fx_none, 1, AT(rmserror), -1, 0},
    {"SS_TIMECHECK", S, F, fx_none, 1, AT(ss_timecheck), -1, 0},
    {"STAGEGRID", S, F, fx_none, 1, AT(stagegrid), -1, 0},
    {"TMOVEJ", S, F, fx_none, 1, AT(tmovej), -1, 0},
    {"TRIGINIT", S, F, fx_none, 1, AT(triginit), -1, 0},
    {"CURVEALL", S, F, fx_none, 1, AT(mesh.curveall), -1, 0},
    {"DONTCOMPRESS", S, PB, fx_none, 1, proc_dontcompress, -1, 0},
    // booleans stored inverted into another option's flag
    {"SQERROR1", S, X, fx_none, 0, AT(galerkin1), -1, 0},
    {"PAINTMATERIALS", S, X, fx_none, 0, AT(paintregions), -1, 0},
    {"SPECTRAL_COLORS", S, X, fx_none, 0, AT(thermal_colors), -1, 0},
    {"NOMINMAX", S, X, fx_none, 0, AT(minmax), -1, 0},
    {"NONSYMMETRIC", S, X, fx_none, 0, AT(symmetric), -1, 0},
    // other switches
    {"FEATUREPLOT", S, Z, fx_featureplot, 0, AT(featureplot), -1, 0},
    {"USEVOLJ", S, Z, fx_volj, 0, -1, -1, 0},
    // method selectors
    {"PRECONDITION", S, M, fx_none, 1, AT(precondition), -1, select_unset},
    {"ATAPRECON", S, M, fx_none, 1, AT(ataprecon), -1, select_unset},
    {"ILUPRECON", S, M, fx_none, 1, AT(iluprecon), -1, select_unset},
    {"BIPRECON", S, M, fx_none, 1, AT(biprecon), -1, select_unset},
    {"DIPRECON", S, M, fx_none, 1, AT(diprecon), -1, select_unset},
    {"ICCG", S, M, fx_none, 1, AT(iccg), -1, select_unset},
    {"LSQR", S, M, fx_none, 1, AT(lsqr), -1, select_unset},
    {"FILL_LU", S, M, fx_none, 1, AT(fill_lu), -1, select_unset},
    {"LANCZOS", S, M, fx_none, 1, AT(lanczos), -1, select_unset},
    {"BICGSTAB", S, M, fx_none, 1, AT(bicgstab), -1, select_unset},
    {"ORTHOMIN", S, M, fx_none, 1, AT(orthomin), -1, select_unset},
    {"PCG", S, M, fx_none, 1, AT(pcg), -1, select_unset},
    {"VANDENBERG", S, M, fx_none, 1, AT(vandenberg), -1, select_unset},
    {"CURVATURE_ERROR", S, M, fx_none, 1, AT(curvature_error), -1, select_unset},
    {"GALERKIN_ERROR", S, M, fx_none, 1, AT(galerkin_error), -1, select_unset},
    {"CENTER_ERROR", S, M, fx_none, 1, AT(center_error), -1, select_unset},
    {"SQUEEZE", S, M, fx_none, 1, AT(squeeze), -1, select_unset},
    {"NOPRECON", S, Z, fx_constant, 0, AT(precondition), -1, select_off},
    // words whose value is ignored except where said
    {"CUBIC", S, Z, fx_constant, 0, AT(order), -1, 3},
    {"QUADRATIC", S, Z, fx_constant, 0, AT(order), -1, 2},
    {"MONO", S, Z, fx_constant, 0, AT(colour_mode), -1, colour_grey},
    {"GRAY", S, Z, fx_constant, 0, AT(colour_mode), -1, colour_grey},
    {"BLACK", S, Z, fx_black, 0, AT(colour_mode), -1, 0},
    {"PREFER_SPEED", S, Z, fx_prefer_speed, 0, -1, -1, 0},
    {"PREFER_STABILITY", S, Z, fx_prefer_stability, 0, -1, -1, 0},

    // settings that no SELECT item names, given their defaults with the others
    {"BANDLU", P, I, fx_none, 1, AT(bandlu), -1, select_unset},
    {"BANDWIDTH", P, I, fx_none, 1, AT(bandwidth), -1, 0},
    {"COLOUR_MODE", P, I, fx_none, 1, AT(colour_mode), -1, colour_full},
    {"PREFER_SPEED", P, F, fx_none, 1, AT(prefer_speed), -1, 0},
    {"MINMAX", P, F, fx_none, 1, AT(minmax), -1, 1},
    {"SYMMETRIC", P, F, fx_none, 1, AT(symmetric), -1, 1},
    {"MERGE", P, F, fx_none, 1, AT(merge), -1, 1},
    {"SPLINETABLE", P, F, fx_none, 1, AT(splinetable), -1, 1},
    {"DELAY", P, I, fx_none, 1, AT(delay), -1, 0},
    {"ALIGN_MESH", P, F, fx_none, 1, AT(domain.align_mesh), -1, 0},
};
constexpr int32_t option_count = static_cast<int32_t>(sizeof(options) / sizeof(options[0]));

// Truncation toward zero into 32 bits. A value beyond the range takes the nearest end and a
// value that is not a number becomes 0, rather than an undefined conversion.
int32_t to_int32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint8_t to_byte(double value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(to_int32(value)) & 0xffu);
}

template <class T> T &field(selectrec &s, int32_t offset) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(&s) + offset);
}

// ---- the reader's view of its problem ----

// A reader without a problem record writes its settings here; nothing reads them.
thread_local selectrec scratch_settings;

selectrec &settings_of(parse_pde &r) {
    return r.problem ? r.problem->select : scratch_settings;
}

const char *name_text(const parsevalue &value) {
    if (value.entry) return value.entry->name.text ? value.entry->name.text : "";
    return value.string.text ? value.string.text : "";
}

void write_debug_line(const char *format, const char *name) {
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, format, name);
        fflush(debug);
    }
}

[[noreturn]] void undefined_selector(const parsevalue &item) {
    write_debug_line("BAD SELECT: %s\n", name_text(item));
    Thrower::parse_error(item.where, "Undefined SELECTOR");
}

// Hands a definition "name = expression" to the definitions' own action.
void define_name(parse_pde &r, parsevalue *v) {
    pde_handler define = pde_handler_of(act_rdexpr_define);
    if (!define) {
        std::string text = std::string(pde_action_names[act_rdexpr_define]) +
                           ": this part of the script language is not available yet";
        Thrower::parse_error(v[2].where, text.c_str());
    }
    define(r, v);
}

bool is_magic(const char *name) {
    return std::strcmp(name, "ERRLIM") == 0 || std::strcmp(name, "XERRLIM") == 0 ||
           std::strcmp(name, "TERRLIM") == 0;
}

// A tolerance at or below 0 (or not a number) stands for one not given: written by the
// script, the run would keep to another without a word.
[[noreturn]] void not_positive(const parsevalue &item) {
    char text[80];
    snprintf(text, sizeof text, "%s must be positive", name_text(item));
    Thrower::parse_error(item.where, text);
}

// An error limit is defined as its expression; a constant one is checked here.
void check_error_limit(parse_pde &r, const parsevalue &item, const tree *node) {
    if (!node) return;
    tree_ptr copy = trees::copy_tree(node);
    double value = 0;
    bool constant = false;
    rewrite_owned(copy, [&](tree *&slot) { constant = rdexpr::if_constant(r, slot, &value); });
    if (constant && !(value > 0)) not_positive(item);
}

// ---- the side effects ----

void store(selectrec &s, const selectopt &row, double value) {
    switch (row.type) {
    case seltype_int:
        field<int32_t>(s, row.offset) = to_int32(value);
        break;
    case seltype_real:
        field<double>(s, row.offset) = value;
        break;
    case seltype_byte:
        field<uint8_t>(s, row.offset) = to_byte(value);
        break;
    case seltype_flag:
        field<uint8_t>(s, row.offset) = value != 0 ? 1 : 0;
        break;
    case seltype_selector:
        field<int32_t>(s, row.offset) = to_int32(value);
        break;
    case seltype_proc_int:
        process_int(row.offset).store(to_int32(value), std::memory_order_relaxed);
        break;
    case seltype_proc_real:
        process_real(row.offset).store(value, std::memory_order_relaxed);
        break;
    case seltype_proc_byte:
        process_byte(row.offset).store(to_byte(value), std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

// switches::selectvalue: a number option, its value written at `at`.
void select_value(parse_pde &r, const parsevalue &item, double value, const textlocator &at) {
    traced trace("switches::selectvalue");
    const selectopt *row = find_select_option(name_text(item), selform_number);
    if (!row) undefined_selector(item);
    selectrec &s = settings_of(r);
    pderec *problem = r.problem;
    int32_t whole = to_int32(value);
    switch (row->effect) {
    case fx_tcenter:
        Thrower::parse_error(item.where,
                             "TCENTER is no longer supported\nYour problem should run stably "
                             "without it.");
    case fx_lower:
        if (whole < field<int32_t>(s, row->offset)) {
            field<int32_t>(s, row->offset) = whole;
            if (row->offset == AT(node_limit)) s.node_limit_where = item.where;
        }
        return;
    case fx_tolerance:
        if (!(value > 0)) not_positive(item);
        store(s, *row, value);
        return;
    case fx_order:
        // The elements have no basis of another order: the run would halt unplaced when it
        // first integrated over a cell, and an order of 0 ran as 1.
        // A fraction is no order either: 2.5 ran as 2.
        if (whole < 1 || whole > 3 || value != whole)
            Thrower::parse_error(at, "ORDER must be 1, 2 or 3");
        store(s, *row, value);
        return;
    case fx_grid_count:
        // Taken for unset, a count below 0 would mesh at some other density without a word.
        if (value < 0) {
            char text[80];
            snprintf(text, sizeof text, "%s cannot be negative", row->name);
            Thrower::parse_error(item.where, text);
        }
        store(s, *row, value);
        if (row->offset == AT(ngrid)) s.ngrid_where = item.where;
        return;
    case fx_stages:
        store(s, *row, value);
        if (problem) {
            problem->stage_count = whole;
            // Constants read from here on (a geometry value, a "$" form) see the stage.
            problem->evaluation_data();
        }
        if (s.staged_shortest > 0 && s.staged_shortest < whole)
            Thrower::parse_error(item.where, "STAGE count conflicts with earlier definition");
        return;
    case fx_method:
        store(s, *row, value);
        if (whole > 0) field<int32_t>(s, row->offset2) = select_on;
        return;
    case fx_bandlu:
        if (whole <= 0) return;
        s.bandlu = select_on;
        s.dense = 1;
        s.bandwidth = whole > 1 ? whole : 10;
        return;
    case fx_modes:
        store(s, *row, value);
        r.enable_name("LAMBDA");
        r.enable_name("MODE");
        if (problem) problem->eigen = whole > 0 ? 1 : 0;
        return;
    case fx_flag_positive:
        store(s, *row, value);
        field<uint8_t>(s, row->offset2) = whole > 0 ? 1 : 0;
        return;
    case fx_flag_on:
        store(s, *row, value);
        field<uint8_t>(s, row->offset2) = 1;
        return;
    case fx_no_featureplot:
        s.featureplot = 255;
        return;
    case fx_textsize:
        store(s, *row, value);
        if (problem) problem->set_textsize(whole, whole > INT32_MAX - 7 ? INT32_MAX : whole + 7);
        return;
    case fx_font:
        store(s, *row, value);
        if (problem) problem->allfonts(whole > INT32_MIN ? whole - 1 : whole);
        return;
    case fx_seed:
        store(s, *row, value);
        if (problem && problem->data) {
            MutexLock lock(&problem->data->random_lock, "select::seed");
            problem->data->random.seed(static_cast<uint32_t>(whole));
            problem->data->random_seeded = 1;
        }
        return;
    case fx_threads:
        // A count below 1 is no count of workers: the one in force (the default unless an
        // earlier item gave one) stays. Counts of 0 or -3 were logged and used.
        if (whole < 1) return;
        store(s, *row, value);
        if (problem && problem->thread) problem->thread->worker_count = whole;
        return;
    case fx_volj:
        r.enable_name("VOLJ");
        return;
    case fx_fixdt:
        store(s, *row, value);
        field<uint8_t>(s, row->offset2) = 1;
        return;
    case fx_mergedist:
        s.domain.mergedist = s.domain.xmergedist = s.domain.ymergedist = s.domain.zmergedist =
            value;
        return;
    default:
        store(s, *row, value);
        return;
    }
}

// switches::selectbool: an on/off option.
void select_bool(parse_pde &r, const parsevalue &item, int32_t value) {
    traced trace("switches::selectbool");
    const selectopt *row = find_select_option(name_text(item), selform_switch);
    if (!row) undefined_selector(item);
    selectrec &s = settings_of(r);
    uint8_t on = value != 0 ? 1 : 0;
    switch (row->effect) {
    case fx_featureplot:
        s.featureplot = on ? gray50_index : 255;
        return;
    case fx_volj:
        r.enable_name("VOLJ");
        return;
    case fx_constant:
        field<int32_t>(s, row->offset) = static_cast<int32_t>(row->value);
        return;
    case fx_black:
        s.colour_mode = on ? colour_black : colour_full;
        return;
    case fx_prefer_speed:
        s.newton = 1;
        s.prefer_speed = 1;
        s.rematrix = 0;
        return;
    case fx_prefer_stability:
        s.newton = 5;
        s.prefer_speed = 0;
        s.rematrix = 1;
        return;
    default:
        break;
    }
    switch (row->type) {
    case seltype_flag:
        field<uint8_t>(s, row->offset) = on;
        return;
    case seltype_inverse:
        field<uint8_t>(s, row->offset) = on ? 0 : 1;
        return;
    case seltype_selector:
        field<int32_t>(s, row->offset) = on + 1;
        return;
    case seltype_proc_byte:
        process_byte(row->offset).store(on, std::memory_order_relaxed);
        return;
    default:
        return;
    }
}

// ---- the grammar actions ----

void startselect(parse_pde &r, parsevalue *) {
    traced trace("switches::startselect");
    r.section = 1; // STAGED values are allowed for the error limits
}

// name, name <onoff>
void selector(parse_pde &r, parsevalue *v) {
    traced trace("switches::selector");
    if (!v[1].entry) Thrower::internal_error("BAD SELECT ITEM");
    // The bare form leaves the look-ahead above the name, never an ON or OFF.
    bool given = v[2].symbol == kw_on || v[2].symbol == kw_off;
    select_bool(r, v[1], given ? v[2].integer : 1);
}

// name = expression
void selectval(parse_pde &r, parsevalue *v) {
    traced trace("switches::selectval");
    if (!v[1].entry) Thrower::internal_error("BAD SELECTITEM");
    if (is_magic(name_text(v[1]))) {
        check_error_limit(r, v[1], v[3].node);
        define_name(r, v + 1);
        return;
    }
    double value = rdexpr::constize(r, v[3]);
    select_value(r, v[1], value, v[3].where);
}

// name literal
void selectlit(parse_pde &r, parsevalue *v) {
    traced trace("switches::selectlit");
    if (!v[1].entry) Thrower::internal_error("BAD SELECT ITEM");
    if (std::strcmp(name_text(v[1]), "ERRLIM") != 0) {
        select_value(r, v[1], v[2].number, v[2].where);
        return;
    }
    // ERRLIM is defined as a constant, as if written with "=".
    if (!(v[2].number > 0)) not_positive(v[1]);
    parsevalue definition[3];
    definition[0].move_from(v[1]);
    definition[1].where = v[2].where;
    definition[1].symbol = sym_equal;
    definition[2].where = v[2].where;
    definition[2].node = new tree(v[2].number, v[2].where);
    try {
        define_name(r, definition);
    } catch (...) {
        for (parsevalue &d : definition)
            d.release();
        throw;
    }
    for (parsevalue &d : definition)
        d.release();
}

// name string, name = string
void selectstring(parse_pde &r, parsevalue *v) {
    traced trace("switches::selectstring");
    if (!v[1].entry) Thrower::internal_error("BAD SELECTITEM");
    // Only FONT takes a string. Any other name is the script's mistake, not the program's,
    // so it is reported where it stands.
    if (std::strcmp(name_text(v[1]), "FONT") != 0)
        Thrower::parse_error(v[1].where, "BAD SELECTITEM");
    if (r.problem) r.problem->allfonts(v[2].string.text ? v[2].string.text : "");
}

// DELTAT = expression
void selectdt(parse_pde &r, parsevalue *v) {
    traced trace("switches::selectdt");
    settings_of(r).deltat = rdexpr::constize(r, v[3]);
}

// ALIAS ( axis ) string
void selectalias(parse_pde &r, parsevalue *v) {
    traced trace("switches::selectalias");
    static const char *const axes[4] = {"X", "Y", "Z", "T"};
    const char *axis = name_text(v[3]);
    for (int32_t i = 0; i < 4; ++i) {
        if (std::strcmp(axis, axes[i]) != 0) continue;
        if (!r.problem) return;
        bstring &alias = r.problem->alias[i];
        alias.release();
        alias.move(v[5].string);
        return;
    }
}

void alignswitch(parse_pde &r, parsevalue *) {
    traced trace("switches::alignswitch");
    settings_of(r).domain.align_mesh = 1;
}

void onval(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::onval");
    v[0].integer = 1;
}

void offval(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::offval");
    v[0].integer = 0;
}

// ---- DEBUG, PRINT, DELETE ----

// The name of the list item being reduced. Each solver thread parses its own script, so each
// keeps its own.
thread_local bstring dbident;

enum : uint8_t {
    db_record,    // the problem's debug byte at offset
    db_divtrap,   // the problem's DIVTRAP flag: value not 0
    db_module,    // `count` module switches from `first`
    db_linkcheck, // a module switch: value not 0
    db_latch,     // a module switch set to 1 whatever the value
    db_level,     // a view level, the whole value
    db_parser,    // the reader's parser flag and the parser module's switch
};

struct debugname {
    const char *name;
    uint8_t kind;
    int32_t first; // offset in selectrec, switch or level
    int32_t count;
};

const debugname debug_names[] = {
    {"BUILDEQ", db_record, AT(debug_buildeq), 1},
    {"COUPLING", db_record, AT(debug_coupling), 1},
    {"EIGEN", db_record, AT(debug_eigen), 1},
    {"FEAT", db_record, AT(debug_feat), 1},
    {"HISTORY", db_record, AT(debug_history), 1},
    {"INIT", db_record, AT(debug_init), 1},
    {"MEASURE", db_record, AT(debug_measure), 1},
    {"MESH", db_record, AT(debug_mesh), 1},
    {"MODES", db_record, AT(debug_modes), 1},
    {"MOVING", db_record, AT(debug_moving), 1},
    {"MXMODES", db_record, AT(debug_mxmodes), 1},
    {"READ", db_record, AT(debug_read), 1},
    {"SIDEWALLS", db_record, AT(debug_sidewalls), 1},
    {"SOLVE", db_record, AT(debug_solve), 1},
    {"TIMEDEP", db_record, AT(debug_timedep), 1},
    {"UPWIND", db_record, AT(debug_upwind), 1},
    {"DIVTRAP", db_divtrap, AT(divtrap), 1},
    {"DOMAIN", db_module, dbs_domain, 1},
    {"DRAWING", db_module, dbs_drawing, 1},
    {"DRAWLIST", db_module, dbs_drawlist, 1},
    {"FINDER", db_module, dbs_finder, 1},
    {"JOINTS", db_module, dbs_joints, 1},
    {"LOADING", db_module, dbs_loading, 1},
    {"LOCATOR", db_module, dbs_locator, 1},
    {"PLAYLIST", db_module, dbs_playlist, 1},
    {"PLOTFRAME", db_module, dbs_plotframe, 1},
    {"REFINE", db_module, dbs_refine, 1},
    {"RELAX", db_module, dbs_relax, 1},
    {"SPARSECG", db_module, dbs_sparsecg, 1},
    {"SPARSEMX", db_module, dbs_sparsemx, 1},
    {"SYMTAB", db_module, dbs_symtab, 1},
    {"TABLE", db_module, dbs_table, 1},
    {"TREEMODS", db_module, dbs_treemods, 1},
    {"TREEVAL", db_module, dbs_treeval, 1},
    {"EXPORT", db_module, dbs_export, 1},
    {"EXPORTER", db_module, dbs_export, 1},
    {"TRANSFER", db_module, dbs_transfer, 1},
    {"XFER", db_module, dbs_transfer, 1},
    {"EDGES", db_module, dbs_edges, 3},
    {"FITTING", db_module, dbs_fitting, 2},
    {"FORMULAS", db_module, dbs_formulas, 9},
    {"GRID", db_module, dbs_grid, 4},
    {"GRID3", db_module, dbs_grid3, 2},
    {"PLOT", db_module, dbs_plot, 4},
    {"TEXTIN", db_module, dbs_textin, 2},
    {"TREES", db_module, dbs_trees, 4},
    {"PARSER", db_parser, dbs_parser, 1},
    {"LINKCHECK", db_linkcheck, dbs_linkcheck, 1},
    {"LINKMOVIE", db_latch, dbs_linkmovie, 1},
    {"LINKHALT", db_latch, dbs_linkhalt, 1},
    {"SHOWRECONNECT", db_level, view_reconnect, 1},
    {"SHOWREGION", db_level, view_region, 1},
    {"SHOWRELAX", db_level, view_relax, 1},
    {"SHOWREJECT", db_level, view_reject, 1},
    {"SHOWMERGE", db_level, view_merge, 1},
    {"SHOWVERTEX", db_level, view_vertex, 1},
    {"SHOWVERTEX2", db_level, view_vertex2, 1},
    {"SHOWADVANCE", db_level, view_advance, 1},
    {"SHOWENCROACH", db_level, view_encroach, 1},
    {"SHOWSPLITS", db_level, view_splits, 1},
    {"SHOWFACE", db_level, view_face, 1},
};

// switches::dbsetter
void dbsetter(parse_pde &r, const char *name, int32_t value, const textlocator &where) {
    traced trace("switches::dbsetter");
    const debugname *row = nullptr;
    for (const debugname &d : debug_names)
        if (std::strcmp(d.name, name) == 0) {
            row = &d;
            break;
        }
    if (!row) {
        write_debug_line("BAD DEBUG: %s\n", name);
        Thrower::parse_error(where, "BAD DEBUG FLAG");
    }
    uint8_t low = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xffu);
    selectrec &s = settings_of(r);
    switch (row->kind) {
    case db_record:
        field<uint8_t>(s, row->first) = low;
        return;
    case db_divtrap:
        field<uint8_t>(s, row->first) = value != 0 ? 1 : 0;
        return;
    case db_module:
        for (int32_t i = 0; i < row->count; ++i)
            set_debug_switch(static_cast<dbswitch>(row->first + i), low);
        return;
    case db_linkcheck:
        set_debug_switch(static_cast<dbswitch>(row->first), value != 0 ? 1 : 0);
        return;
    case db_latch:
        set_debug_switch(static_cast<dbswitch>(row->first), 1);
        return;
    case db_level:
        set_view_level(static_cast<viewlevel>(row->first), value);
        return;
    case db_parser:
        r.set_debug(low);
        set_debug_switch(dbs_parser, low);
        return;
    default:
        return;
    }
}

// A list name: an identifier or one of the reserved words the lists allow. Its text comes
// from its own value, not from the scanner, which may already have read the next word.
void setdbident(parse_pde &, parsevalue *v) {
    traced trace("switches::setdbident");
    dbident.assign(name_text(v[0]));
    dbident.upper();
}

void setdebug(parse_pde &r, parsevalue *v) {
    traced trace("switches::setdebug");
    dbsetter(r, dbident.text ? dbident.text : "", 1, v[1].where);
}

void setdebugint(parse_pde &r, parsevalue *v) {
    traced trace("switches::setdebugint");
    dbsetter(r, dbident.text ? dbident.text : "", v[3].integer, v[1].where);
}

void setprint(parse_pde &r, parsevalue *) {
    traced trace("switches::setprint");
    const char *name = dbident.text ? dbident.text : "";
    if (std::strcmp(name, "MATRIX") == 0) {
        settings_of(r).print_matrix = 1;
        return;
    }
    if (std::strcmp(name, "GRID") == 0) {
        settings_of(r).print_grid = 1;
        return;
    }
    write_debug_line("BAD PRINT: %s\n", name);
}

// A companion file of the script, "<folder><name>.<item>", removed when the run ends. The
// script itself is never one of them.
void setdelete(parse_pde &r, parsevalue *v) {
    traced trace("switches::setdelete");
    bstring item(name_text(v[1]));
    item.lower();
    if (item.text && std::strcmp(item.text, "pde") == 0)
        Thrower::parse_error(v[1].where, "DELETE cannot remove the script itself");
    if (r.problem && r.problem->thread) r.problem->thread->delete_list.append(item.text);
}

} // namespace

const selectopt *select_options(int32_t *count) {
    *count = option_count;
    return options;
}

const selectopt *find_select_option(const char *name, uint8_t form) {
    if (!name) return nullptr;
    for (const selectopt &row : options)
        if (row.form == form && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

void select_preset(selectrec &settings, int32_t threads) {
    settings = selectrec();
    for (const selectopt &row : options) {
        if (!row.preset) continue;
        double value = row.effect == fx_threads ? threads : row.value;
        store(settings, row, value);
    }
    clear_run_switches();
}

const pde_handlerrec switches_handlers[] = {
    {act_switches_startselect, startselect},
    {act_switches_selector, selector},
    {act_switches_selectval, selectval},
    {act_switches_selectstring, selectstring},
    {act_switches_selectdt, selectdt},
    {act_switches_selectlit, selectlit},
    {act_switches_selectalias, selectalias},
    {act_switches_alignswitch, alignswitch},
    {act_rdexpr_onval, onval},
    {act_rdexpr_offval, offval},
    {act_switches_setdebug, setdebug},
    {act_switches_setdebugint, setdebugint},
    {act_switches_setdelete, setdelete},
    {act_switches_setprint, setprint},
    {act_switches_setdbident, setdbident},
};
const int32_t switches_handler_count =
    static_cast<int32_t>(sizeof(switches_handlers) / sizeof(switches_handlers[0]));
