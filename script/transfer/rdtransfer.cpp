#include "script/transfer/rdtransfer.h"

#include <cstring>
#include <memory>
#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textfile.h"
#include "domain/records/domain.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/tree.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshtransfer.h"
#include "problem/pderec.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/rdtable.h"
#include "script/transfer/transferfile.h"

namespace {

// Opens the file into a text file with a window of 10000 lines; null when it cannot be opened.
// A file that opens but cannot be read as text is the file's fault, at the statement.
std::unique_ptr<textfile> open_file(const char *path, const textlocator &statement) {
    auto file = std::make_unique<textfile>();
    file->name_in_errors();
    try {
        if (file->load_file(path, 10000)) return file;
    } catch (const rt_exception &e) {
        // The text layer's own failures, its script errors among them, carry no file.
        const bool text_layer =
            e.kind == rt_error || e.kind == rt_system ||
            (e.kind == rt_script && (e.location == nullptr || e.location->file == nullptr));
        if (!text_layer) throw;
        std::string text = std::string("Invalid Transfer File '") + path + "'\n";
        Thrower::parse_error(statement, text.c_str(), e.message);
    }
    return nullptr;
}

// The name as written, else in the script's folder; an editor page holding the file with
// unsaved changes saves it first. The set's file name becomes the name that opened.
std::unique_ptr<textfile> open_transfer(parse_pde &r, xfer &set) {
    const char *name = set.file_name.text ? set.file_name.text : "";
    r.save_modified(name);
    std::unique_ptr<textfile> file = open_file(name, set.where);
    if (file) return file;
    std::string folded = r.folder_text() ? r.folder_text() : "";
    folded += name;
    r.save_modified(folded.c_str());
    file = open_file(folded.c_str(), set.where);
    if (!file) Thrower::parse_error(set.where, "Missing Transfer File");
    set.file_name.assign(folded.c_str());
    return file;
}

// The common body of the three statement heads: a new data set read from the file named by
// v[2], its index left in v[0].
void transferer(parse_pde &r, parsevalue *v, bool mesh_head, bool time_head) {
    traced trace("transfer::transferer");
    pderec *problem = r.problem;
    if (!problem) Thrower::internal_error("TRANSFER without a problem record");
    const textlocator statement = v[0].where;

    // A new data set with an empty mesh of its own and the mesh's geometry record.
    xfer *set = problem->transfers.append();
    if (!set) Thrower::parse_error(statement, "Too Many Transfer Files");
    if (problem->data) {
        problem->data->xfers = problem->transfers.items;
        problem->data->xfer_count = problem->transfers.count;
    }
    auto *mesh = new compmesh(problem, 0, true, true);
    set->mesh_part.reset(mesh);
    set->mesh = mesh;
    if (!mesh->owner_domain) {
        auto *geometry = new domain(problem);
        set->domain_part.reset(geometry);
        mesh->attach_domain(geometry);
    }

    set->where = statement;
    set->names_bound = 0;
    set->file_name.move(v[2].string);
    v[2].string.release();

    // At most one mesh transfer; a plain one keeps the numbering only for the reading.
    mesh_transfer_rec passing;
    mesh_transfer_rec *record = &passing;
    if (mesh_head) {
        if (problem->mesh_xfer != 0) Thrower::parse_error(statement, "Conflicting Mesh Transfers");
        set->mesh_flag = 1;
        set->mesh_time = time_head ? 1 : 0;
        problem->mesh_xfer = set->index;
        problem->mesh_transfer.reset(new mesh_transfer_rec);
        record = problem->mesh_transfer.get();
    }

    // The file, read through the token reader. After a failure the data set keeps the
    // file: the error's place points into it.
    ttoken tokens;
    tokens.file = open_transfer(r, *set).release();
    try {
        transferfile::load_transfer(*set, *mesh, *mesh->owner_domain, tokens, statement, *record);
    } catch (...) {
        set->source.reset(tokens.file);
        tokens.file = nullptr;
        throw;
    }

    // Point location and interpolation on the file's mesh.
    finder::build_finder(mesh->finder, *mesh, 0);
    set->elem.set_basis(mesh->basis);
    set->loc.set_element(set->elem);

    // The token reader goes with its file; the statement's value carries the set.
    v[0].integer = set->index;
    v[0].where = statement;
}

void transfer1(parse_pde &r, parsevalue *v) {
    traced trace("transfer::transfer1");
    transferer(r, v, false, false);
}

void transfermesh1(parse_pde &r, parsevalue *v) {
    traced trace("transfer::transfermesh1");
    transferer(r, v, true, false);
}

void transfermesht(parse_pde &r, parsevalue *v) {
    traced trace("transfer::transfermesht");
    transferer(r, v, true, true);
}

// Defines the name through the definitions' own action, given the name, an empty value and
// the tree.
void define(parse_pde &r, parsevalue &name, tree *node) {
    pde_handler handler = pde_handler_of(act_rdexpr_define);
    if (!handler) {
        trees::destroy_tree(node);
        Thrower::internal_error("TRANSFER names need the definitions");
    }
    parsevalue v[3];
    v[0].symbol = name.symbol;
    v[0].entry = name.entry;
    v[0].where = name.where;
    v[0].string.copy(name.string);
    v[2].node = node;
    v[2].where = name.where;
    try {
        handler(r, v);
    } catch (...) {
        for (parsevalue &value : v)
            value.release();
        throw;
    }
    for (parsevalue &value : v)
        value.release();
}

// The k-th name stands for the k-th variable of the file; the file's own names are not
// compared.
void transfer2(parse_pde &r, parsevalue *v) {
    traced trace("transfer::transfer2");
    xfer *set = r.problem ? r.problem->transfers.at(v[0].integer) : nullptr;
    if (!set) Thrower::internal_error("TRANSFER name without its data set");
    int32_t k = ++set->names_bound;
    if (k > set->values.count()) Thrower::parse_error(v[2].where, "No Data For This Name");
    auto *node = new tree(treeops::xferval, static_cast<int16_t>(set->index));
    node->set_small_word(1, k);
    node->where = v[2].where;
    define(r, v[2], node);
}

void transferx(parse_pde &, parsevalue *) {
    traced trace("transfer::transferx");
}

void needfilename(parse_pde &, parsevalue *v) {
    traced trace("transfer::needfilename");
    Thrower::parse_error(v[2].where, "File Name Expected");
}

} // namespace

const pde_handlerrec transfer_handlers[] = {
    {act_transfer_transfer1, transfer1},         {act_transfer_transfermesh1, transfermesh1},
    {act_transfer_transfermesht, transfermesht}, {act_transfer_transfer2, transfer2},
    {act_transfer_transferx, transferx},         {act_transfer_needfilename, needfilename},
};
const int32_t transfer_handler_count =
    static_cast<int32_t>(sizeof(transfer_handlers) / sizeof(transfer_handlers[0]));
