// The grid report of coremesh: the node table, the cell table with the measure statistics of
// the cells listed, and the single lines the checks print.
#include <cmath>
#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"

namespace {

// The number formatter of the grid report: the string class's default digits.
struct number_text {
    bstring text;
    // The pointer returned leads into this object's own text, so the next call replaces what it
    // shows: format one number per fprintf. A null text becomes "", which %s can take.
    const char *operator()(double value) {
        text.from_double(value);
        return text.text ? text.text : "";
    }
};

void dash_line(FILE *file, int32_t width) {
    for (int32_t i = 0; i < width; ++i)
        fputc('-', file);
    fputc('\n', file);
}

// Columns past those a fixed header text covers, never below 0: beyond(3, 2) is 1, beyond(2, 3) is
// 0. As a %*s width, a negative value would still pad.
int32_t beyond(int32_t count, int32_t base) {
    return count > base ? count - base : 0;
}

constexpr int32_t rows_between_polls = 256;

} // namespace

// Key 0 lists the whole mesh and ends with print_extra; another key keeps the cells of that region
// and the nodes whose lists name one of them. The tables go to file, the dead counts and measure
// statistics to the thread's debug file.
void coremesh::print(FILE *file, const char *title, int32_t key) {
    traced trace("coremesh::print");
    fprintf(file, " %s  GRID REPORT   %s (%s)\n\n %d NODES   %d CELLS\n\n", title,
            basisfun::basis_names[basisfun::checked(basis)],
            basisfun::basis_names[basisfun::checked(target_basis)], NODES, NCELLS);
    fprintf(file, " node  |");
    for (int32_t d = 0; d < space_dim; ++d)
        fprintf(file, "%11s", "");
    fprintf(file, " | bdry |    scale   | image | ( #)  cells\n");
    int32_t dashes = 66 + 11 * space_dim;
    dash_line(file, dashes);
    // print_node adds to this count for each dead node it passes over, so it has to start at 0
    // before the loop.
    dead_nodes = 0;
    for (int32_t n = 1; n <= NODES; ++n) {
        bool shown = key == 0;
        if (!shown)
            for (int32_t c : NODECELLS[n])
                if (c >= 1 && c <= NCELLS && CELLREG[c] == key) shown = true;
        if (shown) print_node(file, n);
        if (n % rows_between_polls == 0) test_interrupt();
    }
    dash_line(file, dashes);
    if (FILE *debug = current_context()->debug) fprintf(debug, "%6d DEAD NODES", dead_nodes);
    print_cells(file, key);
    if (key == 0) print_extra(file);
}

void coremesh::print_node(FILE *file, int32_t node) {
    if (node < 1 || node > NODES) return;
    if (!node_live(node)) {
        dead_nodes += 1;
        return;
    }
    number_text number;
    const dpoint3 &p = POS[node];
    fprintf(file, "%6d |", node);
    fprintf(file, " %10s ", number(p.x));
    if (space_dim > 1) fprintf(file, "%10s ", number(p.y));
    if (space_dim > 2) fprintf(file, "%10s ", number(p.z));
    fprintf(file, "| %c%3d ", meshbits::node_kind_letter(NODEKIND[node]), KINDEX[node]);
    // The returned width feeds the indent below. In 2D with nothing extra that is 9 + 22 + 13 =
    // 44, the columns written up to the closing bracket of the count.
    int32_t extra = print_node_extra(file, node);
    const lvector &cells = NODECELLS[node];
    int32_t count = cells.length();
    fprintf(file, "| (%2d)", count);
    // Continuation lines start under the first cell number.
    int32_t indent = 9 + 11 * space_dim + extra + 13;
    for (int32_t i = 1; i <= count; ++i) {
        fprintf(file, "%7d", cells[i]);
        // Ten cells to a row; the test i < count keeps a list of exactly 10 or 20 from ending in
        // an empty continuation row.
        if (i % 10 == 0 && i < count) fprintf(file, "\n%*s", indent, " ");
    }
    fprintf(file, "\n");
}

