// The computational mesh: its added arrays kept in step with the base mesh through the hooks,
// its squeezes and copies, its checks and its reports.
#include "mesh/model/compmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "domain/records/domain.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/basisfun.h"
#include "expr/trees/tree.h"
#include "mesh/debug/meshdebug.h"
#include "mesh/model/closenodes.h"
#include "mesh/model/coremesh2.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

// ---- nodal links ----------------------------------------------------------------------------

int32_t nodal_links::link(dvector &values) {
    // The search compares addresses, so linking the same vector twice gives back its first
    // position, while two vectors with equal values stay two links.
    for (int32_t i = 1; i <= links_.length(); ++i)
        if (links_[i] == &values) return i;
    return links_.append(&values);
}

void nodal_links::unlink_all() {
    links_.fill(nullptr);
    links_.Release();
}

namespace {

FILE *debug_file() {
    return current_context()->debug;
}

// The length n; storage grows (to room) only when the vector cannot hold n.
template <class V> void set_length(V &v, int32_t n, int32_t room) {
    // A second argument of -1 leaves the storage alone: a vector with room for 100 set to length
    // 60 keeps its 100, and only one with room for fewer than 60 is given the caller's room.
    if (v.capacity() >= n)
        v.resize(n, -1);
    else
        v.resize(n, room);
}

// A full copy of a vector: the same length and at least the same room.
template <class V> void copy_vector(V &to, const V &from) {
    to.resize(from.length(), from.capacity());
    to.assign(from);
}

// The number formatter of the grid reports.
struct number_text {
    bstring text;
    // The pointer returned leads into text, which the next call rewrites, so each fprintf may take
    // one number from a given formatter; print_edge writes x, y and z in separate calls for this
    // reason.
    const char *operator()(double value) {
        text.from_double(value);
        return text.text ? text.text : "";
    }
};

// Tested before a selector indexes the basisfun tables, since XBASIS may hold no usable basis for
// a cell.
bool valid_selector(int32_t selector) {
    return selector >= basisfun::lin2 && selector <= basisfun::tet20;
}

} // namespace

// ---- construction ---------------------------------------------------------------------------

compmesh::compmesh(pderec *owner, uint8_t selector, bool scaled_mesh, bool imaging_mesh)
    : coremesh(selector) {
    // Only the part beyond the base class is counted here. The amount is kept in a member so that
    // the destructor takes off exactly what was added.
    extra_counted_ = sizeof(compmesh) - sizeof(coremesh);
    current_context()->bytes_in_use += extra_counted_;
    problem = owner;
    scaled = scaled_mesh ? 1 : 0;
    imaging = imaging_mesh ? 1 : 0;
}

// The linked vectors belong to the solver: only the links go.
compmesh::~compmesh() {
    ULIST.unlink_all();
    current_context()->bytes_in_use -= extra_counted_;
}

void compmesh::attach_domain(domain *d) {
    owner_domain = d;
    // The domain is given the address of JOINTNODE, not a copy, so nodes entered or renumbered
    // later are seen without attaching again.
    if (d) d->joint_nodes = &JOINTNODE;
}

const domain *compmesh::base_domain() const {
    if (problem && problem->domain3) return problem->domain3.get();
    return owner_domain;
}

evaluator &compmesh::surface_evaluation() {
    // The lent evaluator is looked for at each call, so one handed over later takes the place of
    // the mesh's own.
    if (surface_evaluator) return *surface_evaluator;
    if (!own_evaluator_) own_evaluator_ = std::make_unique<evaluator>();
    return *own_evaluator_;
}

