#include "script/transfer/transferfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include "baselib/containers/lvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textfile.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/meshtransfer.h"
#include "script/rdtable.h"

namespace {

// Rows reserved ahead of a group's lines: a count the file merely claims must not make the
// reader ask for memory that the lines that follow never fill.
constexpr int32_t reserve_limit = 1 << 16;

// The import rebuilds the mesh under the file's numbers, dead where the file skips one: a
// writer's mesh numbers its nodes and cells densely, with the gaps its refinements leave. A
// number far beyond the lines of the file would only make the import allocate and walk
// entries nobody wrote, so the numbers may run to a few times the lines and no farther.
int32_t number_limit(int32_t lines) {
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, 16 * int64_t(lines) + 1024));
}

bool same_text(const bstring &text, const char *word) {
    return text.text && std::strcmp(text.text, word) == 0;
}

// The capacity for one more row of a list grown a row at a time: doubling, so that a long
// list is copied a few times only.
int32_t room_for(int32_t rows, int32_t capacity) {
    return rows <= capacity ? capacity : 2 * capacity + 8;
}

// The key of a cell's side for the side check: its vertex numbers in ascending order.
struct side_key {
    int32_t v[3] = {0, 0, 0};
    bool operator<(const side_key &o) const {
        return std::lexicographical_compare(v, v + 3, o.v, o.v + 3);
    }
    bool operator==(const side_key &o) const {
        return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2];
    }
};

// The vertices of side k of a cell, in the cell's own order: the two ends of a triangle's
// side, the three nodes of a tetrahedron's face.
int32_t side_vertices(const coremesh &m, int32_t cell, int32_t k, int32_t out[3]) {
    if (m.dimension == 2) {
        out[0] = m.NODIX(cell, basisfun::tri_rotation[k][2]);
        out[1] = m.NODIX(cell, basisfun::tri_rotation[k][3]);
        out[2] = 0;
        return 2;
    }
    for (int32_t i = 0; i < 3; ++i)
        out[i] = m.NODIX(cell, basisfun::tet_faces[k][i + 1]);
    return 3;
}

// Whether the second side runs the first the other way: a triangle's side with its ends
// exchanged, a face with its rotation sense reversed.
bool opposite(const int32_t a[3], const int32_t b[3], int32_t n) {
    if (n == 2) return a[0] == b[1] && a[1] == b[0];
    return (a[0] == b[2] && a[1] == b[1] && a[2] == b[0]) ||
           (a[0] == b[1] && a[1] == b[0] && a[2] == b[2]) ||
           (a[0] == b[0] && a[1] == b[2] && a[2] == b[1]);
}

// One read of one file.
class reader {
public:
    reader(xfer &set, compmesh &mesh, domain &geometry, ttoken &tokens,
           const textlocator &statement, mesh_transfer_rec &record)
        : set_(set), mesh_(mesh), geometry_(geometry), tokens_(tokens), statement_(statement),
          record_(record) {}

    void read();

private:
    xfer &set_;
    compmesh &mesh_;
    domain &geometry_;
    ttoken &tokens_;
    const textlocator &statement_;
    mesh_transfer_rec &record_;

    int32_t nodes_per_cell_ = 0;
    lvector nodal_;               // the numbers of the nodal variables, in file order
    bool numbered_ = true;        // every node line carried its file number
    int32_t tag_count_ = 0;       // of the last tag line
    bstring tag_;                 // its word, upper case
    textlocator largest_node_at_; // the line of the largest node number
    textlocator largest_cell_at_; // the line of the largest cell number
    std::unordered_set<int32_t> cell_numbers_;

    textlocator place() const;
    std::string invalid_text() const;
    [[noreturn]] void invalid() const;
    [[noreturn]] void bad_item() const;
    [[noreturn]] void at_statement(const char *message) const;

    int32_t next_token();
    bool next_is_char(uint8_t c);
    int32_t load_int();
    double load_num();
    void load_string(bstring &out);
    void tag_line();
    void skip_line();

    void read_magic();
    void read_header();
    void optional_value(const char *word, double &value, uint8_t &used);
    void read_variables();
    void read_list(nvector2 &records, bstringvector *names, int32_t values, bool numbered,
                   int32_t flag1, int32_t flag2);
    void read_groups();
    void read_nodes(int32_t group, int32_t count);
    void read_cells(int32_t group, int32_t count, int32_t first_node, int32_t group_nodes);
    void check_sides() const;
    void check_file_numbers(int32_t first, int32_t last) const;
    void check_nabors() const;
    void link_lines();
};

