#pragma once

#include "domain/records/domain.h"

// The layered 3D domain of a run: a domain that the extrusion's surfaces, layers and their
// properties will extend. For now it is the run's domain and nothing more.
class domainspec : public domain {
public:
    // The problem is lent; the record counts its own size in the thread's byte total.
    explicit domainspec(pderec *owner);
    ~domainspec() override;

private:
    uint64_t extra_counted_ = 0; // what the layered record adds to the domain's size
};