void compmesh::set_bdid(int32_t cell, int32_t side, int32_t face) {
    if (cell <= 0) return;
    int32_t &present = BDID(cell, side);
    if (present == 0) {
        present = face;
        return;
    }
    if (face < 1) return;
    auto item = [this](int32_t f) {
        // A face unknown to the domain, or any face when there is no domain, ranks as 0.
        return owner_domain && owner_domain->faces.has(f) ? owner_domain->faces[f].source : 0;
    };
    // The comparison is strict, so a tie keeps the face already there. With face 7 of source 2
    // present, face 9 of source 3 replaces it and face 12 of source 2 does not.
    if (item(face) > item(present)) present = face;
}

void compmesh::push_splitnode(int32_t cell, int32_t first, int32_t second) {
    if (cell < 1 || cell > SPLITNODE.count()) return;
    // Each number fills one hexadecimal digit while it is below 16: first 2 and second 3 give 35,
    // which print_cell_extra shows as 23. Larger values of first wrap, so 17 is stored as 1.
    SPLITNODE[cell].append((first * 16 + second) % 256);
}

int32_t compmesh::joint_node(int32_t joint) const {
    return joint >= 1 && joint <= JOINTNODE.length() ? JOINTNODE[joint] : 0;
}

int32_t compmesh::link_values(dvector &values) {
    // Room is checked as well as length, because node_added lengthens a linked vector only within
    // the room it already has.
    if (values.length() != NODES || values.capacity() < node_capacity)
        values.resize(NODES, node_capacity);
    // The link is the vector's address: the caller must keep the vector alive and in place until
    // the link is dropped.
    return ULIST.link(values);
}

void compmesh::keep_images() {
    imaging = 1;
    // The old length is taken before the resize so that only the new entries are cleared and
    // partners already recorded survive.
    int32_t had = IMAGE.length();
    if (had == NODES) return;
    set_length(IMAGE, NODES, node_capacity);
    for (int32_t i = had + 1; i <= NODES; ++i)
        IMAGE[i] = 0;
}

// ---- the run's questions --------------------------------------------------------------------

void compmesh::pause_quit(const char *message) {
    if (problem) {
        problem->pause_quit(message, true);
        return;
    }
    // Without a run the call returns after logging, so the caller goes on as if the question had
    // been answered with continue.
    if (FILE *f = debug_file()) fprintf(f, "%s\n", message);
}

// A broken mesh must not go on where no one can choose: the run ends with the message.
void compmesh::fault_quit(const char *message) {
    if (problem) {
        problem->pause_quit(message, false);
        return;
    }
    coremesh::fault_quit(message);
}

void compmesh::debug_cell(int32_t cell, const char *message) {
    if (debug_view) debug_view->show_cell(*this, cell, message);
}

int32_t compmesh::node_limit(const pderec *run) {
    // A limit of 0 or less counts as none. Answering with the largest integer lets callers compare
    // against it without a special case.
    return run && run->select.node_limit > 0 ? run->select.node_limit : INT32_MAX;
}

bool compmesh::at_node_limit() const {
    // Dead nodes still hold numbers until a squeeze but do not count: with 1000 numbers, 50 of
    // them dead, a limit of 960 is not yet reached.
    return node_limit_met || NODES - dead_nodes >= node_limit(problem);
}

double compmesh::nodes_in_basis(double corners, int32_t basis) {
    // Per corner node: a line has one cell, a triangle mesh three sides and two cells, a
    // tetrahedral mesh about six edges and eleven faces.
    switch (basis) {
    case basisfun::lin3:
        return 2 * corners;
    case basisfun::lin4:
        return 3 * corners;
    case basisfun::tri6:
        // One corner and one node on each of three sides make 4.
        return 4 * corners;
    case basisfun::tri9:
        // Two nodes on each of three sides and the corner make 7; the cell's 9 nodes are 3 corners
        // and 6 side nodes, so it adds no inner one.
        return 7 * corners;
    case basisfun::tet10:
        return 7 * corners;
    case basisfun::tet20:
        // The corner, two nodes on each of six edges and one on each of eleven faces: 1 + 12 + 11
        // = 24.
        return 24 * corners;
    default:
        return corners;
    }
}

