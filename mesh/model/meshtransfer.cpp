/*
 * Charges a record's fixed size to the current context's byte count from construction until
 * destruction.
 */
#include "mesh/model/meshtransfer.h"

#include "baselib/runtime/threadcontext.h"

mesh_transfer_rec::mesh_transfer_rec() {
    current_context()->bytes_in_use += sizeof(mesh_transfer_rec);
}

mesh_transfer_rec::~mesh_transfer_rec() {
    current_context()->bytes_in_use -= sizeof(mesh_transfer_rec);
}
