#pragma once
#include "baselib/containers/dvector.h"
#include "baselib/containers/nestedarray.h"

// Arrays of vectors of doubles, nested two, three and four deep: values indexed twice or
// more where every row has its own length (a variable's values over the nodes, table rows,
// histories).
class dvector2 : public nested_array<dvector2, dvector> {
public:
    static constexpr const char *name = "dvector2";
    static constexpr const char *create_name = "dvector2::Create";
    static constexpr const char *release_name = "dvector2::Release";
};

class dvector3 : public nested_array<dvector3, dvector2> {
public:
    static constexpr const char *name = "dvector3";
    static constexpr const char *create_name = "dvector3::Create";
    static constexpr const char *release_name = "dvector3::Release";
};

class dvector4 : public nested_array<dvector4, dvector3> {
public:
    static constexpr const char *name = "dvector4";
    static constexpr const char *create_name = "dvector4::Create";
    static constexpr const char *release_name = "dvector4::Release";
};