void compmesh::estimate_text(char *text, size_t size, double nodes) {
    // Written as a negation so that a value that is not a number also leaves here and never
    // reaches the logarithm.
    if (!(nodes < 1e6)) {
        snprintf(text, size, "%.2g", nodes);
        return;
    }
    // Two significant digits, written out: 2e+02 read as another count than 201 beside it.
    const double power = nodes >= 10 ? std::pow(10.0, std::floor(std::log10(nodes)) - 1) : 1;
    // For 1234 the power is 100, 12.34 rounds to 12 and the text is 1200; 996 has the power 10 and
    // becomes 1000. Below 10 the power is 1, which leaves plain rounding to a whole number.
    snprintf(text, size, "%.0f", std::round(nodes / power) * power);
}

void compmesh::refuse_node_count(const pderec *run, double nodes, bool counted) {
    // A mesh of no run has no NODELIMIT to name: only what a node count can number.
    if (!run || run->select.node_limit <= 0)
        Thrower::parse_error(textlocator(), "Mesh Generation Failed");
    char count[40], text[200];
    // A true count is written in full, while an estimate goes through estimate_text so that it
    // does not claim more digits than it has.
    if (counted)
        snprintf(count, sizeof count, "%.0f", nodes);
    else
        estimate_text(count, sizeof count, nodes);
    snprintf(text, sizeof text,
             "The first mesh would need about %s nodes,\nmore than NODELIMIT = %d allows", count,
             node_limit(run));
    Thrower::parse_error(run ? run->select.mesh_size_where() : textlocator(), text);
}

void compmesh::test_interrupt() {
    if (problem) problem->test_interrupt();
}

// ---- hooks ----------------------------------------------------------------------------------

void compmesh::print_extra(FILE *file) {
    if (!owner_domain) return;
    domain &d = *owner_domain;
    d.print(file, nullptr);
    lvector none;
    // An edge beyond BLIST is printed with the empty list, so every edge of the domain gets its
    // heading even before the lists are built.
    for (int32_t e = 1; e <= d.edge_list.count; ++e)
        print_edge(file, e, e <= BLIST.count() ? BLIST[e] : none, "");
    if (d.periodic_records.count > 0) print_periodic_records(file);
    fflush(file);
}

void compmesh::print_periodic_records(FILE *file) const {
    // The caller must have made sure that there is an owner domain, as print_extra does.
    const periodic &records = owner_domain->periodic_records;
    fprintf(file, "PERIODIC RECORDS\n");
    for (int32_t i = 1; i <= records.count; ++i) {
        const periodrec &r = records[i];
        fprintf(file, " Record %d kind %d\n", i, int(r.kind));
        r.to_edges.print_line(file, "ToEdge", 5, 10);
        r.from_edges.print_line(file, "FromEdge", 5, 10);
        r.warp_to.print(file, "WARP TO");
        r.warp_from.print(file, "WARP FROM");
        if (r.map) print_error_tree(r.map, file, "PMAP");
    }
}

void compmesh::print_cell_extra(FILE *file, int32_t cell) {
    if (cell < 1 || cell > SPLITNODE.count()) {
        fprintf(file, " (0)");
        return;
    }
    const lvector &codes = SPLITNODE[cell];
    fprintf(file, " (%d)", codes.length());
    for (int32_t code : codes)
        fprintf(file, "%3x", code);
}

int32_t compmesh::print_node_extra(FILE *file, int32_t node) {
    // The result is the sum of the fprintf counts, that is, the characters written for the node.
    int32_t written = 0;
    if (node >= 1 && node <= SCALE.length()) {
        number_text number;
        written += fprintf(file, "| %10s ", number(SCALE[node]));
    } else {
        written += fprintf(file, "| (null)    ");
    }
    written += fprintf(file, "| %5d ", image_of(node));
    return written;
}

