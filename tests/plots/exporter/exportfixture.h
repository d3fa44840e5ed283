#pragma once
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/femfixture.h"
#include "plots/records/recordfixture.h"

// Problems whose records export into a folder of their own, and the files they leave.
namespace exporttest {

// A fresh folder under /tmp, removed with what it holds.
struct temp_folder {
    std::string path;
    temp_folder() {
        char name[] = "/tmp/exportsXXXXXX";
        path = mkdtemp(name) ? name : "/tmp";
    }
    ~temp_folder() {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *entry = readdir(d))
                if (entry->d_name[0] != '.') unlink(file(entry->d_name).c_str());
            closedir(d);
        }
        rmdir(path.c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    // The names in the folder.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *entry = readdir(d))
                if (entry->d_name[0] != '.') out.push_back(entry->d_name);
            closedir(d);
        }
        return out;
    }
};

inline std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *in = fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            text.append(buffer, n);
        fclose(in);
    }
    return text;
}

inline void write_file(const std::string &path, const std::string &text) {
    FILE *out = fopen(path.c_str(), "w");
    if (!out) return;
    fputs(text.c_str(), out);
    fclose(out);
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// x^2 + y.
inline tree *x2_plus_y() {
    return compose(treeops::addop,
                   compose(treeops::mulop, tree_ptr(new tree(1)), tree_ptr(new tree(1))),
                   tree_ptr(new tree(2)))
        .release();
}

// A problem "heat" over the box (x0, y0) - (x1, y1) whose output folder is a fresh one, with
// the thread's solver record bound to it.
struct export_problem {
    temp_folder folder;
    femtest::solver_record thread;
    recordtest::problem_fixture f;

    explicit export_problem(int32_t dimension = 2, double x0 = 0, double y0 = 0, double x1 = 1,
                            double y1 = 1)
        : f(dimension, x0, y0, x1, y1, (folder.path + "/").c_str()) {
        f.pd.coord_names.append("x");
        f.pd.coord_names.append("y");
        f.pd.coord_names.append("z");
        trvnTLS::bind(trvnTLS::current(), &f.pd);
    }
    // A record of the kind with the expressions under their names.
    plotrec &record(int32_t kind, std::vector<std::pair<const char *, tree *>> expressions) {
        plotrec &r = f.record(kind);
        for (auto &[name, t] : expressions) {
            r.functions.push(t);
            r.function_labels.append(name);
        }
        return r;
    }
};

} // namespace exporttest
