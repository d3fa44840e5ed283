#pragma once
#include <cstdint>
#include <memory>

class bcvector;
class evaluator;
class paramtable;
class pderec;
class plotrecvector;
class problemdata;

// What building a run's domain reads of its problem: the records it consults or fills and
// the settings of the script's SELECT section. The records are lent for the build; a null
// one stands for a problem without it (no boundary conditions, parameters or history plots,
// no activity matrix kept).
class domainbuild {
public:
    bcvector *bcs = nullptr;              // the BC tag table
    int32_t variable_count = 0;           // entries of a BC tag row and rows of the activity
    const paramtable *params = nullptr;   // compared region by region for the materials
    problemdata *data = nullptr;          // the activity matrix and the first joint go here
    const plotrecvector *plots = nullptr; // history points must lie in the domain
    evaluator *ev = nullptr;              // periodic maps, points, spacing and surface functions

    uint8_t ghost_boundaries = 0; // an edge with one region on both sides stays, as a feature
    uint8_t domain_review = 0;    // show the domain region by region and pause
    double gridarc = 30;          // degrees of arc a cell may span
    double aspect = 2;            // a boundary at distance d limits sizes to d times this
    double grofac = 0.3;          // growth of the size per unit length away from a feature
    double curvature = 30;        // degrees of surface bend a cell may span
    double min_feature = 0;       // no size below this
    int32_t ngrid = 10;           // cells across the domain
    uint8_t align_all = 0;        // every surface's mesh aligned with the one below
    const char *axis_labels[2] = {"X", "Y"}; // of the domain review's picture

    domainbuild();
    ~domainbuild();
    domainbuild(domainbuild &&) noexcept;
    domainbuild &operator=(domainbuild &&) noexcept;

    // The lent evaluator, or one of the build's own for a problem that lends none.
    evaluator &evaluate();

private:
    std::unique_ptr<evaluator> own_;
};

// The build of a problem's domain from its record: the formulation's BC table and parameters,
// the evaluator's view, the plots and the settings run control has completed. The evaluator
// is lent.
domainbuild problem_build(pderec &problem, evaluator &ev);
