#pragma once
#include "baselib/containers/lvector.h"
#include "baselib/containers/nestedarray.h"

// Arrays of vectors of 32-bit integers, nested two, three and four deep: the lists of the
// meshes and their spatial bins, per region and per layer.
class lvector2 : public nested_array<lvector2, lvector> {
public:
    static constexpr const char *name = "lvector2";
    static constexpr const char *create_name = "lvector2::Create";
    static constexpr const char *release_name = "lvector2::Release";
};

class lvector3 : public nested_array<lvector3, lvector2> {
public:
    static constexpr const char *name = "lvector3";
    static constexpr const char *create_name = "lvector3::Create";
    static constexpr const char *release_name = "lvector3::Release";
};

class lvector4 : public nested_array<lvector4, lvector3> {
public:
    static constexpr const char *name = "lvector4";
    static constexpr const char *create_name = "lvector4::Create";
    static constexpr const char *release_name = "lvector4::Release";
};
