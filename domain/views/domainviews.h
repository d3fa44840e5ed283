#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"
#include "baselib/geometry/rangeinfo.h"

class coremesh;
class domain;
class drawing;

// The pictures that building a domain and its mesh shows of them: the domain and the mesh in
// the run's status pane while they grow, and outlines and axes in a picture of the caller's.
// The plot floor draws them; it hands its implementation to the domain when a run starts.
class domainviews {
public:
    virtual ~domainviews() = default;

    // The current domain in the status pane, with a marker at the point when one is given.
    virtual void status_domain(const domain &shown, const char *caption, const dpoint3 *point) = 0;
    // A mesh being generated in the mesh pane of the status display; mode 3 draws a front's
    // shell.
    virtual void status_mesh(const coremesh &mesh, int32_t mode, const char *caption,
                             int32_t region, int32_t layer, int32_t count, int32_t index) = 0;
    // The picture's world window from the range, with the axes drawn and labelled.
    virtual void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
                          const char *x_label, const char *y_label) = 0;
    // The domain's outline; region -1 draws all regions.
    virtual void show_domain(const domain &shown, drawing &picture, const rangeinfo &range,
                             int32_t region, int32_t flags) = 0;
    // One region's outline.
    virtual void show_region(const domain &shown, drawing &picture, int32_t region) = 0;
};

// The views of a run that shows nothing: its domain and mesh are built without pictures.
class quiet_domainviews : public domainviews {
public:
    void status_domain(const domain &, const char *, const dpoint3 *) override {}
    void status_mesh(const coremesh &, int32_t, const char *, int32_t, int32_t, int32_t,
                     int32_t) override {}
    void set_axes(drawing &, const rangeinfo &, int32_t, bool, const char *,
                  const char *) override {}
    void show_domain(const domain &, drawing &, const rangeinfo &, int32_t, int32_t) override {}
    void show_region(const domain &, drawing &, int32_t) override {}
};
