/*
 * Lets construction tests see what a domain shows by logging it as text. A domain given a
 * recording_run asks it for a picture, for views and for pauses. The picture, the views and the
 * pauses write into the run's one log, so the place of an entry tells when it came relative to the
 * others. The helpers after it give the corners of a rectangle and set the joint tolerances ahead
 * of a build.
 */
#pragma once
#include <string>
#include <vector>

#include "baselib/runtime/progress.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/outlines.h"
#include "graphics/recordingdrawing.h"

namespace domaintest {

// A run that writes down, in one list, the pictures its domain shows and the pauses it asks
// for.
struct recording_run : domainrun {
    std::vector<std::string> log;
    Progress shown;
    int32_t polls = 0;
    bool has_picture = true;

    struct picture_log : recording_drawing {
        std::vector<std::string> *log = nullptr;
        void note(const std::string &text) { log->push_back(text); }
        void explode() override { note("explode"); }
        void swap() override { note("swap"); }
        void set_textcenter(double h, double v) override {
            // Coordinates lose their fraction here, so 0.9 is logged as 0.
            note("textcenter " + std::to_string(int(h)) + " " + std::to_string(int(v)));
        }
        void put_move(const dpoint &p) override {
            note("move " + std::to_string(int(p.x)) + " " + std::to_string(int(p.y)));
        }
        void put_text(const char *text) override { note(std::string("text ") + text); }
    } picture;

    struct view_log : domainviews {
        std::vector<std::string> *log = nullptr;
        void status_domain(const domain &, const char *, const dpoint3 *) override {}
        void status_mesh(const coremesh &, int32_t, const char *, int32_t, int32_t, int32_t,
                         int32_t) override {}
        void set_axes(drawing &, const rangeinfo &range, int32_t log_flags, bool equal,
                      const char *x_label, const char *y_label) override {
            char text[200];
            snprintf(text, sizeof text, "axes (%g,%g) (%g,%g) %d %d %s %s", range.xmin, range.ymin,
                     range.xmax, range.ymax, log_flags, int(equal), x_label, y_label);
            log->push_back(text);
        }
        void show_domain(const domain &, drawing &, const rangeinfo &, int32_t region,
                         int32_t flags) override {
            log->push_back("domain " + std::to_string(region) + " " + std::to_string(flags));
        }
        void show_region(const domain &, drawing &, int32_t region) override {
            log->push_back("region " + std::to_string(region));
        }
    } shown_views;

    recording_run() {
        // Both members point into this same object, so a plain copy of a run would go on writing
        // to the log of the run it came from.
        picture.log = &log;
        shown_views.log = &log;
    }
    void pause_quit(const char *message, bool go_on) override {
        log.push_back(std::string(go_on ? "pause " : "stop ") + message);
    }
    void poll_interrupt() override { ++polls; }
    Progress *progress() override { return &shown; }
    // A null picture means there is nowhere to draw; a test clears has_picture to get that case.
    fdrawing *domain_picture() override { return has_picture ? &picture : nullptr; }
    domainviews &views() override { return shown_views; }

    // The entries that start with the word.
    std::vector<std::string> entries(const std::string &word) const {
        std::vector<std::string> found;
        for (const std::string &entry : log)
            if (entry.compare(0, word.size(), word) == 0) found.push_back(entry);
        return found;
    }
};

inline std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    // The corners run anticlockwise from (x0, y0) as long as x0 < x1 and y0 < y1; the tests'
    // checks of left and right sides rest on that direction.
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The merge distances the reader sets at the end of the boundaries.
inline void end_boundaries(plane_domain &p) {
    // Reads the bounds as they are at the call, so call it once the regions are drawn.
    p.d.joints.set_tolerance(p.d.bounds);
}

} // namespace domaintest
