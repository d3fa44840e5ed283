/*
 * Builds two- and three-level arrays of 16-bit vectors by handing each class and its element type
 * to the shared nesting template, which supplies the behaviour; the classes themselves add only
 * their names.
 */
#pragma once
#include "baselib/containers/nestedarray.h"
#include "baselib/containers/nvector.h"

// Arrays of vectors of unsigned 16-bit integers, nested two and three deep.
class nvector2 : public nested_array<nvector2, nvector> {
public:
    static constexpr const char *name = "nvector2";
    static constexpr const char *create_name = "nvector2::Create";
    static constexpr const char *release_name = "nvector2::Release";
};

class nvector3 : public nested_array<nvector3, nvector2> {
public:
    static constexpr const char *name = "nvector3";
    static constexpr const char *create_name = "nvector3::Create";
    static constexpr const char *release_name = "nvector3::Release";
};
