#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class pderec;
class nvector;

// What the formulation reads of the problem's domain and mesh, registered by the domain
// layer. An entry left unset answers as a domain without such pieces would: no boundary
// edges, faces or joints, no region found.
struct domain_hooks {
    int32_t (*edge_count)(pderec *problem) = nullptr;  // boundary edges of a 2D domain
    int32_t (*face_count)(pderec *problem) = nullptr;  // boundary faces of a 3D domain
    int32_t (*joint_count)(pderec *problem) = nullptr; // joints in domain order
    // The index of the BC record that edge, face or joint k carries for variable v (0: none).
    int32_t (*edge_bcindex)(pderec *problem, int32_t k, int32_t v) = nullptr;
    int32_t (*face_bcindex)(pderec *problem, int32_t k, int32_t v) = nullptr;
    int32_t (*joint_bcindex)(pderec *problem, int32_t k, int32_t v) = nullptr;
    // The compartments next to boundary edge k.
    void (*edge_compartments)(pderec *problem, int32_t k, nvector &list) = nullptr;
    // The compartments on the two sides of boundary face k (0 or less: none).
    void (*face_sides)(pderec *problem, int32_t k, int32_t &left, int32_t &right) = nullptr;
    // The boundary edges that meet joint k.
    void (*joint_edges)(pderec *problem, int32_t k, nvector &edges) = nullptr;
    dpoint3 (*joint_point)(pderec *problem, int32_t k) = nullptr;
    // Whether joint k lies within the domain's point tolerance of the point.
    bool (*near_point)(pderec *problem, int32_t k, const dpoint3 &point) = nullptr;
    // The compartment that contains the point (0: none).
    int32_t (*find_region)(pderec *problem, const dpoint3 &point) = nullptr;
    // The title of compartment k, written into the buffer.
    void (*region_title)(pderec *problem, int32_t k, char *text, int32_t size) = nullptr;
    // The mesh node that sits on joint k (0: none).
    int32_t (*joint_node)(pderec *problem, int32_t k) = nullptr;
};
void set_domain_hooks(const domain_hooks &hooks);
const domain_hooks &current_domain_hooks();
