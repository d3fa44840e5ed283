// The mesh debug view: what each view draws, the question it asks, and the picture the GUI
// thread repaints while the solver waits in that question.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "graphics/recordingdrawing.h"
#include "mesh/debug/meshdebug.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"

using meshtest::hooked_mesh;

namespace {

const uint8_t red = uint8_t(palette_color::red), green = uint8_t(palette_color::green),
              blue = uint8_t(palette_color::blue), magenta = uint8_t(palette_color::magenta),
              gray75 = uint8_t(palette_color::gray75);

// The calls from the first of the given word on.
std::vector<std::string> calls_from(const recording_drawing &d, const std::string &word) {
    auto at = std::find_if(d.calls.begin(), d.calls.end(),
                           [&](const std::string &c) { return c.rfind(word, 0) == 0; });
    return std::vector<std::string>(at, d.calls.end());
}

// The number of lines drawn in each colour, in the order the colours were chosen.
std::vector<std::pair<int32_t, int32_t>> lines_by_colour(const recording_drawing &d) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (const std::string &c : d.calls) {
        if (c.rfind("set_color ", 0) == 0) runs.emplace_back(std::stoi(c.substr(10)), 0);
        if (c.rfind("line3 ", 0) == 0 && !runs.empty()) ++runs.back().second;
    }
    return runs;
}

struct viewed {
    recording_drawing picture;
    viewpoint view;
    meshdebug debug;
    viewed() {
        view.polar = 0.5;
        debug.attach(&picture, &view);
    }
};

} // namespace

// A cell is drawn inside the cells around its vertices, its neighbours in green and itself
// in red, with the node numbers; the picture is published, the question asked, and the view
// then forgotten.
TEST(MeshDebug, ACellAmongItsNeighbours) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    viewed v;
    int32_t cell = 20;
    v.debug.show_cell(m, cell, "Cell 20 Is Inverted!");
    EXPECT_EQ(m.pauses, std::vector<std::string>{"Cell 20 Is Inverted!"});
    const std::vector<std::string> &calls = v.picture.calls;
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls[0], "select_list 1");
    EXPECT_EQ(calls[1].rfind("set_box3d (", 0), 0u);
    EXPECT_NE(calls[1].find(" 0 0 0 1.1"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[2], "set_view");
    EXPECT_EQ(calls[3].rfind("set_window", 0), 0u);
    EXPECT_NE(calls[4].find(" PX PY PZ"), std::string::npos);
    EXPECT_EQ(calls[5], "set_textcenter 0.5 0.5");
    EXPECT_EQ(calls[6], "set_font 0 50 0 0");
    EXPECT_EQ(calls.back(), "swap");
    int32_t around = 0, nabors = 0;
    for (int32_t k = 1; k <= 4; ++k) {
        around += m.NODECELLS[m.NODIX(cell, k)].length();
        nabors += m.NABOR(cell, k) > 0;
    }
    EXPECT_EQ(lines_by_colour(v.picture),
              (std::vector<std::pair<int32_t, int32_t>>{
                  {gray75, 6 * around}, {green, 6 * nabors}, {red, 6}}));
    std::vector<std::string> labels = calls_from(v.picture, "set_font 0 40");
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(),
                            [](const std::string &c) { return c.rfind("text3_at", 0) == 0; }),
              4);
    // The box is that of the cell's vertices.
    dbox box{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};
    for (int32_t k = 1; k <= 4; ++k)
        box.include_point(m.POS[m.NODIX(cell, k)]);
    char expected[120];
    snprintf(expected, sizeof expected, "set_box3d (%g,%g,%g) (%g,%g,%g)", box.min.x, box.min.y,
             box.min.z, box.max.x, box.max.y, box.max.z);
    EXPECT_EQ(calls[1].rfind(expected, 0), 0u) << calls[1];
    recording_drawing pane;
    EXPECT_FALSE(v.debug.repaint(pane));
    EXPECT_TRUE(pane.calls.empty());
}

TEST(MeshDebug, NodesJoinedOrNot) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    {
        viewed v;
        v.debug.show_nodes(m, 0, 5, 6, 7, true, "nothing");
        EXPECT_TRUE(v.picture.calls.empty());
        EXPECT_EQ(m.pauses.back(), "nothing");
    }
    {
        viewed v;
        v.debug.show_nodes(m, 2, 14, 5, 99, true, "two joined");
        int32_t around = m.NODECELLS[14].length() + m.NODECELLS[5].length();
        EXPECT_EQ(lines_by_colour(v.picture),
                  (std::vector<std::pair<int32_t, int32_t>>{{gray75, 6 * around}, {red, 1}}));
        // Every node of a cell around either, each once, the two themselves last.
        std::set<int32_t> near;
        for (int32_t n : {14, 5})
            for (int32_t c : m.NODECELLS[n])
                for (int32_t k = 1; k <= 4; ++k)
                    near.insert(m.NODIX(c, k));
        EXPECT_EQ(v.picture.count("text3_at"), int32_t(near.size()));
        EXPECT_EQ(v.picture.calls[v.picture.calls.size() - 3], "text3_at (1,1,1) 14");
    }
    {
        viewed v;
        v.debug.show_nodes(m, 1, 14, 0, 0, true, "one");
        int32_t lines = 0;
        for (auto [colour, count] : lines_by_colour(v.picture)) {
            EXPECT_EQ(colour, red);
            lines += count;
        }
        EXPECT_EQ(lines, 6 * m.NODECELLS[14].length());
    }
    {
        viewed v;
        v.debug.show_nodes(m, 3, 1, 2, 3, false, "three apart");
        EXPECT_EQ(lines_by_colour(v.picture).size(), 1u);
        EXPECT_EQ(lines_by_colour(v.picture)[0].first, red);
    }
    EXPECT_EQ(m.pauses.size(), 4u);
}

