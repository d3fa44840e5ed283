#pragma once
#include <cstdint>
#include <functional>

class coremesh;

// The first pair of live nodes i < j (by i, then j) closer than the tolerance and not passed
// over by skip (asked only of close pairs); false when there is none.
bool first_close_pair(const coremesh &m, double tolerance, int32_t &first, int32_t &second,
                      const std::function<bool(int32_t, int32_t)> &skip = nullptr);
