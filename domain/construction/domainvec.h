#pragma once
#include <cstdint>

class domain;
class pderec;

// A 1-based list of owned domains: a count, a capacity and capacity + 1 pointer slots used
// from slot 1. The pointer array counts its bytes in the thread's total; each domain counts
// its own.
class domainvec {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    domain **items = nullptr;

    domainvec() = default;
    ~domainvec();
    domainvec(const domainvec &) = delete;
    domainvec &operator=(const domainvec &) = delete;

    domain &operator[](int32_t i) const { return *items[i]; }

    // Count n with room for at least max(n, c); old entries move over, new slots are null.
    void resize(int32_t n, int32_t c);
    // A new domain of the problem (lent) at the end, growing the list by 32 when full;
    // returns its number.
    int32_t new_domain(pderec *owner);
    // Destroys every domain and frees the array.
    void release();
};
