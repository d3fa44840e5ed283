#pragma once
#include <cstdint>

class problem_view;
class tree;
class bstring;
class bstringvector;
class SYMtable;

// The coordinate system of a problem and what follows from it: dimension, names, scale
// factors and the factors of divergence, volume and integrals, and the derivatives of the
// unit base vectors. Held by the problem record.
class metricrec {
public:
    problem_view *problem = nullptr;
    uint8_t coords_set = 0;
    uint8_t time_set = 0;
    int32_t dimension = 0;
    int32_t family = 0; // 1 Cartesian, 2 cylindrical, 3 spherical
    int32_t system = 0;
    int32_t axis = 0;
    double angle = 0;
    tree *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
    tree *div1 = nullptr, *div2 = nullptr, *div3 = nullptr;
    tree *volume = nullptr;
    tree *integral = nullptr;
    // The factor of a side's measure where the surface factor alone is wrong on some sides;
    // null where div1 serves every side. In spherical coordinates a side of constant theta is
    // r sin(theta) wide, not r^2 sin(theta), so the factor reads the side's normal.
    tree *side = nullptr;
    tree *dbase[4][4] = {}; // [base vector i][coordinate j], 1-based
    tree *divbase[4] = {};
    uint8_t basis_varies[4] = {};

    metricrec() = default;
    ~metricrec();
    metricrec(const metricrec &) = delete;
    metricrec &operator=(const metricrec &) = delete;

    // The scale factor of coordinate k (1-3).
    tree *h(int32_t k) const;
    // The factor of vector component k under the divergence.
    tree *div(int32_t k) const;
    bool cartesian() const { return family == 1; }
};

namespace metrics {
// Chooses the system named by the keyword for the requested dimension; returns the resulting
// dimension, 0 for a keyword not in the list. names gets the four coordinate names.
int32_t get_metric(metricrec &record, const char *keyword, int32_t dimension, bstringvector &names);
// Enters the coordinate and derivative names and builds the factor trees.
void coords(metricrec &record, SYMtable *table, bstringvector &names);
void timecoord(metricrec &record, SYMtable *table, bstringvector &names);
void dlabel(metricrec &record, bstring &result, const char *prefix, int32_t a, int32_t b, int32_t c,
            int32_t d, const bstringvector &names, const bstringvector *second);
void curvilinear_factors(metricrec &record);
} // namespace metrics