// The cells of a line meet at their ends: a cell whose right end is another's left end is
// its neighbour there (side 1 of a line cell is its end at vertex 2). A node's file number
// joins the copies of a node in two groups; without numbers only a group's own nodes join.
// An end met by more than one cell of either kind joins only the first: the point walk then
// stops there rather than the read failing, whatever the file holds.
void reader::link_lines() {
    mesh_.NABOR.Fill(0);
    const bool numbered = numbered_ && record_.node_labels.length() >= mesh_.NODES;
    auto key = [&](int32_t node) -> int64_t {
        return numbered ? int64_t(record_.node_labels[node]) : -int64_t(node);
    };
    std::map<int64_t, int32_t> starting;
    for (int32_t c = 1; c <= mesh_.NCELLS; ++c)
        starting.emplace(key(mesh_.NODIX(c, 1)), c);
    for (int32_t c = 1; c <= mesh_.NCELLS; ++c) {
        const auto next = starting.find(key(mesh_.NODIX(c, 2)));
        if (next == starting.end() || next->second == c) continue;
        const int32_t d = next->second;
        if (mesh_.NABOR(c, 1) != 0 || mesh_.NABOR(d, 2) != 0) continue;
        mesh_.NABOR(c, 1) = d;
        mesh_.NABOR(d, 2) = c;
    }
}

textlocator reader::place() const {
    textlocator where;
    if (tokens_.file) tokens_.file->locate(where);
    return where;
}

std::string reader::invalid_text() const {
    return std::string("Invalid Transfer File '") +
           (set_.file_name.text ? set_.file_name.text : "") + "'";
}

void reader::invalid() const {
    Thrower::parse_error(place(), invalid_text().c_str());
}

// The place is in the transfer file, not in the script: the message names the file and its
// line, or the user would look for the fault in the script.
void reader::bad_item() const {
    const textlocator where = place();
    const std::string in_file = std::string("\nin transfer file '") +
                                (set_.file_name.text ? set_.file_name.text : "") + "' line " +
                                std::to_string(where.line);
    Thrower::parse_error(where, "Bad Transfer Item", in_file.c_str());
}

void reader::at_statement(const char *message) const {
    Thrower::parse_error(statement_, message);
}

// The next token that is not a comment. A damaged token (a string or a comment left open, an
// integer of too many digits, a stray character) is no item of the file.
int32_t reader::next_token() {
    for (;;) {
        int32_t kind = tokens_.next();
        if (tokens_.error_code != 0) {
            tokens_.error_code = 0;
            bad_item();
        }
        if (kind != btoken::kind_comment) return kind;
    }
}

// Whether the next token is the character; any other token is pushed back.
bool reader::next_is_char(uint8_t c) {
    int32_t kind = next_token();
    if (kind == btoken::kind_char && tokens_.token_char == c) return true;
    tokens_.unget();
    return false;
}

// An integer, with the sign the writer gives negative values.
int32_t reader::load_int() {
    int32_t kind = next_token();
    bool negative = kind == btoken::kind_char && tokens_.token_char == '-';
    if (negative) kind = next_token();
    // An integer of 19 digits wraps to a negative value in the tokenizer.
    if (kind != btoken::kind_integer || tokens_.integer_value < 0 ||
        tokens_.integer_value > INT32_MAX)
        bad_item();
    auto value = static_cast<int32_t>(tokens_.integer_value);
    return negative ? -value : value;
}

// An integer or a real, "-" before it negating it. A value beyond the doubles is no number
// the writer can have written.
double reader::load_num() {
    int32_t kind = next_token();
    bool negative = kind == btoken::kind_char && tokens_.token_char == '-';
    if (negative) kind = next_token();
    double value = 0;
    if (kind == btoken::kind_integer)
        value = static_cast<double>(tokens_.integer_value);
    else if (kind == btoken::kind_real)
        value = tokens_.real_value;
    else
        bad_item();
    if (!std::isfinite(value)) bad_item();
    return negative ? -value : value;
}

void reader::load_string(bstring &out) {
    int32_t kind = next_token();
    if (kind == btoken::kind_word) {
        out.copy(tokens_.token_text);
        return;
    }
    if (kind == btoken::kind_string) {
        out.copy(tokens_.string_text);
        return;
    }
    bad_item();
}

// A count and a word, the word upper-cased into the tag.
void reader::tag_line() {
    tag_count_ = load_int();
    if (next_token() != btoken::kind_word) invalid();
    tag_.copy(tokens_.token_text);
    tag_.upper();
}

