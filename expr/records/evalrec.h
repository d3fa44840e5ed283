#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "expr/trees/treevector.h"

class tree;

// The expression of one EVAL, formulated in every compartment. EVAL is computed in the cell
// that holds its point, so it takes the definitions of that cell's compartment, whatever
// compartment the place it is written in has: the expression is kept as written and
// formulated once per compartment, and the evaluator takes the tree of the compartment it
// finds. A derivative of an EVAL (its rule differentiates the operand) is a record of its own,
// formulated as that derivative of its parent's trees. The record owns its trees.
struct evalrec {
    tree *source = nullptr; // as written, with the arguments of user functions in place
    int32_t parent = 0;     // of a derivative: the record it is the derivative of
    int32_t selector = 0;   // ... and the direction (treedif's selector)
    treevector trees;       // per compartment 1..m; null where none was formulated
};

// The EVAL records of a run, numbered from 1 in the index of their `evalop` nodes (0: none).
// Records are entered only while `open`, that is while the analysis builds the run's trees:
// afterwards evaluating threads read them, and a rewrite made then (a definition prepared on
// demand) leaves its EVAL with no record, computed as written where it stands.
class evalvector {
public:
    bool open = false;

    evalvector() = default;
    ~evalvector() { release(); }
    evalvector(const evalvector &) = delete;
    evalvector &operator=(const evalvector &) = delete;

    int32_t count() const { return int32_t(records_.size()); }
    evalrec &operator[](int32_t i) { return records_[std::size_t(i - 1)]; }
    const evalrec &operator[](int32_t i) const { return records_[std::size_t(i - 1)]; }

    // The number of the record of this expression (taken): an earlier record of the same
    // expression, or a new one.
    int32_t enter(tree *source);
    // The number of the record of the derivative of record `parent` along `selector`.
    int32_t derivative(int32_t parent, int32_t selector);
    // The formulated tree of record i in compartment k, or null.
    tree *tree_for(int32_t i, int32_t k) const;
    // Destroys every record and its trees.
    void release();

private:
    std::vector<evalrec> records_;
};
