// The construction of a 1D or 2D domain from the records the script left: the analysis of
// the topology, the domain review, the points that must lie in the domain, the periodic and
// jump boundaries and what the problem learns of the domain.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/records/domain.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/bcrec.h"
#include "expr/rewriting/treedif.h"
#include "expr/trees/modifier.h"
#include "problem/pderec.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"

namespace {

const char *const click_domain = "\nClick 'Domain'";

// Each included region alone with its caption, then the whole outline, pausing after each
// picture.
void review_domain(const domain &d, const domainbuild &build) {
    domainrun &run = d.host();
    fdrawing *picture = run.domain_picture();
    if (!picture) return;
    domainviews &views = run.views();
    picture->explode();
    for (int32_t r = 1; r <= d.regions.count; ++r) {
        const regionrec &region = d.regions[r];
        if (region.kind != includereg) continue;
        views.show_region(d, *picture, r);
        picture->set_textcenter(0, 0);
        // The caption's baseline sits above the page's bottom edge by about a third of its
        // largest text line, so that its descenders stay on the page.
        const plotstyle &look = picture->look();
        const int32_t lines = std::max(1, std::min(look.textsize[0], look.textsize[1]));
        picture->put_move({0, 0.35 / lines});
        char caption[200], message[200];
        if (region.name.length > 0) {
            snprintf(caption, sizeof caption, "Region %d %s", region.display_number(),
                     region.name.text);
            snprintf(message, sizeof message, "Region %d\n%s", region.display_number(),
                     region.name.text);
        } else {
            snprintf(caption, sizeof caption, "Region %d", region.display_number());
            snprintf(message, sizeof message, "Region %d", region.display_number());
        }
        picture->put_text(caption);
        picture->swap();
        run.pause_quit(message, true);
    }
    const dbox &box = d.bounds.BOX;
    rangeinfo range;
    range.xmin = box.min.x;
    range.ymin = box.min.y;
    range.xmax = box.max.x;
    range.ymax = box.max.y;
    views.set_axes(*picture, range, 0, true, build.axis_labels[0], build.axis_labels[1]);
    views.show_domain(d, *picture, range, -1, 0);
    picture->swap();
    run.pause_quit("Domain Boundaries", true);
}

// The activity matrix: a row per variable, a byte per region, as the regions hold them; a
// variable a region lists no byte for is active there.
void fill_activity(const domain &d, const domainbuild &build) {
    if (!build.data) return;
    bvector2 &activity = build.data->activity;
    const int32_t variables = build.variable_count, count = d.regions.count;
    activity.ResizeAll(variables, count);
    for (int32_t v = 1; v <= variables; ++v)
        for (int32_t r = 1; r <= count; ++r) {
            const bvector &active = d.regions[r].active;
            activity[v][r] = v <= active.length() ? active[v] : 1;
        }
}

// Where MINSPOT and MAXSPOT start: the first joint that is still part of the domain.
void note_first_joint(const domain &d, const domainbuild &build) {
    if (!build.data) return;
    problemdata &data = *build.data;
    data.has_domain = d.joints.count > 0 ? 1 : 0;
    if (d.joints.count == 0) return;
    int32_t first = 1;
    while (first < d.joints.count && !d.joints[first].live)
        ++first;
    data.first_joint = d.joints[first].live ? d.joints[first].position : d.joints[1].position;
}

} // namespace

void domain::phoney_sheets() {
    traced trace("domain::phoney_sheets");
    modifier context(problem, 0, 0);
    const int32_t n = regions.count;
    for (treevector &list : surface_functions) {
        list.release(true);
        list.create(n, n);
    }
    // f = z: the flat surface at height 0.
    for (int32_t r = 1; r <= n; ++r) {
        tree *f = new tree(3);
        surface_functions[0][r] = f;
        tree *gradient = treedif::gradient3(context, f).release();
        surface_functions[1][r] = gradient;
        // The second derivatives (xx, xy, yy) of the gradient's components: the gradient of
        // a vector would be a vector of vectors, which no evaluation takes.
        surface_functions[2][r] = treedif::hessian3(context, gradient).release();
        treeclas::classify_value(context, gradient, 0);
    }
}