TEST(MeshDebug, ASegmentIsMarkedInBlue) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 1);
    viewed v;
    v.debug.show_segment(m, 3, {0, 0, 0}, {1, 1, 1}, "segment");
    std::vector<std::string> tail = calls_from(v.picture, "set_color 7");
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[1], "line3 (0,0,0) (1,1,1)");
    EXPECT_EQ(tail[2], "swap");
}

TEST(MeshDebug, EdgesOfHigherOrderTetrahedraInPieces) {
    struct edge_case {
        uint8_t selector;
        int32_t lines;
    };
    for (edge_case k : {edge_case{basisfun::tet4, 6}, edge_case{basisfun::tet10, 12},
                        edge_case{basisfun::tri3, 0}}) {
        hooked_mesh m(basisfun::tet4);
        if (k.selector == basisfun::tri3) {
            hooked_mesh tri(basisfun::tri3);
            meshtest::build_tri3(tri, 1);
            debugpicture p;
            meshdebug::draw_cell(p, tri, 1);
            EXPECT_TRUE(p.strokes.empty());
            continue;
        }
        if (k.selector == basisfun::tet10)
            meshtest::build_tet10(m, 1);
        else
            meshtest::build_tet4(m, 1);
        debugpicture p;
        meshdebug::draw_cell(p, m, 2);
        EXPECT_EQ(int32_t(p.strokes.size()), k.lines);
        // The pieces join the cell's vertices end to end: every vertex is met three times.
        std::map<std::tuple<double, double, double>, int32_t> ends;
        for (const debugpicture::stroke &s : p.strokes) {
            ++ends[{s.from.x, s.from.y, s.from.z}];
            ++ends[{s.to.x, s.to.y, s.to.z}];
        }
        for (int32_t j = 1; j <= 4; ++j) {
            const dpoint3 &q = m.POS[m.NODIX(2, j)];
            EXPECT_EQ((ends[{q.x, q.y, q.z}]), 3);
        }
    }
}

TEST(MeshDebug, TheWholeMeshItsGroupsAndMarks) {
    hooked_mesh line(basisfun::lin2);
    meshtest::build_lin2(line, 3);
    viewed v1;
    v1.debug.show_mesh(line, "1D");
    EXPECT_TRUE(v1.picture.calls.empty());
    EXPECT_EQ(line.pauses.size(), 1u);

    hooked_mesh tri(basisfun::tri3);
    meshtest::build_tri3(tri, 2);
    tri.delete_cell(8);
    viewed v2;
    v2.debug.show_mesh(tri, "2D");
    EXPECT_EQ(lines_by_colour(v2.picture),
              (std::vector<std::pair<int32_t, int32_t>>{{gray75, 21}}));

    hooked_mesh tet(basisfun::tet4);
    meshtest::build_tet4(tet, 1);
    bvector groups;
    groups.resize(tet.NCELLS, -1);
    groups[2] = groups[5] = 2;
    groups[3] = 1;
    for (int32_t g : {2, 1, 0}) {
        viewed v;
        v.debug.show_groups(tet, groups, g, "groups");
        int32_t colour = g == 2 ? blue : g == 1 ? magenta : gray75;
        int32_t lines = 6 * (g == 2 ? 2 : g == 1 ? 1 : 6);
        EXPECT_EQ(lines_by_colour(v.picture),
                  (std::vector<std::pair<int32_t, int32_t>>{{colour, lines}}));
    }
    // Nodes 1 and 2 marked: their edge is drawn once for each face that holds it, two faces
    // in every cell that has the edge.
    bvector marks;
    marks.resize(tet.NODES, -1);
    marks[1] = marks[2] = 1;
    viewed v3;
    v3.debug.show_marked(tet, marks, "marked");
    std::vector<std::pair<int32_t, int32_t>> runs = lines_by_colour(v3.picture);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(int32_t(gray75), 36));
    EXPECT_EQ(runs[1].first, magenta);
    int32_t expected = 0;
    for (int32_t c = 1; c <= tet.NCELLS; ++c)
        if (tet.node_index(c, 1) && tet.node_index(c, 2)) expected += 2; // two faces hold the edge
    EXPECT_EQ(runs[1].second, expected);
    EXPECT_GT(expected, 0);
}

