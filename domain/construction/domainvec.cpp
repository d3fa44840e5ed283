/*
 * Keeps the list's domains and its pointer array, and adjusts the thread's byte total whenever the
 * array is allocated or freed. Growth moves pointers only, so references to the domains stay
 * valid.
 */
#include "domain/construction/domainvec.h"

#include <algorithm>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "domain/records/domain.h"

void domainvec::resize(int32_t n, int32_t c) {
    traced trace("domainvec::resize");
    const int32_t wanted = std::max(n, c);
    // Any difference reallocates, so a smaller size deletes the domains beyond it: going from
    // capacity 32 to 10 destroys slots 11 to 32.
    if (wanted != capacity) {
        domain **array = new domain *[wanted + 1]();
        current_context()->bytes_in_use += uint64_t(wanted + 1) * sizeof(domain *);
        for (int32_t i = 1; i <= capacity && items; ++i) {
            if (i <= wanted)
                array[i] = items[i];
            else
                delete items[i];
        }
        if (items) {
            delete[] items;
            current_context()->bytes_in_use -= uint64_t(capacity + 1) * sizeof(domain *);
        }
        items = array;
        capacity = wanted;
    }
    count = n;
}

domainvec::~domainvec() {
    pending_hold hold;
    release();
}

int32_t domainvec::new_domain(pderec *owner) {
    traced trace("domainvec::new_domain");
    // Passing the old count changes only the capacity, from 0 to 32 on the first call.
    if (count >= capacity) resize(count, capacity + 32);
    // The count rises only after construction, so a throwing constructor leaves it unchanged.
    items[count + 1] = new domain(owner);
    return ++count;
}

void domainvec::release() {
    traced trace("domainvec::release");
    for (int32_t i = 1; i <= capacity && items; ++i) {
        delete items[i];
        items[i] = nullptr;
    }
    if (items) {
        delete[] items;
        current_context()->bytes_in_use -= uint64_t(capacity + 1) * sizeof(domain *);
    }
    items = nullptr;
    count = capacity = 0;
}