// The arrays here grow with the room the base mesh's cell arrays took, which may run ahead of
// cell_capacity.
void compmesh::cells_resized(int32_t, int32_t) {
    // The hook's arguments are not used: NCELLS, cell_capacity and the room of CELLFLAGS must
    // already have their new values when it runs.
    const int32_t room = std::max(cell_capacity, CELLFLAGS.capacity());
    if (MEASURE.length() != NCELLS || MEASURE.capacity() < cell_capacity)
        MEASURE.resize(NCELLS, MEASURE.capacity() < cell_capacity ? room : -1);
    SPLITNODE.Resize(NCELLS, SPLITNODE.capacity() < cell_capacity ? room : -1);
}

// The storage was grown by cells_resized: only the lengths move. A row reused after a squeeze
// starts without codes or measure.
void compmesh::cell_added() {
    // NCELLS already counts the new cell, so its row is the last one.
    int32_t c = NCELLS;
    set_length(MEASURE, c, cell_capacity);
    MEASURE[c] = 0;
    SPLITNODE.Resize(c, SPLITNODE.capacity() >= c ? -1 : cell_capacity);
    lvector &codes = SPLITNODE[c];
    // The length goes to 0 but the storage stays for the codes of the new cell; cell_cleared, in
    // contrast, gives the storage back.
    if (codes.length() != 0) codes.resize(0, -1);
}

void compmesh::cell_cleared(int32_t cell) {
    if (cell < 1 || cell > SPLITNODE.count()) return;
    lvector &codes = SPLITNODE[cell];
    if (codes.capacity() > 0) codes.release();
}

void compmesh::cell_copied(int32_t to, int32_t from) {
    if (to <= MEASURE.length() && from <= MEASURE.length()) MEASURE[to] = MEASURE[from];
    if (to <= SPLITNODE.count() && from <= SPLITNODE.count()) SPLITNODE[to].assign(SPLITNODE[from]);
}

void compmesh::copy_cell_from(int32_t cell, const compmesh &other, int32_t other_cell) {
    copy_cell(cell, other, other_cell);
    // A source without a measure or codes for its cell leaves 0 and an empty list here, so nothing
    // of the row's former cell remains.
    if (cell <= MEASURE.length())
        MEASURE[cell] = other_cell <= other.MEASURE.length() ? other.MEASURE[other_cell] : 0;
    if (cell > SPLITNODE.count()) return;
    if (other_cell <= other.SPLITNODE.count())
        SPLITNODE[cell].assign(other.SPLITNODE[other_cell]);
    else if (SPLITNODE[cell].length() != 0)
        SPLITNODE[cell].resize(0, -1);
}

int32_t compmesh::cell_order(int32_t cell) {
    int32_t x = cell >= 1 && cell <= XBASIS.length() ? XBASIS[cell] : 0;
    return valid_selector(x) ? basisfun::basis_order[x] : coremesh::cell_order(cell);
}

double compmesh::own_measure(int32_t cell) {
    int32_t x = cell >= 1 && cell <= XBASIS.length() ? XBASIS[cell] : 0;
    // A basis of another dimension cannot measure this mesh's cells, so such an entry falls back
    // to the mesh's own basis, as an invalid one does.
    bool usable = valid_selector(x) && basisfun::basis_dim[x] == dimension;
    return cell_measure(cell, usable ? static_cast<uint8_t>(x) : basis);
}

