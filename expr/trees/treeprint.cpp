/*
 * Prints expression trees sideways as text. print_tree writes the caption and starts print_node at
 * the root; print_node lays out the columns and recurses, while print_text writes one node's label
 * and decides whether its children follow. Names go through label_node, which adds the derivative
 * names built by derivative_suffix, and plain operators go through pad. Coordinate and variable
 * names come from the problem of the current thread, so the same tree can print differently on
 * another thread.
 */
#include "expr/trees/treeprint.h"

#include <initializer_list>

#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"

namespace {

// Listings name coordinates and variables after the problem the printing thread works on.
problem_view *printing_problem() {
    // Null when the thread has no tls or its tls has no problem; derivative_suffix then falls back
    // to axis letters and Var names.
    trvnTLS *tls = current_context()->tls;
    return tls ? tls->problem : nullptr;
}

// Fallback for an axis the problem gives no name for: 1 gives X and 4 gives T. Anything outside 0
// to 4 gives ?, so the table is not indexed out of bounds.
const char *default_axis_letter(int32_t axis) {
    static constexpr const char *letters[] = {"?", "X", "Y", "Z", "T"};
    if (axis < 0 || axis > 4) return "?";
    return letters[axis];
}

// Right-aligns the text in width - 1 characters, because print_node has already written the | that
// fills the column's first one. Longer text is not cut and pushes the rest of the line to the
// right.
void pad(FILE *stream, int32_t width, const char *text) {
    fprintf(stream, "%*s", width - 1, text);
}

// A missing name and a name without text both give an empty string, so the result can go straight
// to %s.
const char *name_text(const tree *node) {
    return node->name && node->name->text ? node->name->text : "";
}

const char *name_or_null(const tree *node) {
    return node->name ? name_text(node) : "(null)";
}

// The level is made part of the name, so that label_node's DOT and derivative suffix come after
// it: U at level 2 with slot 1 set to 1 gives U#2.X under the default letters. Level 0 adds
// nothing.
void print_variable(tree *node, int32_t w, FILE *stream) {
    if (!node->name) {
        trees::label_node(node, w, 0, "(null)", stream);
        return;
    }
    int32_t level = node->small_word(1);
    if (level == 0) {
        trees::label_node(node, w, 0, name_text(node), stream);
        return;
    }
    bstring text;
    text.assign(name_text(node));
    char suffix[24];
    snprintf(suffix, sizeof suffix, "#%d", level);
    text.append(suffix);
    trees::label_node(node, w, 0, text.text, stream);
}

// Builds the label without label_node, which would append the same derivative names a second time.
// With the default letters, prefix D and slot 1 set to 1 give DX. A numbered label writes # and
// the index after a full column, so it runs past it.
void print_suffixed(tree *node, const char *prefix, int32_t width, FILE *stream, bool numbered) {
    bstring suffix;
    trees::derivative_suffix(suffix, prefix, node->slot(1), node->slot(2), node->slot(3),
                             node->slot(4));
    if (numbered) {
        fprintf(stream, "%*s#%d", width - 1, suffix.text, node->index);
        return;
    }
    pad(stream, width, suffix.text);
}

// Writes the node's own text; false when its children are not to be printed.
bool print_text(tree *node, int32_t width, FILE *stream) {
    // label_node adds two characters to w when there is no number, so width - 3 fills the width -
    // 1 characters left after the |.
    const int32_t w = width - 3;
    const int32_t n = node->index;
    switch (node->code()) {
    case treeops::undef:
        pad(stream, width, "UNDEFINED");
        return false;
    case treeops::realzero:
        pad(stream, width, "ZERO ");
        return true;
    case treeops::realval:
        print_number(stream, node->value, width - 3, width - 1);
        return true;
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
        trees::label_node(node, w, 0, name_text(node), stream);
        return true;
    case treeops::varble:
    case treeops::vardot:
    case treeops::varrayref:
        print_variable(node, w, stream);
        return true;
    case treeops::jump:
    case treeops::arrayref:
    case treeops::matrixref:
    case treeops::param:
    case treeops::stageparam:
        trees::label_node(node, w, 0, name_or_null(node), stream);
        return true;
    case treeops::jump1:
        trees::label_node(node, w, n, "DELTA", stream);
        return true;
    case treeops::eigvec: {
        // The % tells an eigvec from a varble of the same name.
        bstring text;
        text.assign("%");
        text.append(name_text(node));
        trees::label_node(node, w, 0, text.text, stream);
        return true;
    }
    case treeops::stageval:
        trees::label_node(node, w, 0, "STAGE", stream);
        return true;
    case treeops::fargop: {
        char text[32];
        // The index packs two numbers, frame * 16 + position: 35 prints as Arg#2,3. Frame 2047 is
        // set apart as TabArg, so 32757 prints as TabArg,5.
        int32_t frame = n / 16, position = n % 16;
        if (frame == 2047)
            snprintf(text, sizeof text, "TabArg,%d", position);
        else
            snprintf(text, sizeof text, "Arg#%d,%d", frame, position);
        trees::label_node(node, w, 0, text, stream);
        return true;
    }
    case treeops::febasis:
        trees::label_node(node, w, n, "BETA", stream);
        return true;
    case treeops::treestring: {
        // children[0] is read as a bstring pointer here, not as a tree. A null string or one
        // without text prints as ''.
        const bstring *s = reinterpret_cast<const bstring *>(node->children[0]);
        fprintf(stream, "'%s'", s && s->text ? s->text : "");
        return true;
    }
    case treeops::tableval:
        trees::label_node(node, w, n, "TABLE", stream);
        return true;
    case treeops::xferval:
        trees::label_node(node, w, n, "XFER", stream);
        // The second number follows the finished label, so this entry is wider than its column.
        fprintf(stream, ",%d", node->small_word(1));
        return true;
    case treeops::valop:
        trees::label_node(node, w, n, "VAL", stream);
        return true;
    case treeops::sumvar:
        trees::label_node(node, w, n, "SUMix", stream);
        return true;
    case treeops::intpower:
        trees::label_node(node, w, n, "POW", stream);
        return true;
    case treeops::upfactor:
        trees::label_node(node, w, n, "UPWIND", stream);
        return true;
    case treeops::integral:
        trees::label_node(node, w, n, "<V>", stream);
        return true;
    case treeops::bintegral:
        trees::label_node(node, w, n, "<S>", stream);
        return true;
    case treeops::complexval:
        trees::label_node(node, w, n, "COMPLEX", stream);
        return true;
    case treeops::sumop:
        trees::label_node(node, w, n, "SUM", stream);
        return true;
    case treeops::subdef:
        trees::label_node(node, w, n, "DEF", stream);
        return true;
    // A reference ends the branch, so a shared subtree is not printed again at each place that
    // refers to it. A reference with index 0 prints as plain REF.
    case treeops::subref:
        if (n == 0)
            pad(stream, width, "REF");
        else
            trees::label_node(node, w, n, "REF", stream);
        return false;
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::partfun:
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
    case treeops::areaint:
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint:
    case treeops::timeint:
    case treeops::error:
    case treeops::besjop:
    case treeops::besyop:
    case treeops::besiop:
    case treeops::beskop:
    case treeops::expint:
    case treeops::randomf:
    case treeops::arrayix:
    case treeops::fuzzop:
    case treeops::bxposop:
    case treeops::byposop:
    case treeops::bzposop:
    case treeops::gammai:
    case treeops::matrixix:
    case treeops::function:
    case treeops::argchain:
        trees::label_node(node, w, n, treeop_name(node->op), stream);
        return true;
    case treeops::minspot:
        print_suffixed(node, "GMIN_", width, stream, true);
        return true;
    case treeops::maxspot:
        print_suffixed(node, "GMAX_", width, stream, true);
        return true;
    case treeops::jelem:
        print_suffixed(node, "JELEM_", width, stream, false);
        return true;
    case treeops::deltat:
        if (n == 0)
            pad(stream, width, "deltat");
        else
            fprintf(stream, "%*s#%d", width - 1, "deltat", n);
        return true;
    case treeops::deriv:
        print_suffixed(node, "D", width, stream, false);
        return true;
    case treeops::negateop:
        pad(stream, width, "Neg ");
        return true;
    case treeops::square:
        pad(stream, width, "SQR ");
        return true;
    case treeops::lognot:
        pad(stream, width, "Not ");
        return true;
    case treeops::passive:
        pad(stream, width, "Passive ");
        return true;
    case treeops::addop:
        pad(stream, width, "+ ");
        return true;
    case treeops::subop:
        pad(stream, width, "- ");
        return true;
    case treeops::mulop:
        pad(stream, width, "* ");
        return true;
    case treeops::divop:
        pad(stream, width, "/ ");
        return true;
    case treeops::powerop:
        pad(stream, width, "**");
        return true;
    case treeops::ltnop:
        pad(stream, width, "< ");
        return true;
    case treeops::leqop:
        pad(stream, width, "<=");
        return true;
    case treeops::equop:
        pad(stream, width, "= ");
        return true;
    case treeops::neqop:
        pad(stream, width, "<>");
        return true;
    case treeops::geqop:
        pad(stream, width, ">=");
        return true;
    case treeops::gtrop:
        pad(stream, width, "> ");
        return true;
    case treeops::logor:
        pad(stream, width, "OR ");
        return true;
    case treeops::logand:
        pad(stream, width, "AND ");
        return true;
    case treeops::complex0:
        pad(stream, width, "CPX(0,0) ");
        return true;
    case treeops::nullvector:
        pad(stream, width, "NULL VEC ");
        return true;
    case treeops::unormop:
        pad(stream, width, "UNORMAL  ");
        return true;
    case treeops::vdot:
        pad(stream, width, "<.> ");
        return true;
    case treeops::vcross:
        pad(stream, width, "<x> ");
        return true;
    case treeops::vlength:
        pad(stream, width, "LENGTH ");
        return true;
    case treeops::vlength2:
        pad(stream, width, "VSQR ");
        return true;
    default:
        // The name takes width - 2 characters plus a blank, the same total as pad. Index and
        // derivative slots are not shown for these opcodes.
        fprintf(stream, "%*s ", width - 2, treeop_name(node->op));
        return true;
    }
}

} // namespace