// While the solver waits in the question, the GUI thread repaints from its own copy of the
// picture: the same calls the view drew, without the publication.
TEST(MeshDebug, TheGuiRepaintsTheSamePictureWhileTheQuestionIsOpen) {
    struct waiting_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        meshdebug *view = nullptr;
        recording_drawing pane;
        bool repainted = false;
        void pause_quit(const char *message) override {
            hooked_mesh::pause_quit(message);
            std::thread gui([this] { repainted = view->repaint(pane); });
            gui.join();
        }
    };
    waiting_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    viewed v;
    m.view = &v.debug;
    v.debug.show_cell(m, 9, "look");
    ASSERT_TRUE(m.repainted);
    std::vector<std::string> drawn = v.picture.calls;
    drawn.pop_back(); // the swap
    EXPECT_EQ(m.pane.calls, drawn);
    recording_drawing after;
    EXPECT_FALSE(v.debug.repaint(after));
}

// Repaints running all the time on another thread see either no view or a whole one, the
// same as one the solver drew.
TEST(MeshDebug, RepaintsRaceTheViewsSafely) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    viewed v;
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread gui([&] {
        while (!done.load()) {
            recording_drawing pane;
            if (!v.debug.repaint(pane) || seen.size() >= 2000) continue;
            std::string joined;
            for (const std::string &c : pane.calls)
                joined += c + "\n";
            seen.push_back(joined);
        }
    });
    for (int32_t i = 0; i < 100; ++i) {
        v.debug.show_cell(m, 1 + i % m.NCELLS, "again");
        v.debug.show_mesh(m, "whole");
    }
    done = true;
    gui.join();
    std::set<std::string> drawn;
    std::string current;
    for (const std::string &c : v.picture.calls) {
        if (c == "swap") {
            drawn.insert(current);
            current.clear();
            continue;
        }
        current += c + "\n";
    }
    for (const std::string &picture : seen)
        EXPECT_EQ(drawn.count(picture), 1u);
}

// The run's mesh shows an inverted cell in its debug view: two questions for one fault.
TEST(MeshDebug, TheRunsMeshShowsAnInvertedCellBeforeReportingIt) {
    struct run_mesh : compmesh {
        using compmesh::compmesh;
        std::vector<std::string> asked;
        void pause_quit(const char *message) override { asked.emplace_back(message); }
    };
    run_mesh m(nullptr, basisfun::tet4);
    meshtest::build_tet4(m, 1);
    std::swap(m.NODIX(4, 2), m.NODIX(4, 3));
    viewed v;
    m.debug_view = &v.debug;
    meshtest::check_written(m, basisfun::tet4, meshcheck::inverted);
    ASSERT_EQ(m.asked.size(), 2u);
    EXPECT_EQ(m.asked[0], "Cell 4 Is Inverted!");
    EXPECT_EQ(m.asked[1].rfind("Cell 4 Is Inverted!\nMesh is tangled near (", 0), 0u);
    EXPECT_EQ(v.picture.count("swap"), 1);
    // Without a view, only the report's question.
    m.debug_view = nullptr;
    m.asked.clear();
    meshtest::check_written(m, basisfun::tet4, meshcheck::inverted);
    EXPECT_EQ(m.asked.size(), 1u);
}

namespace {

// Notes the polar angle of every view set.
struct view_recording : recording_drawing {
    std::vector<double> polars;
    void set_view(viewpoint &view) override {
        polars.push_back(view.polar);
        recording_drawing::set_view(view);
    }
};

// A mesh whose question runs a callback while the view is shown.
struct asking_mesh : hooked_mesh {
    using hooked_mesh::hooked_mesh;
    std::function<void()> on_question;
    void pause_quit(const char *message) override {
        hooked_mesh::pause_quit(message);
        if (on_question) on_question();
    }
};

} // namespace

// A rotation redraws the view shown, from its new viewpoint, as the entry point drew it; with
// no view shown there is nothing to redraw.
TEST(MeshDebug, ARedrawWhileTheQuestionIsOpenTurnsTheViewShown) {
    asking_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 2);
    view_recording picture;
    viewpoint view;
    view.polar = 0.5;
    meshdebug debug;
    debug.attach(&picture, &view);
    viewpoint turned = view;
    turned.polar = 1.25;
    EXPECT_FALSE(debug.redraw(turned));
    EXPECT_TRUE(picture.calls.empty());

    std::vector<std::string> first, again;
    bool redrawn = false;
    m.on_question = [&] {
        first = picture.calls;
        picture.calls.clear();
        redrawn = debug.redraw(turned);
        again = picture.calls;
    };
    debug.show_cell(m, 20, "look");
    EXPECT_TRUE(redrawn);
    EXPECT_EQ(again, first);
    EXPECT_EQ(picture.polars, (std::vector<double>{0.5, 1.25}));
    // The question is answered: the view is forgotten.
    EXPECT_FALSE(debug.redraw(turned));
}