// Skips the characters up to and with the end of the current line.
void reader::skip_line() {
    for (;;) {
        int c = tokens_.get_char();
        if (c == 0 || c == '\n') return;
    }
}

// ---- header ---------------------------------------------------------------------------------

void reader::read_magic() {
    int32_t kind = btoken::kind_comment;
    while (kind == btoken::kind_comment) {
        kind = tokens_.next();
        if (tokens_.error_code != 0) {
            tokens_.error_code = 0;
            invalid();
        }
    }
    if (kind != btoken::kind_word || !same_text(tokens_.token_text, "Tervane")) invalid();
    kind = tokens_.next();
    if (tokens_.error_code != 0 || kind != btoken::kind_word) {
        tokens_.error_code = 0;
        invalid();
    }
    static const char *const versions[4] = {"v301", "v400", "v500", "v600"};
    for (int32_t i = 0; i < 4; ++i)
        if (same_text(tokens_.token_text, versions[i])) set_.version = static_cast<uint16_t>(3 + i);
    if (set_.version == 0) invalid();
    set_.valid = 1;
}

void reader::optional_value(const char *word, double &value, uint8_t &used) {
    int32_t kind = next_token();
    if (kind != btoken::kind_word) {
        tokens_.unget();
        return;
    }
    if (tokens_.token_text.compare_text_nocase(word) != 0) {
        // DELTAT without TIME is left for its own look.
        if (std::strcmp(word, "TIME") == 0 && tokens_.token_text.compare_text_nocase("DELTAT") == 0)
            tokens_.unget();
        return;
    }
    if (!next_is_char('=')) return;
    value = load_num();
    used = set_.mesh_time;
}

void reader::read_header() {
    // Coordinate names.
    tag_line();
    if (!same_text(tag_, "DIMENSIONS") || tag_count_ < 1 || tag_count_ > 3) invalid();
    const int32_t d = tag_count_;
    set_.dimension = static_cast<uint16_t>(d);
    geometry_.dimension = static_cast<uint8_t>(d);
    for (int32_t i = 0; i < d; ++i)
        if (next_token() != btoken::kind_word) invalid();

    // The basis, which must be a mesh basis of that dimension with that many nodes.
    tag_line();
    if (!same_text(tag_, "BASIS")) invalid();
    const int32_t b = tag_count_;
    tag_line();
    if (!same_text(tag_, "DOF")) invalid();
    const int32_t n = tag_count_;
    if (b < basisfun::lin2 || b > basisfun::tet20 || basisfun::basis_dim[b] != d ||
        basisfun::basis_nodes[b] != n)
        invalid();
    mesh_.set_basis(static_cast<uint8_t>(b));
    mesh_.target_basis = static_cast<uint8_t>(b);
    nodes_per_cell_ = n;

    optional_value("TIME", set_.time, set_.use_time);
    optional_value("DELTAT", set_.timestep, set_.use_timestep);
    read_variables();
}

void reader::read_variables() {
    tag_line();
    if (!same_text(tag_, "VARIABLES") || tag_count_ < 0) invalid();
    const int32_t m = tag_count_;
    for (int32_t v = 1; v <= m; ++v) {
        int32_t kind = next_token();
        if (kind != btoken::kind_word && kind != btoken::kind_string) invalid();
        set_.values.Resize(v, room_for(v, set_.values.capacity()));
        set_.field.append(0);
        dvector &values = set_.values[v];
        values.resize(0, -1);
        if (next_is_char('=')) {
            values.append(load_num());
            continue;
        }
        set_.field[v] = 1;
        nodal_.append(v);
    }
    tag_line();
}

// k lines of a list: each optionally its number (equal to its place), then the values, then
// optionally a name. A nonzero value at either flag position marks the file as carrying
// boundary data.
void reader::read_list(nvector2 &records, bstringvector *names, int32_t values, bool numbered,
                       int32_t flag1, int32_t flag2) {
    if (tag_count_ < 0) invalid();
    const int32_t k = tag_count_;
    bstring name;
    for (int32_t i = 1; i <= k; ++i) {
        if (numbered && load_int() != i) invalid();
        records.Resize(i, room_for(i, records.capacity()));
        nvector &row = records[i];
        row.resize(0, values);
        for (int32_t j = 1; j <= values; ++j) {
            int32_t value = load_int();
            row.append(static_cast<uint16_t>(value));
            if (value != 0 && (j == flag1 || j == flag2)) set_.boundary_data = 1;
        }
        if (names) {
            load_string(name);
            names->append_string(name);
        }
    }
    tag_line();
}

