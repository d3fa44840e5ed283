/*
 * Creates, fills, searches, copies and prints the loops of a domain. New records come from the
 * base collection's append, so a loop's number is also its index. Both copies go through new_loop
 * and thus get a fresh number and their own edge list.
 */
#include "domain/records/loopvec.h"

#include "baselib/runtime/tbtable.h"

void looprec::print(FILE *file) const {
    traced trace("looprec::print");
    fprintf(file, "Loop%5d has %4d Edges", number, edge_list.length());
    if (name.length > 0) fprintf(file, ", name=%s", name.text);
    fprintf(file, "\n");
    const int32_t n = edge_list.length();
    for (int32_t i = 1; i <= n; ++i) {
        fprintf(file, "%5d", edge_list[i]);
        // With 20 edges the line ends after the 10th and once after the 20th; an empty loop prints
        // no edge line.
        if (i % 10 == 0 || i == n) fprintf(file, "\n");
    }
}

int32_t loopvec::new_loop() {
    traced trace("loopvec::new_loop");
    int32_t n = append_record();
    items[n]->number = n;
    return n;
}

int32_t loopvec::add_edge(int32_t loop, int32_t signed_edge) {
    lvector &list = items[loop]->edge_list;
    // Positions start at 1, so 0 means absent. The sign counts: 5 and -5 can both be in a loop.
    int32_t at = list.find(signed_edge);
    if (at > 0) return at;
    return list.append(signed_edge);
}

int32_t loopvec::find_loop(const bstring &name) const {
    traced trace("loopvec::find_loop");
    for (int32_t i = 1; i <= count; ++i) {
        const bstring &own = items[i]->name;
        if (own.length > 0 && own.compare_nocase(name) == 0) return i;
    }
    return 0;
}

int32_t loopvec::copy_loop(int32_t loop) {
    return copy_loop(*items[loop]);
}

int32_t loopvec::copy_loop(const looprec &source) {
    traced trace("loopvec::copy_loop");
    // Appending may replace the pointer array but never moves a record, so a source from this same
    // list stays valid.
    int32_t n = new_loop();
    looprec &copy = *items[n];
    copy.base = source.base;
    copy.third = source.third;
    copy.surface = source.surface;
    copy.name.copy(source.name);
    copy.edge_list.assign(source.edge_list);
    return n;
}

void loopvec::release() {
    traced trace("loopvec::release");
    free_all();
}
