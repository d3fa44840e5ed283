// The window a contour or vector page is drawn in: a ZOOM or FRAME window shows that window
// from the first drawing on, as its print does, and the page's integral covers the window
// widened by a thousandth of its width and height on each side. The pages are read from the
// stored-plot file of a silent run: the axes' tick labels are the texts of the plot's list
// that read as numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "storedpages.h"

namespace {

// The texts of one page, by list (0 the page's labels, 1 the plot, 2 its legend).
struct page_texts {
    std::string caption;
    std::vector<std::string> lists[3];
};

// The pages of the last group of the stored-plot file: the run's final pictures.
std::vector<page_texts> last_pages(const std::string &path) {
    std::vector<page_texts> pages;
    for (run_test::stored_page &stored : run_test::last_pages(path)) {
        page_texts page;
        page.caption = stored.caption;
        for (int l = 0; l < 3; ++l)
            for (run_test::placed_text &t : run_test::placed_texts(*stored.lists[l]))
                page.lists[l].push_back(std::move(t.text));
        pages.push_back(std::move(page));
    }
    return pages;
}

// The texts that read whole as numbers.
std::vector<double> numbers_in(const std::vector<std::string> &texts) {
    std::vector<double> numbers;
    for (const std::string &t : texts) {
        char *end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        if (!t.empty() && end && *end == 0) numbers.push_back(v);
    }
    return numbers;
}

// The number after "Integral=" among the page's labels; NaN when there is none.
double page_integral(const page_texts &page) {
    for (const std::string &t : page.lists[0]) {
        const size_t at = t.find("Integral=");
        if (at != std::string::npos) return std::strtod(t.c_str() + at + 9, nullptr);
    }
    return std::nan("");
}

class PlotWindow : public ::testing::Test, protected run_test::job_home {};

// u = x + 2y on the plate [0, 2] x [0, 1], held at its own values: the quadratic cells hold
// it exactly. Each page shows a window on the upper middle of the plate, [1, 1.5] x
// [0.5, 0.75]; the plate's own box, which a page showed before, has ticks at 0 and 2.
TEST_F(PlotWindow, ZoomAndFrameShowTheirWindowFromTheFirstDrawing) {
    const std::string script = "TITLE 'windows'\n"
                               "VARIABLES\n  u\n"
                               "EQUATIONS\n  div(grad(u)) = 0\n"
                               "BOUNDARIES\n  REGION 1\n    START(0, 0)\n"
                               "    VALUE(u) = x + 2*y\n"
                               "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
                               "PLOTS\n"
                               "  CONTOUR(u) ZOOM(1, 0.5, 0.5, 0.25) PRINT(3)\n"
                               "  CONTOUR(1) FRAME(1, 0.5, 0.5, 0.25)\n"
                               "  VECTOR(grad(u)) ZOOM(1, 0.5, 0.5, 0.25)\n"
                               "END\n";
    ASSERT_EQ(run(script), 0) << log();
    const std::vector<page_texts> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), 3u) << log();
    for (const page_texts &page : pages) {
        SCOPED_TRACE(page.caption);
        const std::vector<double> ticks = numbers_in(page.lists[1]);
        ASSERT_GE(ticks.size(), 4u);
        // A frame keeps x and y at one scale: its window may stretch beyond the box in y.
        EXPECT_GE(*std::min_element(ticks.begin(), ticks.end()), 0.25);
        EXPECT_LE(*std::max_element(ticks.begin(), ticks.end()), 1.75);
    }
    // The zoomed contour's integral of u over [1, 1.5] x [0.5, 0.75] widened by 0.0005 and
    // 0.00025 at each end: x from 0.9995 to 1.5005, y from 0.49975 to 0.75025.
    const double x0 = 0.9995, x1 = 1.5005, y0 = 0.49975, y1 = 0.75025;
    const double of_u = (x1 * x1 - x0 * x0) / 2 * (y1 - y0) + (x1 - x0) * (y1 * y1 - y0 * y0);
    EXPECT_NEAR(page_integral(pages[0]), of_u, 1e-6);
    EXPECT_NEAR(page_integral(pages[1]), (x1 - x0) * (y1 - y0), 1e-7);
    // The print spans the window itself: x + 2y at its nine points.
    const std::vector<double> printed =
        run_test::numbers_of(run_test::read_file(home.path + "/job.p01"));
    const std::vector<double> grid = {3, 1, 1.25, 1.5, 3, 0.5, 0.625, 0.75};
    ASSERT_GE(printed.size(), grid.size() + 9);
    const size_t data = printed.size() - 9;
    for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_NEAR(printed[data - grid.size() + i], grid[i], 1e-12) << i;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(printed[data + size_t(3 * j + i)], (1 + 0.25 * i) + 2 * (0.5 + 0.125 * j),
                        1e-6)
                << i << "," << j;
}

} // namespace
