#pragma once
// What the run-level tests read from a run log: the residual norms of the Newton steps and the
// accepted time steps with their meshes and errors.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace run_test {

// The residual norms of the Newton steps, grid by grid, as the run log gives them.
inline std::vector<std::vector<double>> newton_norms(const std::string &log) {
    std::vector<std::vector<double>> grids(1);
    std::istringstream in(log);
    std::string line;
    const std::regex step(R"(\| Newton Step \d+ Error=\s*([-+0-9.eE]+))");
    std::smatch found;
    while (std::getline(in, line)) {
        if (std::regex_search(line, found, step))
            grids.back().push_back(std::stod(found[1]));
        else if (line.find("| GRID ") != std::string::npos)
            grids.emplace_back();
    }
    if (grids.back().empty()) grids.pop_back();
    return grids;
}

// One accepted step of the run log: its number, its nodes and its RMS spatial error.
struct step_line {
    int number;
    int nodes;
    double rms;
};

// The accepted time steps of the run log, in order.
inline std::vector<step_line> step_lines(const std::string &log) {
    static const std::regex line(R"( Step (\d+) Time=.* Nodes=(\d+) .*RMS ERR= ?(\S+) )");
    std::vector<step_line> found;
    std::istringstream in(log);
    std::smatch m;
    for (std::string text; std::getline(in, text);)
        if (std::regex_search(text, m, line))
            found.push_back(
                {std::stoi(m[1]), std::stoi(m[2]), std::strtod(m[3].str().c_str(), nullptr)});
    return found;
}

// The number of the last time step the run log gives, 0 when it gives none.
inline int last_step(const std::string &log) {
    const std::regex step("\\| Step ([0-9]+) Time=");
    int last = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), step); it != std::sregex_iterator();
         ++it)
        last = std::max(last, std::stoi((*it)[1].str()));
    return last;
}

} // namespace run_test