// ---- node and cell groups -------------------------------------------------------------------

void reader::read_nodes(int32_t group, int32_t count) {
    const int32_t d = set_.dimension;
    const bool mesh_transfer = set_.mesh_flag != 0;
    const int32_t before = mesh_.NODES;
    const int32_t ahead = std::min(count, reserve_limit);
    mesh_.node_resize(0, before + ahead);
    for (int32_t v : nodal_) {
        dvector &values = set_.values[v];
        values.resize(values.length(), before + ahead);
    }
    for (int32_t i = 1; i <= count; ++i) {
        double x[3] = {0, 0, 0};
        for (int32_t k = 0; k < d; ++k)
            x[k] = load_num();
        if (d == 3)
            check_bounds(geometry_.bounds, x[0], x[1], x[2]);
        else
            check_bounds(geometry_.bounds, x[0], x[1]);
        int32_t node = mesh_.new_node3(x[0], x[1], x[2], group);
        for (int32_t v : nodal_)
            set_.values[v].append(load_num());

        if (!next_is_char(':')) {
            if (mesh_transfer) at_statement("No Mesh Data in Transfer File");
            numbered_ = false;
            record_.node_labels.append(0);
            continue;
        }
        int32_t number = load_int();
        if (number < 1) invalid();
        record_.node_labels.append(number);
        if (number > record_.largest_node) {
            record_.largest_node = number;
            largest_node_at_ = place();
        }
        if (mesh_transfer) {
            // Interior, or on a joint, an edge or a face: no other kind lies in a mesh of the
            // file's dimension. A line's nodes between its joints lie on its edge.
            const int32_t kind = load_int();
            if (kind < meshbits::interior || kind > std::max<int32_t>(d, meshbits::edge)) invalid();
            mesh_.NODEKIND[node] = static_cast<uint8_t>(kind);
            mesh_.KINDEX[node] = load_int();
            if (set_.version >= 4) {
                int32_t image = load_int();
                if (image < 0) invalid();
                if (mesh_.imaging && node <= mesh_.IMAGE.length()) mesh_.IMAGE[node] = image;
                if (image > 0) set_.boundary_data = 1;
            }
        }
        skip_line();
    }
}

void reader::read_cells(int32_t group, int32_t count, int32_t first_node, int32_t group_nodes) {
    const int32_t d = set_.dimension;
    const int32_t n = nodes_per_cell_;
    const bool mesh_transfer = set_.mesh_flag != 0;
    const uint8_t shape = basisfun::basis_linear[mesh_.basis];
    const int32_t ahead = std::min(count, reserve_limit);
    mesh_.cell_resize(0, mesh_.NCELLS + ahead);
    if (mesh_transfer)
        record_.cell_labels.resize(record_.cell_labels.length(),
                                   record_.cell_labels.length() + ahead);
    int32_t nodes[basisfun::max_nodes + 1];
    for (int32_t i = 1; i <= count; ++i) {
        // The geometry kind: the linear basis of the shape, or a curved basis whose nodes are
        // the cell's first nodes.
        int32_t kind = load_int();
        bool fits = kind == shape ||
                    (kind >= basisfun::lin2 && kind <= basisfun::tet20 &&
                     basisfun::basis_linear[kind] == shape && basisfun::basis_nodes[kind] <= n);
        if (!fits) invalid();
        for (int32_t j = 1; j <= n; ++j) {
            int32_t k = load_int();
            if (k < 1 || k > group_nodes) invalid();
            nodes[j] = first_node + k;
            for (int32_t l = 1; l < j; ++l)
                if (nodes[l] == nodes[j]) invalid();
        }
        int32_t cell = mesh_.new_cell(group);
        mesh_.XBASIS[cell] = static_cast<uint8_t>(kind);
        mesh_.CELLMAT[cell] = group;
        for (int32_t j = 1; j <= n; ++j) {
            mesh_.NODIX(cell, j) = nodes[j];
            mesh_.new_nodecell(nodes[j], cell);
        }
        if (mesh_transfer) {
            if (!next_is_char(':')) at_statement("No Mesh Data in Mesh Transfer File");
            int32_t number = load_int();
            // Each cell of the writer's mesh is written once, in its material's group.
            if (number < 1 || !cell_numbers_.insert(number).second) invalid();
            record_.cell_labels.append(number);
            if (number > record_.largest_cell) {
                record_.largest_cell = number;
                largest_cell_at_ = place();
            }
            mesh_.CELLREG[cell] = load_int();
            mesh_.CELLMAT[cell] = load_int();
            if (set_.version >= 4)
                for (int32_t k = 1; k <= d + 1; ++k)
                    mesh_.BDID(cell, k) = load_int();
        }
        skip_line();
    }
}

