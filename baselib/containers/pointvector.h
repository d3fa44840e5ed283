#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "baselib/containers/basicvector.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nestedarray.h"
#include "baselib/geometry/spoint.h"

// What the point vectors add to the vector family: vectors whose element is a small point
// record, with an index sort on one coordinate, a print of one point per line, and a search
// that appends the point it does not find.

namespace point_detail {

// One line of a point vector's print: "%5u (" with the index, then the coordinates, the
// real ones as the number formatter writes them to the given digits, the integer ones in
// fields of the given width, separated by commas and closed by ")\n".
void print_row(FILE *stream, int32_t index, const dpoint &p, int32_t digits);
void print_row(FILE *stream, int32_t index, const dpoint3 &p, int32_t digits);
void print_row(FILE *stream, int32_t index, const dpoint4 &p, int32_t digits);
void print_row(FILE *stream, int32_t index, const spoint &p, int32_t digits);
void print_row(FILE *stream, int32_t index, const spoint3 &p, int32_t digits);
void print_row(FILE *stream, int32_t index, const lpoint &p, int32_t width);
void print_row(FILE *stream, int32_t index, const lpoint3 &p, int32_t width);
void print_row(FILE *stream, int32_t index, const npoint &p, int32_t width);

// Points whose coordinates are real numbers sort on double keys, the others on integers.
template <class P>
using key_vector = std::conditional_t<std::is_floating_point_v<decltype(P::x)>, dvector, lvector>;

} // namespace point_detail

// The traits a point member shares; the member adds its names.
template <class P> struct point_traits {
    using value_type = P;
    using index_vector = lvector;
    static constexpr unsigned ops = vector_ops::positional;
};

template <class Traits> class point_vector : public basic_vector<Traits> {
public:
    using point_type = typename Traits::value_type;

    // Fills index so that the key coordinates of points index[1], index[2], ... ascend: x
    // when the selector is 1, y for any other selector. The order among equal keys is the
    // heap sort's, as in the index sorts of the number vectors.
    void sort_index(lvector &index, int32_t selector) const {
        point_detail::key_vector<point_type> keys;
        keys.create(this->length(), this->length());
        for (int32_t i = 1; i <= this->length(); ++i)
            keys[i] = selector == 1 ? (*this)[i].x : (*this)[i].y;
        keys.sort_index(index);
    }

    // The label on a line of its own after an empty line, then one line per point. The
    // last argument is the number of significant digits for real points and the field
    // width for integer points.
    void print(FILE *stream, const char *label, int32_t digits) const {
        vector_storage::print_heading(stream, label);
        for (int32_t i = 1; i <= this->length(); ++i)
            point_detail::print_row(stream, i, (*this)[i], digits);
    }

protected:
    // The position of the first point that near() accepts; p is appended when there is none.
    template <class Near> int32_t enlist_near(const point_type &p, Near near) {
        for (int32_t i = 1; i <= this->length(); ++i)
            if (near((*this)[i])) return i;
        return this->append(p);
    }
};

// Arrays of point lists, nested two or three deep. Their print writes no heading of its own:
// element i prints under the label "name[i]" (and "name[i][j]" one level further down).
template <class Self, class Element> class point_array : public nested_array<Self, Element> {
public:
    void Print(FILE *stream, const char *label, int32_t digits) const {
        this->for_each_labelled(label, [&](const Element &e, const char *element_label) {
            if constexpr (nested_detail::is_nested<Element>)
                e.Print(stream, element_label, digits);
            else
                e.print(stream, element_label, digits);
        });
    }

protected:
    // One more element in use, keeping whatever it held; a full array grows by 8 slots.
    // Returns the new count.
    int32_t AddRow() { return this->add_row(); }
    // One element less in use, keeping its storage; returns the new count.
    int32_t DropRow() { return this->drop_row(); }
};