void coremesh::print_cells(FILE *file, int32_t key) {
    traced trace("coremesh::print_cells");
    int32_t sides = dimension + 1;
    fprintf(file, "\n\n %d %s CELLS\n\n", NCELLS, basisfun::basis_names[basisfun::checked(basis)]);
    // The header texts have room for two nodes, two boundary ids and three neighbours, and the
    // pads widen them for larger cells. A 2D cell with 3 nodes gets pads of 7, 4 and 0, so width
    // is 23 + 7 + 20 + 4 + 27 + 0 = 81 and the rule is 100 dashes long.
    int32_t node_pad = 7 * beyond(nodes_per_cell, 2);
    int32_t bdid_pad = 4 * beyond(sides, 2);
    int32_t nabor_pad = 7 * beyond(sides, 3);
    fprintf(file, " cell  |      nodes    %*s", node_pad, "");
    fprintf(file, "| reg mat |     bdy %*s", bdid_pad, "");
    fprintf(file, "| g  |       neighbors     %*s", nabor_pad, "");
    fprintf(file, " | area\n");
    int32_t width = 23 + node_pad + 20 + bdid_pad + 27 + nabor_pad;
    dash_line(file, width + 19);

    double total = 0;
    // The limits start reversed so that the first live cell listed sets both. report_squares is a
    // running sum during the loop and the root mean square after it.
    report_min = 1e300;
    report_max = -1e300;
    report_squares = 0;
    report_min_cell = report_max_cell = 0;
    listed_cells = 0;
    dead_cells = 0;
    for (int32_t i = 1; i <= NCELLS; ++i) {
        if (key == 0 || CELLREG[i] == key) {
            load_cell(work_elements[2], i);
            print_cell_line(file, i, total, work_locators[2]);
        }
        if (i % rows_between_polls == 0) test_interrupt();
    }
    report_total = total;

    dash_line(file, width + 19);
    FILE *debug = current_context()->debug;
    if (debug) fprintf(debug, "%6d DEAD CELLS", dead_cells);
    number_text number;
    fprintf(file, "%*s | %10s\n", width - 17, " ", number(total));
    if (listed_cells >= 1) {
        // Scaled values 3 and 4 arrive here as 25 and give sqrt(25 / 2), about 3.54. The test on
        // listed_cells avoids dividing by zero when no live cell was listed.
        report_squares = std::sqrt(report_squares / listed_cells);
        if (debug)
            fprintf(debug, "AREA MIN(%d)=%g MAX(%d)=%g RMS(%d)=%g\n", report_min_cell, report_min,
                    report_max_cell, report_max, listed_cells, report_squares);
    }
    fprintf(file, "\n\n");
}

// The local total is dropped, but the counts, extremes and squares are members and take this cell
// in as well, until print_cells starts them afresh.
void coremesh::print_cell(FILE *file, int32_t cell) {
    double total = 0;
    if (cell >= 1 && cell <= NCELLS) load_cell(work_elements[2], cell);
    print_cell_line(file, cell, total, work_locators[2]);
}

void coremesh::print_cell_line(FILE *file, int32_t cell, double &total, locator &at) {
    if (cell < 1 || cell > NCELLS) {
        fprintf(file, "%6d | ILLEGAL\n", cell);
        return;
    }
    if (!cell_live(cell)) {
        dead_cells += 1;
        return;
    }
    fprintf(file, "%6d |", cell);
    double measure = at.cell_area(space_dim);
    const element &e = *at.elem;
    for (int32_t j = 1; j <= e.nodes; ++j)
        fprintf(file, "%7d", e.node_numbers[j]);
    fprintf(file, " | %3d %3d |", CELLREG[cell], CELLMAT[cell]);
    int32_t sides = dimension + 1;
    for (int32_t k = 1; k <= sides && k <= BDID.cols(); ++k)
        fprintf(file, "%4d", BDID(cell, k));
    fprintf(file, " | g%1d", cell_order(cell));
    fprintf(file, " |");
    for (int32_t k = 1; k <= sides && k <= NABOR.cols(); ++k)
        fprintf(file, "%7d", NABOR(cell, k));
    number_text number;
    fprintf(file, " | %10s", number(measure));
    print_cell_extra(file, cell);
    fprintf(file, "\n");

    total += measure;
    listed_cells += 1;
    // The total adds up raw measures, while the extremes and the mean square use the value
    // scale_length returns.
    double scaled = scale_length(cell, measure);
    if (scaled < report_min) {
        report_min = scaled;
        report_min_cell = cell;
    }
    if (scaled > report_max) {
        report_max = scaled;
        report_max_cell = cell;
    }
    report_squares += scaled * scaled;
}

void coremesh::print_nodix(FILE *file, const char *label, int32_t cell) const {
    fprintf(file, "  %s ", label);
    if (cell >= 1 && cell <= NCELLS)
        for (int32_t k = 1; k <= NODIX.cols(); ++k)
            fprintf(file, "%6d", NODIX(cell, k));
    fprintf(file, "\n");
}
