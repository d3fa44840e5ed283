/*
 * Gathers what a domain build reads of its problem into one record of settings and pointers. The
 * pointers lead into the problem and to the lent evaluator, so both must outlive the build.
 * Without a lent evaluator, one is created on first request and reused.
 */
#include "domain/construction/domainbuild.h"

#include "expr/evaluation/evaluator.h"
#include "expr/formulation/formulas.h"
#include "problem/pderec.h"

// Defaulted here, where evaluator is a complete type, because its unique_ptr cannot be destroyed
// with only the header's forward declaration.
domainbuild::domainbuild() = default;
domainbuild::~domainbuild() = default;
domainbuild::domainbuild(domainbuild &&) noexcept = default;
domainbuild &domainbuild::operator=(domainbuild &&) noexcept = default;

evaluator &domainbuild::evaluate() {
    if (ev) return *ev;
    if (!own_) own_ = std::make_unique<evaluator>();
    return *own_;
}

namespace {

// The setting when the script gave one, else the default.
double given_or(double setting, double fallback) {
    return setting > 0 ? setting : fallback;
}

} // namespace

domainbuild problem_build(pderec &problem, evaluator &ev) {
    domainbuild build;
    if (problem.formulation) {
        build.bcs = &problem.formulation->bcs;
        build.params = &problem.formulation->params;
    }
    build.variable_count = problem.total_vars;
    build.data = problem.data;
    build.plots = &problem.plot_records;
    build.ev = &ev;
    const selectrec &s = problem.select;
    build.ghost_boundaries = s.ghost_boundaries;
    build.domain_review = problem.domain_review;
    build.gridarc = given_or(s.gridarc, build.gridarc);
    build.aspect = given_or(s.aspect, build.aspect);
    // In 3D grow2 wins over grow3: 0 and 0.4 give 0.4, and both at 0 give 0.25.
    build.grofac = given_or(s.grow2, problem.dimension == 3 ? given_or(s.grow3, 0.25) : 0.3);
    // Must follow the gridarc line: gridarc 15 with no curvature set gives 15, not 30.
    build.curvature = given_or(s.curvature, build.gridarc);
    build.min_feature = given_or(s.min_feature, 0);
    if (s.ngrid > 0) build.ngrid = s.ngrid;
    build.align_all = s.domain.align_mesh;
    for (int32_t axis = 1; axis <= 2; ++axis)
        if (axis <= problem.coord_names.length && problem.coord_names.data[axis].text)
            build.axis_labels[axis - 1] = problem.coord_names.data[axis].text;
    return build;
}
