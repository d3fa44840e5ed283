/*
 * Builds two- and three-level float arrays by handing nested_array each class together with its
 * element type.
 */
#pragma once
#include "baselib/containers/nestedarray.h"
#include "baselib/containers/svector.h"

// Arrays of single-precision vectors, nested two and three deep.
class svector2 : public nested_array<svector2, svector> {
public:
    static constexpr const char *name = "svector2";
    static constexpr const char *create_name = "svector2::Create";
    static constexpr const char *release_name = "svector2::Release";
};

// The element is an svector2, not an svector, so a float lies three levels down.
class svector3 : public nested_array<svector3, svector2> {
public:
    static constexpr const char *name = "svector3";
    static constexpr const char *create_name = "svector3::Create";
    static constexpr const char *release_name = "svector3::Release";
};
