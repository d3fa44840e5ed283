#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "script/readerfixture.h"
#include "script/transfer/transferwriter.h"

// Transfer files are outside input: whatever their bytes, reading one ends in a script error of
// the reader's own or in a data set whose mesh holds together and whose values can be
// evaluated. Valid files of every kind are mutated for a fixed number of rounds (cut, bytes
// flipped or inserted, numbers and words exchanged, lines dropped or repeated) and read.
namespace {

using xfertest::point;

std::vector<std::string> seeds() {
    auto u = [](const point &p) { return 1 + p[0] - 2 * p[1] + p[2]; };
    auto v = [](const point &p) { return p[0] * p[1]; };
    std::vector<std::string> out;
    xfertest::writer_options timed;
    timed.time = true;
    out.push_back(xfertest::write_file(xfertest::two_regions(2), {{"U", u}, {"V", v}}, timed));
    xfertest::writer_options v5;
    v5.version = 5;
    out.push_back(xfertest::write_file(xfertest::two_regions_3d(1), {{"U", u}, {"V", {}, 2}}, v5));
    xfertest::writer_options v4;
    v4.version = 4;
    v4.lists = false;
    out.push_back(xfertest::write_file(xfertest::two_regions_tri6(1), {{"U", u}, {"V", v}}, v4));
    xfertest::writer_options v3;
    v3.version = 3;
    v3.numbers = false;
    out.push_back(xfertest::write_file(xfertest::two_regions(1), {{"U", u}, {"V", v}}, v3));
    out.push_back("{ a line in two groups }\nTervane v600\nline\n 1 DIMENSIONS\n x\n 1 BASIS\n"
                  " 2 DOF\n 2 VARIABLES\n u\n \"w+1\" = 4\n 2 NODES\n 0 10 : 7 1 3 0\n"
                  " 0.5 11 : 9 0 0 0\n 1 CELLS\n 1 1 2 : 4 6 2 5 0\n 2 NODES\n"
                  " 0.5 11 : 9 0 0 0\n 1 12 : 8 1 4 2\n 1 CELLS\n 1 1 2 : 3 5 1 0 6\n 0 NODES\n");
    return out;
}

const char *const numbers[] = {"-1",
                               "0",
                               "1",
                               "2",
                               "3",
                               "65536",
                               "2147483647",
                               "2147483648",
                               "-99999",
                               "1e300",
                               "0.5",
                               "99999999999999999e299",
                               "12345678901234567890"};
const char *const words[] = {"NODES",     "CELLS",      "JOINTS", "EDGES", "FACES", "REGIONS",
                             "VARIABLES", "DIMENSIONS", "BASIS",  "DOF",   "TIME",  "DELTAT",
                             ":",         "=",          "{",      "\"",    "!",     "/*",
                             "-",         "Tervane",    "v600",   "x"};

// The places of the tokens of the text: [start, end) of each run of non-blank characters.
std::vector<std::pair<size_t, size_t>> tokens_of(const std::string &text) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start) out.emplace_back(start, i);
    }
    return out;
}

std::string mutate(std::string text, std::mt19937 &draw) {
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(draw() % n); };
    int changes = 1 + int(draw() % 3);
    for (int k = 0; k < changes; ++k) {
        switch (draw() % 7) {
        case 0: // cut
            text.resize(pick(text.size() + 1));
            break;
        case 1: // a byte becomes any byte
            if (!text.empty()) text[pick(text.size())] = char(draw() % 256);
            break;
        case 2: { // bytes inserted
            std::string bytes;
            for (size_t n = 1 + pick(8); n > 0; --n)
                bytes += char(draw() % 256);
            text.insert(pick(text.size() + 1), bytes);
            break;
        }
        case 3:
        case 4: { // a token exchanged for a number or a word
            auto places = tokens_of(text);
            if (places.empty()) break;
            auto [start, end] = places[pick(places.size())];
            const char *by =
                draw() % 2 ? numbers[pick(std::size(numbers))] : words[pick(std::size(words))];
            text.replace(start, end - start, by);
            break;
        }
        case 5: { // a line dropped
            size_t start = text.rfind('\n', pick(text.size()));
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = text.find('\n', start);
            text.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
            break;
        }
        default: { // a line repeated
            size_t start = text.rfind('\n', pick(text.size()));
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = text.find('\n', start);
            std::string line =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
            text.insert(start, line);
            break;
        }
        }
    }
    return text;
}

