/*
 * Creates, copies and prints the regions of a domain and picks the number and kind name shown for
 * them. Both copies end in new_region, which sets the number, base, layer and kind before the
 * remaining fields are taken over. Region numbers are slots in the collection, counted from 1.
 */
#include "domain/records/regionvec.h"

#include "baselib/runtime/tbtable.h"

const char *region_kind_name(int32_t kind) {
    static const char *const names[] = {"includereg", "excludereg", "featurereg", "voidreg",
                                        "pinchedreg"};
    // The kind is the index into the table, so the names must stay in the enum's order; 5 or -1
    // gives "?".
    return kind >= includereg && kind <= pinchedreg ? names[kind] : "?";
}

int32_t regionrec::display_number() const {
    // Tag 0, base 2 and number 7 show as 2.
    if (tag > 0) return tag;
    if (base > 0) return base;
    return number;
}

void regionrec::print(FILE *file) const {
    traced trace("regionrec::print");
    fprintf(file, "Region %4d Tag=%d, Layer=%d, Base Region=%d %s", number, tag, layer, base,
            region_kind_name(kind));
    if (name.length > 0) fprintf(file, ", name=%s", name.text);
    fprintf(file, "\n");
    loops.print_line(file, "Loops:", 7, 10);
    faces.print_line(file, "Faces:", 7, 10);
    spaces.print_line(file, "Spaces:", 7, 10);
    fprintf(file, "\n");
}

int32_t regionvec::new_region(int32_t kind, int32_t base, int32_t layer) {
    traced trace("regionvec::new_region");
    int32_t n = append_record();
    regionrec &r = *items[n];
    r.number = n;
    r.tag = 0;
    // A region made fourth with base 0 becomes its own base, 4.
    r.base = base > 0 ? base : n;
    r.layer = layer;
    r.kind = kind;
    return n;
}

int32_t regionvec::copy_region(int32_t region) {
    return copy_region(*items[region]);
}

int32_t regionvec::copy_region(const regionrec &source) {
    traced trace("regionvec::copy_region");
    // The base passes on unchanged: copying region 4 with base 4 into slot 9 gives number 9, base
    // 4.
    int32_t n = new_region(source.kind, source.base, source.layer);
    regionrec &copy = *items[n];
    copy.tag = source.tag;
    copy.box = source.box;
    copy.loops.assign(source.loops);
    copy.faces.assign(source.faces);
    copy.spaces.assign(source.spaces);
    copy.active.assign(source.active);
    copy.where = source.where;
    return n;
}

void regionvec::release() {
    traced trace("regionvec::release");
    free_all();
}
