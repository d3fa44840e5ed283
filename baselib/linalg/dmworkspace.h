#pragma once
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"

// The working store of the dense algebra, one per thread, hung on the thread's context: the
// inverse keeps its pivot bookkeeping in the index vectors, the eigenvalue routines their
// sums and eigenvectors in the others. Each user resizes what it needs only when the size
// changes, so repeated operations of one order allocate nothing after the first.
class dmworkspace {
public:
    lvector ivec1, ivec2, ivec3; // pivot use counts, pivot rows, pivot columns of the inverse
    dvector dvec1, dvec2, dvec3;
    dmatrix dmat1, dmat2, dmat3;

    dmworkspace();
    ~dmworkspace();
    dmworkspace(const dmworkspace &) = delete;
    dmworkspace &operator=(const dmworkspace &) = delete;

    // The calling thread's workspace, made on its first request.
    static dmworkspace *current();
    // Deletes the calling thread's workspace, when it has one, and clears its slot.
    static void free_current();
};