double compmesh::scale_length(int32_t cell, double measure) {
    if (!scaled || cell < 1 || cell > NCELLS || NODIX.cols() < 2) return measure;
    // A row whose first two corners are not both set has no size to compare, and its measure is
    // returned as given.
    if (NODIX(cell, 1) <= 0 || NODIX(cell, 2) <= 0) return measure;
    int32_t corners = dimension + 1;
    double sum = 0;
    for (int32_t k = 1; k <= corners && k <= NODIX.cols(); ++k) {
        int32_t n = NODIX(cell, k);
        if (n >= 1 && n <= SCALE.length()) sum += SCALE[n];
    }
    double s = sum / corners;
    // Stops a division by a zero mean; the negation also turns away a mean that is not a number.
    if (!(s > 0)) return measure;
    // The mean size is raised to the dimension to match length, area or volume, so a cell of just
    // the wanted size gives about 1. An equilateral triangle of side 2 with s = 2 has the area
    // 1.732, and 1.732 * 2.3095 / 4 is 1.
    switch (dimension) {
    case 1:
        return measure / s;
    case 2:
        // The equilateral triangle of side 1 has the area 0.433.
        return measure * 2.3094688221709005 / (s * s);
    case 3:
        // The regular tetrahedron of edge 1 has the volume 0.11785.
        return measure * 8.485362749257531 / (s * s * s);
    default:
        return measure;
    }
}

void compmesh::nodes_resized(int32_t, int32_t) {
    if (imaging && (IMAGE.length() != NODES || IMAGE.capacity() < node_capacity)) {
        int32_t had = IMAGE.length();
        IMAGE.resize(NODES, node_capacity);
        for (int32_t i = had + 1; i <= NODES; ++i)
            IMAGE[i] = 0;
    }
    if (scaled && (SCALE.length() != NODES || SCALE.capacity() < node_capacity))
        SCALE.resize(NODES, node_capacity);
    for (int32_t i = 1; i <= ULIST.count(); ++i) {
        dvector &v = ULIST[i];
        // This is where linked vectors get their room: node_added relies on it, and
        // interpolate_node_values raises an error for a vector left short.
        if (v.length() != NODES || v.capacity() < node_capacity) v.resize(NODES, node_capacity);
    }
}

// A linked vector is never grown here, one node at a time: nodes_resized gives it room with
// the node arrays, and one that has none when its value is wanted is reported then.
void compmesh::node_added() {
    int32_t n = NODES;
    if (imaging) {
        set_length(IMAGE, n, node_capacity);
        // The place may still hold the partner of a node squeezed out earlier, so it must be set
        // to 0.
        IMAGE[n] = 0;
    }
    if (scaled) set_length(SCALE, n, node_capacity);
    for (int32_t i = 1; i <= ULIST.count(); ++i) {
        dvector &v = ULIST[i];
        if (v.capacity() >= n) v.resize(n, -1);
    }
}

bool compmesh::periodic_side(int32_t cell, int32_t side) {
    if (!owner_domain) return false;
    int32_t id = face_boundary(cell, side);
    if (id <= 0) return false;
    const domain &d = *owner_domain;
    // The boundary id numbers a joint, an edge or a face depending on the dimension. It is checked
    // against the matching list before use, and an id not found there is not periodic.
    switch (dimension) {
    case 1:
        return id <= d.joints.count && (d.joints[id].periodic > 0 || d.joints[id].rimage > 0);
    case 2:
        return id <= d.edge_list.count &&
               (d.edge_list[id].periodic > 0 || d.edge_list[id].rimage > 0);
    case 3:
        return d.faces.has(id) && (d.faces[id].periodic > 0 || d.faces[id].rimage > 0);
    default:
        return false;
    }
}

