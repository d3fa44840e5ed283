#pragma once

#include "baselib/geometry/dpoint.h"

class evaluator;
class tree;

// A level function and its gradient, as the pushes onto level surfaces read them.
class level_field {
public:
    virtual ~level_field() = default;
    // The function's value at p; a value that cannot be computed is used as it comes.
    virtual double value(const dpoint3 &p) = 0;
    // The gradient at p; false when it cannot be evaluated there.
    virtual bool gradient(const dpoint3 &p, dpoint3 &out) = 0;
};

// A level function and its gradient given as expression trees, evaluated outside any element
// by the caller's evaluator. A gradient that is not finite counts as not evaluated.
class tree_level_field : public level_field {
public:
    // The evaluator and the trees are lent.
    tree_level_field(evaluator &ev, tree *function, tree *gradient_tree)
        : ev_(ev), function_(function), gradient_(gradient_tree) {}
    double value(const dpoint3 &p) override;
    bool gradient(const dpoint3 &p, dpoint3 &out) override;

private:
    evaluator &ev_;
    tree *function_;
    tree *gradient_;
};
