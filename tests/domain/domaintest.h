#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"

namespace domaintest {

// A 2D domain with no problem record, as the script reader fills one.
struct plane_domain {
    domain d{nullptr};

    plane_domain() { d.dimension = 2; }

    int32_t joint(double x, double y) { return d.joints.get_joint2(x, y, d.bounds); }
    int32_t line(int32_t a, int32_t b) {
        return d.edge_list.make_line_edge(d.joints, a, b, d.bounds);
    }
    // An arc of one of the four forms; see edges::make_arc_edge.
    int32_t arc(int32_t form, int32_t a, int32_t b, int32_t c, dpoint centre, double radius,
                double angle) {
        return d.edge_list.make_arc_edge(d.joints, a, b, c, form, centre, radius, angle, d.bounds,
                                         textlocator{nullptr, 7, 3});
    }
    int32_t centre_arc(int32_t a, int32_t b, dpoint centre, double tilt = 0) {
        return arc(1, a, b, 0, centre, 0, tilt);
    }
    edgerec &edge(int32_t e) { return d.edge_list[std::abs(e)]; }
    const jointvec &joints() const { return d.joints; }
    dpoint at(int32_t j) const { return d.joints[j].xy(); }
};

// The exception a call throws; an exception of kind rt_empty when it throws none.
inline rt_exception thrown(const std::function<void()> &call) {
    try {
        call();
    } catch (const rt_exception &e) {
        return e;
    }
    return rt_exception();
}

inline std::string message_of(const rt_exception &e) {
    return e.message ? e.message : "";
}

// The first line of an internal error's message ("Error: ..." before the advice).
inline std::string internal_message(const rt_exception &e) {
    std::string m = message_of(e);
    size_t end = m.find('\n');
    return end == std::string::npos ? m : m.substr(0, end);
}

inline uint64_t bytes_now() {
    return current_context()->bytes_in_use;
}

} // namespace domaintest
