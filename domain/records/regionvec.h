#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/bvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "domain/records/recordvec.h"

// Region kinds. Only includereg regions are found by region search, get materials and are
// meshed.
enum regionkind : int32_t {
    includereg = 0,
    excludereg = 1, // a hole cut out of every region
    featurereg = 2,
    voidreg = 3,   // no material in a layer
    pinchedreg = 4 // zero thickness in the layered domain
};

// One area (or, in a layer, volume) of a domain.
struct regionrec {
    bstring name;
    int32_t number = 0;
    int32_t tag = 0;  // the number the script gave the region; 0 none
    int32_t base = 0; // the region it derives from
    int32_t layer = 0;
    int32_t match_below = 0;
    int32_t kind = includereg;
    uint8_t is_void = 0; // a layer's region (and its 3D region) that holds no material
    dbox box;
    lvector loops;
    lvector faces;
    nvector spaces;
    bvector active;    // one byte per problem variable: 1 the variable is active here
    textlocator where; // the keyword that opened the region's block; unplaced when none did

    // The number captions show: the tag, else the base region, else its own number.
    int32_t display_number() const;
    void print(FILE *file) const;
};

// The regions of a domain.
class regionvec : public recordvec<regionrec> {
public:
    regionvec() = default;
    ~regionvec() = default;

    // A region of the kind and layer; its base is `base` when positive, else its own number.
    int32_t new_region(int32_t kind, int32_t base, int32_t layer);
    // A new region with the source's kind, base and layer that takes over its tag, box, loops,
    // faces, spaces, activity bytes and place in the script; the name is not copied.
    int32_t copy_region(int32_t region);
    // The same of a region of any list, another domain's included.
    int32_t copy_region(const regionrec &source);
    void release();
};

// The name the region dump prints for a kind.
const char *region_kind_name(int32_t kind);
