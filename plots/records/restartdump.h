#pragma once
#include <memory>

class bstring;
class pderec;
class plotrec;

namespace plot {

// The transfer record of a restart dump: the problem's own FILE, its name with ".rst", and
// its variables as the plotted values, one variable leaf each under the variable's name,
// which is also the prepared tree of every compartment. The record is on no list.
std::unique_ptr<plotrec> restart_record(pderec &problem);

// Writes the restart dump through the transfer export; true with the written file's path.
// An eigenvalue run has none: the user is told "Restart Dump is not implemented for
// Eigenvalue runs." and the run goes on. False (the path empty) when no file was written;
// the user was told why.
bool restart_dump(pderec &problem, bstring &path);

} // namespace plot