void compmesh::interpolate_node_values(int32_t node, locator &at) {
    if (ULIST.count() == 0) return;
    at.locate_point(POS[node]);
    // A straight triangle locates its points in single precision (exact zeros on the sides);
    // a value interpolated there would carry that error, so the local point is taken again in
    // double precision from the same inverse Jacobian.
    const element &e = *at.elem;
    if (e.dimension == 2 && !e.curved) {
        // The third corner is the origin of the local coordinates: there dx and dy are 0 and the
        // local point is (0, 0, 1).
        const dpoint3 &last = e.coords[3], &p = POS[node];
        double dx = p.x - last.x, dy = p.y - last.y;
        double local[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < 2; ++k)
            local[k] = dx * at.ginv[k][0] + dy * at.ginv[k][1];
        // The three coordinates of a triangle sum to 1, so the last follows from the other two.
        local[2] = 1 - local[0] - local[1];
        at.set_point(local, p);
    }
    for (int32_t i = 1; i <= ULIST.count(); ++i) {
        dvector &v = ULIST[i];
        if (v.capacity() < NODES) {
            if (FILE *f = debug_file())
                fprintf(f, "NODES = %d  ULIST[%d} LIMIT = %d\n", NODES, i, v.capacity());
            Thrower::internal_error("Short Ulist");
        }
        // The length must take in the new node before its value is stored. The interpolation reads
        // this same vector at the nodes of the locator's cell, so those must have their values
        // already.
        v.resize(NODES, -1);
        v[node] = at.interpolate(v);
    }
}

// The copy hook has moved the codes of every kept cell; the rows beyond the new count only
// hold storage.
void compmesh::cell_compress(const lvector &map) {
    int32_t kept = NCELLS;
    // The map has one entry per cell before the squeeze, while NCELLS is already the new count:
    // with 10 entries and 7 kept, rows 8 to 10 are released.
    int32_t old_count = map.length();
    for (int32_t c = kept + 1; c <= old_count && c <= SPLITNODE.count(); ++c) {
        lvector &codes = SPLITNODE[c];
        if (codes.capacity() > 0) codes.release();
    }
    if (SPLITNODE.count() != kept) SPLITNODE.Resize(kept, -1);
    if (MEASURE.length() != kept) set_length(MEASURE, kept, cell_capacity);
}

// ---- checks -----------------------------------------------------------------------------------

// Image pairs sit at one place on purpose: the coincident-node test passes over them.
void compmesh::check_mesh(uint8_t selector, int32_t flags) {
    traced trace("compmesh::check_mesh");
    bool own_test = imaging && (flags & meshcheck::duplicate_nodes);
    // The base check runs without the coincident-node test, which would report image pairs as
    // faults; the test is made below instead.
    coremesh::check_mesh(selector, own_test ? flags & ~meshcheck::duplicate_nodes : flags);
    if (!own_test) return;
    report_faults = 1;
    // The tolerance follows the size of the mesh: a bounding box with a diagonal of 2 gives 2e-6.
    double tolerance = 1e-6 * bounds.min.distance(bounds.max);
    // Both nodes must name each other. A close pair linked in one direction only is still
    // reported.
    auto images = [this](int32_t i, int32_t j) { return image_of(i) == j && image_of(j) == i; };
    int32_t first = 0, second = 0;
    if (first_close_pair(*this, tolerance, first, second, images))
        eek_duplicate_node(first, second);
}

// ---- copies, squeezes and loading -------------------------------------------------------------

void compmesh::copy_mesh(const compmesh &source, int32_t check) {
    traced trace("compmesh::copy_mesh");
    // A copy onto itself ends here, so the requested check is not run either.
    if (&source == this) return;
    coremesh::copy_mesh(source);
    target_basis = source.target_basis;
    // Only the pointer is copied. The domain's joint_nodes is not redirected to this mesh; that
    // takes attach_domain.
    owner_domain = source.owner_domain;
    copy_vector(IMAGE, source.IMAGE);
    copy_vector(SCALE, source.SCALE);
    SPLITNODE.Resize(source.SPLITNODE.count(), source.SPLITNODE.capacity());
    SPLITNODE.Assign(source.SPLITNODE);
    copy_vector(MEASURE, source.MEASURE);
    copy_vector(JOINTNODE, source.JOINTNODE);
    curvegrid = source.curvegrid;
    curveall = source.curveall;
    // The remaining mode flags, imaging among them, keep this mesh's values, and so do its problem
    // and its linked vectors.
    scaled = source.scaled;
    if (check != 0) check_mesh(basis, check);
}

