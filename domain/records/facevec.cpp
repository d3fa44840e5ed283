/*
 * Holds a domain's faces in a growing array of pointers and keeps the thread's byte total in step
 * with it. Slots run from 1 and slot 0 stays unused, so the array has one element more than its
 * capacity. new_face fills the next slot, copy_face builds on it, and destruct frees the records
 * and the array, subtracting the same sizes that were added. A face owns its two trees and its
 * mesh, which go with it.
 */
#include "domain/records/facevec.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/coremesh.h"
#include "expr/trees/tree.h"

namespace {

// " (label=a,b,c) " for a list that is not empty.
template <class List> void print_list(FILE *file, const char *label, const List &list) {
    if (list.length() == 0) return;
    fprintf(file, " (%s=%d", label, int32_t(list[1]));
    for (int32_t i = 2; i <= list.length(); ++i)
        fprintf(file, ",%d", int32_t(list[i]));
    fprintf(file, ") ");
}

} // namespace

// The mesh counts itself in the thread's byte total and takes itself off when deleted. A
// pending interrupt must not leave a destructor: the releases below may enter traced names.
facerec::~facerec() {
    pending_hold hold;
    trees::destroy_tree(function);
    trees::destroy_tree(gradient);
    delete mesh;
    mesh = nullptr;
}

void facerec::print(FILE *file) const {
    traced trace("facerec::print");
    fprintf(file, "Face %5d  ", number);
    // A dead face keeps its slot and number, so it still prints one line, with its merge target if
    // it has one.
    if (!live) {
        if (merge > 0)
            fprintf(file, "MERGE %d\n", merge);
        else
            fprintf(file, "DEAD\n");
        return;
    }
    fprintf(file, "BCTAG=%d ", bctag);
    // The kind decides what source and level mean: a base face and a surface number for a surface,
    // a base edge and a layer number for a sidewall.
    if (kind == facekind::surface)
        fprintf(file, "(Bface %2d) (surface %2d)", source, level);
    else if (kind == facekind::sidewall)
        fprintf(file, "(Bedge %2d) (layer %4d)", source, level);
    else
        fprintf(file, "(?%d?)", kind);
    fprintf(file, " (regions=%d,%d) ", regions[0], regions[1]);
    print_list(file, "loops", loops);
    print_list(file, "bloops", bloops);
    print_list(file, "spaces", spaces);
    if (name.length > 0) fprintf(file, " (name=%s)", name.text);
    if (periodic > 0) fprintf(file, " periodic=%d", periodic);
    if (pimage > 0) fprintf(file, " pimage=%d", pimage);
    if (rimage > 0) fprintf(file, " rimage=%d", rimage);
    if (jump) fprintf(file, " jump");
    fprintf(file, "\n");
}

int32_t facevec::new_face(int32_t kind) {
    traced trace("facevec::new_face");
    ThreadContext *context = current_context();
    if (nfaces >= capacity) {
        const int32_t grown = capacity + growth;
        // The trailing parentheses set the slots to null. destruct walks the whole capacity and
        // depends on unused slots being null.
        facerec **array = new facerec *[grown + 1]();
        context->bytes_in_use += uint64_t(grown + 1) * sizeof(facerec *);
        // Only pointers move to the larger array, the records stay where they are, so references
        // to faces survive growth. On the first call there is no old array and nothing is copied.
        for (int32_t i = 0; i <= capacity && faces; ++i)
            array[i] = faces[i];
        if (faces) {
            delete[] faces;
            context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(facerec *);
        }
        faces = array;
        capacity = grown;
    }
    facerec *f = new facerec();
    context->bytes_in_use += sizeof(facerec);
    // The count is raised before it is used, so the first face lands in slot 1 and its number
    // equals its slot.
    faces[++nfaces] = f;
    f->number = nfaces;
    f->live = 1;
    f->kind = kind;
    return nfaces;
}

// Loops, spaces, merge target, rimage, trees and mesh are not taken over; they stay as in a new
// face, and a caller that needs them must set them itself.
int32_t facevec::copy_face(const facerec &source) {
    traced trace("facevec::copy_face");
    // The source may belong to this same list: even if the array grows here, the record it refers
    // to does not move.
    int32_t n = new_face(source.kind);
    facerec &copy = *faces[n];
    copy.bctag = source.bctag;
    copy.regions[0] = source.regions[0];
    copy.regions[1] = source.regions[1];
    // A copy keeps the face's numbering in its list, dead faces included; a removed face must
    // not come back to life in it.
    copy.live = source.live;
    copy.flags[0] = source.flags[0];
    copy.flags[1] = source.flags[1];
    copy.curved = source.curved;
    copy.jump = source.jump;
    for (int32_t i = 0; i < 6; ++i)
        copy.values[i] = source.values[i];
    copy.name.copy(source.name);
    copy.periodic = source.periodic;
    copy.pimage = source.pimage;
    copy.source = source.source;
    copy.level = source.level;
    return n;
}

void facevec::destruct() {
    ThreadContext *context = current_context();
    // The array pointer is tested along with the index, so a list that never held a face passes
    // through untouched.
    for (int32_t i = 1; i <= capacity && faces; ++i) {
        if (!faces[i]) continue;
        delete faces[i];
        faces[i] = nullptr;
        context->bytes_in_use -= sizeof(facerec);
    }
    if (faces) {
        delete[] faces;
        // The capacity is still needed to work out the array's size, so it may be reset only after
        // this.
        context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(facerec *);
    }
    // With everything back to empty, a second call does nothing and new_face can start a fresh
    // array.
    faces = nullptr;
    nfaces = capacity = 0;
}
