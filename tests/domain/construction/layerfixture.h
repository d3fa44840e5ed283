/*
 * Builds small layered 3D domains for tests directly in a record, then counts and checks what the
 * build made of them. Test code passes height trees to the fixture, adds regions, then void and
 * merge entries naming those regions, and calls build_all, which fills the working domain. The
 * counting helpers, expect_maps_round_trip and faces_of read results, so they come after the
 * build. Indices start at 1, and an edge or face index may carry a sign for its direction or side.
 */
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "domain/construction/buildfixture.h"
#include "domain/records/layereddomain.h"
#include "expr/trees/tree.h"

namespace domaintest {

// Height expressions of the surfaces: trees of x and y.
inline tree *x_leaf() {
    return new tree(1);
}
inline tree *y_leaf() {
    return new tree(2);
}
inline tree *number(double v) {
    return compose(v).release();
}
// Takes both operands: each raw pointer goes into an owning tree_ptr, and release hands the result
// to the caller. A tree may therefore appear in only one expression; plus(a, a) would give the
// same node two owners.
inline tree *plus(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *minus(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
inline tree *times(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}

// A layered domain as the script reader leaves it: the surfaces z = h(x, y) bottom first, the
// regions of the base plane with their layer and surface bits, the void, merged and aligned
// lists per layer, and the merge distances set at the end of the boundaries. No problem
// record: tags, parameters and activity are left out.
struct layered_fixture {
    // Declared before the record, so it is destroyed after it: build_all stores its address in the
    // record.
    recording_run run;
    std::unique_ptr<domainspec> record = std::make_unique<domainspec>(nullptr);
    std::unique_ptr<domain> working = std::make_unique<domain>(nullptr);
    domainbuild build;

    // The surfaces, each a height tree (taken).
    explicit layered_fixture(std::vector<tree *> heights) {
        domainspec &d = *record;
        d.dimension = 3;
        for (tree *h : heights) {
            // With h = x + y the stored tree is z - (x + y), which is zero exactly on the surface;
            // leaf 3 stands for z. The height tree belongs to this definition from here on.
            tree *definition =
                compose(treeops::subop, tree_ptr(new tree(3)), tree_ptr(h)).release();
            d.surface_trees.push(definition);
            d.sheet_names.append_string(bstring());
            d.layer_names.append_string(bstring());
            d.surface_places.append(textlocator{nullptr, 3, 1});
        }
        const int32_t s = d.surface_count();
        for (lvector2 *lists : {&d.void_lists, &d.merge_lists, &d.align_lists})
            lists->Resize(s, s);
        d.size_rows(s, 0);
    }

    int32_t surfaces() const { return record->surface_count(); }

    // A closed polygon region; `limited` regions start in no layer and on no surface.
    int32_t region(const std::vector<dpoint> &points, int32_t kind = includereg,
                   bool limited = false) {
        domainspec &d = *record;
        const int32_t loop = d.loops.new_loop();
        std::vector<int32_t> js;
        for (const dpoint &q : points)
            js.push_back(d.joints.get_joint2(q.x, q.y, d.bounds));
        for (size_t i = 0; i < js.size(); ++i) {
            // The modulo closes the polygon: with four points, i = 3 joins js[3] back to js[0].
            // The edge comes back signed, so the loop keeps the sign while the edge list is
            // indexed by the absolute value.
            const int32_t e =
                d.edge_list.make_line_edge(d.joints, js[i], js[(i + 1) % js.size()], d.bounds);
            d.loops.add_edge(loop, e);
            d.edge_list[std::abs(e)].bloops.enlist(loop);
        }
        const int32_t n = d.regions.new_region(kind, 0, 1);
        d.regions[n].loops.append(loop);
        if (kind == excludereg) d.exclude_list.append(n);
        const int32_t s = surfaces();
        d.region_layers.Resize(n, n);
        d.region_surfaces.Resize(n, n);
        // A limited region gets two empty sets. Otherwise, with three surfaces, the region gets
        // layers 1 and 2 and surfaces 1, 2 and 3, as the top surface has no layer above it.
        if (limited) {
            d.region_layers[n].create(0, 0);
            d.region_surfaces[n].create(0, 0);
        } else
            for (int32_t i = 1; i <= s; ++i) {
                if (i < s) d.region_layers[n].set(i);
                d.region_surfaces[n].set(i);
            }
        while (d.region_names.length < n)
            d.region_names.append("");
        // Comes after the edges are made, because the rows are sized by the edge count; the
        // constructor's call had none to count.
        d.size_rows(s, d.edge_list.count);
        for (int32_t i = 1; i <= s; ++i) {
            // Tables are padded up to region n, with tag 0 for the new region; tables that are
            // already long enough are left alone.
            lvector &tags = d.region_surface_tags[i];
            while (tags.length() < n)
                tags.append(0);
            for (nvector3 *table :
                 {&d.layer_region_spacing, &d.surface_region_spacing, &d.layer_inactive_lists})
                if ((*table)[i].count() < n) (*table)[i].Resize(n, n);
        }
        if (d.inactive_lists.count() < n) d.inactive_lists.Resize(n, n);
        return n;
    }

    void void_layer(int32_t layer, int32_t region) { record->void_lists[layer].append(region); }
    // A merged region is entered in the layer's void list as well, so a test calls this alone,
    // without void_layer.
    void merge_layer(int32_t layer, int32_t region) {
        record->merge_lists[layer].append(region);
        record->void_lists[layer].append(region);
        record->merged = 1;
    }

    // Runs the whole pipeline; the run records pauses and pictures.
    void build_all() {
        record->run = &run;
        // The tolerance comes from the bounds as they stand at this point, so all regions are
        // added before this call.
        record->joints.set_tolerance(record->bounds);
        record->build_layers(*working, build);
    }

    domain &w() { return *working; }

    int32_t live_joints() {
        int32_t n = 0;
        for (int32_t j = 1; j <= w().joints.count; ++j)
            n += w().joints[j].live ? 1 : 0;
        return n;
    }
    // A negative shape, the default, counts live edges of every shape.
    int32_t live_edges(int32_t shape = -1) {
        int32_t n = 0;
        for (int32_t e = 1; e <= w().edge_list.count; ++e)
            if (w().edge_list[e].is_live() && (shape < 0 || w().edge_list[e].shape == shape)) ++n;
        return n;
    }
    int32_t faces_of_kind(int32_t kind) {
        int32_t n = 0;
        for (int32_t f = 1; f <= w().faces.nfaces; ++f)
            n += w().faces[f].kind == kind ? 1 : 0;
        return n;
    }
};

// Every map between the surface and layer domains and the working 3D domain agrees with the
// records on both sides of it.
inline void expect_maps_round_trip(domainspec &d) {
    // Must point at the built domain before this call. A failed ASSERT returns from this function
    // alone, and the calling test goes on.
    domain &w = *d.working;
    const int32_t sheets = d.surface_domains.count;
    for (int32_t s = 1; s <= sheets; ++s) {
        const domain &sd = d.surface_domain(s);
        ASSERT_EQ(d.joint_map[s].length(), sd.joints.count);
        for (int32_t j = 1; j <= sd.joints.count; ++j) {
            const int32_t k = d.joint_map[s][j];
            ASSERT_GE(k, 1);
            const dpoint3 &a = sd.joints[j].position, &b = w.joints[k].position;
            EXPECT_NEAR(a.x, b.x, 1e-9);
            EXPECT_NEAR(a.y, b.y, 1e-9);
            EXPECT_NEAR(a.z, b.z, 1e-9) << "surface " << s << " joint " << j;
            EXPECT_TRUE(w.joints[k].surfaces.find(uint16_t(s)));
        }
        ASSERT_EQ(d.edge_map[s].length(), sd.edge_list.count);
        for (int32_t e = 1; e <= sd.edge_list.count; ++e) {
            const int32_t k = d.edge_map[s][e];
            ASSERT_GE(k, 1);
            EXPECT_EQ(w.edge_list[k].first, d.joint_map[s][sd.edge_list[e].first]);
            EXPECT_EQ(w.edge_list[k].second, d.joint_map[s][sd.edge_list[e].second]);
        }
        ASSERT_EQ(d.loop_map[s].length(), sd.loops.count);
        for (int32_t l = 1; l <= sd.loops.count; ++l) {
            const lvector &own = sd.loops[l].edge_list;
            const lvector &made = w.loops[d.loop_map[s][l]].edge_list;
            ASSERT_EQ(own.length(), made.length());
            for (int32_t i = 1; i <= own.length(); ++i) {
                // If edge 5 maps to 9, an entry of -5 in the surface loop must appear as -9 in the
                // 3D loop.
                const int32_t mapped = d.edge_map[s][std::abs(own[i])];
                EXPECT_EQ(made[i], own[i] > 0 ? mapped : -mapped);
            }
        }
        ASSERT_EQ(d.face_map[s].length(), sd.regions.count);
        for (int32_t r = 1; r <= sd.regions.count; ++r) {
            const int32_t f = d.face_map[s][r];
            if (sd.regions[r].kind != includereg) {
                EXPECT_EQ(f, 0);
                continue;
            }
            ASSERT_GE(f, 1);
            EXPECT_EQ(w.faces[f].kind, facekind::surface);
            EXPECT_EQ(w.faces[f].level, s);
            EXPECT_EQ(w.faces[f].cover, r);
            EXPECT_EQ(w.faces[f].source, sd.regions[r].base);
        }
    }
    // One layer lies between each two neighbouring surfaces, so there is one layer fewer than
    // there are sheets.
    for (int32_t a = 1; a < sheets; ++a) {
        const domain &l = d.layer_domain(a);
        ASSERT_EQ(d.brick_map[a].length(), l.regions.count);
        for (int32_t r = 1; r <= l.regions.count; ++r) {
            const int32_t m = d.brick_map[a][r];
            if (l.regions[r].kind != includereg) {
                EXPECT_EQ(m, 0);
                continue;
            }
            ASSERT_GE(m, 1);
            EXPECT_EQ(w.regions[m].base, l.regions[r].base);
            EXPECT_EQ(w.regions[m].layer, a);
        }
        ASSERT_EQ(d.sidewall_map[a].length(), l.edge_list.count);
        for (int32_t e = 1; e <= l.edge_list.count; ++e) {
            const int32_t f = d.sidewall_map[a][e];
            // The sidewall list may be shorter than the edge list; an edge beyond its end counts
            // as having no sidewall, which is 0.
            EXPECT_EQ(f, l.edge_sidewall.length() >= e ? l.edge_sidewall[e] : 0);
            if (f == 0) continue;
            EXPECT_EQ(w.faces[f].kind, facekind::sidewall);
            EXPECT_EQ(w.faces[f].level, a);
            EXPECT_EQ(w.faces[f].source, l.edge_list[e].bases[1]);
        }
    }
}

// The signed faces of the 3D region, sorted by kind: bottom, top, sidewalls.
struct brick_faces {
    std::vector<int32_t> bottom, top, sides;
};

// Sidewalls are picked out by kind first, whatever their sign; for the other faces the sign tells
// bottom (negative) from top (positive). The indices keep their signs, so take the absolute value
// before looking up a face.
inline brick_faces faces_of(const domain &w, int32_t region) {
    brick_faces out;
    for (int32_t f : w.regions[region].faces) {
        const facerec &face = w.faces[std::abs(f)];
        if (face.kind == facekind::sidewall)
            out.sides.push_back(f);
        else if (f < 0)
            out.bottom.push_back(f);
        else
            out.top.push_back(f);
    }
    return out;
}

} // namespace domaintest