void reader::read_groups() {
    tokens_.file->locate(record_.where);
    int32_t group = 0;
    while (tag_count_ > 0) {
        if (!same_text(tag_, "NODES")) invalid();
        ++group;
        const int32_t first_node = mesh_.NODES;
        read_nodes(group, tag_count_);
        if (numbered_) check_file_numbers(first_node + 1, mesh_.NODES);
        adjust_bounds(geometry_.bounds);
        tag_line();
        if (!same_text(tag_, "CELLS") || tag_count_ < 0) invalid();
        read_cells(group, tag_count_, first_node, mesh_.NODES - first_node);
        tag_line();
    }
    // The groups end with a count of 0; a negative one is no count of lines.
    if (tag_count_ < 0 || !same_text(tag_, "NODES")) invalid();
    if (record_.largest_node > number_limit(record_.node_labels.length()))
        Thrower::parse_error(largest_node_at_, invalid_text().c_str());
    if (record_.largest_cell > number_limit(record_.cell_labels.length()))
        Thrower::parse_error(largest_cell_at_, invalid_text().c_str());
}

// No side of the mesh may be shared by more than two cells, nor by two that run it the same
// way: the neighbour search would link such cells one way only.
void reader::check_sides() const {
    const int32_t sides = mesh_.dimension + 1;
    const int32_t total = mesh_.NCELLS * sides;
    auto key_of = [&](int32_t id, int32_t vertices[3]) {
        side_key key;
        int32_t n = side_vertices(mesh_, id / sides + 1, id % sides + 1, vertices);
        for (int32_t i = 0; i < 3; ++i)
            key.v[i] = i < n ? vertices[i] : 0;
        // Ascending, the unused third entry (0) left last.
        if (key.v[0] > key.v[1]) std::swap(key.v[0], key.v[1]);
        if (n == 3) {
            if (key.v[1] > key.v[2]) std::swap(key.v[1], key.v[2]);
            if (key.v[0] > key.v[1]) std::swap(key.v[0], key.v[1]);
        }
        return key;
    };
    lvector order;
    order.create(total, total);
    for (int32_t i = 1; i <= total; ++i)
        order[i] = i - 1;
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        int32_t va[3], vb[3];
        return key_of(a, va) < key_of(b, vb);
    });
    for (int32_t i = 1; i < total; ++i) {
        int32_t va[3], vb[3];
        if (!(key_of(order[i], va) == key_of(order[i + 1], vb))) continue;
        if (i + 2 <= total) {
            int32_t vc[3];
            if (key_of(order[i + 2], vc) == key_of(order[i], va)) invalid();
        }
        if (!opposite(va, vb, sides - 1)) invalid();
    }
}

// A node's file number names one node of the writer's mesh, which a group writes once: the
// numbers of the group's nodes first..last must differ.
void reader::check_file_numbers(int32_t first, int32_t last) const {
    const lvector &labels = record_.node_labels;
    const int32_t n = last - first + 1;
    if (n < 2) return;
    lvector sorted;
    sorted.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        sorted[i] = labels[first + i - 1];
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 1; i < n; ++i)
        if (sorted[i] == sorted[i + 1]) invalid();
}

// After the joining every neighbour link must lead back, as the mesh check requires.
void reader::check_nabors() const {
    const int32_t sides = mesh_.dimension + 1;
    for (int32_t c = 1; c <= mesh_.NCELLS; ++c)
        for (int32_t k = 1; k <= sides; ++k) {
            int32_t d = mesh_.NABOR(c, k);
            if (d == 0) continue;
            bool back = false;
            for (int32_t j = 1; j <= sides && !back; ++j)
                back = d != c && d >= 1 && d <= mesh_.NCELLS && mesh_.NABOR(d, j) == c;
            if (!back) invalid();
        }
}

