// Writes the guide's page of built-in functions and operators:
//   functable FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "help/functable.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: functable FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << functable::page();
    out.close();
    if (!out) {
        std::fprintf(stderr, "functable: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
