#pragma once
#include <cstdio>
#include <functional>
#include <string>

// Everything a write call sent to a stream, read back from a temporary file.
inline std::string written(const std::function<void(FILE *)> &write) {
    FILE *f = tmpfile();
    write(f);
    rewind(f);
    std::string out;
    for (int c; (c = fgetc(f)) != EOF;)
        out += char(c);
    fclose(f);
    return out;
}