namespace trees {

// A null stream makes this do nothing; a null node still prints as NULL between caption and rule.
// The root fills a column of 10, so its children start at indent 10.
void print_tree(tree *node, FILE *stream, const char *caption) {
    if (!stream) return;
    if (caption) fprintf(stream, "%s\n", caption);
    print_node(node, 10, 10, stream);
    fprintf(stream, "\n----------------------------------------\n");
}

// indent is the position where this node's children start, not the node itself; the cursor must
// already stand at the node's own column. Each level passes on indent + width: 10 for the root, 20
// for its children.
void print_node(tree *node, int32_t indent, int32_t width, FILE *stream) {
    fputc('|', stream);
    if (!node) {
        fprintf(stream, "%*s", width - 1, "NULL");
        return;
    }
    // Tested before print_text switches on the opcode or looks up its name. The children of such a
    // node are not followed.
    if (node->op > 179 || node->op < 0) {
        fprintf(stream, "ILLEGAL OP %d", node->op);
        return;
    }
    if (!print_text(node, width, stream)) return;
    // The last child continues the parent's line and the others start new lines padded to indent:
    // a - b prints the minus, then b beside it, then a on the line below. Positions above 3 print
    // as NULL instead of being read through child.
    for (int i = node->arity; i >= 1; --i) {
        if (i < node->arity) fprintf(stream, "\n%*s", indent, " ");
        print_node(i <= 3 ? node->child(i) : nullptr, indent + width, width, stream);
    }
}

// Decorations are added in a fixed order: a vardot named U with slot 1 set to 1 gives UDOT.X under
// the default letters. One slot that is set is enough to bring in the suffix, and a null name
// counts as empty.
void label_node(tree *node, int32_t width, int32_t number, const char *name, FILE *stream) {
    bstring text;
    text.assign(name ? name : "");
    if (node->is(treeops::vardot)) text.append("DOT");
    if (node->is(treeops::jump)) text.append(".JUMP");
    if (node->slot(1) || node->slot(2) || node->slot(3) || node->slot(4)) {
        bstring suffix;
        derivative_suffix(suffix, ".", node->slot(1), node->slot(2), node->slot(3), node->slot(4));
        text.append_string(suffix);
    }
    const char *t = text.text ? text.text : "";
    // The three formats come out equally wide: with width 7 they take 7 + 2, 6 + 3 and 5 + 4
    // characters, 9 each. Numbers of three or more digits run over.
    if (number == 0)
        fprintf(stream, "%*s  ", width, t);
    else if (number >= 1 && number <= 9)
        fprintf(stream, "%*s#%1d ", width - 1, t, number);
    else
        fprintf(stream, "%*s#%2d ", width - 2, t, number);
}

// Replaces whatever out held. Directions that are 0 are skipped and the variable comes last:
// prefix "." with directions 1, 4, 0 and variable 3 gives .XTVar3 when no problem is set. A name
// the problem lacks falls back on its own, without affecting the others.
void derivative_suffix(bstring &out, const char *prefix, int32_t s1, int32_t s2, int32_t s3,
                       int32_t variable) {
    out.assign(prefix);
    const problem_view *problem = printing_problem();
    for (int32_t s : {s1, s2, s3}) {
        if (s == 0) continue;
        const char *name = problem ? problem->coordinate_name(s) : nullptr;
        out.append(name ? name : default_axis_letter(s));
    }
    if (variable == 0) return;
    const char *name = problem ? problem->variable_name(variable) : nullptr;
    if (name) {
        out.append(name);
        return;
    }
    // 24 bytes hold Var, the longest 32-bit number with its sign (11 characters) and the
    // terminating zero.
    char text[24];
    snprintf(text, sizeof text, "Var%d", variable);
    out.append(text);
}

} // namespace trees