struct transfer_fuzz : scripttest::script_reader {
    std::unique_ptr<scripttest::script_problem> run;

    void TearDown() override {
        reader.reset();
        run.reset();
        script_reader::TearDown();
    }

    // The messages a read may end in: the reader's own, at its places.
    bool expected_error(const rt_exception &e, const std::string &path) {
        if (e.kind != rt_script || !e.message || !e.location) return false;
        std::string message = e.message;
        const char *own[] = {"Bad Transfer Item", "No Mesh Data in Transfer File",
                             "No Mesh Data in Mesh Transfer File",
                             "Transfer File written without mesh data", "No Data For This Name"};
        // A bad item names the transfer file and its line after the message.
        for (const char *m : own)
            if (message == m || message.rfind(std::string(m) + "\nin transfer file '", 0) == 0)
                return true;
        return message.rfind("Invalid Transfer File '" + path + "'", 0) == 0 &&
               e.location->file != nullptr;
    }

    // A set that was read holds together: the mesh check is clean, the nodal values cover
    // the nodes, and every name evaluates at the centre of every cell.
    void check_set(const std::string &input) {
        xfer *set = run->record.transfers.at(1);
        ASSERT_NE(set, nullptr);
        auto &m = *static_cast<compmesh *>(set->mesh);
        for (int32_t v = 1; v <= set->values.count(); ++v)
            ASSERT_EQ(set->values[v].length(), set->field[v] ? m.NODES : 1) << input;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= m.nodes_per_cell; ++k)
                ASSERT_TRUE(m.NODIX(c, k) >= 1 && m.NODIX(c, k) <= m.NODES) << input;
        pderec *owner = m.problem;
        m.problem = nullptr;
        EXPECT_EQ(meshtest::check_written(m, m.basis, 0), "") << input;
        m.problem = owner;
        if (m.NCELLS == 0) return;
        evaluator ev;
        ev.bind_problem(&run->record);
        for (const char *name : {"A", "B"}) {
            bstring text(name);
            auto *entry = static_cast<idrec *>(reader->scopes->find(text, text.hash()));
            if (!entry) continue;
            auto *node = static_cast<tree *>(entry->definition);
            for (int32_t c = 1; c <= m.NCELLS; ++c) {
                dpoint3 centre;
                for (int32_t k = 1; k <= m.dimension + 1; ++k) {
                    const dpoint3 &p = m.POS[m.NODIX(c, k)];
                    centre = dpoint3{centre.x + p.x, centre.y + p.y, centre.z + p.z};
                }
                double share = 1.0 / (m.dimension + 1);
                centre = dpoint3{centre.x * share, centre.y * share, centre.z * share};
                try {
                    ev.value_at_point3(node, centre);
                } catch (const rt_exception &e) {
                    // A cell of no measure holds no point.
                    ASSERT_EQ(e.kind, rt_script) << input;
                    ASSERT_NE(std::strstr(e.message, "is Outside TRANSFER Mesh"), nullptr) << input;
                }
            }
        }
    }
};

TEST_F(transfer_fuzz, MutatedFilesEndInTheReadersErrors) {
    const std::string path = folder.file("in.dat");
    std::mt19937 draw(20240611);
    int32_t read = 0, refused = 0;
    const std::vector<std::string> all = seeds();
    for (size_t s = 0; s < all.size(); ++s)
        for (int32_t round = 0; round < 200; ++round) {
            std::string input = round == 0 ? all[s] : mutate(all[s], draw);
            folder.write("in.dat", input);
            const char *head = round % 3 == 0 ? "TRANSFERMESH" : "TRANSFER";
            reader.reset();
            run = std::make_unique<scripttest::script_problem>(folder.path() + "/");
            run->record.quiet = 1;
            try {
                read_anew("script.pde",
                          std::string("DEFINITIONS\n") + head + "('in.dat', a, b)\nEND\n",
                          &run->record);
            } catch (const rt_exception &e) {
                ASSERT_TRUE(expected_error(e, path))
                    << "kind " << e.kind << ": " << (e.message ? e.message : "") << "\n"
                    << input;
                ++refused;
                continue;
            }
            ++read;
            check_set(input);
            if (HasFatalFailure()) return;
        }
    // Both outcomes are reached: the rounds are no mere re-reading of the seeds.
    EXPECT_GT(read, 20);
    EXPECT_GT(refused, 400);
}

} // namespace
