// The import of a transferred mesh: the comparison of the file's domain with the run's, and
// the copy of the file's mesh under the file's numbering.

#include "mesh/generation/impmesh.h"

#include <cstdio>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/records/domain.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "mesh/generation/mesher.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/meshtransfer.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

// Does not return, so the checks below can go on as if everything compared so far agrees. The
// error stands at the transfer's place in the script, with the failed check as its first line.
[[noreturn]] void mismatch(const xfer &set, const char *what) {
    std::string text = std::string(what) +
                       "\nTransferred mesh does not match local domain!\n(Boundary descriptions "
                       "must match exactly.)";
    Thrower::parse_error(set.where, text.c_str());
}

// Value j of a file record; 0 where the file gave fewer values.
int32_t value(const nvector &row, int32_t j) {
    // A short row thus compares as if filled out with zeros: a missing flag counts as off, and a
    // missing number differs from any nonzero one.
    return j <= row.length() ? row[j] : 0;
}

// Reduces a masked bit such as edgeflag::live to 0 or 1, so that it can equal a file flag whatever
// the bit's position.
int32_t as_flag(int32_t v) {
    return v != 0 ? 1 : 0;
}

// The domain comparison, stopping at the first difference.
void compare_domains(const domain &d, const xfer &set, int32_t dimension) {
    // The counts are compared before the entries, here and for edges and regions, so that one
    // index is good for both lists.
    if (set.joints.count() != d.joints.count) mismatch(set, "Different Number of Joints");
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        const nvector &row = set.joints[j];
        const jointrec &joint = d.joints[j];
        // A joint without surfaces has nothing to compare with the file's third value, so that
        // check is passed over for it.
        const int32_t surface = joint.surfaces.length() > 0 ? joint.surfaces[1] : 0;
        if (joint.surfaces.length() > 0 && value(row, 3) != surface)
            mismatch(set, "Joint Lists Differ");
        if (as_flag(value(row, 4)) != as_flag(joint.live)) mismatch(set, "Joint Lists Differ");
    }
    if (set.edges.count() != d.edge_list.count) mismatch(set, "Different Number of Edges");
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const nvector &row = set.edges[e];
        const edgerec &edge = d.edge_list[e];
        if (dimension == 3 && (value(row, 5) != edge.sheet || value(row, 6) != edge.layer))
            mismatch(set, "Edge Lists Differ");
        if (value(row, 2) != edge.first || value(row, 3) != edge.second ||
            as_flag(value(row, 7)) != as_flag(edge.flags & edgeflag::live))
            mismatch(set, "Edge Lists Differ");
    }
    if (set.regions.count() != d.regions.count) mismatch(set, "Different Number of Regions");
    for (int32_t r = 1; r <= d.regions.count; ++r) {
        const nvector &row = set.regions[r];
        const regionrec &region = d.regions[r];
        if (value(row, 2) != region.base || value(row, 3) != region.layer)
            mismatch(set, "Region Lists Differ");
        // The file's value is on for a region that is not void, the reverse of is_void. Regions of
        // other kinds are not checked for it.
        if (region.kind == includereg && as_flag(value(row, 5)) != (region.is_void ? 0 : 1))
            mismatch(set, "Region Lists Differ");
    }
}

// The file's number of a node or cell of the transferred mesh; 0 beyond the labels.
int32_t label(const lvector &labels, int32_t i) {
    return i >= 1 && i <= labels.length() ? labels[i] : 0;
}

// Keeps a joint's node from entering an edge's list twice when the joint names that edge more than
// once, as a closed edge could.
void append_once(lvector &list, int32_t n) {
    for (int32_t k = 1; k <= list.length(); ++k)
        if (list[k] == n) return;
    list.append(n);
}

} // namespace

