#include "domain/records/facevec.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"

facerec::~facerec() {
    trees::destroy_tree(level);
    trees::destroy_tree(companion);
}

int32_t facevec::new_face(int32_t kind) {
    traced trace("facevec::new_face");
    ThreadContext *context = current_context();
    if (nfaces >= capacity) {
        const int32_t grown = capacity + growth;
        facerec **array = new facerec *[grown + 1]();
        context->bytes_in_use += uint64_t(grown + 1) * sizeof(facerec *);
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
    faces[++nfaces] = f;
    f->number = nfaces;
    f->live = 1;
    f->kind = kind;
    return nfaces;
}

int32_t facevec::copy_face(const facerec &source) {
    traced trace("facevec::copy_face");
    int32_t n = new_face(source.kind);
    facerec &copy = *faces[n];
    copy.live = source.live;
    copy.bctag = source.bctag;
    copy.jump = source.jump;
    copy.level = trees::copy_tree(source.level);
    copy.companion = trees::copy_tree(source.companion);
    return n;
}

void facevec::destruct() {
    ThreadContext *context = current_context();
    for (int32_t i = 1; i <= capacity && faces; ++i) {
        if (!faces[i]) continue;
        delete faces[i];
        faces[i] = nullptr;
        context->bytes_in_use -= sizeof(facerec);
    }
    if (faces) {
        delete[] faces;
        context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(facerec *);
    }
    faces = nullptr;
    nfaces = capacity = 0;
}