void compmesh::node_compress(lvector &map, bool strict) {
    traced trace("compmesh::node_compress");
    // Taken before the squeeze changes NODES; the map is indexed by old numbers up to this count.
    int32_t old_count = NODES;
    squeeze_nodes(map);
    int32_t count = NODES;
    auto renumbered = [&map, old_count](int32_t n) { return n <= old_count ? map[n] : 0; };
    // Scales and images move with their nodes.
    if (scaled || imaging) {
        for (int32_t i = 1; i <= old_count; ++i) {
            int32_t n = map[i];
            // Removed nodes have 0 and unmoved ones their own number. The rest move down, so
            // ascending order never overwrites an entry still to be read: with node 2 of 5 dead
            // the map is 1, 0, 2, 3, 4 and entry 3 goes to place 2 first.
            if (n <= 0 || n >= i) continue;
            if (scaled && i <= SCALE.length()) SCALE[n] = SCALE[i];
            if (imaging && i <= IMAGE.length()) IMAGE[n] = IMAGE[i];
        }
        if (scaled) set_length(SCALE, count, node_capacity);
        if (imaging) set_length(IMAGE, count, node_capacity);
    }
    for (int32_t &node : JOINTNODE)
        if (node > 0) node = renumbered(node);
    if (imaging) {
        // The entries have moved by now but still hold old node numbers. This separate pass
        // translates each kept entry once, including those that did not move.
        for (int32_t i = 1; i <= count; ++i) {
            int32_t m = IMAGE[i];
            if (m <= 0) continue;
            int32_t now = renumbered(m);
            if (now == 0 && strict) {
                if (FILE *f = debug_file())
                    fprintf(f, "COMPRESSED NODE %d IMAGE WAS %d IS %d\n", i, m, 0);
                Thrower::internal_error("Corrupt Periodic Image  Map");
            }
            IMAGE[i] = now;
        }
    }
    dead_nodes = 0;
}

void compmesh::node_compress() {
    node_compress(squeeze_map_, true);
}

void compmesh::node_compress(const nodal_links &vectors) {
    int32_t old_count = NODES;
    node_compress(squeeze_map_, true);
    // The strict squeeze has just filled this scratch map, and nothing may reuse it before the
    // vectors have been moved.
    const lvector &map = squeeze_map_;
    for (int32_t k = 1; k <= vectors.count(); ++k) {
        dvector &v = vectors[k];
        // A vector shorter than the old node count moves only the entries it has.
        int32_t last = v.length() < old_count ? v.length() : old_count;
        for (int32_t i = 1; i <= last; ++i)
            if (map[i] > 0) v[map[i]] = v[i];
        set_length(v, NODES, node_capacity);
    }
}

void compmesh::acell_compress() {
    // This overwrites the shared scratch map, so a node map left there by node_compress is lost.
    squeeze_cells(squeeze_map_);
    dead_cells = 0;
}

void compmesh::localcell(locator &at, int32_t cell) const {
    cell_element(*at.elem, cell, basis, POS);
}

void compmesh::oldlocalcell(element &e, int32_t cell) const {
    cell_element(e, cell, basis, OLDPOS);
}

void compmesh::set_node_values(const nodal_links &vectors, int32_t node,
                               const dvector &values) const {
    // Surplus vectors or surplus values are ignored; a vector too short for the node is skipped,
    // not grown.
    for (int32_t i = 1; i <= vectors.count() && i <= values.length(); ++i) {
        dvector &v = vectors[i];
        if (node >= 1 && node <= v.length()) v[node] = values[i];
    }
}

int32_t compmesh::collapse_edge2(int32_t p, int32_t q, int32_t a, int32_t b, lvector &cells) {
    traced trace("compmesh::collapse_edge2");
    bool p_boundary = NODEKIND[p] != meshbits::interior;
    bool q_boundary = NODEKIND[q] != meshbits::interior;
    if (p_boundary && q_boundary) return 0;
    // From here q is interior and may vanish. With p = 12 interior and q = 7 on the boundary, 7
    // survives and is returned, so the caller must go on with the result and not with its own p.
    if (q_boundary) std::swap(p, q);
    coremesh2::collapse_edge(*this, p, q, a, b, cells);
    return p;
}