// Two numberings run through the import: i is a position in the transferred mesh, while n and c
// are the file's own numbers, reached through label(). Everything stored in m is indexed by the
// latter.
int32_t impmesh::importmesh(compmesh &m, xfer &set, const mesh_transfer_rec &labels,
                            grid_status *status) {
    traced trace("impmesh::importmesh");
    if (!set.mesh || !m.owner_domain) Thrower::internal_error("Missing Mesh Transfer");
    coremesh &from = *set.mesh;
    domain &d = *m.owner_domain;
    pderec *p = m.problem;
    // Only a compmesh carries IMAGE; for another kind of coremesh the cast gives null and the
    // import goes on without images.
    const auto *from_comp = dynamic_cast<const compmesh *>(&from);
    const bool imaging = from_comp && from_comp->imaging && from_comp->IMAGE.length() > 0;
    m.set_basis(from.basis);
    m.imaging = imaging ? 1 : 0;
    // Inverted bounds let the first node included set both ends.
    m.bounds.min = dpoint3{1e300, 1e300, 1e300};
    m.bounds.max = dpoint3{-1e300, -1e300, -1e300};
    const int32_t dimension = m.dimension;
    // An imported mesh may bring its own start time and time step.
    if (p) {
        if (set.use_time) p->start_time = set.time;
        if (set.use_timestep) p->select.deltat = set.timestep;
        p->select.initgridlimit = 0;
    }
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "IMPORTMESH NDIM=%d NB=%d NAB=%d NODES=%d CELLS=%d imaging=%d time(%d)=%g\n",
                dimension, m.nodes_per_cell, dimension + 1, labels.largest_node,
                labels.largest_cell, m.imaging, set.use_time, set.time);
    // The imported mesh must fit the script's domain.
    compare_domains(d, set, dimension);
    // The node loop appends to these lists, so nodes of an earlier mesh must be gone first.
    m.BLIST.Release(true);
    m.BLIST.ResizeAll(d.edge_list.count, 0);
    m.JOINTNODE.resize(d.joints.count, d.joints.count);
    for (int32_t j = 1; j <= d.joints.count; ++j)
        m.JOINTNODE[j] = 0;
    // Sized by the largest number, not by the count: three nodes numbered 1, 2 and 5 need five
    // places, and 3 and 4 never get the live bit.
    m.node_resize(labels.largest_node, labels.largest_node);
    m.cell_resize(labels.largest_cell, labels.largest_cell);
    // The nodes, at their imported numbers.
    for (int32_t i = 1; i <= from.NODES; ++i) {
        const int32_t n = label(labels.node_labels, i);
        if (n < 1 || n > m.NODES) continue;
        const int32_t kind = from.NODEKIND[i];
        const int32_t index = from.KINDEX[i];
        m.NODEKIND[n] = static_cast<uint8_t>(kind);
        m.KINDEX[n] = index;
        // Kind 1 is a node on a joint and kind 2 one on an edge, with KINDEX the joint's or edge's
        // number. A joint's node belongs to the list of every edge meeting there.
        if (kind == 1) {
            if (index < 1 || index > d.joints.count) mismatch(set, "Different Number of Joints");
            m.JOINTNODE[index] = n;
            const lvector &around = d.joints[index].edge_list;
            for (int32_t k = 1; k <= around.length(); ++k)
                if (around[k] >= 1 && around[k] <= d.edge_list.count)
                    append_once(m.BLIST[around[k]], n);
        } else if (kind == 2) {
            if (index < 1 || index > d.edge_list.count) mismatch(set, "Illegal Edge Tag");
            m.BLIST[index].append(n);
        }
        m.NODEFLAGS[n] |= meshbits::live;
        m.POS[n] = from.POS[i];
        m.bounds.include_point(from.POS[i]);
        if (imaging && i <= from_comp->IMAGE.length() && n <= m.IMAGE.length())
            m.IMAGE[n] = from_comp->IMAGE[i];
        // These are positions in the transferred mesh, so each is turned into its file number
        // before it is linked; cells without a usable number are dropped.
        const lvector &cells = from.NODECELLS[i];
        for (int32_t k = 1; k <= cells.length(); ++k) {
            const int32_t c = label(labels.cell_labels, cells[k]);
            if (c >= 1 && c <= m.NCELLS) m.new_nodecell(n, c);
        }
    }
    // The cells, at their imported numbers.
    for (int32_t i = 1; i <= from.NCELLS; ++i) {
        const int32_t c = label(labels.cell_labels, i);
        if (c < 1 || c > m.NCELLS) continue;
        const int32_t region = from.CELLREG[i];
        // Checked before it is stored, as a cell may lie only in an include region of this domain.
        if (region < 1 || region > d.regions.count || d.regions[region].kind != includereg)
            mismatch(set, "Different Number of Regions");
        m.CELLREG[c] = region;
        // Stands for 1D and 2D; in 3D the domain's own material list replaces it below.
        m.CELLMAT[c] = from.CELLMAT[i];
        m.XBASIS[c] = from.XBASIS[i];
        for (int32_t k = 1; k <= dimension + 1; ++k)
            m.BDID(c, k) = from.BDID(i, k);
        m.CELLFLAGS[c] |= meshbits::live;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
            m.NODIX(c, k) = label(labels.node_labels, from.NODIX(i, k));
    }
    // The lists were filled in the order the nodes came, which need not follow the edge, so
    // ordering waits until every node has its position.
    m.order_bnodes(m.BLIST);
    if (dimension == 3) {
        coremesh3::resolve_nabors3(m, 0);
        // Must come before the loop that reads material_list. A mesh of no run passes null for
        // both arguments.
        d.sort_materials(p && p->formulation ? &p->formulation->params : nullptr,
                         p && p->data ? &p->data->activity : nullptr);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            const int32_t region = m.CELLREG[c];
            if (region >= 1 && region <= d.material_list.length())
                m.CELLMAT[c] = d.material_list[region];
        }
    } else {
        // Neighbours node by node: a whole resolve would squeeze out the dead cells of the
        // numbers the file skips, and with them the file's numbering.
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (m.node_live(n)) coremesh2::naborize2(m, n);
    }
    // Image entries are file numbers already; each pair must point both ways.
    if (m.imaging) {
        // With nodes 4 and 9 as images, n = 4 finds IMAGE[9] = 4 and pairs them; n = 9 repeats the
        // check but, 4 being smaller, does not pair them again.
        for (int32_t n = 1; n <= m.NODES && n <= m.IMAGE.length(); ++n) {
            const int32_t k = m.IMAGE[n];
            if (k <= 0) continue;
            if (k > m.IMAGE.length() || m.IMAGE[k] != n)
                Thrower::internal_error("Image nodes don't match");
            if (k > n) m.pair_images(n, k);
        }
    }
    d.host().views().status_mesh(m, 0, "Imported Mesh", 0, 0, d.regions.count, 0);
    if (status) {
        status->set_traces(2);
        status->push(0, 0);
        status->push(m.NODES, m.NCELLS);
    }
    // Every failure above leaves by an error, so a return always means success.
    return 1;
}