void reader::read() {
    traced trace("transfer::load_transfer");
    set_.boundary_data = 0;
    set_.valid = 0;
    // 1-3: the first line, the title line.
    read_magic();
    if (set_.mesh_flag && set_.version == 3)
        Thrower::parse_error(place(), "Transfer File written without mesh data");
    skip_line();
    skip_line();
    // 4-7: coordinates, basis, time, variables.
    read_header();
    // 8: the optional lists, in their order.
    if (same_text(tag_, "JOINTS")) read_list(set_.joints, nullptr, 4, true, 1, 0);
    if (same_text(tag_, "EDGES")) read_list(set_.edges, &set_.edge_names, 9, true, 4, 9);
    if (same_text(tag_, "FACES")) read_list(set_.faces, &set_.face_names, 8, true, 4, 8);
    if (same_text(tag_, "REGIONS")) read_list(set_.regions, &set_.region_names, 5, false, 0, 0);
    // 9: the groups.
    read_groups();
    if (!numbered_) record_.node_labels.resize(0, -1);
    // 10-11: neighbours within the groups, then across them.
    if (mesh_.dimension == 1) link_lines();
    if (mesh_.dimension >= 2) {
        check_sides();
        if (mesh_.dimension == 2)
            coremesh2::resolve_nabors2(mesh_);
        else
            coremesh3::resolve_nabors3(mesh_, 0);
        if (numbered_) {
            transferfile::link_regions(mesh_, record_);
            check_nabors();
        }
    }
    // 12: what only boundary data needs goes; the mesh is finished for its basis.
    if (!set_.boundary_data) {
        mesh_.IMAGE.release();
        mesh_.imaging = 0;
    }
    mesh_.SCALE.release();
    mesh_.scaled = 0;
    mesh_.find_bounds();
    mesh_.check_mesh(mesh_.basis, 0);
}

} // namespace

namespace transferfile {

void load_transfer(xfer &set, compmesh &mesh, domain &geometry, ttoken &tokens,
                   const textlocator &statement, mesh_transfer_rec &record) {
    reader file(set, mesh, geometry, tokens, statement, record);
    try {
        file.read();
    } catch (const rt_exception &e) {
        // A damaged file can fail in the text layer (a line beyond any string's length, an
        // unreadable block): that too is the file's fault, reported at its place. The text
        // layer's own script errors carry no file: the reader's errors always do.
        const bool text_layer =
            e.kind == rt_error || e.kind == rt_system ||
            (e.kind == rt_script && (e.location == nullptr || e.location->file == nullptr));
        if (!text_layer) throw;
        if (e.message && std::strcmp(e.message, "INTERRUPT") == 0) throw;
        textlocator where;
        if (tokens.file) tokens.file->locate(where);
        std::string text = std::string("Invalid Transfer File '") +
                           (set.file_name.text ? set.file_name.text : "") + "'\n";
        Thrower::parse_error(where, text.c_str(), e.message);
    }
}

void link_regions(compmesh &mesh, const mesh_transfer_rec &record) {
    traced trace("transfer::link_regions");
    const lvector &labels = record.node_labels;
    const int32_t n = std::min(labels.length(), mesh.NODES);
    if (mesh.dimension < 2 || n < 2) return;
    // The nodes by file number; the copies of one number in the order of the file.
    lvector order;
    order.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return labels[a] < labels[b]; });
    const bool plane = mesh.dimension == 2;
    const int32_t sides = plane ? 3 : 4;
    for (int32_t first = 1; first <= n;) {
        int32_t last = first;
        while (last < n && labels[order[last + 1]] == labels[order[first]])
            ++last;
        for (int32_t i = first; i < last; ++i)
            for (int32_t j = i + 1; j <= last; ++j) {
                const int32_t p = order[i], q = order[j];
                for (int32_t a : mesh.NODECELLS[p])
                    for (int32_t s = 1; s <= sides; ++s) {
                        int32_t sv[3];
                        int32_t count = side_vertices(mesh, a, s, sv);
                        if (!std::count(sv, sv + count, p)) continue;
                        int32_t sl[3] = {0, 0, 0};
                        for (int32_t k = 0; k < count; ++k)
                            sl[k] = labels[sv[k]];
                        for (int32_t b : mesh.NODECELLS[q])
                            for (int32_t t = 1; t <= sides; ++t) {
                                int32_t tv[3];
                                side_vertices(mesh, b, t, tv);
                                if (!plane && !std::count(tv, tv + count, q)) continue;
                                int32_t tl[3] = {0, 0, 0};
                                for (int32_t k = 0; k < count; ++k)
                                    tl[k] = labels[tv[k]];
                                if (!opposite(sl, tl, count)) continue;
                                mesh.NABOR(a, s) = b;
                                mesh.NABOR(b, t) = a;
                            }
                    }
            }
        first = last + 1;
    }
}

} // namespace transferfile
