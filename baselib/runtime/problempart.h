#pragma once
#include <memory>

// A record that the problem record owns but whose type it names only: the domain, the mesh,
// the reader (floors above the record) and the drawings (the graphics floor, which cannot
// name the record). The problem record frees each one through this base when it is freed
// itself, so no owner needs a release call. It lives on the lowest floor so that a part of
// any floor can derive from it.
class problem_part {
public:
    problem_part() = default;
    virtual ~problem_part() = default;
    problem_part(const problem_part &) = delete;
    problem_part &operator=(const problem_part &) = delete;
};

// Owns one part of type T (which derives from problem_part). The problem record declares its
// parts with types known only by name; T need be complete only where a part is made or read,
// and the owner frees it through the base whatever T is.
template <class T> class part_ptr {
public:
    part_ptr() = default;
    part_ptr(const part_ptr &) = delete;
    part_ptr &operator=(const part_ptr &) = delete;

    T *get() const { return static_cast<T *>(part_.get()); }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }
    explicit operator bool() const { return part_ != nullptr; }

    // Takes the part; frees the one held before.
    void reset(T *part) { part_.reset(part); }
    // Frees the part.
    void reset() { part_.reset(); }

private:
    std::unique_ptr<problem_part> part_;
};
