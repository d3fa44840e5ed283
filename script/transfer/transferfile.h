#pragma once

class compmesh;
class domain;
class mesh_transfer_rec;
class ttoken;
class xfer;
struct textlocator;

// The reader of transfer files: the mesh and nodal values another run exported, read into a
// transfer data set.
//
// The file is a stream of tokens: the product word "Tervane" and a version word on the first
// line, a title line, then tag lines (a count and a word) heading the coordinate names, the
// basis, its nodes per cell, the optional TIME and DELTAT, the variables (a constant one
// followed by "=" and its value), the optional JOINTS, EDGES, FACES and REGIONS lists, and one
// group of node lines and cell lines per material, ending with "0 NODES". A node line holds its
// coordinates and the values of the nodal variables, optionally ":" and the node's number in
// the writer's mesh with its kind and kind index (and, from version 4, its periodic image); a
// cell line its geometry kind and its nodes counted within the group, optionally ":" and the
// cell's number, region and material (and, from version 4, the boundary ids of its sides).
//
// Every fault of the file is a script error that ends the parse: "Invalid Transfer File '%s'"
// or "Bad Transfer Item" at the place in the file, the missing mesh numbering of a mesh transfer
// at the statement. Whatever the bytes, the reader ends in such an error or in a data set whose
// mesh passes the mesh check.
namespace transferfile {

// Reads the file the tokens are attached to into the data set: its header, lists and values,
// and its mesh into the given mesh (empty, the data set's) and geometry record (the mesh's).
// The file numbers of nodes and cells go into the record; statement is the place of the
// TRANSFER statement in the script.
void load_transfer(xfer &set, compmesh &mesh, domain &geometry, ttoken &tokens,
                   const textlocator &statement, mesh_transfer_rec &record);

// Joins the cells of different groups: a node on the border of two regions is written once in
// each region's group under the same file number, so the regions' cells only become
// neighbours across the border here, through the file numbers the record holds per node. 1D
// meshes are left alone.
void link_regions(compmesh &mesh, const mesh_transfer_rec &record);

} // namespace transferfile
