#pragma once
#include "baselib/containers/dvector.h"

// The working store of the NURBS routines, one per thread, hung on the thread's context: the
// running sums of the rational evaluation of matrix coefficients and their derivatives.
class dnurbworkspace {
public:
    dvector sums, dsums, ddsums, dvalues;

    dnurbworkspace() = default;
    ~dnurbworkspace();
    dnurbworkspace(const dnurbworkspace &) = delete;
    dnurbworkspace &operator=(const dnurbworkspace &) = delete;

    // The calling thread's workspace, made on its first request.
    static dnurbworkspace *current();
    // Deletes the calling thread's workspace, when it has one, and clears its slot.
    static void free_current();
};