int32_t domain::build_2d_domain(domainbuild &build) {
    traced trace("domain::build_2d_domain");
    bcvector none;
    const bcvector &bcs = build.bcs ? *build.bcs : none;
    domain_analysis2(build);
    check_features();
    map_jumps2(bcs);
    if (build.domain_review) review_domain(*this, build);
    if (build.plots) check_history_points(*build.plots, build.evaluate());
    periodic_edges();
    fill_activity(*this, build);
    note_first_joint(*this, build);
    return 1;
}

int32_t domain::build_1d_domain(domainbuild &build) {
    traced trace("domain::build_1d_domain");
    bcvector none;
    bcvector &bcs = build.bcs ? *build.bcs : none;
    split_edges(host().progress());
    merge_edges(bcs, build.variable_count);
    // Later regions overwrite the sides of earlier ones.
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r].kind != includereg) continue;
        for (int32_t loop : regions[r].loops)
            for (int32_t signed_edge : loops[std::abs(loop)].edge_list) {
                edgerec &e = edge_list[std::abs(signed_edge)];
                e.regions.enlist(r);
                e.left_region = e.right_region = r;
            }
    }
    // An excluded interval is a hole in every region, drawn before it or after: its pieces
    // of line get no cells. It was meshed as part of the region around it.
    std::vector<uint8_t> cut(size_t(edge_list.count) + 1, 0);
    for (int32_t r = 1; r <= regions.count; ++r) {
        if (regions[r].kind != excludereg) continue;
        for (int32_t loop : regions[r].loops)
            for (int32_t signed_edge : loops[std::abs(loop)].edge_list) {
                const int32_t i = std::abs(signed_edge);
                if (i < 1 || i > edge_list.count) continue;
                edgerec &e = edge_list[i];
                e.regions.resize(0, e.regions.capacity());
                e.left_region = e.right_region = 0;
                e.flags &= ~edgeflag::live;
                cut[size_t(i)] = 1;
            }
    }
    for (int32_t j = 1; j <= joints.count; ++j)
        joints[j].edge_list.resize(0, joints[j].edge_list.capacity());
    for (int32_t i = 1; i <= edge_list.count; ++i) {
        const edgerec &e = edge_list[i];
        for (int32_t j : {e.first, e.second}) {
            jointrec &joint = joints[j];
            joint.edge_list.enlist(i);
            for (int32_t r : e.regions)
                joint.region_list.enlist(r);
        }
    }
    // A point that only ends excluded pieces is no node of the line.
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        bool only_cut = joint.edge_list.length() > 0;
        for (int32_t i : joint.edge_list)
            if (!cut[size_t(i)]) only_cut = false;
        if (only_cut && joint.kind != jointkind::fixpoint) joint.live = 0;
    }
    // The cells of a line take their material from their region, as in 2D: the exports
    // group cells by material and refuse a cell without one.
    fill_activity(*this, build);
    sort_materials(build.params, build.data ? &build.data->activity : nullptr);
    map_jumps1(bcs);
    get_transforms(1, build.evaluate());
    // A point whose image is no joint would leave its nodes unpaired, and the solution
    // silently not periodic there.
    for (int32_t p = 1; p <= periodic_records.count; ++p) {
        periodrec &record = periodic_records[p];
        if (record.kind == periodkind::top_to_bottom || record.point <= 0) continue;
        const int32_t source = record.point;
        const int32_t image = periodic_joint(source, p);
        if (image == 0) {
            char at[100];
            snprintf(at, sizeof at, "(%g)", joints[source].position.x);
            Thrower::reader_error(record.map, "Periodic Boundaries Don't Match\nNo Image of Point",
                                  at, click_domain);
        }
        record.image_joint = image;
        joints[image].periodic = p;
        joints[source].pimage = image;
        joints[image].rimage = source;
    }
    note_first_joint(*this, build);
    return 1;
}
