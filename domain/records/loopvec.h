#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/text/bstring.h"
#include "domain/records/recordvec.h"

// One closed outline that the script draws: signed edge numbers in drawing order (-e runs the
// edge from its second joint to its first).
struct looprec {
    int32_t number = 0;
    int32_t base = 0;    // the loop of the base domain it was copied from
    int32_t third = 0;   // carried along by copies
    int32_t surface = 0; // 0 in layer domains
    bstring name;
    lvector edge_list;

    void print(FILE *file) const;
};

// The loops of a domain.
class loopvec : public recordvec<looprec> {
public:
    loopvec() = default;
    ~loopvec() = default;

    int32_t new_loop();
    // Appends the signed edge unless that very value is in the loop; returns its position.
    int32_t add_edge(int32_t loop, int32_t signed_edge);
    // The first loop with a name equal to the given one ignoring case; unnamed loops never
    // match.
    int32_t find_loop(const bstring &name) const;
    int32_t copy_loop(int32_t loop);
    // The same of a loop of any list, another domain's included.
    int32_t copy_loop(const looprec &source);
    void release();
};
