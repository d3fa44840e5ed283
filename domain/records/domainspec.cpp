#include "domain/records/domainspec.h"

#include "baselib/runtime/tbtable.h"

domainspec::domainspec(pderec *owner) : domain(owner) {
    traced trace("domainspec::domainspec");
    extra_counted_ = sizeof(domainspec) - sizeof(domain);
    current_context()->bytes_in_use += extra_counted_;
}

domainspec::~domainspec() {
    current_context()->bytes_in_use -= extra_counted_;
}
