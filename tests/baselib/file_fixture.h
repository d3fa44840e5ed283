#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "baselib/runtime/rtexception.h"

// A fresh folder for the files of one test, removed with everything in it at the end.
class temp_folder {
public:
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tervane-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~temp_folder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // Writes the bytes as the whole file and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string read(const std::string &name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Runs f and returns the exception it threw; a test failure when it threw none.
template <typename F> rt_exception raised(F f) {
    try {
        f();
    } catch (const rt_exception &e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return rt_exception();
}
