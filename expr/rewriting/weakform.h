#pragma once
#include <cstdint>

class modifier;
class tree;

// The weak form of an equation: every term that is a derivative, or a derivative times a
// factor, is integrated by parts into a flux (weighted by the derivatives of the test
// function and, on the boundary, by the normal) and a body remainder (weighted by the test
// function). The body accumulator is an integral node over the integrand being built, the
// flux accumulator a kkkxyz node with the x, y and z components; both start empty and only
// grow.
namespace treemods {
// Brings derivatives to the top of each term: products are distributed over sums, factors of
// lower order moved out, directions split one per derivative node. Returns the new root.
tree *pullup(modifier &context, tree *node);
// Takes the tree into the accumulators. first_parts sends first-order terms to integration by
// parts too; otherwise they stay in the body.
void galerkinize(modifier &context, tree *node, tree *body, tree *flux, bool first_parts);
void galerkint(modifier &context, tree *node, tree *body, tree *flux, int32_t sign,
               bool first_parts);
void by_parts(modifier &context, tree *term, tree *body, tree *flux, int32_t sign);
void add_to_tbody(tree *flux, tree *term, int32_t op, int32_t direction);
void add_to_tgal(tree *body, tree *term, int32_t op, int32_t direction);
// Sum over the problem's dimensions of op(P_i + Q_i), each op node marked with direction i
// (op: integral for the volume flux term, bintegral for the natural boundary term). P and Q
// are kkkxyz nodes; they are copied, not taken.
tree *combine_xyz(modifier &context, const tree *p, const tree *q, int32_t op);
} // namespace treemods