int32_t compmesh::collapse_edge(int32_t p, int32_t q, lvector &cells, lvector &scratch) {
    traced trace("compmesh::collapse_edge");
    bool p_boundary = NODEKIND[p] != meshbits::interior;
    bool q_boundary = NODEKIND[q] != meshbits::interior;
    // A result of 0 means that neither the mesh nor the work lists were touched.
    if (p_boundary && q_boundary) return 0;
    if (q_boundary) std::swap(p, q);
    merge_nodes(p, q, cells, scratch);
    return p;
}

// ---- reports ----------------------------------------------------------------------------------

void compmesh::sizes(const char *title) {
    FILE *f = debug_file();
    if (!f) return;
    fprintf(f,
            "SIZES(%s): NODES(%d,%d) NCELLS(%d,%d) POS(%d) NODEFLAGS(%d) NODEKIND(%d) KINDEX(%d) "
            "CELLFLAGS(%d) CELLREG(%d) \n",
            title ? title : "", NODES, node_capacity, NCELLS, cell_capacity, POS.length(),
            NODEFLAGS.length(), NODEKIND.length(), KINDEX.length(), CELLFLAGS.length(),
            CELLREG.length());
    fprintf(f, "      NODIX(%d) NABOR(%d) BDID(%d)\n", NODIX.rows(), NABOR.rows(), BDID.rows());
    fprintf(f, "      IMAGE(%d) SCALE(%d) CELLMAT(%d) XBASIS(%d) SPLITNODE(%d) MEASURE(%d) \n",
            IMAGE.length(), SCALE.length(), CELLMAT.length(), XBASIS.length(), SPLITNODE.count(),
            MEASURE.length());
}

void compmesh::print_edge(FILE *file, int32_t edge, const lvector &nodes, const char *title) {
    fprintf(file, "\n%s Edge %d, %d Boundary Nodes\n", title ? title : "", edge, nodes.length());
    number_text number;
    const domain *d = owner_domain;
    for (int32_t k = 1; k <= nodes.length(); ++k) {
        int32_t n = nodes[k];
        fprintf(file, "%6d | %7d | ", k, n);
        // A number outside the mesh is listed without details, so a damaged list can be printed
        // without reading past the node arrays.
        if (n < 1 || n > NODES) {
            fprintf(file, "\n");
            continue;
        }
        const dpoint3 &p = POS[n];
        fprintf(file, "%10s ", number(p.x));
        if (space_dim > 1) fprintf(file, "%10s ", number(p.y));
        if (space_dim > 2) fprintf(file, "%10s ", number(p.z));
        int32_t kind = NODEKIND[n];
        // A joint node shows the tag of its own joint, found through KINDEX; any other node shows
        // the tag of the edge being printed. Without a matching item the tag stays 0.
        int32_t tag = 0;
        if (d && kind == meshbits::joint && KINDEX[n] >= 1 && KINDEX[n] <= d->joints.count)
            tag = d->joints[KINDEX[n]].bctag;
        else if (d && kind != meshbits::joint && edge >= 1 && edge <= d->edge_list.count)
            tag = d->edge_list[edge].bctag;
        // The names end at pboundary, so a larger kind prints a question mark instead of reading
        // past the table.
        const char *name = kind <= meshbits::pboundary ? meshbits::node_kind_names[kind] : "?";
        fprintf(file, " | %6s%4d | BCTAG%3d", name, KINDEX[n], tag);
        if (scaled) fprintf(file, " | Scale %g", n <= SCALE.length() ? SCALE[n] : 0.0);
        fprintf(file, "\n");
    }
}
