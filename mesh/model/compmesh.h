#pragma once
#include <cstdint>

#include "baselib/runtime/problempart.h"
#include "expr/evaluation/coremesh.h"

class domain;
class meshdebug;
class pderec;

// The mesh on which a run solves. The problem record owns its run's mesh as a part; meshes
// of no run (a transfer file's, a test's) have no problem record.
class compmesh : public coremesh, public problem_part {
public:
    pderec *problem = nullptr;      // the run that owns the mesh; lent, null for a mesh of no run
    domain *owner_domain = nullptr; // the domain the mesh belongs to; lent, null for none

    // Mode flags. curvegrid: cells on curved boundaries take the mesh's basis as their
    // geometry; curveall: every cell does; timedep: refinement records split codes; surface:
    // 3D splits record their periodic trace; scaled: SCALE is kept; imaging: periodic images
    // are kept; debug: extra grid reports; relaxing: set while smoothing runs.
    uint8_t curvegrid = 0, curveall = 0, timedep = 0, surface = 0, scaled = 0, imaging = 0;
    uint8_t debug = 0, relaxing = 0;

    // The base mesh with the selector (also its target basis); every flag clear but scaled
    // and imaging. The mesh counts its own size in the thread's byte total.
    explicit compmesh(pderec *owner = nullptr, uint8_t selector = 0, bool scaled_mesh = false,
                      bool imaging_mesh = false);
    ~compmesh() override;

    // The run's Continue/Edit question (which in a silent run only goes into the run log and
    // lets the run go on); without a problem record the message goes into the thread's debug
    // file.
    void pause_quit(const char *message) override;
    // A fault found in the mesh: the run's question that cannot be answered with go-on where
    // no one is watching.
    void fault_quit(const char *message) override;
    // The run's interrupt test; nothing without a problem record.
    void test_interrupt() override;
    // The base check.
    void check_mesh(uint8_t selector, int32_t flags) override;
    // Shows the cell in the run's debug view, when it has one.
    void debug_cell(int32_t cell, const char *message) override;

    // The run's mesh debug view, lent by the run; none until the run hands it over.
    meshdebug *debug_view = nullptr;

private:
    uint64_t extra_counted_ = 0; // what the run's mesh adds to the base mesh's size
};
