#pragma once
#include <cstdint>

#include "baselib/containers/dvector2.h"

class pderec;

// The work packet of one residual or source dispatch: every pool worker accumulates into a
// vector of its own, and the vectors are summed after the dispatch, row range by row range,
// always in worker order, so that a run with the same worker count gives the same bits.
class OperatePacket {
public:
    pderec *problem;       // lent
    double time;           // at which every tree is evaluated
    dvector2 partial;      // per worker, one entry per unknown
    dvector2 partial_time; // the same for the time residual; sized only when asked for

    // Sizes the first vector set to workers vectors of the length, and the second as well
    // when second_request is positive. Vectors made so far are released when the
    // construction fails.
    OperatePacket(pderec *problem_record, double at_time, int32_t workers, int32_t length,
                  int32_t second_request);
    ~OperatePacket();
    OperatePacket(const OperatePacket &) = delete;
    OperatePacket &operator=(const OperatePacket &) = delete;
};
