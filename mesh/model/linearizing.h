#pragma once
#include <cstdint>

class lvector2;

// What the linearization members share.
namespace linearizing {

// The split map: rows of cells entries, all 0.
void make_map(lvector2 &map, int32_t rows, int32_t cells);
// The timing line of a member, when times is set.
void write_times(bool times, uint32_t compress, uint32_t split, uint32_t fixup);

} // namespace linearizing
