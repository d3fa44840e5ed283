#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class nvector;

// One compartment of the domain as the formulation filters it.
struct compartment_info {
    int32_t kind = 0; // 0 included; excluded, feature, void and pinched regions above
    bool skip = false;
    int32_t base_region = 0;
    int32_t layer = 0;
};

// What the formulation reads of the problem's domain and mesh: its compartments (regions, or
// region-layer blocks in 3D) and its boundary pieces. The geometry domain implements it and
// the problem record hands it out (problem_view::domain_facts).
class domain_view {
public:
    virtual ~domain_view() = default;

    virtual int32_t compartment_count() = 0;
    // Fills what the formulation needs of compartment k; false when there is none such.
    virtual bool compartment(int32_t k, compartment_info &info) = 0;
    // The title of compartment k, written into the buffer.
    virtual void region_title(int32_t k, char *text, int32_t size) = 0;
    // The compartment that contains the point (0: none).
    virtual int32_t find_region(const dpoint3 &point) = 0;

    virtual int32_t edge_count() = 0;  // boundary edges of a 2D domain
    virtual int32_t face_count() = 0;  // boundary faces of a 3D domain
    virtual int32_t joint_count() = 0; // joints in domain order
    // The index of the BC record that edge, face or joint k carries for variable v (0: none).
    virtual int32_t edge_bcindex(int32_t k, int32_t v) = 0;
    virtual int32_t face_bcindex(int32_t k, int32_t v) = 0;
    virtual int32_t joint_bcindex(int32_t k, int32_t v) = 0;
    // The compartments next to boundary edge k, appended to the list.
    virtual void edge_compartments(int32_t k, nvector &list) = 0;
    // The compartments on the two sides of boundary face k (0 or less: none).
    virtual void face_sides(int32_t k, int32_t &left, int32_t &right) = 0;
    // The boundary edges that meet joint k, appended to the list.
    virtual void joint_edges(int32_t k, nvector &edges) = 0;
    virtual dpoint3 joint_point(int32_t k) = 0;
    // The compartments that hold joint k when it stands alone inside the material (a node
    // point of a layered domain, on the surface between two layers in both), appended to the
    // list; none when the compartment is to be found from the joint's point.
    virtual void joint_compartments(int32_t k, nvector &list) = 0;
    // Whether joint k lies within the domain's point tolerance of the point.
    virtual bool near_point(int32_t k, const dpoint3 &point) = 0;
    // The mesh node that sits on joint k (0: none).
    virtual int32_t joint_node(int32_t k) = 0;
};

// The domain of a problem whose domain has not been built (a parse, the constants of the
// reader): no compartments and no boundary pieces.
class no_domain : public domain_view {
public:
    int32_t compartment_count() override { return 0; }
    bool compartment(int32_t, compartment_info &) override { return false; }
    void region_title(int32_t, char *text, int32_t size) override {
        if (text && size > 0) text[0] = 0;
    }
    int32_t find_region(const dpoint3 &) override { return 0; }
    int32_t edge_count() override { return 0; }
    int32_t face_count() override { return 0; }
    int32_t joint_count() override { return 0; }
    int32_t edge_bcindex(int32_t, int32_t) override { return 0; }
    int32_t face_bcindex(int32_t, int32_t) override { return 0; }
    int32_t joint_bcindex(int32_t, int32_t) override { return 0; }
    void edge_compartments(int32_t, nvector &) override {}
    void face_sides(int32_t, int32_t &left, int32_t &right) override { left = right = 0; }
    void joint_edges(int32_t, nvector &) override {}
    dpoint3 joint_point(int32_t) override { return dpoint3{}; }
    void joint_compartments(int32_t, nvector &) override {}
    bool near_point(int32_t, const dpoint3 &) override { return false; }
    int32_t joint_node(int32_t) override { return 0; }
};
